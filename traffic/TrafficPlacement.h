// Placement: the bodies of a road's near cars (modes 0-2) put where their movement
// step left them, each frame or each physics step; on the physics step a struck car
// that moves physically runs its own controller's physics tick instead.
//
// Calls the lane data below it (and the AI car's controller); nothing of the other
// traffic rules. Internal to traffic/; no stability promise.
#pragma once

#include "traffic/StableArray.h"
#include "traffic/TrafficLanes.h"

namespace traffic {

enum class RoadPlacement { None, Frame, PhysicsStep };

// Made by the manager for one pass.
struct Placement {
    StableArray<VehicleTrafficData>& cars;   // CarObjects
    bool shortRoadOptimization;              // ShortRoadOptimization: a road's first far entry ends its placement
    bool placeOnPhysicsStep;                 // UpdateMovementOn == EveryPhysicsStep

    void PlaceRoadFrame(TrafficRoadData& road) const;
    // False when the whole step must end (a near car without a body).
    bool PlaceRoadPhysics(TrafficRoadData& road) const;
};

// Puts the car's object at its LastTargetPosition, moved by its lane-change offset while
// it changes lane or moves off the road (not when it is parked underground).
void PlaceVehicle(VehicleTrafficData& v);

}  // namespace traffic
