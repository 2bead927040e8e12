// The game's driving controls: the binding table the engine's Input reads for
// the four driving axes.
//
//   "throttle"  0..1   W, Up, gamepad right trigger or left stick up
//   "brake"     0..1   S, Down, gamepad left trigger or left stick down
//   "steer"    -1..1   A/Left (-1), D/Right (+1, a right turn), gamepad left stick x
//   "handbrake" 0..1   Space, gamepad A or right shoulder
//
// Each axis reads the strongest of its sources, steer their sum (both clamped);
// the on-screen buttons add theirs through Input::setVirtualAxis. A program
// installs the table once at start (the game program, the test fixtures that
// drive with keys); one axis is then remapped by name with Input::setBinding or
// Input::loadBindings over it.
#pragma once

#include "platform/core/status.h"
#include "platform/input/input.h"

#include <vector>

// The table above.
std::vector<platform::AxisBinding> gameBindings();

// Replaces Input's binding table with gameBindings().
void installGameBindings();
