// The traffic manager: the lane network of every map, the car templates, the
// spawned cars, the monitored points (the player) around which traffic runs in
// detail, the spark pool and the effect assets struck cars use. Each frame and
// each physics step it moves every car of the active map along its lanes,
// classifies cars into calculation modes, aligns near cars to the road under a
// raycast budget and places the kinematic bodies.
//
// One per scene; Instance is the first one created (null once it is destroyed).
// Out-of-range map, road, lane and link indices stop the operation with an error line.
//
// The traffic files, each calling only the ones listed before it. The records:
// TrafficTypes (maps, roads, lanes, entries, car records), LaneEntryList, StableArray,
// Bezier and LaneBezierHandler (lane curves), bridge (the physics calls), VehicleRefData.
// The rules, bottom up: TrafficLanes (the active map's lanes in visit order, the map's
// checks and curve caches, the monitored points); TrafficAlign (a near car's pose on the
// road under the raycast budget); TrafficModes (the calculation mode by distance, and
// what a change of mode does to the body); TrafficBlockage (windows ahead, the player
// and siren tests, whether a lane or junction path takes a car); TrafficJunctions (the
// link a car at a lane end takes, turns taken at junctions); TrafficPlacement (where the
// bodies of near cars are put); TrafficMovement (the pass over every road: one car's
// step, in order); TrafficSpawn (spawning and the spawn loops). Beside them,
// TrafficDebugView (the F3 view and its counts, through the engine's overlay). On top,
// this component: it owns the state, makes the rules of each pass from its settings and
// runs the frame and physics-step work. A new rule goes into the file of its concern,
// or into a new file at the floor of the rules it calls.
#pragma once

#include "ai_vehicle/AICarHost.h"
#include "traffic/StableArray.h"
#include "traffic/TrafficDebugView.h"
#include "traffic/TrafficJunctions.h"
#include "traffic/TrafficLanes.h"
#include "traffic/TrafficMovement.h"
#include "traffic/TrafficPlacement.h"
#include "traffic/TrafficSpawn.h"
#include "traffic/TrafficTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AudioClip;
class Material;
}  // namespace platform

class TrafficLaneManager : public platform::Behaviour, public TrafficTypes, private AICarHost {
public:
    static TrafficLaneManager* Instance;

    // ---- settings (scene data)
    ActionWhenHit TrafficActionWhenHit = ActionWhenHit::NothingIgnoreCollisions;
    ActionWhenFar TrafficActionWhenFar = ActionWhenFar::MoveInactiveUnderground;
    UpdateModes UpdateMovementOn = UpdateModes::EveryFrame;
    UpdateModes UpdateCalculationsOn = UpdateModes::EveryFrame;
    float DistanceBetweenVehicles = 10;
    float AveragePlayerMass = 1000;
    bool StopForOffRoadCars = true;
    bool ShortRoadOptimization = false;
    bool OnlyRaycastWhenActivated = false;
    bool NeverRaycast = false;
    bool EditorDebugMode = false;
    int32_t MapCount = 0;
    std::vector<MapTrafficData> TrafficData;
    std::vector<VehicleTrafficData> CarTemplates;
    StableArray<VehicleTrafficData> CarObjects;         // index = vehicle id; records never move
    int32_t TotalAIVehicles = 0;
    platform::LayerMask RoadLayer = 0;
    platform::LayerMask PlayerLayer = 0;
    platform::LayerMask AILayer = 0;
    platform::LayerMask ObstacleLayer = 0;
    platform::Ref<platform::GameObject> HitParticle;    // object template
    platform::Ref<platform::AudioSource> HitSource;
    std::shared_ptr<platform::AudioClip> BigHitSound;
    std::shared_ptr<platform::AudioClip> SmallHitSound;
    std::shared_ptr<platform::Material> BurntMaterial;
    platform::Ref<platform::GameObject> SmokeParticlesTemplate;
    platform::Ref<platform::GameObject> FireParticlesTemplate;
    platform::Ref<platform::GameObject> ExplosionParticlesTemplate;

    // ---- run time
    std::vector<SparkData> SparkPool;
    int32_t SparkID = 0;
    int32_t CachedGraphicsTier = 1;
    static constexpr platform::Vec3 DespawnCarPosition = traffic::kDespawnCarPosition;
    static constexpr float LaneWidth = traffic::kLaneWidth;
    int32_t CachedActiveMap = -1;
    MapTrafficData* ActiveMapTrafficData = nullptr;
    std::vector<platform::Ref<platform::Transform>> TrafficMonitoredTransforms;
    int32_t CachedTrafficMonitoredTransformCount = 0;
    int32_t RaycastCounterFrame = 0;
    int32_t FrameCounter = 0;
    int32_t CalcMode3Count = 0;
    int32_t CalcMode2Count = 0;
    int32_t CalcMode1Count = 0;
    int32_t CalcMode0Count = 0;
    int32_t RaycastsThisFrame = 0;
    int32_t MaxRaycastsPerFrame = 0;

