// Component registration.
//
// registerAllComponents() is the one list of every component type the game
// uses, engine modules and game parts alike, in the order they depend on each
// other. The program, the content tools, the benchmarks and the test fixtures
// call it; registering again is harmless.
#pragma once

namespace game {
// Every engine module's components, the game layers and every game part's behaviours.
void registerAllComponents();
// The game flow's own behaviours (GameManager, MainMenu_handler, Booster, WaterZone).
void registerGameComponents();
}
