#include "game/WaterZone.h"

#include "game/GameManager.h"
#include "platform/physics/physics.h"

using namespace platform;

void WaterZone::onTriggerEnter(Collider& other) {
    GameManager* gm = GameManager::instance;
    if (!gm) return;
    GameObject* car = gm->CurrentPlayerVehicle.get();
    if (!car) return;
    // The car's wheels and body parts are children of the car, or share its rigid body.
    GameObject* hit = &other.gameObject();
    if (RigidBody* rb = other.attachedRigidbody()) hit = &rb->gameObject();
    if (hit->transform().isChildOf(&car->transform())) gm->DroppedIntoWater();
}

void WaterZone::reflect(Fields& f) { Behaviour::reflect(f); }
