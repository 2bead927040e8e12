// The player's car: driving from the input axes, the three driving models,
// the chase camera and the on-screen buttons.
#include "platform/vehicle/vehicle.h"

#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"

#include "platform/render/render.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
DrivingModel g_model = DrivingModel::SemiArcade;
constexpr float kMsToKmh = 3.6f;
constexpr float kSteerNarrowKmh = 180.0f;   // the speed of highSpeedSteerAngle
}  // namespace

void vehicle::setDrivingModel(DrivingModel m) { g_model = m; }
DrivingModel vehicle::drivingModel() { return g_model; }
const char* vehicle::drivingModelName(DrivingModel m) {
    switch (m) {
    case DrivingModel::Simulator: return "Simulator";
    case DrivingModel::SemiArcade: return "SemiArcade";
    case DrivingModel::Drift: return "Drift";
    }
    return "SemiArcade";
}

// ---------------------------------------------------------------- CarController

void CarController::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("wheelFrontLeft", wheelFrontLeft);
    f("wheelFrontRight", wheelFrontRight);
    f("wheelRearLeft", wheelRearLeft);
    f("wheelRearRight", wheelRearRight);
    f("wheelModelFrontLeft", wheelModelFrontLeft);
    f("wheelModelFrontRight", wheelModelFrontRight);
    f("wheelModelRearLeft", wheelModelRearLeft);
    f("wheelModelRearRight", wheelModelRearRight);
    f("engineSound", engineSound);
    f("maxMotorTorque", maxMotorTorque);
    f("maxBrakeTorque", maxBrakeTorque);
    f("handbrakeTorque", handbrakeTorque);
    f("maxSteerAngle", maxSteerAngle);
    f("highSpeedSteerAngle", highSpeedSteerAngle);
    f("steerSpeed", steerSpeed);
    f("steerReturnSpeed", steerReturnSpeed);
    f("topSpeedKmh", topSpeedKmh);
    f("reverseTopSpeedKmh", reverseTopSpeedKmh);
    f("downforce", downforce);
    f("centerOfMassOffset", centerOfMassOffset);
    f("idleRpm", idleRpm);
    f("maxRpm", maxRpm);
    f("engineOnAtStart", engineOnAtStart);
    f.method("startEngine", &CarController::startEngine);
    f.method("stopEngine", &CarController::stopEngine);
    f.method("resetCar", &CarController::resetCar);
    f.method("applyDrivingModel", &CarController::applyDrivingModel);
}

RigidBody* CarController::body() const { return gameObject().getComponent<RigidBody>(); }

std::array<WheelCollider*, 4> CarController::wheels() const {
    return {wheelFrontLeft.get(), wheelFrontRight.get(), wheelRearLeft.get(), wheelRearRight.get()};
}

WheelCollider* CarController::frontLeftWheel() const { return wheelFrontLeft.get(); }

bool CarController::frontLeftWheelGrounded() const {
    WheelCollider* w = wheelFrontLeft.get();
    return w && w->isGrounded();
}

float CarController::speedKmh() const {
    RigidBody* rb = body();
    if (!rb) return 0;
    return Vec3::dot(rb->velocity(), transform().forward()) * kMsToKmh;
}

void CarController::awake() {
    // Wheels not wired: take the wheel colliders under the car by their place.
    if (!wheelFrontLeft && !wheelFrontRight && !wheelRearLeft && !wheelRearRight) {
        for (WheelCollider* w : gameObject().getComponentsInChildren<WheelCollider>(true)) {
            const Vec3 p = transform().inverseTransformPoint(w->transform().position());
            Ref<WheelCollider>& slot = p.z >= 0 ? (p.x < 0 ? wheelFrontLeft : wheelFrontRight)
                                                : (p.x < 0 ? wheelRearLeft : wheelRearRight);
            if (!slot) slot = w;
        }
    }
    if (!body()) log::error("CarController on \"" + gameObject().name() + "\" has no RigidBody");
    if (!wheelFrontLeft || !wheelFrontRight || !wheelRearLeft || !wheelRearRight)
        log::error("CarController on \"" + gameObject().name() + "\" is missing wheel colliders");
    applyModel(vehicle::drivingModel());
    m_engineRunning = engineOnAtStart;
}

void CarController::start() {
    if (RigidBody* rb = body()) {
        if (!m_started) rb->setCenterOfMass(rb->centerOfMass() + centerOfMassOffset);
        rb->setInterpolate(true);
    }
    m_started = true;
    updateEngineSound();
}

void CarController::applyDrivingModel() { applyModel(vehicle::drivingModel()); }

