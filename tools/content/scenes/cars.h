// The twelve cars of the game, in garage order, and their builders: the
// drivable template of the gameplay scene and the showroom model of the
// garage share one description.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Material;
}

namespace content::cars {

struct CarDesign {
    std::string name;            // template "cars/<name>"
    platform::Color paint;
    platform::Vec3 size;         // body width, height, length (m)
    float mass = 1200;           // kg
    float motorTorque = 2200;    // N*m
    float topSpeedKmh = 190;
    bool police = false;         // lights and siren on the roof
    int sirenPattern = 1;        // 1..6
};

// A shared material of this colour, saved once under assets/templates/cars/materials/.
std::shared_ptr<platform::Material> paint(platform::Color c);
// A car's glossy paint of this colour, mirroring the sky a little (paint_rrggbb.json there).
std::shared_ptr<platform::Material> carPaint(platform::Color c);

// Index order of the garage: car 0 is free, prices and video thresholds follow the index.
const std::vector<CarDesign>& all();

// The drivable car, built live (rigid body, colliders, four wheels, controller,
// stunt scoring, engine sound; police lights and siren when set). Root at the ground.
// The car is handed out inactive (it never woke, so the tool saved no state of its
// behaviours' creation code); its template is written active.
platform::GameObject* buildDrivable(const CarDesign& design);
// The same body and wheels without physics, for the showroom.
platform::GameObject* buildModel(const CarDesign& design, platform::GameObject* parent);

}  // namespace content::cars
