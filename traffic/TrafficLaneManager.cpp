// The traffic manager as a component: its scene data, the activation of a map, the
// monitored points, the frame and physics-step entry points, and the operations the
// game, the console and the AI cars call. The rules themselves live in the files
// below it (see the map at the top of the header); each entry point here makes the
// rules it needs from the settings and the state as they stand, and hands them over.
//
// The positions of the monitored points are read once per pass (m_state.watch; nothing
// in a pass moves them). On networks whose lane records outgrow a core's cache the
// movement pass asks for the record of the occupied lane a few visits ahead while it
// moves one (found in the occupied-lane bitset; see TrafficMovement.cpp); there is no
// separate prefetch pass.
#include "traffic/TrafficLaneManager.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/device/device.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "traffic/TrafficAlign.h"
#include "traffic/TrafficBlockage.h"
#include "traffic/TrafficModes.h"
#include "traffic/TrafficMovement.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

using namespace platform;

// Set by the first manager to wake and cleared when that same object is destroyed. A second
// manager in the scene never replaces it, so code that reads it must expect null between scenes.
TrafficLaneManager* TrafficLaneManager::Instance = nullptr;

namespace {

// Wall time for the passes' own timing (Stats::PassSeconds), not game time.
double wallSeconds() {
    // The steady clock never jumps when the system time is set, but its origin means nothing, so
    // only the difference of two readings is of use.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TrafficLaneData& dummyLane() {
    static TrafficLaneData lane;
    lane = TrafficLaneData{};
    return lane;
}

}  // namespace

// ---------------------------------------------------------------- the component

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
    // The quoted names are the ones callers by name use, and some differ from the member bound to
    // them: this one reaches SpawnRandomTrafficVehicleAny, "SpawnTrafficVehicles" reaches
    // SpawnTrafficCount and "AddMonitoredTransform" takes a path. Renaming a member is harmless
    // here, renaming a string is not.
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
    // The AI cars find the scene's manager as their host; the debug view draws the
    // scene manager's map while its DebugView is set.
    AICarHost::SetLocator([]() -> AICarHost* { return Instance; });
    // The lambda captures nothing and looks Instance up on every call, so the view follows the
    // manager that is current at that moment. An empty source means there is nothing to draw.
    traffic::installDebugView([]() -> traffic::DebugViewSource {
        const TrafficLaneManager* m = Instance;
        if (!m || !m->DebugView || !m->ActiveMapTrafficData) return {};
        return {m->ActiveMapTrafficData, &m->CarObjects};
    });
    // Read once here and then kept. RunFrameWork takes its raycast budget from it, and the mode
    // rules receive it too.
    CachedGraphicsTier = device::graphicsTier();
    CreateSparkPool();
}

void TrafficLaneManager::onDestroy() {
    if (Instance == this) Instance = nullptr;
    // Runs while TrafficData still exists, because the lanes to unbind belong to one of its maps.
    UnbindLanes();
    // Each handler keeps a pointer to its record in CarObjects, which goes away with this
    // component. A car object that outlives the manager must find null there.
    for (VehicleTrafficData& v : CarObjects)
        if (AICarHandler* h = v.CarHandler.get()) h->SelfVehicleData = nullptr;
}

void TrafficLaneManager::update() { RunFrameWork(Time::deltaTime()); }

void TrafficLaneManager::fixedUpdate() { RunPhysicsStepWork(Time::fixedDeltaTime()); }

// A scene file whose network breaks the rules is refused as a whole.
bool TrafficLaneManager::validate(std::string& error) {
    // Stops at the first map that fails, so the error text describes that one only.
    for (size_t m = 0; m < TrafficData.size(); ++m)
        if (!traffic::CheckMap(TrafficData[m], int32_t(m), error)) return false;
    return true;
}

// ---------------------------------------------------------------- the active map