void CarController::applyModel(DrivingModel m) {
    m_model = m;
    switch (m) {
    case DrivingModel::Simulator:
        m_frontDrive = 0.0f;
        // A key is all or nothing: without a limiter the strong cars spin their rear
        // wheels all the way up the gears (and round).
        m_tractionControl = 1;
        // A touch of yaw damping: the strong rear-driven cars stay catchable.
        m_stability = 0.3f;
        m_counterSteer = 0;
        m_gripFront = 1.0f;
        m_gripRear = 1.0f;
        m_rearAsymptote = 0.7f;
        m_modelDownforce = 0.6f;
        break;
    case DrivingModel::SemiArcade:
        m_frontDrive = 0.4f;
        m_tractionControl = 1;
        m_stability = 0.8f;
        m_counterSteer = 0.3f;
        m_gripFront = 1.3f;
        m_gripRear = 1.4f;
        m_rearAsymptote = 0.8f;
        m_modelDownforce = 1.5f;
        break;
    case DrivingModel::Drift:
        m_frontDrive = 0.0f;
        m_tractionControl = 0;
        m_stability = 0.8f;
        m_counterSteer = 0.6f;
        m_gripFront = 1.25f;
        m_gripRear = 0.9f;
        m_rearAsymptote = 0.6f;
        m_modelDownforce = 1.0f;
        break;
    }
}

void CarController::startEngine() {
    m_engineRunning = true;
    updateEngineSound();
}

void CarController::stopEngine() {
    m_engineRunning = false;
    updateEngineSound();
}

void CarController::resetCar() {
    Transform& t = transform();
    const Vec3 e = t.eulerAngles();
    const Quat upright = Quat::euler(0, e.y + 10.0f, 0);
    const Vec3 pos = t.position() + Vec3(0, 1, 0);
    if (RigidBody* rb = body()) {
        rb->setVelocity({});
        rb->setAngularVelocity({});
        rb->setRotation(upright);
        rb->setPosition(pos);
    } else {
        t.setPositionAndRotation(pos, upright);
    }
    m_steer = 0;
}

// What a step reads of the car's motion before it changes anything.
struct CarController::Motion {
    float dt = 0;                           // the fixed step, s
    Vec3 up;
    Vec3 vel;
    float speed = 0;                        // m/s along the car
    float lateral = 0;                      // m/s to its right
    float speedKmh = 0;                     // speed in km/h
    float wheelBase = 1;                    // front to rear wheel, m (at least 1)
};

// The driving axes as read this step, clamped to their ranges.
struct CarController::Pedals {
    float throttle = 0, brake = 0, steer = 0, hand = 0;
};

// What the pedals ask of the wheels once the direction is chosen: drive (negative in
// reverse) and brake, 0..1.
struct CarController::Drive {
    float drive = 0, brake = 0;
};

// One physics step of the car, in this order: the steering first (the wheels' angle feeds
// the stability help), then the direction and brakes, grip, the wheels' torques, and the
// forces on the body; the revs last, from the speed the step started with.
void CarController::fixedUpdate() {
    RigidBody* rb = body();
    auto ws = wheels();
    if (!rb || !ws[0] || !ws[1] || !ws[2] || !ws[3]) return;
    const float dt = Time::deltaTime();
    if (!(dt > 0)) return;
    const Motion mo = readMotion(*rb, ws, dt);
    Pedals in;
    in.throttle = mathf::clamp01(Input::getAxis("throttle"));
    in.brake = mathf::clamp01(Input::getAxis("brake"));
    in.steer = mathf::clamp(Input::getAxis("steer"), -1.0f, 1.0f);
    in.hand = mathf::clamp01(Input::getAxis("handbrake"));

    const float steerDeg = steerFrontWheels(mo, in.steer, ws);
    const Drive d = chooseDrive(mo, in);
    setTyreGrip(ws, in.hand);
    setWheelTorques(ws, mo, d, in.hand);
    calmTumbleInAir(*rb, ws, dt);
    // Downforce keeps it planted at speed.
    const float df = downforce * m_modelDownforce * mo.speed * mo.speed;
    if (df > 0) rb->addForce(-mo.up * df);
    applyAntiRoll(*rb, ws);
    applyStability(*rb, mo, steerDeg);
    holdDriftSlide(*rb, mo);
    updateRevs(mo, d.drive);
}

CarController::Motion CarController::readMotion(RigidBody& rb, const std::array<WheelCollider*, 4>& ws, float dt) {
    Transform& t = transform();
    const Vec3 fwd = t.forward();
    Motion mo;
    mo.dt = dt;
    mo.up = t.up();
    mo.vel = rb.velocity();
    mo.speed = Vec3::dot(mo.vel, fwd);
    mo.lateral = Vec3::dot(mo.vel, t.right());
    mo.speedKmh = mo.speed * kMsToKmh;
    mo.wheelBase = std::max(1.0f, Vec3::distance(ws[0]->transform().position(), ws[2]->transform().position()));
    return mo;
}

