// What the game remembers for the length of one run of the program (never
// persisted): the chase camera mode and the driving model the player chose
// in the gameplay scene, applied again whenever the scene is entered anew.
#pragma once

#include <optional>

namespace game::session {

// The chase camera mode last chosen with ChangeCamera; empty until then.
std::optional<int> cameraMode();
void setCameraMode(int mode);

// The driving model last chosen with ChangeControl, as the vehicle package's
// DrivingModel value; empty until the player picks one.
std::optional<int> drivingModel();
void setDrivingModel(int model);

// Back to a fresh program run (tests).
void reset();

}  // namespace game::session
