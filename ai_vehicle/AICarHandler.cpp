#include "ai_vehicle/AICarHandler.h"

#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"
#include "traffic/TrafficLaneManager.h"

#include <cmath>

using namespace platform;

// ---------------------------------------------------------------- records

void AICarVehicleData::reflect(Fields& f) {
    f("GeneratedPath", GeneratedPath);
    f("CurPathId", CurPathId);
    f("CornerId", CornerId);
    f("HasReachedDestination", HasReachedDestination);
    f("HasPathGenerated", HasPathGenerated);
    f("DistanceToReachWaypoint", DistanceToReachWaypoint);
}

void AICarVehicleConfig::reflect(Fields& f) {
    f("WheelTransforms", WheelTransforms);
    f("FrontWheelsInitalRotations", FrontWheelsInitalRotations);
    f("RearWheelsInitialRotations", RearWheelsInitialRotations);
    f("FrontWheels", FrontWheels);
    f("RearWheels", RearWheels);
    f("CenterOfMass", CenterOfMass);
    f("ForwardStiffness", ForwardStiffness);
    f("SidewaysStiffness", SidewaysStiffness);
    f("RigidbodyDrag", RigidbodyDrag);
    f("DamageTaken", DamageTaken);
    f("MaxSteer", MaxSteer);
    f("MaxSpeed", MaxSpeed);
    f("SpeedPercentLimitSteer", SpeedPercentLimitSteer);
    f("MaxSteerLimit", MaxSteerLimit);
    f("Slip", Slip);
    f("Drag", Drag);
    f("ForceAmount", ForceAmount);
}

void AICarInputs::reflect(Fields& f) {
    f("InputAcceleration", InputAcceleration);
    f("InputBrake", InputBrake);
    f("InputHorizontal", InputHorizontal);
    f("InputVertical", InputVertical);
    f("InputNitro", InputNitro);
    f("IsHandbrakeActive", IsHandbrakeActive);
    f("Speed", Speed);
    f("SpeedPercent", SpeedPercent);
    f("WantedRPM", WantedRPM);
    f("RPMPercent", RPMPercent);
    f("RaycastHorizontalAdjustment", RaycastHorizontalAdjustment);
    f("RaycastSpeedAdjustment", RaycastSpeedAdjustment);
    f("WantToReverse", WantToReverse);
    f("WantToReverseTimer", WantToReverseTimer);
}

void AICarHandler::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("SelfRigidbody", SelfRigidbody);
    f("IsHazardsActive", IsHazardsActive);
    f("HazardsActiveTransform", HazardsActiveTransform);
    f("HazardsDisabledTrasform", HazardsDisabledTrasform);
    f("HazardsCurrentlyActive", HazardsCurrentlyActive);
    f("HazardsActivePos", HazardsActivePos);
    f("HazardsDisabledPos", HazardsDisabledPos);
    f("TimeSinceHazardsChanged", TimeSinceHazardsChanged);
    f("LastVelocity", LastVelocity);
    f("LastAngularVelocity", LastAngularVelocity);
    f("TimeSinceLastImpact", TimeSinceLastImpact);
    f("PathData", PathData);
    f("Config", Config);
    f("Inputs", Inputs);
    f("RaycastHitDistance", RaycastHitDistance);
    f("CurRaycastId", CurRaycastId);
    f("CacheIsWheelColliderActive", CacheIsWheelColliderActive);
    f("VehicleHealth", VehicleHealth);
    f("IsDestroyed", IsDestroyed);
    f("BurningAudioSource", BurningAudioSource);
    f("SmokeParticles", SmokeParticles);
    f("FireParticles", FireParticles);
    f("Explosion", Explosion);
    f("VehicleBodyRenderer", VehicleBodyRenderer);
    f("VisionAngle", VisionAngle);
    f("AngleInc", AngleInc);
    f.method("DetachVehicleFromRails", &AICarHandler::DetachVehicleFromRails);
    f.method("ResetVehicle", &AICarHandler::ResetVehicle);
    f.method("DamageVehicle", &AICarHandler::DamageVehicle);
    f.method("OnWeaponAttack", &AICarHandler::OnWeaponAttack);
    f.method("DebugBringOffRoad", &AICarHandler::DebugBringOffRoad);
}

// ---------------------------------------------------------------- set-up and reset

