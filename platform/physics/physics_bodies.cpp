// Actors for bodies and colliders: how component changes reach the world (marked
// dirty, then brought in line by sync() before a step or a query), building a static
// or trigger collider's actor and a rigid body's compound actor with its mass, inertia
// and centre of mass, moving actors in and out of the Bullet world and the car park
// of parked kinematic bodies, and the poses between objects and Bullet.
#include "platform/physics/physics_internal.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace platform {
namespace physics_detail {

// Templates and objects being destroyed count as not live even while active, so no actor gets
// built for them.
bool World::liveObject(const GameObject& g) { return !g.isTemplate() && !g.isDestroying() && g.activeInHierarchy(); }
bool World::colliderLive(const Collider& c) { return c.m_enabled && !c.isDestroying() && liveObject(c.gameObject()); }
bool World::bodyLive(const RigidBody& b) { return !b.isDestroying() && liveObject(b.gameObject()); }
// Looks at the nearest body only: if that one is not live the result is nullptr, and sync() then
// treats the collider as static.
RigidBody* World::owningBody(const Collider& c) {
    RigidBody* rb = c.gameObject().getComponentInParent<RigidBody>();
    return rb && bodyLive(*rb) ? rb : nullptr;
}

// Changes collect in a set, so ten setter calls before a step still lead to one rebuild in sync().
void World::colliderChanged(Collider* c) { dirtyColliders.insert(c); }
void World::bodyChanged(RigidBody* b) { dirtyBodies.insert(b); }

// Must run while the collider can still be read: it takes the pointer out of the dirty set, its
// own actor and its body's child list, so that a later sync() cannot reach it.
void World::colliderGone(Collider* c) {
    dirtyColliders.erase(c);
    if (c->m_actor) {
        Actor* a = c->m_actor;
        destroyActor(a);
    }
    // The child slot is emptied, not erased, so the m_childIndex of the other colliders stays
    // valid until the queued rebuild drops the gap. The shape itself lives on in the actor's
    // childShapes meanwhile.
    if (RigidBody* owner = c->m_ownerBody) {
        if (Actor* a = owner->m_actor)
            for (auto& ch : a->children)
                if (ch == c) ch = nullptr;
        c->m_ownerBody = nullptr;
        c->m_childIndex = -1;
        dirtyBodies.insert(owner);
    }
}

void World::bodyGone(RigidBody* b) {
    dirtyBodies.erase(b);
    if (Actor* a = b->m_actor) {
        // The children are released before destroyActor(), which frees the list being walked.
        // Slots emptied by colliderGone() are skipped, and a collider that goes later takes itself
        // out of dirtyColliders again.
        for (Collider* c : a->children)
            if (c) {
                c->m_ownerBody = nullptr;
                c->m_childIndex = -1;
                dirtyColliders.insert(c);   // they become static (unless going too)
            }
        destroyActor(a);   // its wheels are looked at again at the next step
    }
}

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

// Does nothing when the actor is already in. A kinematic body with detection off goes to
// parkedActors instead and stays out of the Bullet world.
void World::addToWorld(Actor& a) {
    if (a.inWorld) return;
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
        // The pose is set before the actor is added, because Bullet computes the broadphase box
        // from it on adding. Taking over the transform's version and clearing the move data keeps
        // the way travelled while parked from counting as a move that pushes things.
        setObjectPose(a, {t.position(), t.rotation()});
        a.seenVersion = t.version();
        a.moving = false;
        a.kinLinVel = a.kinAngVel = Vec3::zero();
        a.lastMoveTime = -1;
    }
    // The filters are passed explicitly because Bullet's dynamics world by default puts static and
    // kinematic objects in a group that does not pair with itself. A kinematic body would then
    // never meet a trigger.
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

// Leaves the Bullet world first, then clears the pointers back to the actor, and frees it last.
// The body's or collider's own m_actor is cleared here as well, so callers may pass a local copy
// of the pointer.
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
    const size_t i = a->index;
    if (i < list.size() && list[i].get() == a) {
        // The last entry fills the hole so that removal takes constant time: removing index 2 of 5
        // moves entry 4 to index 2 and updates its index. pop_back() then frees the actor, so `a`
        // must not be used after it.
        if (i != list.size() - 1) {
            std::swap(list[i], list.back());
            list[i]->index = i;
        }
        list.pop_back();
    }
    slot = nullptr;
}