float CarController::steerFrontWheels(const Motion& mo, float steerIn, const std::array<WheelCollider*, 4>& ws) {
    // Steering eases toward the key's value, faster back to centre, and turns in more
    // slowly at speed, so a tap of a key on the motorway is a nudge, not a swerve.
    // How far the wheels turn narrows with the speed itself, the same in every car.
    const float speed = mo.speed;
    const float steerFrac = mathf::clamp01(std::abs(mo.speedKmh) / kSteerNarrowKmh);
    const bool returning = std::abs(steerIn) < std::abs(m_steer) || steerIn * m_steer < 0;
    const float turnIn = steerSpeed * (1.0f - 0.55f * steerFrac);
    m_steer = mathf::moveTowards(m_steer, steerIn, (returning ? steerReturnSpeed : turnIn) * mo.dt);
    float maxAngle = mathf::lerp(maxSteerAngle, highSpeedSteerAngle, std::sqrt(steerFrac));
    if (std::abs(speed) > 1.0f) {
        // No more lock than the tyres can use at this speed, plus some slip (the most in
        // the simulator, where the driver is trusted with it).
        const float grip = 9.81f * m_gripFront;
        const float useful = std::atan(mo.wheelBase * grip / (speed * speed)) * kRad2Deg;
        const float slack = m_model == DrivingModel::Simulator ? 8.0f : m_model == DrivingModel::Drift ? 6.0f : 5.0f;
        maxAngle = std::min(maxAngle, useful + slack);
    }
    float steerDeg = m_steer * maxAngle;
    // Counter-steer: turn into a slide of the rear.
    if (m_counterSteer > 0 && std::abs(speed) > 3.0f) {
        const float slide = std::atan2(mo.lateral, std::abs(speed)) * kRad2Deg;
        steerDeg += slide * m_counterSteer * (speed >= 0 ? 1.0f : -1.0f);
    }
    steerDeg = mathf::clamp(steerDeg, -maxSteerAngle, maxSteerAngle);
    ws[0]->steerAngle = steerDeg;
    ws[1]->steerAngle = steerDeg;
    return steerDeg;
}

CarController::Drive CarController::chooseDrive(const Motion& mo, Pedals& in) {
    // Forward, reverse and brakes: the brake key reverses once the car has stopped.
    if (!m_engineRunning) in.throttle = 0;
    const float moving = mo.vel.length();
    if (in.brake > 0.05f && in.throttle < 0.05f && (moving < 1.0f || (m_reversing && mo.speed < 0.5f))) m_reversing = true;
    if (in.throttle > 0.05f && (moving < 1.0f || mo.speed > 0)) m_reversing = false;
    Drive d;
    if (m_reversing) {
        d.drive = m_engineRunning ? -in.brake : 0.0f;
        d.brake = in.throttle;
    } else {
        d.drive = in.throttle;
        d.brake = in.brake;
    }
    if (!m_engineRunning) d.brake = std::max(d.brake, 0.15f);
    m_throttle = in.throttle;
    m_brake = in.brake;
    m_handbrake = in.hand;
    return d;
}

void CarController::setTyreGrip(const std::array<WheelCollider*, 4>& ws, float handIn) const {
    // Grip of the model, looser at the rear under the handbrake when drifting.
    const float rearGrip = m_gripRear * (m_model == DrivingModel::Drift ? (1.0f - 0.35f * handIn) : 1.0f);
    for (int i = 0; i < 4; ++i) {
        WheelCollider& w = *ws[size_t(i)];
        const bool front = i < 2;
        w.sidewaysFriction.stiffness = front ? m_gripFront : rearGrip;
        w.forwardFriction.stiffness = front ? m_gripFront : std::max(rearGrip, 1.0f);
        if (!front) w.sidewaysFriction.asymptoteValue = m_rearAsymptote;
    }
}

