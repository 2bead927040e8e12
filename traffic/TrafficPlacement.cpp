// Placement (see TrafficPlacement.h): near cars' bodies put where their step left them, and
// the struck cars' physics tick. Calls the lane data and the AI car's controller only.
#include "traffic/TrafficPlacement.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/physics/physics.h"

using namespace platform;

namespace traffic {

// Writes the positions worked out by the alignment to the cars' transforms, so LastTargetPosition
// must be set beforehand. Both road walks pass over entries in mode 3 and place the nearer ones
// through the same helper. The frame walk leaves struck cars alone, while the physics walk hands
// them to their controller's fixed tick.
[[gnu::hot]] void PlaceVehicle(VehicleTrafficData& v) {
    GameObject* obj = v.VehicleObj.get();
    if (!obj) return;
    Transform& t = obj->transform();
    Vec3 p = v.LastTargetPosition;
    // A car still standing at the despawn position goes straight to its target, without the lane
    // change offset.
    if ((v.IsChangingLane() || v.IsAllowedOffRoadMovement()) && !(t.position() == kDespawnCarPosition))
        p += v.LaneChangePositionOffset;
    t.setPosition(p);
}

[[gnu::hot]] void Placement::PlaceRoadFrame(TrafficRoadData& road) const {
    for (TrafficLaneData& lane : road.Lanes) {
        for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
            if (e.CalculationMode >= 3) {
                // With this setting the first far entry ends the whole road, including its
                // remaining lanes.
                if (shortRoadOptimization) return;
                continue;
            }
            VehicleTrafficData& v = cars[size_t(e.VehicleID)];
            if (v.IsOnRoad() || v.IsAllowedOffRoadMovement()) PlaceVehicle(v);
        }
    }
}

[[gnu::hot]] bool Placement::PlaceRoadPhysics(TrafficRoadData& road) const {
    const bool place = placeOnPhysicsStep;
    for (TrafficLaneData& lane : road.Lanes) {
        for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
            if (e.CalculationMode >= 3) {
                if (shortRoadOptimization) return true;
                continue;
            }
            VehicleTrafficData& v = cars[size_t(e.VehicleID)];
            // Far entries were skipped above, so only a near car without a body stops the caller's
            // walk.
            if (!v.VehicleRigidbody) return false;
            AICarHandler* h = v.CarHandler.get();
            if (!v.IsOnRoad() && !v.IsAllowedOffRoadMovement()) {
                if (h) h->TrafficAIFixedUpdate();
            } else if (place && !(h && h->IsDestroyed)) {
                PlaceVehicle(v);
            }
        }
    }
    return true;
}

}  // namespace traffic
