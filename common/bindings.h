// The game's controls: the binding tables the engine's Input reads, one for the
// four driving axes and one for the actions.
//
// Axes:
//   "throttle"  0..1   W, Up, gamepad right trigger or left stick up
//   "brake"     0..1   S, Down, gamepad left trigger or left stick down
//   "steer"    -1..1   A/Left (-1), D/Right (+1, a right turn), gamepad left stick x
//   "handbrake" 0..1   Space, gamepad A or right shoulder
//
// Each axis reads the strongest of its sources, steer their sum (both clamped);
// the on-screen buttons add theirs through Input::setVirtualAxis.
//
// Actions (presses), keyboard and gamepad:
//   "pause"       P            Start            pause and resume while driving (the HUD's pause)
//   "camera"      C            Y                the next camera mode while driving
//   "reset"       R            X                the car back on its wheels (twice: onto a lane)
//   "sirens"      H            left shoulder    the sirens on or off while driving
//   "fullscreen"  F11, Alt+Return               full screen or a window
//   "overlay"     F1                            the frame-time overlay
//   "screenshot"  F12                           a picture into the pictures folder
//   "ui.up", "ui.down", "ui.left", "ui.right"
//                 arrows       d-pad, left stick    the menus' focus (platform/ui)
//   "ui.select"   Return       A                press the focused button
//   "ui.back"     Escape       B                the back key (backPressed below)
//
// While driving, the left stick and A drive the car: the HUD's buttons take no focus,
// so the menus' actions find nothing to move or press there.
//
// A program installs the tables once at start (the game program, the test fixtures
// that drive with keys); one axis or action is then remapped by name with
// Input::setBinding, Input::setAction or Input::loadBindings over it.
#pragma once

#include "platform/core/status.h"
#include "platform/input/input.h"

#include <vector>

// The tables above.
std::vector<platform::AxisBinding> gameBindings();
std::vector<platform::ActionBinding> gameActions();

// Replaces Input's binding and action tables with gameBindings() and gameActions().
void installGameBindings();

// The back key went down this frame: Escape (a phone's back key arrives as Escape), or
// what "ui.back" is bound to (the gamepad's B).
bool backPressed();
