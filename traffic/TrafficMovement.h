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

// The state the traffic rules work on from pass to pass, owned by the manager: the active
// map's lane order, the turn-taking at junctions, the monitored points of the running
// pass, the cars' dense state and the counters. The movement pass takes it whole (it
// reads nearly all of it for every car); the other rules get the parts they read.
struct TrafficState {
    LaneOrder lanes;
    JunctionTurns turns;
    Watch watch;
    // Per spawned car, by vehicle id: the state the movement pass reads every step. The
    // car's record in CarObjects points here (see VehicleTrafficData), so the record's
    // getters and setters, the AI controller's writes and the pass see one copy.
    std::vector<VehicleHotState> carHot;
    PassStats stats;
};

// Made by the manager for one pass: the state the pass reads and writes and the rules
// it asks. No car is added or removed while it runs.
struct MovementPass {
    TrafficState& st;
    MapTrafficData& map;                    // the active map
    StableArray<VehicleTrafficData>& cars;  // CarObjects
    const BlockageRules& blocks;
    ModeRules& modes;
    RoadAligner& align;
    const Placement& place;
    float spacing;                          // DistanceBetweenVehicles, metres
    bool smart;                             // struck cars drive back (SmartAIDynamicallyRejoin)

    // Each road with entries in turn: its movement step (when `move`: its occupied lanes,
    // found in the occupied-lane bitset), then its placement (roads that may hold near
    // cars only). The bits are read live, so a car that joins a later road is still moved
    // there. Without `move`, only the placement of the roads marked near. The physics
    // step's placement ends the whole step when it meets a car without a body.
    void MoveAndPlaceRoads(float dt, bool move, RoadPlacement placement);
};

}  // namespace traffic
