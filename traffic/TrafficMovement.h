// Movement: the step of every car of the active map along its lanes, road by road,
// each road's placement right after its step. A car's step, in order: its controller's
// own tick (near cars); a struck car's check whether it is far enough to put back on
// its lane; its place on the lane and, when due, its mode; the blockage check, with
// what a blocked car does (wait, horn at the player, move over for the siren); its
// alignment; the advance; at the end of its lane, the join of the link it takes; its
// timers.
//
// Calls everything below it: placement, junction turns, blockage, modes, alignment
// and the lane data (and the AI car's controller). Internal to traffic/; no stability
// promise.
#pragma once

#include "traffic/StableArray.h"
#include "traffic/TrafficJunctions.h"
#include "traffic/TrafficModes.h"
#include "traffic/TrafficPlacement.h"

namespace traffic {

// Made by the manager for one pass: the state the pass reads and writes and the rules
// it asks. No car is added or removed while it runs.
struct MovementPass {
    MapTrafficData& map;                    // the active map
    LaneOrder& lanes;
    StableArray<VehicleTrafficData>& cars;  // CarObjects
    std::vector<VehicleHotState>& hot;      // the cars' dense state, by vehicle id
    PassStats& stats;
    const BlockageRules& blocks;
    JunctionTurns& turns;
    ModeRules& modes;
    RoadAligner& align;
    const Placement& place;
    float spacing;                          // DistanceBetweenVehicles, metres
    bool smart;                             // struck cars drive back (SmartAIDynamicallyRejoin)

    // Each road with entries in turn: its movement step (when `move`), then its placement.
    // A road without entries is neither moved nor placed (its lanes would all be skipped);
    // the count is read live, so a car that joins a later road is still moved there. The
    // physics step's placement ends the whole step when it meets a car without a body.
    void MoveAndPlaceRoads(float dt, bool move, RoadPlacement placement);
};

}  // namespace traffic
