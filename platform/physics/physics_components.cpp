// The component side of physics: layers, colliders, rigid bodies, the Physics
// settings (gravity, the layer matrix) and the PhysicsWorld subsystem. The Bullet
// world they feed (physics_world.cpp and its neighbours) is reached through physics_internal.h.
#include "platform/physics/physics.h"

#include "platform/core/log.h"
#include "platform/physics/physics_internal.h"
#include "platform/physics/wheel_collider.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

namespace pd = physics_detail;
using pd::Actor;
using pd::ActorKind;
using pd::Pose;
using pd::bt;
using pd::quat;
using pd::vec;

namespace {
// Null while there is no PhysicsWorld, so code reaching Bullet through currentWorld() has to test
// the result first. Component setters then just store their values.
PhysicsWorld* g_world = nullptr;
Vec3 g_gravity{0, -9.81f, 0};
// Row a holds one bit per layer, and bit b set means layers a and b collide. The rows are kept
// symmetric, so either layer's row gives the same answer.
uint32_t g_layerMatrix[32];
bool g_layerMatrixInit = false;

void initLayerMatrix() {
    if (g_layerMatrixInit) return;
    // Every pair collides until told otherwise. The fill is lazy and happens once, so it must run
    // before any read or edit of the matrix; a later fill would wipe the edits.
    for (auto& m : g_layerMatrix) m = 0xffffffffu;
    g_layerMatrixInit = true;
}

}  // namespace

// ---------------------------------------------------------------- reports

Transform* Collision::transform() const { return gameObject ? &gameObject->transform() : nullptr; }
GameObject* RaycastHit::gameObject() const { return collider ? &collider->gameObject() : nullptr; }
Transform* RaycastHit::transform() const { return collider ? &collider->transform() : nullptr; }
RigidBody* RaycastHit::rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }

pd::World* pd::currentWorld() { return g_world ? &g_world->impl() : nullptr; }

// Fills the matrix first if nothing has touched it yet, so the caller gets "everything collides"
// rather than the zeroed static array, which would mean "nothing collides".
void pd::copyLayerMatrix(uint32_t (&out)[32]) {
    initLayerMatrix();
    std::copy(std::begin(g_layerMatrix), std::end(g_layerMatrix), out);
}

// ---------------------------------------------------------------- colliders

void Collider::changed() {
    // Colliders of templates and of scenes still being read wait for onAttach.
    if (!m_attached) return;
    if (auto* w = pd::currentWorld()) w->colliderChanged(this);
}
// Runs for colliders that were never attached and again for those onDetach has already reported,
// so colliderGone has to accept a collider it does not know.
Collider::~Collider() {
    if (auto* w = pd::currentWorld()) w->colliderGone(this);
}
void Collider::setEnabled(bool on) {
    if (m_enabled == on) return;
    m_enabled = on;
    changed();
}
void Collider::setTrigger(bool on) {
    if (m_isTrigger == on) return;
    m_isTrigger = on;
    changed();
}
void Collider::setFriction(float f) {
    // Negative input becomes 0, and so does NaN: std::max returns its first argument when the
    // comparison is false. The argument order matters for that.
    m_friction = std::max(0.0f, f);
    changed();
}
void Collider::setBounciness(float b) {
    m_bounciness = mathf::clamp01(b);
    changed();
}
// Looked up through the hierarchy on each call and not cached, so it follows reparenting and added
// or removed bodies. The result can be null.
RigidBody* Collider::attachedRigidbody() const { return gameObject().getComponentInParent<RigidBody>(); }
void Collider::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", m_enabled);
    f("isTrigger", m_isTrigger);
    f("friction", m_friction);
    f("bounciness", m_bounciness);
}
void Collider::onFieldsLoaded() { changed(); }
void Collider::onAttach() {
    // Set before changed(), which returns early while the flag is off. This is the call that first
    // reports the collider to the world, with whatever values the setters and loaded fields left
    // in it.
    m_attached = true;
    changed();
}
void Collider::onActiveChanged(bool) { changed(); }
void Collider::onDetach() {
    // With the flag cleared, later setter calls on the detached collider no longer reach the world
    // and cannot bring it back.
    m_attached = false;
    if (auto* w = pd::currentWorld()) w->colliderGone(this);
}

