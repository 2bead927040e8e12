// The traffic network records: maps, roads, lanes, links, the entry that places
// one car on one lane, the manager's per-car record and the spark pool entry.
//
// Ownership: the manager owns the whole network (TrafficData) and every
// VehicleTrafficData in CarObjects. The network's shape (roads, lanes, links)
// never changes at run time, so pointers into it stay valid while the scene
// lives. Lane entries move between lanes; a car's record stays put in
// CarObjects (chunked storage: appending never moves earlier records).
#pragma once

#include "ai_vehicle/AICarHost.h"
#include "platform/core/math.h"
#include "platform/scene/scene.h"
#include "traffic/LaneEntryList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
class RigidBody;
class AudioSource;
class ParticleSystem;
}  // namespace platform

class LaneBezierHandler;
class AICarHandler;

// The enumerations of the traffic system; TrafficLaneManager derives from this,
// so they read TrafficLaneManager::BlockageType and so on.
struct TrafficTypes {
    // What a struck car does; the AI car's controller reads it (ai_vehicle/AICarHost.h).
    using ActionWhenHit = StruckCarAction;
    enum class ActionWhenFar : int32_t {
        MoveInactiveUnderground = 0,
        DisableSceneObject = 1,
    };
    enum class UpdateModes : int32_t {
        EveryFrame = 0,
        EveryPhysicsStep = 1,
    };
    enum class BlockageType : int32_t {
        Player = 0,
        AI = 1,
        PlayerSiren = 2,
        None = 3,
    };
};

// A link from the end of one lane to the start of another.
struct JointLaneData {
    int32_t RoadID = 0;
    int32_t LaneID = 0;

    JointLaneData() = default;
    JointLaneData(int32_t InRoadID, int32_t InLaneID) : RoadID(InRoadID), LaneID(InLaneID) {}
    void reflect(platform::Fields& f);
};

// One car on one lane. Hot: the movement passes walk arrays of these.
struct AIVehicleLaneData {
    int32_t VehicleID = 0;
    float VehicleProgress = 0;              // 0..1 along the lane
    float VehicleSpeed = 1;                 // speed factor: 15 * VehicleSpeed units per second
    int32_t CalculationMode = 4;            // 0 nearest .. 3 far; 4 not yet classified
    float TimeUntilNextProgressCheck = 0;   // seconds
    float TimeUntilNextDistanceCheck = 0;   // seconds
    float TimeUntilHornCanBeUsedAgain = 0;  // seconds
    TrafficTypes::BlockageType LastBlockageReason = TrafficTypes::BlockageType::None;

    AIVehicleLaneData() = default;
    explicit AIVehicleLaneData(int32_t InVehicleID, float InVehicleProgress = 0, float InSpeed = 1,
                               int32_t InCalculationMode = 4)
        : VehicleID(InVehicleID), VehicleProgress(InVehicleProgress), VehicleSpeed(InSpeed),
          CalculationMode(InCalculationMode) {}
    void reflect(platform::Fields& f);
};
static_assert(sizeof(AIVehicleLaneData) == 32);

// What the passes read of a lane's curve, copied from its LaneBezierHandler when
// the map is activated, so a step never chases the component. Not saved.
struct LaneCurveCache {
    float Length = 0;                       // the handler's GetLength(10)
    int32_t ControlPoints = 0;              // 0 straight, 1 quadratic, 2 cubic
    platform::Vec3 P0, P3, P1, P2;
    std::array<platform::Quat, 6> Dir{};    // the handler's CachedDir
    std::array<float, 6> Yaw{};             // Dir[i].eulerAngles().y, which every alignment reads
    bool Valid = false;

    // The ground-plane forward and right axes of Dir[i] (y dropped, not re-normalised);
    // worked out when asked, for the few near cars that need them.
    platform::Vec2 Fwd(size_t i) const {
        const platform::Vec3 v = Dir[i] * platform::Vec3::forward();
        return {v.x, v.z};
    }
    platform::Vec2 Right(size_t i) const {
        const platform::Vec3 v = Dir[i] * platform::Vec3::right();
        return {v.x, v.z};
    }

    platform::Vec3 position(float t, bool useBezierCurve = true) const;  // as LaneBezierHandler::GetPosition
    static int dirIndex(float t);                                        // as LaneBezierHandler::GetDirection
};

// Laid out for the passes: a visit to a lane with one car driving along reads its
// first cache line only (count, length, the entry list and its first entry inline);
// the second entry and what a lane end reads fill the second line, the curve follows;
// the authoring handles last (fields are saved by name).
struct alignas(64) TrafficLaneData {
    int32_t TotalActiveAIVehicles = 0;
    float CurveLength = 0;                  // Curve.Length, here so a step reads the lane's first lines only
    LaneEntryList<AIVehicleLaneData> ActiveAIVehicles;
    int32_t RoadID = 0;
    int32_t JointLaneCount = 0;
    // Run time, set when the map is activated: this lane's place in the manager's
    // visit order (-1 while its map is not active) and its first link in the manager's
    // flat link array (JointLaneCount links from there, in JointLanes' order).
    int32_t LaneIndex = -1;
    uint32_t LinkOffset = 0;
    bool WaitForClearIntersection = false;
    bool DontWaitForThisLane = false;

