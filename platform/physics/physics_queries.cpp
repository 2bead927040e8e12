// The world's queries: Physics::raycast, raycastAll, sphereCast and overlapSphere,
// with the Bullet callbacks that filter their hits by layer mask and trigger, and the
// exact ray-box entry that Bullet's iterative convex test can miss on big boxes.
#include "platform/physics/physics.h"

#include "platform/physics/physics_internal.h"

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace pd = physics_detail;
using pd::Actor;
using pd::ActorKind;
using pd::bt;
using pd::vec;

// ---------------------------------------------------------------- exact box hits

bool pd::exactBoxHit(const btCollisionObject* o, int child, const btVector3& from, const btVector3& to, btScalar& fraction,
                     btVector3& normal) {
    // Clips the ray against the box's three pairs of faces in the box's own frame. The entry is
    // the latest of the three near crossings, the exit the earliest of the far ones.
    const btCollisionShape* shape = o->getCollisionShape();
    btTransform t = o->getWorldTransform();
    if (shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) {
        auto* c = static_cast<const btCompoundShape*>(shape);
        if (child < 0 || child >= c->getNumChildShapes()) return false;
        t = t * c->getChildTransform(child);
        shape = c->getChildShape(child);
    }
    if (shape->getShapeType() != BOX_SHAPE_PROXYTYPE) return false;
    const btVector3 he = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
    // The transform only turns and moves, so a fraction along the local ray is the same fraction
    // along the world ray.
    const btTransform inv = t.inverse();
    const btVector3 a = inv * from, b = inv * to;
    const btVector3 d = b - a;
    float tEnter = -1e30f, tExit = 1e30f;
    int axis = -1;
    float sign = 1;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this pair of faces would divide by nearly zero. It misses if it runs
        // outside them; otherwise this axis sets no limit.
        if (std::abs(d[i]) < 1e-12f) {
            if (a[i] < -he[i] || a[i] > he[i]) return false;
            continue;
        }
        // With half extent 1 and a ray from -5 to 5, t0 is (-1 + 5) / 10 = 0.4 and t1 is 0.6: it
        // enters by the negative face, hence the sign of -1.
        float t0 = (-he[i] - a[i]) / d[i], t1 = (he[i] - a[i]) / d[i];
        float s = -1;
        // A ray running down the axis meets the positive face first, so the two crossings and the
        // normal's sign change over.
        if (t0 > t1) {
            std::swap(t0, t1);
            s = 1;
        }
        if (t0 > tEnter) {
            tEnter = t0;
            axis = i;
            sign = s;
        }
        tExit = std::min(tExit, t1);
    }
    // Refuses a ray of no length (no axis chosen), a start inside the box or past it (negative
    // entry), a miss (entry after exit) and a box beyond the ray's end (entry over 1).
    if (axis < 0 || tEnter < 0 || tEnter > tExit || tEnter > 1) return false;
    btVector3 n(0, 0, 0);
    n[axis] = sign;
    fraction = tEnter;
    normal = t.getBasis() * n;
    return true;
}

// ---------------------------------------------------------------- casts (the Physics queries)

namespace {
// Serves both raycast, which keeps the nearest hit in best, and raycastAll, which fills all. Hits
// reach record() by two ways: straight from needsCollision() for lone boxes, and through
// addSingleResult() for what Bullet tests itself.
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

    // Runs for each broadphase candidate before its shape is tested. A static or trigger actor has
    // one collider, so its layer settles the matter here; a body's colliders may lie on different
    // layers, so record() checks the one that was hit.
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
            // The override must be const, yet a hit found here has to be stored, hence the cast.
            // Returning false afterwards keeps Bullet from testing and reporting the same box
            // again.
            if (pd::exactBoxHit(o, 0, from, to, fraction, n)) const_cast<RayFilter*>(this)->record(o, a, 0, fraction, n);
            return false;
        }
        return true;
    }
    // As record() asks of the collider a hit would name (a body with no child names its
    // first, that is none).
    bool bodyOnMask(const Actor& a) const {
        for (const Collider* c : a.children)
            if (c && ((mask >> (c->gameObject().layer() & 31)) & 1u)) return true;
        return false;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        auto* a = static_cast<const Actor*>(r.m_collisionObject->getUserPointer());
        // For a compound shape Bullet passes the child's index in m_triangleIndex. On a static
        // mesh the same field is a triangle number, which must not be taken for a child, so 0 is
        // used.
        const int child = (a->kind == ActorKind::Body && r.m_localShapeInfo) ? r.m_localShapeInfo->m_triangleIndex : 0;
        btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                         : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        btScalar fraction = r.m_hitFraction;
        // Box children of a body get the exact fraction and normal in place of Bullet's; for other
        // shapes the call changes nothing.
        pd::exactBoxHit(r.m_collisionObject, child, from, to, fraction, n);
        record(r.m_collisionObject, a, child, fraction, n);
        // Bullet drops what lies beyond the closest fraction. When collecting all hits, record()
        // leaves it at 1, so nearer hits do not hide farther ones.
        return m_closestHitFraction;
    }
    void record(const btCollisionObject* o, const Actor* a, int child, btScalar fraction, const btVector3& n) {
        Collider* c = w->actorCollider(*a, child);
        if (!c || !((mask >> (c->gameObject().layer() & 31)) & 1u)) return;
        // Bullet's fraction may have been replaced by the exact one, so the comparison is made
        // here again. On a tie the earlier hit stays.
        if (!collectAll && fraction >= m_closestHitFraction) return;
        RaycastHit h;
        h.normal = vec(n.normalized());
        h.point = vec(from.lerp(to, fraction));
        // The fraction is of the whole ray: 0.4 of a 10 unit ray is a distance of 4.
        h.distance = (to - from).length() * fraction;
        h.collider = c;
        if (collectAll) {
            all.push_back(h);
            m_collisionObject = o;
            return;
        }
        m_closestHitFraction = fraction;
        m_collisionObject = o;
        best = h;
    }
};

