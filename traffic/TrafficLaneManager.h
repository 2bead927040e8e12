// The traffic manager: the lane network of every map, the car templates, the
// spawned cars, the monitored points (the player) around which traffic runs in
// detail, the spark pool and the effect assets struck cars use. Each frame and
// each physics step it moves every car of the active map along its lanes,
// classifies cars into calculation modes, aligns near cars to the road under a
// raycast budget and places the kinematic bodies.
//
// One per scene; Instance is the first one created (null once it is destroyed).
// Out-of-range map, road, lane and link indices stop the operation with an error line.
#pragma once

#include "traffic/StableArray.h"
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

class TrafficLaneManager : public platform::Behaviour, public TrafficTypes {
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
    static constexpr platform::Vec3 DespawnCarPosition{0, -10000, 0};
    static constexpr float LaneWidth = 2;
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
    const std::vector<VehicleHotState>& CarHotStates() const { return m_carHot; }
    // The active map's entry count per lane, in visit order (TrafficLaneData::LaneIndex).
    const std::vector<uint32_t>& LaneCounts() const { return m_laneCount; }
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
    static constexpr float SirenYieldDistance = 30;
    void SetPlayerSiren(platform::Transform* car, std::function<bool()> isOn);

    // ---- our own helpers
    // Spawn loop of the game's set-up: calls SpawnRandomTrafficVehicle(-1, -1) until
    // TotalAIVehicles reaches `wanted` or `maxAttempts` calls were made; logs the count
    // placed and returns it. The lane records then go onto huge pages (see
    // BackPassMemoryWithHugePages).
    int32_t SpawnTrafficUntil(int32_t wanted, int32_t maxAttempts);
    // The console's SpawnTrafficVehicles: up to `wanted` cars, bounded (with an error
    // line) by LaneRoom, the cars the ordinary lanes of the active map hold at their spacing.
    void SpawnTrafficCount(int32_t wanted);
    int64_t LaneRoom() const;
    // The per-frame and per-physics-step work (update and fixedUpdate call these).
    void RunFrameWork(float frameTime);
    void RunPhysicsStepWork(float stepTime);
    // Counters for the benchmark: entries visited by the movement step, rays cast.
    struct Stats {
        uint64_t VehicleSteps = 0;
        uint64_t Raycasts = 0;
        uint64_t RaycastHits = 0;
        uint64_t RoadVisits = 0;    // roads the movement step ran on (occupied ones)
        uint64_t LaneVisits = 0;    // lanes with entries it visited
        uint64_t JoinChecks = 0;    // following lanes asked at lane ends
        uint64_t HeapEntrySteps = 0;   // entries stepped on lanes whose list left the lane record
        uint64_t SecondLineLaneVisits = 0;   // lane visits whose second entry sits in the record's second line
        uint64_t NearSteps = 0;        // entries stepped in modes 0-2 (their records are read too)
        uint64_t SirenLaneChanges = 0;
        double PassSeconds = 0;   // wall time spent in the frame and physics-step work
    };
    const Stats& stats() const { return m_stats; }
    void resetStats() { m_stats = {}; }
    // Recounts the entries of every road of the active map. The manager keeps the
    // counts itself; code that edits lane entries by hand (tests, tools) calls this after.
    void RefreshOccupancy();
    // What the traffic debug view shows, counted over the active map's entries: cars per
    // mode, moving and stopped, blocked by reason, waiting at lane ends, inside junctions,
    // changing lane, and the occupied lanes. The console and the bench print it.
    struct DebugCounts {
        int32_t cars = 0, moving = 0, stopped = 0, atLaneEnds = 0, inJunctions = 0, changingLane = 0,
                occupiedLanes = 0, lanes = 0;
        int32_t perMode[5] = {};   // 0..3 and 4 (not yet classified)
        int32_t blocked[4] = {};   // by LastBlockageReason: Player, AI, PlayerSiren (None not counted)
    };
    DebugCounts CountForDebug() const;
    std::string DebugCountsJson() const;
    // The traffic debug view (F3 in the game): lanes coloured by the nearest mode on them,
    // entries, blocked cars with their reason, drawn over the picture.
    bool DebugView = false;
    void ToggleDebugView() { DebugView = !DebugView; }
    // True while the despawn routine runs.
    bool isDespawning() const { return m_despawning; }

