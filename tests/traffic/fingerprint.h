// The traffic fingerprint the determinism tests compare: an FNV-1a hash of every lane
// entry, every car record and body, and the manager's mode and raycast counters, in
// visit order. Two runs give the same value only when the passes computed the same
// floats, orders and draws.
#pragma once

#include "traffic/TrafficLaneManager.h"

#include <cstddef>
#include <cstdint>

namespace traffictest {

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void f(float v) { bytes(&v, sizeof v); }
    void i(int64_t v) { bytes(&v, sizeof v); }
    void v3(platform::Vec3 v) { f(v.x); f(v.y); f(v.z); }
};

inline uint64_t trafficFingerprint(const MapTrafficData& map, TrafficLaneManager& mgr) {
    Fnv h;
    for (const TrafficRoadData& r : map.RoadData)
        for (const TrafficLaneData& l : r.Lanes) {
            h.i(l.TotalActiveAIVehicles);
            for (const AIVehicleLaneData& e : l.ActiveAIVehicles) {
                h.i(e.VehicleID);
                h.f(e.VehicleProgress);
                h.f(e.VehicleSpeed);
                h.i(e.CalculationMode);
                h.f(e.TimeUntilNextProgressCheck);
                h.f(e.TimeUntilNextDistanceCheck);
                h.f(e.TimeUntilHornCanBeUsedAgain);
                h.i(int64_t(e.LastBlockageReason));
            }
        }
    for (const VehicleTrafficData& v : mgr.CarObjects) {
        h.f(v.Speed());
        h.i(v.IsOnRoad());
        h.i(v.IsChangingLane());
        h.f(v.TimeSinceLastValidRaycast);
        h.f(v.LastYPoint);
        h.f(v.RaycastYPoint);
        h.f(v.LastYBezierPos);
        h.v3(v.RaycastUpVector);
        h.v3(v.LastTargetPosition);
        const platform::Transform& t = v.VehicleObj->transform();
        h.v3(t.position());
        const platform::Quat q = t.rotation();
        h.f(q.x); h.f(q.y); h.f(q.z); h.f(q.w);
    }
    h.i(mgr.CalcMode0Count);
    h.i(mgr.CalcMode1Count);
    h.i(mgr.CalcMode2Count);
    h.i(mgr.CalcMode3Count);
    h.i(mgr.RaycastsThisFrame);
    h.i(mgr.MaxRaycastsPerFrame);
    return h.h;
}

}  // namespace traffictest
