// The Bullet world and its step: making and tearing down the world, then one fixed
// step of the PhysicsWorld: bring the actors in line with their components, take the
// transforms code moved and the kinematic targets, run the sub-steps (forces, wheels,
// Bullet, freezes, contacts), write the poses back and hand out the contact events;
// and the interpolated poses written between steps. Actors are built in
// physics_bodies.cpp, contacts gathered in physics_contacts.cpp.
#include "platform/physics/physics_internal.h"

#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {
namespace physics_detail {

namespace {
// Sleeping bodies need neither damping nor a predicted pose; Bullet's own loop
// does both for every body.
struct DynamicsWorld final : btDiscreteDynamicsWorld {
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    void predictUnconstraintMotion(btScalar timeStep) override {
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            if (body->isStaticOrKinematicObject() || !body->isActive()) continue;
            body->applyDamping(timeStep);
            body->predictIntegratedTransform(timeStep, body->getInterpolationWorldTransform());
        }
    }
};

struct Filter : btOverlapFilterCallback {
    World* w;
    explicit Filter(World* world) : w(world) {}
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
        auto* o0 = static_cast<btCollisionObject*>(p0->m_clientObject);
        auto* o1 = static_cast<btCollisionObject*>(p1->m_clientObject);
        auto* a = static_cast<const Actor*>(o0->getUserPointer());
        auto* b = static_cast<const Actor*>(o1->getUserPointer());
        if (!a || !b) return false;
        return w->pairAllowed(a, b);
    }
};
}  // namespace

World::World(const PhysicsWorld::Config& cfg) : config(cfg) {
    copyLayerMatrix(layerMatrix);
    collisionConfig = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(collisionConfig.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    world = std::make_unique<DynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), collisionConfig.get());
    filter = std::make_unique<Filter>(this);
    world->getPairCache()->setOverlapFilterCallback(filter.get());
    world->setForceUpdateAllAabbs(false);
    world->getSolverInfo().m_numIterations = std::max(1, cfg.solverIterations);
    // Push penetrations apart without adding speed, so landings do not bounce.
    world->getSolverInfo().m_splitImpulse = 1;
    world->getSolverInfo().m_splitImpulsePenetrationThreshold = 0;
    gravity = cfg.gravity;
    world->setGravity(bt(gravity));
}

World::~World() {
    for (auto& p : parkedActors) actors.push_back(std::move(p));
    parkedActors.clear();
    for (auto& a : actors) {
        if (a->inWorld) removeFromWorld(*a);
        if (a->body) a->body->m_actor = nullptr;
        if (a->collider) a->collider->m_actor = nullptr;
        for (Collider* c : a->children)
            if (c) {
                c->m_ownerBody = nullptr;
                c->m_childIndex = -1;
            }
    }
    actors.clear();
    world.reset();
}

int World::awakeBodies() const {
    int n = 0;
    for (auto& a : actors)
        if (a->kind == ActorKind::Body && !a->body->m_kinematic && a->rigid()->isActive()) ++n;
    return n;
}

void World::applyFreezes(Actor& a) {
    const RigidbodyConstraints c = a.body->m_constraints;
    if (c == RigidbodyConstraints::None) return;
    btRigidBody* rb = a.rigid();
    using RC = RigidbodyConstraints;
    btTransform t = rb->getWorldTransform();
    btVector3 o = t.getOrigin();
    btVector3 v = rb->getLinearVelocity();
    btVector3 w = rb->getAngularVelocity();
    const Vec3 fp = a.frozenPose.p;
    bool moved = false;
    if (hasConstraint(c, RC::FreezePositionX)) { v.setX(0); if (o.x() != fp.x) { o.setX(fp.x); moved = true; } }
    if (hasConstraint(c, RC::FreezePositionY)) { v.setY(0); if (o.y() != fp.y) { o.setY(fp.y); moved = true; } }
    if (hasConstraint(c, RC::FreezePositionZ)) { v.setZ(0); if (o.z() != fp.z) { o.setZ(fp.z); moved = true; } }
    if (freezesBodyAxes(c)) w = withoutFrozenBodyAxes(t.getBasis(), w, c);
    if (freezesAllRotation(c)) {
        w.setValue(0, 0, 0);
        const btQuaternion fq = bt(a.frozenPose.q);
        if (t.getRotation() != fq) {
            t.setRotation(fq);
            moved = true;
        }
    }
    rb->setLinearVelocity(v);
    rb->setAngularVelocity(w);
    if (moved) {
        t.setOrigin(o);
        rb->setWorldTransform(t);
        rb->setInterpolationWorldTransform(t);
    }
}