// Hands the owning pointer from one list to the other. The Actor keeps its address, so pointers
// held by the body and by Bullet stay valid; `parked` and `index` must change together, since
// destroyActor() finds the actor through them.
void World::moveActor(Actor& a, bool toParked) {
    if (a.parked == toParked) return;
    auto& from = a.parked ? parkedActors : actors;
    auto& to = toParked ? parkedActors : actors;
    const size_t i = a.index;
    if (i >= from.size() || from[i].get() != &a) return;
    // Taken out before the last entry is moved into this slot, which would otherwise free the
    // actor.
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

// Each child of a compound answers with its own object's layer; the actor's object is used when
// there is no collider, as for a body without shapes.
int World::actorLayer(const Actor& a, int child) const {
    Collider* c = actorCollider(a, child);
    return c ? c->gameObject().layer() : (a.go ? a.go->layer() : 0);
}

Collider* World::actorCollider(const Actor& a, int child) const {
    if (a.kind != ActorKind::Body) return a.collider;
    if (a.children.empty()) return nullptr;
    // An index outside the list, such as -1, falls back to the first child. The result can still
    // be nullptr when that slot was emptied by a removed collider.
    if (child < 0 || child >= int(a.children.size())) child = 0;
    return a.children[size_t(child)];
}

// Walks depth first, an object before its children. This order becomes the compound's child order,
// and makeRigidBody() takes the surface values from the first child. Triggers are left out because
// they get actors of their own.
void World::collectBodyColliders(Transform& t, RigidBody& b, std::vector<Collider*>& out) {
    GameObject& g = t.gameObject();
    if (&g != &b.gameObject())
        if (RigidBody* nested = g.getComponent<RigidBody>(); nested && bodyLive(*nested)) return;
    for (Collider* c : g.getComponents<Collider>())
        if (!c->isTrigger() && colliderLive(*c)) out.push_back(c);
    for (Transform* ch : t.children()) collectBodyColliders(*ch, b, out);
}

// The inverse of bodyTransformFor(). Bullet's origin sits at the centre of mass, or at the shape's
// centre for a lone collider, so the rotated offset is taken off again. With an unrotated offset
// of (0, 0.5, 0), an object at y = 2 has its Bullet origin at y = 2.5.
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
        // Bullet keeps a kinematic body's previous pose here and derives its velocity from the
        // difference, so both poses are set alike to make the jump carry no speed.
        a.rigid()->setInterpolationWorldTransform(t);
    } else {
        a.object->setWorldTransform(t);
    }
    // An actor outside the world has no broadphase entry to update.
    if (a.inWorld) world->updateSingleAabb(a.object.get());
}

