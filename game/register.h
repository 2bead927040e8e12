// Registers the game's behaviours (GameManager, MainMenu_handler, Booster,
// WaterZone) with the component registry. Call once at start-up, after the
// platform modules' own register functions.
#pragma once

namespace game {
void registerGameComponents();
}
