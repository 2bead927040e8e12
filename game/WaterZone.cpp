/*
 * Hands the player's car entering the trigger to GameManager; without a live manager nothing
 * happens.
 */
#include "game/WaterZone.h"

#include "game/GameManager.h"

using namespace platform;

void WaterZone::onTriggerEnter(Collider& other) {
    if (GameManager* gm = GameManager::instance; gm && gm->isPlayerCar(other)) gm->DroppedIntoWater();
}

void WaterZone::reflect(Fields& f) { Behaviour::reflect(f); }
