// Spawning (see TrafficSpawn.h): a new car at a random free place, the spawn loops, the
// pass memory on huge pages. Calls the modes, the blockage rules and the lane data only.
#include "traffic/TrafficSpawn.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/device/device.h"
#include "platform/physics/physics.h"
#include "traffic/VehicleRefData.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace traffic {

namespace {
constexpr float kSpawnClearance = 100.0f;   // metres from a monitored point a car does not appear at
}  // namespace

void SpawnRefusals::Error(const std::string& line) {
    if (Time::frameCount() != frame) {
        frame = Time::frameCount();
        thisFrame.clear();
    }
    if (std::find(thisFrame.begin(), thisFrame.end(), line) != thisFrame.end()) return;
    thisFrame.push_back(line);
    log::error(line);
}

void Spawner::SpawnRandom(int32_t forceRoad, int32_t forceLane) {
    TrafficLaneData* lane = nullptr;
    float progress = 0;
    if (PickPlace(forceRoad, forceLane, lane, progress)) AddCar(*lane, progress);
}

bool Spawner::PickPlace(int32_t forceRoad, int32_t forceLane, TrafficLaneData*& at, float& progress) {
    if (!map) {
        refusals.Error("SpawnRandomTrafficVehicle: no traffic map is active");
        return false;
    }
    if (templates.empty()) {
        refusals.Error("SpawnRandomTrafficVehicle: the traffic manager has no car templates");
        return false;
    }
    const int32_t roadId = forceRoad < 0 ? random::range(0, map->RoadCount) : forceRoad;
    if (roadId < 0 || size_t(roadId) >= map->RoadData.size()) {
        if (forceRoad >= 0) refusals.Error("SpawnRandomTrafficVehicle: road " + std::to_string(roadId) + " is out of range");
        return false;
    }
    TrafficRoadData& road = map->RoadData[size_t(roadId)];
    if (road.IntersectionID >= 0) return false;
    const int32_t laneId = forceLane < 0 ? random::range(0, road.LaneCount) : forceLane;
    if (laneId < 0 || size_t(laneId) >= road.Lanes.size()) {
        if (forceLane >= 0) refusals.Error("SpawnRandomTrafficVehicle: lane " + std::to_string(laneId) + " is out of range");
        return false;
    }
    TrafficLaneData& lane = road.Lanes[size_t(laneId)];
    const float p = random::range(0.0f, 1.0f);

    watch.Refresh();
    const float d = spacing / lane.CurveLength;
    if (blocks.InProgress(lane, p - d, 0, 2) != TrafficTypes::BlockageType::None) return false;
    if (p < d && blocks.LanesBeforeHoldCarNear(lane, (d - p) * lane.CurveLength)) return false;

    const Vec3 spawnPos = lane.Curve.position(0.0f);
    for (const MonitoredPoint& m : watch.points)
        if (m.valid && (m.pos - spawnPos).sqrLength() < kSpawnClearance * kSpawnClearance) return false;
    at = &lane;
    progress = p;
    return true;
}

// The new car's entry goes on the lane first, so its id is the next record's; a template
// that gives no car takes the entry back.
void Spawner::AddCar(TrafficLaneData& lane, float p) {
    const Vec3 spawnPos = lane.Curve.position(0.0f);
    const int32_t id = int32_t(cars.size());
    lane.ActiveAIVehicles.push_back(AIVehicleLaneData(id, p, 1, 4));
    ++lane.TotalActiveAIVehicles;
    ++total;
    auto rollBack = [&] {
        lane.ActiveAIVehicles.pop_back();
        --lane.TotalActiveAIVehicles;
        --total;
    };

    const VehicleTrafficData& tpl = templates[size_t(random::range(0, int(templates.size())))];
    GameObject* copy = instantiate(tpl.VehicleObj.get(), spawnPos, lane.Curve.Dir[0]);
    if (!copy) {
        refusals.Error("SpawnRandomTrafficVehicle: a car template has no object");
        rollBack();
        return;
    }
    VehicleRefData* ref = copy->getComponent<VehicleRefData>();
    if (!ref) {
        refusals.Error("SpawnRandomTrafficVehicle: car template " + copy->name() + " has no VehicleRefData");
        destroy(copy);
        rollBack();
        return;
    }
    ref->lookUpHandles();
    RigidBody* body = ref->PhysicsBody.get();
    AICarHandler* handler = ref->CarHandlerScript.get();
    cars.emplace_back(copy, ref->Wheels, ref->HornAudio.get(), body, handler);
    VehicleTrafficData& v = cars.back();
    const VehicleHotState* const before = hot.data();
    hot.emplace_back();
    if (hot.data() != before)   // the dense array moved: every record follows it
        for (size_t i = 0; i + 1 < hot.size(); ++i) cars[i].RebindHotState(&hot[i]);
    v.BindHotState(&hot.back());
    if (body) {
        body->setDetectCollisions(false);
        body->setMass(body->mass() * (averagePlayerMass / 6000.0f));
    }
    if (handler) handler->Setup(body, &v, ref->HazardLightsOff.get(), ref->HazardLightsOn.get(), &host);
    modes.Classify(lane.ActiveAIVehicles.back(), lane, spawnPos);
}

