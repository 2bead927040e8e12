// The traffic manager.
//
// Sections (search for the tag):
//   [setup]     creation, map activation and its checks, monitored points
//   [spawn]     spawning, despawning, road closing, sparks
//   [passes]    the per-frame and per-physics-step work and the placement passes
//   [movement]  the lane movement step of one road
//   [blockage]  progress windows, the player test and lane joins
//   [modes]     the calculation-mode classification
//   [align]     road alignment and the raycast gate
//
// Hot loops work on the lane records (whose first two lines hold the entry list,
// with the first two 32-byte entries inline, and what a visit reads), the dense
// per-lane counts and per-car state, and the flat link array; a car's record in
// CarObjects is read only for cars in modes 0-2 and for the rules that need its
// handles. They allocate nothing. The positions of the monitored points are read
// once per pass into m_monitor (nothing in a pass moves them).
//
// On networks whose lane records outgrow a core's cache the movement pass lists the
// occupied lanes as it starts (one scan of the dense counts) and asks for the record of
// the lane a few visits ahead while it moves one (LookAheadFrom, folded into the pass
// itself); there is no separate prefetch pass.
#include "traffic/TrafficLaneManager.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/device/device.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "traffic/LaneBezierHandler.h"
#include "traffic/TrafficDebugView.h"
#include "traffic/VehicleRefData.h"
#include "traffic/bridge.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <string>

using namespace platform;

TrafficLaneManager* TrafficLaneManager::Instance = nullptr;

namespace {

constexpr float kSpeedScale = 15.0f;
constexpr int kLengthAccuracy = 10;
constexpr float kWaitDelay[4] = {0.1f, 0.25f, 0.5f, 1.5f};
constexpr float kDeadEndDelay = 10.0f;
constexpr float kLaneChangeSettleSpeed = 2.5f;
constexpr float kLaneChangeSettled = 0.1f;
constexpr float kRayStartHeight = 10.0f;
constexpr float kRayLength = 30.0f;
constexpr float kSmoothing = 10.0f;
constexpr float kWheelSpin = 360.0f;
constexpr float kSpawnClearance = 100.0f;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

inline float clamp01(float t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }
inline float lerpf(float a, float b, float t) { return a + (b - a) * clamp01(t); }

inline Vec2 xz(Vec3 v) { return {v.x, v.z}; }
inline float dot2(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline Vec2 normalise2(Vec2 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y);
    return l <= 1e-5f ? Vec2{} : Vec2{v.x / l, v.y / l};
}

bool isZero(Quat q) { return q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0; }

// Sets an object's up axis: the shortest rotation taking world up to `up`.
void setUpAxis(Transform& t, Vec3 up) { t.setRotation(Quat::fromToRotation(Vec3::up(), up)); }

TrafficLaneData& dummyLane() {
    static TrafficLaneData lane;
    lane = TrafficLaneData{};
    return lane;
}

}  // namespace

// ============================================================ [setup]

void TrafficLaneManager::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("TrafficActionWhenHit", TrafficActionWhenHit);
    f("TrafficActionWhenFar", TrafficActionWhenFar);
    f("UpdateMovementOn", UpdateMovementOn);
    f("UpdateCalculationsOn", UpdateCalculationsOn);
    f("DistanceBetweenVehicles", DistanceBetweenVehicles);
    f("AveragePlayerMass", AveragePlayerMass);
    f("StopForOffRoadCars", StopForOffRoadCars);
    f("ShortRoadOptimization", ShortRoadOptimization);
    f("OnlyRaycastWhenActivated", OnlyRaycastWhenActivated);
    f("NeverRaycast", NeverRaycast);
    f("EditorDebugMode", EditorDebugMode);
    f("MapCount", MapCount);
    f("TrafficData", TrafficData);
    f("CarTemplates", CarTemplates);
    f("TotalAIVehicles", TotalAIVehicles);
    f("RoadLayer", RoadLayer);
    f("PlayerLayer", PlayerLayer);
    f("AILayer", AILayer);
    f("ObstacleLayer", ObstacleLayer);
    f("HitParticle", HitParticle);
    f("HitSource", HitSource);
    f("BigHitSound", BigHitSound);
    f("SmallHitSound", SmallHitSound);
    f("BurntMaterial", BurntMaterial);
    f("SmokeParticlesTemplate", SmokeParticlesTemplate);
    f("FireParticlesTemplate", FireParticlesTemplate);
    f("ExplosionParticlesTemplate", ExplosionParticlesTemplate);
    f("SparkID", SparkID);
    f("CachedGraphicsTier", CachedGraphicsTier);
    f("CachedActiveMap", CachedActiveMap);
    f("CachedTrafficMonitoredTransformCount", CachedTrafficMonitoredTransformCount);
    f("CalcMode3Count", CalcMode3Count);
    f("CalcMode2Count", CalcMode2Count);
    f("CalcMode1Count", CalcMode1Count);
    f("CalcMode0Count", CalcMode0Count);
    f("RaycastsThisFrame", RaycastsThisFrame);
    f("MaxRaycastsPerFrame", MaxRaycastsPerFrame);
    f.method("SetActiveMap", &TrafficLaneManager::SetActiveMap);
    f.method("SpawnRandomTrafficVehicle", &TrafficLaneManager::SpawnRandomTrafficVehicleAny);
    f.method("SpawnTrafficVehicles", &TrafficLaneManager::SpawnTrafficCount);
    f.method("AddMonitoredTransform", &TrafficLaneManager::AddMonitoredTransformByPath);
    f.method("ClearMonitoredTransforms", &TrafficLaneManager::ClearMonitoredTransforms);
    f.method("DespawnAllTraffic", &TrafficLaneManager::DespawnAllTraffic);
    f.method("CloseRoad", &TrafficLaneManager::CloseRoad);
    f.method("CloseIntersection", &TrafficLaneManager::CloseIntersection);
    f.method("ResetAllClosedRoads", &TrafficLaneManager::ResetAllClosedRoads);
    f.method("ToggleDebugView", &TrafficLaneManager::ToggleDebugView);
}

void TrafficLaneManager::awake() {
    if (!Instance) Instance = this;
    traffic::installDebugView();
    CachedGraphicsTier = device::graphicsTier();
    CreateSparkPool();
}

void TrafficLaneManager::onDestroy() {
    if (Instance == this) Instance = nullptr;
    UnbindLanes();
    for (VehicleTrafficData& v : CarObjects)
        if (AICarHandler* h = v.CarHandler.get()) h->SelfVehicleData = nullptr;
}

void TrafficLaneManager::update() { RunFrameWork(Time::deltaTime()); }

void TrafficLaneManager::fixedUpdate() { RunPhysicsStepWork(Time::fixedDeltaTime()); }

bool TrafficLaneManager::ValidateMap(MapTrafficData& map, int32_t mapId, std::string& error) {
    const std::string where = "Traffic map " + std::to_string(mapId);
    if (map.RoadCount != int32_t(map.RoadData.size())) {
        error = where + ": RoadCount " + std::to_string(map.RoadCount) + " but " +
                   std::to_string(map.RoadData.size()) + " roads";
        return false;
    }
    for (size_t r = 0; r < map.RoadData.size(); ++r) {
        TrafficRoadData& road = map.RoadData[r];
        const std::string rw = where + ", road " + std::to_string(r);
        if (road.LaneCount != int32_t(road.Lanes.size())) {
            error = rw + ": LaneCount " + std::to_string(road.LaneCount) + " but " +
                       std::to_string(road.Lanes.size()) + " lanes";
            return false;
        }
        for (size_t l = 0; l < road.Lanes.size(); ++l) {
            TrafficLaneData& lane = road.Lanes[l];
            const std::string lw = rw + ", lane " + std::to_string(l);
            if (lane.RoadID != int32_t(r)) {
                error = lw + ": RoadID is " + std::to_string(lane.RoadID);
                return false;
            }
            if (lane.JointLaneCount != int32_t(lane.JointLanes.size())) {
                error = lw + ": JointLaneCount " + std::to_string(lane.JointLaneCount) + " but " +
                           std::to_string(lane.JointLanes.size()) + " links";
                return false;
            }
            for (const JointLaneData& j : lane.JointLanes) {
                if (j.RoadID < 0 || size_t(j.RoadID) >= map.RoadData.size() || j.LaneID < 0 ||
                    size_t(j.LaneID) >= map.RoadData[size_t(j.RoadID)].Lanes.size()) {
                    error = lw + ": link to road " + std::to_string(j.RoadID) + " lane " +
                               std::to_string(j.LaneID) + " names no lane";
                    return false;
                }
            }
            for (const int32_t c : lane.ConflictLanes)
                if (c < 0 || size_t(c) >= road.Lanes.size()) {
                    error = lw + ": conflict table names lane " + std::to_string(c) + ", not a lane of its road";
                    return false;
                }
            LaneBezierHandler* curve = lane.Bezier.get();
            if (!curve) {
                error = lw + ": has no lane curve";
                return false;
            }
            const float length = curve->GetLength(kLengthAccuracy);
            if (!(length > 0)) {
                error = lw + ": lane has zero length";
                return false;
            }
            for (const Quat& q : curve->CachedDir)
                if (isZero(q)) {
                    error = lw + ": lane has no cached directions";
                    return false;
                }
        }
    }
    return true;
}

// A scene file whose network breaks the rules is refused as a whole.
bool TrafficLaneManager::validate(std::string& error) {
    for (size_t m = 0; m < TrafficData.size(); ++m)
        if (!ValidateMap(TrafficData[m], int32_t(m), error)) return false;
    return true;
}

