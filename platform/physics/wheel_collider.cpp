// Wheel colliders: a suspension ray per sub-step, spring and damper, and tyre
// forces solved as impulses limited by the friction curves.
#include "platform/physics/wheel_collider.h"

#include "platform/physics/physics_internal.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace pd = physics_detail;
using pd::bt;
using pd::vec;

// Turns a suspension ray and two friction curves into impulses on a car's rigid body. For each
// wheel, wheelSuspension casts the ray and leaves contact, load and spring force in the wheel's
// SimState; wheelApplySuspension and wheelTyre then read that state and push the body, plus the
// ground if it is a dynamic body. Neither of those two checks s.contact, so they rely on a
// wheelSuspension call that found ground in the same sub-step. The component side only registers
// the wheel with the current world and reports the stored results.
float WheelFrictionCurve::evaluate(float slip) const {
    const float s = std::abs(slip);
    float v;
    // A curve without a usable rise or fall becomes a step, which also keeps the divisions below
    // away from zero. With extremumSlip 0.4 and asymptoteSlip 0.3, a slip of 0.35 gives
    // extremumValue and 0.45 gives asymptoteValue.
    if (extremumSlip <= 1e-6f || (s >= asymptoteSlip && asymptoteSlip <= extremumSlip)) {
        v = s >= extremumSlip ? asymptoteValue : extremumValue;
    } else if (s <= extremumSlip) {
        // Smooth rise: t(2 - t) reaches the extremum with zero slope.
        const float t = s / extremumSlip;
        // With the forward defaults, slip 0.2 gives t = 0.5 and 0.75 of the extremum value.
        v = extremumValue * t * (2.0f - t);
    } else if (s < asymptoteSlip) {
        // Reached only when asymptoteSlip > extremumSlip, so the divisor is positive. Forward
        // defaults at slip 0.6: t = 0.5, the smoothstep weight is 0.5, and the grip is 0.75.
        const float t = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
        v = extremumValue + (asymptoteValue - extremumValue) * t * t * (3.0f - 2.0f * t);
    } else {
        v = asymptoteValue;
    }
    return std::max(0.0f, v) * std::max(0.0f, stiffness);
}

void WheelFrictionCurve::reflect(Fields& f) {
    f("extremumSlip", extremumSlip);
    f("extremumValue", extremumValue);
    f("asymptoteSlip", asymptoteSlip);
    f("asymptoteValue", asymptoteValue);
    f("stiffness", stiffness);
}

WheelCollider::WheelCollider() : m_sim(std::make_unique<SimState>()) {}
// Defined here because the header only declares SimState, and unique_ptr needs the full type to
// delete it. The world may already be gone, hence the null check.
WheelCollider::~WheelCollider() {
    if (auto* w = pd::currentWorld()) w->wheelGone(this);
}

void WheelCollider::setEnabled(bool on) {
    if (m_enabled == on) return;
    m_enabled = on;
    if (!on) {
        m_grounded = false;
        m_sim->hasHit = false;
    }
    // A sleeping body would not react to support that was just gained or lost.
    if (RigidBody* rb = attachedRigidbody()) rb->wakeUp();
}

bool WheelCollider::getGroundHit(WheelHit& hit) const {
    // Both flags count: onActiveChanged clears m_grounded alone and leaves hasHit as it was.
    if (!m_grounded || !m_sim->hasHit) return false;
    hit = m_sim->hit;
    return true;
}

void WheelCollider::getWorldPose(Vec3& position, Quat& rotation) const {
    const Transform& t = transform();
    const Vec3 up = t.up();
    // In the air the wheel hangs at full travel. Grounded with 0.3 of travel and 0.1 of
    // compression, it sits 0.2 below the mount.
    const float travel = m_grounded ? suspensionDistance - m_compression : suspensionDistance;
    position = t.transformPoint(center) - up * travel;
    // Read from right to left: spin about the axle, then steer about the up axis, then the
    // object's own rotation. Swapping the first two would make the axle ignore the steering.
    rotation = t.rotation() * Quat::angleAxis(steerAngle, Vec3::up()) * Quat::angleAxis(m_sim->spinAngle, Vec3::right());
}

