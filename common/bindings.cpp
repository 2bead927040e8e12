/*
 * Builds the game's input tables, one of axes read as continuous values and one of named actions,
 * and hands both to platform::Input. Installation has to come before named lookups such as the
 * "ui.back" query in backPressed, which relies on the string matching its table entry exactly.
 */
#include "common/bindings.h"

#include "platform/core/log.h"

using platform::ActionBinding;
using platform::AxisBinding;
using platform::Key;
using platform::KeyPress;
using platform::Modifier;
using platform::PadAxis;
using platform::PadButton;

// Returns a fresh table by value on each call; fields an entry leaves out keep AxisBinding's
// defaults.
std::vector<AxisBinding> gameBindings() {
    using C = AxisBinding::Combine;
    using H = AxisBinding::Half;
    // Throttle and brake split one stick axis by sign: LeftY at -0.6 falls in throttle's half and
    // outside brake's. Steer instead takes the whole of LeftX, so its range is set to -1 to 1.
    return {
        {.name = "throttle",
         .keys = {Key::W, Key::Up},
         .padAxes = {{PadAxis::RightTrigger, H::Whole}, {PadAxis::LeftY, H::Negative}}},   // stick up
        {.name = "brake",
         .keys = {Key::S, Key::Down},
         .padAxes = {{PadAxis::LeftTrigger, H::Whole}, {PadAxis::LeftY, H::Positive}}},    // stick down
        {.name = "steer",
         .combine = C::Sum,
         .min = -1,
         .max = 1,
         .keys = {Key::D, Key::Right},
         .negativeKeys = {Key::A, Key::Left},
         .padAxes = {{PadAxis::LeftX, H::Whole}}},
        {.name = "handbrake", .keys = {Key::Space}, .padButtons = {PadButton::A, PadButton::RightShoulder}},
    };
}

// Inputs may repeat across the tables: pad A is both handbrake and "ui.select", and Up is both
// throttle and "ui.up".
std::vector<ActionBinding> gameActions() {
    using H = AxisBinding::Half;
    using P = PadButton;
    // Designated initialisers must follow the member order of ActionBinding, or the table does not
    // compile.
    return {
        {.name = "pause", .keys = {{Key::P}}, .padButtons = {P::Start}},
        {.name = "camera", .keys = {{Key::C}}, .padButtons = {P::Y}},
        {.name = "reset", .keys = {{Key::R}}, .padButtons = {P::X}},
        {.name = "sirens", .keys = {{Key::H}}, .padButtons = {P::LeftShoulder}},
        {.name = "fullscreen", .keys = {{Key::F11}, {Key::Return, Modifier::Alt}}},
        {.name = "overlay", .keys = {{Key::F1}}},
        {.name = "screenshot", .keys = {{Key::F12}}},
        // The stick's halves as the driving axes read them: y is positive downwards.
        {.name = "ui.up",
         .keys = {{Key::Up}},
         .padButtons = {P::DpadUp},
         .padAxes = {{PadAxis::LeftY, H::Negative}}},
        {.name = "ui.down",
         .keys = {{Key::Down}},
         .padButtons = {P::DpadDown},
         .padAxes = {{PadAxis::LeftY, H::Positive}}},
        {.name = "ui.left",
         .keys = {{Key::Left}},
         .padButtons = {P::DpadLeft},
         .padAxes = {{PadAxis::LeftX, H::Negative}}},
        {.name = "ui.right",
         .keys = {{Key::Right}},
         .padButtons = {P::DpadRight},
         .padAxes = {{PadAxis::LeftX, H::Positive}}},
        {.name = "ui.select", .keys = {{Key::Return}}, .padButtons = {P::A}},
        {.name = "ui.back", .keys = {{Key::Escape}}, .padButtons = {P::B}},
    };
}

// Failures are only logged, so the caller gets no sign of them.
void installGameBindings() {
    // The tables are the game's own; the bindings test holds them to Input's checks.
    if (platform::Status s = platform::Input::setBindings(gameBindings()); !s)
        platform::log::error("input: the game's bindings are refused: " + s.error());
    // Runs even when the axes were refused, since the two tables are installed independently.
    if (platform::Status s = platform::Input::setActions(gameActions()); !s)
        platform::log::error("input: the game's actions are refused: " + s.error());
}

// Escape is also bound to "ui.back"; the direct key test does not depend on the action table
// having been accepted.
bool backPressed() { return platform::Input::getKeyDown(Key::Escape) || platform::Input::getActionDown("ui.back"); }
