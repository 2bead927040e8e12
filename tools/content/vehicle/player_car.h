// Builds the player's drivable car in code: rigid body, body collider, four
// wheel colliders with wheel models, the car controller and its engine sound.
// The scene generators call it for every drivable car and add their own
// behaviours (stunts, sirens) to the root it returns.
//
// Layout (root at ground level when the car rests on its wheels, facing +z):
//   <name>            RigidBody, CarController, AudioSource (engine), tag "Player", layer Player
//     Collider        BoxCollider of the body, tag "PlayerCollider"
//     Body, Cabin     visuals (when design.visuals)
//     WheelFL .. RR   WheelCollider
//     WheelModelFL..  moved to the wheels' poses every frame; child "Tyre" carries the tyre mesh
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"
#include "tools/content/vehicle/car_mesh.h"

#include <array>
#include <string>

namespace platform {
class RigidBody;
class CarController;
class WheelCollider;
}  // namespace platform

namespace content::vehicle {

struct PlayerCarDesign {
    std::string name = "PlayerCar";
    platform::Vec3 size{1.8f, 1.4f, 4.4f};   // body width, height, length (m)
    float mass = 1300.0f;                    // kg
    float motorTorque = 2400.0f;             // N*m over the driven wheels
    float topSpeedKmh = 190.0f;
    float brakeTorque = 3200.0f;             // N*m per wheel
    float wheelRadius = 0.36f;
    platform::Color paint{0.8f, 0.15f, 0.1f, 1};
    bool visuals = true;                     // body, cabin, lamps and wheel meshes
    BodyStyle style = BodyStyle::Saloon;
    // Material assets for the visuals (paths under assets/); an empty path makes an
    // unsaved material of the colour (fine for live cars, not for template files).
    std::string paintMaterial, glassMaterial, tyreMaterial, headLampMaterial, tailLampMaterial;
    std::string trimMaterial, plateMaterial, rimMaterial;
    // Where the body, cabin and wheel meshes are saved ("templates/cars/meshes/hatch" gives
    // hatch_body.json, hatch_cabin.json); empty keeps them unsaved (live cars only).
    std::string meshPrefix;
    std::string engineClip = "sounds/engine_loop.wav";   // "" for no engine sound
};

struct BuiltCar {
    platform::GameObject* root = nullptr;
    platform::RigidBody* body = nullptr;
    platform::CarController* controller = nullptr;
    std::array<platform::WheelCollider*, 4> wheels{};   // FL, FR, RL, RR
    std::array<platform::Transform*, 4> wheelModels{};
};

// The car's outline for the mesh generator, laid out as the builder lays out its wheels.
CarShape shapeOf(const PlayerCarDesign& design);
// Where the builder puts the Body and Cabin objects (the meshes are made relative to them).
platform::Vec3 bodyOrigin(const PlayerCarDesign& design);
platform::Vec3 cabinOrigin(const PlayerCarDesign& design);

// Needs a running engine (objects are created live); the physics world may come later.
BuiltCar buildPlayerCar(const PlayerCarDesign& design, platform::Transform* parent = nullptr);

}  // namespace content::vehicle