void World::rebuildStatic(Collider& c) {
    if (c.m_actor) {
        Actor* old = c.m_actor;
        destroyActor(old);
    }
    // The old actor is already gone at this point, so for a collider that was disabled or
    // deactivated the rebuild amounts to a removal.
    if (!colliderLive(c)) return;
    auto a = std::make_unique<Actor>();
    a->kind = c.isTrigger() ? ActorKind::Trigger : ActorKind::Static;
    a->collider = &c;
    a->go = &c.gameObject();
    Vec3 offset, half;
    float volume = 0;
    Transform& t = c.transform();
    // The `false` stands where makeBodyParts() passes !m_kinematic: this shape is not for a
    // dynamic body. Without a shape the collider simply stays without an actor.
    a->shape = makeShape(c, t.lossyScale(), *a, false, offset, volume, half);
    if (!a->shape) return;
    a->colliderOffset = offset;
    a->object = std::make_unique<btCollisionObject>();
    a->object->setCollisionShape(a->shape.get());
    a->object->setUserPointer(a.get());
    a->object->setFriction(c.friction());
    a->object->setRestitution(c.bounciness());
    int flags = btCollisionObject::CF_STATIC_OBJECT;
    // Bullet still finds the overlaps of such an object but the solver does not push anything
    // apart.
    if (a->kind == ActorKind::Trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    a->object->setCollisionFlags(flags);
    a->object->setWorldTransform(bodyTransformFor(*a, {t.position(), t.rotation()}));
    // Bullet skips a pair when neither side is active, so static scenery and triggers cost no
    // narrow phase among themselves, although the filters let them pair.
    a->object->setActivationState(ISLAND_SLEEPING);
    a->seenVersion = t.version();
    Actor* raw = a.get();
    raw->index = actors.size();
    actors.push_back(std::move(a));
    c.m_actor = raw;
    addToWorld(*raw);
}

// A body is rebuilt whole: its old actor goes (keeping its motion), its colliders become
// the children of one compound shape around the centre of mass, and a new Bullet body
// with that mass and inertia takes the old one's motion.
void World::rebuildBody(RigidBody& b) {
    // Runs before the live check on purpose: a body that is no longer live loses its actor here
    // and gets no new one.
    const KeptMotion kept = takeMotionOf(b);
    if (!bodyLive(b)) return;

    auto a = std::make_unique<Actor>();
    a->kind = ActorKind::Body;
    a->body = &b;
    a->go = &b.gameObject();
    a->detect = b.m_detectCollisions;
    Transform& t = b.transform();
    const Vec3 bodyPos = t.position();
    const Quat bodyRot = t.rotation();
    float totalVolume = 0;
    std::vector<BodyPart> parts = makeBodyParts(b, *a, bodyPos, bodyRot, totalVolume);
    // The order matters: the parts are placed relative to the object's origin, the centre of mass
    // comes from them, and the compound is then laid out around it.
    a->com = centreOfMass(b, parts, totalVolume);
    buildCompound(*a, b, parts, totalVolume);
    makeRigidBody(*a, b, parts, bodyPos, bodyRot);
    a->seenVersion = t.version();

    Actor* raw = a.get();
    raw->index = actors.size();
    actors.push_back(std::move(a));
    b.m_actor = raw;
    // Forces gathered since the last step move to the new actor, so a collider change between
    // addForce() and the step does not lose them.
    raw->force = kept.force;
    raw->torque = kept.torque;
    b.pushFlags();
    addToWorld(*raw);
    if (!b.m_kinematic) {
        btRigidBody* rb = raw->rigid();
        rb->setDeactivationTime(kept.deactivation);
        rb->setLinearVelocity(bt(kept.linVel));
        rb->setAngularVelocity(bt(kept.angVel));
        // A body that slept must not be woken by its rebuild, or every change to a collider would
        // set resting props moving.
        if (kept.sleeping) {
            rb->setLinearVelocity(btVector3(0, 0, 0));
            rb->setAngularVelocity(btVector3(0, 0, 0));
            rb->setActivationState(ISLAND_SLEEPING);
        }
    }
    wheelsDirty = true;
}

KeptMotion World::takeMotionOf(RigidBody& b) {
    // Motion asked for before the body had an actor, else the old actor's.
    KeptMotion kept;
    kept.linVel = b.m_pendingVelocity;
    kept.angVel = b.m_pendingAngularVelocity;
    kept.sleeping = b.m_pendingSleep;
    if (Actor* old = b.m_actor) {
        kept.deactivation = old->rigid()->getDeactivationTime();
        kept.linVel = vec(old->rigid()->getLinearVelocity());
        kept.angVel = vec(old->rigid()->getAngularVelocity());
        kept.sleeping = old->rigid()->getActivationState() == ISLAND_SLEEPING;
        kept.force = old->force;
        kept.torque = old->torque;
        // Only children that still name this body are released; one that another body took over
        // earlier in the same sync() keeps its new owner.
        for (Collider* c : old->children)
            if (c && c->m_ownerBody == &b) {
                c->m_ownerBody = nullptr;
                c->m_childIndex = -1;
            }
        destroyActor(old);
    }
    // Used up once: a later rebuild must not bring an old requested velocity back.
    b.m_pendingVelocity = b.m_pendingAngularVelocity = Vec3::zero();
    b.m_pendingSleep = false;
    return kept;
}

std::vector<BodyPart> World::makeBodyParts(RigidBody& b, Actor& a, Vec3 bodyPos, Quat bodyRot, float& totalVolume) {
    const Quat invRot = bodyRot.inverse();
    std::vector<Collider*> cols;
    collectBodyColliders(b.transform(), b, cols);
    std::vector<BodyPart> parts;
    for (Collider* c : cols) {
        Transform& ct = c->transform();
        Vec3 offset, half;
        float volume = 0;
        // The world scale goes into the shape, so part positions are in metres along the body's
        // axes and are not scaled again. A collider without a usable shape is left out of the
        // compound.
        auto shape = makeShape(*c, ct.lossyScale(), a, !b.m_kinematic, offset, volume, half);
        if (!shape) continue;
        const Quat cr = ct.rotation();
        // The volume has a floor of 1e-6, so even a flat mesh has some weight and the total is
        // above zero as soon as there is one part.
        BodyPart k{c, std::move(shape), invRot * (ct.position() + cr * offset - bodyPos), (invRot * cr).normalised(),
                   std::max(volume, 1e-6f), half, dynamic_cast<SphereCollider*>(c) != nullptr};
        totalVolume += k.volume;
        parts.push_back(std::move(k));
    }
    return parts;
}

Vec3 World::centreOfMass(const RigidBody& b, const std::vector<BodyPart>& parts, float totalVolume) {
    // Where it was set, else the parts' centres weighted by their volumes.
    Vec3 com;
    if (!b.m_autoCenterOfMass) {
        com = b.m_centerOfMass;
    } else if (totalVolume > 0) {
        // For example, a part of volume 1 at x = 0 and one of volume 3 at x = 2 give x = 0.25 * 0
        // + 0.75 * 2 = 1.5. With no parts the centre stays at the object's origin.
        for (auto& k : parts) com += k.pos * (k.volume / totalVolume);
    }
    return com;
}

void World::buildCompound(Actor& a, RigidBody& b, std::vector<BodyPart>& parts, float totalVolume) {
    const Vec3 com = a.com;
    auto compound = std::make_unique<btCompoundShape>(true, int(parts.size()));
    // Kept per kilogram, so refreshBodyFlags() can apply a new mass by multiplying, without
    // rebuilding the compound.
    Vec3 inertia;   // per kg
    for (size_t i = 0; i < parts.size(); ++i) {
        BodyPart& k = parts[i];
        // Shifted by the centre of mass because Bullet turns a body about its shape's origin.
        compound->addChildShape(btTransform(bt(k.rot), bt(k.pos - com)), k.shape.get());
        const float share = totalVolume > 0 ? k.volume / totalVolume : 1.0f / float(parts.size());
        // Each part a solid sphere or box about its own centre, moved to the centre of mass.
        Vec3 own;
        if (k.sphere) {
            const float r = k.half.x;
            own = Vec3(0.4f, 0.4f, 0.4f) * (r * r);
        } else {
            const Vec3 e = k.half * 2.0f;
            own = Vec3(e.y * e.y + e.z * e.z, e.x * e.x + e.z * e.z, e.x * e.x + e.y * e.y) * (1.0f / 12.0f);
        }
        // The parallel axis theorem adds the squared distance from each axis. Two unit cubes at x
        // = -1 and x = 1 each have 1/6 of their own; with shares of one half the sum is (0.167,
        // 1.167, 1.167).
        const Vec3 d = k.pos - com;
        inertia += (own + Vec3(d.y * d.y + d.z * d.z, d.x * d.x + d.z * d.z, d.x * d.x + d.y * d.y)) * share;
        k.collider->m_ownerBody = &b;
        // Parts are appended in order, so i is at once the index in the compound, in `children`
        // and in `childShapes`.
        k.collider->m_childIndex = int(i);
        a.children.push_back(k.collider);
        a.childShapes.push_back(std::move(k.shape));
    }
    if (parts.empty()) inertia = Vec3(0.1f, 0.1f, 0.1f);
    // Bullet reads a zero component as an axis the body cannot turn about, so a tiny floor is
    // kept.
    inertia = Vec3::max(inertia, Vec3(1e-4f, 1e-4f, 1e-4f));
    a.inertiaPerKg = inertia;
    a.shape = std::move(compound);
}

// Needs buildCompound() to have run: it uses the actor's shape, inertia and first child. A mass of
// 0 makes Bullet treat the body as immovable, which a kinematic body has to be. There is no motion
// state, so poses are written to and read from the body directly.
void World::makeRigidBody(Actor& a, RigidBody& b, const std::vector<BodyPart>& parts, Vec3 bodyPos, Quat bodyRot) {
    const float mass = b.m_kinematic ? 0.0f : b.m_mass;
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, a.shape.get(),
                                                  b.m_kinematic ? btVector3(0, 0, 0) : bt(a.inertiaPerKg * b.m_mass));
    info.m_startWorldTransform = btTransform(bt(bodyRot), bt(bodyPos + bodyRot * a.com));
    info.m_friction = parts.empty() ? 0.6f : a.children[0]->friction();
    info.m_restitution = parts.empty() ? 0.0f : a.children[0]->bounciness();
    info.m_linearSleepingThreshold = 0.08f;
    info.m_angularSleepingThreshold = 0.08f;
    a.object = std::make_unique<btRigidBody>(info);
    btRigidBody* rb = a.rigid();
    rb->setUserPointer(&a);
    if (parts.empty()) rb->setCollisionFlags(rb->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    if (b.m_kinematic) {
        rb->setCollisionFlags(rb->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        // A kinematic body has to stay active, or its pairs with sleeping objects and triggers
        // would be skipped.
        rb->setActivationState(DISABLE_DEACTIVATION);
    } else {
        // Fast bodies: continuous collision against thin scenery.
        float minHalf = 1e9f;
        for (auto& k : parts) minHalf = std::min({minHalf, k.half.x, k.half.y, k.half.z});
        // With no parts minHalf is still 1e9 and the sweep stays off. A smallest half extent of
        // 0.25 sweeps a sphere of radius 0.2 once the body moves more than 0.25 in one sub-step,
        // which is 50 m/s at 0.005 s.
        if (minHalf < 1e8f) {
            rb->setCcdMotionThreshold(minHalf);
            rb->setCcdSweptSphereRadius(minHalf * 0.8f);
        }
    }
    // Holds the position of the centre of mass, not that of the object's origin.
    a.frozenPose = {vec(info.m_startWorldTransform.getOrigin()), bodyRot};
}

// Switches between kinematic and dynamic on the existing actor, keeping its shape. The body is
// taken out first because Bullet sorts bodies into static and non-static on adding, so a change of
// mass from or to 0 only counts after adding it again.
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
        a->lastMoveTime = -1;   // its first move as a kinematic body covers one step
    } else {
        flags &= ~btCollisionObject::CF_KINEMATIC_OBJECT;
        rb->setCollisionFlags(flags);
        // Comes after setCollisionFlags(): the flags read above still hold the static bit of a
        // massless body, and setMassProps() clears it for a mass above zero.
        rb->setMassProps(b.m_mass, bt(a->inertiaPerKg * b.m_mass));
        // The forced call is needed because setActivationState() is ignored while deactivation is
        // disabled, the state a kinematic body is in.
        rb->forceActivationState(ACTIVE_TAG);
        // A body that does not move goes back to sleep soon (a frozen prop coming into view).
        rb->setDeactivationTime(1.8f);
        // It leaves with the speed it was moved at.
        rb->setLinearVelocity(bt(a->kinLinVel));
        rb->setAngularVelocity(bt(a->kinAngVel));
        a->hasPoses = false;
    }
    // The mass change only set the local inertia; this brings the world-space one in line with the
    // current rotation.
    rb->updateInertiaTensor();
    b.pushFlags();
    addToWorld(*a);
    wheelsDirty = true;
}