void TrafficLaneManager::SetActiveMap(int32_t MapID) {
    if (MapID < 0 || size_t(MapID) >= TrafficData.size()) {
        log::error("SetActiveMap: map " + std::to_string(MapID) + " is out of range (" +
                   std::to_string(TrafficData.size()) + " maps)");
        return;
    }
    UnbindLanes();
    MapTrafficData& map = TrafficData[size_t(MapID)];
    std::string problem;
    if (!ValidateMap(map, MapID, problem)) {
        log::error(problem);
        log::error("SetActiveMap: traffic map " + std::to_string(MapID) + " refused");
        CachedActiveMap = -1;
        ActiveMapTrafficData = nullptr;
        return;
    }
    for (TrafficRoadData& road : map.RoadData)
        for (TrafficLaneData& lane : road.Lanes) {
            LaneBezierHandler& b = *lane.Bezier.get();
            LaneCurveCache& c = lane.Curve;
            c.P0 = b.CachedPoints[0];
            c.P1 = b.CachedPoints[1];
            c.P2 = b.CachedPoints[2];
            c.P3 = b.CachedPoints[3];
            c.ControlPoints = std::min<int32_t>(2, b.controlPointCount());
            c.Length = b.GetLength(kLengthAccuracy);
            for (size_t i = 0; i < 6; ++i) {
                c.Dir[i] = b.CachedDir[i];
                c.Yaw[i] = c.Dir[i].eulerAngles().y;
            }
            c.Valid = true;
            lane.CurveLength = c.Length;
        }
    CachedActiveMap = MapID;
    ActiveMapTrafficData = &map;
    m_roadNear.assign(map.RoadData.size(), 1);
    BuildLaneOrder(map);
    BuildPathWaits(map);
    BuildIncomingLinks(map);
    RefreshOccupancy();
    ResetAllClosedRoads();
}

void TrafficLaneManager::AddMonitoredTransform(Transform* InTransform) {
    if (!InTransform) {
        log::error("AddMonitoredTransform: no transform given");
        return;
    }
    TrafficMonitoredTransforms.push_back(Ref<Transform>(InTransform));
    ++CachedTrafficMonitoredTransformCount;
}

void TrafficLaneManager::RemoveMonitoredTransform(Transform* InTransform) {
    const Ref<Transform> ref(InTransform);
    for (size_t i = TrafficMonitoredTransforms.size(); i-- > 0;)
        if (TrafficMonitoredTransforms[i] == ref) {
            TrafficMonitoredTransforms.erase(TrafficMonitoredTransforms.begin() + std::ptrdiff_t(i));
            --CachedTrafficMonitoredTransformCount;
        }
}

void TrafficLaneManager::ClearMonitoredTransforms() {
    TrafficMonitoredTransforms.clear();
    CachedTrafficMonitoredTransformCount = 0;
}

void TrafficLaneManager::AddMonitoredTransformByPath(std::string path) {
    GameObject* g = GameObject::find(path);
    if (!g) {
        log::error("AddMonitoredTransform: no object at " + path);
        return;
    }
    AddMonitoredTransform(&g->transform());
}

void TrafficLaneManager::SetPlayerSiren(Transform* car, std::function<bool()> isOn) {
    SirenCar = Ref<Transform>(car);
    SirenIsOn = std::move(isOn);
}

void TrafficLaneManager::RefreshMonitored() {
    m_siren.on = false;
    if (Transform* t = SirenCar.get())
        if (SirenIsOn && SirenIsOn()) {
            m_siren.pos = t->position();
            m_siren.fwd = normalise2(xz(t->rotation() * Vec3::forward()));
            m_siren.on = true;
        }
    m_monitor.clear();
    for (const Ref<Transform>& r : TrafficMonitoredTransforms) {
        Transform* t = r.get();
        m_monitor.push_back(MonitoredPoint{t ? t->position() : Vec3::zero(), t != nullptr});
    }
}

bool TrafficLaneManager::IsActive() const {
    return TotalAIVehicles > 0 && CachedTrafficMonitoredTransformCount > 0 && CachedActiveMap >= 0 &&
           ActiveMapTrafficData != nullptr;
}

TrafficLaneData& TrafficLaneManager::GetLane(const JointLaneData& LaneData) {
    if (!ActiveMapTrafficData || LaneData.RoadID < 0 ||
        size_t(LaneData.RoadID) >= ActiveMapTrafficData->RoadData.size() || LaneData.LaneID < 0 ||
        size_t(LaneData.LaneID) >= ActiveMapTrafficData->RoadData[size_t(LaneData.RoadID)].Lanes.size()) {
        log::error("GetLane: road " + std::to_string(LaneData.RoadID) + " lane " + std::to_string(LaneData.LaneID) +
                   " is not a lane of the active map");
        return dummyLane();
    }
    return ActiveMapTrafficData->RoadData[size_t(LaneData.RoadID)].Lanes[size_t(LaneData.LaneID)];
}

// ============================================================ [spawn]

void TrafficLaneManager::SpawnRandomTrafficVehicle(int32_t ForceRoad, int32_t ForceLane) {
    if (!ActiveMapTrafficData) {
        SpawnError("SpawnRandomTrafficVehicle: no traffic map is active");
        return;
    }
    if (CarTemplates.empty()) {
        SpawnError("SpawnRandomTrafficVehicle: the traffic manager has no car templates");
        return;
    }
    MapTrafficData& map = *ActiveMapTrafficData;
    const int32_t roadId = ForceRoad < 0 ? random::range(0, map.RoadCount) : ForceRoad;
    if (roadId < 0 || size_t(roadId) >= map.RoadData.size()) {
        if (ForceRoad >= 0) SpawnError("SpawnRandomTrafficVehicle: road " + std::to_string(roadId) + " is out of range");
        return;
    }
    TrafficRoadData& road = map.RoadData[size_t(roadId)];
    if (road.IntersectionID >= 0) return;
    const int32_t laneId = ForceLane < 0 ? random::range(0, road.LaneCount) : ForceLane;
    if (laneId < 0 || size_t(laneId) >= road.Lanes.size()) {
        if (ForceLane >= 0) SpawnError("SpawnRandomTrafficVehicle: lane " + std::to_string(laneId) + " is out of range");
        return;
    }
    TrafficLaneData& lane = road.Lanes[size_t(laneId)];
    const float p = random::range(0.0f, 1.0f);

    RefreshMonitored();
    const float d = DistanceBetweenVehicles / lane.CurveLength;
    if (IsVehicleInProgressImpl(lane, p - d, 0, 2) != BlockageType::None) return;
    if (p < d && LanesBeforeHoldCarNear(lane, (d - p) * lane.CurveLength)) return;

    const Vec3 spawnPos = lane.Curve.position(0.0f);
    for (const MonitoredPoint& m : m_monitor)
        if (m.valid && (m.pos - spawnPos).sqrLength() < kSpawnClearance * kSpawnClearance) return;

    const int32_t id = int32_t(CarObjects.size());
    lane.ActiveAIVehicles.push_back(AIVehicleLaneData(id, p, 1, 4));
    ++lane.TotalActiveAIVehicles;
    ++TotalAIVehicles;
    CountEntry(lane.RoadID, +1);
    auto rollBack = [&] {
        lane.ActiveAIVehicles.pop_back();
        --lane.TotalActiveAIVehicles;
        --TotalAIVehicles;
        CountEntry(lane.RoadID, -1);
    };

    const VehicleTrafficData& tpl = CarTemplates[size_t(random::range(0, int(CarTemplates.size())))];
    GameObject* copy = instantiate(tpl.VehicleObj.get(), spawnPos, lane.Curve.Dir[0]);
    if (!copy) {
        SpawnError("SpawnRandomTrafficVehicle: a car template has no object");
        rollBack();
        return;
    }
    VehicleRefData* ref = copy->getComponent<VehicleRefData>();
    if (!ref) {
        SpawnError("SpawnRandomTrafficVehicle: car template " + copy->name() + " has no VehicleRefData");
        destroy(copy);
        rollBack();
        return;
    }
    ref->lookUpHandles();
    RigidBody* body = ref->PhysicsBody.get();
    AICarHandler* handler = ref->CarHandlerScript.get();
    CarObjects.emplace_back(copy, ref->Wheels, ref->HornAudio.get(), body, handler);
    VehicleTrafficData& v = CarObjects.back();
    const VehicleHotState* const before = m_carHot.data();
    m_carHot.emplace_back();
    if (m_carHot.data() != before)   // the dense array moved: every record follows it
        for (size_t i = 0; i + 1 < m_carHot.size(); ++i) CarObjects[i].RebindHotState(&m_carHot[i]);
    v.BindHotState(&m_carHot.back());
    if (body) {
        body->setDetectCollisions(false);
        body->setMass(body->mass() * (AveragePlayerMass / 6000.0f));
    }
    if (handler) handler->Setup(body, &v, ref->HazardLightsOff.get(), ref->HazardLightsOn.get());
    UpdateAICalculationModeImpl(lane.ActiveAIVehicles.back(), lane, spawnPos);
}

// A spawn's window reaches `metres` back past the start of its lane: a car within that
// stretch of the end of a lane leading into it would stand on the new car (the window
// alone looks forward into the next lanes only, so cars spawned at the start of a lane
// stood on cars waiting at the end of the lane before).
bool TrafficLaneManager::LanesBeforeHoldCarNear(const TrafficLaneData& lane, float metres) const {
    const size_t i = LaneIndexOf(lane);
    if (i == SIZE_MAX || i + 1 >= m_incomingStart.size()) return false;
    for (uint32_t k = m_incomingStart[i]; k < m_incomingStart[i + 1]; ++k) {
        const TrafficLaneData& before = *m_incoming[k];
        if (GetTrafficBlockState(before, 1 - metres / before.CurveLength, 2) != BlockageType::None) return true;
    }
    return false;
}

