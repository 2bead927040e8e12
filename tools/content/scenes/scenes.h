// Builders of the game's two scenes. Each builds live objects in the running
// engine (which the caller owns) and returns the roots; writeAll() saves them
// with the car templates under the assets folder.
#pragma once

#include "platform/scene/scene.h"

#include <string>
#include <vector>

namespace content::scenes {

// Objects of "Garage": controller, showroom, cameras, the menu canvas with
// start screen, main menu, garage, quit dialog, loading panels and message box.
std::vector<platform::GameObject*> buildGarage();
// Objects of "GamePlay" (city and traffic come as includes): controller,
// camera, the HUD canvas with its dialogs, and (ownPlacements) a player spawn
// and respawn points of its own, for when no city provides them. The car
// templates must be loadable ("cars/<name>").
std::vector<platform::GameObject*> buildGamePlay(bool ownPlacements);

// Loose props at these spots, frozen until the player's car hits them, listed
// by an UnfreezeManager on their root ("Props").
platform::GameObject* buildProps(const std::vector<platform::Vec3>& spots);

// Spinning coins ("Coins"): street coins and the bigger ones over the stunt lot, each a
// CoinPickup that pays through the gameplay controller's UpdateCash.
platform::GameObject* buildCoins(const std::vector<platform::Vec3>& street, const std::vector<platform::Vec3>& stunt);

// Object files the scenes include when they exist under the assets folder.
std::vector<std::string> garageIncludes();    // ads/AdmobManager.json, ads/ConsentPanel.json
std::vector<std::string> gamePlayIncludes();  // city/city.json, traffic/traffic.json

struct Written {
    bool ok = false;
    std::string error;
    std::vector<std::string> files;
    std::vector<std::string> notes;   // includes skipped because their file is missing
};
// Starts its own headless engine, writes the templates and both scenes.
Written writeAll();

}  // namespace content::scenes
