// The traffic debug view (F3 in the game) and its counts. The counts (cars per mode,
// moving and stopped, blocked by reason, at lane ends, in junctions, changing lane, the
// occupied lanes) go to the console and the bench through the manager; the view draws
// lanes coloured by the nearest mode on them, each car as a dot in its mode's colour,
// and a blocked car's reason, over the picture through the engine's overlay.
//
// Reads the map's records and the cars'; calls no traffic rule, and nothing of the
// manager: it draws what the function given to installDebugView answers.
#pragma once

#include "traffic/StableArray.h"
#include "traffic/TrafficTypes.h"

#include <cstdint>
#include <string>

namespace traffic {

struct DebugCounts {
    int32_t cars = 0, moving = 0, stopped = 0, atLaneEnds = 0, inJunctions = 0, changingLane = 0,
            occupiedLanes = 0, lanes = 0;
    int32_t perMode[5] = {};   // 0..3 and 4 (not yet classified)
    int32_t blocked[4] = {};   // by LastBlockageReason: Player, AI, PlayerSiren (None not counted)
};
// Counted over the entries of `map` (null: all zero).
DebugCounts CountForDebug(const MapTrafficData* map, const StableArray<VehicleTrafficData>& cars);
std::string DebugCountsJson(const DebugCounts& c);

// What the view draws this frame: nothing while `map` is null.
struct DebugViewSource {
    const MapTrafficData* map = nullptr;
    const StableArray<VehicleTrafficData>* cars = nullptr;
};
// Adds the view's overlay pass to the current renderer (once per renderer; nothing
// headless). `current` is asked each frame what to draw.
void installDebugView(DebugViewSource (*current)());

}  // namespace traffic