void AICarHandler::Setup(RigidBody* NewRigidbody, VehicleTrafficData* NewVehicleData, Transform* NewHazardsOffTransform,
                         Transform* NewHazardsOnTransform) {
    SelfRigidbody = Ref<RigidBody>(NewRigidbody);
    SelfVehicleData = NewVehicleData;
    HazardsActiveTransform = Ref<Transform>(NewHazardsOnTransform);
    HazardsDisabledTrasform = Ref<Transform>(NewHazardsOffTransform);
    HazardsActivePos = NewHazardsOffTransform ? NewHazardsOffTransform->localPosition() : Vec3::zero();
    TimeSinceLastImpact = 0;
    Config.FrontWheelsInitalRotations.clear();
    for (const auto& w : Config.FrontWheels)
        if (WheelCollider* wc = w.get()) Config.FrontWheelsInitalRotations.push_back(wc->transform().localEulerAngles());
    Config.RearWheelsInitialRotations.clear();
    for (const auto& w : Config.RearWheels)
        if (WheelCollider* wc = w.get()) Config.RearWheelsInitialRotations.push_back(wc->transform().localEulerAngles());
    if (NewRigidbody) NewRigidbody->setCenterOfMass(NewRigidbody->centerOfMass() + Config.CenterOfMass);
    if (MeshRenderer* r = VehicleBodyRenderer.get()) VehicleBodyMaterials = r->materials();
    UpdateVehicleStatus();
}

void AICarHandler::ResetVehicle() {
    if (IsDestroyed && !VehicleBodyMaterials.empty())
        if (MeshRenderer* r = VehicleBodyRenderer.get()) r->setMaterials(VehicleBodyMaterials);
    VehicleHealth = 1;
    IsDestroyed = false;
    SetHazardsActive(false);
    if (ParticleSystem* smoke = SmokeParticles.get()) {
        destroy(&smoke->gameObject());
        SmokeParticles = {};
        SmokeEmission = {};
        SmokeMain = {};
    }
    if (ParticleSystem* fire = FireParticles.get()) {
        destroy(&fire->gameObject());
        FireParticles = {};
        FireEmission = {};
    }
    if (GameObject* ex = Explosion.get()) {
        destroy(ex);
        Explosion = {};
    }
}

void AICarHandler::onDestroy() { SelfVehicleData = nullptr; }

// ---------------------------------------------------------------- ticks

void AICarHandler::TrafficAIUpdate() {
    if (IsDestroyed) {
        Inputs.InputAcceleration = 0;
        Inputs.InputBrake = 1;
        Inputs.InputHorizontal = 0;
        Inputs.InputVertical = 0;
        Inputs.InputNitro = 0;
        Inputs.IsHandbrakeActive = true;
        Inputs.WantedRPM = 0;
        Inputs.Speed = 0;
        Inputs.SpeedPercent = 0;
        return;
    }
    const float dt = Time::deltaTime();
    TimeSinceLastImpact += dt;
    UpdateHazards();
    if (VehicleHealth <= 0) {
        VehicleHealth -= dt / 20.0f;
        UpdateVehicleStatus();
    }
    TrafficLaneManager* m = TrafficLaneManager::Instance;
    if (m && m->TrafficActionWhenHit == TrafficLaneManager::ActionWhenHit::SmartAIDynamicallyRejoin &&
        SelfVehicleData && !SelfVehicleData->IsOnRoad) {
        UpdateAIInputs();
        UpdateVehicle();
        UpdateRaycasts();
    }
}

void AICarHandler::TrafficAIFixedUpdate() {
    TrafficLaneManager* m = TrafficLaneManager::Instance;
    if (!m || m->TrafficActionWhenHit != TrafficLaneManager::ActionWhenHit::SmartAIDynamicallyRejoin) return;
    if (RigidBody* b = SelfRigidbody.get()) {
        LastVelocity = b->velocity();
        LastAngularVelocity = b->angularVelocity();
    }
    UpdateFrontWheels();
    UpdateRearWheels();
}

void AICarHandler::SetWheelCollidersActive(bool WantActive) {
    if (CacheIsWheelColliderActive == WantActive) return;
    CacheIsWheelColliderActive = WantActive;
    for (const auto& w : Config.FrontWheels)
        if (WheelCollider* wc = w.get()) wc->setEnabled(WantActive);
    for (const auto& w : Config.RearWheels)
        if (WheelCollider* wc = w.get()) wc->setEnabled(WantActive);
}

void AICarHandler::DetachVehicleFromRails() {
    if (IsDestroyed) return;
    TrafficLaneManager* m = TrafficLaneManager::Instance;
    if (!m) return;
    RigidBody* b = SelfRigidbody.get();
    switch (m->TrafficActionWhenHit) {
        case TrafficLaneManager::ActionWhenHit::NothingIgnoreCollisions:
            return;
        case TrafficLaneManager::ActionWhenHit::StopBecomePhysical:
            SetWheelCollidersActive(true);
            if (SelfVehicleData) SelfVehicleData->IsOnRoad = false;
            SetHazardsActive(true);
            if (b) {
                b->setKinematic(false);
                b->setUseGravity(true);
                b->setInterpolate(false);
            }
            return;
        case TrafficLaneManager::ActionWhenHit::SmartAIDynamicallyRejoin:
            SetWheelCollidersActive(true);
            if (SelfVehicleData) SelfVehicleData->IsOnRoad = false;
            if (b) {
                b->setKinematic(false);
                b->setUseGravity(true);
            }
            startRoutine(InitialRejoinPathDelay());
            return;
    }
    log::error("This TrafficLaneManager action when hit does is not setup on how to handle a collision!");
}