void TrafficLaneManager::SetActiveMap(int32_t MapID) {
    // An index out of range changes nothing: the map that was active stays active. This differs
    // from a map that fails its check below, which leaves no map active.
    if (MapID < 0 || size_t(MapID) >= TrafficData.size()) {
        log::error("SetActiveMap: map " + std::to_string(MapID) + " is out of range (" +
                   std::to_string(TrafficData.size()) + " maps)");
        return;
    }
    // Has to come before CachedActiveMap changes, since UnbindLanes finds the old map through that
    // index.
    UnbindLanes();
    MapTrafficData& map = TrafficData[size_t(MapID)];
    std::string problem;
    if (!traffic::CheckMap(map, MapID, problem)) {
        log::error(problem);
        log::error("SetActiveMap: traffic map " + std::to_string(MapID) + " refused");
        // The old map's lanes are already unbound, so going back to it is not possible here. With
        // -1 and null IsActive answers false, and no pass runs until another map is accepted.
        CachedActiveMap = -1;
        ActiveMapTrafficData = nullptr;
        return;
    }
    traffic::CacheCurves(map);
    CachedActiveMap = MapID;
    ActiveMapTrafficData = &map;
    // The order matters: the turn slots are laid out from the lane counts and the first lane of
    // each road, which this call fills in.
    m_state.lanes.Build(map);
    m_state.turns.Build(map, m_state.lanes);
    m_state.lanes.BuildIncoming(map);
    RefreshOccupancy();
    // Every road of a newly activated map starts open, including roads whose data had them marked
    // as closed.
    ResetAllClosedRoads();
}

// The lanes of the map activated last, as they stand now.
void TrafficLaneManager::UnbindLanes() {
    // The old map is looked up by index and bounds-checked rather than taken from the stored
    // pointer. When the index no longer names a map, Unbind is given null.
    m_state.lanes.Unbind(CachedActiveMap >= 0 && size_t(CachedActiveMap) < TrafficData.size()
                       ? &TrafficData[size_t(CachedActiveMap)]
                       : nullptr);
    // TurnWaitAt indexes this table without a bounds check, so after this no turn may be asked for
    // until JunctionTurns::Build has filled it again.
    m_state.turns.turnSlot.clear();
}

void TrafficLaneManager::RefreshOccupancy() { m_state.lanes.MarkAllRoadsNear(); }

