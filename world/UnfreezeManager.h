// Loose props that cost almost nothing until the player's car hits them.
//
// A prop carries UnfreezeOnCollision: its body stays frozen on every axis,
// asleep, without gravity and with one solver iteration until a collider
// tagged "PlayerCollider" touches it; from then on it is an ordinary physical
// body. While untouched and out of every camera's view its collider is off and
// its body kinematic. A prop hides its renderer at creation; the scene's
// UnfreezeManager shows the props it lists (the gameplay controller asks for
// that on its first frame), so a prop missing from the list stays invisible.
//
// `UnfreezeManager::Instance` is the registry set at creation; it reads null
// when there is none (callers check).
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <vector>

namespace platform {
class RigidBody;
class MeshRenderer;
class Collider;
}  // namespace platform

class UnfreezeOnCollision : public platform::Behaviour {
public:
    // ---- wired from the scene (taken at creation)
    platform::Ref<platform::RigidBody> SelfRigidbody;
    platform::Ref<platform::MeshRenderer> SelfRenderer;
    platform::Ref<platform::Collider> SelfCollider;
    platform::Vec3 SpawnPosition;                  // world pose at creation
    platform::Quat SpawnRotation;
    bool HasTriggered = false;                     // the player hit it and it is physical

    // Freezes the body again. InitCall: the set-up at creation (one solver iteration);
    // otherwise it only acts on a prop that was hit, putting it back at its spawn pose.
    void ResetObj(bool InitCall);
    void Show();                                   // renderer on
    void Hide();                                   // renderer off

    void reflect(platform::Fields& f) override;
    void awake() override;
    void onEnable() override;
    void onCollisionEnter(const platform::Collision& collision) override;
    void onBecameVisible() override;
    void onBecameInvisible() override;
};

class UnfreezeManager : public platform::Behaviour {
public:
    static platform::Ref<UnfreezeManager> Instance;                     // the scene's registry
    std::vector<platform::Ref<UnfreezeOnCollision>> UnfreezeRigidbodies;  // kept with the scene

    // Lists every UnfreezeOnCollision on this object's active children (an authoring step).
    void PopulateList();
    void ShowAllPhysicalObjects();
    void HideAllPhysicalObjects();

    void reflect(platform::Fields& f) override;
    void awake() override;
};

static_assert(requires(UnfreezeOnCollision u, UnfreezeManager m) {
    u.SelfRigidbody; u.SelfRenderer; u.SelfCollider; u.SpawnPosition; u.SpawnRotation; u.HasTriggered;
    u.ResetObj(true); u.Show(); u.Hide();
    UnfreezeManager::Instance; m.UnfreezeRigidbodies; m.PopulateList(); m.ShowAllPhysicalObjects();
    m.HideAllPhysicalObjects();
});
