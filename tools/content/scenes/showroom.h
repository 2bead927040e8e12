// The garage's showroom, built in code: a panelled room (a roller door in the back wall,
// light strips, a ceiling with light panels, a glossy tiled floor) round a turntable whose
// glossy top lets a dim mirrored copy of the car on show through (the renderer has no
// reflections of its own), ringed by a lit rim.
//
//   Showroom            RenderSettings (the room's light and what glossy surfaces mirror)
//     Room              walls, ceiling, floor (one mesh, a sub-mesh per material)
//     Pit               the dark well under the turntable the mirrored car stands in
//     Turntable         turns with the car on show (rotate); rim, lit ring and glossy top
//       Cars            the car models, each with its mirrored copy (cars.cpp)
//
// Meshes are written under assets/showroom/meshes/, materials under assets/showroom/materials/.
#pragma once

#include "platform/scene/scene.h"

namespace content::showroom {

// The turntable's top is at y = 0 in the world; cars stand on it.
inline constexpr float kTableRadius = 3.2f;

// Adds the room, the pit and the turntable under `showroom` and returns the turntable's "Cars"
// object, where the car models go.
platform::GameObject* build(platform::GameObject* showroom);

}  // namespace content::showroom
