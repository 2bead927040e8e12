// What the game remembers for the length of one run of the program (never
// persisted): the chase camera mode and the driving model the player chose
// in the gameplay scene, applied again when the scene is entered anew.
#pragma once

#include <optional>

namespace game::session {

// Camera mode changes made since start-up (ChangeCamera presses); the next
// gameplay scene replays them on its first frame. The camera cycles through
// its modes, so only the count matters.
int cameraModeSteps();
void addCameraModeStep();

// The driving model last chosen with ChangeControl, as the vehicle package's
// DrivingModel value; empty until the player picks one.
std::optional<int> drivingModel();
void setDrivingModel(int model);

// Back to a fresh program run (tests).
void reset();

}  // namespace game::session
