// A traffic car's own physical controller. While the car follows its lane the
// traffic manager moves it as a kinematic body and the handler keeps health,
// effects and hazard lights; when the car is struck it detaches from the lane
// and, by the host's StruckAction (the manager's TrafficActionWhenHit), becomes a
// physical body or drives itself back to its lane.
//
// It knows the traffic manager only as an AICarHost (AICarHost.h): the scene's
// settings and effects come from AICarHost::Current(), and the car's record from
// the host that spawned it, which hands both record and itself over at Setup.
//
// The handler's transform is the car's pose; effect objects it creates are its
// children. It holds non-owning handles to the body, wheel colliders, renderer
// and the manager's record of the car (SelfVehicleData, which the manager clears
// before it discards its records).
#pragma once

#include "ai_vehicle/AICarHost.h"
#include "platform/core/math.h"
#include "platform/nav/nav.h"
#include "platform/scene/scene.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class RigidBody;
class WheelCollider;
class AudioSource;
class ParticleSystem;
class MeshRenderer;
class Material;
struct Collision;
}  // namespace platform
struct VehicleTrafficData;

struct AICarVehicleData {
    // The mesh path to waypoint CurPathId; empty (no value) when the next tick must
    // calculate a new one.
    std::optional<platform::NavMeshPath> Path;
    std::vector<platform::Vec3> GeneratedPath;
    int32_t CurPathId = 0;
    int32_t CornerId = 0;
    bool HasReachedDestination = false;
    bool HasPathGenerated = false;
    float DistanceToReachWaypoint = 15;

    void reflect(platform::Fields& f);
};

struct AICarVehicleConfig {
    std::vector<platform::Ref<platform::Transform>> WheelTransforms;   // 0 and 1 are the steered front wheels
    std::vector<platform::Vec3> FrontWheelsInitalRotations;
    std::vector<platform::Vec3> RearWheelsInitialRotations;
    std::vector<platform::Ref<platform::WheelCollider>> FrontWheels;
    std::vector<platform::Ref<platform::WheelCollider>> RearWheels;
    platform::Vec3 CenterOfMass;
    float ForwardStiffness = 0;
    float SidewaysStiffness = 0;
    float RigidbodyDrag = 0.05f;
    float DamageTaken = 0;
    float MaxSteer = 20;               // degrees
    float MaxSpeed = 80;               // miles per hour
    float MaxReverseSpeed = 15;        // miles per hour backward; a reversing car brakes above it
    float SpeedPercentLimitSteer = 0.7f;
    float MaxSteerLimit = 0.9f;
    float Slip = 1;
    float Drag = 1;
    float ForceAmount = 5500;

    void reflect(platform::Fields& f);
};

struct AICarInputs {
    float InputAcceleration = 0;
    float InputBrake = 0;
    float InputHorizontal = 0;
    float InputVertical = 0;
    float InputNitro = 0;
    bool IsHandbrakeActive = false;
    float Speed = 0;                   // miles per hour, negative backward
    float SpeedPercent = 0;
    float WantedRPM = 0;
    float RPMPercent = 0;
    float RaycastHorizontalAdjustment = 0;
    float RaycastSpeedAdjustment = 0;
    bool WantToReverse = false;
    float WantToReverseTimer = 0;

    void reflect(platform::Fields& f);
};

class AICarHandler : public platform::Behaviour {
public:
    platform::Ref<platform::RigidBody> SelfRigidbody;
    VehicleTrafficData* SelfVehicleData = nullptr;     // the manager's record; not owned
    bool IsHazardsActive = false;
    platform::Ref<platform::Transform> HazardsActiveTransform;
    platform::Ref<platform::Transform> HazardsDisabledTrasform;
    bool HazardsCurrentlyActive = false;
    platform::Vec3 HazardsActivePos;
    platform::Vec3 HazardsDisabledPos{0, -10000, 0};
    float TimeSinceHazardsChanged = 0;
    platform::Vec3 LastVelocity;
    platform::Vec3 LastAngularVelocity;
    float TimeSinceLastImpact = 0;
    AICarVehicleData PathData;
    AICarVehicleConfig Config;
    AICarInputs Inputs;
    std::vector<float> RaycastHitDistance;
    int32_t CurRaycastId = 0;
    bool CacheIsWheelColliderActive = true;
    float VehicleHealth = 1;
    bool IsDestroyed = false;
    platform::Ref<platform::AudioSource> BurningAudioSource;
    platform::Ref<platform::ParticleSystem> SmokeParticles;
    platform::Ref<platform::ParticleSystem> SmokeEmission;   // the smoke effect's emission settings
    platform::Ref<platform::ParticleSystem> SmokeMain;       // the smoke effect's main settings
    platform::Ref<platform::ParticleSystem> FireParticles;
    platform::Ref<platform::ParticleSystem> FireEmission;
    platform::Ref<platform::GameObject> Explosion;
    platform::Ref<platform::MeshRenderer> VehicleBodyRenderer;
    std::vector<std::shared_ptr<platform::Material>> VehicleBodyMaterials;
    float VisionAngle = 80;
    float AngleInc = 20;