bool TrafficLaneManager::IsActive() const {
    // All four conditions must hold, so each is also a way to stop traffic: clearing the monitored
    // points or setting the car total to zero halts both the frame work and the physics-step work
    // at their first line.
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

// Only sets the flag. The junction rules refuse to let a car join a path whose road carries it;
// entries of cars already on the road are not touched here.
void TrafficLaneManager::CloseRoad(int32_t RoadID) {
    if (!ActiveMapTrafficData || RoadID < 0 || size_t(RoadID) >= ActiveMapTrafficData->RoadData.size()) {
        log::error("CloseRoad: road " + std::to_string(RoadID) + " is not a road of the active map");
        return;
    }
    ActiveMapTrafficData->RoadData[size_t(RoadID)].RoadClosed = true;
}

// A junction is made of several roads that share an IntersectionID, and all of them are closed. An
// id that no road carries closes nothing and logs nothing.
void TrafficLaneManager::CloseIntersection(int32_t IntersectionID) {
    if (!ActiveMapTrafficData) return;
    for (TrafficRoadData& road : ActiveMapTrafficData->RoadData)
        if (road.IntersectionID == IntersectionID) road.RoadClosed = true;
}

void TrafficLaneManager::ResetAllClosedRoads() {
    if (!ActiveMapTrafficData) return;
    for (TrafficRoadData& road : ActiveMapTrafficData->RoadData) road.RoadClosed = false;
}

// ---------------------------------------------------------------- monitored points

void TrafficLaneManager::AddMonitoredTransform(Transform* InTransform) {
    if (!InTransform) {
        log::error("AddMonitoredTransform: no transform given");
        return;
    }
    // Duplicates are not filtered out: a transform added twice is stored and counted twice. The
    // count must change with the list, because IsActive reads the count alone.
    TrafficMonitoredTransforms.push_back(Ref<Transform>(InTransform));
    ++CachedTrafficMonitoredTransformCount;
}

void TrafficLaneManager::RemoveMonitoredTransform(Transform* InTransform) {
    const Ref<Transform> ref(InTransform);
    // Walks from the back so that an erase moves only entries already visited. With the list A, B,
    // A, removing A erases index 2, passes over index 1 and erases index 0, and the count drops by
    // two.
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

// ---------------------------------------------------------------- spawning and despawning

void TrafficLaneManager::SpawnRandomTrafficVehicle(int32_t ForceRoad, int32_t ForceLane) {
    // The helpers are built in order of need: the aligner goes into the mode rules, and those go
    // into the spawner with the blockage rules. They stay locals of this function so that they
    // live until the spawn is done. The two spawn functions below follow the same pattern.
    traffic::RoadAligner align = MakeAligner();
    traffic::ModeRules modes = MakeModes(align);
    const traffic::BlockageRules blocks = MakeBlocks();
    MakeSpawner(blocks, modes).SpawnRandom(ForceRoad, ForceLane);
}

int32_t TrafficLaneManager::SpawnTrafficUntil(int32_t wanted, int32_t maxAttempts) {
    traffic::RoadAligner align = MakeAligner();
    traffic::ModeRules modes = MakeModes(align);
    const traffic::BlockageRules blocks = MakeBlocks();
    return MakeSpawner(blocks, modes).SpawnUntil(wanted, maxAttempts);
}

void TrafficLaneManager::SpawnTrafficCount(int32_t wanted) {
    traffic::RoadAligner align = MakeAligner();
    traffic::ModeRules modes = MakeModes(align);
    const traffic::BlockageRules blocks = MakeBlocks();
    MakeSpawner(blocks, modes).SpawnCount(wanted);
}

int64_t TrafficLaneManager::LaneRoom() const { return traffic::LaneRoom(ActiveMapTrafficData, DistanceBetweenVehicles); }

void TrafficLaneManager::DespawnAllTraffic() {
    // Once the routine has set the total to zero, a further call while it is still running fails
    // this test, so two clean-ups do not overlap.
    if (TotalAIVehicles > 0 && CachedActiveMap >= 0 && ActiveMapTrafficData) startRoutine(DoDespawnAllTraffic());
}

Routine TrafficLaneManager::DoDespawnAllTraffic() {
    m_despawning = true;
    // Zeroed before anything is destroyed: the routine spreads over several frames, and IsActive
    // now keeps the passes away from half-removed cars in between.
    TotalAIVehicles = 0;
    for (size_t i = 0; i < CarObjects.size(); ++i) {
        if (GameObject* g = CarObjects[i].VehicleObj.get()) destroy(g);
        // Spreads the cost of destroying cars over frames. The wait comes after cars 0, 20, 40 and
        // so on, so 45 cars take three waits.
        if (i % 20 == 0) co_await NextFrame{};
    }
    // Handlers that are still alive must let go of their records before the vector that holds them
    // is cleared.
    for (VehicleTrafficData& v : CarObjects)
        if (AICarHandler* h = v.CarHandler.get()) h->SelfVehicleData = nullptr;
    CarObjects.clear();
    // This array runs parallel to CarObjects, with the same index for the same car, so the two are
    // emptied together.
    m_state.carHot.clear();
    if (ActiveMapTrafficData)
        for (TrafficRoadData& road : ActiveMapTrafficData->RoadData)
            for (TrafficLaneData& lane : road.Lanes) {
                // Lane entries name their cars by index into CarObjects. Left in place, they would
                // refer to cars that are gone, or to whichever cars are spawned next under those
                // numbers.
                lane.ActiveAIVehicles.clear();
                lane.TotalActiveAIVehicles = 0;
                lane.TotalInactiveAIVehicles = 0;
            }
    // The slots keep their number, which belongs to the map, and only their contents are reset.
    // Otherwise a removed car could still count as waiting at a crossing.
    std::fill(m_state.turns.wait.begin(), m_state.turns.wait.end(), traffic::PathWait{});
    CalcMode0Count = CalcMode1Count = CalcMode2Count = CalcMode3Count = 0;
    m_despawning = false;
}

void TrafficLaneManager::CreateSparkPool() {
    if (!HitParticle) return;
    // The count of five goes with the wrap at 4 in ActivateSparkAt; change both together. Without
    // a HitParticle the pool stays empty and ActivateSparkAt does nothing.
    for (int i = 0; i < 5; ++i) {
        GameObject* copy = instantiate(HitParticle.get(), Vec3::zero(), Quat::identity());
        SparkPool.push_back(SparkData(copy));
    }
}

void TrafficLaneManager::ActivateSparkAt(Vec3 InPos) {
    if (SparkPool.empty()) return;
    // SparkID is a reflected field and may arrive with any value, so it is brought into range
    // before it is used as an index.
    if (SparkID < 0 || size_t(SparkID) >= SparkPool.size()) SparkID = 0;
    SparkData& s = SparkPool[size_t(SparkID)];
    if (GameObject* g = s.Obj.get()) g->transform().setPosition(InPos);
    if (ParticleSystem* ps = s.Particle.get()) ps->play(true);
    // Goes round the pool 0, 1, 2, 3, 4, 0, so each new hit reuses the copy that was played
    // longest ago.
    SparkID = SparkID >= 4 ? 0 : SparkID + 1;
}

// ---------------------------------------------------------------- the frame and physics-step work

void TrafficLaneManager::RunFrameWork(float frameTime) {
    if (!IsActive()) return;
    const double t0 = wallSeconds();
    // Reset ahead of the early return below, because the budget is per frame even when physics
    // steps do all the work. Several steps within one frame share the same allowance.
    RaycastsThisFrame = 0;
    const double g = CachedGraphicsTier != 0 ? 2.0 : 1.75;
    // A fifth of the cars in modes 0 to 2, times the tier factor, rounded up. With 23 such cars
    // that is 4.6 * 2 = 9.2, so 10 rays, or 4.6 * 1.75 = 8.05, so 9 rays on tier 0. Mode 3 cars
    // add nothing.
    MaxRaycastsPerFrame = int32_t(std::ceil(double(CalcMode0Count + CalcMode1Count + CalcMode2Count) / 5.0 * g));
    if (UpdateMovementOn == UpdateModes::EveryPhysicsStep && UpdateCalculationsOn == UpdateModes::EveryPhysicsStep) {
        m_state.stats.PassSeconds += wallSeconds() - t0;
        return;
    }
    m_state.watch.Refresh();
    // While this is set, the questions answered further down use the positions just read instead
    // of reading them again, so one pass works with a single set of points.
    m_inPass = true;
    // Mind the names: advancing the cars along their lanes follows UpdateCalculationsOn, while
    // placing their bodies follows UpdateMovementOn.
    const bool move = UpdateCalculationsOn == UpdateModes::EveryFrame;
    const bool place = UpdateMovementOn == UpdateModes::EveryFrame;
    // Counted only for passes that advance cars. A pass that merely places them asks for no turns,
    // so counting it would make waiting cars' slots look stale and run the turn clock too fast.
    if (move) m_state.turns.StartPass(frameTime);
    MoveAndPlaceRoads(frameTime, move, place ? traffic::RoadPlacement::Frame : traffic::RoadPlacement::None);
    m_inPass = false;
    // Held back until the pass is over, since an answer can move an entry from one lane's list to
    // another while the pass would be walking those lists.
    AnswerLanePlaceAsks();
    m_state.stats.PassSeconds += wallSeconds() - t0;
}

void TrafficLaneManager::RunPhysicsStepWork(float stepTime) {
    if (!IsActive()) return;
    const double t0 = wallSeconds();
    m_state.watch.Refresh();
    m_inPass = true;
    const bool moving = UpdateCalculationsOn == UpdateModes::EveryPhysicsStep;
    if (moving) m_state.turns.StartPass(stepTime);
    // Physics-step placement is requested whatever UpdateMovementOn says; that setting reaches the
    // placement as a flag in MoveAndPlaceRoads. If the calculations run per frame, this pass
    // advances no car.
    MoveAndPlaceRoads(stepTime, moving, traffic::RoadPlacement::PhysicsStep);
    m_inPass = false;
    AnswerLanePlaceAsks();
    m_state.stats.PassSeconds += wallSeconds() - t0;
}

void TrafficLaneManager::MoveAndPlaceRoads(float DeltaTime, bool move, traffic::RoadPlacement place) {
    traffic::RoadAligner align = MakeAligner();
    traffic::ModeRules modes = MakeModes(align);
    const traffic::BlockageRules blocks = MakeBlocks();
    const traffic::Placement placement{CarObjects, ShortRoadOptimization,
                                       UpdateMovementOn == UpdateModes::EveryPhysicsStep};
    // Dereferences the active map without a test, so callers must have checked IsActive first, as
    // both entry points do.
    traffic::MovementPass pass{m_state, *ActiveMapTrafficData, CarObjects, blocks, modes, align, placement,
                               DistanceBetweenVehicles, TrafficActionWhenHit == ActionWhenHit::SmartAIDynamicallyRejoin};
    pass.MoveAndPlaceRoads(DeltaTime, move, place);
}

// ---------------------------------------------------------------- rules asked from outside a pass

float TrafficLaneManager::UpdateAICalculationMode(AIVehicleLaneData& LaneData, TrafficLaneData& CurLane, Vec3 Position) {
    // Outside a pass the stored positions may be old, so they are read afresh. The two questions
    // below do the same.
    if (!m_inPass) m_state.watch.Refresh();
    traffic::RoadAligner align = MakeAligner();
    return MakeModes(align).Classify(LaneData, CurLane, Position);
}

TrafficLaneManager::BlockageType TrafficLaneManager::IsVehicleInProgress(const TrafficLaneData& SelectedLane,
                                                                         float MinProgress, int32_t CalculationMode,
                                                                         float DistanceMultiplier) {
    if (!m_inPass) m_state.watch.Refresh();
    return MakeBlocks().InProgress(SelectedLane, MinProgress, CalculationMode, DistanceMultiplier);
}

bool TrafficLaneManager::CanJoinLane(const TrafficLaneData& NewLane, const AIVehicleLaneData& CurVehicleLaneData,
                                     float CarDistance, bool IsRoadChange) {
    if (!ActiveMapTrafficData) return false;
    if (!m_inPass) m_state.watch.Refresh();
    return MakeBlocks().CanJoin(NewLane, CurVehicleLaneData, CarDistance, IsRoadChange);
}

// ---------------------------------------------------------------- the rules, from the settings and state

traffic::RoadAligner TrafficLaneManager::MakeAligner() {
    return {NeverRaycast, OnlyRaycastWhenActivated, RoadLayer, RaycastsThisFrame, MaxRaycastsPerFrame, m_state.stats};
}

traffic::ModeRules TrafficLaneManager::MakeModes(traffic::RoadAligner& align) {
    // The mode rules get pointers to the four counters, so a car changing mode is counted in this
    // component's own fields, from which the next frame's raycast budget is worked out.
    return {m_state.watch,  CachedGraphicsTier, TrafficActionWhenFar, CarObjects, m_state.carHot,
            {&CalcMode0Count, &CalcMode1Count, &CalcMode2Count, &CalcMode3Count},
            m_state.lanes,  align};
}

traffic::BlockageRules TrafficLaneManager::MakeBlocks() const {
    return {ActiveMapTrafficData, m_state.lanes, m_state.carHot, m_state.watch, DistanceBetweenVehicles, StopForOffRoadCars};
}

traffic::Spawner TrafficLaneManager::MakeSpawner(const traffic::BlockageRules& blocks, traffic::ModeRules& modes) {
    return {ActiveMapTrafficData, CarTemplates, CarObjects, m_state.carHot, TotalAIVehicles, m_state.lanes, m_state.watch, blocks,
            modes, DistanceBetweenVehicles, AveragePlayerMass, *this, m_spawnRefusals};
}

// ---------------------------------------------------------------- the debug view's counts

TrafficLaneManager::DebugCounts TrafficLaneManager::CountForDebug() const {
    return traffic::CountForDebug(ActiveMapTrafficData, CarObjects);
}

std::string TrafficLaneManager::DebugCountsJson() const { return traffic::DebugCountsJson(CountForDebug()); }

// ---------------------------------------------------------------- what the AI cars ask (AICarHost)

AudioSource* TrafficLaneManager::HitAudio() const { return HitSource.get(); }

// Skips entries whose transform no longer exists. Null means that no point is left.
Transform* TrafficLaneManager::FirstMonitoredPoint() const {
    for (const Ref<Transform>& t : TrafficMonitoredTransforms)
        if (Transform* tr = t.get()) return tr;
    return nullptr;
}

void TrafficLaneManager::AskLanePlace(VehicleTrafficData& record, Vec3 at, Vec3 heading, bool last) {
    // The record is found by address and remembered by index, which is how the answer finds it
    // later. A record that is not in CarObjects is ignored.
    for (size_t i = 0; i < CarObjects.size(); ++i)
        if (&CarObjects[i] == &record) {
            for (LanePlaceAsk& a : m_lanePlaceAsks)
                if (a.id == int32_t(i)) {
                    // One pending ask per car: the newer place and heading win, but "last" sticks.
                    // A last ask followed by an ordinary one is still answered as a last ask.
                    a = {int32_t(i), at, heading, last || a.last};
                    return;
                }
            m_lanePlaceAsks.push_back({int32_t(i), at, heading, last});
            return;
        }
}

void TrafficLaneManager::AnswerLanePlaceAsks() {
    if (m_lanePlaceAsks.empty()) return;
    std::vector<LanePlaceAsk> asks;
    // The list is emptied before any answer is given, so an ask made while answering lands in the
    // member list for the next round and does not disturb this loop.
    asks.swap(m_lanePlaceAsks);
    for (const LanePlaceAsk& a : asks) {
        if (a.id < 0 || size_t(a.id) >= CarObjects.size()) continue;
        VehicleTrafficData& v = CarObjects[size_t(a.id)];
        AICarHandler* h = v.CarHandler.get();
        // Things may have changed since the ask. A car already back on the road, destroyed or out
        // of health is passed over, and its ask is dropped.
        if (!h || v.IsOnRoad() || h->IsDestroyed || h->VehicleHealth <= 0) continue;
        // A last ask is handed back in any case: at the place found, else at its entry's.
        if (MoveEntryToLanePlace(a.id, a.at, a.heading, a.last) || a.last) h->HandBackOnLane();
    }
}

// The point of a lane's curve nearest `at` across the ground: samples about a metre apart,
// then narrowed down between the neighbours of the nearest sample.
namespace {
float nearestOnCurve(const LaneCurveCache& c, float length, Vec3 at, float& gap) {
    // Measures across the ground only. The caller checks the difference in height itself.
    auto flat = [&](float t) {
        const Vec3 p = c.position(t);
        return Vec2(p.x - at.x, p.z - at.z).length();
    };
    const int n = std::max(4, int(std::ceil(length)));
    int best = 0;
    float bestGap = flat(0);
    for (int k = 1; k <= n; ++k)
        if (const float g = flat(float(k) / float(n)); g < bestGap) {
            bestGap = g;
            best = k;
        }
    // For a 10 m curve n is 10; if sample 4 is nearest, the search runs from 0.3 to 0.5. At either
    // end of the curve the range is cut to the one neighbour that exists.
    float lo = float(std::max(0, best - 1)) / float(n), hi = float(std::min(n, best + 1)) / float(n);
    // Each round drops the third of the range next to the farther probe. After 20 rounds about
    // 0.0003 of the range is left, well under a millimetre of a two-metre stretch. This relies on
    // the distance having a single low point within the range.
    for (int it = 0; it < 20; ++it) {
        const float m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (flat(m1) < flat(m2)) hi = m2;
        else lo = m1;
    }
    const float t = (lo + hi) / 2;
    gap = flat(t);
    return t;
}
}  // namespace

// Searches the ordinary lanes for the nearest suitable point, then finds the car's present entry,
// and moves that entry only once every test has passed. On false nothing has changed, so the
// caller may simply have the car ask again.
bool TrafficLaneManager::MoveEntryToLanePlace(int32_t VehicleID, Vec3 at, Vec3 heading, bool last) {
    if (!ActiveMapTrafficData || VehicleID < 0 || size_t(VehicleID) >= CarObjects.size() ||
        size_t(VehicleID) >= m_state.carHot.size())
        return false;
    Vec3 fwd(heading.x, 0, heading.z);
    // A car pointing almost straight up or down has no direction across the ground to compare with
    // a lane, so it is refused, even for a last place.
    if (fwd.length() < 1e-3f) return false;
    fwd = fwd.normalised();
    const float cosHeading = last ? -2.0f : 0.643f;   // cos 50 degrees; any direction for a last place
    TrafficLaneData* from = nullptr;
    size_t fromIndex = 0;
    TrafficLaneData* to = nullptr;
    // Starts as the greatest reach allowed and shrinks to the gap of the best lane so far, so the
    // box test below throws out more lanes as the search goes on.
    float toT = 0, toGap = last ? LanePlaceLastReach : LanePlaceReach;
    Vec3 toPoint, toDir;
    for (TrafficRoadData& road : ActiveMapTrafficData->RoadData)
        for (TrafficLaneData& lane : road.Lanes) {
            // Ordinary roads only: a junction's paths take their cars in turns.
            const LaneCurveCache& c = lane.Curve;
            if (road.IntersectionID >= 0 || !c.Valid || lane.CurveLength <= 0) continue;
            // The curve lies within the box of its control points.
            Vec3 lo = Vec3::min(c.P0, c.P3), hi = Vec3::max(c.P0, c.P3);
            // The inner control points count towards the box only when the curve uses them; P0 and
            // P3 are its ends in every case.
            if (c.ControlPoints >= 1) {
                lo = Vec3::min(lo, c.P1);
                hi = Vec3::max(hi, c.P1);
            }
            if (c.ControlPoints >= 2) {
                lo = Vec3::min(lo, c.P2);
                hi = Vec3::max(hi, c.P2);
            }
            if (at.x < lo.x - toGap || at.x > hi.x + toGap || at.z < lo.z - toGap || at.z > hi.z + toGap ||
                at.y < lo.y - LanePlaceHeight || at.y > hi.y + LanePlaceHeight)
                continue;
            float gap = 0;
            const float t = nearestOnCurve(c, lane.CurveLength, at, gap);
            if (gap > toGap) continue;
            const Vec3 p = c.position(t);
            if (std::fabs(p.y - at.y) > LanePlaceHeight) continue;
            // About one metre of the lane as a share of the curve: 0.04 for a 25 m lane. The
            // direction is taken from a metre before to a metre after the point, and from one side
            // only at the lane's ends.
            const float d = 1.0f / lane.CurveLength;
            const Vec3 dir = c.position(std::min(1.0f, t + d)) - c.position(std::max(0.0f, t - d));
            const Vec3 along = Vec3(dir.x, 0, dir.z).normalised();
            if (Vec3::dot(along, fwd) < cosHeading) continue;
            to = &lane;
            toT = t;
            toGap = gap;
            toPoint = p;
            toDir = along;
        }
    if (!to) return false;
    for (TrafficRoadData& road : ActiveMapTrafficData->RoadData)
        for (TrafficLaneData& lane : road.Lanes)
            for (size_t k = 0; k < lane.ActiveAIVehicles.size(); ++k)
                if (lane.ActiveAIVehicles[k].VehicleID == VehicleID) {
                    from = &lane;
                    fromIndex = k;
                }
    // Only an entry that already sits in some lane can be moved; none is created here.
    if (!from) return false;
    // A last place only when it is nearer than the entry's own place, which the car goes to
    // otherwise.
    if (last) {
        const Vec3 own = from->Curve.position(from->ActiveAIVehicles[fromIndex].VehicleProgress);
        if (Vec2(own.x - at.x, own.z - at.z).length() <= toGap) return false;
    }
    // Progress is a share of the lane, so it is turned into metres: 0.50 against 0.42 on a 50 m
    // lane is 4 m. Entries whose car is off the road do not block the place.
    for (const AIVehicleLaneData& e : to->ActiveAIVehicles)
        if (e.VehicleID != VehicleID && size_t(e.VehicleID) < m_state.carHot.size() &&
            m_state.carHot[size_t(e.VehicleID)].IsOnRoad &&
            std::fabs(e.VehicleProgress - toT) * to->CurveLength < DistanceBetweenVehicles)
            return false;
    VehicleTrafficData& v = CarObjects[size_t(VehicleID)];
    const Vec3 velocity = v.VehicleRigidbody ? v.VehicleRigidbody->velocity() : Vec3::zero();
    // A car still closing on the lane's line waits for a step or two: it is handed back
    // where it comes nearest, not where it first comes within reach.
    const Vec3 toLine(toPoint.x - at.x, 0, toPoint.z - at.z);
    if (!last && toGap > LanePlaceSettled && Vec3::dot(velocity, toLine.normalised()) > LanePlaceClosingSpeed) return false;
    // A copy, because the erase below would leave a reference pointing at the wrong entry.
    AIVehicleLaneData e = from->ActiveAIVehicles[fromIndex];
    const float along = Vec3::dot(velocity, toDir);
    e.VehicleProgress = toT;
    // Only speed along the lane counts: 7.5 m/s forwards gives 0.5, anything above 15 m/s gives 1,
    // and sliding sideways or backwards gives 0.
    e.VehicleSpeed = mathf::clamp01(along / 15.0f);   // 15 m/s at speed factor 1
    e.TimeUntilNextProgressCheck = 0;
    e.TimeUntilNextDistanceCheck = 0;
    if (to == from) {
        from->ActiveAIVehicles[fromIndex] = e;
    } else {
        from->ActiveAIVehicles.erase(from->ActiveAIVehicles.begin() + std::ptrdiff_t(fromIndex));
        // The totals have to match the length of each list, so both are adjusted with the move.
        --from->TotalActiveAIVehicles;
        to->ActiveAIVehicles.push_back(e);
        ++to->TotalActiveAIVehicles;
        if (e.CalculationMode < 3) m_state.lanes.MarkRoadNear(to->RoadID);
        // A drawn link is an index into the old lane's joint lanes and means nothing on the new
        // one. With -1 the car draws again when it reaches the end.
        v.SetNextLink(-1);
    }
    // The body stays where it is: the point at the car's own height, which the road's
    // alignment then eases onto the road.
    v.SetIsChangingLane(false);
    // Any lane change under way was relative to the old place, so its leftover offset must not
    // shift the car from the new one.
    v.LaneChangePositionOffset = Vec3::zero();
    v.LastTargetPosition = Vec3(toPoint.x, at.y, toPoint.z);
    v.LastYPoint = at.y;
    v.RaycastYPoint = at.y;
    return true;
}

AICarHost::Car TrafficLaneManager::CarAt(size_t id) const {
    // The id is not checked, so callers must stay below the number of cars. The handler and object
    // in the result may be null.
    const VehicleTrafficData& v = CarObjects[id];
    return {v.CarHandler.get(), v.VehicleObj.get(), v.IsOnRoad()};
}