// ---------------------------------------------------------------- the step
//
// One fixed step, in this order: the actors are brought in line with their components,
// each wheel finds the actor it rolls under, each actor takes what code did since the
// last step (moved transforms, kinematic targets, wheel places), the sub-steps run, the
// bodies' poses are written back to their transforms, and the contact and trigger
// events of the step go out last, when every pose is in place.

void World::step(float dt) {
    if (!(dt > 0)) return;
    sync();
    lastDt = dt;
    if (!simTimeSet) {
        simTime = Time::time() - dt;
        simTimeSet = true;
    }
    if (!wheelsDirty && !wheelsToResolve.empty()) relistChangedWheels();
    // clear() wipes every bucket even of an empty set, and the set keeps the buckets it grew
    // to when a crowd of cars was made (a third of a megabyte at 10,000 cars, each step).
    if (!wheelsToResolve.empty()) wheelsToResolve.clear();
    if (wheelsDirty) relistAllWheels();
    const int n = std::max(1, config.subSteps);
    const float h = dt / float(n);

    markKinematicsNearDynamic();
    for (auto& ap : actors) takeChangesBeforeStep(*ap, dt);
    markKinematicsMovingIntoDynamic();
    for (int i = 0; i < n; ++i) subStep(h, float(i + 1) / float(n), i == 0);
    writeBackPoses();
    simTime += dt;
    dispatchEvents();
}

void World::relistChangedWheels() {
    // Only the wheels whose body came, went or changed: removing cars a few at a
    // time costs what they hold, not every wheel of the world.
    for (WheelCollider* w : wheelsToResolve) {
        if (Actor* o = w->sim().owner) {
            auto& v = o->wheels;
            v.erase(std::remove(v.begin(), v.end(), w), v.end());
            w->sim().owner = nullptr;
        }
        RigidBody* rb = w->attachedRigidbody();
        if (rb && rb->m_actor && liveObject(w->gameObject())) {
            auto& v = rb->m_actor->wheels;
            v.insert(std::upper_bound(v.begin(), v.end(), w, beforeById), w);
            w->sim().owner = rb->m_actor;
        }
        w->sim().body = rb;
    }
}

void World::relistAllWheels() {
    for (auto& a : actors) a->wheels.clear();
    for (auto& a : parkedActors) a->wheels.clear();
    for (WheelCollider* w : wheels) {
        RigidBody* rb = w->attachedRigidbody();
        w->sim().owner = nullptr;
        if (rb && rb->m_actor && liveObject(w->gameObject())) {
            rb->m_actor->wheels.push_back(w);
            w->sim().owner = rb->m_actor;
        }
        w->sim().body = rb;
    }
    for (auto& a : actors) std::sort(a->wheels.begin(), a->wheels.end(), beforeById);
    for (auto& a : parkedActors) std::sort(a->wheels.begin(), a->wheels.end(), beforeById);
    wheelsDirty = false;
}

void World::markKinematicsNearDynamic() {
    // Kinematic bodies that could touch a dynamic one move in every sub-step; the
    // others jump to their target once (one broadphase update instead of several).
    for (auto& ap : actors)
        if (ap->kind == ActorKind::Body) ap->nearDynamic = false;
    btBroadphasePairArray& pairs = world->getPairCache()->getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i) {
        auto* A = static_cast<Actor*>(static_cast<btCollisionObject*>(pairs[i].m_pProxy0->m_clientObject)->getUserPointer());
        auto* B = static_cast<Actor*>(static_cast<btCollisionObject*>(pairs[i].m_pProxy1->m_clientObject)->getUserPointer());
        if (!A || !B || A->kind != ActorKind::Body || B->kind != ActorKind::Body) continue;
        if (A->body->m_kinematic && !B->body->m_kinematic) A->nearDynamic = true;
        if (B->body->m_kinematic && !A->body->m_kinematic) B->nearDynamic = true;
    }
}

