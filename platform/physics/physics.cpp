// The physics world over Bullet: actors for bodies and colliders, shapes, the
// step with its sub-steps, kinematic moves, write-back, casts, contacts and
// triggers. The components that feed it are in physics_components.cpp.
#include "platform/physics/physics.h"

#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/physics/physics_internal.h"
#include "platform/physics/wheel_collider.h"

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
// Packs an object's id into one number, slot in the high half and generation in the low half, so
// comparing two keys gives the same order as beforeById(). Slot 3 with generation 2 becomes
// 0x0000000300000002. gatherContacts() builds its pair keys from these.
uint64_t idKey(const Object* o) {
    const ObjectId id = o->id();
    return (uint64_t(id.slot) << 32) | id.gen;
}
}  // namespace

// ---------------------------------------------------------------- exact box hits

bool pd::exactBoxHit(const btCollisionObject* o, int child, const btVector3& from, const btVector3& to, btScalar& fraction,
                     btVector3& normal) {
    // Slab test: the segment is taken into the box's own frame, where each axis gives an interval
    // of fractions between two parallel faces, and the box is hit where the three intervals
    // overlap. On false, fraction and normal are left untouched; RayFilter relies on that to keep
    // Bullet's own values for shapes that are not boxes.
    const btCollisionShape* shape = o->getCollisionShape();
    btTransform t = o->getWorldTransform();
    if (shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) {
        auto* c = static_cast<const btCompoundShape*>(shape);
        // The index comes from Bullet's hit data, so it is checked before it is used to pick a
        // child. A compound without that child counts as a miss.
        if (child < 0 || child >= c->getNumChildShapes()) return false;
        t = t * c->getChildTransform(child);
        shape = c->getChildShape(child);
    }
    if (shape->getShapeType() != BOX_SHAPE_PROXYTYPE) return false;
    // Bullet keeps a box's collision margin inside its outer size, so the half extents with margin
    // are the real faces. Without the margin the test would run against a slightly smaller box.
    const btVector3 he = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
    const btTransform inv = t.inverse();
    const btVector3 a = inv * from, b = inv * to;
    const btVector3 d = b - a;
    float tEnter = -1e30f, tExit = 1e30f;
    int axis = -1;
    float sign = 1;
    for (int i = 0; i < 3; ++i) {
        // The segment runs parallel to this pair of faces, and dividing by d[i] would blow up.
        // Outside the pair it can't hit at all; between them this axis puts no limit on the
        // interval.
        if (std::abs(d[i]) < 1e-12f) {
            if (a[i] < -he[i] || a[i] > he[i]) return false;
            continue;
        }
        // Fractions at which the segment crosses the two faces of this axis. With a half extent of
        // 1, a start at -3 and a movement of 4, t0 is 0.5 and t1 is 1: it enters through the
        // negative face, hence a sign of -1. Moving the other way swaps the two and turns the
        // sign.
        float t0 = (-he[i] - a[i]) / d[i], t1 = (he[i] - a[i]) / d[i];
        float s = -1;
        if (t0 > t1) {
            std::swap(t0, t1);
            s = 1;
        }
        // The segment is inside the box only once it is between the faces on each axis, so the
        // latest entry names the face that was hit and the earliest exit ends the overlap.
        if (t0 > tEnter) {
            tEnter = t0;
            axis = i;
            sign = s;
        }
        tExit = std::min(tExit, t1);
    }
    // No hit when no axis set an entry (a segment of no length), when the start is already past
    // the entry (inside the box or beyond it), when it leaves one axis before entering another, or
    // when the box lies past the end.
    if (axis < 0 || tEnter < 0 || tEnter > tExit || tEnter > 1) return false;
    btVector3 n(0, 0, 0);
    // The normal has a single non-zero part, along the entry axis of the box. Only the rotation is
    // applied to bring it into the world, because a direction must not pick up the box's position.
    n[axis] = sign;
    fraction = tEnter;
    normal = t.getBasis() * n;
    return true;
}

// ---------------------------------------------------------------- casts (the Physics queries)

namespace {
// Collects ray hits for raycast() and raycastAll(). Stand-alone boxes are tested in
// needsCollision() and never reach Bullet's narrow test; other shapes come back through
// addSingleResult(). Both ways end in record(), which holds the layer test and the choice between
// the nearest hit and a full list.
struct RayFilter : btCollisionWorld::RayResultCallback {
    pd::World* w;
    LayerMask mask;
    bool triggers;
    const btCollisionObject* exclude = nullptr;
    bool collectAll = false;
    btVector3 from, to;
    RaycastHit best;
    std::vector<RaycastHit> all;

    RayFilter(pd::World* world, LayerMask m, bool t, btVector3 f, btVector3 e)
        : w(world), mask(m), triggers(t), from(f), to(e) {}

    // Called by Bullet for each object whose bounds the ray meets. The layer of a lone collider
    // can be settled here, but a body may carry colliders on several layers, so for a body the
    // final answer waits until record() knows which child was hit. The "& 31" keeps the shift
    // within the 32 bits of the mask.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o == exclude) return false;
        auto* a = static_cast<const Actor*>(o->getUserPointer());
        if (!a) return false;
        if (a->kind == ActorKind::Trigger && !triggers) return false;
        if (a->kind != ActorKind::Body && !((mask >> (a->go->layer() & 31)) & 1u)) return false;
        // A body none of whose colliders is on the mask could only be dropped by record():
        // leave it out before Bullet casts the ray through its shapes (a traffic car's
        // ground ray starts above the car and runs down through its own body).
        if (a->kind == ActorKind::Body && !bodyOnMask(*a)) return false;
        if (a->kind != ActorKind::Body && o->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE) {
            // Exact, here: Bullet's iterative test can miss big boxes.
            btScalar fraction = 1;
            btVector3 n;
            // Bullet declares this hook const, though recording a hit changes the callback, hence
            // the cast. Returning false afterwards stops Bullet from testing the same box again,
            // which would list it twice in raycastAll().
            if (pd::exactBoxHit(o, 0, from, to, fraction, n)) const_cast<RayFilter*>(this)->record(o, a, 0, fraction, n);
            return false;
        }
        return true;
    }
    // As record() asks of the collider a hit would name (a body with no child names its
    // first, that is none).
    bool bodyOnMask(const Actor& a) const {
        // Entries can be null: colliderGone() and sync() blank a departed collider in place until
        // the body is rebuilt.
        for (const Collider* c : a.children)
            if (c && ((mask >> (c->gameObject().layer() & 31)) & 1u)) return true;
        return false;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        auto* a = static_cast<const Actor*>(r.m_collisionObject->getUserPointer());
        // For a compound, Bullet passes the child's number in m_triangleIndex. For a lone mesh the
        // same field is a triangle number, which says nothing about the collider, so 0 is used
        // there.
        const int child = (a->kind == ActorKind::Body && r.m_localShapeInfo) ? r.m_localShapeInfo->m_triangleIndex : 0;
        btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                         : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        btScalar fraction = r.m_hitFraction;
        // A box child of a body gets its exact fraction and normal here. When the exact test does
        // not hit, or the shape is no box, the values Bullet found stay in place.
        pd::exactBoxHit(r.m_collisionObject, child, from, to, fraction, n);
        record(r.m_collisionObject, a, child, fraction, n);
        // Bullet shortens the ray to the returned fraction. In nearest-hit mode that skips farther
        // shapes; with collectAll it stays at its starting value, so shapes behind the first hit
        // are still tested.
        return m_closestHitFraction;
    }
    void record(const btCollisionObject* o, const Actor* a, int child, btScalar fraction, const btVector3& n) {
        Collider* c = w->actorCollider(*a, child);
        if (!c || !((mask >> (c->gameObject().layer() & 31)) & 1u)) return;
        // A hit as far away as the current best is dropped too, so of two equal hits the first one
        // reported stays.
        if (!collectAll && fraction >= m_closestHitFraction) return;
        RaycastHit h;
        h.normal = vec(n.normalized());
        h.point = vec(from.lerp(to, fraction));
        // The fraction runs over the whole segment: 0.25 of a ray 100 long is a distance of 25.
        h.distance = (to - from).length() * fraction;
        h.collider = c;
        if (collectAll) {
            all.push_back(h);
            m_collisionObject = o;
            return;
        }
        // These two members belong to Bullet's callback: the fraction cuts the rest of the ray
        // short, and hasHit() tells from the object pointer whether anything was found.
        m_closestHitFraction = fraction;
        m_collisionObject = o;
        best = h;
    }
};

// Nearest hit of a swept sphere. Layer handling matches RayFilter: lone colliders are sorted out
// in needsCollision(), bodies in addSingleResult() once the child is known. A rejected hit returns
// the unchanged closest fraction, so it does not hide a valid one farther on.
struct SweepFilter : btCollisionWorld::ConvexResultCallback {
    pd::World* w;
    LayerMask mask;
    bool triggers;
    btVector3 from, to;
    RaycastHit best;
    bool found = false;

