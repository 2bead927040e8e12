// Contacts and triggers: which pairs of actors may meet (the broadphase filter asks),
// the touching pairs gathered after each sub-step, and the enter and exit callbacks
// handed to behaviours once the step is done.
#include "platform/physics/physics_internal.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {
namespace physics_detail {

namespace {
// Packs the id with slot in the high 32 bits and gen in the low ones, so keys sort by slot first:
// slot 3, gen 2 gives 0x0000000300000002.
uint64_t idKey(const Object* o) {
    const ObjectId id = o->id();
    return (uint64_t(id.slot) << 32) | id.gen;
}
}  // namespace

// The cheap rejections come first. The layer test uses the layer of the actor's own object, so for
// a body the layers of its child colliders play no part here.
bool World::pairAllowed(const Actor* a, const Actor* b) const {
    if (a == b) return false;
    if (!a->detect || !b->detect) return false;
    if (!layersCollide(a->go->layer(), b->go->layer())) return false;
    const bool trigA = a->kind == ActorKind::Trigger, trigB = b->kind == ActorKind::Trigger;
    if (trigA && trigB) return false;
    // A static or trigger actor holds no body itself, so its body is looked up from its collider's
    // object; null means it belongs to none.
    auto bodyOf = [](const Actor* x) -> const RigidBody* {
        if (x->kind == ActorKind::Body) return x->body;
        return x->collider ? x->collider->gameObject().getComponentInParent<RigidBody>() : nullptr;
    };
    if (trigA || trigB) {
        const Actor* t = trigA ? a : b;
        const Actor* o = trigA ? b : a;
        const RigidBody* tb = bodyOf(t);
        // A trigger mounted on a body would otherwise overlap that same body for good.
        if (o->kind == ActorKind::Body) return o->body != tb;
        return tb != nullptr && bodyOf(o) != tb;   // a body's own trigger meeting static scenery
    }
    // Between solid actors at least one must be a dynamic body: kinematic against kinematic or
    // static is refused, as neither could be pushed.
    const bool dynA = a->kind == ActorKind::Body && !a->body->m_kinematic;
    const bool dynB = b->kind == ActorKind::Body && !b->body->m_kinematic;
    return dynA || dynB;
}

// ---------------------------------------------------------------- contacts

namespace {
// Uses the motion saved before the sub-step, so the solver's response to the hit is not in it.
// Turning at 2 rad/s about y, a point 3 along x from the centre of mass adds (0, 0, -6).
Vec3 pointVelocity(const Actor& a, Vec3 p) {
    if (a.kind != ActorKind::Body) return Vec3::zero();
    return a.preLinVel + Vec3::cross(a.preAngVel, p - a.preCom);
}
}  // namespace

// Adds to stepPairs without clearing it; dispatchEvents does that. A pair that met in one sub-step
// and parted in the next therefore still counts for the step, while touching keeps the previous
// step's pairs for comparison.
void World::gatherContacts() {
    const int nm = dispatcher->getNumManifolds();
    for (int m = 0; m < nm; ++m) {
        btPersistentManifold* man = dispatcher->getManifoldByIndexInternal(m);
        const int np = man->getNumContacts();
        // Bullet keeps a manifold while the pair's boxes overlap, even with no contact points in
        // it.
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
            // Bullet may list the two objects either way round. Putting the smaller id first gives
            // the pair one key, and fixes which collider is a and which is b.
            const bool aFirst = ka < kb;
            const PairKey key{aFirst ? ka : kb, aFirst ? kb : ka};
            const float d = pt.getDistance();
            const bool wasTouching = touching.count(key) != 0;
            // A new pair must really overlap, but one already touching is held until the gap
            // reaches 0.02. At a distance of 0.01 a resting pair stays and a new one does not
            // start, so jitter causes no run of exits and enters.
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
            // A new pair gathers up to four points over the step. One that was already touching
            // stores just its first, since dispatchEvents puts the old points back anyway.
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
// Takes a list of references before any callback runs, so a callback that adds or removes
// components does not disturb the loop over it.
void collectTargets(Collider& self, std::vector<Ref<Behaviour>>& out) {
    out.clear();
    auto addFrom = [&](GameObject& g) {
        for (const auto& c : g.components())
            if (auto* b = dynamic_cast<Behaviour*>(c.get())) out.emplace_back(b);
    };
    addFrom(self.gameObject());
    // When the collider sits on the body's own object, a second pass would call each behaviour
    // twice.
    if (RigidBody* rb = self.attachedRigidbody(); rb && &rb->gameObject() != &self.gameObject()) addFrom(rb->gameObject());
}

struct Event {
    bool trigger;
    bool enter;
    PairState st;
};
}  // namespace

// Compares stepPairs with touching: pairs only in the first enter, pairs only in the second exit.
// Events hold copies of the pair state, so the maps can be swapped before the first callback runs.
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
    // From here touching describes the step just done, and stepPairs is empty for the next one.
    touching.swap(stepPairs);
    stepPairs.clear();

    std::vector<Ref<Behaviour>> targets;
    for (Event& e : events) {
        for (int side = 0; side < 2; ++side) {
            Collider* self = side == 0 ? e.st.a.get() : e.st.b.get();
            Collider* other = side == 0 ? e.st.b.get() : e.st.a.get();
            if (!self || !other) continue;
            collectTargets(*self, targets);
            if (targets.empty()) continue;
            Collision col;
            if (!e.trigger) {
                col.collider = other;
                col.rigidbody = other->attachedRigidbody();
                col.gameObject = col.rigidbody ? &col.rigidbody->gameObject() : &other->gameObject();
                // The velocity is that of the other side minus one's own. With a at rest and b
                // moving at +5 along x, a is told +5 and b is told -5.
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
                // Asked again before each call, because an earlier callback may have destroyed or
                // disabled this behaviour.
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

}  // namespace physics_detail
}  // namespace platform
