// The windowed frame's rest: what a frame cap, a pause and the background make of a frame's time.
#include "app/frame_pacing.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks how long a windowed frame rests after its work: the longer of the frame cap's period and
// the idle period, less the time taken, and never below zero. A cap of 30 and 0.010 s of work
// leave 1/30 - 0.010, about 0.0233 s.
TEST(FramePacing, RestIsTheRestOfTheLongerPeriod) {
    struct Case {
        const char* name;
        double took;
        app::FramePacing pacing;
        double rest;
    };
    const double idle = 1.0 / app::kIdleFramesPerSecond;
    // The braces give the cap, whether the game is paused, and whether it is in front. A negative
    // or NaN time counts as zero, so -0.5 under 60 rests 1/60.
    const Case cases[] = {
        {"no cap: never", 0.001, {0, false, true}, 0},
        {"a negative cap is none", 0.001, {-30, false, true}, 0},
        {"60: the rest of 1/60", 0.004, {60, false, true}, 1.0 / 60 - 0.004},
        {"30: the rest of 1/30", 0.010, {30, false, true}, 1.0 / 30 - 0.010},
        {"a frame that took its period", 1.0 / 30, {30, false, true}, 0},
        {"a slow frame", 0.050, {60, false, true}, 0},
        {"paused, no cap: 10 a second", 0.004, {0, true, true}, idle - 0.004},
        {"in the background", 0.004, {0, false, false}, idle - 0.004},
        {"paused under a cap of 60: the idle period", 0.004, {60, true, true}, idle - 0.004},
        {"paused and in the background", 0.02, {30, true, false}, idle - 0.02},
        {"a slow frame while paused", 0.25, {0, true, true}, 0},
        {"a clock that ran back", -0.5, {60, false, true}, 1.0 / 60},
        {"no time", std::numeric_limits<double>::quiet_NaN(), {30, false, true}, 1.0 / 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(app::frameRestSeconds(c.took, c.pacing), c.rest, 1e-12);
    }
}

}  // namespace
