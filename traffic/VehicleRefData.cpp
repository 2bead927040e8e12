/*
 * Fills a car's component handles from its root object on waking, or earlier when lookUpHandles is
 * called directly. Repeating the look-up just replaces the handles, while the wheels and hazard
 * lights keep their stored values.
 */
#include "traffic/VehicleRefData.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/audio/audio.h"
#include "platform/physics/physics.h"

using namespace platform;

void VehicleRefData::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("Wheels", Wheels);
    f("HazardLightsOff", HazardLightsOff);
    f("HazardLightsOn", HazardLightsOn);
    f("HornAudio", HornAudio);
    f("ColliderObj", ColliderObj);
    f("CarHandlerScript", CarHandlerScript);
    f("PhysicsBody", PhysicsBody);
}

void VehicleRefData::awake() { lookUpHandles(); }

void VehicleRefData::lookUpHandles() {
    GameObject& root = gameObject();
    // A root without children gives null here, which leaves ColliderObj empty.
    Transform* first = root.transform().child(0);
    ColliderObj = Ref<GameObject>(first ? &first->gameObject() : nullptr);
    CarHandlerScript = Ref<AICarHandler>(root.getComponent<AICarHandler>());
    PhysicsBody = Ref<RigidBody>(root.getComponent<RigidBody>());
    HornAudio = Ref<AudioSource>(root.getComponent<AudioSource>());
}