// Keeps the nearest hit of a moving sphere. from and to are the path of its centre. Unlike
// RayFilter it leaves a body's layers wholly to addSingleResult(), where the collider that was hit
// is known.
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
        best.point = vec(r.m_hitPointLocal);
        // This is how far the centre travels before the sphere touches, not the distance to the
        // contact point: a sphere of radius 0.5 moving straight at a wall 5 away reports 4.5.
        best.distance = (to - from).length() * r.m_hitFraction;
        best.collider = c;
        found = true;
        m_closestHitFraction = r.m_hitFraction;
        return r.m_hitFraction;
    }
};

// Gathers the colliders that touch the probe object. Layers are checked per contact rather than in
// needsCollision(), so a body with colliders on several layers yields just those on the mask.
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
        // Bullet also reports points that are close but still apart, with a positive distance;
        // these do not count as overlap, while an exact touch at 0 does.
        if (cp.getDistance() > 0) return 0;
        // The probe can come as either object of the pair, and the child index must be read from
        // the other side.
        const bool selfIs0 = w0->getCollisionObject() == self;
        const btCollisionObject* other = selfIs0 ? w1->getCollisionObject() : w0->getCollisionObject();
        const int idx = selfIs0 ? index1 : index0;
        auto* a = static_cast<const Actor*>(other->getUserPointer());
        if (!a) return 0;
        Collider* c = w->actorCollider(*a, a->kind == ActorKind::Body ? idx : 0);
        if (!c || !((mask >> (c->gameObject().layer() & 31)) & 1u)) return 0;
        // One collider can give several contact points, and is listed once.
        if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
        return 0;
    }
};

// Syncs first, so a query sees colliders and bodies added, changed or removed since the last step.
// Returns null when there is no live world, which the callers turn into no result.
pd::World* queryWorld() {
    pd::World* w = pd::currentWorld();
    if (w) w->sync();
    return w;
}
}  // namespace

bool Physics::raycast(Vec3 origin, Vec3 dir, RaycastHit& hit, float maxDistance, LayerMask mask, bool hitTriggers) {
    pd::World* w = queryWorld();
    const Vec3 d = dir.normalised();
    // Written as a negated comparison so that a NaN distance is refused along with zero and
    // negative ones.
    if (!w || d == Vec3::zero() || !(maxDistance > 0)) return false;
    // An infinite distance would give an end point that is not finite, and fractions along such a
    // ray mean nothing.
    maxDistance = std::min(maxDistance, 1e6f);
    const btVector3 from = bt(origin), to = bt(origin + d * maxDistance);
    RayFilter cb(w, mask, hitTriggers, from, to);
    w->world->rayTest(from, to, cb);
    // hasHit() looks at m_collisionObject, which record() sets itself; without that, boxes
    // answered inside needsCollision() would count as a miss. On a miss the caller's hit is left
    // as it was.
    if (!cb.hasHit()) return false;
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
    // Must be set before the ray test, since record() reads it at each hit.
    cb.collectAll = true;
    w->world->rayTest(from, to, cb);
    out = std::move(cb.all);
    // Hits arrive in the order the broadphase visits the objects, not by distance.
    std::sort(out.begin(), out.end(), [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
    return out;
}

bool Physics::sphereCast(Vec3 origin, float radius, Vec3 dir, RaycastHit& hit, float maxDistance, LayerMask mask,
                         bool hitTriggers) {
    pd::World* w = queryWorld();
    const Vec3 d = dir.normalised();
    if (!w || d == Vec3::zero() || !(maxDistance > 0) || !(radius > 0)) return false;
    maxDistance = std::min(maxDistance, 1e6f);
    btSphereShape sphere(radius);
    const btVector3 from = bt(origin), to = bt(origin + d * maxDistance);
    SweepFilter cb(w, mask, hitTriggers, from, to);
    // Both transforms keep the identity rotation, as turning a sphere changes nothing; only the
    // origins differ.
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
    // The probe is never added to the world, so it takes no part in stepping or in other queries.
    // It points to the sphere without owning it, so the sphere has to outlive the contact test.
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    btTransform t;
    t.setIdentity();
    t.setOrigin(bt(center));
    probe.setWorldTransform(t);
    OverlapFilter cb(w, mask, hitTriggers, &probe);
    // Bullet runs the contact test on the spot against the world's objects and calls the filter
    // for each point, so found is complete on return.
    w->world->contactTest(&probe, cb);
    return cb.found;
}

}  // namespace platform