void BoxCollider::setCenter(Vec3 c) {
    m_center = c;
    changed();
}
void BoxCollider::setSize(Vec3 s) {
    // Clamped per component: a size of (2, -1, 3) is stored as (2, 0, 3).
    m_size = Vec3::max(s, Vec3::zero());
    changed();
}
void BoxCollider::reflect(Fields& f) {
    Collider::reflect(f);
    f("center", m_center);
    f("size", m_size);
}

void SphereCollider::setCenter(Vec3 c) {
    m_center = c;
    changed();
}
void SphereCollider::setRadius(float r) {
    m_radius = std::max(0.0f, r);
    changed();
}
void SphereCollider::reflect(Fields& f) {
    Collider::reflect(f);
    f("center", m_center);
    f("radius", m_radius);
}

void MeshCollider::setMesh(std::string_view assetPath) {
    m_mesh = std::string(assetPath);
    changed();
}
void MeshCollider::setTriangles(std::vector<Vec3> vertices, std::vector<int> indices) {
    // Dropping the asset path leaves the explicit vertices and indices as the collider's only
    // source of geometry.
    m_mesh.clear();
    m_vertices = std::move(vertices);
    m_indices = std::move(indices);
    changed();
}
void MeshCollider::reflect(Fields& f) {
    Collider::reflect(f);
    f("mesh", m_mesh);
    f("vertices", m_vertices);
    f("indices", m_indices);
}

// ---------------------------------------------------------------- rigid body

RigidBody::RigidBody() = default;
RigidBody::~RigidBody() {
    if (auto* w = pd::currentWorld()) w->bodyGone(this);
}

void RigidBody::changed() {
    if (!m_attached) return;
    if (auto* w = pd::currentWorld()) w->bodyChanged(this);
}

namespace {
// The body's actor, creating it first when changes are pending.
Actor* bodyActor(const RigidBody& b) {
    // The sync must come before actor() is read, since it may create or replace the actor. The
    // result can still be null, for instance when there is no world, and callers then fall back to
    // pending values or the transform.
    if (auto* w = pd::currentWorld()) w->sync();
    return b.actor();
}
btRigidBody* rigidOf(const RigidBody& b) {
    Actor* a = bodyActor(b);
    return a ? a->rigid() : nullptr;
}
}  // namespace

void RigidBody::setMass(float kg) {
    // Written as !(kg > 0) rather than kg <= 0 so that NaN is refused as well. The old mass stays
    // in force.
    if (!(kg > 0)) {
        log::error("RigidBody mass must be above 0 (object " + gameObject().name() + "); kept " + std::to_string(m_mass));
        return;
    }
    m_mass = kg;
    if (Actor* a = m_actor; a && !m_kinematic) {
        // Inertia scales linearly with mass, so the shape need not be measured again: 0.4 per kg
        // at 5 kg gives 2. A kinematic body skips this and just stores the mass.
        a->rigid()->setMassProps(m_mass, bt(a->inertiaPerKg * m_mass));
        a->rigid()->updateInertiaTensor();
        // setMassProps has just overwritten the local inverse inertia, including the zeros that
        // hold frozen body axes; pushFlags puts them back.
        pushFlags();   // the frozen body axes
    }
}

