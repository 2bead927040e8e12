// Lane data, the ground floor of the traffic rules: the active map's lanes in the
// order the passes visit them (dense per-lane counts, the flat link array, the hold
// lists and incoming links, the per-road counts), the checks and curve caches made
// when a map is activated, and the small records every rule reads (the monitored
// points and siren of the running pass, the pass counters).
//
// It calls none of the other traffic rules; all of them may call it. Internal to
// traffic/ (the manager's public header names its types); no stability promise.
#pragma once

#include "traffic/TrafficTypes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace traffic {

inline constexpr float kLaneWidth = 2;                                 // metres either side of a lane's centre line
inline constexpr platform::Vec3 kDespawnCarPosition{0, -10000, 0};     // where far cars' bodies are parked
inline constexpr float kSirenYieldDistance = 30;                       // metres behind a car a siren is heard from

inline platform::Vec2 xz(platform::Vec3 v) { return {v.x, v.z}; }
inline float dot2(platform::Vec2 a, platform::Vec2 b) { return a.x * b.x + a.y * b.y; }
inline platform::Vec2 normalise2(platform::Vec2 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y);
    return l <= 1e-5f ? platform::Vec2{} : platform::Vec2{v.x / l, v.y / l};
}

// Counters for the benchmark (TrafficLaneManager::Stats): entries visited by the movement
// step, rays cast.
struct PassStats {
    uint64_t VehicleSteps = 0;
    uint64_t Raycasts = 0;
    uint64_t RaycastHits = 0;
    uint64_t RoadVisits = 0;    // roads the movement step ran on (occupied ones)
    uint64_t LaneVisits = 0;    // lanes with entries it visited
    uint64_t JoinChecks = 0;    // following lanes asked at lane ends
    uint64_t NearSteps = 0;        // entries stepped in modes 0-2 (their records are read too)
    uint64_t SirenLaneChanges = 0;
    double PassSeconds = 0;   // wall time spent in the frame and physics-step work
};

// The monitored points (the player) and the player's siren as the rules see them: read
// once as a pass starts, since nothing in a pass moves them.
struct MonitoredPoint {
    platform::Vec3 pos;
    bool valid;
};
struct SirenState {
    bool on = false;
    platform::Vec3 pos;
    platform::Vec2 fwd;
};
struct Watch {
    // Where they are read from: the manager's monitored transforms and siren.
    const std::vector<platform::Ref<platform::Transform>>* monitored;
    const platform::Ref<platform::Transform>* sirenCar;
    const std::function<bool()>* sirenIsOn;

    std::vector<MonitoredPoint> points;
    SirenState siren;
    // Reads the siren (its state is asked only while it has a car) and the monitored points.
    void Refresh();
};

// The active map's lanes in visit order (road by road, each road's lanes by index):
// each lane's entry count and its bit in the occupied-lane bitset, both kept by the
// lane's entry list itself; the lane records and each lane's road; each road's first
// lane; and every lane's links as lane indices, in JointLanes' order, in one flat array
// (TrafficLaneData::LinkOffset). Built when a map is activated.
struct LaneOrder {
    std::vector<uint32_t> count;
    std::vector<uint64_t> occupied;    // bit i (word i / 64): lane i holds entries
    std::vector<uint64_t> heapLanes;   // bit i: lane i holds more entries than its record keeps inline
    LaneOccupancy occupancy;           // what the lanes' entry lists are bound to: count, occupied, heapLanes
    std::vector<TrafficLaneData*> lane;
    std::vector<uint32_t> laneRoad;    // per lane: its road
    std::vector<uint32_t> roadFirst;   // per road (and one past the last): its first lane
    std::vector<uint32_t> links;
    // Per lane (and one past the last): its first entry in `hold`, the lanes of its road
    // (as lane indices) whose cars hold it back at a junction. Made from the conflict
    // tables and don't-wait flags.
    std::vector<uint32_t> holdStart;
    std::vector<uint32_t> hold;
    // The lanes whose links lead into each lane, for the spawn's look behind the start
    // of its lane: per lane (and one past the last) its first entry in `incoming`.
    std::vector<uint32_t> incomingStart;
    std::vector<const TrafficLaneData*> incoming;
    // Per road, a bit (word r / 64): the road may hold an entry in mode 0-2 (set whenever
    // one may have arrived, made exact by each movement pass over the road). The placement
    // passes visit these roads only; the others hold only far entries, which they skip.
    std::vector<uint64_t> nearRoads;

