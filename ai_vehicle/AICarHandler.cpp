#include "ai_vehicle/AICarHandler.h"

#include "common/layers.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"

#include "platform/core/random.h"
#include "platform/nav/nav.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>

using namespace platform;

namespace {

// A copy of an effect template as a child of the car, placed as given; its particle
// effect (on the copy or below it), or nullptr (with an error line, and the copy
// removed) when the template has none.
ParticleSystem* attachEffect(const GameObject& tpl, Transform& car, Vec3 localPos, Vec3 localEuler) {
    GameObject* g = instantiate(&tpl, &car);
    if (!g) return nullptr;
    g->transform().setLocalPosition(localPos);
    g->transform().setLocalEulerAngles(localEuler);
    g->transform().setLocalScale(Vec3::one());
    ParticleSystem* ps = g->getComponentInChildren<ParticleSystem>(true);
    if (!ps) {
        log::error("Effect template \"" + tpl.name() + "\" has no particle effect; it is not shown");
        destroy(g);
    }
    return ps;
}

}  // namespace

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
    f("MaxReverseSpeed", MaxReverseSpeed);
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
    f.method("DebugSelectNearestToPlayer", &AICarHandler::DebugSelectNearestToPlayer);
    f.method("DebugStrike", &AICarHandler::DebugStrike);
    // Read by the console; the manager's record is the truth (loading it changes nothing).
    m_isOnRoadView = SelfVehicleData ? recordOnRoad() : true;
    f("IsOnRoad", m_isOnRoadView);
}

// ---------------------------------------------------------------- set-up and reset

void AICarHandler::Setup(RigidBody* NewRigidbody, VehicleTrafficData* NewVehicleData, Transform* NewHazardsOffTransform,
                         Transform* NewHazardsOnTransform, AICarHost* Owner) {
    SelfRigidbody = Ref<RigidBody>(NewRigidbody);
    SelfVehicleData = NewVehicleData;
    m_recordOwner = Owner;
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
    TimeSinceDestroyed = 0;
    SetHazardsActive(false);
    // The burning loop ends with the fire it belongs to.
    if (AudioSource* burn = BurningAudioSource.get()) burn->stop();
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
        SmoulderWreck(Time::deltaTime());
        return;
    }
    const float dt = Time::deltaTime();
    TimeSinceLastImpact += dt;
    UpdateHazards();
    if (VehicleHealth <= 0) {
        VehicleHealth -= dt / 20.0f;
        UpdateVehicleStatus();
    }
    AICarHost* m = AICarHost::Current();
    if (m && m->StruckAction() == StruckCarAction::SmartAIDynamicallyRejoin && SelfVehicleData && !recordOnRoad()) {
        UpdateAIInputs();
        UpdateVehicle();
        UpdateRaycasts();
    }
}

void AICarHandler::TrafficAIFixedUpdate() {
    AICarHost* m = AICarHost::Current();
    if (!m || m->StruckAction() != StruckCarAction::SmartAIDynamicallyRejoin) return;
    if (RigidBody* b = SelfRigidbody.get()) {
        LastVelocity = b->velocity();
        LastAngularVelocity = b->angularVelocity();
    }
    UpdateFrontWheels();
    UpdateRearWheels();
    // A body that came to rest sleeps, and torque on its wheels alone does not wake it.
    if (RigidBody* b = SelfRigidbody.get(); b && !b->isKinematic() && b->isSleeping() &&
                                               (Inputs.InputAcceleration != 0 || Inputs.WantedRPM != 0))
        b->wakeUp();
}

void AICarHandler::SetWheelCollidersActive(bool WantActive) {
    // Relies on the cached flag matching the colliders' real state, so they must be switched only
    // through this method.
    if (CacheIsWheelColliderActive == WantActive) return;
    CacheIsWheelColliderActive = WantActive;
    for (const auto& w : Config.FrontWheels)
        if (WheelCollider* wc = w.get()) wc->setEnabled(WantActive);
    for (const auto& w : Config.RearWheels)
        if (WheelCollider* wc = w.get()) wc->setEnabled(WantActive);
}