void RigidBody::setDrag(float d) {
    m_drag = std::max(0.0f, d);
    // Bullet scales velocity by (1 - damping)^dt, so this conversion yields exp(-drag * dt)
    // whatever the step length. Drag 0.5 becomes damping 0.393, which leaves about 61% of the
    // speed after one second. Both values are passed because setDamping sets the pair.
    if (m_actor) m_actor->rigid()->setDamping(1.0f - std::exp(-m_drag), 1.0f - std::exp(-m_angularDrag));
}
void RigidBody::setAngularDrag(float d) {
    m_angularDrag = std::max(0.0f, d);
    if (m_actor) m_actor->rigid()->setDamping(1.0f - std::exp(-m_drag), 1.0f - std::exp(-m_angularDrag));
}

Vec3 RigidBody::velocity() const {
    Actor* a = m_actor;
    // Before an actor exists, the getter returns what setVelocity and addForce have stored. Unlike
    // the setter it does not sync, so reading a velocity never builds an actor.
    if (!a) return m_pendingVelocity;
    if (m_kinematic) return a->kinLinVel;
    return vec(a->rigid()->getLinearVelocity());
}
void RigidBody::setVelocity(Vec3 v) {
    btRigidBody* rb = rigidOf(*this);
    if (!rb) {
        m_pendingVelocity = v;
        return;
    }
    // A kinematic body's velocity is the one kept in its actor, so a value set here is dropped,
    // not saved for when the body turns dynamic.
    if (m_kinematic) return;
    rb->setLinearVelocity(bt(v));
    // Bullet does not integrate a sleeping body, so a nonzero velocity must wake it. Setting zero
    // leaves a sleeping body asleep.
    if (v.sqrLength() > 0) rb->activate(true);
}
Vec3 RigidBody::angularVelocity() const {
    Actor* a = m_actor;
    if (!a) return m_pendingAngularVelocity;
    if (m_kinematic) return a->kinAngVel;
    return vec(a->rigid()->getAngularVelocity());
}
void RigidBody::setAngularVelocity(Vec3 w) {
    btRigidBody* rb = rigidOf(*this);
    if (!rb) {
        m_pendingAngularVelocity = w;
        return;
    }
    if (m_kinematic) return;
    rb->setAngularVelocity(bt(w));
    if (w.sqrLength() > 0) rb->activate(true);
}

void RigidBody::setKinematic(bool on) {
    if (m_kinematic == on) return;
    m_kinematic = on;
    // Switches the existing actor in place instead of going through changed(). Without an actor
    // the stored flag is enough.
    if (auto* w = pd::currentWorld(); w && m_actor) w->refreshBodyFlags(*this);
}

void RigidBody::setUseGravity(bool on) {
    if (m_useGravity == on) return;
    m_useGravity = on;
    pushFlags();
    // A body that went to sleep without gravity would otherwise hang in the air. Turning gravity
    // off needs no wake-up.
    if (on && m_actor && !m_kinematic) m_actor->rigid()->activate(true);
}

void RigidBody::setDetectCollisions(bool on) {
    if (m_detectCollisions == on) return;
    m_detectCollisions = on;
    if (auto* w = pd::currentWorld(); w && m_actor) {
        // Stored before the body leaves and re-enters the world, so that re-adding it works from
        // the new value.
        m_actor->detect = on;
        w->removeFromWorld(*m_actor);
        w->addToWorld(*m_actor);
    }
}

void RigidBody::setConstraints(RigidbodyConstraints c) {
    m_constraints = c;
    pushFlags();
    if (m_actor && !m_kinematic) {
        // The pose at the moment of the call becomes the reference for frozen axes. It is Bullet's
        // body pose, whose origin is the centre of mass, not the object's origin.
        m_actor->frozenPose = {vec(m_actor->rigid()->getWorldTransform().getOrigin()),
                               quat(m_actor->rigid()->getWorldTransform().getRotation())};
        m_actor->rigid()->activate(true);
    }
}