void World::markKinematicsMovingIntoDynamic() {
    // One not near a dynamic body when the step begins may reach one within the step's
    // move: jumped there in the first sub-step it moved at four times its speed, and threw
    // what it met at that speed (a struck car beside a lane, at 60 m/s by a traffic car
    // passing at 15). Its box, grown by the step's move, against the awake dynamic bodies'.
    std::vector<std::pair<btVector3, btVector3>>& boxes = awakeBoxes;
    boxes.clear();
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body || a.parked || a.body->m_kinematic || !a.rigid()->isActive()) continue;
        btVector3 lo, hi;
        a.rigid()->getAabb(lo, hi);
        boxes.emplace_back(lo, hi);
    }
    if (boxes.empty()) return;
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body || a.parked || !a.body->m_kinematic || !a.moving || a.nearDynamic) continue;
        btVector3 lo, hi;
        a.rigid()->getAabb(lo, hi);
        const float grow = (a.stepTo.p - a.moveFrom.p).length() + 0.1f;
        const btVector3 g(grow, grow, grow);
        lo -= g;
        hi += g;
        for (const auto& [blo, bhi] : boxes)
            if (lo.x() <= bhi.x() && hi.x() >= blo.x() && lo.y() <= bhi.y() && hi.y() >= blo.y() && lo.z() <= bhi.z() &&
                hi.z() >= blo.z()) {
                a.nearDynamic = true;
                break;
            }
    }
}

void World::takeChangesBeforeStep(Actor& a, float dt) {
    if (a.kind != ActorKind::Body) {
        // A static collider or trigger whose transform code moved.
        Transform& t = a.collider->transform();
        const uint64_t v = t.version();
        if (v != a.seenVersion) {
            setObjectPose(a, {t.position(), t.rotation()});
            a.seenVersion = v;
        }
        return;
    }
    if (a.parked) {
        if (a.hasMoveTarget) a.body->transform().setPositionAndRotation(a.moveTarget.p, a.moveTarget.q);
        a.hasMoveTarget = false;
        return;
    }
    if (a.body->m_kinematic) {
        planKinematicMove(a, dt);
        a.hasMoveTarget = false;
        return;   // wheels of kinematic bodies do nothing
    }
    takeDynamicTeleport(a);
    a.hasMoveTarget = false;
    placeWheels(a);
}

void World::planKinematicMove(Actor& a, float dt) {
    Transform& t = a.body->transform();
    const uint64_t v = t.version();
    bool have = false;
    Pose to;
    if (a.hasMoveTarget) {
        to = a.moveTarget;
        have = true;
    } else if (v != a.seenVersion) {
        to = {t.position(), t.rotation()};
        have = true;
    }
    a.seenVersion = v;
    if (!have) {
        // Between two moves of a body moved once a frame it is still on its way: it goes on
        // along its move and keeps the move's speed until the move's time is over (a step's
        // slack), so a body handed to the simulation, or a contact, in a later step of the
        // frame sees it.
        if (a.moving && a.moveDone < a.moveSpan) {
            spreadKinematicMove(a, dt);
            return;
        }
        a.moving = false;
        if (a.lastMoveTime < 0 || simTime - a.lastMoveTime > double(a.lastMoveSpan) + 0.5 * double(dt))
            a.kinLinVel = a.kinAngVel = Vec3::zero();
        return;
    }
    a.moving = false;
    a.kinLinVel = a.kinAngVel = Vec3::zero();
    // The time the move covers: since the move before, in steps and in frames, whichever is
    // less, one step at least, a longest frame at most. A move per step takes one step
    // (several steps in one frame: no frame time between them); one per frame of 0.1 s, five
    // steps of 0.02 s, takes the frame's 0.1 s. Taken in one step it moved the body at five
    // times its speed there, and a dynamic body in its way (a struck traffic car beside its
    // lane) was thrown off at that speed and more.
    const double frameNow = double(Time::time());
    float span = dt;
    if (a.lastMoveTime >= 0)
        span = float(std::clamp(std::min(simTime - a.lastMoveTime, frameNow - a.lastMoveFrameTime), double(dt),
                                double(Time::kMaxFrameDelta)));
    a.lastMoveTime = simTime;
    a.lastMoveFrameTime = frameNow;
    a.lastMoveSpan = span;
    const Pose from = objectPose(a);
    // A jump faster than kTeleportDistance a step (100 m/s) is a teleport.
    if ((to.p - from.p).length() > PhysicsWorld::kTeleportDistance * (span / dt)) {
        setObjectPose(a, to);
        a.lastMoveTime = -1;   // a jump, not a move: the next move covers one step again
        return;
    }
    a.moving = true;
    a.moveStart = from;
    a.moveTo = to;
    a.moveSpan = span;
    a.moveDone = 0;
    btVector3 lin, ang;
    btTransformUtil::calculateVelocity(bodyTransformFor(a, from), bodyTransformFor(a, to), span, lin, ang);
    a.kinLinVel = vec(lin);
    a.kinAngVel = vec(ang);
    spreadKinematicMove(a, dt);
}

