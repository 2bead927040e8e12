// Calculation modes: how far a car is from the nearest monitored point decides how much
// work it gets, from 0 (nearest: curved lanes, alignment every step, spinning wheels) to
// 3 (far: lane progress only, its body parked underground or its object disabled). A
// car that changes mode gets its body set up for the new one; a near car is aligned.
//
// Calls the alignment and the lane data below it (and the AI car's wheel colliders).
// Internal to traffic/; no stability promise.
#pragma once

#include "traffic/StableArray.h"
#include "traffic/TrafficAlign.h"

namespace traffic {

// Made by the manager for one pass or one call, from its settings and state.
struct ModeRules {
    const Watch& watch;
    int32_t graphicsTier;                        // CachedGraphicsTier: 0 brings every mode nearer
    TrafficTypes::ActionWhenFar whenFar;         // TrafficActionWhenFar
    StableArray<VehicleTrafficData>& cars;       // CarObjects
    const std::vector<VehicleHotState>& hot;     // the cars' dense state, by vehicle id
    int32_t* modeCount[4];                       // CalcMode0Count .. CalcMode3Count
    LaneOrder& lanes;
    RoadAligner& align;

    // Classifies the car of `entry` (on `lane`, standing at `position`) and sets it up
    // for its mode; returns the seconds until it is to be asked again.
    float Classify(AIVehicleLaneData& entry, TrafficLaneData& lane, platform::Vec3 position);
};

}  // namespace traffic
