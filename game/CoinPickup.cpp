/*
 * Pays for a coin at most once per appearance: Taken is set before the payout and cleared by the
 * delayed Respawn(), so a second collider of the same car entering meanwhile earns nothing.
 */
#include "game/CoinPickup.h"

#include "game/GameManager.h"

using namespace platform;

void CoinPickup::onTriggerEnter(Collider& other) {
    if (Taken) return;
    GameManager* gm = GameManager::instance;
    if (!gm || !gm->isPlayerCar(other)) return;
    Taken = true;
    if (GameObject* v = Visual.get()) v->setActive(false);
    gm->UpdateCash(Value);
    invoke("Respawn", RespawnSeconds);
}

void CoinPickup::Respawn() {
    Taken = false;
    if (GameObject* v = Visual.get()) v->setActive(true);
}

void CoinPickup::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("Value", Value);
    f("RespawnSeconds", RespawnSeconds);
    f("Visual", Visual);
    f("Taken", Taken);
    f.method("Respawn", &CoinPickup::Respawn);
}
