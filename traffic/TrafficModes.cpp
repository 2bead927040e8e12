// Calculation modes (see TrafficModes.h): the mode by distance to the nearest monitored
// point, and what a change of mode does to the car's body. Calls the alignment and the
// lane data only.
#include "traffic/TrafficModes.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/physics/physics.h"
#include "traffic/bridge.h"

#include <algorithm>
#include <cfloat>

using namespace platform;

namespace traffic {

// Turns the squared distance from the car to its closest valid monitored point into a mode from 0
// to 3, and returns the delay in seconds that callers store until the next check. An unchanged
// mode leaves early, at most realigning the car. A changed mode updates the counters and the entry
// first, then sets up the body, wheel colliders and position to match.
[[gnu::hot]] float ModeRules::Classify(AIVehicleLaneData& entry, TrafficLaneData& lane, Vec3 position) {
    float m = FLT_MAX;
    for (const MonitoredPoint& T : watch.points)
        if (T.valid) m = std::min(m, (T.pos - position).sqrLength());
    const float f = graphicsTier == 0 ? 0.333f : 1.0f;
    // Limits are squared distances: 1000, 20000 and 40000 are about 32, 141 and 200 units. At tier
    // 0 the last becomes 13320, about 115 units. With no valid point, m stays FLT_MAX and the mode
    // is 3.
    const int32_t mode = m >= 40000.0f * f ? 3 : (m >= 20000.0f * f ? 2 : (m >= 1000.0f * f ? 1 : 0));

    // A car that stays far needs nothing but its dense state; the record is read below.
    const bool onRoad = hot[size_t(entry.VehicleID)].IsOnRoad;
    if (mode == entry.CalculationMode) {
        switch (mode) {
            case 0: return 5.0f;
            case 1: return onRoad ? 0.05f : 3.0f;
            case 2:
                if (!onRoad) return 3.0f;
                align.Align(cars[size_t(entry.VehicleID)], lane, entry, position, 1.0f, false);
                return 0.2f;
            default: return 0.5f;
        }
    }
    VehicleTrafficData& v = cars[size_t(entry.VehicleID)];

    // This must come before the handle is read into body below, or the new body would miss its
    // setup.
    if (mode == 2 && whenFar == TrafficTypes::ActionWhenFar::DisableSceneObject && !v.VehicleRigidbody)
        if (GameObject* g = v.VehicleObj.get()) v.VehicleRigidbody = Ref<RigidBody>(g->addComponent<RigidBody>());

    // An entry whose old mode is outside 0 to 3 was in no counter, so nothing is taken off.
    if (entry.CalculationMode >= 0 && entry.CalculationMode <= 3) --*modeCount[entry.CalculationMode];
    ++*modeCount[mode];
    entry.CalculationMode = mode;
    if (mode < 3) lanes.MarkRoadNear(lane.RoadID);

    RigidBody* body = v.VehicleRigidbody.get();
    AICarHandler* h = v.CarHandler.get();
    const bool physical = !onRoad && mode < 3;
    if (body) {
        if (mode == 3) bridge::setBodyState(*body, false, true, false, false);
        else if (physical) bridge::setBodyState(*body, mode == 0, false, true, true);
        else bridge::setBodyState(*body, mode == 0, true, false, mode < 2);
    }
    if (h) h->SetWheelCollidersActive(physical);
    if (onRoad && mode <= 2) {
        align.Align(v, lane, entry, position, 1.0f, true);
        if (GameObject* g = v.VehicleObj.get()) g->transform().setPosition(v.LastTargetPosition);
    }
    // Reached only on the change into mode 3, so a car that stays far is not moved again at each
    // check.
    if (mode == 3 && whenFar == TrafficTypes::ActionWhenFar::MoveInactiveUnderground && body)
        bridge::moveBodyTo(*body, kDespawnCarPosition);

    switch (mode) {
        case 0: return 5.0f;
        case 1: return onRoad ? 0.05f : 3.0f;
        case 2: return onRoad ? 0.2f : 3.0f;
        default: return 0.5f;
    }
}

}  // namespace traffic