void CarController::setWheelTorques(const std::array<WheelCollider*, 4>& ws, const Motion& mo, const Drive& d, float handIn) const {
    // Torque falls with speed, to nothing at the top speed.
    const float limit = m_reversing ? reverseTopSpeedKmh : topSpeedKmh;
    const float frac = mathf::clamp01(std::abs(mo.speedKmh) / std::max(1.0f, limit));
    const float curve = std::max(0.0f, 1.0f - frac * frac * frac);
    const float torque = d.drive * maxMotorTorque * curve;

    // Drive split, traction control and brakes per wheel.
    WheelHit hit;
    for (int i = 0; i < 4; ++i) {
        WheelCollider& w = *ws[size_t(i)];
        const bool front = i < 2;
        const float share = front ? m_frontDrive * 0.5f : (1.0f - m_frontDrive) * 0.5f;
        float wheelTorque = torque * share;
        float wheelBrake = d.brake * maxBrakeTorque * (front ? 1.0f : 0.45f);
        const bool grounded = w.getGroundHit(hit);
        // Drifting: power breaks the rear away in a turn, not on a straight.
        const float tc = m_model == DrivingModel::Drift ? (std::abs(m_steer) < 0.25f ? 1.0f : 0.0f) : m_tractionControl;
        if (grounded && tc > 0 && wheelTorque != 0) {
            const float grip = w.forwardFriction.extremumValue * w.forwardFriction.stiffness * hit.force * w.radius;
            // Room is left for the side force the tyre is giving, so a car held at the
            // limit of traction still steers.
            const float side = mathf::clamp01(std::abs(hit.sidewaysSlip) / std::max(0.01f, w.sidewaysFriction.extremumSlip));
            const float cap = std::max(grip * 0.8f * std::sqrt(std::max(0.2f, 1.0f - side * side)), 0.0f);
            if (std::abs(wheelTorque) > cap) wheelTorque = std::copysign(mathf::lerp(std::abs(wheelTorque), cap, tc), wheelTorque);
        }
        // Anti-lock brakes: a key is all or nothing, so every model has them.
        if (grounded && wheelBrake > 0) {
            const float grip = w.forwardFriction.extremumValue * w.forwardFriction.stiffness * hit.force * w.radius;
            wheelBrake = std::min(wheelBrake, grip * 0.95f);
        }
        // Coasting: a little engine braking on the driven wheels.
        if (d.drive == 0 && d.brake == 0 && share > 0 && std::abs(mo.speed) > 0.5f) wheelBrake = std::max(wheelBrake, 40.0f);
        if (!front && handIn > 0.05f) {
            float hb = handIn * handbrakeTorque;
            // Semi-arcade: the handbrake slows the rear without locking it.
            if (m_model == DrivingModel::SemiArcade && grounded)
                hb = std::min(hb, w.forwardFriction.extremumValue * w.forwardFriction.stiffness * hit.force * w.radius * 0.9f);
            wheelBrake = std::max(wheelBrake, hb);
            wheelTorque = 0;
        }
        w.motorTorque = wheelTorque;
        w.brakeTorque = wheelBrake;
    }
}

void CarController::calmTumbleInAir(RigidBody& rb, const std::array<WheelCollider*, 4>& ws, float dt) const {
    // In the air: the tumble a ramp's lip gives (the rear still pushed up as the front
    // leaves) dies away, so the car lands on its wheels, not on its nose; spin about
    // the vertical is left alone.
    if (ws[0]->isGrounded() || ws[1]->isGrounded() || ws[2]->isGrounded() || ws[3]->isGrounded()) return;
    const Vec3 av = rb.angularVelocity();
    const Vec3 tumble = av - Vec3::up() * Vec3::dot(av, Vec3::up());
    const float rate = m_model == DrivingModel::Simulator ? 0.8f : 2.0f;
    rb.setAngularVelocity(av - tumble * (1.0f - std::exp(-rate * dt)));
}

void CarController::applyAntiRoll(RigidBody& rb, const std::array<WheelCollider*, 4>& ws) const {
    // Anti-roll bars.
    const float antiRoll = rb.mass() * 12.0f;
    for (int axle = 0; axle < 2; ++axle) {
        WheelCollider* l = ws[size_t(axle * 2)];
        WheelCollider* r = ws[size_t(axle * 2 + 1)];
        const float tl = l->isGrounded() ? 1.0f - l->compression() / std::max(0.01f, l->suspensionDistance) : 1.0f;
        const float tr = r->isGrounded() ? 1.0f - r->compression() / std::max(0.01f, r->suspensionDistance) : 1.0f;
        const float force = (tl - tr) * antiRoll;
        if (l->isGrounded()) rb.addForceAtPosition(-l->transform().up() * force, l->transform().position());
        if (r->isGrounded()) rb.addForceAtPosition(r->transform().up() * force, r->transform().position());
    }
}