// Settles collider ownership first and rebuilds bodies last, so a body with twelve changed
// colliders is rebuilt once. Both dirty sets are copied and cleared before the work, and marks
// made while rebuilding wait for the next call.
void World::sync() {
    if (dirtyBodies.empty() && dirtyColliders.empty()) return;
    // Guard against re-entry from component calls made while syncing.
    static bool busy = false;
    if (busy) return;
    busy = true;
    // A set of pointers has no stable order; sorting makes actors get created in the same order
    // from run to run.
    std::vector<RigidBody*> bodies = inIdOrder<RigidBody>(dirtyBodies);
    dirtyBodies.clear();
    std::unordered_set<RigidBody*> rebuild(bodies.begin(), bodies.end());
    // A body's change can move every collider under it.
    std::function<void(Transform&)> markTree = [&](Transform& t) {
        for (Collider* c : t.gameObject().getComponents<Collider>()) dirtyColliders.insert(c);
        for (Transform* ch : t.children()) markTree(*ch);
    };
    for (RigidBody* b : bodies) markTree(b->transform());
    std::vector<Collider*> cols = inIdOrder<Collider>(dirtyColliders);
    dirtyColliders.clear();
    for (Collider* c : cols) {
        const bool live = colliderLive(*c);
        RigidBody* owner = live && !c->isTrigger() ? owningBody(*c) : nullptr;
        // The previous body has to be rebuilt as well, or its compound would keep the shape that
        // moved away.
        if (c->m_ownerBody && c->m_ownerBody != owner) rebuild.insert(c->m_ownerBody);
        if (owner) {
            // A collider that was static or a trigger until now gives up its own actor before it
            // joins the compound, so it is not in the world twice.
            if (c->m_actor) {
                Actor* a = c->m_actor;
                destroyActor(a);
            }
            rebuild.insert(owner);
        } else {
            // Reached by triggers, colliders without a live body and those no longer live. A
            // collider just turned into a trigger leaves its old compound here and gets a trigger
            // actor from rebuildStatic().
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
}  // namespace physics_detail
}  // namespace platform