    // ---- operations
    // Activates map MapID after checking its network (counts, road ids, links, lane
    // lengths, cached directions); a bad network is refused with an error line naming
    // the road and lane, and no map is active afterwards.
    void SetActiveMap(int32_t MapID);
    void AddMonitoredTransform(platform::Transform* InTransform);
    void RemoveMonitoredTransform(platform::Transform* InTransform);
    void ClearMonitoredTransforms();
    void SpawnRandomTrafficVehicle(int32_t ForceRoad = -1, int32_t ForceLane = -1);
    void DespawnAllTraffic();
    StableArray<VehicleTrafficData>& GetCarData() { return CarObjects; }
    // The dense per-car state behind the records of CarObjects (index = vehicle id).
    const std::vector<VehicleHotState>& CarHotStates() const { return m_state.carHot; }
    // The active map's entry count per lane, in visit order (TrafficLaneData::LaneIndex).
    const std::vector<uint32_t>& LaneCounts() const { return m_state.lanes.count; }
    // The active map's occupied lanes, bit i (word i / 64) for lane i in visit order.
    const std::vector<uint64_t>& OccupiedLanes() const { return m_state.lanes.occupied; }
    TrafficLaneData& GetLane(const JointLaneData& LaneData);
    void CloseRoad(int32_t RoadID);
    void CloseIntersection(int32_t IntersectionID);
    void ResetAllClosedRoads();
    void CreateSparkPool();
    void ActivateSparkAt(platform::Vec3 InPos);

    float UpdateAICalculationMode(AIVehicleLaneData& LaneData, TrafficLaneData& CurLane, platform::Vec3 Position);
    BlockageType IsVehicleInProgress(const TrafficLaneData& SelectedLane, float MinProgress,
                                     int32_t CalculationMode = 0, float DistanceMultiplier = 1);
    bool CanJoinLane(const TrafficLaneData& NewLane, const AIVehicleLaneData& CurVehicleLaneData, float CarDistance,
                     bool IsRoadChange = false);
    static platform::Vec2 GetVector2NoY(platform::Vec3 Input) { return {Input.x, Input.z}; }
    static platform::Vec3 GetVector3CustomY(platform::Vec2 Input, float CustomY) { return {Input.x, CustomY, Input.y}; }

    // The player's siren (set by the game): the car that carries it and whether it sounds.
    // While it sounds, a near traffic car that it closes on from behind on its lane, within
    // SirenYieldDistance, reads PlayerSiren and moves over toward the kerb (lane index - 1).
    platform::Ref<platform::Transform> SirenCar;
    std::function<bool()> SirenIsOn;
    static constexpr float SirenYieldDistance = traffic::kSirenYieldDistance;
    void SetPlayerSiren(platform::Transform* car, std::function<bool()> isOn);

    // ---- our own helpers
    // Spawn loop of the game's set-up: calls SpawnRandomTrafficVehicle(-1, -1) until
    // TotalAIVehicles reaches `wanted` or `maxAttempts` calls were made; logs the count
    // placed and returns it. The lane records then go onto huge pages
    // (traffic::BackPassMemoryWithHugePages).
    int32_t SpawnTrafficUntil(int32_t wanted, int32_t maxAttempts);
    // The console's SpawnTrafficVehicles: up to `wanted` cars, bounded (with an error
    // line) by LaneRoom, the cars the ordinary lanes of the active map hold at their spacing.
    void SpawnTrafficCount(int32_t wanted);
    int64_t LaneRoom() const;
    // The per-frame and per-physics-step work (update and fixedUpdate call these).
    void RunFrameWork(float frameTime);
    void RunPhysicsStepWork(float stepTime);
    // Counters for the benchmark: entries visited by the movement step, rays cast.
    using Stats = traffic::PassStats;
    const Stats& stats() const { return m_state.stats; }
    void resetStats() { m_state.stats = {}; }
    // After lane entries were edited by hand (tests, tools): the next placement pass looks
    // at every road for near cars. The lanes' counts and occupied bits follow their entry
    // lists by themselves.
    void RefreshOccupancy();
    // What the traffic debug view shows, counted over the active map's entries: cars per
    // mode, moving and stopped, blocked by reason, waiting at lane ends, inside junctions,
    // changing lane, and the occupied lanes. The console and the bench print it.
    using DebugCounts = traffic::DebugCounts;
    DebugCounts CountForDebug() const;
    std::string DebugCountsJson() const;
    // The traffic debug view (F3 in the game): lanes coloured by the nearest mode on them,
    // entries, blocked cars with their reason, drawn over the picture.
    bool DebugView = false;
    void ToggleDebugView() { DebugView = !DebugView; }
    // True while the despawn routine runs.
    bool isDespawning() const { return m_despawning; }
    // A struck car driving back onto a lane (the extension of our reached rule, see
    // AICarHandler::UpdateAIInputs): the car's lane entry moves to the point of an
    // ordinary lane nearest `at` when that point is at most LanePlaceReach from it across
    // the ground (and LanePlaceHeight in height), the lane runs within about 50 degrees of
    // `heading` there, and no other car on its lane is within DistanceBetweenVehicles of
    // it, and the car is not still closing on the lane's line. The entry's progress becomes
    // that point's, its speed the body's along the lane, and LastTargetPosition the point at
    // the car's height. Returns whether it moved.
    static constexpr float LanePlaceReach = 0.6f;
    static constexpr float LanePlaceHeight = 2.0f;
    // Beyond this gap a car closing on the lane faster than LanePlaceClosingSpeed (m/s) waits.
    static constexpr float LanePlaceSettled = 0.25f;
    static constexpr float LanePlaceClosingSpeed = 0.5f;
    // `last` (a car whose patience is over): the nearest ordinary lane within
    // LanePlaceLastReach in any direction, with room there, when it is nearer than the
    // entry's own place; the car need not have settled.
    static constexpr float LanePlaceLastReach = 8.0f;
    bool MoveEntryToLanePlace(int32_t VehicleID, platform::Vec3 at, platform::Vec3 heading, bool last = false);

