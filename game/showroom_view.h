// How the menu camera frames the car on show for the screen it draws on.
//
// The scene places the camera for a landscape screen. A narrower one (aspect below 1) keeps
// what a square screen shows across at the car: the vertical field of view widens with the
// height (to kMaxShowroomFieldOfView at most) and the camera backs away from the car along
// the line it sees it on, until the car turning on its turntable fits from edge to edge with
// room to spare. By a 9:16 portrait screen the car also rises to kPortraitCarRise above the
// middle, clear of the garage's arrows at the middle of the screen's sides and below the
// title. Aspect 1 and wider: the view as the scene placed it.
#pragma once

#include "platform/core/math.h"

namespace game {

struct ShowroomView {
    platform::Vec3 position;
    platform::Quat rotation;
    float fieldOfView = 60;   // vertical, degrees
};

inline constexpr float kMaxShowroomFieldOfView = 65.0f;
// Where the middle of the car sits on a 9:16 screen: this share of the half-height above the middle.
inline constexpr float kPortraitCarRise = 0.3f;
// The middle of a car on show, above the turntable's centre.
inline constexpr float kShowroomCarMiddle = 0.7f;

// The view of `focus` (the middle of the car on show) on a screen of `aspect` (width / height),
// from the view the scene placed (`placed`).
ShowroomView showroomView(const ShowroomView& placed, platform::Vec3 focus, float aspect);

}  // namespace game