void CarController::applyStability(RigidBody& rb, const Motion& mo, float steerDeg) const {
    // Stability: damp the yaw that the steering does not ask for.
    const float speed = mo.speed;
    if (!(m_stability > 0 && std::abs(speed) > 2.0f)) return;
    // The turn the steering asks for, no tighter than the grip allows.
    const float maxYaw = 9.81f * m_gripRear / std::abs(speed);
    const float wantedYaw = mathf::clamp(speed * std::tan(steerDeg * kDeg2Rad) / mo.wheelBase, -maxYaw, maxYaw);
    const float yaw = Vec3::dot(rb.angularVelocity(), mo.up);
    float error = yaw - wantedYaw;
    if (m_model == DrivingModel::Drift && std::abs(m_steer) > 0.1f) {
        // Drifts may turn the car well past its path; only a spin is held back.
        // Let go of the steering and the car gathers itself up again.
        const float allowed = 1.5f * maxYaw;
        error = std::abs(yaw) > allowed ? yaw - std::copysign(allowed, yaw) : 0.0f;
    }
    rb.addTorque(-mo.up * (error * m_stability * rb.mass() * 6.0f));
}

void CarController::holdDriftSlide(RigidBody& rb, const Motion& mo) const {
    // Drifting: the slide may grow to a wide angle but not round into a spin; past it
    // the nose is pulled back toward the way the car travels.
    if (!(m_model == DrivingModel::Drift && mo.speed > 4.0f)) return;
    const float beta = std::atan2(mo.lateral, mo.speed);
    const float slideLimit = 40.0f * kDeg2Rad;
    const float excess = beta - mathf::clamp(beta, -slideLimit, slideLimit);
    if (excess == 0) return;
    const float yaw = Vec3::dot(rb.angularVelocity(), mo.up);
    // Yaw that widens the slide is damped as well.
    const float widening = yaw * excess < 0 ? yaw : 0.0f;
    rb.addTorque(mo.up * ((excess * 30.0f - widening * 4.0f) * rb.mass()));
}

void CarController::updateRevs(const Motion& mo, float drive) {
    // Revs and gears for the sound.
    const int gears = 5;
    const float band = std::clamp(std::abs(mo.speedKmh) / std::max(1.0f, topSpeedKmh) * gears, 0.0f, float(gears));
    m_gear = m_reversing ? -1 : std::clamp(int(band) + 1, 1, gears);
    const float inGear = m_reversing ? mathf::clamp01(std::abs(mo.speedKmh) / std::max(1.0f, reverseTopSpeedKmh))
                                     : band - float(m_gear - 1);
    const float target = m_engineRunning ? idleRpm + (maxRpm - idleRpm) * mathf::clamp01(inGear * 0.8f + std::abs(drive) * 0.25f) : 0.0f;
    m_rpm = mathf::moveTowards(m_rpm, target, 9000.0f * mo.dt);
}

void CarController::update() {
    const Ref<Transform>* models[4] = {&wheelModelFrontLeft, &wheelModelFrontRight, &wheelModelRearLeft, &wheelModelRearRight};
    auto ws = wheels();
    for (int i = 0; i < 4; ++i) {
        Transform* m = models[i]->get();
        if (!m || !ws[size_t(i)]) continue;
        Vec3 p;
        Quat q;
        ws[size_t(i)]->getWorldPose(p, q);
        m->setPositionAndRotation(p, q);
    }
    updateEngineSound();
}

void CarController::updateEngineSound() {
    AudioSource* src = engineSound.get();
    if (!src) return;
    if (!m_engineRunning) {
        if (src->isPlaying()) src->stop();
        return;
    }
    if (!src->isPlaying() && src->isActiveAndEnabled()) {
        src->loop = true;
        src->play();
    }
    const float r = mathf::clamp01(m_rpm / std::max(1.0f, maxRpm));
    src->pitch = 0.55f + 1.45f * r;
    src->volume = 0.35f + 0.4f * r + 0.25f * m_throttle;
}

// ---------------------------------------------------------------- ChaseCamera

void ChaseCamera::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("target", target);
    f("thirdPersonHeight", thirdPersonHeight);
    f("distance", distance);
    f("farDistance", farDistance);
    f("farHeight", farHeight);
    f("lookHeight", lookHeight);
    f("followSharpness", followSharpness);
    f("fieldOfView", fieldOfView);
    f("headingSharpness", headingSharpness);
    f("maxSwingSpeed", maxSwingSpeed);
    f("collisionRadius", collisionRadius);
    f("obstacleMask", obstacleMask);
    f("mode", mode);
    f.method("nextMode", &ChaseCamera::nextMode);
    f.method("snap", &ChaseCamera::snap);
}

void ChaseCamera::setTarget(Transform* t) {
    target = t;
    m_snapped = false;
}

void ChaseCamera::nextMode() {
    mode = (mode + 1) % kModeCount;
    m_snapped = false;
}

void ChaseCamera::snap() { placeFor(0, true); }

void ChaseCamera::start() {
    m_snapped = false;
    m_side = thirdPersonHeight < 0 ? -1.0f : 1.0f;
}

void ChaseCamera::lateUpdate() {
    const float dt = Time::deltaTime();
    if (!m_snapped) m_snapped = placeFor(dt, true);
    else placeFor(dt, false);
}