// Gravity, freezes and damping onto the Bullet body.
void RigidBody::pushFlags() {
    Actor* a = m_actor;
    if (!a) return;
    btRigidBody* rb = a->rigid();
    int flags = rb->getFlags();
    if (m_useGravity) {
        flags &= ~BT_DISABLE_WORLD_GRAVITY;
        rb->setFlags(flags);
        rb->setGravity(bt(g_gravity));
    } else {
        // Without this flag Bullet would write the world's gravity back into the body when it is
        // added to the world or the world's gravity changes, undoing the zero below.
        flags |= BT_DISABLE_WORLD_GRAVITY;
        rb->setFlags(flags);
        rb->setGravity(btVector3(0, 0, 0));
    }
    using RC = RigidbodyConstraints;
    const RC c = m_constraints;
    // A factor of 0 cancels forces and impulses along that world axis; 1 lets them through.
    rb->setLinearFactor(btVector3(hasConstraint(c, RC::FreezePositionX) ? 0 : 1, hasConstraint(c, RC::FreezePositionY) ? 0 : 1,
                                  hasConstraint(c, RC::FreezePositionZ) ? 0 : 1));
    // All three rotation axes: Bullet holds the rotation. One or two: the body's own
    // axes, by its inertia (and the sub-step's projection of its spin).
    const bool allRotation = pd::freezesAllRotation(c);
    rb->setAngularFactor(allRotation ? btVector3(0, 0, 0) : btVector3(1, 1, 1));
    if (!m_kinematic) {
        const btVector3 inertia = bt(a->inertiaPerKg * m_mass);
        // An inverse inertia of 0 means the axis cannot be turned by torque. A zero inertia is
        // mapped to 0 as well, which avoids a division by zero: inertia (2, 4, 0) gives (0.5,
        // 0.25, 0).
        btVector3 inv(inertia.x() != 0 ? 1.0f / inertia.x() : 0, inertia.y() != 0 ? 1.0f / inertia.y() : 0,
                      inertia.z() != 0 ? 1.0f / inertia.z() : 0);
        const bool bodyAxes = pd::freezesBodyAxes(c);
        if (bodyAxes) inv *= pd::turningBodyAxes(c);
        // The world-space tensor is derived from this diagonal, so it is recomputed whenever the
        // diagonal changes and left alone otherwise.
        if (rb->getInvInertiaDiagLocal() != inv) {
            rb->setInvInertiaDiagLocal(inv);
            rb->updateInertiaTensor();
        }
        // The implicit gyroscopic term divides by the inertia a frozen axis no longer has.
        flags = rb->getFlags();
        if (bodyAxes) flags &= ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
        else flags |= BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
        rb->setFlags(flags);
    }
    rb->setDamping(1.0f - std::exp(-m_drag), 1.0f - std::exp(-m_angularDrag));
}

Vec3 RigidBody::centerOfMass() const {
    if (!m_autoCenterOfMass) return m_centerOfMass;
    Actor* a = bodyActor(*this);
    // The automatic centre is known only once the actor has been built from its colliders; until
    // then the object's origin stands in.
    return a ? a->com : Vec3::zero();
}
void RigidBody::setCenterOfMass(Vec3 local) {
    m_autoCenterOfMass = false;
    m_centerOfMass = local;
    changed();
}
void RigidBody::resetCenterOfMass() {
    m_autoCenterOfMass = true;
    changed();
}
Vec3 RigidBody::worldCenterOfMass() const {
    if (btRigidBody* rb = rigidOf(*this)) return vec(rb->getCenterOfMassPosition());
    return transform().transformPoint(centerOfMass());
}

void RigidBody::sleep() {
    btRigidBody* rb = rigidOf(*this);
    if (!rb) {
        m_pendingSleep = true;
        return;
    }
    if (m_kinematic) return;
    // Velocities are cleared before the state changes, so the body does not resume its old motion
    // when something wakes it.
    rb->setLinearVelocity(btVector3(0, 0, 0));
    rb->setAngularVelocity(btVector3(0, 0, 0));
    rb->setActivationState(ISLAND_SLEEPING);
}
void RigidBody::wakeUp() {
    // Cleared before rigidOf, whose sync may create the actor, so an earlier sleep() request is
    // already withdrawn by then.
    m_pendingSleep = false;
    if (btRigidBody* rb = rigidOf(*this)) rb->activate(true);
}
bool RigidBody::isSleeping() const {
    Actor* a = bodyActor(*this);
    if (!a) return m_pendingSleep;
    if (m_kinematic) return false;
    return a->rigid()->getActivationState() == ISLAND_SLEEPING;
}