void AICarHandler::RestorePlayerVelocity() {
    log::info("Developer notice! Call RestorePlayerVelocity in your vehicle script here!");
}

void AICarHandler::RestoreAIVelocity() {
    if (RigidBody* b = SelfRigidbody.get()) {
        b->setVelocity(LastVelocity);
        b->setAngularVelocity(LastAngularVelocity);
    }
}

// ---------------------------------------------------------------- damage and hazards

void AICarHandler::DamageVehicle(float DamageAmount) {
    VehicleHealth -= DamageAmount / 100.0f;
    UpdateVehicleStatus();
}

void AICarHandler::OnWeaponAttack(float Damage) {
    if (IsDestroyed) return;
    VehicleHealth -= Damage * 5.0f / 100.0f;
    UpdateVehicleStatus();
    DetachVehicleFromRails();
}

// Health-driven effects (smoke, fire, explosion) arrive with the damage work.
void AICarHandler::UpdateVehicleStatus() {}

void AICarHandler::OnVehicleDestroyed() {
    IsDestroyed = true;
    TrafficLaneManager* m = TrafficLaneManager::Instance;
    MeshRenderer* r = VehicleBodyRenderer.get();
    if (m && r && !VehicleBodyMaterials.empty())
        r->setMaterials(std::vector<std::shared_ptr<Material>>(r->materials().size(), m->BurntMaterial));
}

namespace {
void placeLocal(const Ref<Transform>& t, Vec3 p) {
    if (Transform* tr = t.get()) tr->setLocalPosition(p);
}
}  // namespace

void AICarHandler::SetHazardsActive(bool WantActive) {
    IsHazardsActive = WantActive;
    if (WantActive) {
        placeLocal(HazardsActiveTransform, HazardsActivePos);
        placeLocal(HazardsDisabledTrasform, HazardsDisabledPos);
    } else {
        placeLocal(HazardsActiveTransform, HazardsDisabledPos);
        placeLocal(HazardsDisabledTrasform, HazardsActivePos);
    }
}

void AICarHandler::UpdateHazards() {
    if (IsHazardsActive) {
        if (TimeSinceHazardsChanged >= 1) {
            TimeSinceHazardsChanged = 0;
            HazardsCurrentlyActive = !HazardsCurrentlyActive;
            if (HazardsCurrentlyActive) {
                placeLocal(HazardsActiveTransform, HazardsActivePos);
                placeLocal(HazardsDisabledTrasform, HazardsDisabledPos);
            } else {
                placeLocal(HazardsDisabledTrasform, HazardsActivePos);
                placeLocal(HazardsActiveTransform, HazardsDisabledPos);
            }
        } else {
            TimeSinceHazardsChanged += Time::deltaTime();
        }
    } else if (HazardsCurrentlyActive) {
        HazardsCurrentlyActive = false;
        placeLocal(HazardsActiveTransform, HazardsDisabledPos);
        placeLocal(HazardsDisabledTrasform, HazardsActivePos);
    }
}

// ---------------------------------------------------------------- driving and path finding
// The physical driving, vision rays and the path back to the lane arrive with the
// driving work; until then a struck car under SmartAIDynamicallyRejoin rolls freely.

void AICarHandler::UpdateAIInputs() {}
void AICarHandler::UpdateVehicle() {}
void AICarHandler::UpdateRaycasts() {}
void AICarHandler::UpdateFrontWheels() {}
void AICarHandler::UpdateRearWheels() {}
void AICarHandler::CalculateAntiRoll() {}
void AICarHandler::UpdateDestination() {}
void AICarHandler::AIInputCalculation(Vec3 SourcePos, Vec3 TargetPos, float& Distance) {
    Distance = Vec3::distance(SourcePos, TargetPos);
}
float AICarHandler::FixDegrees(float Input) {
    if (!std::isfinite(Input)) return 0;
    Input = std::fmod(Input, 360.0f);   // the same value the add/subtract loops reach
    if (Input < 0) Input += 360.0f;
    if (Input > 180.0f) Input -= 360.0f;
    return Input >= 0 ? Input - 180.0f : Input + 180.0f;
}

Routine AICarHandler::InitialRejoinPathDelay() {
    co_await WaitSeconds{2.0f};
    GenerateRejoinPath();
}

void AICarHandler::GenerateRejoinPath() {}

Routine AICarHandler::GeneratePath(Vec3 /*Destination*/) { co_return; }

// The contact handler without a report: no sound, spark or damage; a car on its lane
// is detached unless it was struck less than 0.1 s ago.
void AICarHandler::DebugBringOffRoad() {
    if (IsDestroyed || TimeSinceLastImpact < 0.1f) return;
    TimeSinceLastImpact = 0;
    if (SelfVehicleData && SelfVehicleData->IsOnRoad) DetachVehicleFromRails();
}