Vec3 ChaseCamera::viewDirection(Transform& t, float dt, bool instant) {
    Vec3 flat = Vec3(t.forward().x, 0, t.forward().z);
    const bool tumbling = t.up().y < 0.4f && t.up().y > -0.4f;
    // Sliding fast: look along the way the car travels, not where its nose points.
    if (RigidBody* rb = t.gameObject().getComponentInParent<RigidBody>()) {
        const Vec3 v(rb->velocity().x, 0, rb->velocity().z);
        if (v.length() > 6.0f && Vec3::dot(v, flat) > 0) flat = Vec3::lerpUnclamped(flat.normalised(), v.normalised(), 0.6f);
    }
    flat = flat.normalised();
    if (instant || flat == Vec3::zero()) {
        if (flat == Vec3::zero()) flat = Vec3(transform().forward().x, 0, transform().forward().z).normalised();
        if (flat == Vec3::zero()) flat = Vec3::forward();
        m_yaw = std::atan2(flat.x, flat.z) * kRad2Deg;
        return flat;
    }
    if (!tumbling) {
        const float want = std::atan2(flat.x, flat.z) * kRad2Deg;
        const float step = mathf::deltaAngle(m_yaw, want) * (1.0f - std::exp(-headingSharpness * std::max(0.0f, dt)));
        const float cap = maxSwingSpeed * std::max(0.0f, dt);
        m_yaw += mathf::clamp(step, -cap, cap);
    }
    const float r = m_yaw * kDeg2Rad;
    return {std::sin(r), 0, std::cos(r)};
}

Vec3 ChaseCamera::clearOfObstacles(Vec3 from, Vec3 to) const {
    const Vec3 d = to - from;
    const float len = d.length();
    if (len < 1e-3f) return to;
    RaycastHit hit;
    if (!Physics::sphereCast(from, collisionRadius, d / len, hit, len, obstacleMask)) return to;
    return from + d / len * std::max(0.2f, hit.distance - 0.05f);
}

ChaseCamera::Framing ChaseCamera::framingFor(float aspect) const {
    const float side = thirdPersonHeight < 0 ? -1.0f : 1.0f;
    Framing f{fieldOfView, fieldOfView + 8.0f, distance, thirdPersonHeight, farDistance, farHeight * side, 0};
    if (!(aspect > 0) || aspect >= 1.0f) return f;
    // The vertical field that shows as much across as a square screen's, up to the cap.
    auto widened = [&](float fov) {
        const float keep = 2.0f * std::atan(std::tan(fov * 0.5f * kDeg2Rad) / aspect) * kRad2Deg;
        return std::max(fov, std::min(keep, kMaxFieldOfView));
    };
    f.fieldOfView = widened(f.fieldOfView);
    f.hoodFieldOfView = widened(f.hoodFieldOfView);
    // 0 at a square screen, 1 at 9:16 and narrower.
    const float portrait = mathf::clamp01((1.0f - aspect) / (1.0f - 9.0f / 16.0f));
    f.distance += portrait * kPortraitPullBack;
    f.height += side * portrait * kPortraitLift;
    f.farDistance += portrait * kPortraitPullBack;
    f.farHeight += side * portrait * kPortraitLift;
    f.lookAhead = portrait * kPortraitLookAhead;
    return f;
}

