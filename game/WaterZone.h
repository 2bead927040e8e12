// A trigger volume over the city's water: when the player's car (any collider
// of the gameplay controller's current vehicle) enters it, the gameplay
// controller starts its water respawn. Other bodies are ignored.
#pragma once

#include "platform/scene/scene.h"

class WaterZone : public platform::Behaviour {
public:
    void onTriggerEnter(platform::Collider& other) override;
    void reflect(platform::Fields& f) override;
};