int32_t Spawner::SpawnUntil(int32_t wanted, int32_t maxAttempts) {
    int32_t attempts = 0;
    while (total < wanted && attempts < maxAttempts) {
        SpawnRandom(-1, -1);
        ++attempts;
    }
    BackPassMemoryWithHugePages(map, lanes, hot);
    log::info("Traffic: placed " + std::to_string(total) + " of " + std::to_string(wanted) + " cars in " +
              std::to_string(attempts) + " attempts");
    return total;
}

void Spawner::SpawnCount(int32_t wanted) {
    // The request is bounded by what the lanes can hold, and the attempts are
    // counted in 64 bits, so a huge count neither overflows nor holds the frame.
    if (!map) {
        log::error("SpawnTrafficVehicles: no traffic map is active");
        return;
    }
    int64_t target = wanted;
    const int64_t room = LaneRoom(map, spacing);
    if (target > room) {
        log::error("SpawnTrafficVehicles: " + std::to_string(wanted) + " cars asked for, but the lanes of the active map "
                   "hold at most " + std::to_string(room) + "; placing up to that");
        target = room;
    }
    const int64_t attempts = std::clamp<int64_t>(target * 100, 1000, INT32_MAX);
    SpawnUntil(int32_t(target), int32_t(attempts));
}

int64_t LaneRoom(const MapTrafficData* map, float spacing) {
    if (!map) return 0;
    const double gap = std::max(double(spacing), 0.01);
    int64_t room = 0;
    for (const TrafficRoadData& road : map->RoadData) {
        if (road.IntersectionID >= 0) continue;
        for (const TrafficLaneData& lane : road.Lanes)
            if (std::isfinite(lane.CurveLength) && lane.CurveLength > 0)
                room += int64_t(std::min(double(lane.CurveLength) / gap, 1e9)) + 1;
    }
    return room;
}

// The records lie scattered over tens of megabytes, and with small pages the pass spends
// much of its time refilling the address cache. Left out: the cars' own records, which
// only near cars read, and the entry blocks of longer lists; both lie among the cars'
// scene objects, hundreds of megabytes at ten thousand cars, and merging those took most
// of a second.
void BackPassMemoryWithHugePages(const MapTrafficData* map, const LaneOrder& lanes,
                                 const std::vector<VehicleHotState>& hot) {
    if (!map) return;
    uintptr_t lo = UINTPTR_MAX, hi = 0;   // the span of every road's lane array
    for (const TrafficRoadData& road : map->RoadData) {
        if (road.Lanes.empty()) continue;
        lo = std::min(lo, reinterpret_cast<uintptr_t>(road.Lanes.data()));
        hi = std::max(hi, reinterpret_cast<uintptr_t>(road.Lanes.data() + road.Lanes.size()));
    }
    size_t backed = lo < hi ? device::backWithHugePages(reinterpret_cast<const void*>(lo), hi - lo) : 0;
    backed += device::backWithHugePages(hot.data(), hot.size() * sizeof(VehicleHotState));
    backed += device::backWithHugePages(lanes.lane.data(), lanes.lane.size() * sizeof(TrafficLaneData*));
    backed += device::backWithHugePages(lanes.count.data(), lanes.count.size() * sizeof(uint32_t));
    backed += device::backWithHugePages(lanes.links.data(), lanes.links.size() * sizeof(uint32_t));
    if (backed > 0) log::info("Traffic: " + std::to_string(backed >> 20) + " MiB of the movement pass's memory on huge pages");
}

}  // namespace traffic