void World::spreadKinematicMove(Actor& a, float dt) {
    // Step by step even when no dynamic body is near yet: one may be in the way of the
    // move's later steps (the sub-steps in between are for near bodies only).
    const float f0 = a.moveDone / a.moveSpan;
    const float f1 = std::min(1.0f, (a.moveDone + dt) / a.moveSpan);
    a.moveDone += dt;
    a.moveFrom = {Vec3::lerp(a.moveStart.p, a.moveTo.p, f0), Quat::slerp(a.moveStart.q, a.moveTo.q, f0)};
    a.stepTo = {Vec3::lerp(a.moveStart.p, a.moveTo.p, f1), Quat::slerp(a.moveStart.q, a.moveTo.q, f1)};
    a.moving = true;
}

void World::takeDynamicTeleport(Actor& a) {
    Transform& t = a.body->transform();
    const uint64_t v = t.version();
    btRigidBody* rb = a.rigid();
    if (a.hasMoveTarget) {
        setObjectPose(a, a.moveTarget);
        rb->activate(true);
        a.hasPoses = false;
        a.frozenPose = {vec(rb->getWorldTransform().getOrigin()), a.moveTarget.q};
    } else if (v != a.seenVersion) {
        setObjectPose(a, {t.position(), t.rotation()});
        rb->activate(true);
        a.hasPoses = false;
        a.frozenPose = {vec(rb->getWorldTransform().getOrigin()), t.rotation()};
    }
    a.seenVersion = v;
    a.wasActive = rb->isActive();
    if (a.wasActive || !a.hasPoses) a.prevPose = a.hasPoses ? a.currPose : objectPose(a);
}

void World::placeWheels(Actor& a) {
    Transform& t = a.body->transform();
    for (WheelCollider* w : a.wheels) {
        if (!w->enabled()) continue;
        auto& s = w->sim();
        const Transform& wt = w->transform();
        const Quat inv = t.rotation().inverse();
        s.localPos = inv * (wt.transformPoint(w->center) - t.position());
        s.localRot = (inv * wt.rotation()).normalised();
    }
}

void World::subStep(float h, float frac, bool first) {
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body) continue;
        if (a.parked) continue;
        if (a.body->m_kinematic) moveKinematicInSubStep(a, frac, first);
        else pushDynamicInSubStep(a);
    }
    simulateWheels(h);
    world->stepSimulation(h, 0, h);
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body || a.body->m_kinematic) continue;
        btRigidBody* rb = a.rigid();
        if (!rb->isActive()) continue;
        applyFreezes(a);
        // Cap spin.
        const float wmax = a.body->m_maxAngularVelocity;
        const btVector3 w = rb->getAngularVelocity();
        if (wmax > 0 && w.length2() > wmax * wmax) rb->setAngularVelocity(w * (wmax / w.length()));
    }
    gatherContacts();
}

void World::moveKinematicInSubStep(Actor& a, float frac, bool first) {
    btRigidBody* rb = a.rigid();
    a.preLinVel = a.kinLinVel;
    a.preAngVel = a.kinAngVel;
    a.preCom = vec(rb->getCenterOfMassPosition());
    if (!a.moving) return;
    if (a.nearDynamic) {
        const Pose p{Vec3::lerp(a.moveFrom.p, a.stepTo.p, frac), Quat::slerp(a.moveFrom.q, a.stepTo.q, frac)};
        rb->setWorldTransform(bodyTransformFor(a, p));
    } else if (first) {
        rb->setWorldTransform(bodyTransformFor(a, a.stepTo));
    }
}

