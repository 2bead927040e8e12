// How long a windowed frame rests after it has drawn, so a phone's battery is spared.
//
// A frame that ends early sleeps out the rest of its period: 1/cap seconds under a frame cap
// (setting app.frameCap: 0 none, else frames per second, 30 or 60), and 1/kIdleFramesPerSecond
// while the game stands still (time scale 0: a pause, a dialog, a full-screen advert) or the
// window is in the background; then the game still reads its input and draws, only seldom.
// The longer of the two periods holds. A frame that took its period or more does not sleep.
// Headless runs never sleep (their frames are the console's fixed deltas).
#pragma once

#include <algorithm>

namespace app {

struct FramePacing {
    int frameCap = 0;       // frames per second at most; 0 (or less): no cap
    bool paused = false;    // the time scale is 0
    bool focused = true;    // the window has the input focus
};

inline constexpr int kIdleFramesPerSecond = 10;

// Seconds to sleep after a frame that took `frameSeconds` (its work, its swap and its events).
inline double frameRestSeconds(double frameSeconds, const FramePacing& p) {
    double period = p.frameCap > 0 ? 1.0 / double(p.frameCap) : 0.0;
    if (p.paused || !p.focused) period = std::max(period, 1.0 / double(kIdleFramesPerSecond));
    return std::max(0.0, period - std::max(0.0, frameSeconds));
}

}  // namespace app
