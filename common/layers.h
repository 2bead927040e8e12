// The game's physics layers: which number each kind of thing in the city is put
// on. The engine's named-layer table (layers:: in platform/scene/scene.h) keeps
// the names; this header says which layers the game uses for what, and
// registerGameLayers() writes the game's names into that table.
//
// 0 Default, 2 Ignore Raycast, 4 Water and 5 UI are the engine's built-in layers,
// repeated here so game code writes every layer it means in one way.
#pragma once

#include "platform/scene/scene.h"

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
// Thin street furniture: lamp posts, sign posts, benches, bins and trees, their colliders and
// their looks. Cars run into them and the AI cars' vision sees them; the chase camera looks past
// them; the gameplay camera draws them nearer than the buildings.
inline constexpr int Furniture = 14;
inline constexpr int Detail = 15;      // what only a car seen close up shows: traffic drivers and windows

constexpr platform::LayerMask bit(int layer) { return platform::LayerMask(1) << layer; }

// What the chase camera keeps in front of: the solid blocks a view must not go through (the
// ground and pavements, the roads and ramps, buildings, walls and boards), not thin furniture,
// props, cars or trigger zones.
inline constexpr platform::LayerMask ChaseCameraObstacles = bit(Default) | bit(Road) | bit(Obstacle);
// What an AI car driving itself sees ahead: everything solid it could run into off the road.
inline constexpr platform::LayerMask AIVisionObstacles = bit(Obstacle) | bit(Prop) | bit(Furniture);
}  // namespace gamelayers

// Names layers 8..15 "Road", "Player", "AI", "Obstacle", "Prop", "Trigger", "Furniture", "Detail"
// (the built-in names stay). Idempotent; the game's component registration, the
// content tools and tests call it at start-up, before any scene names a layer.
void registerGameLayers();
