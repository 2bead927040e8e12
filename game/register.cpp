#include "game/register.h"

#include "game/Booster.h"
#include "game/GameManager.h"
#include "game/MainMenu_handler.h"
#include "game/WaterZone.h"

namespace game {

void registerGameComponents() {
    platform::registerComponent<GameManager>("GameManager");
    platform::registerComponent<MainMenu_handler>("MainMenu_handler");
    platform::registerComponent<Booster>("Booster");
    platform::registerComponent<WaterZone>("WaterZone");
}

}  // namespace game
