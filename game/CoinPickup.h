// A coin on the street or the stunt lot: when the player's car (any collider of the
// gameplay controller's current vehicle) runs into its trigger volume, the coin pays
// `Value` through the gameplay controller's UpdateCash and disappears; it comes back
// `RespawnSeconds` of game time later. Other bodies (traffic, props) are ignored.
//
// The coin's looks (spun by a `rotate` on them) are the object in `Visual`, hidden
// while the coin is away; the trigger stays and pays nothing until it is back.
#pragma once

#include "platform/scene/scene.h"

#include <cstdint>

class CoinPickup : public platform::Behaviour {
public:
    int32_t Value = 10;                          // coins
    float RespawnSeconds = 60.0f;                // game time until it is back
    platform::Ref<platform::GameObject> Visual;
    bool Taken = false;

    // What the shipped scene gives its coins: an ordinary drive along the streets affords the
    // first 1,000-coin car in eight to ten minutes (bench/game/coin_figures measures it), sooner
    // with the stunt coins and the coins paid for new bests; the dearest car a matter of hours.
    // A stunt coin is worth two street coins.
    static constexpr int32_t kStreetValue = 15;
    static constexpr int32_t kStuntValue = 30;
    static constexpr float kStreetRespawnSeconds = 60.0f;

    void Respawn();

    void onTriggerEnter(platform::Collider& other) override;
    void reflect(platform::Fields& f) override;
};