    SweepFilter(pd::World* world, LayerMask m, bool t, btVector3 f, btVector3 e)
        : w(world), mask(m), triggers(t), from(f), to(e) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        auto* a = static_cast<const Actor*>(o->getUserPointer());
        if (!a) return false;
        if (a->kind == ActorKind::Trigger && !triggers) return false;
        if (a->kind != ActorKind::Body && !((mask >> (a->go->layer() & 31)) & 1u)) return false;
        return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        // A sphere that starts inside a collider does not report it.
        if (r.m_hitFraction <= 1e-5f) return m_closestHitFraction;
        auto* a = static_cast<const Actor*>(r.m_hitCollisionObject->getUserPointer());
        const int child = (a->kind == ActorKind::Body && r.m_localShapeInfo) ? r.m_localShapeInfo->m_triangleIndex : 0;
        Collider* c = w->actorCollider(*a, child);
        if (!c) return m_closestHitFraction;
        if (!((mask >> (c->gameObject().layer() & 31)) & 1u)) return m_closestHitFraction;
        if (r.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
        const btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                               : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        best.normal = vec(n.normalized());
        // Bullet gives the hit point of a sweep in world space in spite of the field's name, so no
        // transform is applied. The distance below is how far the sphere's centre travelled, not
        // how far the contact point lies from the origin.
        best.point = vec(r.m_hitPointLocal);
        best.distance = (to - from).length() * r.m_hitFraction;
        best.collider = c;
        found = true;
        m_closestHitFraction = r.m_hitFraction;
        return r.m_hitFraction;
    }
};

// Gathers the colliders touching a probe object. The layer mask is not looked at in
// needsCollision() but per contact, where the collider behind it is known; a body with children on
// different layers is therefore answered child by child.
struct OverlapFilter : btCollisionWorld::ContactResultCallback {
    pd::World* w;
    LayerMask mask;
    bool triggers;
    const btCollisionObject* self;
    std::vector<Collider*> found;

    OverlapFilter(pd::World* world, LayerMask m, bool t, const btCollisionObject* s) : w(world), mask(m), triggers(t), self(s) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o == self) return true;
        auto* a = static_cast<const Actor*>(o->getUserPointer());
        if (!a) return false;
        if (a->kind == ActorKind::Trigger && !triggers) return false;
        return true;
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0,
                             const btCollisionObjectWrapper* w1, int, int index1) override {
        // Bullet also reports points where the shapes are merely close, with a positive distance.
        // Only touching or overlapping ones count as overlap.
        if (cp.getDistance() > 0) return 0;
        // Bullet may hand the pair over in either order, so the probe's side is looked up first
        // and the child index is taken from the opposite side.
        const bool selfIs0 = w0->getCollisionObject() == self;
        const btCollisionObject* other = selfIs0 ? w1->getCollisionObject() : w0->getCollisionObject();
        const int idx = selfIs0 ? index1 : index0;
        auto* a = static_cast<const Actor*>(other->getUserPointer());
        if (!a) return 0;
        Collider* c = w->actorCollider(*a, a->kind == ActorKind::Body ? idx : 0);
        if (!c || !((mask >> (c->gameObject().layer() & 31)) & 1u)) return 0;
        // Two shapes can share several contact points; the search keeps each collider in the list
        // once.
        if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
        return 0;
    }
};

// Every query goes through here so that colliders and bodies queued as changed are built before
// Bullet is asked. Without the sync() a collider created moments ago would be invisible to a cast.
// Returns null when there is no current world, which the callers turn into "no hit".
pd::World* queryWorld() {
    pd::World* w = pd::currentWorld();
    if (w) w->sync();
    return w;
}
}  // namespace

bool Physics::raycast(Vec3 origin, Vec3 dir, RaycastHit& hit, float maxDistance, LayerMask mask, bool hitTriggers) {
    pd::World* w = queryWorld();
    const Vec3 d = dir.normalised();
    // Written as !(maxDistance > 0) so that NaN is refused along with zero and negative lengths. A
    // zero direction can't be normalised and has no ray.
    if (!w || d == Vec3::zero() || !(maxDistance > 0)) return false;
    // An infinite or huge distance would make the end point useless for arithmetic, so rays are
    // cut at a million units.
    maxDistance = std::min(maxDistance, 1e6f);
    const btVector3 from = bt(origin), to = bt(origin + d * maxDistance);
    RayFilter cb(w, mask, hitTriggers, from, to);
    w->world->rayTest(from, to, cb);
    if (!cb.hasHit()) return false;
    // hit is written only on success; after a miss the caller's value is as it was.
    hit = cb.best;
    return true;
}