    void awake() override;
    void update() override;
    void fixedUpdate() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;
    bool validate(std::string& error) override;

private:
    struct MonitoredPoint {
        platform::Vec3 pos;
        bool valid;
    };
    enum class RoadPlacement { None, Frame, PhysicsStep };
    void MoveAndPlaceRoads(float DeltaTime, bool move, RoadPlacement place);
    // The movement step of one road; returns whether an entry in modes 0-2 ended its step on it.
    [[gnu::always_inline]] bool UpdateAIMovementLanes(TrafficRoadData& CurRoad, const uint32_t* laneCounts, TrafficLaneData* roadLanes,
                               size_t lanes, float DeltaTime);
    void AlignToRoad(VehicleTrafficData& CurCarData, TrafficLaneData& CurLane, AIVehicleLaneData& CurVehicleLaneData,
                     platform::Vec3 WantedVehiclePosition, float DeltaTime, bool ForceRaycast = false);
    BlockageType GetTrafficBlockState(const TrafficLaneData& SelectedLane, float MinProgress, float MaxProgress) const;
    BlockageType FarCarBlockState(const TrafficLaneData& lane, float progress, float spacing) const;
    BlockageType FollowingLanesStartState(const TrafficLaneData& lane) const;
    BlockageType IsVehicleInProgressImpl(const TrafficLaneData& SelectedLane, float MinProgress, int32_t CalculationMode,
                                         float DistanceMultiplier);
    bool CanJoinLaneImpl(const TrafficLaneData& NewLane, const AIVehicleLaneData& CurVehicleLaneData, float CarDistance,
                         bool IsRoadChange);
    bool CrossingPathsClear(const TrafficRoadData& road, const TrafficLaneData& path) const;
    bool HoldListClear(uint32_t lane) const {   // lane `lane`'s hold list holds no car
        for (uint32_t k = m_holdStart[lane]; k < m_holdStart[lane + 1]; ++k)
            if (m_laneCount[m_hold[k]] != 0) return false;
        return true;
    }
    bool PathHasRoom(const TrafficLaneData& path, const AIVehicleLaneData& car, float CarDistance);
    // The join a car at the end of its lane asks for, of lane `next` of the active map (by
    // its index): CanJoinLane's road-change form, and at a junction path that takes turns,
    // turns taken with the crossing traffic.
    bool JoinAtLaneEnd(uint32_t next, const AIVehicleLaneData& car);
    // Turn-taking at junctions with conflict tables. Per junction path: since when the
    // car at the end of the lane feeding it has asked for it, and the movement pass in
    // which it last asked. A car that has waited kTurnAfter seconds or more, and could go
    // now but for crossing traffic, holds back the cars that came after it on the paths
    // that cross, merge with or share a start with its own: a stream on one path cannot
    // keep a car on a crossing path, or one bound for the same exit, waiting for good.
    struct PathWait {
        double since = 0;
        uint64_t askedInPass = 0;   // 0: nobody waits
    };
    static constexpr double kTurnAfter = 3.0;
    static constexpr double kRedrawAfter = 1.0;
    int32_t LinkToTakeNow(const TrafficLaneData& lane, const AIVehicleLaneData& e, VehicleHotState& v);
    bool PathTakesCarNow(const TrafficLaneData& path, const AIVehicleLaneData& car, double since);
    PathWait* PathWaitAt(size_t road, size_t lane);   // lane `lane` of road `road` of the active map
    // The slot of lane `lane` (by index) when it is a junction path that takes turns: one
    // that waits for a clear junction and has a conflict table. Others have none.
    PathWait* TurnWaitAt(uint32_t lane) {
        return m_turnSlot[lane] != kNoTurnSlot ? &m_pathWait[m_turnSlot[lane]] : nullptr;
    }
    static constexpr uint32_t kNoTurnSlot = UINT32_MAX;
    bool AnOlderCarWaitsToCross(const TrafficRoadData& road, const TrafficLaneData& path, double since);
    void BuildPathWaits(MapTrafficData& map);
    // The lanes whose links lead into each lane of the active map (by LaneIndexOf), for the
    // spawn's look behind the start of its lane.
    void BuildIncomingLinks(MapTrafficData& map);
    size_t LaneIndexOf(const TrafficLaneData& lane) const;   // SIZE_MAX: not a lane of the active map
    bool LanesBeforeHoldCarNear(const TrafficLaneData& lane, float metres) const;
    std::vector<uint32_t> m_incomingStart;   // per lane (and one past the last): its first entry in m_incoming
    std::vector<const TrafficLaneData*> m_incoming;
    std::vector<PathWait> m_pathWait;
    std::vector<uint32_t> m_pathBase;   // per road: its first slot in m_pathWait
    // Per lane in visit order: its slot in m_pathWait when it takes turns, else kNoTurnSlot
    // (read densely, so a car waiting for a path reads no record of it or of its road
    // until the paths that hold it back are clear).
    std::vector<uint32_t> m_turnSlot;
    double m_clock = 0;                 // step time of the movement passes run on the active map
    uint64_t m_passNo = 1;
    float UpdateAICalculationModeImpl(AIVehicleLaneData& LaneData, TrafficLaneData& CurLane, platform::Vec3 Position);
    platform::Routine DoDespawnAllTraffic();
    // Placement passes; the physics pass returns false when the whole step must end.
    void PlaceRoadFrame(TrafficRoadData& road);
    bool PlaceRoadPhysics(TrafficRoadData& road);
    void PlaceVehicle(VehicleTrafficData& v);
    bool MayRaycast(const VehicleTrafficData& v, int32_t mode, float dt) const;
    bool ValidateMap(MapTrafficData& map, int32_t mapId, std::string& error);
    bool IsActive() const;
    bool ChangeLaneForSiren(TrafficRoadData& road, size_t laneIndex, size_t entryIndex);
    void SettleLaneChange(VehicleTrafficData& v, float DeltaTime);
    bool SirenBehind(const TrafficLaneData& lane, const AIVehicleLaneData& e, platform::Vec3 carPos) const;
    struct SirenState {
        bool on = false;
        platform::Vec3 pos;
        platform::Vec2 fwd;
    };
    SirenState m_siren;   // read once per pass, with the monitored points
    void RefreshMonitored();
    void BuildLaneOrder(MapTrafficData& map);
    // A link of a lane of the active map (links are checked when the map is activated).
    TrafficLaneData& LaneAt(const JointLaneData& j) {
        return ActiveMapTrafficData->RoadData[size_t(j.RoadID)].Lanes[size_t(j.LaneID)];
    }
    // The active map's lanes in visit order (road by road, each road's lanes by index):
    // each lane's entry count, kept by the lane's entry list itself; the lane records;
    // each road's first lane; and every lane's links as lane indices, in JointLanes'
    // order, in one flat array (TrafficLaneData::LinkOffset). Built by SetActiveMap.
    std::vector<uint32_t> m_laneCount;
    std::vector<TrafficLaneData*> m_lanePtr;
    std::vector<uint32_t> m_roadFirstLane;
    std::vector<uint32_t> m_links;
    // Per lane in visit order (and one past the last): its first entry in m_hold, the lanes
    // of its road (as lane indices) whose cars hold it back at a junction. Made from the
    // conflict tables and don't-wait flags when the map is activated.
    std::vector<uint32_t> m_holdStart;
    std::vector<uint32_t> m_hold;
    // Link k of a lane of the active map.
    TrafficLaneData& LinkTarget(const TrafficLaneData& lane, int32_t k) const {
        return *m_lanePtr[m_links[lane.LinkOffset + uint32_t(k)]];
    }
    // Link k of any lane: through the flat array for a lane of the active map, else by
    // the link's road and lane.
    const TrafficLaneData& LinkedLane(const TrafficLaneData& lane, size_t k) const {
        if (lane.LaneIndex >= 0) return LinkTarget(lane, int32_t(k));
        const JointLaneData& j = lane.JointLanes[k];
        return ActiveMapTrafficData->RoadData[size_t(j.RoadID)].Lanes[size_t(j.LaneID)];
    }
    void UnbindLanes();
    // The movement pass asks for the record of the kLanesAhead-th occupied lane after the
    // one whose cars it moves: a lane's own work is far shorter than a trip to memory for
    // its record. The occupied lanes are listed once as a pass starts (m_aheadList, in
    // visit order): the pass itself reads the counts live, and a lane filled or emptied
    // during the pass only costs one request more or less.
    // Only on networks whose lane records do not stay in a core's cache (m_lookAhead, set
    // when the map is activated).
    static constexpr uint32_t kLanesAhead = 4;
    bool m_lookAhead = false;
    std::vector<uint32_t> m_aheadList;   // room for every lane; the first m_aheadEnd are listed
    uint32_t m_aheadEnd = 0, m_aheadPos = 0;
    void StartLookAhead();
    void LookAheadFrom(uint32_t visiting);
    // Whether lane i of `road` (a road of the active map) holds entries, read from the
    // dense counts so the lane's record is not touched.
    bool LaneOccupied(const TrafficRoadData& road, size_t i) const {
        const size_t r = size_t(&road - ActiveMapTrafficData->RoadData.data());
        if (r + 1 >= m_roadFirstLane.size() || i >= m_roadFirstLane[r + 1] - m_roadFirstLane[r])
            return !road.Lanes[i].ActiveAIVehicles.empty();   // not a lane the map was activated with
        return m_laneCount[m_roadFirstLane[r] + i] != 0;
    }
    // Console forms.
    void SpawnRandomTrafficVehicleAny() { SpawnRandomTrafficVehicle(-1, -1); }
    void AddMonitoredTransformByPath(std::string path);
    // A spawn refusal: logged once a frame per distinct line, so a spawn loop
    // over a map or template set that cannot work writes one line, not thousands.
    void SpawnError(const std::string& line);
    void BackPassMemoryWithHugePages();
    int m_spawnErrorFrame = -1;
    std::vector<std::string> m_spawnErrorsThisFrame;

