// On the root object of every traffic car template: the handles the traffic
// manager reads from each spawned copy.
#pragma once

#include "platform/scene/scene.h"

#include <vector>

namespace platform {
class AudioSource;
class RigidBody;
}  // namespace platform
class AICarHandler;

class VehicleRefData : public platform::Behaviour {
public:
    std::vector<platform::Ref<platform::Transform>> Wheels;
    platform::Ref<platform::Transform> HazardLightsOff;
    platform::Ref<platform::Transform> HazardLightsOn;
    // Looked up on the root object at creation (editor values are overwritten).
    platform::Ref<platform::AudioSource> HornAudio;
    platform::Ref<platform::GameObject> ColliderObj;     // the root's first child
    platform::Ref<AICarHandler> CarHandlerScript;
    platform::Ref<platform::RigidBody> PhysicsBody;

    void awake() override;
    void reflect(platform::Fields& f) override;
    // The same look-ups as awake; the manager calls it on a copy that may not have woken yet.
    void lookUpHandles();
};