bool ChaseCamera::placeFor(float dt, bool instant) {
    Transform* t = target.get();
    if (!t) return false;
    if (mode < 0 || mode >= kModeCount) mode = 0;
    Transform& cam = transform();
    Camera* camera = getComponent<Camera>();
    const Framing fr = framingFor(camera ? camera->aspect() : 16.0f / 9.0f);
    const Vec3 tp = t->position();
    const Vec3 flat = viewDirection(*t, dt, instant);
    // Above or below the car: eased toward thirdPersonHeight's sign, the heights scaled by it.
    const float wantSide = thirdPersonHeight < 0 ? -1.0f : 1.0f;
    if (instant) m_side = wantSide;
    else m_side += (wantSide - m_side) * (1.0f - std::exp(-kSideSharpness * std::max(0.0f, dt)));
    const float side = m_side;
    const float height = std::fabs(fr.height) * side, farHeight = std::fabs(fr.farHeight) * side;
    Vec3 want, look;
    Quat rot;
    bool rigid = false;
    bool chase = false;
    switch (mode) {
    case 1:
        want = tp - flat * fr.farDistance + Vec3::up() * farHeight;
        look = tp + Vec3::up() * (lookHeight * side);
        chase = true;
        break;
    case 2: {
        // The car's own bonnet view point when it has one (a child "HoodView"), so the view
        // sits ahead of the cabin and above the bonnet whatever the body's shape.
        const Transform* hood = t->find("HoodView");
        want = hood ? hood->position() : t->transformPoint({0, 1.15f, 0.3f});
        rot = hood ? hood->rotation() : t->rotation();
        rigid = true;
        break;
    }
    case 3:
        want = tp + Vec3::up() * 28.0f - flat * 3.0f;
        look = tp;
        break;
    default:
        want = tp - flat * fr.distance + Vec3::up() * height;
        look = tp + Vec3::up() * (lookHeight * side);
        chase = true;
        break;
    }
    if (rigid) {
        cam.setPositionAndRotation(want, rot);
    } else {
        const float k = instant ? 1.0f : 1.0f - std::exp(-followSharpness * std::max(0.0f, dt));
        // The height follows faster than the distance, so bumps do not shake the view.
        Vec3 p = Vec3::lerpUnclamped(cam.position(), want, k);
        if (!instant) {
            const float ky = 1.0f - std::exp(-followSharpness * 1.5f * std::max(0.0f, dt));
            p.y = mathf::lerpUnclamped(cam.position().y, want.y, ky);
        }
        if (chase) {
            // Never below the car in a jump (or above it under reversed gravity): the height
            // lags the car, and a fast climb would otherwise show its underside. Held softly while
            // the view swings between the two sides, so it never jumps.
            const float minAbove = std::fabs(thirdPersonHeight) * 0.5f;
            const float held = side > 0 ? std::max(p.y, tp.y + minAbove) : std::min(p.y, tp.y - minAbove);
            p.y = mathf::lerpUnclamped(p.y, held, mathf::clamp01((std::fabs(side) - 0.5f) * 2.0f));
            // In front of whatever stands between the car and the camera, at once; it eases
            // back out as it follows, since it follows from where it stands. Pulled in closer
            // than the car is long, it rises over the car instead of sinking into its body; under
            // the car (reversed gravity) the ground is what stopped it, so it stays in front of that.
            // The cast starts in the car's body, above its wheels whichever side the view is on;
            // and the view keeps above the ground under it, so a car standing on the road under
            // reversed gravity has it low behind the car, not pulled in by the road.
            const Vec3 from = tp + Vec3::up() * lookHeight;
            RaycastHit ground;
            if (p.y < from.y && Physics::raycast({p.x, from.y, p.z}, Vec3::down(), ground, from.y - p.y + 1.0f, obstacleMask))
                p.y = std::max(p.y, ground.point.y + kGroundClearance);
            const Vec3 cleared = clearOfObstacles(from, p);
            const float pulled = (cleared - from).length();
            if (side > 0 && pulled < kMinClearDistance && (p - from).length() > pulled + 1e-3f)
                p = cleared + Vec3::up() * ((kMinClearDistance - pulled) * side);
            else
                p = cleared;
        }
        // Chase views aim ahead of the car on a narrow screen (the walls were cleared from the car).
        const Vec3 aim = chase ? look + flat * fr.lookAhead : look;
        cam.setPositionAndRotation(p, Quat::lookRotation(aim - p, Vec3::up()));
    }
    if (camera) camera->fieldOfView = mode == 2 ? fr.hoodFieldOfView : fr.fieldOfView;
    return true;
}

// ---------------------------------------------------------------- TouchButtons

void TouchButtons::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("throttleButton", throttleButton);
    f("brakeButton", brakeButton);
    f("leftButton", leftButton);
    f("rightButton", rightButton);
    f("handbrakeButton", handbrakeButton);
    f.method("findVehicles", &TouchButtons::findVehicles);
    f.method("setThrottle", &TouchButtons::setThrottle);
    f.method("setBrake", &TouchButtons::setBrake);
    f.method("setLeft", &TouchButtons::setLeft);
    f.method("setRight", &TouchButtons::setRight);
    f.method("setHandbrake", &TouchButtons::setHandbrake);
}

void TouchButtons::findVehicles() {
    m_vehicles.clear();
    for (CarController* c : GameObject::findObjectsOfType<CarController>()) m_vehicles.emplace_back(c);
}

void TouchButtons::setThrottle(bool down) { m_pressed[0] = down; publish(); }
void TouchButtons::setBrake(bool down) { m_pressed[1] = down; publish(); }
void TouchButtons::setLeft(bool down) { m_pressed[2] = down; publish(); }
void TouchButtons::setRight(bool down) { m_pressed[3] = down; publish(); }
void TouchButtons::setHandbrake(bool down) { m_pressed[4] = down; publish(); }