    void awake() override;
    void update() override;
    void fixedUpdate() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;
    bool validate(std::string& error) override;

private:
    // ---- the state the rules work on (see the file map above); the monitored points are
    // read from the manager's monitored transforms and siren
    traffic::TrafficState m_state{.watch = {&TrafficMonitoredTransforms, &SirenCar, &SirenIsOn}};
    traffic::SpawnRefusals m_spawnRefusals;
    bool m_despawning = false;
    bool m_inPass = false;
    // Lane places the struck cars asked for during a pass, answered after it (the pass
    // walks the lanes' entry lists, which the answer changes).
    struct LanePlaceAsk {
        int32_t id = -1;
        platform::Vec3 at, heading;
        bool last = false;
    };
    std::vector<LanePlaceAsk> m_lanePlaceAsks;
    void AnswerLanePlaceAsks();

    // ---- the rules, made from the settings and the state as they stand now
    traffic::RoadAligner MakeAligner();
    traffic::ModeRules MakeModes(traffic::RoadAligner& align);
    traffic::BlockageRules MakeBlocks() const;
    traffic::Spawner MakeSpawner(const traffic::BlockageRules& blocks, traffic::ModeRules& modes);
    void MoveAndPlaceRoads(float DeltaTime, bool move, traffic::RoadPlacement place);

    bool IsActive() const;
    void UnbindLanes();
    platform::Routine DoDespawnAllTraffic();
    // Console forms.
    void SpawnRandomTrafficVehicleAny() { SpawnRandomTrafficVehicle(-1, -1); }
    void AddMonitoredTransformByPath(std::string path);

    // ---- what the AI cars ask of the manager (AICarHost)
    StruckCarAction StruckAction() const override { return TrafficActionWhenHit; }
    platform::LayerMask PlayerMask() const override { return PlayerLayer; }
    platform::LayerMask ObstacleMask() const override { return ObstacleLayer; }
    platform::GameObject* SmokeEffect() const override { return SmokeParticlesTemplate.get(); }
    platform::GameObject* FireEffect() const override { return FireParticlesTemplate.get(); }
    platform::GameObject* ExplosionEffect() const override { return ExplosionParticlesTemplate.get(); }
    const std::shared_ptr<platform::Material>& BurntLook() const override { return BurntMaterial; }
    platform::AudioSource* HitAudio() const override;
    const std::shared_ptr<platform::AudioClip>& HitClip(bool big) const override {
        return big ? BigHitSound : SmallHitSound;
    }
    void SparkAt(platform::Vec3 at) override { ActivateSparkAt(at); }
    bool RecordOnRoad(const VehicleTrafficData& record) const override { return record.IsOnRoad(); }
    void SetRecordOnRoad(VehicleTrafficData& record, bool onRoad) override { record.SetIsOnRoad(onRoad); }
    platform::Vec3 RecordLanePosition(const VehicleTrafficData& record) const override {
        return record.LastTargetPosition;
    }
    void AskLanePlace(VehicleTrafficData& record, platform::Vec3 at, platform::Vec3 heading, bool last) override;
    platform::Transform* FirstMonitoredPoint() const override;
    size_t CarCount() const override { return CarObjects.size(); }
    Car CarAt(size_t id) const override;
};
