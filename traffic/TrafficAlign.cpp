// Alignment (see TrafficAlign.h): a near car's heading, height and tilt on the road, and
// the raycast budget that decides which cars may cast this step. Calls the lane data and
// the physics bridge only.
#include "traffic/TrafficAlign.h"

#include "traffic/bridge.h"

using namespace platform;

namespace traffic {

namespace {

constexpr float kRayStartHeight = 10.0f;
constexpr float kRayLength = 30.0f;
constexpr float kSmoothing = 10.0f;
constexpr float kWheelSpin = 360.0f;

// Sets an object's up axis: the shortest rotation taking world up to `up`.
void setUpAxis(Transform& t, Vec3 up) { t.setRotation(Quat::fromToRotation(Vec3::up(), up)); }

}  // namespace

[[gnu::hot]] bool RoadAligner::MayRaycast(const VehicleTrafficData& car, int32_t mode, float dt) const {
    if (onlyRaycastWhenActivated) return false;
    const float t = car.TimeSinceLastValidRaycast;
    if (t < float(mode + 1) * dt) return false;
    const int32_t n = raycastsThisFrame;
    const int32_t M = maxRaycastsPerFrame;
    if (n < M) return true;
    if (mode == 0 && n < 2 * M) return true;
    if (n == 0 ? t > 5 * dt : t > 6 * dt) return true;
    return false;
}

[[gnu::hot]] void RoadAligner::Align(VehicleTrafficData& car, TrafficLaneData& lane, AIVehicleLaneData& entry, Vec3 wanted,
                        float dt, bool forceRaycast) {
    VehicleTrafficData& v = car;
    GameObject* obj = v.VehicleObj.get();
    if (!obj) return;
    const int32_t m = entry.CalculationMode;
    const float k = mathf::clamp01(dt * kSmoothing);
    if (m <= 2) {
        Transform& tr = obj->transform();
        const float laneYaw = lane.Curve.Yaw[size_t(LaneCurveCache::dirIndex(entry.VehicleProgress))];
        const float newYaw = mathf::lerpAngle(tr.rotation().eulerY(), laneYaw, k);
        if (!neverRaycast) {
            v.LastYBezierPos = wanted.y;
            const bool may = forceRaycast || MayRaycast(v, m, dt);
            bool hit = false;
            Vec3 point, normal;
            if (may) {
                ++raycastsThisFrame;
                ++stats.Raycasts;
                hit = bridge::raycast(wanted + Vec3(0, kRayStartHeight, 0), Vec3::down(), kRayLength, roadLayer, point,
                                      normal);
            }
            float y;
            if (hit) {
                ++stats.RaycastHits;
                if (v.IsOnRoad()) setUpAxis(tr, normal);
                y = forceRaycast ? point.y : mathf::lerp(v.LastYPoint, point.y, k);
                v.TimeSinceLastValidRaycast = 0;
                v.RaycastUpVector = normal;
                v.LastYPoint = y;
                v.RaycastYPoint = point.y;
            } else {
                v.TimeSinceLastValidRaycast += dt;
                // A car that has never had a hit keeps its tilt (its stored normal is zero).
                if (v.IsOnRoad() && v.RaycastUpVector.sqrLength() > 0) setUpAxis(tr, v.RaycastUpVector);
                y = mathf::lerp(v.LastYPoint, v.RaycastYPoint, k);
                v.LastYPoint = y;
            }
            wanted.y = y;
        }
        if (v.IsOnRoad()) {
            if (neverRaycast && forceRaycast) setUpAxis(tr, Vec3::up());
            const float delta = mathf::deltaAngle(tr.rotation().eulerY(), newYaw);
            tr.setLocalRotation((tr.localRotation() * Quat::yaw(delta)).normalised());   // rotate(0, delta, 0), Self
        }
    }
    if (entry.CalculationMode == 0) {
        const float spin = dt * kWheelSpin * entry.VehicleSpeed;
        for (const Ref<Transform>& w : v.Wheels)
            if (Transform* wt = w.get()) wt->rotate(Vec3(spin, 0, 0), Space::Self);
    }
    v.LastTargetPosition = wanted;
}

}  // namespace traffic