void AICarHandler::DetachVehicleFromRails() {
    if (IsDestroyed) return;
    AICarHost* m = AICarHost::Current();
    if (!m) return;
    RigidBody* b = SelfRigidbody.get();
    switch (m->StruckAction()) {
        case StruckCarAction::NothingIgnoreCollisions:
            return;
        case StruckCarAction::StopBecomePhysical:
            SetWheelCollidersActive(true);
            if (SelfVehicleData) setRecordOnRoad(false);
            SetHazardsActive(true);
            if (b) {
                b->setKinematic(false);
                b->setUseGravity(true);
                b->setInterpolate(false);
            }
            return;
        case StruckCarAction::SmartAIDynamicallyRejoin:
            SecondsWithinReach = 0;
            SecondsOffLane = 0;
            SetWheelCollidersActive(true);
            if (SelfVehicleData) setRecordOnRoad(false);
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
    // Puts back the velocities sampled by the latest TrafficAIFixedUpdate, which takes samples
    // only in the SmartAIDynamicallyRejoin mode.
    if (RigidBody* b = SelfRigidbody.get()) {
        b->setVelocity(LastVelocity);
        b->setAngularVelocity(LastAngularVelocity);
    }
}

// ---------------------------------------------------------------- damage and hazards

void AICarHandler::DamageVehicle(float DamageAmount) {
    // DamageAmount is in percent of full health: 25 takes 0.25 from the 0 to 1 scale, and health
    // may go below zero. The car stays on its lane, unlike after OnWeaponAttack.
    VehicleHealth -= DamageAmount / 100.0f;
    UpdateVehicleStatus();
}

// A weapon counts five times its damage: 4 takes 0.2, and 20 takes full health down to 0. The
// status is updated before detaching, so a shot that wrecks the car makes DetachVehicleFromRails
// return at once.
void AICarHandler::OnWeaponAttack(float Damage) {
    if (IsDestroyed) return;
    VehicleHealth -= Damage * 5.0f / 100.0f;
    UpdateVehicleStatus();
    DetachVehicleFromRails();
}

void AICarHandler::UpdateVehicleStatus() {
    if (IsDestroyed) return;
    AICarHost* m = AICarHost::Current();
    if (!m) return;
    Transform& self = transform();
    const float h = VehicleHealth;
    if (GameObject* tpl = m->SmokeEffect(); tpl && h <= 0.75f) {
        if (!SmokeParticles.get()) {
            if (ParticleSystem* ps = attachEffect(*tpl, self, {0, 0, 0}, {-90, 0, 0})) {
                SmokeParticles = Ref<ParticleSystem>(ps);
                SmokeEmission = SmokeParticles;
                SmokeMain = SmokeParticles;
            }
        }
        if (ParticleSystem* e = SmokeEmission.get()) e->emission.rateOverTime = (1 - h) * 2;
        if (ParticleSystem* mm = SmokeMain.get())
            mm->main.startColor = Color::lerp(Color::white(), Color{0.5f, 0.5f, 0.5f, 1}, mathf::clamp01(1 - h));
    }
    if (GameObject* tpl = m->FireEffect(); tpl && h <= 0) {
        if (!FireParticles.get()) {
            if (ParticleSystem* ps = attachEffect(*tpl, self, {0, 1.5f, 0}, {-90, 0, 0})) {
                FireParticles = Ref<ParticleSystem>(ps);
                FireEmission = FireParticles;
            }
        }
        if (AudioSource* burn = BurningAudioSource.get()) {
            if (!burn->isPlaying()) burn->play();
            burn->volume = 1 - h;
        }
        if (ParticleSystem* e = FireEmission.get()) e->emission.rateOverTime = (1 - h) * 5;
    }
    if (GameObject* tpl = m->ExplosionEffect(); tpl && h <= -0.5f) {
        if (!Explosion.get()) {
            GameObject* ex = instantiate(tpl, &self);
            if (ex) {
                ex->transform().setLocalPosition(Vec3::zero());
                ex->transform().setLocalEulerAngles(Vec3::zero());
                ex->transform().setLocalScale(Vec3::one());
            }
            Explosion = Ref<GameObject>(ex);
        }
        OnVehicleDestroyed();
    }
}

void AICarHandler::OnVehicleDestroyed() {
    IsDestroyed = true;
    TimeSinceDestroyed = 0;
    m_fireRateAtExplosion = FireEmission.get() ? FireEmission.get()->emission.rateOverTime : 0;
    AICarHost* m = AICarHost::Current();
    MeshRenderer* r = VehicleBodyRenderer.get();
    if (m && r && !VehicleBodyMaterials.empty())
        r->setMaterials(std::vector<std::shared_ptr<Material>>(r->materials().size(), m->BurntLook()));
}

// A wreck's flames die down: the fire's emission eases from its rate at the explosion to a
// smoulder over kFireDieDownSeconds and stays there until the car is reset.
void AICarHandler::SmoulderWreck(float dt) {
    TimeSinceDestroyed += dt;
    ParticleSystem* fire = FireEmission.get();
    if (!fire) return;
    const float from = std::max(m_fireRateAtExplosion, kSmoulderRate);
    fire->emission.rateOverTime = mathf::lerp(from, kSmoulderRate, mathf::clamp01(TimeSinceDestroyed / kFireDieDownSeconds));
}

namespace {
void placeLocal(const Ref<Transform>& t, Vec3 p) {
    if (Transform* tr = t.get()) tr->setLocalPosition(p);
}
}  // namespace

// Hazards are shown by two models that trade places between HazardsActivePos, which Setup takes
// from the unlit model, and HazardsDisabledPos. They are moved as a pair so that one takes the
// place the other leaves.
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
        // Each state lasts about one second, so a full blink takes about two.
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

// ---------------------------------------------------------------- contacts

bool AICarHandler::IsBigHit(float speed) { return speed >= 30; }

// Each clip has its own scale: a small hit of 3 m/s is held at 0.3 and 15 m/s reaches 1, while a
// big hit starts at 0.75 for 30 m/s and is capped at 2 from 80 m/s.
float AICarHandler::HitVolume(float speed) {
    return IsBigHit(speed) ? mathf::clamp(speed / 40, 0.3f, 2.0f) : mathf::clamp(speed / 15, 0.3f, 1.0f);
}

void AICarHandler::onCollisionEnter(const Collision& collision) { OnContact(&collision); }

void AICarHandler::OnContact(const Collision* report) {
    if (IsDestroyed || TimeSinceLastImpact < 0.1f) return;
    TimeSinceLastImpact = 0;
    AICarHost* m = AICarHost::Current();
    bool playerDamage = false;
    if (report && m) {
        const float speed = report->relativeVelocity.length();
        // A report without a point is placed at the car itself.
        const Vec3 p = report->contacts.empty() ? transform().position() : report->contacts.front().point;
        if (speed >= 10) m->SparkAt(p);
        const bool big = IsBigHit(speed);
        const std::shared_ptr<AudioClip>& clip = m->HitClip(big);
        const float volume = HitVolume(speed);
        if (AudioSource* src = m->HitAudio()) {
            if (clip) src->playOneShot(clip, volume);
            src->pitch = random::range(0.9f, 1.1f);
            src->transform().setPosition(p);
        }
        const GameObject* other = report->gameObject;
        if (other && other->layer() >= 0 && other->layer() < 32 && (m->PlayerMask() & (1u << other->layer())) != 0) {
            VehicleHealth -= speed / 100;
            UpdateVehicleStatus();
            playerDamage = true;
        }
    }
    if (SelfVehicleData && recordOnRoad()) DetachVehicleFromRails();
    if (playerDamage) RestorePlayerVelocity();
}

// The contact handler without a contact report: no sound, spark or damage; a car on
// its lane is detached unless it was struck less than 0.1 s ago.
void AICarHandler::DebugBringOffRoad() { OnContact(nullptr); }

// ---------------------------------------------------------------- driving

namespace {
// Speed and MaxSpeed are compared in miles per hour, while the physics body works in metres per
// second: 10 m/s is about 22.4.
constexpr float kMilesPerHour = 2.23694f;   // per metre per second

// The angle in (-180, 180] after the add/subtract-360 loops; non-finite input gives 0.
float wrapDegrees(float e) {
    if (!std::isfinite(e)) return 0;
    e = std::fmod(e, 360.0f);   // the same value the loops reach
    // fmod keeps the sign, so -190 arrives here unchanged and becomes 170; 270 becomes -90 on the
    // next line, and 180 stays 180.
    if (e < 0) e += 360.0f;
    if (e > 180.0f) e -= 360.0f;
    return e;
}
}  // namespace

float AICarHandler::FixDegrees(float Input) {
    const float e = wrapDegrees(Input);
    return e >= 0 ? e - 180.0f : e + 180.0f;
}

void AICarHandler::ReturnToLane() {
    if (RigidBody* b = SelfRigidbody.get()) {
        b->setUseGravity(true);
        b->setKinematic(true);
    }
    if (SelfVehicleData) setRecordOnRoad(true);
    SetHazardsActive(false);
    SetWheelCollidersActive(false);
    PathData.HasPathGenerated = false;
    TimeSinceLastImpact = 0.1f;
    SecondsWithinReach = 0;
}

void AICarHandler::HandBackOnLane() {
    if (!SelfVehicleData || recordOnRoad() || IsDestroyed || VehicleHealth <= 0) return;
    PathData.HasReachedDestination = true;
    ReturnToLane();
}

void AICarHandler::UpdateAIInputs() {
    AICarVehicleData& d = PathData;
    SecondsOffLane += Time::deltaTime();
    if (!d.HasPathGenerated) return;
    // A burning car (health at or below 0) is about to explode: it is not handed back to its
    // lane, neither by the reached rule below nor by a reached flag left from an earlier
    // return, so it explodes where it is and stays a physical wreck there until the manager
    // finds it far from every monitored point and repairs it onto its lane. This mends our
    // own reached rule, which used to put burning cars on their lane to explode and then
    // circulate with traffic as unpushable wrecks.
    const bool burning = VehicleHealth <= 0;
    if (d.HasReachedDestination && !burning) {
        ReturnToLane();
        return;
    }
    // A published list without a waypoint is not followed.
    if (d.GeneratedPath.empty()) return;
    RigidBody* body = SelfRigidbody.get();
    const Vec3 pos = body ? body->position() : transform().position();
    // Our reached rule: back at the lane when the entry's place is within reach, or the lane
    // position the plan was made for (its last waypoint). The entry keeps moving along its
    // lanes while the car is off them, so putting the car at the entry's place there made
    // the hand-back a jump of up to 20 m and more. Extended: the car asks the manager for a
    // place on a lane under it (AskLanePlace) and keeps driving its path; the manager moves
    // the entry to where the car drives onto a lane with room and hands the car back there
    // (HandBackOnLane), moving it about a metre at most. The car asks from its first
    // published path on, wherever it is, so one driving along a lane of its direction
    // rejoins there instead of chasing its entry. A car within reach that finds no such
    // place for kHandBackPatience seconds is handed back at the nearest lane point within
    // LanePlaceLastReach, or at its entry's place as the rule had it.
    if (SelfVehicleData && !burning) {
        const Vec3 toEntry = recordLanePosition() - pos;
        const Vec3 toLast = d.GeneratedPath.back() - pos;
        const bool reached =
            (Vec2(toEntry.x, toEntry.z).length() <= kRejoinDistance && std::fabs(toEntry.y) <= kRejoinHeight) ||
            (Vec2(toLast.x, toLast.z).length() <= d.DistanceToReachWaypoint && std::fabs(toLast.y) <= kRejoinHeight);
        bool patienceOver = false;
        if (reached) {
            SecondsWithinReach += Time::deltaTime();
            patienceOver = SecondsWithinReach >= kHandBackPatience;
        }
        // Not while still thrown by the strike (a path left from an earlier detachment is
        // followed at once): from when the first new path is planned. Once the patience is
        // over the car asks for its last place: the manager hands it back at the lane point
        // nearest it within a few metres, or at its entry's place when that is nearer or
        // there is none (the entry has often driven on 100 m and more by then).
        if (SecondsOffLane >= 2 || patienceOver)
            m_recordOwner->AskLanePlace(*SelfVehicleData, pos, transform().forward(), patienceOver);
    }
    if (d.CurPathId < 0 || size_t(d.CurPathId) >= d.GeneratedPath.size()) d.CurPathId = 0;
    const bool lastWaypoint = size_t(d.CurPathId) == d.GeneratedPath.size() - 1;
    if (d.Path) {
        if (d.Path->status != NavMeshPathStatus::Complete) return;
        const std::vector<Vec3>& corners = d.Path->corners;
        if (d.CornerId < 0 || size_t(d.CornerId) >= corners.size()) {
            // No corner left to steer at (a path of one corner): a waypoint on the way counts
            // as passed; on the last one the car steers at the waypoint itself, so it drives
            // onto its lane and is handed back there (it used to count as reached, which put
            // the car at its entry's place, often well down the lane).
            if (!lastWaypoint) {
                UpdateDestination();
                return;
            }
            float distance = 0;
            AIInputCalculation(pos, d.GeneratedPath.back(), distance);
            return;
        }
        float distance = 0;
        AIInputCalculation(pos, corners[size_t(d.CornerId)], distance);
        if (lastWaypoint) return;   // corners are not advanced on the last waypoint
        if (distance <= d.DistanceToReachWaypoint) {
            ++d.CornerId;
            if (d.CornerId > int32_t(corners.size()) - 1) UpdateDestination();
        }
        return;
    }
    d.Path = NavMeshPath{};
    NavMeshHit from, to;
    if (!NavMesh::nearestPoint(pos, 150, from) || std::isinf(from.position.x)) {
        d.HasReachedDestination = true;
        return;
    }
    if (!NavMesh::nearestPoint(d.GeneratedPath[size_t(d.CurPathId)], 150, to) || std::isinf(to.position.x)) {
        d.HasReachedDestination = true;
        return;
    }
    if (NavMesh::calculatePath(from.position, to.position, *d.Path)) d.CornerId = 1;
    else d.HasReachedDestination = true;
}

// Dropping the mesh path makes the next UpdateAIInputs compute one, from the car's place at that
// time to the new waypoint.
void AICarHandler::UpdateDestination() {
    ++PathData.CurPathId;
    PathData.Path.reset();
}

void AICarHandler::AIInputCalculation(Vec3 SourcePos, Vec3 TargetPos, float& Distance) {
    AICarInputs& in = Inputs;
    const float dt = Time::deltaTime();
    // 1. bearing: the signed angle from the heading to the target, + to the right
    const float dx = SourcePos.x - TargetPos.x;
    const float dz = SourcePos.z - TargetPos.z;
    const float yaw = transform().localEulerAngles().y;
    const float e = wrapDegrees(std::atan2(dz, dx) * kRad2Deg + yaw - 90.0f);
    const float a = e >= 0 ? 180.0f - e : -e - 180.0f;
    // 2.
    Distance = Vec3::distance(SourcePos, TargetPos);
    // 3, 4. the vision fan
    in.RaycastSpeedAdjustment = 1;
    float sum = 0;
    bool close = false;
    for (size_t j = 0; j < RaycastHitDistance.size(); ++j) {
        const float hit = RaycastHitDistance[j];
        if (hit < 0) continue;
        const float E = VisionAngle != 0 ? 2 * AngleInc * float(j) / VisionAngle - 1 : 0;
        float c;
        if (mathf::approximately(E, 0)) {
            float adj = mathf::clamp(hit / 15 - 0.5f, -1.0f, 1.0f);
            if (adj <= 0) {
                adj += 0.25f;
                if (adj >= 0) adj = 0;
            }
            in.RaycastSpeedAdjustment = adj;
            close = hit <= 10;
            const float side = in.InputHorizontal > 0 ? 0.25f : -0.25f;
            c = (side - E) * (1 - hit / 30);
        } else if (E > 0) {
            c = mathf::clamp(E - 1.1f, -1.0f, 0.0f);
        } else {
            c = mathf::clamp(E + 1.1f, 0.0f, 1.0f);
        }
        sum += c;
    }
    // 5. blockage and reversing
    const bool blocked = in.RaycastSpeedAdjustment < 0 || close ||
                         (in.InputAcceleration >= 0.1f && std::fabs(in.Speed) < 5);
    if (blocked) {
        in.WantToReverseTimer += dt;
        if (in.WantToReverseTimer >= 2) {
            in.WantToReverse = true;
            in.WantToReverseTimer = 5;
        }
    } else if (in.WantToReverse) {
        in.WantToReverseTimer -= dt;
        if (in.WantToReverseTimer < 0) {
            in.WantToReverse = false;
            in.WantToReverseTimer = -8;
        }
    } else {
        in.WantToReverseTimer = mathf::moveTowards(in.WantToReverseTimer, 0, dt);
    }
    // A reverse that has not got the car moving for a second has its back to a wall: the
    // car drives forward again at once, without the cool-down, so a car boxed in between
    // an obstacle ahead (which keeps it "blocked", and so reversing) and a wall behind
    // works its way out forward and back, its steering mirrored each time. The rule above
    // alone left such cars reversing into the wall for good (a tenth of the struck cars).
    const RigidBody* self = SelfRigidbody.get();
    const float ownMph = self ? Vec3::dot(self->velocity(), transform().forward()) * kMilesPerHour : in.Speed;
    if (in.WantToReverse && std::fabs(ownMph) < kStuckMph) {
        m_reverseStuckSeconds += dt;
        if (m_reverseStuckSeconds >= kStuckReverseSeconds) {
            in.WantToReverse = false;
            in.WantToReverseTimer = 0;
            m_reverseStuckSeconds = 0;
        }
    } else {
        m_reverseStuckSeconds = 0;
    }
    // 6, 7
    in.RaycastHorizontalAdjustment = mathf::clamp(sum, -1.0f, 1.0f);
    const float maxSteer = Config.MaxSteer != 0 ? Config.MaxSteer : 1;
    in.InputHorizontal =
        mathf::clamp(a / maxSteer + (in.WantToReverse ? 0 : in.RaycastHorizontalAdjustment), -1.0f, 1.0f);
    // 8, 9
    if (in.WantToReverse) {
        // Backing out of a blockage, never faster than MaxReverseSpeed: throttle below four
        // fifths of it, rolling above, and over it a forward input, which the driving step
        // turns into the brakes against the backward motion (its step 7). Cutting the
        // throttle alone let a car roll on to 19 mph.
        // The body's own speed, not the eased Speed, which lags a push by a second.
        const float speed = ownMph;
        const float cap = Config.MaxReverseSpeed;
        in.InputAcceleration = speed < -cap ? 0.2f : (speed < -0.8f * cap ? 0.0f : -0.2f);
        in.InputHorizontal = -in.InputHorizontal;
    } else {
        in.RaycastSpeedAdjustment = mathf::clamp(in.RaycastSpeedAdjustment, 0.1f, 1.0f);
        const float maxSpeed = Config.MaxSpeed != 0 ? Config.MaxSpeed : 1;
        const float u = in.Speed > Config.MaxSpeed ? 0.0f : 1.0f;
        in.InputAcceleration =
            mathf::clamp(1 - std::fabs(in.InputHorizontal * (in.Speed / maxSpeed) * 2), -1.0f, u) * in.RaycastSpeedAdjustment;
    }
}

// Turns the inputs into speed, wheel models, brake and torque demand. The demand closes a tenth of
// the gap to its target per call: with ForceAmount 1000 and full throttle it goes 100, 190, 271. A
// throttle of the opposite sign first clears it to 0 and builds up the other way from the next
// call.
void AICarHandler::UpdateVehicle() {
    AICarInputs& in = Inputs;
    AICarVehicleConfig& c = Config;
    const float dt = Time::deltaTime();
    Transform& self = transform();
    RigidBody* body = SelfRigidbody.get();
    // 1. roll held at zero
    if (body && body->constraints() == RigidbodyConstraints::FreezeRotationZ) {
        const Vec3 e = self.localEulerAngles();
        self.setLocalEulerAngles({e.x, e.y, 0});
    }
    // 2. speed along the car's forward axis
    const Vec3 localVel = body ? self.inverseTransformDirection(body->velocity()) : Vec3::zero();
    // Limited to a change of 50 mph per second, so a dead stop from 40 mph shows fully in Speed
    // only after 0.8 s.
    in.Speed = mathf::moveTowards(in.Speed, localVel.z * kMilesPerHour, 50 * dt);
    // 3. wheel spin
    for (const Ref<Transform>& w : c.WheelTransforms)
        if (Transform* wt = w.get()) wt->rotate(Vec3(in.Speed * 70 * dt, 0, 0), Space::Self);
    // 4. steered wheel models
    auto steerModel = [&](size_t i) {
        Transform* wt = i < c.WheelTransforms.size() ? c.WheelTransforms[i].get() : nullptr;
        if (!wt || i >= c.FrontWheelsInitalRotations.size()) return;
        // Keeps the model's own x angle, which carries the wheel spin of step 3, and turns only y,
        // measured from the angle Setup recorded.
        const Quat target = Quat::euler(wt->localEulerAngles().x,
                                        c.FrontWheelsInitalRotations[i].y + in.InputHorizontal * c.MaxSteer, 0);
        wt->setLocalRotation(Quat::slerp(wt->localRotation(), target, mathf::clamp01(5 * dt)));
    };
    steerModel(0);
    if (c.WheelTransforms.size() >= 3) steerModel(1);
    // 5. handbrake
    in.IsHandbrakeActive = in.Speed > 30 && in.InputAcceleration == -1.0f;
    // The handbrake needs a throttle of exactly -1 above 30 mph, which AIInputCalculation gives
    // only when no obstacle ahead scales it down. Step 7 may still raise the brake without the
    // handbrake.
    in.InputBrake = in.IsHandbrakeActive ? 1.0f : 0.0f;
    // 6. torque demand
    if (in.InputAcceleration != 0 && ((in.InputAcceleration > 0 && in.WantedRPM >= 0) ||
                                      (in.InputAcceleration < 0 && in.WantedRPM <= 0)))
        in.WantedRPM = in.InputAcceleration * c.ForceAmount * 0.1f + in.WantedRPM * 0.9f;
    else
        in.WantedRPM = 0;
    // 7. braking against the motion
    if ((in.Speed > 1 && in.InputAcceleration < 0) || (in.Speed < -1 && in.InputAcceleration > 0)) {
        // The throttle points against the motion, so it is treated as braking. Wheel stiffness is
        // divided by Slip, so 0.35 makes it nearly three times as high.
        in.InputBrake = 1;
        c.Slip = 0.35f;
    }
    // 8.
    in.RPMPercent = c.ForceAmount != 0 ? mathf::clamp01(in.WantedRPM / c.ForceAmount) : 0;
    in.SpeedPercent = c.MaxSpeed != 0 ? mathf::clamp01(in.Speed / c.MaxSpeed) : 0;
    // 9. drag
    if (body) body->setDrag(c.Drag * c.RigidbodyDrag);
    c.Drag = mathf::lerp(c.Drag, 1, dt);
    // 10.
    if (c.FrontWheels.size() >= 2 && c.RearWheels.size() >= 2) CalculateAntiRoll();
}

// Links the two wheels of each axle so the body leans less in a bend. The caller must have checked
// that both lists hold at least two entries, because they are indexed here without a test.
void AICarHandler::CalculateAntiRoll() {
    RigidBody* body = SelfRigidbody.get();
    if (!body) return;
    float travel[2] = {0, 0};   // first and second wheel of a pair; carried over between pairs
    const Ref<WheelCollider>* pairs[2][2] = {{&Config.FrontWheels[0], &Config.FrontWheels[1]},
                                             {&Config.RearWheels[0], &Config.RearWheels[1]}};
    for (auto& pair : pairs) {
        bool grounded[2] = {false, false};
        WheelCollider* w[2] = {pair[0]->get(), pair[1]->get()};
        for (int k = 0; k < 2; ++k) {
            WheelHit hit;
            if (!w[k] || !w[k]->getGroundHit(hit)) continue;
            grounded[k] = true;
            const float y = w[k]->transform().inverseTransformPoint(hit.point).y;
            const float dist = w[k]->suspensionDistance > 0 ? w[k]->suspensionDistance : 1;
            // How far the spring hangs out, 0 fully pressed in and 1 fully extended: a contact
            // 0.45 below the hub with radius 0.35 and distance 0.2 gives 0.5.
            travel[k] = (-y - w[k]->radius) / dist;
        }
        // With travel 0.7 and 0.2, f is 50: the first wheel's side is pulled down by 50 and the
        // second, more compressed side pushed up by 50. A wheel off the ground gets no force.
        const float f = (travel[0] - travel[1]) * 100;
        if (grounded[0])
            body->addForceAtPosition(w[0]->transform().up() * -f, w[0]->transform().position());
        if (grounded[1])
            body->addForceAtPosition(w[1]->transform().up() * f, w[1]->transform().position());
    }
}

void AICarHandler::UpdateRaycasts() {
    if (AngleInc <= 0 || !std::isfinite(VisionAngle / AngleInc)) return;
    const size_t n = size_t(std::max(0.0f, std::ceil(VisionAngle / AngleInc)));
    if (n == 0) return;
    if (RaycastHitDistance.empty()) RaycastHitDistance.assign(n, -1.0f);
    if (CurRaycastId < 0 || size_t(CurRaycastId) >= RaycastHitDistance.size()) CurRaycastId = 0;
    const Vec3 dir =
        (Quat::angleAxis(AngleInc * float(CurRaycastId) - VisionAngle / 2, Vec3::up()) * transform().forward()).normalised();
    AICarHost* m = AICarHost::Current();
    RaycastHit hit;
    const bool any = m && Physics::sphereCast(transform().position(), 1, dir, hit, 15, m->ObstacleMask());
    RaycastHitDistance[size_t(CurRaycastId)] = any ? hit.distance : -1.0f;
    ++CurRaycastId;
    if (size_t(CurRaycastId) >= n) CurRaycastId = 0;
}

void AICarHandler::UpdateFrontWheels() {
    const AICarInputs& in = Inputs;
    const AICarVehicleConfig& c = Config;
    const float dt = Time::deltaTime();
    const float lim = c.SpeedPercentLimitSteer;
    const float k = mathf::clamp(lim < 1 ? (in.SpeedPercent - lim) / (1 - lim) - 1 : 0, c.MaxSteerLimit, 1.0f);
    const float slip = c.Slip != 0 ? c.Slip : 1;
    for (const Ref<WheelCollider>& ref : c.FrontWheels) {
        WheelCollider* w = ref.get();
        if (!w) continue;
        w->motorTorque = in.WantedRPM * 0.5f;
        // The handbrake frees the front wheels, so only the rear ones are braked.
        w->brakeTorque = in.IsHandbrakeActive ? 0 : in.InputBrake * c.ForceAmount;
        w->steerAngle = mathf::moveTowardsAngle(w->steerAngle, in.InputHorizontal * c.MaxSteer * k, 50 * dt);
        // A larger Slip means less grip: 1 gives the configured stiffness, 2 gives half of it.
        w->forwardFriction.stiffness = c.ForwardStiffness / slip;
        w->sidewaysFriction.stiffness = c.SidewaysStiffness / slip;
    }
}

void AICarHandler::UpdateRearWheels() {
    AICarInputs& in = Inputs;
    AICarVehicleConfig& c = Config;
    for (const Ref<WheelCollider>& ref : c.RearWheels) {
        WheelCollider* w = ref.get();
        if (!w) continue;
        w->motorTorque = in.WantedRPM;
        // Full braking clears the demand, so UpdateVehicle has to build it up from 0 again;
        // without braking it is unchanged.
        in.WantedRPM *= 1 - in.InputBrake;
        w->brakeTorque = in.InputBrake * c.ForceAmount;
        if (in.IsHandbrakeActive) c.Slip = mathf::lerp(c.Slip, 3, in.InputAcceleration * 0.9f);
        else c.Slip = mathf::lerp(c.Slip, 1, in.Speed > 1 ? 0.002f : 0.02f);
        const float slip = c.Slip != 0 ? c.Slip : 1;
        w->forwardFriction.stiffness = c.ForwardStiffness / slip;
        w->sidewaysFriction.stiffness = c.SidewaysStiffness / slip;
    }
}

// ---------------------------------------------------------------- path finding

Routine AICarHandler::InitialRejoinPathDelay() {
    // The lane position is read only after this wait, in GenerateRejoinPath, so the plan aims at
    // where the lane entry is by then.
    co_await WaitSeconds{2.0f};
    GenerateRejoinPath();
}

void AICarHandler::GenerateRejoinPath() {
    if (!SelfVehicleData) return;
    startRoutine(GeneratePath(recordLanePosition()));
}

namespace {

using Clock = std::chrono::steady_clock;

// A ray straight down against every layer but the one that ignores rays.
bool groundRay(Vec3 from, float range, Vec3& point) {
    RaycastHit hit;
    if (!Physics::raycast(from, Vec3::down(), hit, range, Physics::kDefaultRaycastLayers)) return false;
    point = hit.point;
    return true;
}

// -FLT_MAX stands for no height known yet on this leg.
bool isNone(float y) { return mathf::approximately(y, -FLT_MAX); }

}  // namespace

// The pauses below end a run of the routine; PathPlanStats times each run.
#define KB_PATH_PAUSE()                                                             \
    do {                                                                            \
        const double run = std::chrono::duration<double>(Clock::now() - t0).count(); \
        PathPlanStats.Seconds += run;                                               \
        PathPlanStats.MaxSliceSeconds = std::max(PathPlanStats.MaxSliceSeconds, run); \
        ++PathPlanStats.Slices;                                                     \
        co_await NextFrame{};                                                       \
        t0 = Clock::now();                                                          \
    } while (0)

// Times the last run, counts the routine as finished and leaves it. It uses the local t0 and
// contains co_return, so it only works inside GeneratePath.
#define KB_PATH_END()                                                               \
    do {                                                                            \
        const double run = std::chrono::duration<double>(Clock::now() - t0).count(); \
        PathPlanStats.Seconds += run;                                               \
        PathPlanStats.MaxSliceSeconds = std::max(PathPlanStats.MaxSliceSeconds, run); \
        ++PathPlanStats.Slices;                                                     \
        ++PathPlanStats.Routines;                                                   \
        co_return;                                                                  \
    } while (0)

Routine AICarHandler::GeneratePath(Vec3 Destination) {
    auto t0 = Clock::now();
    ++PathPlanStats.Started;
    const LayerMask roadLayer = LayerMask(1u) << gamelayers::Road;
    Vec3 StartPointHitNav, EndPointHitNav;
    NavMeshPath TemporaryPath;
    std::vector<Vec3> FinalPaths, PathTempStorage;
    Vec3 LastPos, OffMeshPositions, ForwardComparedToPrevious, DirToOtherEdge, ClosestEdge;
    int32_t WantedSplits = 0, Split = 0;
    float LastY = 0, MedianAngle = 0;
    bool DiffEdgeFound = false;
    NavMeshHit nav;
    Vec3 ground;

    // Phase 1: end points on the mesh and the mesh path between them.
    if (!groundRay(transform().position() + Vec3(0, 5, 0), 100, ground) || !NavMesh::nearestPoint(ground, 100, nav))
        KB_PATH_END();
    StartPointHitNav = nav.position;
    KB_PATH_PAUSE();
    if (!groundRay(Destination + Vec3(0, 5, 0), 100, ground) || !NavMesh::nearestPoint(ground, 100, nav))
        KB_PATH_END();
    EndPointHitNav = nav.position;
    KB_PATH_PAUSE();
    if (!NavMesh::calculatePath(StartPointHitNav, EndPointHitNav, TemporaryPath)) KB_PATH_END();
    KB_PATH_PAUSE();

    // Phase 2: samples every 20 m at most along the corners (the last corner is not sampled).
    const std::vector<Vec3>& c = TemporaryPath.corners;
    if (!c.empty()) LastPos = c[0];
    for (size_t i = 1; i < c.size(); ++i) {
        WantedSplits = int32_t(std::ceil(Vec3::distance(LastPos, c[i]) / 20));
        LastY = -FLT_MAX;
        for (Split = 0; Split < WantedSplits; ++Split) {
            Vec3 p = Vec3::lerp(LastPos, c[i], float(Split) / float(WantedSplits));
            if (!isNone(LastY)) p.y = LastY;
            RaycastHit hit;
            if (Physics::raycast(p, Vec3::down(), hit, 50, roadLayer) || Physics::raycast(p, Vec3::up(), hit, 50, roadLayer))
                p = hit.point;
            if (NavMesh::nearestPoint(p, 50, nav)) {
                FinalPaths.push_back(nav.position);
                LastY = nav.position.y;
            } else {
                log::error("Failed to SamplePosition D:");
            }
            KB_PATH_PAUSE();
        }
        LastPos = c[i];
    }

    // Phase 3: each sample moved a quarter of the way across the drivable area from its left edge.
    for (const Vec3 q : FinalPaths) {
        NavMeshHit edge;
        if (!NavMesh::nearestEdgePoint(q, edge) || !NavMesh::nearestPoint(edge.position, 10, nav)) continue;
        ClosestEdge = nav.position;
        OffMeshPositions = Vec3::zero();
        WantedSplits = 0;
        LastY = 0;
        ForwardComparedToPrevious = !PathTempStorage.empty() ? (PathTempStorage.back() - ClosestEdge).normalised()
                                                             : -transform().forward();
        for (Split = 0; Split < 360; Split += 30) {
            const Vec3 dir = (Quat::angleAxis(float(Split), Vec3::up()) * ForwardComparedToPrevious).normalised() * 2;
            if (groundRay(ClosestEdge + dir + Vec3(0, 5, 0), 50, ground)) {
                NavMeshHit on;
                if (!NavMesh::nearestPoint(ground, 1, on)) {
                    OffMeshPositions += ground;
                    LastY += float(Split);
                    ++WantedSplits;
                }
            } else {
                log::error("Failed to hit ground alignment raycast!");
            }
            KB_PATH_PAUSE();
        }
        if (WantedSplits > 0) {
            const Vec3 a = OffMeshPositions / float(WantedSplits);
            MedianAngle = LastY / float(WantedSplits);
            const Vec3 across = ClosestEdge - Vec3(a.x, ClosestEdge.y, a.z);
            DirToOtherEdge = Vec3(across.x, 0, across.z).normalised();
            DiffEdgeFound = false;
            for (Split = 1; Split <= 4 && !DiffEdgeFound; ++Split) {
                NavMeshHit n1, n2, n3;
                if (!NavMesh::nearestPoint(ClosestEdge + DirToOtherEdge * (5.0f * float(Split)), 5, n1) ||
                    !NavMesh::nearestEdgePoint(n1.position, n2) || !NavMesh::nearestPoint(n2.position, 10, n3))
                    continue;
                if (Vec3::distance(n3.position, ClosestEdge) < 5) continue;
                DiffEdgeFound = true;
                const Vec3 candidate = Vec3::lerp(ClosestEdge, n3.position, MedianAngle < 180 ? 0.25f : 0.75f);
                if (NavMesh::nearestPoint(candidate, 15, nav)) {
                    PathTempStorage.push_back(nav.position);
                    KB_PATH_PAUSE();
                }
            }
        }
        KB_PATH_PAUSE();
    }

    // Phase 4: the lane position itself, then publish.
    if (groundRay(Destination + Vec3(0, 3, 0), 50, ground)) PathTempStorage.push_back(ground);
    else log::error("Failed to raycast final point. Final point not added to path list!");
    if (PathTempStorage.empty()) {
        // Nothing to follow: the waypoints in force stay.
        log::error("Rejoin path has no waypoint; the previous path stays");
    } else {
        PathData.GeneratedPath = PathTempStorage;
        PathData.HasPathGenerated = true;
        PathData.CurPathId = 0;
        PathData.Path.reset();
        ++PathPlanStats.Published;
    }
    const bool successor = SelfVehicleData && !recordOnRoad() && !IsDestroyed;
    if (!successor) KB_PATH_END();
    {
        const double run = std::chrono::duration<double>(Clock::now() - t0).count();
        PathPlanStats.Seconds += run;
        PathPlanStats.MaxSliceSeconds = std::max(PathPlanStats.MaxSliceSeconds, run);
        ++PathPlanStats.Slices;
        ++PathPlanStats.Routines;
    }
    GenerateRejoinPath();
}

#undef KB_PATH_PAUSE
#undef KB_PATH_END

// ---------------------------------------------------------------- console reach

int32_t AICarHandler::DebugSelectNearestToPlayer() {
    AICarHost* m = AICarHost::Current();
    Transform* player = m ? m->FirstMonitoredPoint() : nullptr;
    if (!m || !player) {
        log::error("DebugSelectNearestToPlayer: no traffic manager with a monitored point");
        return -1;
    }
    const Vec3 at = player->position();
    AICarHandler* best = nullptr;
    float bestDistance = FLT_MAX;
    int32_t bestId = -1;
    for (size_t i = 0; i < m->CarCount(); ++i) {
        const AICarHost::Car car = m->CarAt(i);
        AICarHandler* h = car.handler;
        GameObject* g = car.object;
        if (!h || !g || !car.onRoad || h->IsDestroyed || !g->activeInHierarchy()) continue;
        const float dist = Vec3::distance(g->transform().position(), at);
        if (dist < bestDistance) {
            bestDistance = dist;
            best = h;
            bestId = int32_t(i);
        }
    }
    if (!best) {
        log::error("DebugSelectNearestToPlayer: no traffic car on its lane");
        return -1;
    }
    for (size_t i = 0; i < m->CarCount(); ++i)
        if (AICarHandler* h = m->CarAt(i).handler; h && h != best && !h->m_nameBeforeDebug.empty()) {
            h->gameObject().setName(h->m_nameBeforeDebug);
            h->m_nameBeforeDebug.clear();
        }
    if (best->m_nameBeforeDebug.empty()) best->m_nameBeforeDebug = best->gameObject().name();
    best->gameObject().setName("DebugTrafficCar");
    char line[160];
    std::snprintf(line, sizeof line, "DebugTrafficCar is traffic car %d, %.1f m from the player", int(bestId),
                  double(bestDistance));
    log::info(line);
    return bestId;
}

void AICarHandler::DebugStrike(float Speed) {
    if (!std::isfinite(Speed) || Speed < 0) {
        log::error("DebugStrike needs a speed of 0 m/s or more");
        return;
    }
    // The player's car is the root of the first monitored point (the anchor rides on it).
    AICarHost* m = AICarHost::Current();
    GameObject* player = nullptr;
    if (m)
        if (Transform* tr = m->FirstMonitoredPoint()) player = &tr->root()->gameObject();
    Collision report;
    report.gameObject = player;
    report.relativeVelocity = transform().right() * -Speed;
    ContactPoint cp;
    cp.point = transform().position() - transform().right() * 0.9f + Vec3(0, 0.7f, 0);
    report.contacts.push_back(cp);
    const bool wasOnRoad = SelfVehicleData && recordOnRoad();
    OnContact(&report);
    RigidBody* b = SelfRigidbody.get();
    if (b && !b->isKinematic() && wasOnRoad && !(SelfVehicleData && recordOnRoad()))
        b->setVelocity(b->velocity() + transform().right() * Speed * 0.3f);
}