Vec3 RigidBody::position() const {
    // Prefers the simulated pose over the transform. A parked actor, or none at all, leaves the
    // transform as the source.
    if (Actor* a = bodyActor(*this); a && !a->parked && pd::currentWorld()) return pd::currentWorld()->objectPose(*a).p;
    return transform().position();
}
Quat RigidBody::rotation() const {
    if (Actor* a = bodyActor(*this); a && !a->parked && pd::currentWorld()) return pd::currentWorld()->objectPose(*a).q;
    return transform().rotation();
}
void RigidBody::setPosition(Vec3 p) {
    Actor* a = bodyActor(*this);
    const Quat q = rotation();
    transform().setPosition(p);
    if (a) {
        pd::currentWorld()->setObjectPose(*a, {p, q});
        // Taken after the transform write, so the version on record includes this change and it
        // does not look like a move made from outside.
        a->seenVersion = transform().version();
        a->moving = false;
        a->lastMoveTime = -1;
        // A teleport cancels any movePosition or moveRotation target still waiting, and the stored
        // poses and motion state with it.
        a->hasMoveTarget = false;
        a->hasPoses = false;
        if (!m_kinematic) a->rigid()->activate(true);
        // Only the position is taken anew. The frozen rotation is kept, since moving the body does
        // not change which way it should be held.
        a->frozenPose = {vec(a->rigid()->getWorldTransform().getOrigin()), a->frozenPose.q};
    }
}
void RigidBody::setRotation(Quat q) {
    Actor* a = bodyActor(*this);
    const Vec3 p = position();
    transform().setRotation(q);
    if (a) {
        pd::currentWorld()->setObjectPose(*a, {p, q.normalised()});
        a->seenVersion = transform().version();
        a->moving = false;
        a->lastMoveTime = -1;
        a->hasMoveTarget = false;
        a->hasPoses = false;
        if (!m_kinematic) a->rigid()->activate(true);
        // Position is refreshed too, because turning the object about its origin moves the centre
        // of mass. With a centre at local (0, 1, 0), a 90 degree turn about Z carries it to (-1,
        // 0, 0) from the origin.
        a->frozenPose = {vec(a->rigid()->getWorldTransform().getOrigin()), quat(a->rigid()->getWorldTransform().getRotation())};
    }
}
void RigidBody::movePosition(Vec3 p) {
    Actor* a = bodyActor(*this);
    if (!a) {
        transform().setPosition(p);
        return;
    }
    if (a->parked) {
        transform().setPosition(p);
        return;
    }
    // The first request seeds the target with the current rotation, later ones replace just the
    // position. So movePosition followed by moveRotation combine into one target instead of the
    // second undoing the first.
    if (!a->hasMoveTarget) a->moveTarget = {p, rotation()};
    a->moveTarget.p = p;
    a->hasMoveTarget = true;
}
void RigidBody::moveRotation(Quat q) {
    Actor* a = bodyActor(*this);
    if (!a) {
        transform().setRotation(q);
        return;
    }
    if (a->parked) {
        transform().setRotation(q);
        return;
    }
    if (!a->hasMoveTarget) a->moveTarget = {position(), q};
    a->moveTarget.q = q.normalised();
    a->hasMoveTarget = true;
}