std::vector<RaycastHit> Physics::raycastAll(Vec3 origin, Vec3 dir, float maxDistance, LayerMask mask, bool hitTriggers) {
    std::vector<RaycastHit> out;
    pd::World* w = queryWorld();
    const Vec3 d = dir.normalised();
    if (!w || d == Vec3::zero() || !(maxDistance > 0)) return out;
    maxDistance = std::min(maxDistance, 1e6f);
    const btVector3 from = bt(origin), to = bt(origin + d * maxDistance);
    RayFilter cb(w, mask, hitTriggers, from, to);
    // Turns off the nearest-hit cut-off in record(), so each accepted hit is kept. A mesh can then
    // appear several times, once for each triangle crossed.
    cb.collectAll = true;
    w->world->rayTest(from, to, cb);
    out = std::move(cb.all);
    // Bullet visits objects in the order of its tree, not by distance, so the list is put in order
    // here.
    std::sort(out.begin(), out.end(), [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
    return out;
}

bool Physics::sphereCast(Vec3 origin, float radius, Vec3 dir, RaycastHit& hit, float maxDistance, LayerMask mask,
                         bool hitTriggers) {
    pd::World* w = queryWorld();
    const Vec3 d = dir.normalised();
    if (!w || d == Vec3::zero() || !(maxDistance > 0) || !(radius > 0)) return false;
    maxDistance = std::min(maxDistance, 1e6f);
    // The shape lives on the stack and is only lent to Bullet for the one sweep below. The
    // transforms carry no rotation, which makes no difference for a sphere.
    btSphereShape sphere(radius);
    const btVector3 from = bt(origin), to = bt(origin + d * maxDistance);
    SweepFilter cb(w, mask, hitTriggers, from, to);
    btTransform t0, t1;
    t0.setIdentity();
    t1.setIdentity();
    t0.setOrigin(from);
    t1.setOrigin(to);
    w->world->convexSweepTest(&sphere, t0, t1, cb, 0.0f);
    if (!cb.found) return false;
    hit = cb.best;
    return true;
}

std::vector<Collider*> Physics::overlapSphere(Vec3 center, float radius, LayerMask mask, bool hitTriggers) {
    pd::World* w = queryWorld();
    if (!w || !(radius > 0)) return {};
    btSphereShape sphere(radius);
    // The probe is never added to the world: contactTest() tests it against what is there and
    // leaves no trace. The order of the result is the order in which Bullet reports the contacts.
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    btTransform t;
    t.setIdentity();
    t.setOrigin(bt(center));
    probe.setWorldTransform(t);
    OverlapFilter cb(w, mask, hitTriggers, &probe);
    w->world->contactTest(&probe, cb);
    return cb.found;
}
// ================================================================ World

namespace physics_detail {

namespace {
// The sets below are keyed by pointer, so their order is the heap's. Whatever is
// built from them (bodies added to the Bullet world, a car's wheel list, which the
// solver walks in order) is put in object-id order instead, so a run does not
// depend on where the allocator put things.
bool beforeById(const Object* a, const Object* b) {
    // Orders by slot, then by generation, so two objects that used the same slot at different
    // times still have a fixed order.
    const ObjectId x = a->id(), y = b->id();
    return x.slot != y.slot ? x.slot < y.slot : x.gen < y.gen;
}
// Returns a copy, so the caller may clear or refill the set while it walks the list, as sync()
// does. The sort reads each object's id, so the pointers in the set must still be alive;
// colliderGone() and bodyGone() take theirs out for that reason.
template <class T, class Set>
std::vector<T*> inIdOrder(const Set& set) {
    std::vector<T*> v(set.begin(), set.end());
    std::sort(v.begin(), v.end(), beforeById);
    return v;
}

// Sleeping bodies need neither damping nor a predicted pose; Bullet's own loop
// does both for every body.
struct DynamicsWorld final : btDiscreteDynamicsWorld {
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    void predictUnconstraintMotion(btScalar timeStep) override {
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            // A sleeping body keeps the pose and velocity it has. Kinematic bodies are placed by
            // step() and must not be moved by damping or prediction.
            if (body->isStaticOrKinematicObject() || !body->isActive()) continue;
            body->applyDamping(timeStep);
            body->predictIntegratedTransform(timeStep, body->getInterpolationWorldTransform());
        }
    }
};

// Hands Bullet's question whether two overlapping bounds form a pair to World::pairAllowed().
// Bullet asks when the pair is created and then remembers it, so a change that alters the answer
// takes effect only after the object was removed and added again, as refreshBodyFlags() does.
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

// Bullet's world keeps plain pointers to the dispatcher, broadphase, solver and configuration, so
// those are made first and must outlive it; the destructor resets the world before the members go.
World::World(const PhysicsWorld::Config& cfg) : config(cfg) {
    copyLayerMatrix(layerMatrix);
    collisionConfig = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(collisionConfig.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    world = std::make_unique<DynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), collisionConfig.get());
    filter = std::make_unique<Filter>(this);
    world->getPairCache()->setOverlapFilterCallback(filter.get());
    // Bullet then refreshes the bounds of active objects only. Static colliders and sleeping
    // bodies moved by code are the caller's business, which is why setObjectPose() updates the
    // bounds itself.
    world->setForceUpdateAllAabbs(false);
    world->getSolverInfo().m_numIterations = std::max(1, cfg.solverIterations);
    // Push penetrations apart without adding speed, so landings do not bounce.
    world->getSolverInfo().m_splitImpulse = 1;
    // Bullet's penetration is negative when shapes overlap, so a threshold of 0 sends each
    // overlapping contact through the split impulse, however shallow it is.
    world->getSolverInfo().m_splitImpulsePenetrationThreshold = 0;
    gravity = cfg.gravity;
    world->setGravity(bt(gravity));
}

World::~World() {
    // Parked actors are put with the others so that one loop unlinks them all. The components can
    // outlive the world, so their pointers to actors and owners are cleared before the actors are
    // freed, and the objects leave Bullet's world while it still exists.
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

bool World::liveObject(const GameObject& g) { return !g.isTemplate() && !g.isDestroying() && g.activeInHierarchy(); }
bool World::colliderLive(const Collider& c) { return c.m_enabled && !c.isDestroying() && liveObject(c.gameObject()); }
bool World::bodyLive(const RigidBody& b) { return !b.isDestroying() && liveObject(b.gameObject()); }
// Looks at the nearest body upwards only. When that one is not live the collider has no owner, and
// sync() gives it a static actor of its own.
RigidBody* World::owningBody(const Collider& c) {
    RigidBody* rb = c.gameObject().getComponentInParent<RigidBody>();
    return rb && bodyLive(*rb) ? rb : nullptr;
}

// Changes are only noted here; the shapes are built by the next sync(). Several changes to one
// component before that cost a single rebuild.
void World::colliderChanged(Collider* c) { dirtyColliders.insert(c); }
void World::bodyChanged(RigidBody* b) { dirtyBodies.insert(b); }

// Takes a collider out for good. It leaves the dirty set first, so a later sync() can't touch a
// pointer that no longer exists.
void World::colliderGone(Collider* c) {
    dirtyColliders.erase(c);
    if (c->m_actor) {
        Actor* a = c->m_actor;
        destroyActor(a);
    }
    if (RigidBody* owner = c->m_ownerBody) {
        // The entry is blanked, not erased: the other colliders' positions in the list must keep
        // matching the children of the compound shape until the owner, queued below, is rebuilt.
        if (Actor* a = owner->m_actor)
            for (auto& ch : a->children)
                if (ch == c) ch = nullptr;
        c->m_ownerBody = nullptr;
        c->m_childIndex = -1;
        dirtyBodies.insert(owner);
    }
}

// Releases a body's colliders and queues them. The next sync() looks for a new owner for each: one
// with a live body further up joins it, the rest get static actors.
void World::bodyGone(RigidBody* b) {
    dirtyBodies.erase(b);
    if (Actor* a = b->m_actor) {
        for (Collider* c : a->children)
            if (c) {
                c->m_ownerBody = nullptr;
                c->m_childIndex = -1;
                dirtyColliders.insert(c);   // they become static (unless going too)
            }
        destroyActor(a);   // its wheels are looked at again at the next step
    }
}

// Only notes the wheel; step() finds its body and lists it there, since that body may not have an
// actor yet.
void World::wheelAdded(WheelCollider* w) {
    wheels.insert(w);
    wheelsToResolve.insert(w);
}
void World::wheelGone(WheelCollider* w) {
    // Only the wheel's own actor lists it, and the other lists stay as they are:
    // removing thousands of cars stays linear.
    wheels.erase(w);
    wheelsToResolve.erase(w);
    if (Actor* a = w->sim().owner) {
        auto& v = a->wheels;
        v.erase(std::remove(v.begin(), v.end(), w), v.end());
        w->sim().owner = nullptr;
    }
}

void World::addToWorld(Actor& a) {
    if (a.inWorld) return;
    // Such a body goes to parkedActors and never into Bullet's world, so inWorld stays false and
    // the loops over actors don't visit it. It comes back through the branch below once it is
    // dynamic or detects collisions again.
    if (a.kind == ActorKind::Body && a.body->m_kinematic && !a.detect) {
        // Nothing to touch and nothing to simulate: out of the broadphase, so thousands of
        // parked cars cost nothing.
        if (!a.parked) moveActor(a, true);
        return;
    }
    if (a.parked) {
        // Back from the car park: catch up with where its transform went meanwhile.
        moveActor(a, false);
        Transform& t = a.body->transform();
        // While parked, transform changes were not followed. The pose is taken over as a jump and
        // the version noted, with no speed left over, so the next step() does not read the
        // distance as a fast move.
        setObjectPose(a, {t.position(), t.rotation()});
        a.seenVersion = t.version();
        a.moving = false;
        a.kinLinVel = a.kinAngVel = Vec3::zero();
    }
    if (a.kind == ActorKind::Body)
        world->addRigidBody(a.rigid(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    else
        world->addCollisionObject(a.object.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    a.inWorld = true;
}

void World::removeFromWorld(Actor& a) {
    if (!a.inWorld) return;
    if (a.kind == ActorKind::Body) world->removeRigidBody(a.rigid());
    else world->removeCollisionObject(a.object.get());
    a.inWorld = false;
}

// Frees an actor and nulls the caller's pointer. Components are unlinked only if they still point
// at this actor, because a newer one may already have taken its place. Wheels are queued for a new
// owner.
void World::destroyActor(Actor*& slot) {
    Actor* a = slot;
    if (!a) return;
    removeFromWorld(*a);
    if (a->body && a->body->m_actor == a) a->body->m_actor = nullptr;
    if (a->collider && a->collider->m_actor == a) a->collider->m_actor = nullptr;
    for (WheelCollider* w : a->wheels)
        if (w->sim().owner == a) {
            w->sim().owner = nullptr;
            wheelsToResolve.insert(w);   // it may belong to a body further up now
        }
    // Pairs stay in `touching` until the next step notices they are gone.
    auto& list = a->parked ? parkedActors : actors;
    // Removal in constant time: the last actor takes the freed place and gets its index. With five
    // actors, removing index 1 moves index 4 there and shortens the list by one. The stored index
    // must therefore match the real position at all times; the pop frees the actor.
    const size_t i = a->index;
    if (i < list.size() && list[i].get() == a) {
        if (i != list.size() - 1) {
            std::swap(list[i], list.back());
            list[i]->index = i;
        }
        list.pop_back();
    }
    slot = nullptr;
}

// Moves an actor between the active and the parked list with the same swap as destroyActor(). Only
// the owning pointer travels; the Actor keeps its address, so the components' pointers and
// Bullet's user pointer stay valid. It changes both lists, so it must not run while one of them is
// being walked.
void World::moveActor(Actor& a, bool toParked) {
    if (a.parked == toParked) return;
    auto& from = a.parked ? parkedActors : actors;
    auto& to = toParked ? parkedActors : actors;
    const size_t i = a.index;
    if (i >= from.size() || from[i].get() != &a) return;
    std::unique_ptr<Actor> owned = std::move(from[i]);
    if (i != from.size() - 1) {
        from[i] = std::move(from.back());
        from[i]->index = i;
    }
    from.pop_back();
    a.parked = toParked;
    a.index = to.size();
    to.push_back(std::move(owned));
}

// The layer of the collider behind a child index. When that collider is gone, the layer of the
// actor's own object stands in, and 0 when there is none.
int World::actorLayer(const Actor& a, int child) const {
    Collider* c = actorCollider(a, child);
    return c ? c->gameObject().layer() : (a.go ? a.go->layer() : 0);
}

// Translates Bullet's child index into a collider. Lone actors ignore the index; for a body an
// index out of range falls back to the first child. The result can be null, for an empty body or a
// child that has just gone, so callers have to check it.
Collider* World::actorCollider(const Actor& a, int child) const {
    if (a.kind != ActorKind::Body) return a.collider;
    if (a.children.empty()) return nullptr;
    if (child < 0 || child >= int(a.children.size())) child = 0;
    return a.children[size_t(child)];
}

bool World::pairAllowed(const Actor* a, const Actor* b) const {
    if (a == b) return false;
    if (!a->detect || !b->detect) return false;
    // For a body this is the layer of the body's own object, not of the single colliders under it.
    if (!layersCollide(a->go->layer(), b->go->layer())) return false;
    const bool trigA = a->kind == ActorKind::Trigger, trigB = b->kind == ActorKind::Trigger;
    if (trigA && trigB) return false;
    auto bodyOf = [](const Actor* x) -> const RigidBody* {
        if (x->kind == ActorKind::Body) return x->body;
        return x->collider ? x->collider->gameObject().getComponentInParent<RigidBody>() : nullptr;
    };
    if (trigA || trigB) {
        const Actor* t = trigA ? a : b;
        const Actor* o = trigA ? b : a;
        const RigidBody* tb = bodyOf(t);
        // A trigger notices any body but the one it belongs to; otherwise a car with a trigger
        // zone would set off its own zone all the time.
        if (o->kind == ActorKind::Body) return o->body != tb;
        return tb != nullptr && bodyOf(o) != tb;   // a body's own trigger meeting static scenery
    }
    // Solid pairs need at least one body the solver can push. Two kinematic bodies, or a kinematic
    // one and scenery, pass through each other without a contact or an event.
    const bool dynA = a->kind == ActorKind::Body && !a->body->m_kinematic;
    const bool dynB = b->kind == ActorKind::Body && !b->body->m_kinematic;
    return dynA || dynB;
}

// ---------------------------------------------------------------- shapes

namespace {
// A triangle list: three zero-based indices per triangle. loadObj() does not check them against
// the vertex count; makeShape() does so before Bullet sees them.
struct ObjMesh {
    std::vector<Vec3> vertices;
    std::vector<int> indices;
};

// Reads a mesh once per path and shares it from then on. Failures are stored as null too, so a bad
// path is reported once and not again at each rebuild. Faces are turned into triangles; texture
// coordinates and normals are skipped.
std::shared_ptr<ObjMesh> loadObj(const std::string& path) {
    static std::unordered_map<std::string, std::shared_ptr<ObjMesh>> cache;
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    if (Status inside = files::checkAssetPath(path); !inside) {
        log::error("MeshCollider: " + inside.error());
        cache[path] = nullptr;
        return nullptr;
    }
    const std::string full = settings::assetPath(path);
    // Read through files::readFile, which takes regular files only (never waits on a FIFO).
    Result<std::string> text = files::readFile(full);
    FILE* f = text ? fmemopen(text->data(), text->size(), "rb") : nullptr;
    if (!f) {
        log::error("MeshCollider: cannot open mesh \"" + path + "\"");
        cache[path] = nullptr;
        return nullptr;
    }
    auto mesh = std::make_shared<ObjMesh>();
    char line[1024];
    int lineNo = 0;
    bool bad = false;
    while (std::fgets(line, sizeof line, f)) {
        ++lineNo;
        if (line[0] == 'v' && line[1] == ' ') {
            Vec3 v;
            if (std::sscanf(line + 2, "%f %f %f", &v.x, &v.y, &v.z) != 3) {
                bad = true;
                break;
            }
            mesh->vertices.push_back(v);
        } else if (line[0] == 'f' && line[1] == ' ') {
            std::vector<int> poly;
            char* p = line + 2;
            while (*p) {
                while (*p == ' ' || *p == '\t') ++p;
                if (!*p || *p == '\n' || *p == '\r') break;
                char* end = nullptr;
                // Reads the number up to the first slash: for "7/2/3" it gives 7, and the loop
                // further down skips the rest of the word. A word that does not start with a
                // number makes the mesh bad.
                long idx = std::strtol(p, &end, 10);
                if (end == p) {
                    bad = true;
                    break;
                }
                // Negative indices count back from the latest vertex. With 8 vertices read so far,
                // -1 becomes 8, and the line below turns that into the zero-based 7.
                if (idx < 0) idx = long(mesh->vertices.size()) + idx + 1;
                poly.push_back(int(idx - 1));
                p = end;
                while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;   // skip /vt/vn
            }
            if (bad) break;
            // Splits a polygon into a fan around its first corner: corners 0, 1, 2, 3 give the
            // triangles 0-1-2 and 0-2-3. Fewer than three corners give none.
            for (size_t i = 2; i < poly.size(); ++i) {
                mesh->indices.push_back(poly[0]);
                mesh->indices.push_back(poly[i - 1]);
                mesh->indices.push_back(poly[i]);
            }
        }
    }
    std::fclose(f);
    // One bad line gives up the whole mesh, so half a mesh is never cached or used.
    if (bad) {
        log::error("MeshCollider: mesh \"" + path + "\" has a bad line " + std::to_string(lineNo));
        cache[path] = nullptr;
        return nullptr;
    }
    cache[path] = mesh;
    return mesh;
}
}  // namespace

std::unique_ptr<btCollisionShape> World::makeShape(Collider& c, Vec3 scale, Actor& owner, bool dynamicBody, Vec3& offset,
                                                   float& volume, Vec3& halfExtents) {
    // Builds the Bullet shape for one collider, with its offset, volume and half extents in world
    // units. Sizes use the absolute scale, while offsets use the signed one, so a mirrored object
    // gets a box of positive size with its centre on the mirrored side. Null means the collider
    // has no shape, and both callers then leave it out.
    const Vec3 s{std::abs(scale.x), std::abs(scale.y), std::abs(scale.z)};
    if (auto* box = dynamic_cast<BoxCollider*>(&c)) {
        const Vec3 h = Vec3::scale(box->size(), s) * 0.5f;
        // A flat or zero-sized box still gets some thickness, so neither its volume nor the
        // inertia worked out from it becomes zero.
        const Vec3 he = Vec3::max(h, Vec3(0.005f, 0.005f, 0.005f));
        offset = Vec3::scale(box->center(), scale);
        volume = 8 * he.x * he.y * he.z;
        halfExtents = he;
        auto shape = std::make_unique<btBoxShape>(bt(he));
        // The margin shrinks with thin boxes: a smallest half extent of 0.1 gives 0.02, and from
        // 0.2 upwards it stays at 0.04. A fixed margin could be thicker than the box itself.
        shape->setMargin(std::min(0.04f, 0.2f * std::min({he.x, he.y, he.z})));
        return shape;
    }
    if (auto* sph = dynamic_cast<SphereCollider*>(&c)) {
        // A sphere can't be stretched, so it takes the largest of the three scales and covers the
        // object on its longest axis.
        const float r = std::max(0.005f, sph->radius() * std::max({s.x, s.y, s.z}));
        offset = Vec3::scale(sph->center(), scale);
        volume = 4.18879f * r * r * r;
        halfExtents = {r, r, r};
        return std::make_unique<btSphereShape>(r);
    }
    if (auto* mc = dynamic_cast<MeshCollider*>(&c)) {
        // Bullet's triangle mesh shape is for objects the solver does not move. Kinematic bodies
        // may carry one; a body that is dynamic loses the collider with a log line and keeps its
        // other shapes.
        if (dynamicBody) {
            log::error("MeshCollider on a moving body is not supported (object " + c.gameObject().name() +
                       "); use boxes or spheres there");
            return nullptr;
        }
        const std::vector<Vec3>* verts = &mc->vertices();
        const std::vector<int>* idx = &mc->indices();
        std::shared_ptr<ObjMesh> obj;
        if (!mc->mesh().empty()) {
            obj = loadObj(mc->mesh());
            if (!obj) return nullptr;
            verts = &obj->vertices;
            idx = &obj->indices;
        }
        if (idx->size() < 3) return nullptr;
        // Bullet's index array only points into these vectors. They go to the actor below and must
        // not be resized or freed while the shape lives.
        auto data = std::make_unique<TriangleData>();
        data->vertices.reserve(verts->size() * 3);
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const Vec3& v : *verts) {
            // The scale is baked into the vertices, so the shape itself has none, and a new scale
            // needs a new shape.
            const Vec3 w = Vec3::scale(v, scale);
            data->vertices.push_back(w.x);
            data->vertices.push_back(w.y);
            data->vertices.push_back(w.z);
            lo = Vec3::min(lo, w);
            hi = Vec3::max(hi, w);
        }
        const int nv = int(verts->size());
        data->indices.reserve(idx->size());
        for (size_t i = 0; i + 2 < idx->size(); i += 3) {
            const int a = (*idx)[i], b = (*idx)[i + 1], cc = (*idx)[i + 2];
            // Bullet reads vertices by these indices without a check, so one index outside the
            // list rejects the whole mesh. Left-over indices that do not fill a triangle are
            // ignored by the loop.
            if (a < 0 || b < 0 || cc < 0 || a >= nv || b >= nv || cc >= nv) {
                log::error("MeshCollider: triangle index out of range (object " + c.gameObject().name() + ")");
                return nullptr;
            }
            data->indices.push_back(a);
            data->indices.push_back(b);
            data->indices.push_back(cc);
        }
        if (data->indices.empty()) return nullptr;
        data->array = std::make_unique<btTriangleIndexVertexArray>(int(data->indices.size() / 3), data->indices.data(),
                                                                   int(3 * sizeof(int)), nv, data->vertices.data(),
                                                                   int(3 * sizeof(btScalar)));
        auto shape = std::make_unique<btBvhTriangleMeshShape>(data->array.get(), true, true);
        owner.meshes.push_back(std::move(data));
        offset = Vec3::zero();
        halfExtents = (hi - lo) * 0.5f;
        // A surface has no volume of its own. rebuildBody() raises it to a tiny value, so real
        // boxes and spheres decide the centre of mass next to it.
        volume = 0;
        return shape;
    }
    return nullptr;
}

// Walks down from the body and stops at another live body, whose colliders are its own. A nested
// body that is not live is walked through. Triggers are left out, as they have actors of their own
// even under a body.
void World::collectBodyColliders(Transform& t, RigidBody& b, std::vector<Collider*>& out) {
    GameObject& g = t.gameObject();
    if (&g != &b.gameObject())
        if (RigidBody* nested = g.getComponent<RigidBody>(); nested && bodyLive(*nested)) return;
    for (Collider* c : g.getComponents<Collider>())
        if (!c->isTrigger() && colliderLive(*c)) out.push_back(c);
    for (Transform* ch : t.children()) collectBodyColliders(*ch, b, out);
}

// Bullet places an object at its centre of mass or collider centre, the scene at the transform's
// origin. This takes the rotated offset off again: with a centre of mass 0.5 above the origin and
// Bullet's y at 2, the object is at 1.5. bodyTransformFor() goes the other way, and the two must
// stay inverse.
Pose World::objectPose(const Actor& a) const {
    const btTransform& t = a.object->getWorldTransform();
    const Quat q = quat(t.getRotation());
    const Vec3 off = a.kind == ActorKind::Body ? a.com : a.colliderOffset;
    return {vec(t.getOrigin()) - q * off, q};
}

btTransform World::bodyTransformFor(const Actor& a, const Pose& p) const {
    const Vec3 off = a.kind == ActorKind::Body ? a.com : a.colliderOffset;
    return btTransform(bt(p.q), bt(p.p + p.q * off));
}

void World::setObjectPose(Actor& a, const Pose& p) {
    const btTransform t = bodyTransformFor(a, p);
    if (a.kind == ActorKind::Body) {
        a.rigid()->setCenterOfMassTransform(t);
        // Bullet works out a kinematic body's speed from the difference between its interpolation
        // pose and its present one. Setting both makes this a jump without speed.
        a.rigid()->setInterpolationWorldTransform(t);
    } else {
        a.object->setWorldTransform(t);
    }
    // The bounds of sleeping and static objects are not refreshed by Bullet's step here, so
    // without this the broadphase would go on finding the object at its old place.
    if (a.inWorld) world->updateSingleAabb(a.object.get());
}

// Replaces a collider's own actor, static or trigger. A collider that is not live or has no shape
// ends up without one, which the rest of the code takes as "not there".
void World::rebuildStatic(Collider& c) {
    if (c.m_actor) {
        Actor* old = c.m_actor;
        destroyActor(old);
    }
    if (!colliderLive(c)) return;
    auto a = std::make_unique<Actor>();
    a->kind = c.isTrigger() ? ActorKind::Trigger : ActorKind::Static;
    a->collider = &c;
    a->go = &c.gameObject();
    Vec3 offset, half;
    float volume = 0;
    Transform& t = c.transform();
    a->shape = makeShape(c, t.lossyScale(), *a, false, offset, volume, half);
    if (!a->shape) return;
    a->colliderOffset = offset;
    a->object = std::make_unique<btCollisionObject>();
    a->object->setCollisionShape(a->shape.get());
    // The way back from Bullet to the engine: filters, casts and contacts all read the Actor from
    // here and skip objects without one. The address holds because the actor stays on the heap
    // when its owning pointer moves.
    a->object->setUserPointer(a.get());
    a->object->setFriction(c.friction());
    a->object->setRestitution(c.bounciness());
    int flags = btCollisionObject::CF_STATIC_OBJECT;
    // Contacts with a trigger are still found and reported, but the solver does not push anything
    // because of them.
    if (a->kind == ActorKind::Trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    a->object->setCollisionFlags(flags);
    a->object->setWorldTransform(bodyTransformFor(*a, {t.position(), t.rotation()}));
    // Marked as asleep so that Bullet's step passes over it. step() moves it by hand when its
    // transform's version changes.
    a->object->setActivationState(ISLAND_SLEEPING);
    a->seenVersion = t.version();
    Actor* raw = a.get();
    raw->index = actors.size();
    actors.push_back(std::move(a));
    c.m_actor = raw;
    addToWorld(*raw);
}

// Makes a body's actor afresh: colliders are collected, their shapes joined in a compound around
// the centre of mass, and mass and inertia derived from them. Without an earlier actor, the motion
// comes from the pending values set on the component.
void World::rebuildBody(RigidBody& b) {
    // Keep motion across a rebuild.
    Vec3 linVel = b.m_pendingVelocity, angVel = b.m_pendingAngularVelocity;
    bool wasSleeping = b.m_pendingSleep;
    bool hadActor = false;
    float deactivation = 0;
    Vec3 force, torque;
    if (Actor* old = b.m_actor) {
        hadActor = true;
        deactivation = old->rigid()->getDeactivationTime();
        linVel = vec(old->rigid()->getLinearVelocity());
        angVel = vec(old->rigid()->getAngularVelocity());
        wasSleeping = old->rigid()->getActivationState() == ISLAND_SLEEPING;
        force = old->force;
        torque = old->torque;
        // A collider may have joined another body already in the same sync(), so only links that
        // still point here are cut.
        for (Collider* c : old->children)
            if (c && c->m_ownerBody == &b) {
                c->m_ownerBody = nullptr;
                c->m_childIndex = -1;
            }
        destroyActor(old);
    }
    b.m_pendingVelocity = b.m_pendingAngularVelocity = Vec3::zero();
    b.m_pendingSleep = false;
    // A body that is no longer live stops here: its old actor is gone and none replaces it.
    if (!bodyLive(b)) return;

    auto a = std::make_unique<Actor>();
    a->kind = ActorKind::Body;
    a->body = &b;
    a->go = &b.gameObject();
    a->detect = b.m_detectCollisions;
    Transform& bt0 = b.transform();
    const Vec3 bodyPos = bt0.position();
    const Quat bodyRot = bt0.rotation();
    const Quat invRot = bodyRot.inverse();

    std::vector<Collider*> cols;
    collectBodyColliders(bt0, b, cols);
    struct Child {
        Collider* c;
        std::unique_ptr<btCollisionShape> shape;
        Vec3 pos;
        Quat rot;
        float volume;
        Vec3 half;
        bool sphere;
    };
    std::vector<Child> kids;
    float totalVolume = 0;
    for (Collider* c : cols) {
        Transform& ct = c->transform();
        Vec3 offset, half;
        float volume = 0;
        auto shape = makeShape(*c, ct.lossyScale(), *a, !b.m_kinematic, offset, volume, half);
        if (!shape) continue;
        const Quat cr = ct.rotation();
        // Pose of the shape's centre in the body's frame, in world units. With an unturned body at
        // x = 10, a collider at x = 12 and an offset of 1, it is at x = 3. The smallest volume
        // keeps the shares below from dividing by zero.
        Child k{c, std::move(shape), invRot * (ct.position() + cr * offset - bodyPos), (invRot * cr).normalised(),
                std::max(volume, 1e-6f), half, dynamic_cast<SphereCollider*>(c) != nullptr};
        totalVolume += k.volume;
        kids.push_back(std::move(k));
    }
    Vec3 com;
    if (!b.m_autoCenterOfMass) {
        com = b.m_centerOfMass;
    } else if (totalVolume > 0) {
        // Average of the children's centres weighted by volume, as if they were of one material:
        // volumes 3 and 1 at x = 0 and x = 4 put the centre at x = 1.
        for (auto& k : kids) com += k.pos * (k.volume / totalVolume);
    }
    a->com = com;

    auto compound = std::make_unique<btCompoundShape>(true, int(kids.size()));
    Vec3 inertia;   // per kg
    for (size_t i = 0; i < kids.size(); ++i) {
        Child& k = kids[i];
        // Bullet takes a body's origin as its centre of mass, so the children are shifted by it
        // and the body itself is placed at the matching world point further down.
        compound->addChildShape(btTransform(bt(k.rot), bt(k.pos - com)), k.shape.get());
        const float share = totalVolume > 0 ? k.volume / totalVolume : 1.0f / float(kids.size());
        Vec3 own;
        if (k.sphere) {
            // Solid sphere: two fifths of the radius squared, per kilogram. Boxes use a twelfth of
            // the sum of the two other sides squared, so sides of 1, 2 and 3 give (4 + 9) / 12,
            // about 1.08, around x.
            const float r = k.half.x;
            own = Vec3(0.4f, 0.4f, 0.4f) * (r * r);
        } else {
            const Vec3 e = k.half * 2.0f;
            own = Vec3(e.y * e.y + e.z * e.z, e.x * e.x + e.z * e.z, e.x * e.x + e.y * e.y) * (1.0f / 12.0f);
        }
        // Parallel axis rule: a part away from the centre of mass is harder to turn by the square
        // of its distance from the axis. A child 2 along x adds 4 to the y and z values, scaled by
        // its share of the mass.
        const Vec3 d = k.pos - com;
        inertia += (own + Vec3(d.y * d.y + d.z * d.z, d.x * d.x + d.z * d.z, d.x * d.x + d.y * d.y)) * share;
        k.c->m_ownerBody = &b;
        k.c->m_childIndex = int(i);
        // Place i in children, childShapes and the compound has to mean the same collider, since
        // actorCollider() turns Bullet's child index straight into one. A collider without a shape
        // was dropped earlier, so it leaves no gap.
        a->children.push_back(k.c);
        a->childShapes.push_back(std::move(k.shape));
    }
    if (kids.empty()) inertia = Vec3(0.1f, 0.1f, 0.1f);
    inertia = Vec3::max(inertia, Vec3(1e-4f, 1e-4f, 1e-4f));
    a->inertiaPerKg = inertia;
    a->shape = std::move(compound);

    // Bullet takes a mass of 0 as "not moved by forces". The component keeps its real mass for
    // refreshBodyFlags(), which needs it when the body turns dynamic. No motion state is passed:
    // poses are read and written directly.
    const float mass = b.m_kinematic ? 0.0f : b.m_mass;
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, a->shape.get(),
                                                  b.m_kinematic ? btVector3(0, 0, 0) : bt(inertia * b.m_mass));
    info.m_startWorldTransform = btTransform(bt(bodyRot), bt(bodyPos + bodyRot * com));
    // One Bullet body has one friction and one bounciness, so the first collider decides for all
    // of them.
    info.m_friction = kids.empty() ? 0.6f : a->children[0]->friction();
    info.m_restitution = kids.empty() ? 0.0f : a->children[0]->bounciness();
    info.m_linearSleepingThreshold = 0.08f;
    info.m_angularSleepingThreshold = 0.08f;
    a->object = std::make_unique<btRigidBody>(info);
    btRigidBody* rb = a->rigid();
    rb->setUserPointer(a.get());
    if (kids.empty()) rb->setCollisionFlags(rb->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    if (b.m_kinematic) {
        rb->setCollisionFlags(rb->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        // Bullet would otherwise put a kinematic body to sleep while it stands still and then
        // ignore its next moves.
        rb->setActivationState(DISABLE_DEACTIVATION);
    } else {
        // Fast bodies: continuous collision against thin scenery.
        float minHalf = 1e9f;
        for (auto& k : kids) minHalf = std::min({minHalf, k.half.x, k.half.y, k.half.z});
        if (minHalf < 1e8f) {
            // Once a body moves farther than its thinnest half extent in one sub-step, Bullet
            // sweeps a sphere along its path. A thinnest half extent of 0.2 gives a threshold of
            // 0.2 and a sphere of radius 0.16, small enough to stay inside the shape. Bodies
            // without colliders keep minHalf at its start value and skip this.
            rb->setCcdMotionThreshold(minHalf);
            rb->setCcdSweptSphereRadius(minHalf * 0.8f);
        }
    }
    a->seenVersion = bt0.version();
    // The position kept here is the centre of mass in the world, not the object's origin, because
    // applyFreezes() compares it with Bullet's own origin.
    a->frozenPose = {vec(info.m_startWorldTransform.getOrigin()), bodyRot};
    Actor* raw = a.get();
    raw->index = actors.size();
    actors.push_back(std::move(a));
    b.m_actor = raw;
    // Forces added since the last step are carried over, so a collider change between the call and
    // the step does not lose them.
    raw->force = force;
    raw->torque = torque;
    b.pushFlags();
    addToWorld(*raw);
    if (!b.m_kinematic) {
        rb->setDeactivationTime(deactivation);
        rb->setLinearVelocity(bt(linVel));
        rb->setAngularVelocity(bt(angVel));
        // A sleeping body is put back to sleep with no speed. Otherwise changing a collider on a
        // resting pile would wake it.
        if (wasSleeping) {
            rb->setLinearVelocity(btVector3(0, 0, 0));
            rb->setAngularVelocity(btVector3(0, 0, 0));
            rb->setActivationState(ISLAND_SLEEPING);
        }
    }
    (void)hadActor;
    // The wheels were listed on the old actor, so the next step() has to attach them to the new
    // one.
    wheelsDirty = true;
}

// Switches a body between kinematic and dynamic while keeping its shapes. It is taken out and
// added again because Bullet sorts bodies and filters pairs when they are added, and because
// addToWorld() decides about parking.
void World::refreshBodyFlags(RigidBody& b) {
    Actor* a = b.m_actor;
    if (!a) return;
    btRigidBody* rb = a->rigid();
    removeFromWorld(*a);
    int flags = rb->getCollisionFlags();
    if (b.m_kinematic) {
        flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
        rb->setCollisionFlags(flags);
        rb->setMassProps(0, btVector3(0, 0, 0));
        rb->setLinearVelocity(btVector3(0, 0, 0));
        rb->setAngularVelocity(btVector3(0, 0, 0));
        rb->forceActivationState(DISABLE_DEACTIVATION);
        a->kinLinVel = a->kinAngVel = Vec3::zero();
        a->moving = false;
    } else {
        flags &= ~btCollisionObject::CF_KINEMATIC_OBJECT;
        // Must come before setMassProps(), which sets or clears Bullet's static flag according to
        // the mass. Writing this older copy of the flags afterwards would bring the static flag
        // back.
        rb->setCollisionFlags(flags);
        rb->setMassProps(b.m_mass, bt(a->inertiaPerKg * b.m_mass));
        // The plain setter ignores a body whose deactivation is disabled, as a kinematic one's is,
        // so the state has to be forced.
        rb->forceActivationState(ACTIVE_TAG);
        // A body that does not move goes back to sleep soon (a frozen prop coming into view).
        rb->setDeactivationTime(1.8f);
        // It leaves with the speed it was moved at.
        rb->setLinearVelocity(bt(a->kinLinVel));
        rb->setAngularVelocity(bt(a->kinAngVel));
        // The stored poses date from before the switch; interpolate() must not blend from them.
        a->hasPoses = false;
    }
    rb->updateInertiaTensor();
    b.pushFlags();
    addToWorld(*a);
    wheelsDirty = true;
}

// Brings Bullet in line with the changed components. Colliders are sorted out first, each to a
// body or to a static actor, while the affected bodies are collected; the bodies are rebuilt last,
// once each, when nothing else claims their colliders.
void World::sync() {
    if (dirtyBodies.empty() && dirtyColliders.empty()) return;
    // Guard against re-entry from component calls made while syncing.
    static bool busy = false;
    if (busy) return;
    busy = true;
    std::vector<RigidBody*> bodies = inIdOrder<RigidBody>(dirtyBodies);
    dirtyBodies.clear();
    std::unordered_set<RigidBody*> rebuild(bodies.begin(), bodies.end());
    // A body's change can move every collider under it.
    std::function<void(Transform&)> markTree = [&](Transform& t) {
        for (Collider* c : t.gameObject().getComponents<Collider>()) dirtyColliders.insert(c);
        for (Transform* ch : t.children()) markTree(*ch);
    };
    // A nested body's colliders are marked too, so a change further up also rebuilds the bodies
    // below it.
    for (RigidBody* b : bodies) markTree(b->transform());
    std::vector<Collider*> cols = inIdOrder<Collider>(dirtyColliders);
    dirtyColliders.clear();
    for (Collider* c : cols) {
        const bool live = colliderLive(*c);
        RigidBody* owner = live && !c->isTrigger() ? owningBody(*c) : nullptr;
        // The former owner is rebuilt as well, so that the collider disappears from its shape and
        // mass.
        if (c->m_ownerBody && c->m_ownerBody != owner) rebuild.insert(c->m_ownerBody);
        if (owner) {
            // The collider is about to become part of a body; its own actor must go first, or it
            // would exist twice in the world.
            if (c->m_actor) {
                Actor* a = c->m_actor;
                destroyActor(a);
            }
            rebuild.insert(owner);
        } else {
            // Cut from the old body before it gets its own actor, so that a contact can't name it
            // through both.
            if (c->m_ownerBody) {
                if (Actor* a = c->m_ownerBody->m_actor)
                    for (auto& ch : a->children)
                        if (ch == c) ch = nullptr;
            }
            c->m_ownerBody = nullptr;
            c->m_childIndex = -1;
            rebuildStatic(*c);
        }
    }
    for (RigidBody* b : inIdOrder<RigidBody>(rebuild)) rebuildBody(*b);
    busy = false;
}

int World::awakeBodies() const {
    int n = 0;
    for (auto& a : actors)
        if (a->kind == ActorKind::Body && !a->body->m_kinematic && a->rigid()->isActive()) ++n;
    return n;
}

// Holds frozen axes: their speed is zeroed and a drifted position put back. It runs before the
// solver, after the forces were handed to Bullet, and again after it, because contacts and forces
// can still push the body during the sub-step.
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
    if (hasConstraint(c, RC::FreezeRotationX)) w.setX(0);
    if (hasConstraint(c, RC::FreezeRotationY)) w.setY(0);
    if (hasConstraint(c, RC::FreezeRotationZ)) w.setZ(0);
    if (hasConstraint(c, RC::FreezeRotation)) {
        const btQuaternion fq = bt(a.frozenPose.q);
        if (t.getRotation() != fq) {
            t.setRotation(fq);
            moved = true;
        }
    }
    rb->setLinearVelocity(v);
    rb->setAngularVelocity(w);
    // The transform is written back only if something drifted, and the interpolation pose with it,
    // so the correction does not look like movement.
    if (moved) {
        t.setOrigin(o);
        rb->setWorldTransform(t);
        rb->setInterpolationWorldTransform(t);
    }
}

// One fixed step: sync the shapes, attach wheels, take over moves made by code, run the sub-steps,
// write poses back and send events. The order matters: later stages use the versions and targets
// settled by earlier ones. A dt of zero, below zero or NaN does nothing.
void World::step(float dt) {
    if (!(dt > 0)) return;
    sync();
    lastDt = dt;
    if (!simTimeSet) {
        // Starts one step back, so that adding dt at the end brings it level with the engine's
        // time.
        simTime = Time::time() - dt;
        simTimeSet = true;
    }
    if (!wheelsDirty && !wheelsToResolve.empty()) {
        // Only the wheels whose body came, went or changed: removing cars a few at a
        // time costs what they hold, not every wheel of the world.
        for (WheelCollider* w : wheelsToResolve) {
            // Taken off its old list first, so that a wheel is never listed on two actors.
            if (Actor* o = w->sim().owner) {
                auto& v = o->wheels;
                v.erase(std::remove(v.begin(), v.end(), w), v.end());
                w->sim().owner = nullptr;
            }
            RigidBody* rb = w->attachedRigidbody();
            if (rb && rb->m_actor && liveObject(w->gameObject())) {
                auto& v = rb->m_actor->wheels;
                // Inserting at the sorted place keeps the list in id order, the same order the
                // full pass below reaches by sorting.
                v.insert(std::upper_bound(v.begin(), v.end(), w, beforeById), w);
                w->sim().owner = rb->m_actor;
            }
            w->sim().body = rb;
        }
    }
    // Also emptied when the full pass follows, since that goes through every wheel anyway.
    wheelsToResolve.clear();
    if (wheelsDirty) {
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
    const int n = std::max(1, config.subSteps);
    // Length of a sub-step: a dt of 0.02 with 4 sub-steps gives 0.005. At least one sub-step is
    // run whatever the setting.
    const float h = dt / float(n);

    // Kinematic bodies that could touch a dynamic one move in every sub-step; the
    // others jump to their target once (one broadphase update instead of several).
    for (auto& ap : actors)
        if (ap->kind == ActorKind::Body) ap->nearDynamic = false;
    {
        // Uses the pairs the broadphase holds from earlier, so "near" means overlapping bounds,
        // not contact. Only a kinematic body paired with a dynamic one gets the mark.
        btBroadphasePairArray& pairs = world->getPairCache()->getOverlappingPairArray();
        for (int i = 0; i < pairs.size(); ++i) {
            auto* A = static_cast<Actor*>(static_cast<btCollisionObject*>(pairs[i].m_pProxy0->m_clientObject)->getUserPointer());
            auto* B = static_cast<Actor*>(static_cast<btCollisionObject*>(pairs[i].m_pProxy1->m_clientObject)->getUserPointer());
            if (!A || !B || A->kind != ActorKind::Body || B->kind != ActorKind::Body) continue;
            if (A->body->m_kinematic && !B->body->m_kinematic) A->nearDynamic = true;
            if (B->body->m_kinematic && !A->body->m_kinematic) B->nearDynamic = true;
        }
    }

    // Before the step: transforms moved by code, kinematic targets, wheels' places.
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body) {
            Transform& t = a.collider->transform();
            const uint64_t v = t.version();
            // The version tells cheaply whether the transform was written since it was last looked
            // at; unmoved scenery costs one comparison per step.
            if (v != a.seenVersion) {
                setObjectPose(a, {t.position(), t.rotation()});
                a.seenVersion = v;
            }
            continue;
        }
        if (a.parked) {
            if (a.hasMoveTarget) a.body->transform().setPositionAndRotation(a.moveTarget.p, a.moveTarget.q);
            a.hasMoveTarget = false;
            continue;
        }
        RigidBody& b = *a.body;
        Transform& t = b.transform();
        const uint64_t v = t.version();
        if (b.m_kinematic) {
            bool have = false;
            Pose to;
            // A requested target wins over a transform that was changed as well.
            if (a.hasMoveTarget) {
                to = a.moveTarget;
                have = true;
            } else if (v != a.seenVersion) {
                to = {t.position(), t.rotation()};
                have = true;
            }
            a.seenVersion = v;
            // Cleared in each step, so a body without a new target stands still and passes no
            // speed on to what it touches.
            a.moving = false;
            a.kinLinVel = a.kinAngVel = Vec3::zero();
            if (have) {
                const Pose from = objectPose(a);
                // Too far to be a movement: the body jumps and keeps a speed of zero. Otherwise a
                // teleport would hit everything near it with a huge velocity.
                if ((to.p - from.p).length() > PhysicsWorld::kTeleportDistance) {
                    setObjectPose(a, to);
                } else {
                    a.moving = true;
                    a.moveFrom = from;
                    a.moveTo = to;
                    btVector3 lin, ang;
                    // The speed that covers the way in one step: 0.1 units in 0.02 seconds is 5
                    // units per second. Contacts report it, and refreshBodyFlags() hands it on
                    // when the body turns dynamic.
                    btTransformUtil::calculateVelocity(bodyTransformFor(a, from), bodyTransformFor(a, to), dt, lin, ang);
                    a.kinLinVel = vec(lin);
                    a.kinAngVel = vec(ang);
                }
            }
        } else {
            btRigidBody* rb = a.rigid();
            if (a.hasMoveTarget) {
                // A dynamic body that was moved by code jumps there, awake and with its velocity
                // kept. The stored poses are dropped so that interpolate() does not draw it
                // sliding across, and frozen axes are held at the new place from now on.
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
            // The pose reached in the last step becomes the start of the next blend. After a jump
            // there is none, so the present pose is used.
            if (a.wasActive || !a.hasPoses) a.prevPose = a.hasPoses ? a.currPose : objectPose(a);
        }
        a.hasMoveTarget = false;
        if (b.m_kinematic) continue;   // wheels of kinematic bodies do nothing
        for (WheelCollider* w : a.wheels) {
            if (!w->enabled()) continue;
            auto& s = w->sim();
            const Transform& wt = w->transform();
            const Quat inv = t.rotation().inverse();
            // The wheel's place relative to the body, taken once per step. The sub-steps move only
            // the Bullet body and not the transforms, so they can't read it from the scene.
            s.localPos = inv * (wt.transformPoint(w->center) - t.position());
            s.localRot = (inv * wt.rotation()).normalised();
        }
    }

    for (int i = 0; i < n; ++i) {
        // With 4 sub-steps this runs 0.25, 0.5, 0.75, 1, so the last one lands on the target
        // itself.
        const float frac = float(i + 1) / float(n);
        for (auto& ap : actors) {
            Actor& a = *ap;
            if (a.kind != ActorKind::Body) continue;
            if (a.parked) continue;
            btRigidBody* rb = a.rigid();
            if (a.body->m_kinematic) {
                // The velocities from before the solver are kept for gatherContacts(): afterwards
                // the impact has already been taken out of them.
                a.preLinVel = a.kinLinVel;
                a.preAngVel = a.kinAngVel;
                a.preCom = vec(rb->getCenterOfMassPosition());
                if (a.moving) {
                    if (a.nearDynamic) {
                        const Pose p{Vec3::lerp(a.moveFrom.p, a.moveTo.p, frac), Quat::slerp(a.moveFrom.q, a.moveTo.q, frac)};
                        rb->setWorldTransform(bodyTransformFor(a, p));
                    } else if (i == 0) {
                        rb->setWorldTransform(bodyTransformFor(a, a.moveTo));
                    }
                }
                continue;
            }
            if (!rb->isActive()) {
                // A sleeping body is woken only by a force, a torque or a driven wheel. Otherwise
                // it is skipped and keeps costing next to nothing.
                bool wantsWake = a.force.sqrLength() > 0 || a.torque.sqrLength() > 0;
                for (WheelCollider* w : a.wheels)
                    if (w->enabled() && (w->motorTorque != 0)) wantsWake = true;
                if (!wantsWake) continue;
                rb->activate(true);
            }
            // Bullet clears its forces after each stepSimulation(), so they are given again in
            // every sub-step and act over the whole dt. The stored sums are cleared in the
            // write-back.
            if (a.force.sqrLength() > 0) rb->applyCentralForce(bt(a.force));
            if (a.torque.sqrLength() > 0) rb->applyTorque(bt(a.torque));
            applyFreezes(a);
            a.preLinVel = vec(rb->getLinearVelocity());
            a.preAngVel = vec(rb->getAngularVelocity());
            a.preCom = vec(rb->getCenterOfMassPosition());
        }
        simulateWheels(h);
        // With 0 as the largest number of sub-steps, Bullet advances by exactly h and does no
        // splitting or time keeping of its own.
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
            // Shortens the spin and keeps its axis: a spin of 14 with a limit of 7 is multiplied
            // by 0.5. A limit of zero or less means none.
            if (wmax > 0 && w.length2() > wmax * wmax) rb->setAngularVelocity(w * (wmax / w.length()));
        }
        // Read after each sub-step, so a touch that starts and ends within one step is still
        // noticed.
        gatherContacts();
    }

    // Write back.
    for (auto& ap : actors) {
        Actor& a = *ap;
        if (a.kind != ActorKind::Body) continue;
        a.force = a.torque = Vec3::zero();
        if (a.body->m_kinematic) {
            if (a.moving) {
                Transform& t = a.body->transform();
                const Pose p = a.moveTo;
                // A body moved through its transform is usually there already; writing the same
                // pose again would only raise the version and make others believe it moved. The
                // limit corresponds to 0.00001 units.
                if (t.version() != a.seenVersion || (t.position() - p.p).sqrLength() > 1e-10f) {
                    t.setPositionAndRotation(p.p, p.q);
                }
                a.seenVersion = t.version();
            }
            continue;
        }
        btRigidBody* rb = a.rigid();
        // Asleep at both ends of the step, so the transform is left alone. A body that fell asleep
        // during this step goes on below and gets its final pose.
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
        // Notes the version after its own write. Without this the next step() would take the write
        // for a move by code, wake the body and reset its poses.
        a.seenVersion = t.version();
    }
    simTime += dt;
    // Comes last, when poses are written and no loop over the actors is running, because callbacks
    // may move, add or destroy objects.
    dispatchEvents();
}

// Draws bodies between their last two poses, so that movement looks smooth when frames and steps
// don't line up. With steps of 0.02 and a time 0.01 past the last one, alpha is 0.5 and the body
// is shown half-way.
void World::interpolate() {
    if (!simTimeSet) return;
    double lag = double(Time::time()) - simTime;
    const double fdt = lastDt > 0 ? lastDt : 0.02;
    // The two clocks have drifted apart, for instance after a pause; they are set level again and
    // the latest step's start pose is shown for this frame.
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
        // Keeps step() from mistaking the blended pose for a move by code, which would throw the
        // Bullet body back to it.
        a.seenVersion = t.version();
    }
}

// ---------------------------------------------------------------- contacts

namespace {
// Speed of a point on the body: its linear speed plus the spin crossed with the arm from the
// centre of mass. A spin of 2 around z and an arm of 3 along x add 6 along y. It uses the values
// from before the solver; scenery has none.
Vec3 pointVelocity(const Actor& a, Vec3 p) {
    if (a.kind != ActorKind::Body) return Vec3::zero();
    return a.preLinVel + Vec3::cross(a.preAngVel, p - a.preCom);
}
}  // namespace

// Reads Bullet's contact points into stepPairs, one entry per pair of colliders, not of bodies.
// Over the sub-steps of one step the entries add up; dispatchEvents() then compares them with the
// pairs that touched before.
void World::gatherContacts() {
    const int nm = dispatcher->getNumManifolds();
    for (int m = 0; m < nm; ++m) {
        btPersistentManifold* man = dispatcher->getManifoldByIndexInternal(m);
        const int np = man->getNumContacts();
        if (np == 0) continue;
        auto* A = static_cast<Actor*>(man->getBody0()->getUserPointer());
        auto* B = static_cast<Actor*>(man->getBody1()->getUserPointer());
        if (!A || !B || !A->detect || !B->detect) continue;
        for (int j = 0; j < np; ++j) {
            const btManifoldPoint& pt = man->getContactPoint(j);
            Collider* ca = actorCollider(*A, pt.m_index0);
            Collider* cb = actorCollider(*B, pt.m_index1);
            if (!ca || !cb || ca == cb) continue;
            const uint64_t ka = idKey(ca), kb = idKey(cb);
            // The smaller key goes first, so a pair has the same name whichever way round Bullet
            // lists it.
            const bool aFirst = ka < kb;
            const PairKey key{aFirst ? ka : kb, aFirst ? kb : ka};
            const float d = pt.getDistance();
            const bool wasTouching = touching.count(key) != 0;
            // A new pair has to overlap, while a known one lasts until the gap reaches 0.02. A gap
            // of 0.01 does not start a touch but does not end one either, which keeps a resting
            // body from sending enter and exit in turns.
            if (!(d < (wasTouching ? 0.02f : 0.0f))) continue;
            auto [it, fresh] = stepPairs.try_emplace(key);
            PairState& st = it->second;
            if (fresh) {
                st.a = aFirst ? ca : cb;
                st.b = aFirst ? cb : ca;
                st.trigger = ca->isTrigger() || cb->isTrigger();
                const Vec3 p = (vec(pt.getPositionWorldOnA()) + vec(pt.getPositionWorldOnB())) * 0.5f;
                const Vec3 vA = pointVelocity(*A, p), vB = pointVelocity(*B, p);
                // a's view: b's velocity minus a's.
                st.relVelAB = aFirst ? vB - vA : vA - vB;
            }
            // Up to four points are kept for a new pair. A known pair needs none beyond the first,
            // since dispatchEvents() puts its original points back.
            if (!st.trigger && st.contacts.size() < 4 && (fresh || !wasTouching)) {
                ContactPoint cp;
                cp.point = (vec(pt.getPositionWorldOnA()) + vec(pt.getPositionWorldOnB())) * 0.5f;
                const Vec3 n = vec(pt.m_normalWorldOnB);   // from B toward A
                cp.normal = aFirst ? n : -n;
                cp.separation = d;
                cp.thisCollider = st.a.get();
                cp.otherCollider = st.b.get();
                st.contacts.push_back(cp);
            }
        }
    }
}

namespace {
// Finds who hears about a collider: the behaviours on its own object and, if its body sits on
// another object, those there too. Refs are kept in place of pointers because a callback may
// destroy a behaviour later in the list.
void collectTargets(Collider& self, std::vector<Ref<Behaviour>>& out) {
    out.clear();
    auto addFrom = [&](GameObject& g) {
        for (const auto& c : g.components())
            if (auto* b = dynamic_cast<Behaviour*>(c.get())) out.emplace_back(b);
    };
    addFrom(self.gameObject());
    if (RigidBody* rb = self.attachedRigidbody(); rb && &rb->gameObject() != &self.gameObject()) addFrom(rb->gameObject());
}

struct Event {
    bool trigger;
    bool enter;
    PairState st;
};
}  // namespace

// Compares the pairs of this step with those of the last: new ones give an enter event, vanished
// ones an exit. Events are copied into a list and the maps swapped before the first callback, so
// whatever a callback does to the world can't disturb the walk.
void World::dispatchEvents() {
    std::vector<Event> events;
    for (auto& [key, st] : stepPairs) {
        auto it = touching.find(key);
        if (it == touching.end()) events.push_back({st.trigger, true, st});
        else st.relVelAB = it->second.relVelAB;   // keep the impact values of the pair
    }
    for (auto& [key, st] : touching)
        if (!stepPairs.count(key)) events.push_back({st.trigger, false, st});
    // Pairs keep their first contact points while they touch.
    for (auto& [key, st] : stepPairs) {
        auto it = touching.find(key);
        if (it != touching.end()) st.contacts = it->second.contacts;
    }
    touching.swap(stepPairs);
    stepPairs.clear();

    std::vector<Ref<Behaviour>> targets;
    for (Event& e : events) {
        for (int side = 0; side < 2; ++side) {
            Collider* self = side == 0 ? e.st.a.get() : e.st.b.get();
            Collider* other = side == 0 ? e.st.b.get() : e.st.a.get();
            // If either collider no longer exists, neither side is told.
            if (!self || !other) continue;
            collectTargets(*self, targets);
            if (targets.empty()) continue;
            Collision col;
            if (!e.trigger) {
                col.collider = other;
                col.rigidbody = other->attachedRigidbody();
                col.gameObject = col.rigidbody ? &col.rigidbody->gameObject() : &other->gameObject();
                // The stored velocity is from a's view, so b gets it reversed. The same holds for
                // the normals and the this/other pair of the contact points below, which only
                // enter events carry.
                col.relativeVelocity = side == 0 ? e.st.relVelAB : -e.st.relVelAB;
                if (e.enter) {
                    col.contacts = e.st.contacts;
                    if (side == 1)
                        for (auto& cp : col.contacts) {
                            cp.normal = -cp.normal;
                            std::swap(cp.thisCollider, cp.otherCollider);
                        }
                }
            }
            for (const Ref<Behaviour>& r : targets) {
                Behaviour* b = r.get();
                // Checked again for each call, because an earlier callback may have disabled or
                // destroyed this behaviour.
                if (!b || !b->isActiveAndEnabled()) continue;
                // The other side may have been destroyed by an earlier callback: it stays valid
                // until the frame ends, so the call is still safe.
                if (e.trigger) {
                    if (e.enter) b->onTriggerEnter(*other);
                    else b->onTriggerExit(*other);
                } else {
                    if (e.enter) b->onCollisionEnter(col);
                    else b->onCollisionExit(col);
                }
            }
        }
    }
}

// Runs the wheels of each car once per sub-step, before Bullet solves, so their impulses and the
// contacts are worked out together.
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
            // A kinematic body's wheels do nothing, but after the switch they may still be marked
            // as grounded. They are cleared once, and later calls leave at the check below.
            bool anyGrounded = false;
            for (WheelCollider* w : a.wheels) anyGrounded |= w->m_grounded;
            if (!anyGrounded) continue;   // already cleared
        }
        const size_t nw = a.wheels.size();
        // Says whether a wheel takes part, and clears one that can't. A wheel on a sleeping body
        // is only passed over: it stays grounded, so a parked car does not appear to hang in the
        // air.
        auto runs = [&](WheelCollider* w) {
            if (!w->enabled() || kin || !liveObject(w->gameObject())) {
                w->m_grounded = false;
                w->sim().hasHit = false;
                w->sim().contact = false;
                return false;
            }
            return awake;
        };
        // Three passes, each finished for the whole car before the next, so that no wheel's first
        // look at the body is affected by an impulse from another wheel. The later passes take
        // only wheels that have contact set.
        for (WheelCollider* w : a.wheels)
            if (runs(w)) wheelSuspension(*w, a, h);
            else w->sim().contact = false;
        for (WheelCollider* w : a.wheels)
            if (w->sim().contact) wheelApplySuspension(*w, a, h);
        for (size_t i = 0; i < nw; ++i) {
            // With four wheels the order is 0, 1, 2, 3 in one sub-step and 3, 2, 1, 0 in the next.
            WheelCollider* w = a.wheels[reverse ? nw - 1 - i : i];
            if (w->sim().contact) wheelTyre(*w, a, h);
        }
    }
}

}  // namespace physics_detail
}  // namespace platform
