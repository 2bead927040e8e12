// The driver figure of a drivable car: a low-poly figure (boxes and a sphere head) in
// the driver's seat, with its Animator limbs, a CarDriverHandler that turns the steering
// rig (wheel and hand targets) with the player's steering, and pedal targets for the feet.
//
//   Driver              Animator, CarDriverHandler (IK on)
//     Torso, Head       looks
//     ShoulderL/R > ElbowL/R > HandL/R    arm bones (Animator limbs), a box on each segment
//     HipL/R > KneeL/R > FootL/R          leg bones
//     SteeringRig       turns about its forward axis; Wheel looks, GripL/R hand targets
//     PedalL/R          foot targets
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

namespace content::cars {

// Sits the figure in the car whose body is `size` (width, height, length; root at the
// ground, facing +z), on the left seat, scaled to fit under the roof. Returns its root.
platform::GameObject* buildDriver(platform::GameObject* car, platform::Vec3 size, int layer);

}  // namespace content::cars