void RigidBody::addForce(Vec3 force, ForceMode mode) {
    btRigidBody* rb = rigidOf(*this);
    if (!rb) {
        // Without an actor, the modes that change velocity at once can be saved: an impulse of 10
        // on 2 kg adds 5 to the pending velocity. Force and Acceleration act over a time step, so
        // they are dropped.
        if (mode == ForceMode::VelocityChange) m_pendingVelocity += force;
        else if (mode == ForceMode::Impulse) m_pendingVelocity += force / m_mass;
        return;
    }
    if (m_kinematic) return;
    rb->activate(true);
    switch (mode) {
    // Continuous modes add up in the actor, while the instant ones below change the Bullet body's
    // velocity right here.
    case ForceMode::Force: m_actor->force += force; break;
    case ForceMode::Acceleration: m_actor->force += force * m_mass; break;
    case ForceMode::Impulse: rb->applyCentralImpulse(bt(force)); break;
    // setLinearVelocity does not apply the linear factor as the impulse call does, so it is
    // multiplied in here to keep frozen axes still.
    case ForceMode::VelocityChange: rb->setLinearVelocity(rb->getLinearVelocity() + bt(force) * rb->getLinearFactor()); break;
    }
}
void RigidBody::addRelativeForce(Vec3 localForce, ForceMode mode) { addForce(rotation() * localForce, mode); }
void RigidBody::addForceAtPosition(Vec3 force, Vec3 worldPoint, ForceMode mode) {
    btRigidBody* rb = rigidOf(*this);
    if (!rb || m_kinematic) {
        // With no body to turn, the lever arm is ignored: addForce stores the linear part, or
        // drops it if the body is kinematic.
        addForce(force, mode);
        return;
    }
    rb->activate(true);
    // The arm runs from the centre of mass, so a force through that point adds no torque.
    const Vec3 r = worldPoint - vec(rb->getCenterOfMassPosition());
    switch (mode) {
    case ForceMode::Force:
        m_actor->force += force;
        m_actor->torque += Vec3::cross(r, force);
        break;
    case ForceMode::Acceleration:
        m_actor->force += force * m_mass;
        m_actor->torque += Vec3::cross(r, force * m_mass);
        break;
    case ForceMode::Impulse: rb->applyImpulse(bt(force), bt(r)); break;
    // A velocity change is an impulse times mass: 3 on a 2 kg body becomes an impulse of 6.
    case ForceMode::VelocityChange: rb->applyImpulse(bt(force * m_mass), bt(r)); break;
    }
}
void RigidBody::addTorque(Vec3 torque, ForceMode mode) {
    btRigidBody* rb = rigidOf(*this);
    if (!rb || m_kinematic) return;
    rb->activate(true);
    const btMatrix3x3& invI = rb->getInvInertiaTensorWorld();
    btMatrix3x3 inertia = invI;
    bool invertible = std::abs(invI.determinant()) > 1e-12f;
    if (invertible) {
        inertia = invI.inverse();
    } else if (pd::freezesBodyAxes(m_constraints)) {
        // Frozen body axes have no inverse inertia: the tensor from the body's own.
        const btMatrix3x3& r = rb->getWorldTransform().getBasis();
        // scaled() multiplies the columns, so this is R * D * R^T: the body's diagonal inertia
        // turned into world axes, where the torque is given.
        inertia = r.scaled(bt(m_actor->inertiaPerKg * m_mass)) * r.transpose();
        invertible = true;
    }
    switch (mode) {
    case ForceMode::Force: m_actor->torque += torque; break;
    case ForceMode::Acceleration:
        // Torque is inertia times angular acceleration, so 3 about an axis with inertia 4 adds 12.
        // This is the one mode that uses the tensor worked out above.
        if (invertible) m_actor->torque += vec(inertia * bt(torque));
        break;
    case ForceMode::Impulse: rb->applyTorqueImpulse(bt(torque)); break;
    case ForceMode::VelocityChange:
        rb->setAngularVelocity(rb->getAngularVelocity() + bt(torque) * rb->getAngularFactor());
        break;
    }
}
void RigidBody::addRelativeTorque(Vec3 localTorque, ForceMode mode) { addTorque(rotation() * localTorque, mode); }