    Stats m_stats;
    bool m_despawning = false;
    bool m_inPass = false;
    std::vector<MonitoredPoint> m_monitor;   // positions of the monitored points for the running pass
    // Per road of the active map: may hold an entry in mode 0-2 (set whenever one may have
    // arrived, made exact by each movement pass over the road). The placement passes skip
    // roads without, which only hold far entries they would skip one by one.
    std::vector<uint8_t> m_roadNear;
    // Per road of the active map: the entries on its lanes. Kept by every operation of
    // the manager that adds, moves or removes an entry; the passes skip roads at 0.
    std::vector<uint32_t> m_roadEntries;
    // Per spawned car, by vehicle id: the state the movement pass reads every step. The
    // car's record in CarObjects points here (see VehicleTrafficData), so the record's
    // getters and setters, the AI controller's writes and the pass see one copy.
    std::vector<VehicleHotState> m_carHot;
    void CountEntry(int32_t road, int delta) {
        if (road >= 0 && size_t(road) < m_roadEntries.size())
            m_roadEntries[size_t(road)] = uint32_t(int64_t(m_roadEntries[size_t(road)]) + delta);
    }
    void MarkRoadNear(int32_t road) {
        if (road >= 0 && size_t(road) < m_roadNear.size()) m_roadNear[size_t(road)] = 1;
    }
};