// After BuildLaneOrder: a lane's place in the map's order is its road's first lane
// (m_roadFirstLane) plus its own.
void TrafficLaneManager::BuildIncomingLinks(MapTrafficData& map) {
    const std::vector<uint32_t>& first = m_roadFirstLane;
    std::vector<uint32_t> count(first.back() + 1, 0);
    for (const TrafficRoadData& road : map.RoadData)
        for (const TrafficLaneData& l : road.Lanes)
            for (const JointLaneData& j : l.JointLanes) ++count[first[size_t(j.RoadID)] + uint32_t(j.LaneID)];
    m_incomingStart.assign(count.size(), 0);
    for (size_t i = 1; i < count.size(); ++i) m_incomingStart[i] = m_incomingStart[i - 1] + count[i - 1];
    m_incoming.assign(m_incomingStart.back(), nullptr);
    std::vector<uint32_t> at(m_incomingStart.begin(), m_incomingStart.end());
    for (const TrafficRoadData& road : map.RoadData)
        for (const TrafficLaneData& l : road.Lanes)
            for (const JointLaneData& j : l.JointLanes)
                m_incoming[at[first[size_t(j.RoadID)] + uint32_t(j.LaneID)]++] = &l;
}

size_t TrafficLaneManager::LaneIndexOf(const TrafficLaneData& lane) const {
    if (!ActiveMapTrafficData || lane.RoadID < 0 || size_t(lane.RoadID) + 1 >= m_roadFirstLane.size()) return SIZE_MAX;
    const TrafficRoadData& road = ActiveMapTrafficData->RoadData[size_t(lane.RoadID)];
    if (&lane < road.Lanes.data() || &lane >= road.Lanes.data() + road.Lanes.size()) return SIZE_MAX;
    return m_roadFirstLane[size_t(lane.RoadID)] + size_t(&lane - road.Lanes.data());
}

int32_t TrafficLaneManager::SpawnTrafficUntil(int32_t wanted, int32_t maxAttempts) {
    int32_t attempts = 0;
    while (TotalAIVehicles < wanted && attempts < maxAttempts) {
        SpawnRandomTrafficVehicle(-1, -1);
        ++attempts;
    }
    BackPassMemoryWithHugePages();
    log::info("Traffic: placed " + std::to_string(TotalAIVehicles) + " of " + std::to_string(wanted) + " cars in " +
              std::to_string(attempts) + " attempts");
    return TotalAIVehicles;
}

// The memory the movement pass walks every frame for every car (the lane records and
// the dense arrays) on huge pages where the system gives them: the records lie scattered
// over tens of megabytes, and with small pages the pass spends much of its time refilling
// the address cache. Left out: the cars' own records, which only near cars read, and the
// entry blocks of longer lists; both lie among the cars' scene objects, hundreds of
// megabytes at ten thousand cars, and merging those took most of a second.
void TrafficLaneManager::BackPassMemoryWithHugePages() {
    if (!ActiveMapTrafficData) return;
    uintptr_t lo = UINTPTR_MAX, hi = 0;   // the span of every road's lane array
    for (const TrafficRoadData& road : ActiveMapTrafficData->RoadData) {
        if (road.Lanes.empty()) continue;
        lo = std::min(lo, reinterpret_cast<uintptr_t>(road.Lanes.data()));
        hi = std::max(hi, reinterpret_cast<uintptr_t>(road.Lanes.data() + road.Lanes.size()));
    }
    size_t backed = lo < hi ? device::backWithHugePages(reinterpret_cast<const void*>(lo), hi - lo) : 0;
    backed += device::backWithHugePages(m_carHot.data(), m_carHot.size() * sizeof(VehicleHotState));
    backed += device::backWithHugePages(m_lanePtr.data(), m_lanePtr.size() * sizeof(TrafficLaneData*));
    backed += device::backWithHugePages(m_laneCount.data(), m_laneCount.size() * sizeof(uint32_t));
    backed += device::backWithHugePages(m_links.data(), m_links.size() * sizeof(uint32_t));
    if (backed > 0) log::info("Traffic: " + std::to_string(backed >> 20) + " MiB of the movement pass's memory on huge pages");
}

void TrafficLaneManager::SpawnError(const std::string& line) {
    if (Time::frameCount() != m_spawnErrorFrame) {
        m_spawnErrorFrame = Time::frameCount();
        m_spawnErrorsThisFrame.clear();
    }
    if (std::find(m_spawnErrorsThisFrame.begin(), m_spawnErrorsThisFrame.end(), line) != m_spawnErrorsThisFrame.end())
        return;
    m_spawnErrorsThisFrame.push_back(line);
    log::error(line);
}

int64_t TrafficLaneManager::LaneRoom() const {
    if (!ActiveMapTrafficData) return 0;
    const double spacing = std::max(double(DistanceBetweenVehicles), 0.01);
    int64_t room = 0;
    for (const TrafficRoadData& road : ActiveMapTrafficData->RoadData) {
        if (road.IntersectionID >= 0) continue;
        for (const TrafficLaneData& lane : road.Lanes)
            if (std::isfinite(lane.CurveLength) && lane.CurveLength > 0)
                room += int64_t(std::min(double(lane.CurveLength) / spacing, 1e9)) + 1;
    }
    return room;
}

void TrafficLaneManager::SpawnTrafficCount(int32_t wanted) {
    // The request is bounded by what the lanes can hold, and the attempts are
    // counted in 64 bits, so a huge count neither overflows nor holds the frame.
    if (!ActiveMapTrafficData) {
        log::error("SpawnTrafficVehicles: no traffic map is active");
        return;
    }
    int64_t target = wanted;
    const int64_t room = LaneRoom();
    if (target > room) {
        log::error("SpawnTrafficVehicles: " + std::to_string(wanted) + " cars asked for, but the lanes of the active map "
                   "hold at most " + std::to_string(room) + "; placing up to that");
        target = room;
    }
    const int64_t attempts = std::clamp<int64_t>(target * 100, 1000, INT32_MAX);
    SpawnTrafficUntil(int32_t(target), int32_t(attempts));
}

void TrafficLaneManager::DespawnAllTraffic() {
    if (TotalAIVehicles > 0 && CachedActiveMap >= 0 && ActiveMapTrafficData) startRoutine(DoDespawnAllTraffic());
}

Routine TrafficLaneManager::DoDespawnAllTraffic() {
    m_despawning = true;
    TotalAIVehicles = 0;
    for (size_t i = 0; i < CarObjects.size(); ++i) {
        if (GameObject* g = CarObjects[i].VehicleObj.get()) destroy(g);
        if (i % 20 == 0) co_await NextFrame{};
    }
    for (VehicleTrafficData& v : CarObjects)
        if (AICarHandler* h = v.CarHandler.get()) h->SelfVehicleData = nullptr;
    CarObjects.clear();
    m_carHot.clear();
    if (ActiveMapTrafficData)
        for (TrafficRoadData& road : ActiveMapTrafficData->RoadData)
            for (TrafficLaneData& lane : road.Lanes) {
                lane.ActiveAIVehicles.clear();
                lane.TotalActiveAIVehicles = 0;
                lane.TotalInactiveAIVehicles = 0;
            }
    std::fill(m_roadEntries.begin(), m_roadEntries.end(), 0u);
    std::fill(m_pathWait.begin(), m_pathWait.end(), PathWait{});
    CalcMode0Count = CalcMode1Count = CalcMode2Count = CalcMode3Count = 0;
    m_despawning = false;
}

void TrafficLaneManager::CloseRoad(int32_t RoadID) {
    if (!ActiveMapTrafficData || RoadID < 0 || size_t(RoadID) >= ActiveMapTrafficData->RoadData.size()) {
        log::error("CloseRoad: road " + std::to_string(RoadID) + " is not a road of the active map");
        return;
    }
    ActiveMapTrafficData->RoadData[size_t(RoadID)].RoadClosed = true;
}

void TrafficLaneManager::CloseIntersection(int32_t IntersectionID) {
    if (!ActiveMapTrafficData) return;
    for (TrafficRoadData& road : ActiveMapTrafficData->RoadData)
        if (road.IntersectionID == IntersectionID) road.RoadClosed = true;
}

void TrafficLaneManager::ResetAllClosedRoads() {
    if (!ActiveMapTrafficData) return;
    for (TrafficRoadData& road : ActiveMapTrafficData->RoadData) road.RoadClosed = false;
}

void TrafficLaneManager::CreateSparkPool() {
    if (!HitParticle) return;
    for (int i = 0; i < 5; ++i) {
        GameObject* copy = instantiate(HitParticle.get(), Vec3::zero(), Quat::identity());
        SparkPool.push_back(SparkData(copy));
    }
}

void TrafficLaneManager::ActivateSparkAt(Vec3 InPos) {
    if (SparkPool.empty()) return;
    if (SparkID < 0 || size_t(SparkID) >= SparkPool.size()) SparkID = 0;
    SparkData& s = SparkPool[size_t(SparkID)];
    if (GameObject* g = s.Obj.get()) g->transform().setPosition(InPos);
    if (ParticleSystem* ps = s.Particle.get()) ps->play(true);
    SparkID = SparkID >= 4 ? 0 : SparkID + 1;
}

// ============================================================ [passes]