Vec3 RigidBody::getPointVelocity(Vec3 worldPoint) const {
    Actor* a = bodyActor(*this);
    if (!a) return m_pendingVelocity;
    const Vec3 r = worldPoint - vec(a->rigid()->getCenterOfMassPosition());
    // Linear velocity plus spin cross arm: a spin of (0, 2, 0) at an arm of (3, 0, 0) adds (0, 0,
    // -6).
    if (m_kinematic) return a->kinLinVel + Vec3::cross(a->kinAngVel, r);
    return vec(a->rigid()->getVelocityInLocalPoint(bt(r)));
}
Vec3 RigidBody::getRelativePointVelocity(Vec3 localPoint) const {
    return getPointVelocity(transform().transformPoint(localPoint));
}

void RigidBody::reflect(Fields& f) {
    // Pending velocities and the pending sleep request are run-time state and are left out of the
    // fields.
    Component::reflect(f);
    f("mass", m_mass);
    f("drag", m_drag);
    f("angularDrag", m_angularDrag);
    f("isKinematic", m_kinematic);
    f("useGravity", m_useGravity);
    f("interpolate", m_interpolate);
    f("detectCollisions", m_detectCollisions);
    f("constraints", m_constraints);
    f("automaticCenterOfMass", m_autoCenterOfMass);
    f("centerOfMass", m_centerOfMass);
    f("solverIterations", m_solverIterations);
    f("solverVelocityIterations", m_solverVelocityIterations);
}
void RigidBody::onFieldsLoaded() {
    // Loaded fields bypass setMass, so its rule is enforced again here; zero, negative or NaN
    // becomes 1 kg. The inertia and impulse code relies on a positive mass.
    if (!(m_mass > 0)) m_mass = 1.0f;
    changed();
}
void RigidBody::onAttach() {
    m_attached = true;
    changed();
}
void RigidBody::onActiveChanged(bool) { changed(); }
void RigidBody::onDetach() {
    m_attached = false;
    if (auto* w = pd::currentWorld()) w->bodyGone(this);
}

// ---------------------------------------------------------------- Physics settings

Vec3 Physics::gravity() { return g_gravity; }
void Physics::setGravity(Vec3 g) {
    // Kept even without a world, and also read by pushFlags when it sets a body's own gravity.
    g_gravity = g;
    if (pd::World* w = pd::currentWorld()) {
        w->gravity = g;
        w->world->setGravity(bt(g));
    }
}

void Physics::ignoreLayerCollision(int a, int b, bool ignore) {
    if (a < 0 || a > 31 || b < 0 || b > 31) {
        log::error("ignoreLayerCollision: layers must be 0..31 (got " + std::to_string(a) + ", " + std::to_string(b) + ")");
        return;
    }
    initLayerMatrix();
    if (ignore) {
        // Both rows are edited to keep the matrix symmetric: ignoring 3 and 5 clears bit 5 of row
        // 3 and bit 3 of row 5.
        g_layerMatrix[a] &= ~(1u << b);
        g_layerMatrix[b] &= ~(1u << a);
    } else {
        g_layerMatrix[a] |= 1u << b;
        g_layerMatrix[b] |= 1u << a;
    }
    if (pd::World* w = pd::currentWorld()) {
        std::copy(std::begin(g_layerMatrix), std::end(g_layerMatrix), w->layerMatrix);
        // Pairs already found keep going until their objects are re-added; drop them now.
        std::vector<pd::Actor*> inWorld;
        // Gathered first because removing and re-adding affects the very membership being tested.
        for (auto& act : w->actors)
            if (act->inWorld) inWorld.push_back(act.get());
        for (pd::Actor* act : inWorld) {
            w->removeFromWorld(*act);
            w->addToWorld(*act);
        }
    }
}
bool Physics::getIgnoreLayerCollision(int a, int b) {
    // Out-of-range layers count as not ignored, and the test also keeps the index and shift valid.
    if (a < 0 || a > 31 || b < 0 || b > 31) return false;
    initLayerMatrix();
    return !((g_layerMatrix[a] >> b) & 1u);
}