    // A physical car back within this ground distance (and height) of its lane entry's
    // place (LastTargetPosition) has reached its destination; it rejoins its lane where it
    // drives onto one (UpdateAIInputs, HandBackOnLane).
    static constexpr float kRejoinDistance = 5.0f;
    static constexpr float kRejoinHeight = 3.0f;
    // The hand-back itself waits until the car stands on a lane (see HandBackOnLane); a car
    // within reach that finds no lane with room under it for this long is handed back to
    // its entry's place as before.
    static constexpr float kHandBackPatience = 8.0f;
    float SecondsWithinReach = 0;   // ticks since the reached rule first held, while it waits for a lane place
    float SecondsOffLane = 0;       // ticks since the last detachment (a lane place is asked for from 2 s on)
    // A reverse that leaves the car slower than kStuckMph for kStuckReverseSeconds ends at once.
    static constexpr float kStuckMph = 1.0f;
    static constexpr float kStuckReverseSeconds = 1.0f;
    // A wreck's flames ease from their rate at the explosion down to a smoulder over this time.
    static constexpr float kFireDieDownSeconds = 20.0f;
    static constexpr float kSmoulderRate = 0.5f;   // fire particles per second
    float TimeSinceDestroyed = 0;   // seconds of ticks since the explosion

    // NewVehicleData is the record of the car in `Owner`, which reads and writes it for the car.
    void Setup(platform::RigidBody* NewRigidbody, VehicleTrafficData* NewVehicleData,
               platform::Transform* NewHazardsOffTransform, platform::Transform* NewHazardsOnTransform,
               AICarHost* Owner);
    void ResetVehicle();
    void TrafficAIUpdate();
    void TrafficAIFixedUpdate();
    void SetWheelCollidersActive(bool WantActive);
    void DetachVehicleFromRails();
    void RestorePlayerVelocity();
    void RestoreAIVelocity();
    void DamageVehicle(float DamageAmount);
    void OnWeaponAttack(float Damage);
    void UpdateVehicleStatus();
    void OnVehicleDestroyed();
    void SetHazardsActive(bool WantActive);
    void UpdateHazards();
    void UpdateAIInputs();
    void UpdateVehicle();
    void UpdateRaycasts();
    void UpdateFrontWheels();
    void UpdateRearWheels();
    void CalculateAntiRoll();
    void UpdateDestination();
    void AIInputCalculation(platform::Vec3 SourcePos, platform::Vec3 TargetPos, float& Distance);
    float FixDegrees(float Input);
    platform::Routine InitialRejoinPathDelay();
    void GenerateRejoinPath();
    platform::Routine GeneratePath(platform::Vec3 Destination);
    void DebugBringOffRoad();
    // The host's answer to AskLanePlace: the car's lane entry now stands where the car is,
    // so the car rejoins its lane there (reached, then put back as by the reached rule).
    void HandBackOnLane();

    // The contact handler: `report` is the engine's contact, or nullptr (DebugBringOffRoad).
    void OnContact(const platform::Collision* report);
    // The contact sound for a relative speed (m/s): the big clip from 30 m/s, and its volume.
    static bool IsBigHit(float speed);
    static float HitVolume(float speed);

    // ---- console reach for testers and demos
    // Names the traffic car nearest the first monitored point (the player) that is on its
    // lane and intact "DebugTrafficCar" (the previous one gets its own name back), with an
    // info line giving its id and distance. Answers the id, or -1 (with an error line)
    // when there is none.
    int32_t DebugSelectNearestToPlayer();
    // Strikes this car as the player would at `Speed` m/s from its left: the contact
    // handler with a report on the player's layer, then the body is thrown to the right.
    void DebugStrike(float Speed);

    // Path planning cost, kept by GeneratePath for benchmarks and tests.
    struct PlanStats {
        int32_t Started = 0;           // routines started
        int32_t Routines = 0;          // routines finished (published or ended early)
        int32_t Published = 0;         // routines that published waypoints
        int32_t Slices = 0;            // runs between two pauses
        double Seconds = 0;            // wall time inside the routines
        double MaxSliceSeconds = 0;    // the largest single run between two pauses
    };
    PlanStats PathPlanStats;

    void onCollisionEnter(const platform::Collision& collision) override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;

private:
    AICarHost* m_recordOwner = nullptr;   // the host whose record SelfVehicleData is (set with it at Setup)
    // The record's IsOnRoad and lane position; only while SelfVehicleData is set.
    bool recordOnRoad() const { return m_recordOwner->RecordOnRoad(*SelfVehicleData); }
    void setRecordOnRoad(bool onRoad) { m_recordOwner->SetRecordOnRoad(*SelfVehicleData, onRoad); }
    platform::Vec3 recordLanePosition() const { return m_recordOwner->RecordLanePosition(*SelfVehicleData); }
    bool m_isOnRoadView = true;        // IsOnRoad of the manager's record, as the console reads it
    std::string m_nameBeforeDebug;     // the object's name before DebugSelectNearestToPlayer
    void ReturnToLane();
    void SmoulderWreck(float dt);
    float m_fireRateAtExplosion = 0;
    float m_reverseStuckSeconds = 0;   // reversing without getting the car moving
};
