// The game's physics layers: which number each kind of thing in the city is put
// on. The engine's named-layer table (layers:: in platform/scene/scene.h) keeps
// the names; this header says which layers the game uses for what, and
// registerGameLayers() writes the game's names into that table.
//
// 0 Default, 2 Ignore Raycast, 4 Water and 5 UI are the engine's built-in layers,
// repeated here so game code writes every layer it means in one way.
#pragma once

namespace gamelayers {
inline constexpr int Default = 0;
inline constexpr int IgnoreRaycast = 2;
inline constexpr int Water = 4;
inline constexpr int UI = 5;
inline constexpr int Road = 8;
inline constexpr int Player = 9;
inline constexpr int AI = 10;
inline constexpr int Obstacle = 11;
inline constexpr int Prop = 12;
inline constexpr int Trigger = 13;
inline constexpr int Furniture = 14;   // the looks of street furniture (drawn nearer than buildings)
inline constexpr int Detail = 15;      // what only a car seen close up shows: traffic drivers and windows
}  // namespace gamelayers

// Names layers 8..15 "Road", "Player", "AI", "Obstacle", "Prop", "Trigger", "Furniture", "Detail"
// (the built-in names stay). Idempotent; the game's component registration, the
// content tools and tests call it at start-up, before any scene names a layer.
void registerGameLayers();
