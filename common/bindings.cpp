#include "common/bindings.h"

#include "platform/core/log.h"

using platform::AxisBinding;
using platform::Key;
using platform::PadAxis;
using platform::PadButton;

std::vector<AxisBinding> gameBindings() {
    using C = AxisBinding::Combine;
    using H = AxisBinding::Half;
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

void installGameBindings() {
    // The table is the game's own; the bindings test holds it to Input's checks.
    if (platform::Status s = platform::Input::setBindings(gameBindings()); !s)
        platform::log::error("input: the game's bindings are refused: " + s.error());
}