void TrafficLaneManager::RunFrameWork(float frameTime) {
    if (!IsActive()) return;
    const double t0 = now();
    RaycastsThisFrame = 0;
    const double g = CachedGraphicsTier != 0 ? 2.0 : 1.75;
    MaxRaycastsPerFrame = int32_t(std::ceil(double(CalcMode0Count + CalcMode1Count + CalcMode2Count) / 5.0 * g));
    if (UpdateMovementOn == UpdateModes::EveryPhysicsStep && UpdateCalculationsOn == UpdateModes::EveryPhysicsStep) {
        m_stats.PassSeconds += now() - t0;
        return;
    }
    RefreshMonitored();
    m_inPass = true;
    StartLookAhead();
    const bool move = UpdateCalculationsOn == UpdateModes::EveryFrame;
    const bool place = UpdateMovementOn == UpdateModes::EveryFrame;
    if (move) {
        ++m_passNo;
        m_clock += frameTime;
    }
    MoveAndPlaceRoads(frameTime, move, place ? RoadPlacement::Frame : RoadPlacement::None);
    m_inPass = false;
    m_stats.PassSeconds += now() - t0;
}

void TrafficLaneManager::RunPhysicsStepWork(float stepTime) {
    if (!IsActive()) return;
    const double t0 = now();
    RefreshMonitored();
    m_inPass = true;
    StartLookAhead();
    const bool moving = UpdateCalculationsOn == UpdateModes::EveryPhysicsStep;
    if (moving) {
        ++m_passNo;
        m_clock += stepTime;
    }
    MoveAndPlaceRoads(stepTime, moving, RoadPlacement::PhysicsStep);
    m_inPass = false;
    m_stats.PassSeconds += now() - t0;
}

// The lanes of the map activated last, as they stand now (a test or tool may have
// edited the network since, which moves lane records and leaves m_lanePtr stale).
void TrafficLaneManager::UnbindLanes() {
    if (CachedActiveMap >= 0 && size_t(CachedActiveMap) < TrafficData.size())
        for (TrafficRoadData& road : TrafficData[size_t(CachedActiveMap)].RoadData)
            for (TrafficLaneData& lane : road.Lanes) {
                lane.ActiveAIVehicles.BindCount(nullptr);
                lane.LaneIndex = -1;
                lane.LinkOffset = 0;
            }
    m_lanePtr.clear();
    m_laneCount.clear();
    m_roadFirstLane.clear();
    m_links.clear();
    m_holdStart.clear();
    m_hold.clear();
    m_turnSlot.clear();
    m_aheadList.clear();
    m_aheadEnd = m_aheadPos = 0;
}

void TrafficLaneManager::BuildLaneOrder(MapTrafficData& map) {
    size_t laneTotal = 0;
    for (const TrafficRoadData& road : map.RoadData) laneTotal += road.Lanes.size();
    m_laneCount.assign(laneTotal, 0);
    m_lanePtr.reserve(laneTotal);
    m_roadFirstLane.reserve(map.RoadData.size());
    for (TrafficRoadData& road : map.RoadData) {
        m_roadFirstLane.push_back(uint32_t(m_lanePtr.size()));
        for (TrafficLaneData& lane : road.Lanes) {
            lane.LaneIndex = int32_t(m_lanePtr.size());
            lane.ActiveAIVehicles.BindCount(&m_laneCount[m_lanePtr.size()]);
            m_lanePtr.push_back(&lane);
        }
    }
    m_roadFirstLane.push_back(uint32_t(m_lanePtr.size()));   // the end of the last road
    // Each lane's conflict table as the lanes of the map that hold it back: those of its
    // road it names, other than itself, that wait for others (CrossingPathsClear).
    m_holdStart.reserve(laneTotal + 1);
    for (size_t r = 0; r < map.RoadData.size(); ++r) {
        const TrafficRoadData& road = map.RoadData[r];
        const size_t n = std::min(road.Lanes.size(), size_t(road.LaneCount < 0 ? 0 : road.LaneCount));
        for (const TrafficLaneData& lane : road.Lanes) {
            m_holdStart.push_back(uint32_t(m_hold.size()));
            for (const int32_t c : lane.ConflictLanes) {
                if (c < 0 || size_t(c) >= n) continue;
                const TrafficLaneData& l = road.Lanes[size_t(c)];
                if (&l != &lane && !l.DontWaitForThisLane) m_hold.push_back(m_roadFirstLane[r] + uint32_t(c));
            }
        }
    }
    m_holdStart.push_back(uint32_t(m_hold.size()));
    // A pass reads mostly the first line of each occupied lane's record; while those lines
    // for every lane fit in half of a core's cache they stay there from pass to pass, and
    // asking for them ahead is only work.
    m_lookAhead = uint64_t(laneTotal) * 64u > uint64_t(device::coreCacheBytes()) / 2u;
    m_aheadList.assign(m_lookAhead ? laneTotal : 0, 0u);
    for (TrafficRoadData& road : map.RoadData)
        for (TrafficLaneData& lane : road.Lanes) {
            lane.LinkOffset = uint32_t(m_links.size());
            for (const JointLaneData& j : lane.JointLanes) m_links.push_back(uint32_t(LaneAt(j).LaneIndex));
        }
}

void TrafficLaneManager::StartLookAhead() {
    m_aheadEnd = m_aheadPos = 0;
    if (!m_lookAhead) return;
    const uint32_t n = uint32_t(std::min(m_laneCount.size(), m_aheadList.size()));
    uint32_t* const list = m_aheadList.data();
    const uint32_t* const count = m_laneCount.data();
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        list[k] = i;
        k += count[i] != 0;
    }
    m_aheadEnd = k;
    for (uint32_t j = 0; j < kLanesAhead && j < k; ++j) __builtin_prefetch(m_lanePtr[list[j]]);
}

inline void TrafficLaneManager::LookAheadFrom(uint32_t visiting) {
    const uint32_t* const list = m_aheadList.data();
    const uint32_t end = m_aheadEnd;
    uint32_t p = m_aheadPos;
    while (p < end && list[p] <= visiting) ++p;
    m_aheadPos = p;
    // list[p] is the next occupied lane: ask for the record of the one kLanesAhead on.
    if (p + kLanesAhead - 1 < end) __builtin_prefetch(m_lanePtr[list[p + kLanesAhead - 1]]);
    // The lane after next: its record was asked for visits ago, so its entries, when
    // they live apart from it, can be asked for now.
    // The dense count says whether they do, so the record is read only then.
    if (p + 1 < end) {
        const uint32_t i = list[p + 1];
        if (m_laneCount[i] > LaneEntryList<AIVehicleLaneData>::kInline)
            __builtin_prefetch(m_lanePtr[i]->ActiveAIVehicles.data());
    }
}

void TrafficLaneManager::RefreshOccupancy() {
    m_roadEntries.assign(ActiveMapTrafficData ? ActiveMapTrafficData->RoadData.size() : 0, 0u);
    if (!ActiveMapTrafficData) return;
    for (size_t r = 0; r < m_roadEntries.size(); ++r)
        for (const TrafficLaneData& lane : ActiveMapTrafficData->RoadData[r].Lanes)
            m_roadEntries[r] += uint32_t(lane.ActiveAIVehicles.size());
}

void TrafficLaneManager::PlaceVehicle(VehicleTrafficData& v) {
    GameObject* obj = v.VehicleObj.get();
    if (!obj) return;
    Transform& t = obj->transform();
    Vec3 p = v.LastTargetPosition;
    if ((v.IsChangingLane() || v.IsAllowedOffRoadMovement()) && !(t.position() == DespawnCarPosition))
        p += v.LaneChangePositionOffset;
    t.setPosition(p);
}

void TrafficLaneManager::PlaceRoadFrame(TrafficRoadData& road) {
    for (TrafficLaneData& lane : road.Lanes) {
        for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
            if (e.CalculationMode >= 3) {
                if (ShortRoadOptimization) return;
                continue;
            }
            VehicleTrafficData& v = CarObjects[size_t(e.VehicleID)];
            if (v.IsOnRoad() || v.IsAllowedOffRoadMovement()) PlaceVehicle(v);
        }
    }
}