float WheelCollider::rpm() const { return m_sim->spin * 60.0f / (2.0f * kPi); }

RigidBody* WheelCollider::attachedRigidbody() const { return gameObject().getComponentInParent<RigidBody>(); }

void WheelCollider::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", m_enabled);
    f("center", center);
    f("radius", radius);
    f("suspensionDistance", suspensionDistance);
    f("spring", spring);
    f("damper", damper);
    f("targetPosition", targetPosition);
    f("mass", mass);
    f("wheelDampingRate", wheelDampingRate);
    f("forceAppPointDistance", forceAppPointDistance);
    f("forwardFriction", forwardFriction);
    f("sidewaysFriction", sidewaysFriction);
    f("motorTorque", motorTorque);
    f("brakeTorque", brakeTorque);
    f("steerAngle", steerAngle);
}

void WheelCollider::onAttach() {
    m_attached = true;
    if (auto* w = pd::currentWorld()) w->wheelAdded(this);
}
void WheelCollider::onActiveChanged(bool) {
    // Only queues the wheel; the wheel lists themselves are not touched here.
    if (auto* w = pd::currentWorld()) w->wheelsToResolve.insert(this);   // in or out of its car's list
    m_grounded = false;
}
void WheelCollider::onDetach() {
    m_attached = false;
    if (auto* w = pd::currentWorld()) w->wheelGone(this);
}

namespace physics_detail {

namespace {
// Closest hit below the wheel: not its own body, not triggers, only layers the wheel collides with.
struct WheelRay : btCollisionWorld::ClosestRayResultCallback {
    const World* w;
    const btCollisionObject* self;
    int layer;
    // Which child shape of a body was hit; actorCollider turns it into the Collider that is
    // reported.
    int child = 0;
    WheelRay(const World* world, const btCollisionObject* s, int l, const btVector3& from, const btVector3& to)
        : ClosestRayResultCallback(from, to), w(world), self(s), layer(l) {}
    // Coarse filter, run before the shape is tested. Other actors have their layer checked here,
    // but a body's is left to addSingleResult, where the child that was hit, and so its collider's
    // layer, is known.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o == self) return false;
        auto* a = static_cast<const Actor*>(o->getUserPointer());
        if (!a || a->kind == ActorKind::Trigger || !a->detect) return false;
        if (a->kind != ActorKind::Body && !w->layersCollide(layer, a->go->layer())) return false;
        if (a->kind != ActorKind::Body && o->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE) {
            // Exact, here: Bullet's iterative test can miss big boxes.
            btScalar fraction = 1;
            btVector3 n;
            // The override has to be const, yet an exact box hit must be recorded here, because
            // returning false keeps Bullet from testing this object and so from calling
            // addSingleResult.
            auto* me = const_cast<WheelRay*>(this);
            if (exactBoxHit(o, 0, m_rayFromWorld, m_rayToWorld, fraction, n) && fraction < m_closestHitFraction) {
                me->child = 0;
                me->m_closestHitFraction = fraction;
                me->m_collisionObject = o;
                me->m_hitNormalWorld = n;
                me->m_hitPointWorld.setInterpolate3(m_rayFromWorld, m_rayToWorld, fraction);
            }
            return false;
        }
        return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        auto* a = static_cast<const Actor*>(r.m_collisionObject->getUserPointer());
        const int c = (a->kind == ActorKind::Body && r.m_localShapeInfo) ? r.m_localShapeInfo->m_triangleIndex : 0;
        Collider* col = w->actorCollider(*a, c);
        // Returning the current closest fraction leaves the ray's length unchanged, so a filtered
        // collider does not hide what lies behind it.
        if (!col || !w->layersCollide(layer, col->gameObject().layer())) return m_closestHitFraction;
        btScalar fraction = r.m_hitFraction;
        btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                         : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        exactBoxHit(r.m_collisionObject, c, m_rayFromWorld, m_rayToWorld, fraction, n);
        // Compared only after exactBoxHit, which is handed fraction and n to adjust.
        if (fraction >= m_closestHitFraction) return m_closestHitFraction;
        child = c;
        m_closestHitFraction = fraction;
        m_collisionObject = r.m_collisionObject;
        m_hitNormalWorld = n;
        m_hitPointWorld.setInterpolate3(m_rayFromWorld, m_rayToWorld, fraction);
        return fraction;
    }
};

// The mass felt when pushing at offset r along the unit vector dir: 1 / (1/m + (r x dir) . I^-1 (r
// x dir)). A push through the centre of a 1000 kg body gives 1000, an off-centre one gives less
// because the body also turns. A body with no inverse mass or inertia gives 0, so no force is
// derived from it.
float effectiveMass(const btRigidBody* rb, const btVector3& r, const btVector3& dir) {
    const btVector3 rc = r.cross(dir);
    const float k = rb->getInvMass() + rc.dot(rb->getInvInertiaTensorWorld() * rc);
    return k > 1e-9f ? 1.0f / k : 0.0f;
}
}  // namespace

