/*
 * Keeps props frozen until a tagged collider hits them, and shows or hides them as a group.
 * HasTriggered splits the life of a prop: while it is false the visibility callbacks switch
 * collision and kinematic state, and once a hit sets it they touch interpolation only. A reset,
 * run on enabling, clears the flag and refreezes the body. The manager works from a stored list
 * and switches only renderers.
 */
#include "world/UnfreezeManager.h"

#include "platform/physics/physics.h"
#include "platform/render/render.h"

using platform::RigidbodyConstraints;

platform::Ref<UnfreezeManager> UnfreezeManager::Instance;

// ---------------------------------------------------------------- UnfreezeOnCollision

void UnfreezeOnCollision::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("SelfRigidbody", SelfRigidbody);
    f("SelfRenderer", SelfRenderer);
    f("SelfCollider", SelfCollider);
    f("SpawnPosition", SpawnPosition);
    f("SpawnRotation", SpawnRotation);
    f("HasTriggered", HasTriggered);
    f.method("Show", &UnfreezeOnCollision::Show);
    f.method("Hide", &UnfreezeOnCollision::Hide);
    f.method("ResetObj", &UnfreezeOnCollision::ResetObj);
}

void UnfreezeOnCollision::awake() {
    SelfRigidbody = getComponent<platform::RigidBody>();
    SelfRenderer = getComponent<platform::MeshRenderer>();
    SelfCollider = getComponent<platform::Collider>();
    // Taken once, here; ResetObj(false) puts a hit prop back at this pose.
    SpawnPosition = transform().position();
    SpawnRotation = transform().rotation();
    Hide();
    // Passing true gets past the HasTriggered test, which would otherwise turn a new prop away
    // unfrozen.
    ResetObj(true);
}

// Switching a hit prop off and on again therefore returns it to its spawn pose; an untouched one
// is left alone.
void UnfreezeOnCollision::onEnable() { ResetObj(false); }

void UnfreezeOnCollision::ResetObj(bool InitCall) {
    if (!HasTriggered && !InitCall) return;
    HasTriggered = false;
    platform::RigidBody* body = SelfRigidbody.get();
    if (!body) return;
    body->setUseGravity(false);
    body->setConstraints(RigidbodyConstraints::FreezeAll);
    if (InitCall) {
        body->setSolverIterations(1);
        body->setSolverVelocityIterations(1);
    } else {
        body->setPosition(SpawnPosition);
        body->setRotation(SpawnRotation);
        body->setVelocity(platform::Vec3::zero());
        body->setAngularVelocity(platform::Vec3::zero());
    }
    // Sleep comes last, so the body goes to rest with the constraints, pose and velocities set
    // above.
    body->sleep();
}

void UnfreezeOnCollision::Show() {
    if (SelfRenderer) SelfRenderer->setEnabled(true);
}

void UnfreezeOnCollision::Hide() {
    if (SelfRenderer) SelfRenderer->setEnabled(false);
}

void UnfreezeOnCollision::onCollisionEnter(const platform::Collision& collision) {
    // The flag makes the first hit count and later ones return at once, until a reset.
    if (HasTriggered || !collision.collider || !collision.collider->compareTag("PlayerCollider")) return;
    if (platform::RigidBody* body = SelfRigidbody.get()) {
        body->setConstraints(RigidbodyConstraints::None);
        body->setInterpolate(true);
        body->setUseGravity(true);
    }
    HasTriggered = true;
}

void UnfreezeOnCollision::onBecameVisible() {
    platform::RigidBody* body = SelfRigidbody.get();
    // A hit prop goes on simulating out of view, so only interpolation follows visibility.
    if (HasTriggered) {
        if (body) body->setInterpolate(true);
        return;
    }
    if (body) body->setDetectCollisions(true);
    if (SelfCollider) SelfCollider->setEnabled(true);
    if (body) body->setKinematic(false);
}

void UnfreezeOnCollision::onBecameInvisible() {
    platform::RigidBody* body = SelfRigidbody.get();
    if (HasTriggered) {
        if (body) body->setInterpolate(false);
        return;
    }
    if (body) body->setDetectCollisions(false);
    if (SelfCollider) SelfCollider->setEnabled(false);
    if (body) body->setKinematic(true);
}

// ---------------------------------------------------------------- UnfreezeManager

void UnfreezeManager::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("UnfreezeRigidbodies", UnfreezeRigidbodies);
    f.method("PopulateList", &UnfreezeManager::PopulateList);
    f.method("ShowAllPhysicalObjects", &UnfreezeManager::ShowAllPhysicalObjects);
    f.method("HideAllPhysicalObjects", &UnfreezeManager::HideAllPhysicalObjects);
}

// With several managers, the last to wake is the one found here.
void UnfreezeManager::awake() { Instance = this; }

void UnfreezeManager::PopulateList() {
    // Emptied first, so a second call does not list props twice.
    UnfreezeRigidbodies.clear();
    for (UnfreezeOnCollision* prop : gameObject().getComponentsInChildren<UnfreezeOnCollision>(false))
        UnfreezeRigidbodies.emplace_back(prop);
}

void UnfreezeManager::ShowAllPhysicalObjects() {
    // References whose prop is gone read null and are skipped.
    for (auto& prop : UnfreezeRigidbodies)
        if (prop) prop->Show();
}

void UnfreezeManager::HideAllPhysicalObjects() {
    for (auto& prop : UnfreezeRigidbodies)
        if (prop) prop->Hide();
}