    LaneCurveCache Curve;                   // filled by TrafficLaneManager::SetActiveMap
    std::vector<JointLaneData> JointLanes;

    int32_t TotalInactiveAIVehicles = 0;
    // Junction paths of a generated network: the lanes of the same road whose curves
    // cross, merge or share a start with this one (the lane itself listed too). A
    // wait-for-clear lane with a table waits only for these; empty means no table (every
    // other lane of the road counts, as authored networks have it).
    std::vector<int32_t> ConflictLanes;
    platform::Ref<platform::Transform> StartLane;
    platform::Ref<platform::Transform> EndLane;
    platform::Ref<LaneBezierHandler> Bezier;

    void reflect(platform::Fields& f);
};
static_assert(offsetof(TrafficLaneData, ActiveAIVehicles) + LaneEntryList<AIVehicleLaneData>::kFirstInlineEnd <= 64,
              "a lane's count, length, entry list and first entry share its first line");
static_assert(offsetof(TrafficLaneData, DontWaitForThisLane) < 128, "what a lane end reads fits the second line");

struct TrafficRoadData {
    platform::Ref<platform::GameObject> RoadObj;
    int32_t LaneCount = 0;
    int32_t IntersectionID = -1;
    bool RoadClosed = false;
    std::vector<TrafficLaneData> Lanes;

    void reflect(platform::Fields& f);
};

struct MapTrafficData {
    int32_t RoadCount = 0;
    std::vector<TrafficRoadData> RoadData;

    void reflect(platform::Fields& f);
};

// What the movement pass reads and writes of a car in every step. The manager keeps
// one per spawned car in a dense array indexed by vehicle id (8 bytes a car, so the
// pass's per-car reads stay in the caches); the car's record reads and writes these
// through its getters and setters, so there is one copy of each.
struct VehicleHotState {
    float Speed = 0;
    bool IsOnRoad = true;
    bool IsChangingLane = false;
    bool IsAllowedOffRoadMovement = false;
    int8_t NextLink = -1;                   // link drawn at the end of its lane, -1 until then
};
static_assert(sizeof(VehicleHotState) == 8);

// The manager's record of one spawned car (also the shape of a car template
// entry, of which only VehicleObj is used). Speed, IsOnRoad, IsChangingLane,
// IsAllowedOffRoadMovement and NextLink are properties: a record the manager has
// spawned keeps them in the manager's dense array, any other record in itself.
struct VehicleTrafficData {
    float TimeSinceLastValidRaycast = 0;
    float LastYPoint = 0;
    float RaycastYPoint = 0;
    float LastYBezierPos = 0;
    platform::Vec3 RaycastUpVector;
    platform::Vec3 LastTargetPosition;
    platform::Vec3 LaneChangePositionOffset;

    platform::Ref<platform::GameObject> VehicleObj;
    platform::Ref<platform::RigidBody> VehicleRigidbody;
    std::vector<platform::Ref<platform::Transform>> Wheels;
    platform::Ref<platform::AudioSource> HornAudio;
    float FleeWhenHitChance = 0;
    platform::Ref<AICarHandler> CarHandler;

    float Speed() const { return m_hot->Speed; }
    void SetSpeed(float v) { m_hot->Speed = v; }
    bool IsOnRoad() const { return m_hot->IsOnRoad; }
    void SetIsOnRoad(bool v) { m_hot->IsOnRoad = v; }
    bool IsChangingLane() const { return m_hot->IsChangingLane; }
    void SetIsChangingLane(bool v) { m_hot->IsChangingLane = v; }
    bool IsAllowedOffRoadMovement() const { return m_hot->IsAllowedOffRoadMovement; }
    void SetIsAllowedOffRoadMovement(bool v) { m_hot->IsAllowedOffRoadMovement = v; }
    int8_t NextLink() const { return m_hot->NextLink; }
    void SetNextLink(int8_t v) { m_hot->NextLink = v; }

    // The manager moves the record's hot state into its dense array (copying the values
    // there) and points it there; Unbind takes the values back into the record.
    void BindHotState(VehicleHotState* slot) {
        *slot = *m_hot;
        m_hot = slot;
    }
    void UnbindHotState() {
        m_ownHot = *m_hot;
        m_hot = &m_ownHot;
    }
    void RebindHotState(VehicleHotState* slot) { m_hot = slot; }   // the dense array moved; values already there

    VehicleTrafficData() = default;
    explicit VehicleTrafficData(platform::GameObject* InObj,
                                std::vector<platform::Ref<platform::Transform>> InWheels = {},
                                platform::AudioSource* InHorn = nullptr, platform::RigidBody* InBody = nullptr,
                                AICarHandler* InHandler = nullptr);
    // A copy holds its own hot state (the values of the original).
    VehicleTrafficData(const VehicleTrafficData& o);
    VehicleTrafficData& operator=(const VehicleTrafficData& o);
    void reflect(platform::Fields& f);

private:
    VehicleHotState m_ownHot;
    VehicleHotState* m_hot = &m_ownHot;
};

// One pooled spark effect.
struct SparkData {
    platform::Ref<platform::GameObject> Obj;
    platform::Ref<platform::ParticleSystem> Particle;

    SparkData() = default;
    explicit SparkData(platform::GameObject* InObj);   // stops the effect (children included)
    void reflect(platform::Fields& f);
};
