// Alignment: a near car's pose on the road. Its heading turns toward the lane's
// direction at its progress, its height and tilt follow a ray cast down onto the road
// under the frame's raycast budget (a car that gets no ray keeps its last height and
// normal), and the wheels of the nearest cars spin with their speed.
//
// Calls the lane data below it and the engine; nothing of the other traffic rules.
// Internal to traffic/; no stability promise.
#pragma once

#include "traffic/TrafficLanes.h"

namespace traffic {

// Made by the manager for one pass or one call, from its settings and raycast counters.
struct RoadAligner {
    bool neverRaycast;                  // NeverRaycast
    bool onlyRaycastWhenActivated;      // OnlyRaycastWhenActivated
    platform::LayerMask roadLayer;      // RoadLayer
    int32_t& raycastsThisFrame;         // RaycastsThisFrame, counted up here
    int32_t maxRaycastsPerFrame;        // MaxRaycastsPerFrame, set as the frame's work starts
    PassStats& stats;

    // Whether a car in `mode` may cast its ray this step (dt: the step's seconds).
    bool MayRaycast(const VehicleTrafficData& car, int32_t mode, float dt) const;
    // Sets the car's pose for its entry on `lane` at `wanted` (the lane's point; its height
    // is replaced by the road's) and keeps it as the car's LastTargetPosition.
    void Align(VehicleTrafficData& car, TrafficLaneData& lane, AIVehicleLaneData& entry, platform::Vec3 wanted,
               float dt, bool forceRaycast);
};

}  // namespace traffic