// Measures only and applies no impulse. The results wait in SimState for the two later steps.
void World::wheelSuspension(WheelCollider& wc, Actor& a, float h) {
    auto& s = wc.sim();
    btRigidBody* rb = a.rigid();
    const Pose body = objectPose(a);
    const Quat wr = body.q * s.localRot;
    const Vec3 up = wr * Vec3::up();
    const Vec3 origin = body.p + body.q * s.localPos;
    const float radius = std::max(0.01f, wc.radius);
    const float travel = std::max(0.0f, wc.suspensionDistance);
    const float len = travel + radius;
    // A 1200 kg body with four wheels gives 300 kg each.
    wc.m_sprungMass = a.body->mass() / float(std::max<size_t>(1, a.wheels.size()));
    wc.m_simulated = true;
    s.contact = false;

    const btVector3 from = bt(origin), to = bt(origin - up * len);
    WheelRay ray(this, a.object.get(), wc.gameObject().layer(), from, to);
    world->rayTest(from, to, ray);

    if (!ray.hasHit()) {
        wc.m_grounded = false;
        wc.m_compression = 0;
        s.hasHit = false;
        // Free spin: motor, brake and a little damping.
        const float inertia = std::max(0.01f, 0.5f * wc.mass * radius * radius);
        float w = s.spin + wc.motorTorque / inertia * h;
        const float brakeDw = std::max(0.0f, wc.brakeTorque) / inertia * h;
        // The brake may take spin to zero but not through it. If brakeDw is 1 rad/s, a spin of 5
        // becomes 4 and a spin of 0.6 becomes 0.
        w = std::abs(w) <= brakeDw ? 0.0f : w - std::copysign(brakeDw, w);
        // Dividing instead of subtracting keeps the sign of the spin for any damping rate or step
        // length.
        w /= 1.0f + std::max(0.0f, wc.wheelDampingRate) * h;
        s.spin = w;
        s.spinAngle = std::fmod(s.spinAngle + w * h * kRad2Deg, 360.0f);
        return;
    }

    const float d = ray.m_closestHitFraction * len;
    // With travel 0.3 and radius 0.35 the ray is 0.65 long; a hit at fraction 0.8 is 0.52 away, so
    // compression is 0.13.
    const float rawCompression = len - d;                    // may exceed the travel when bottomed out
    const float compression = std::clamp(rawCompression, 0.0f, travel);
    const Vec3 n = vec(ray.m_hitNormalWorld).normalised();
    const Vec3 p = vec(ray.m_hitPointWorld);
    auto* groundActor = static_cast<Actor*>(const_cast<btCollisionObject*>(ray.m_collisionObject)->getUserPointer());

    // Suspension: spring about the rest point, damper on the compression speed, never pulling.
    const Vec3 v = vec(rb->getVelocityInLocalPoint(bt(p - vec(rb->getCenterOfMassPosition())))) - groundVelocity(groundActor, p);
    const float compSpeed = -Vec3::dot(v, up);
    // With the defaults the spring is neutral at 0.15 of compression; at 0.2 it pushes with 35000
    // * 0.05 = 1750 N. Below 0.15 the spring term is negative and the clamp further down stops it
    // from pulling.
    float fs = wc.spring * (compression - mathf::clamp01(wc.targetPosition) * travel) + wc.damper * compSpeed;
    const float over = rawCompression - travel;
    // Going 0.02 past the travel adds 6 * 35000 * 0.02 = 4200 N. The extra damping acts only while
    // still compressing, so it does not hold back the rebound.
    if (over > 0) fs += 6.0f * wc.spring * over + wc.damper * std::max(0.0f, compSpeed);   // bump stop
    fs = std::max(0.0f, fs);

    s.contact = true;
    s.fs = fs;
    // Only the share along the ground normal loads the tyre: a surface tilted 60 degrees from the
    // wheel's up axis halves it.
    s.load = fs * std::max(0.0f, Vec3::dot(n, up));
    s.up = up;
    s.point = p;
    s.normal = n;
    s.frame = wr;
    s.ground = groundActor;
    wc.m_grounded = true;
    wc.m_compression = compression;
    s.hasHit = true;
    s.hit.point = p;
    s.hit.normal = n;
    s.hit.force = fs;
    s.hit.collider = actorCollider(*groundActor, ray.child);
}