// ---------------------------------------------------------------- PhysicsWorld

PhysicsWorld::PhysicsWorld() : PhysicsWorld(Config{}) {}

PhysicsWorld::PhysicsWorld(Config config) : m_config(config) {
    if (m_config.subSteps < 1) m_config.subSteps = 1;
    if (g_world) log::error("A second PhysicsWorld was created; the newest one serves queries");
    // The configuration replaces any gravity set earlier, while layer matrix edits made before
    // this point are kept.
    g_gravity = m_config.gravity;
    m_world = std::make_unique<pd::World>(m_config);
    // Published only once m_world exists, because currentWorld() dereferences it.
    g_world = this;
    // Components created before the world existed.
    for (RigidBody* b : GameObject::findObjectsOfType<RigidBody>(true))
        if (b->m_attached) m_world->bodyChanged(b);
    for (Collider* c : GameObject::findObjectsOfType<Collider>(true))
        if (c->m_attached) m_world->colliderChanged(c);
    for (WheelCollider* wc : GameObject::findObjectsOfType<WheelCollider>(true))
        if (wc->m_attached) m_world->wheelAdded(wc);
}

PhysicsWorld::~PhysicsWorld() {
    m_world.reset();
    // An older world being destroyed must not unregister a newer one that has taken its place.
    if (g_world == this) g_world = nullptr;
}

PhysicsWorld* PhysicsWorld::current() { return g_world; }

void PhysicsWorld::fixedStep(float dt) {
    // Only the newest world advances; an older one that is still alive stands still.
    if (g_world != this) return;
    m_world->step(dt);
}
void PhysicsWorld::afterUpdate() {
    if (g_world != this) return;
    m_world->interpolate();
}
void PhysicsWorld::onObjectDestroyed(GameObject& obj) {
    for (const auto& c : obj.components()) {
        if (auto* col = dynamic_cast<Collider*>(c.get())) m_world->colliderGone(col);
        else if (auto* b = dynamic_cast<RigidBody*>(c.get())) m_world->bodyGone(b);
        else if (auto* wc = dynamic_cast<WheelCollider*>(c.get())) m_world->wheelGone(wc);
    }
}
void PhysicsWorld::onSceneLoaded(const std::string&) {
    if (g_world != this) return;
    if (!(Physics::gravity() == m_config.gravity))
        log::info("Physics: gravity back to the configured value for the new scene");
    // Gravity changed by one scene does not carry over to the next. The layer matrix is not reset
    // here.
    Physics::setGravity(m_config.gravity);
}

int PhysicsWorld::bodyCount() const {
    // Syncing first makes pending additions and removals count.
    m_world->sync();
    int n = int(m_world->parkedActors.size());
    // Parked bodies are held in their own list, so they are added to those among the actors.
    for (auto& a : m_world->actors) n += a->kind == ActorKind::Body;
    return n;
}
int PhysicsWorld::colliderObjectCount() const {
    m_world->sync();
    int n = 0;
    for (auto& a : m_world->actors) n += a->kind != ActorKind::Body;
    return n;
}
int PhysicsWorld::awakeBodyCount() const { return m_world->awakeBodies(); }

// ---------------------------------------------------------------- registration

void registerPhysicsComponents() {
    registerComponent<RigidBody>("RigidBody");
    registerComponent<BoxCollider>("BoxCollider");
    registerComponent<SphereCollider>("SphereCollider");
    registerComponent<MeshCollider>("MeshCollider");
    registerComponent<WheelCollider>("WheelCollider");
}

}  // namespace platform