    static constexpr uint32_t kNone = UINT32_MAX;
    // The movement pass asks for the records of the occupied lanes a word of the bitset
    // ahead of the lanes whose cars it moves: a lane's own work is far shorter than a trip
    // to memory for its record. Only on networks whose lane records do not stay in a core's
    // cache (lookAhead, set by Build).
    bool lookAhead = false;

    // Orders `map`'s lanes, binds their occupancy and makes the hold lists and the links.
    void Build(MapTrafficData& map);
    // After Build: the incoming links.
    void BuildIncoming(const MapTrafficData& map);
    // Unbinds the lanes of `last` (the map activated last, as it stands now: a test or
    // tool may have edited the network since, which moves lane records) and forgets the
    // order. The incoming links stay until the next Build.
    void Unbind(MapTrafficData* last);

    // The first set bit of `bits` (`words` words) at index `from` or after; kNone if none.
    static uint32_t NextBit(const uint64_t* bits, size_t words, uint32_t from) {
        size_t w = from >> 6;
        if (w >= words) return kNone;
        uint64_t b = bits[w] & (~uint64_t(0) << (from & 63));
        while (b == 0) {
            if (++w >= words) return kNone;
            b = bits[w];
        }
        return uint32_t(w * 64 + size_t(__builtin_ctzll(b)));
    }
    // The first occupied lane at `from` or after, as the lists stand now.
    uint32_t NextOccupied(uint32_t from) const { return NextBit(occupied.data(), occupied.size(), from); }
    // The first road at `from` or after that may hold a near entry.
    uint32_t NextNearRoad(uint32_t from) const { return NextBit(nearRoads.data(), nearRoads.size(), from); }
    void MarkRoadNear(int32_t road) {
        if (road >= 0 && size_t(road) >> 6 < nearRoads.size()) nearRoads[size_t(road) >> 6] |= uint64_t(1) << (road & 63);
    }
    // Every road may hold near entries (after entries were edited by hand).
    void MarkAllRoadsNear();

    // Link k of a lane of the active map.
    TrafficLaneData& LinkTarget(const TrafficLaneData& from, int32_t k) const {
        return *lane[links[from.LinkOffset + uint32_t(k)]];
    }
    // Lane `i`'s hold list holds no car.
    bool HoldListClear(uint32_t i) const {
        for (uint32_t k = holdStart[i]; k < holdStart[i + 1]; ++k)
            if (count[hold[k]] != 0) return false;
        return true;
    }
};

// A link of a lane of `map` (links are checked when the map is activated).
inline TrafficLaneData& LaneAt(MapTrafficData& map, const JointLaneData& j) {
    return map.RoadData[size_t(j.RoadID)].Lanes[size_t(j.LaneID)];
}
// Link k of any lane: through the flat array for a lane of the active map `map`, else by
// the link's road and lane.
inline const TrafficLaneData& LinkedLane(const MapTrafficData& map, const LaneOrder& order, const TrafficLaneData& from,
                                         size_t k) {
    if (from.LaneIndex >= 0) return order.LinkTarget(from, int32_t(k));
    const JointLaneData& j = from.JointLanes[k];
    return map.RoadData[size_t(j.RoadID)].Lanes[size_t(j.LaneID)];
}
// Whether lane i of `road` (a road of the active map `map`) holds entries, read from the
// dense counts so the lane's record is not touched.
inline bool LaneOccupied(const MapTrafficData& map, const LaneOrder& order, const TrafficRoadData& road, size_t i) {
    const size_t r = size_t(&road - map.RoadData.data());
    if (r + 1 >= order.roadFirst.size() || i >= order.roadFirst[r + 1] - order.roadFirst[r])
        return !road.Lanes[i].ActiveAIVehicles.empty();   // not a lane the map was activated with
    return order.count[order.roadFirst[r] + i] != 0;
}
// `lane`'s place in the visit order of the active map `map`; SIZE_MAX: not one of its lanes.
size_t LaneIndexOf(const MapTrafficData* map, const LaneOrder& order, const TrafficLaneData& lane);

// The checks of a map before it is activated: counts, road ids, links, conflict tables,
// lane curves, lengths and cached directions. False with `error` naming the map, road
// and lane of the first fault.
bool CheckMap(MapTrafficData& map, int32_t mapId, std::string& error);
// Copies each lane's curve from its LaneBezierHandler into the lane (LaneCurveCache).
void CacheCurves(MapTrafficData& map);

}  // namespace traffic