Vec3 World::groundVelocity(const Actor* g, Vec3 p) const {
    if (!g || g->kind != ActorKind::Body) return Vec3::zero();
    const Vec3 r = p - vec(g->rigid()->getCenterOfMassPosition());
    // Kinematic bodies use the velocities kept on the actor; dynamic ones ask Bullet.
    if (g->body->isKinematic()) return g->kinLinVel + Vec3::cross(g->kinAngVel, r);
    return vec(g->rigid()->getVelocityInLocalPoint(bt(r)));
}

void World::wheelApplySuspension(WheelCollider& wc, Actor& a, float h) {
    auto& s = wc.sim();
    btRigidBody* rb = a.rigid();
    const Vec3 impulse = s.up * (s.fs * h);
    rb->applyImpulse(bt(impulse), bt(s.point - vec(rb->getCenterOfMassPosition())));
    // Equal and opposite push on dynamic ground, which is also woken so that a sleeping body gives
    // way under the wheel.
    if (s.ground && s.ground->kind == ActorKind::Body && !s.ground->body->isKinematic()) {
        btRigidBody* g = s.ground->rigid();
        g->applyImpulse(bt(-impulse), bt(s.point - vec(g->getCenterOfMassPosition())));
        g->activate(true);
    }
}

void World::wheelTyre(WheelCollider& wc, Actor& a, float h) {
    auto& s = wc.sim();
    btRigidBody* rb = a.rigid();
    const float radius = std::max(0.01f, wc.radius);
    const Vec3 n = s.normal;
    const Vec3 p = s.point;
    const float load = s.load;
    const Vec3 com = vec(rb->getCenterOfMassPosition());
    // Read afresh from the body, so it includes impulses already applied in this sub-step.
    const Vec3 v = vec(rb->getVelocityInLocalPoint(bt(p - com))) - groundVelocity(s.ground, p);

    // Tyre frame on the ground.
    const Quat steer = s.frame * Quat::angleAxis(wc.steerAngle, Vec3::up());
    Vec3 fwd = Vec3::projectOnPlane(steer * Vec3::forward(), n).normalised();
    // The projection vanishes when the wheel points straight along the ground normal; the
    // unprojected direction then stands in for it.
    if (fwd == Vec3::zero()) fwd = steer * Vec3::forward();
    const Vec3 side = Vec3::cross(n, fwd).normalised();
    const float vLong = Vec3::dot(v, fwd);
    const float vLat = Vec3::dot(v, side);

    const Vec3 app = p + n * wc.forceAppPointDistance;
    const btVector3 rApp = bt(app - com);

    // Longitudinal: drive, brake (never reversing the wheel) and rolling resistance.
    const WheelFrictionCurve& ff = wc.forwardFriction;
    const float fLimit = std::max(0.0f, ff.extremumValue * ff.stiffness) * load;
    const float mLong = effectiveMass(rb, rApp, bt(fwd));
    // The force that would cancel the forward speed in one sub-step: 2 m/s with 300 kg and h =
    // 0.01 gives -60000 N. Brake and rolling resistance are clamped to it, and rolling gets only
    // what the brake left over, so together they cannot push the body backwards.
    const float stopF = -vLong * mLong / h;
    const float driveF = wc.motorTorque / radius;
    const float brakeMax = std::max(0.0f, wc.brakeTorque) / radius;
    const float brakeF = std::clamp(stopF, -brakeMax, brakeMax);
    const float rollMax = 0.012f * load;
    const float rollF = std::clamp(stopF - brakeF, -rollMax, rollMax);
    const float demand = driveF + brakeF + rollF;
    float fx;
    float slipRatio;
    bool sliding = false;
    if (std::abs(demand) <= fLimit) {
        fx = demand;
        // Within grip the slip is estimated from the demand, not measured: half of fLimit reports
        // half of extremumSlip.
        slipRatio = fLimit > 0 ? std::copysign(ff.extremumSlip * std::abs(demand) / fLimit, demand) : 0.0f;
    } else {
        sliding = true;
        fx = std::copysign(std::max(0.0f, ff.asymptoteValue * ff.stiffness) * load, demand);
        slipRatio = std::copysign(std::max(ff.asymptoteSlip, ff.extremumSlip), demand);
    }

    // Lateral: the force that would stop the side slip, limited by the curve at the slip angle.
    const WheelFrictionCurve& sf = wc.sidewaysFriction;
    // The 0.3 m/s floor calms the angle near standstill: a side speed of 0.1 at rest gives about
    // 0.32 rad instead of a right angle.
    const float slipAngle = std::atan2(vLat, std::max(std::abs(vLong), 0.3f));
    float latLimit = sf.evaluate(slipAngle) * load;
    // Side grip shrinks with the forward force used: fx at 0.6 of fLimit leaves 0.8 of it, and at
    // the limit a floor of 0.3 remains. A sliding wheel keeps 0.45 of the curve's value.
    if (sliding) latLimit *= 0.45f;
    else if (fLimit > 0) latLimit *= std::max(0.3f, std::sqrt(std::max(0.0f, 1.0f - (fx / fLimit) * (fx / fLimit))));
    const float mLat = effectiveMass(rb, rApp, bt(side));
    // The unclamped value stops the side speed within this sub-step; the clamp turns it into a
    // slide once grip runs out.
    const float fy = std::clamp(-vLat * mLat / h, -latLimit, latLimit);

    const Vec3 impulse = (fwd * fx + side * fy) * h;
    rb->applyImpulse(bt(impulse), rApp);
    if (s.ground && s.ground->kind == ActorKind::Body && !s.ground->body->isKinematic()) {
        btRigidBody* g = s.ground->rigid();
        g->applyImpulse(bt(-impulse), bt(app - vec(g->getCenterOfMassPosition())));
    }

    // Spin for the wheel model and rpm.
    if (!sliding) s.spin = vLong / radius;
    else if (std::abs(driveF) > std::abs(brakeF)) s.spin = (vLong + std::copysign(std::max(2.0f, 0.25f * std::abs(vLong)), driveF)) / radius;
    else s.spin = 0;
    s.spinAngle = std::fmod(s.spinAngle + s.spin * h * kRad2Deg, 360.0f);

    // Completes the hit that wheelSuspension began with point, normal, force and collider.
    s.hit.forwardDir = fwd;
    s.hit.sidewaysDir = side;
    s.hit.forwardSlip = slipRatio;
    s.hit.sidewaysSlip = slipAngle;
}

}  // namespace physics_detail
}  // namespace platform