namespace {
const settings::Declare kTouchSettings{
    settings::floatKey("input.touchScale", 1, 0.5, 1.5, "size of the on-screen driving buttons, times the scene's"),
    settings::floatKey("input.touchOpacity", 1, 0.2, 1, "opacity of the on-screen driving buttons, times the scene's"),
};

// A button's size about its centre: the placement's offsets moved out (or in) by `scale`.
void scaleAbout(Vec2 baseMin, Vec2 baseMax, float scale, Vec2& outMin, Vec2& outMax) {
    const Vec2 c = (baseMin + baseMax) * 0.5f, half = (baseMax - baseMin) * (0.5f * scale);
    outMin = c - half;
    outMax = c + half;
}
}  // namespace

void TouchButtons::start() { findVehicles(); }

void TouchButtons::applyLook() {
    const float scale = float(settings::getFloat("input.touchScale"));
    const float opacity = float(settings::getFloat("input.touchOpacity"));
    const Ref<GameObject>* buttons[5] = {&throttleButton, &brakeButton, &leftButton, &rightButton, &handbrakeButton};
    if (m_looks.empty()) {
        // The scene's look, before any change.
        for (const Ref<GameObject>* b : buttons) {
            Look l;
            if (GameObject* g = b->get()) {
                if (UIRect* r = g->getComponent<UIRect>())
                    l = {r->offsetMin, r->offsetMax, r->portraitOffsetMin, r->portraitOffsetMax, {}};
                std::vector<Transform*> todo{&g->transform()};
                while (!todo.empty()) {
                    Transform* t = todo.back();
                    todo.pop_back();
                    GameObject& o = t->gameObject();
                    if (Image* img = o.getComponent<Image>()) l.alphas.emplace_back(&o, img->color.a);
                    else if (Text* txt = o.getComponent<Text>()) l.alphas.emplace_back(&o, txt->color.a);
                    for (Transform* ch : t->children()) todo.push_back(ch);
                }
            }
            m_looks.push_back(std::move(l));
        }
    } else if (scale == m_lookScale && opacity == m_lookOpacity) {
        return;
    }
    m_lookScale = scale;
    m_lookOpacity = opacity;
    for (size_t i = 0; i < 5; ++i) {
        GameObject* g = buttons[i]->get();
        if (!g) continue;
        const Look& l = m_looks[i];
        if (UIRect* r = g->getComponent<UIRect>()) {
            scaleAbout(l.offsetMin, l.offsetMax, scale, r->offsetMin, r->offsetMax);
            scaleAbout(l.portraitOffsetMin, l.portraitOffsetMax, scale, r->portraitOffsetMin, r->portraitOffsetMax);
        }
        for (const auto& [obj, alpha] : l.alphas) {
            GameObject* o = obj.get();
            if (!o) continue;
            if (Image* img = o->getComponent<Image>()) img->color.a = alpha * opacity;
            else if (Text* txt = o->getComponent<Text>()) txt->color.a = alpha * opacity;
        }
    }
}

void TouchButtons::update() {
    applyLook();
    for (bool& h : m_held) h = false;
    const Ref<GameObject>* buttons[5] = {&throttleButton, &brakeButton, &leftButton, &rightButton, &handbrakeButton};
    std::vector<Vec2> points;
    if (Input::pointerDown()) points.push_back(Input::pointerPosition());
    for (int i = 0; i < Input::touchCount(); ++i) {
        const Touch t = Input::touch(i);
        if (t.phase != Touch::Phase::Ended) points.push_back(t.position);
    }
    for (int b = 0; b < 5; ++b) {
        GameObject* g = buttons[b]->get();
        if (!g || !g->activeInHierarchy()) continue;
        UIRect* r = g->getComponent<UIRect>();
        if (!r) continue;
        const Rect rect = r->screenRect();
        for (Vec2 p : points)
            if (rect.contains(p)) m_held[b] = true;
    }
    publish();
}

void TouchButtons::publish() {
    auto on = [&](int i) { return m_held[i] || m_pressed[i]; };
    Input::setVirtualAxis("throttle", on(0) ? 1.0f : 0.0f);
    Input::setVirtualAxis("brake", on(1) ? 1.0f : 0.0f);
    Input::setVirtualAxis("steer", (on(3) ? 1.0f : 0.0f) - (on(2) ? 1.0f : 0.0f));
    Input::setVirtualAxis("handbrake", on(4) ? 1.0f : 0.0f);
}

void TouchButtons::onDisable() {
    for (bool& h : m_held) h = false;
    for (bool& p : m_pressed) p = false;
    publish();
}

// ---------------------------------------------------------------- registration

void registerVehicleComponents() {
    registerComponent<CarController>("CarController");
    registerComponent<ChaseCamera>("ChaseCamera");
    registerComponent<TouchButtons>("TouchButtons");
}

}  // namespace platform