void World::pushDynamicInSubStep(Actor& a) {
    btRigidBody* rb = a.rigid();
    if (!rb->isActive()) {
        bool wantsWake = a.force.sqrLength() > 0 || a.torque.sqrLength() > 0;
        for (WheelCollider* w : a.wheels)
            if (w->enabled() && (w->motorTorque != 0)) wantsWake = true;
        if (!wantsWake) return;
        rb->activate(true);
    }
    if (a.force.sqrLength() > 0) rb->applyCentralForce(bt(a.force));
    if (a.torque.sqrLength() > 0) rb->applyTorque(bt(a.torque));
    applyFreezes(a);
    a.preLinVel = vec(rb->getLinearVelocity());
    a.preAngVel = vec(rb->getAngularVelocity());
    a.preCom = vec(rb->getCenterOfMassPosition());
}

void World::writeBackPoses() {
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body) continue;
        a.force = a.torque = Vec3::zero();
        if (a.body->m_kinematic) {
            if (a.moving) {
                Transform& t = a.body->transform();
                const Pose p = a.moveTo;
                if (t.version() != a.seenVersion || (t.position() - p.p).sqrLength() > 1e-10f) {
                    t.setPositionAndRotation(p.p, p.q);
                }
                a.seenVersion = t.version();
            }
            continue;
        }
        btRigidBody* rb = a.rigid();
        if (!rb->isActive() && !a.wasActive) {
            if (!a.hasPoses) {
                a.prevPose = a.currPose = objectPose(a);
                a.hasPoses = true;
            }
            continue;
        }
        const Pose p = objectPose(a);
        a.currPose = p;
        a.hasPoses = true;
        Transform& t = a.body->transform();
        t.setPositionAndRotation(p.p, p.q);
        a.seenVersion = t.version();
    }
}

void World::interpolate() {
    if (!simTimeSet) return;
    double lag = double(Time::time()) - simTime;
    const double fdt = lastDt > 0 ? lastDt : 0.02;
    if (lag > 2 * fdt || lag < -fdt) {
        simTime = Time::time();
        lag = 0;
    }
    const float alpha = mathf::clamp01(float(lag / fdt));
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body || a.body->m_kinematic || !a.body->m_interpolate || !a.hasPoses) continue;
        Transform& t = a.body->transform();
        if (t.version() != a.seenVersion) continue;   // moved by code since the step
        if (a.prevPose.p == a.currPose.p && a.prevPose.q == a.currPose.q) continue;
        t.setPositionAndRotation(Vec3::lerp(a.prevPose.p, a.currPose.p, alpha), Quat::slerp(a.prevPose.q, a.currPose.q, alpha));
        a.seenVersion = t.version();
    }
}

void World::simulateWheels(float h) {
    // Alternate the wheels' order so no side is favoured by the sequential impulses.
    wheelsReversed = !wheelsReversed;
    const bool reverse = wheelsReversed;
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body || a.wheels.empty()) continue;
        const bool kin = a.body->m_kinematic;
        const bool awake = a.rigid()->isActive();
        if (kin) {
            bool anyGrounded = false;
            for (WheelCollider* w : a.wheels) anyGrounded |= w->m_grounded;
            if (!anyGrounded) continue;   // already cleared
        }
        const size_t nw = a.wheels.size();
        auto runs = [&](WheelCollider* w) {
            if (!w->enabled() || kin || !liveObject(w->gameObject())) {
                w->m_grounded = false;
                w->sim().hasHit = false;
                w->sim().contact = false;
                return false;
            }
            return awake;
        };
        for (WheelCollider* w : a.wheels)
            if (runs(w)) wheelSuspension(*w, a, h);
            else w->sim().contact = false;
        for (WheelCollider* w : a.wheels)
            if (w->sim().contact) wheelApplySuspension(*w, a, h);
        for (size_t i = 0; i < nw; ++i) {
            WheelCollider* w = a.wheels[reverse ? nw - 1 - i : i];
            if (w->sim().contact) wheelTyre(*w, a, h);
        }
    }
}

}  // namespace physics_detail
}  // namespace platform