bool TrafficLaneManager::PlaceRoadPhysics(TrafficRoadData& road) {
    const bool place = UpdateMovementOn == UpdateModes::EveryPhysicsStep;
    for (TrafficLaneData& lane : road.Lanes) {
        for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
            if (e.CalculationMode >= 3) {
                if (ShortRoadOptimization) return true;
                continue;
            }
            VehicleTrafficData& v = CarObjects[size_t(e.VehicleID)];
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

// ============================================================ [movement]

// Each road with entries in turn: its movement step (when `move`), then its placement. A
// road without entries is neither moved nor placed (its lanes would all be skipped); the
// count is read live, so a car that joins a later road is still moved there. The physics
// step's placement ends the whole step when it meets a car without a body.
// One loop for every road (not a call a road): most roads hold one or two cars, whose
// steps are short beside the cost of entering the movement step.
void TrafficLaneManager::MoveAndPlaceRoads(float DeltaTime, bool move, RoadPlacement place) {
    std::vector<TrafficRoadData>& roads = ActiveMapTrafficData->RoadData;
    if (m_roadFirstLane.empty()) return;
    const size_t n = std::min({roads.size(), m_roadEntries.size(), m_roadNear.size(), m_roadFirstLane.size() - 1});
    for (size_t r = 0; r < n; ++r) {
        if (m_roadEntries[r] == 0) continue;
        if (move) {
            ++m_stats.RoadVisits;
            // Exact again after the step: does the road hold an entry in modes 0-2? Each entry
            // that ends its step on the road says so, and an entry that arrives on the road
            // during the step (a lane change, a join) marks the road as it arrives.
            m_roadNear[r] = 0;
            // The road's lanes as the map was activated, found through the dense arrays (the
            // road's own record is read only by the rules that need it).
            const uint32_t first = m_roadFirstLane[r];
            TrafficLaneData* const lanes = first < m_lanePtr.size() ? m_lanePtr[first] : nullptr;
            if (UpdateAIMovementLanes(roads[r], m_laneCount.data() + first, lanes,
                                      size_t(m_roadFirstLane[r + 1] - first), DeltaTime))
                m_roadNear[r] = 1;
        }
        if (!m_roadNear[r]) continue;
        if (place == RoadPlacement::Frame) PlaceRoadFrame(roads[r]);
        else if (place == RoadPlacement::PhysicsStep && !PlaceRoadPhysics(roads[r])) return;
    }
}

inline bool TrafficLaneManager::UpdateAIMovementLanes(TrafficRoadData& CurRoad, const uint32_t* laneCounts,
                                               TrafficLaneData* roadLanes, size_t lanes, float DeltaTime) {
    Vec3 cur = Vec3::zero();
    bool near = false;
    const bool smart = TrafficActionWhenHit == ActionWhenHit::SmartAIDynamicallyRejoin;
    for (size_t li = 0; li < lanes; ++li) {
        if (laneCounts[li] == 0) continue;   // an empty lane's record is not read at all
        if (m_lookAhead) LookAheadFrom(uint32_t(laneCounts + li - m_laneCount.data()));
        TrafficLaneData& lane = roadLanes[li];
        ++m_stats.LaneVisits;
        const float L = lane.CurveLength;
        const float spacing = DistanceBetweenVehicles / L;   // one spacing, as a share of the lane
        const int32_t count = lane.TotalActiveAIVehicles;
        m_stats.VehicleSteps += uint64_t(count > 0 ? count : 0);
        if (lane.ActiveAIVehicles.size() > LaneEntryList<AIVehicleLaneData>::kInline)
            m_stats.HeapEntrySteps += lane.ActiveAIVehicles.size();
        else if (lane.ActiveAIVehicles.size() == LaneEntryList<AIVehicleLaneData>::kInline)
            ++m_stats.SecondLineLaneVisits;
        for (int32_t idx = count - 1; idx >= 0; --idx) {
            AIVehicleLaneData* e = &lane.ActiveAIVehicles[size_t(idx)];
            // A far car driving along reads only its entry and its dense state; the
            // record (engine handles, transforms) is looked up only where a rule needs it.
            VehicleHotState& hot = m_carHot[size_t(e->VehicleID)];

            // 3. the controller's own tick
            if (e->CalculationMode < 3) ++m_stats.NearSteps;
            if (e->CalculationMode < 3)
                if (AICarHandler* h = CarObjects[size_t(e->VehicleID)].CarHandler.get()) h->TrafficAIUpdate();

            // 4. a struck car that moves physically
            if (!hot.IsOnRoad) {
                if (e->TimeUntilNextDistanceCheck > 0) {
                    e->TimeUntilNextDistanceCheck -= DeltaTime;
                } else {
                    VehicleTrafficData& v = CarObjects[size_t(e->VehicleID)];
                    AICarHandler* h = v.CarHandler.get();
                    if (h) cur = h->transform().position();
                    else if (GameObject* g = v.VehicleObj.get()) cur = g->transform().position();
                    const float delay = UpdateAICalculationModeImpl(*e, lane, cur);
                    if (e->CalculationMode < 3) {
                        e->TimeUntilNextDistanceCheck = delay;
                    } else {
                        v.SetIsOnRoad(true);
                        v.SetIsAllowedOffRoadMovement(false);
                        if (h) h->ResetVehicle();
                        if (RigidBody* b = v.VehicleRigidbody.get()) {
                            b->setKinematic(true);
                            b->setUseGravity(false);
                        }
                    }
                }
                if (!smart) {
                    near |= e->CalculationMode < 3;
                    continue;
                }
            }

            // 5, 6, 7
            hot.Speed = e->VehicleSpeed;
            if (e->CalculationMode < 3 || e->TimeUntilNextDistanceCheck <= 0)
                cur = lane.Curve.position(e->VehicleProgress, e->CalculationMode < 3);
            if (hot.IsOnRoad && e->TimeUntilNextDistanceCheck <= 0)
                e->TimeUntilNextDistanceCheck = UpdateAICalculationModeImpl(*e, lane, cur);

            // 8. blockage check
            if (e->TimeUntilNextProgressCheck <= 0) {
                // Modes 2 and up: their own lane's window, and the start of the lanes after
                // it once the window reaches the end (no player test).
                BlockageType s = e->CalculationMode > 1
                                     ? FarCarBlockState(lane, e->VehicleProgress, spacing)
                                     : IsVehicleInProgressImpl(lane, e->VehicleProgress, e->CalculationMode, 1);
                // The player's siren closing from behind: the car yields (a free way only;
                // a car that must stop for another still stops).
                if (s == BlockageType::None && e->VehicleProgress < 1 && e->CalculationMode <= 1 && hot.IsOnRoad &&
                    SirenBehind(lane, *e, cur))
                    s = BlockageType::PlayerSiren;
                if (s == BlockageType::None && e->VehicleProgress < 1) {
                    if (e->VehicleSpeed < 1) e->VehicleSpeed += DeltaTime;
                    // A car that moved over keeps sliding onto its new lane on a free road too.
                    if (hot.IsChangingLane) SettleLaneChange(CarObjects[size_t(e->VehicleID)], DeltaTime);
                } else {
                    if (e->CalculationMode <= 1 && s == BlockageType::Player && e->TimeUntilHornCanBeUsedAgain <= 0) {
                        e->TimeUntilHornCanBeUsedAgain = random::range(1.0f, 5.0f);
                        const float pitch = random::range(0.9f, 1.1f);
                        if (AudioSource* horn = CarObjects[size_t(e->VehicleID)].HornAudio.get()) {
                            horn->pitch = pitch;
                            horn->play();
                        }
                    }
                    if (e->VehicleProgress >= 1) {
                        if (e->VehicleSpeed <= 0) {
                            const int32_t m = e->CalculationMode;
                            e->TimeUntilNextProgressCheck = kWaitDelay[m < 0 ? 0 : (m > 3 ? 3 : m)];
                        }
                    } else if (hot.IsChangingLane) {
                        SettleLaneChange(CarObjects[size_t(e->VehicleID)], DeltaTime);
                    } else if (s == BlockageType::PlayerSiren) {
                        e->LastBlockageReason = s;
                        if (ChangeLaneForSiren(CurRoad, li, size_t(idx))) {
                            // Aligned on its new lane at once: the target is the new lane's
                            // point and the offset keeps the body where it was until it settles
                            // (without this the body would sit one lane further out).
                            TrafficLaneData& to = CurRoad.Lanes[li - 1];
                            AIVehicleLaneData& moved = to.ActiveAIVehicles.back();
                            AlignToRoad(CarObjects[size_t(moved.VehicleID)], to, moved, to.Curve.position(moved.VehicleProgress, true), DeltaTime, false);
                            ++m_stats.SirenLaneChanges;
                            continue;
                        }
                        e = &lane.ActiveAIVehicles[size_t(idx)];
                    } else {
                        e->VehicleSpeed = 0;
                    }
                }
                e->LastBlockageReason = s;
            }

            // 9. alignment at the progress before this step's advance
            if (e->CalculationMode <= 2 && e->VehicleSpeed > 0)
                AlignToRoad(CarObjects[size_t(e->VehicleID)], lane, *e, cur, DeltaTime, false);

            // 10. advance
            const float delta = e->VehicleSpeed / L * DeltaTime * kSpeedScale;
            e->VehicleProgress = (1.0f - e->VehicleProgress <= delta) ? 1.0f : e->VehicleProgress + delta;

            // 11. end of the lane
            if (e->VehicleProgress >= 1) {
                e->VehicleProgress = 1;
                if (lane.JointLaneCount < 1) {
                    e->VehicleSpeed = 0;
                    e->TimeUntilNextProgressCheck = kDeadEndDelay;
                } else {
                    const int32_t k = LinkToTakeNow(lane, *e, hot);
                    ++m_stats.JoinChecks;
                    if (k >= 0) {
                        const AIVehicleLaneData moved(e->VehicleID, 0, e->VehicleSpeed, e->CalculationMode);
                        TrafficLaneData& target = LinkTarget(lane, k);
                        target.ActiveAIVehicles.push_back(moved);
                        ++target.TotalActiveAIVehicles;
                        CountEntry(target.RoadID, +1);
                        if (moved.CalculationMode < 3) MarkRoadNear(target.RoadID);
                        lane.ActiveAIVehicles.erase(lane.ActiveAIVehicles.begin() + idx);
                        --lane.TotalActiveAIVehicles;
                        CountEntry(lane.RoadID, -1);
                        continue;
                    }
                    e->VehicleSpeed = 0;
                    if (e->CalculationMode == 3) e->TimeUntilNextProgressCheck = 1.0f;
                    else if (e->CalculationMode == 2) e->TimeUntilNextProgressCheck = 0.5f;
                }
            }

            // 12. timers
            e->TimeUntilNextProgressCheck -= DeltaTime;
            e->TimeUntilNextDistanceCheck -= DeltaTime;
            e->TimeUntilHornCanBeUsedAgain -= DeltaTime;
            near |= e->CalculationMode < 3;
        }
    }
    return near;
}

// A car blocked by a siren behind it moves over to the lane on its left (lane
// index - 1) of an ordinary road when that lane has room; returns true when it moved.
bool TrafficLaneManager::ChangeLaneForSiren(TrafficRoadData& road, size_t laneIndex, size_t entryIndex) {
    if (road.IntersectionID >= 0 || laneIndex == 0) return false;
    TrafficLaneData& from = road.Lanes[laneIndex];
    TrafficLaneData& to = road.Lanes[laneIndex - 1];
    const AIVehicleLaneData e = from.ActiveAIVehicles[entryIndex];
    const float carDistance = DistanceBetweenVehicles / to.CurveLength;
    if (!CanJoinLaneImpl(to, e, carDistance, false)) return false;
    VehicleTrafficData& v = CarObjects[size_t(e.VehicleID)];
    const bool curve = e.CalculationMode < 3;
    to.ActiveAIVehicles.push_back(AIVehicleLaneData(e.VehicleID, e.VehicleProgress, e.VehicleSpeed, e.CalculationMode));
    ++to.TotalActiveAIVehicles;
    if (e.CalculationMode < 3) MarkRoadNear(to.RoadID);
    v.SetIsChangingLane(true);
    v.LaneChangePositionOffset = from.Curve.position(e.VehicleProgress, curve) - to.Curve.position(e.VehicleProgress, curve);
    from.ActiveAIVehicles.erase(from.ActiveAIVehicles.begin() + std::ptrdiff_t(entryIndex));
    --from.TotalActiveAIVehicles;
    return true;
}

void TrafficLaneManager::SettleLaneChange(VehicleTrafficData& v, float DeltaTime) {
    v.LaneChangePositionOffset =
        Vec3::moveTowards(v.LaneChangePositionOffset, Vec3::zero(), kLaneChangeSettleSpeed * DeltaTime);
    if (v.LaneChangePositionOffset.length() <= kLaneChangeSettled) v.SetIsChangingLane(false);
}

// The siren's car stands on this car's lane (within LaneWidth of its centre line),
// behind it by at most SirenYieldDistance, heading the same way.
bool TrafficLaneManager::SirenBehind(const TrafficLaneData& lane, const AIVehicleLaneData& e, Vec3 carPos) const {
    if (!m_siren.on) return false;
    const Vec2 f = lane.Curve.Fwd(size_t(LaneCurveCache::dirIndex(e.VehicleProgress)));
    const float fl = std::sqrt(dot2(f, f));
    if (fl <= 1e-5f) return false;
    const Vec2 fn{f.x / fl, f.y / fl};
    const Vec2 d = xz(m_siren.pos) - xz(carPos);
    const float along = dot2(d, fn);
    const float side = std::fabs(d.x * fn.y - d.y * fn.x);
    return along < 0 && along >= -SirenYieldDistance && side <= LaneWidth && dot2(m_siren.fwd, fn) > 0.5f;
}

// ============================================================ [debug]

TrafficLaneManager::DebugCounts TrafficLaneManager::CountForDebug() const {
    DebugCounts c;
    if (!ActiveMapTrafficData) return c;
    for (const TrafficRoadData& road : ActiveMapTrafficData->RoadData)
        for (const TrafficLaneData& lane : road.Lanes) {
            ++c.lanes;
            if (!lane.ActiveAIVehicles.empty()) ++c.occupiedLanes;
            for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
                ++c.cars;
                ++c.perMode[std::clamp(e.CalculationMode, 0, 4)];
                (e.VehicleSpeed > 0 ? c.moving : c.stopped) += 1;
                const int32_t reason = int32_t(e.LastBlockageReason);
                if (reason >= 0 && reason < 3) ++c.blocked[reason];
                if (e.VehicleProgress >= 1) ++c.atLaneEnds;
                if (road.IntersectionID >= 0) ++c.inJunctions;
                if (size_t(e.VehicleID) < CarObjects.size() && CarObjects[size_t(e.VehicleID)].IsChangingLane())
                    ++c.changingLane;
            }
        }
    return c;
}

std::string TrafficLaneManager::DebugCountsJson() const {
    const DebugCounts c = CountForDebug();
    auto n = [](int32_t v) { return std::to_string(v); };
    return std::string("{\"cars\":") + n(c.cars) + ",\"per_mode\":[" + n(c.perMode[0]) + "," + n(c.perMode[1]) + "," +
           n(c.perMode[2]) + "," + n(c.perMode[3]) + "," + n(c.perMode[4]) + "],\"moving\":" + n(c.moving) +
           ",\"stopped\":" + n(c.stopped) + ",\"blocked\":{\"Player\":" + n(c.blocked[0]) + ",\"AI\":" +
           n(c.blocked[1]) + ",\"PlayerSiren\":" + n(c.blocked[2]) + "},\"at_lane_ends\":" + n(c.atLaneEnds) +
           ",\"in_junctions\":" + n(c.inJunctions) + ",\"changing_lane\":" + n(c.changingLane) +
           ",\"occupied_lanes\":" + n(c.occupiedLanes) + ",\"lanes\":" + n(c.lanes) + "}";
}

// ============================================================ [blockage]

TrafficLaneManager::BlockageType TrafficLaneManager::GetTrafficBlockState(const TrafficLaneData& SelectedLane,
                                                                          float MinProgress, float MaxProgress) const {
    for (const AIVehicleLaneData& e : SelectedLane.ActiveAIVehicles) {
        if (e.VehicleProgress > MinProgress && e.VehicleProgress < MaxProgress &&
            (StopForOffRoadCars || m_carHot[size_t(e.VehicleID)].IsOnRoad))
            return e.LastBlockageReason == BlockageType::Player ? BlockageType::Player : BlockageType::AI;
    }
    return BlockageType::None;
}

TrafficLaneManager::BlockageType TrafficLaneManager::IsVehicleInProgress(const TrafficLaneData& SelectedLane,
                                                                         float MinProgress, int32_t CalculationMode,
                                                                         float DistanceMultiplier) {
    if (!m_inPass) RefreshMonitored();
    return IsVehicleInProgressImpl(SelectedLane, MinProgress, CalculationMode, DistanceMultiplier);
}

TrafficLaneManager::BlockageType TrafficLaneManager::IsVehicleInProgressImpl(const TrafficLaneData& SelectedLane,
                                                                             float MinProgress, int32_t CalculationMode,
                                                                             float DistanceMultiplier) {
    const LaneCurveCache& c = SelectedLane.Curve;
    const float MaxProgress = MinProgress + DistanceBetweenVehicles / SelectedLane.CurveLength * DistanceMultiplier;
    const BlockageType b = GetTrafficBlockState(SelectedLane, MinProgress, MaxProgress);
    if (b != BlockageType::None) return b;
    if (CalculationMode > 1) return BlockageType::None;

    bool linksChecked = false;
    bool haveWindow = false;
    Vec2 A, B, fA, rA, fB, rB;
    for (const MonitoredPoint& T : m_monitor) {
        // The following lanes' first spacing (the same answer for every monitored point).
        if (MaxProgress >= 1 && !linksChecked) {
            linksChecked = true;
            const BlockageType cb = FollowingLanesStartState(SelectedLane);
            if (cb != BlockageType::None) return cb;
        }
        if (CalculationMode == 1 || !T.valid) continue;

        if (!haveWindow) {
            haveWindow = true;
            A = xz(c.position(MinProgress, true));
            B = xz(c.position(MaxProgress, true));
            const int ia = LaneCurveCache::dirIndex(MinProgress);
            const int ib = LaneCurveCache::dirIndex(MaxProgress);
            fA = c.Fwd(size_t(ia));
            rA = c.Right(size_t(ia));
            fB = c.Fwd(size_t(ib));
            rB = c.Right(size_t(ib));
        }
        const Vec2 P = xz(T.pos);
        const float W = LaneWidth;
        if (dot2(fA, normalise2(P - A)) < 0) continue;
        if (dot2(fB * -1.0f, normalise2(P - B)) < 0) continue;
        if (dot2(rA, normalise2(P - (A - rA * W))) >= 0 && dot2(rA * -1.0f, normalise2(P - (A + rA * W))) >= 0)
            return BlockageType::Player;
        if (dot2(rB, normalise2(P - (B - rB * W))) >= 0 && dot2(rB * -1.0f, normalise2(P - (B + rB * W))) >= 0)
            return BlockageType::Player;
    }
    return BlockageType::None;
}

// The blockage check of a far car (modes 2 and 3). Near cars look past the end of their
// lane into the first spacing of every lane after it; far cars once looked at their own
// lane only, so one drove up to the end of its lane onto a car that had just started the
// next (a pair on one spot in most samples of every run, bodies drawn on top of each other
// as the player came near). They now look past the end too; only the player test stays
// the near cars' own.
TrafficLaneManager::BlockageType TrafficLaneManager::FarCarBlockState(const TrafficLaneData& lane, float progress,
                                                                      float spacing) const {
    const BlockageType b = GetTrafficBlockState(lane, progress, progress + spacing);
    if (b != BlockageType::None || progress + spacing < 1) return b;
    return FollowingLanesStartState(lane);
}

// The first spacing of each lane after `lane`, in link order: the first blockage found.
// A following lane of the active map without entries is passed on its dense count, so
// its record is read only when it holds cars.
TrafficLaneManager::BlockageType TrafficLaneManager::FollowingLanesStartState(const TrafficLaneData& lane) const {
    if (lane.LaneIndex < 0) {
        for (size_t k = 0; k < lane.JointLanes.size(); ++k) {
            const TrafficLaneData& N = LinkedLane(lane, k);
            const BlockageType c = GetTrafficBlockState(N, -1, DistanceBetweenVehicles / N.CurveLength);
            if (c != BlockageType::None) return c;
        }
        return BlockageType::None;
    }
    const uint32_t* link = m_links.data() + lane.LinkOffset;
    for (int32_t k = 0; k < lane.JointLaneCount; ++k) {
        if (m_laneCount[link[k]] == 0) continue;
        const TrafficLaneData& N = *m_lanePtr[link[k]];
        const BlockageType c = GetTrafficBlockState(N, -1, DistanceBetweenVehicles / N.CurveLength);
        if (c != BlockageType::None) return c;
    }
    return BlockageType::None;
}

bool TrafficLaneManager::CanJoinLane(const TrafficLaneData& NewLane, const AIVehicleLaneData& CurVehicleLaneData,
                                     float CarDistance, bool IsRoadChange) {
    if (!ActiveMapTrafficData) return false;
    if (!m_inPass) RefreshMonitored();
    return CanJoinLaneImpl(NewLane, CurVehicleLaneData, CarDistance, IsRoadChange);
}

bool TrafficLaneManager::CanJoinLaneImpl(const TrafficLaneData& NewLane, const AIVehicleLaneData& CurVehicleLaneData,
                                         float CarDistance, bool IsRoadChange) {
    if (!IsRoadChange) {
        // The stretch from two spacings to one spacing behind the car, and (so the car never
        // lands on one already there) from one spacing behind to one ahead.
        const float p = CurVehicleLaneData.VehicleProgress;
        if (IsVehicleInProgressImpl(NewLane, p - 2 * CarDistance, CurVehicleLaneData.CalculationMode, 1) !=
            BlockageType::None)
            return false;
        return GetTrafficBlockState(NewLane, p - CarDistance - 1e-6f, p + CarDistance) == BlockageType::None;
    }
    if (NewLane.RoadID < 0 || size_t(NewLane.RoadID) >= ActiveMapTrafficData->RoadData.size()) return false;
    const TrafficRoadData& road = ActiveMapTrafficData->RoadData[size_t(NewLane.RoadID)];
    if (road.RoadClosed) return false;
    if (road.IntersectionID < 0) {
        // A car standing at exactly progress 0 (one that joined and stopped there) holds
        // the lane's start too; the window alone leaves it out and the next car would land on it.
        if (GetTrafficBlockState(NewLane, -1, 1e-6f) != BlockageType::None) return false;
        const BlockageType r = IsVehicleInProgressImpl(NewLane, 0, 0, 1);
        return r == BlockageType::None || r == BlockageType::PlayerSiren;
    }
    const size_t n = std::min(road.Lanes.size(), size_t(road.LaneCount < 0 ? 0 : road.LaneCount));
    if (NewLane.WaitForClearIntersection) {
        if (NewLane.ConflictLanes.empty()) {
            for (size_t i = 0; i < n; ++i) {
                const TrafficLaneData& l = road.Lanes[i];
                if (&l == &NewLane || !LaneOccupied(road, i)) continue;
                if (!l.DontWaitForThisLane) return false;
            }
            return PathHasRoom(NewLane, CurVehicleLaneData, CarDistance);
        }
        return CrossingPathsClear(road, NewLane) && PathHasRoom(NewLane, CurVehicleLaneData, CarDistance);
    }
    if (NewLane.DontWaitForThisLane) return true;
    for (size_t i = 0; i < n; ++i)
        if (LaneOccupied(road, i) && road.Lanes[i].WaitForClearIntersection) return false;
    return true;
}

// The paths of the junction that cross, merge with or share a start with `path` (its
// conflict table) hold no car; don't-wait paths never hold anyone back.
bool TrafficLaneManager::CrossingPathsClear(const TrafficRoadData& road, const TrafficLaneData& path) const {
    // A path of the active map asks its list of the lanes that can hold it back.
    const size_t r = size_t(&road - ActiveMapTrafficData->RoadData.data());
    const size_t i = size_t(path.LaneIndex);
    if (path.LaneIndex >= 0 && i + 1 < m_holdStart.size() && size_t(path.RoadID) == r) return HoldListClear(uint32_t(i));
    const size_t n = std::min(road.Lanes.size(), size_t(road.LaneCount < 0 ? 0 : road.LaneCount));
    for (const int32_t c : path.ConflictLanes) {
        if (c < 0 || size_t(c) >= n) continue;
        const TrafficLaneData& l = road.Lanes[size_t(c)];
        if (&l != &path && LaneOccupied(road, size_t(c)) && !l.DontWaitForThisLane) return false;
    }
    return true;
}

// A wait-for-clear path takes one more car: with a conflict table, a car follows one
// spacing behind the last that entered; and the exit has room for it and the cars ahead
// of it on the path.
bool TrafficLaneManager::PathHasRoom(const TrafficLaneData& path, const AIVehicleLaneData& car, float CarDistance) {
    if (!path.ConflictLanes.empty() &&
        GetTrafficBlockState(path, -1, DistanceBetweenVehicles / path.CurveLength) != BlockageType::None)
        return false;
    // Don't block the box: a car that could not leave would stop inside the junction
    // and hold every path through it, and the cars it waits on in turn.
    // The exit is asked as the car will ask it at the path's end (for a short exit that
    // takes in the lanes after it); an exit inside another junction needs its first spacing.
    // The cars already on the path will take the exit first: it must have room for them
    // and this one, a spacing each (else a follower stops inside the junction).
    const float room = DistanceBetweenVehicles * float(path.ActiveAIVehicles.size() + 1);
    for (size_t k = 0; k < path.JointLanes.size(); ++k) {
        const TrafficLaneData& exit = LinkedLane(path, k);
        const bool ordinary = ActiveMapTrafficData->RoadData[size_t(exit.RoadID)].IntersectionID < 0;
        if (ordinary ? !CanJoinLaneImpl(exit, car, CarDistance, true)
                     : GetTrafficBlockState(exit, -1, DistanceBetweenVehicles / exit.CurveLength) != BlockageType::None)
            return false;
        if (!path.ActiveAIVehicles.empty() &&
            GetTrafficBlockState(exit, -1, room / exit.CurveLength) != BlockageType::None)
            return false;
    }
    return true;
}

void TrafficLaneManager::BuildPathWaits(MapTrafficData& map) {
    m_pathBase.assign(map.RoadData.size(), 0);
    size_t slots = 0;
    for (size_t r = 0; r < map.RoadData.size(); ++r) {
        m_pathBase[r] = uint32_t(slots);
        if (map.RoadData[r].IntersectionID >= 0) slots += map.RoadData[r].Lanes.size();
    }
    m_pathWait.assign(slots, PathWait{});
    m_turnSlot.assign(m_laneCount.size(), kNoTurnSlot);
    for (size_t r = 0; r < map.RoadData.size() && r + 1 < m_roadFirstLane.size(); ++r) {
        const TrafficRoadData& road = map.RoadData[r];
        if (road.IntersectionID < 0) continue;
        for (size_t i = 0; i < road.Lanes.size(); ++i)
            if (road.Lanes[i].WaitForClearIntersection && !road.Lanes[i].ConflictLanes.empty())
                m_turnSlot[m_roadFirstLane[r] + i] = m_pathBase[r] + uint32_t(i);
    }
}

TrafficLaneManager::PathWait* TrafficLaneManager::PathWaitAt(size_t road, size_t lane) {
    if (road >= m_pathBase.size()) return nullptr;
    const size_t i = m_pathBase[road] + lane;
    return i < m_pathWait.size() ? &m_pathWait[i] : nullptr;
}

// The link a car at the end of its lane takes now, or -1 while it waits. The car draws
// its way on once, on reaching the end, and waits only for that lane: waiting for every
// link to accept (though it takes one) let a full street behind an unused turn hold the
// car, and cycles of such waits locked whole districts. At a generated junction a car
// that has waited kRedrawAfter seconds for its path takes another turn if one would take
// it now (drawn among those with the same random source), as a driver would: a ring of
// full streets whose head cars all wait for the next street of the ring is undone so.
int32_t TrafficLaneManager::LinkToTakeNow(const TrafficLaneData& lane, const AIVehicleLaneData& e,
                                          VehicleHotState& v) {
    if (v.NextLink < 0 || v.NextLink >= lane.JointLaneCount) v.NextLink = int8_t(random::range(0, lane.JointLaneCount));
    const int32_t k = v.NextLink;
    const uint32_t drawn = m_links[lane.LinkOffset + uint32_t(k)];   // the pass's lanes are the active map's
    if (JoinAtLaneEnd(drawn, e)) {
        v.NextLink = -1;
        return k;
    }
    PathWait* w = lane.JointLaneCount > 1 ? TurnWaitAt(drawn) : nullptr;
    if (!w || w->askedInPass != m_passNo || m_clock - w->since < kRedrawAfter) return -1;
    int32_t open[8];
    int32_t n = 0;
    for (int32_t j = 0; j < lane.JointLaneCount && n < 8; ++j)
        if (j != k && PathTakesCarNow(LinkedLane(lane, size_t(j)), e, w->since)) open[n++] = j;
    if (n == 0) return -1;
    *w = PathWait{};
    v.NextLink = -1;
    return open[n == 1 ? 0 : random::range(0, n)];
}

// As JoinAtLaneEnd would answer for a car that has waited since `since`, without noting
// anything: for a junction path with a conflict table only.
bool TrafficLaneManager::PathTakesCarNow(const TrafficLaneData& path, const AIVehicleLaneData& car, double since) {
    const TrafficRoadData& road = ActiveMapTrafficData->RoadData[size_t(path.RoadID)];
    if (road.IntersectionID < 0 || !path.WaitForClearIntersection || path.ConflictLanes.empty()) return false;
    return !road.RoadClosed && CrossingPathsClear(road, path) && PathHasRoom(path, car, 0) &&
           !AnOlderCarWaitsToCross(road, path, since);
}

// A car bound for a crossing path has waited kTurnAfter seconds or more, longer than the
// one asking (which waits since `since`), and could go now but for the crossing traffic:
// it goes first. Slots not asked in this pass or the last are stale (their car left, was
// struck or drew another way).
bool TrafficLaneManager::AnOlderCarWaitsToCross(const TrafficRoadData& road, const TrafficLaneData& path,
                                                double since) {
    for (const int32_t c : path.ConflictLanes) {
        if (c < 0 || size_t(c) >= road.Lanes.size()) continue;
        const TrafficLaneData& other = road.Lanes[size_t(c)];
        if (&other == &path) continue;
        // The slot by the road's place and the lane's: the lane's record is read only
        // when the slot says its car has waited long enough.
        const PathWait* w = PathWaitAt(size_t(&road - ActiveMapTrafficData->RoadData.data()), size_t(c));
        const bool fresh = w && w->askedInPass != 0 && w->askedInPass + 1 >= m_passNo;
        if (fresh && w->since < since && m_clock - w->since >= kTurnAfter &&
            PathHasRoom(other, AIVehicleLaneData(-1), 0))
            return true;
    }
    return false;
}

bool TrafficLaneManager::JoinAtLaneEnd(uint32_t next, const AIVehicleLaneData& car) {
    PathWait* w = TurnWaitAt(next);
    if (!w) return CanJoinLaneImpl(*m_lanePtr[next], car, 0, true);
    if (w->askedInPass + 1 < m_passNo) w->since = m_clock;
    w->askedInPass = m_passNo;
    // The paths that hold this one back first: most waiting cars wait for them, and
    // they are read from the dense counts.
    if (!HoldListClear(next)) return false;
    const TrafficLaneData& path = *m_lanePtr[next];
    const TrafficRoadData& road = ActiveMapTrafficData->RoadData[size_t(path.RoadID)];
    if (road.RoadClosed || !PathHasRoom(path, car, 0) || AnOlderCarWaitsToCross(road, path, w->since)) return false;
    *w = PathWait{};
    return true;
}

// ============================================================ [modes]

float TrafficLaneManager::UpdateAICalculationMode(AIVehicleLaneData& LaneData, TrafficLaneData& CurLane, Vec3 Position) {
    if (!m_inPass) RefreshMonitored();
    return UpdateAICalculationModeImpl(LaneData, CurLane, Position);
}

float TrafficLaneManager::UpdateAICalculationModeImpl(AIVehicleLaneData& LaneData, TrafficLaneData& CurLane,
                                                      Vec3 Position) {
    float m = FLT_MAX;
    for (const MonitoredPoint& T : m_monitor)
        if (T.valid) m = std::min(m, (T.pos - Position).sqrLength());
    const float f = CachedGraphicsTier == 0 ? 0.333f : 1.0f;
    const int32_t mode = m >= 40000.0f * f ? 3 : (m >= 20000.0f * f ? 2 : (m >= 1000.0f * f ? 1 : 0));

    // A car that stays far needs nothing but its dense state; the record is read below.
    const bool onRoad = m_carHot[size_t(LaneData.VehicleID)].IsOnRoad;
    if (mode == LaneData.CalculationMode) {
        switch (mode) {
            case 0: return 5.0f;
            case 1: return onRoad ? 0.05f : 3.0f;
            case 2:
                if (!onRoad) return 3.0f;
                AlignToRoad(CarObjects[size_t(LaneData.VehicleID)], CurLane, LaneData, Position, 1.0f, false);
                return 0.2f;
            default: return 0.5f;
        }
    }
    VehicleTrafficData& v = CarObjects[size_t(LaneData.VehicleID)];

    if (mode == 2 && TrafficActionWhenFar == ActionWhenFar::DisableSceneObject && !v.VehicleRigidbody)
        if (GameObject* g = v.VehicleObj.get()) v.VehicleRigidbody = Ref<RigidBody>(g->addComponent<RigidBody>());

    switch (LaneData.CalculationMode) {
        case 0: --CalcMode0Count; break;
        case 1: --CalcMode1Count; break;
        case 2: --CalcMode2Count; break;
        case 3: --CalcMode3Count; break;
        default: break;
    }
    switch (mode) {
        case 0: ++CalcMode0Count; break;
        case 1: ++CalcMode1Count; break;
        case 2: ++CalcMode2Count; break;
        default: ++CalcMode3Count; break;
    }
    LaneData.CalculationMode = mode;
    if (mode < 3) MarkRoadNear(CurLane.RoadID);

    RigidBody* body = v.VehicleRigidbody.get();
    AICarHandler* h = v.CarHandler.get();
    const bool physical = !onRoad && mode < 3;
    if (body) {
        if (mode == 3) traffic::bridge::setBodyState(*body, false, true, false, false);
        else if (physical) traffic::bridge::setBodyState(*body, mode == 0, false, true, true);
        else traffic::bridge::setBodyState(*body, mode == 0, true, false, mode < 2);
    }
    if (h) h->SetWheelCollidersActive(physical);
    if (onRoad && mode <= 2) {
        AlignToRoad(v, CurLane, LaneData, Position, 1.0f, true);
        if (GameObject* g = v.VehicleObj.get()) g->transform().setPosition(v.LastTargetPosition);
    }
    if (mode == 3 && TrafficActionWhenFar == ActionWhenFar::MoveInactiveUnderground && body)
        traffic::bridge::moveBodyTo(*body, DespawnCarPosition);

    switch (mode) {
        case 0: return 5.0f;
        case 1: return onRoad ? 0.05f : 3.0f;
        case 2: return onRoad ? 0.2f : 3.0f;
        default: return 0.5f;
    }
}

// ============================================================ [align]

bool TrafficLaneManager::MayRaycast(const VehicleTrafficData& v, int32_t mode, float dt) const {
    if (OnlyRaycastWhenActivated) return false;
    const float t = v.TimeSinceLastValidRaycast;
    if (t < float(mode + 1) * dt) return false;
    const int32_t n = RaycastsThisFrame;
    const int32_t M = MaxRaycastsPerFrame;
    if (n < M) return true;
    if (mode == 0 && n < 2 * M) return true;
    if (n == 0 ? t > 5 * dt : t > 6 * dt) return true;
    return false;
}

void TrafficLaneManager::AlignToRoad(VehicleTrafficData& CurCarData, TrafficLaneData& CurLane,
                                     AIVehicleLaneData& CurVehicleLaneData, Vec3 WantedVehiclePosition, float DeltaTime,
                                     bool ForceRaycast) {
    VehicleTrafficData& v = CurCarData;
    GameObject* obj = v.VehicleObj.get();
    if (!obj) return;
    const int32_t m = CurVehicleLaneData.CalculationMode;
    const float k = clamp01(DeltaTime * kSmoothing);
    if (m <= 2) {
        Transform& tr = obj->transform();
        const float laneYaw = CurLane.Curve.Yaw[size_t(LaneCurveCache::dirIndex(CurVehicleLaneData.VehicleProgress))];
        const float newYaw = mathf::lerpAngle(tr.rotation().eulerY(), laneYaw, k);
        if (!NeverRaycast) {
            v.LastYBezierPos = WantedVehiclePosition.y;
            const bool may = ForceRaycast || MayRaycast(v, m, DeltaTime);
            bool hit = false;
            Vec3 point, normal;
            if (may) {
                ++RaycastsThisFrame;
                ++m_stats.Raycasts;
                hit = traffic::bridge::raycast(WantedVehiclePosition + Vec3(0, kRayStartHeight, 0), Vec3::down(), kRayLength,
                                      RoadLayer, point, normal);
            }
            float y;
            if (hit) {
                ++m_stats.RaycastHits;
                if (v.IsOnRoad()) setUpAxis(tr, normal);
                y = ForceRaycast ? point.y : lerpf(v.LastYPoint, point.y, k);
                v.TimeSinceLastValidRaycast = 0;
                v.RaycastUpVector = normal;
                v.LastYPoint = y;
                v.RaycastYPoint = point.y;
            } else {
                v.TimeSinceLastValidRaycast += DeltaTime;
                // A car that has never had a hit keeps its tilt (its stored normal is zero).
                if (v.IsOnRoad() && v.RaycastUpVector.sqrLength() > 0) setUpAxis(tr, v.RaycastUpVector);
                y = lerpf(v.LastYPoint, v.RaycastYPoint, k);
                v.LastYPoint = y;
            }
            WantedVehiclePosition.y = y;
        }
        if (v.IsOnRoad()) {
            if (NeverRaycast && ForceRaycast) setUpAxis(tr, Vec3::up());
            const float delta = mathf::deltaAngle(tr.rotation().eulerY(), newYaw);
            tr.setLocalRotation((tr.localRotation() * Quat::yaw(delta)).normalised());   // rotate(0, delta, 0), Self
        }
    }
    if (CurVehicleLaneData.CalculationMode == 0) {
        const float spin = DeltaTime * kWheelSpin * CurVehicleLaneData.VehicleSpeed;
        for (const Ref<Transform>& w : v.Wheels)
            if (Transform* wt = w.get()) wt->rotate(Vec3(spin, 0, 0), Space::Self);
    }
    v.LastTargetPosition = WantedVehiclePosition;
}
