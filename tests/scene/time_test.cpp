// Scaled time, fixed steps, timers by name and routines.
#include "helpers.h"

#include "platform/core/log.h"

#include <gtest/gtest.h>

#include <limits>

using namespace platform;
using scenetest::Recorder;

namespace {

// One frame at 60 Hz. The tests count in such frames: 30 are half a second and 60 are one second.
constexpr float kDt = 1.0f / 60;

// Its routines leave their progress in stage, so a test can tell which wait a routine is held at.
// seconds() goes through 1 to 3, others() sets 10 and 11, and forever() adds one per resume. They
// share the one counter, so run only one of these at a time on a Waiter whose stage is checked;
// parent() leaves stage alone.
class Waiter : public Behaviour {
public:
    int stage = 0;
    int resumedAtFrame = -1;
    int endedAtFrame = -1;
    // Held by shared pointer so that the waiting routine and the test refer to the same
    // completion: others() waits on it and the test completes it.
    std::shared_ptr<Completion> fetch = std::make_shared<Completion>();
    bool flag = false;

    // Stage 1 means the timed wait is still pending, 2 that it ended, and 3 that one more frame
    // has gone by. The frame number is noted right after the wait, so the test can check that it
    // ended in the very frame that reached the due time.
    Routine seconds(float s) {
        stage = 1;
        co_await WaitSeconds{s};
        stage = 2;
        resumedAtFrame = Time::frameCount();
        co_await NextFrame{};
        stage = 3;
    }
    Routine others() {
        co_await WaitUntil{[this] { return flag; }};
        stage = 10;
        co_await WaitFor{fetch};
        stage = 11;
    }
    Routine forever() {
        for (;;) {
            ++stage;
            co_await NextFrame{};
        }
    }
    // The handle is taken by value: a coroutine copies such parameters into its own frame, so it
    // stays valid across the wait after the caller has moved on.
    Routine parent(RoutineHandle child) {
        co_await WaitRoutine{child};
        endedAtFrame = Time::frameCount();
    }
};

class TimeTest : public ::testing::Test {
protected:
    void SetUp() override { scenetest::registerTestComponents(); }
    Engine engine;
};

TEST_F(TimeTest, DeltaIsCappedAndScaledAndFixedStepsFollowTheAccumulator) {
    struct Counter : Behaviour {
        int fixed = 0;
        float fixedDt = 0;
        void fixedUpdate() override {
            ++fixed;
            // Read inside a fixed step, the delta is the fixed step of 0.02; read after the frame,
            // it is the frame's own 0.1. The test checks both.
            fixedDt = Time::deltaTime();
        }
    };
    auto* c = GameObject::create("C")->addComponent<Counter>();
    // A frame of zero length gets the component started without adding time, so the next frame's
    // step count comes from its 0.1 s alone.
    engine.frame(0.0f);   // start
    engine.frame(0.1f);
    // 0.1 s of frame time holds five steps of 0.02 s.
    EXPECT_EQ(c->fixed, 5);
    EXPECT_FLOAT_EQ(c->fixedDt, 0.02f);
    EXPECT_FLOAT_EQ(Time::deltaTime(), 0.1f);
    EXPECT_FLOAT_EQ(Time::fixedDeltaTime(), 0.02f);

    engine.frame(5.0f);   // a hitch: capped at 1/3 s
    EXPECT_FLOAT_EQ(Time::deltaTime(), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime(), 1.0f / 3.0f);
    // The capped third of a second would still hold 16 steps of 0.02 s, so it is the step limit of
    // 8 that bounds this frame, on top of the 5 already run.
    EXPECT_LE(c->fixed, 5 + 8) << "at most maxFixedStepsPerFrame steps";

    Time::setTimeScale(0.5f);
    const float before = Time::time();
    engine.frame(0.1f);
    EXPECT_FLOAT_EQ(Time::deltaTime(), 0.05f);
    EXPECT_NEAR(Time::time() - before, 0.05f, 1e-6f);

    Time::setTimeScale(0);
    const int fixedBefore = c->fixed;
    const float t0 = Time::time();
    // With a scale of 0 each frame adds exactly nothing, so time can be compared for equality.
    // Time left over from earlier frames must not cause a fixed step either.
    engine.runFrames(30, kDt);
    EXPECT_EQ(c->fixed, fixedBefore) << "no fixed step at time scale 0";
    EXPECT_EQ(Time::time(), t0);
    EXPECT_EQ(Time::deltaTime(), 0.0f);
    // A negative scale is held at 0, so time cannot run backwards.
    Time::setTimeScale(-3);
    EXPECT_EQ(Time::timeScale(), 0.0f);
}

TEST_F(TimeTest, TimersAndWaitsStandStillAtTimeScaleZeroAndResumeAfter) {
    GameObject* go = GameObject::create("T");
    auto* r = go->addComponent<Recorder>();
    auto* w = go->addComponent<Waiter>();
    auto* counter = go->addComponent<Waiter>();
    r->invoke("Tick", 1.0f);
    w->startRoutine(w->seconds(1.0f));
    counter->startRoutine(counter->forever());
    EXPECT_TRUE(r->isInvoking("Tick"));

    engine.runFrames(30, kDt);   // half a second
    Time::setTimeScale(0);
    const int stageBefore = counter->stage;
    engine.runFrames(600, kDt);  // ten real seconds of pause
    EXPECT_EQ(r->ticks, 0);
    EXPECT_EQ(w->stage, 1);
    // NextFrame counts frames and not time, so 600 paused frames give 600 resumes while the two
    // timed waits stay put.
    EXPECT_EQ(counter->stage, stageBefore + 600) << "waits for the next frame still resume";

    Time::setTimeScale(1);
    // 30 frames before the pause and 29 after make 59, one short of the second both waits need.
    engine.runFrames(29, kDt);
    EXPECT_EQ(r->ticks, 0);
    EXPECT_EQ(w->stage, 1);
    engine.runFrames(1, kDt);     // one second of game time has passed now
    EXPECT_EQ(r->ticks, 1);
    EXPECT_EQ(w->stage, 2);
    EXPECT_EQ(w->resumedAtFrame, Time::frameCount());
    EXPECT_FALSE(r->isInvoking("Tick"));
    // The NextFrame reached during the last frame must not resume in that same frame, only in this
    // one.
    engine.frame(kDt);
    EXPECT_EQ(w->stage, 3);
}

TEST_F(TimeTest, RepeatingTimerFirstFiresAfterItsDelayThenEachPeriod) {
    auto* r = GameObject::create("R")->addComponent<Recorder>();
    r->invokeRepeating("Tick", 0.5f, 0.25f);
    engine.runFrames(29, kDt);
    EXPECT_EQ(r->ticks, 0);
    engine.runFrames(1, kDt);   // t = 0.5
    EXPECT_EQ(r->ticks, 1);
    // 44 frames in all, one short of 0.75 s: a period of 0.25 s is 15 frames.
    engine.runFrames(14, kDt);
    EXPECT_EQ(r->ticks, 1);
    engine.runFrames(1, kDt);   // t = 0.75
    EXPECT_EQ(r->ticks, 2);
    engine.runFrames(15, kDt);  // t = 1.0
    EXPECT_EQ(r->ticks, 3);

    // Disabled and inactive: timers keep running.
    r->setEnabled(false);
    r->gameObject().setActive(false);
    engine.runFrames(15, kDt);
    EXPECT_EQ(r->ticks, 4);

    r->cancelInvoke("Tick");
    // Without a name the question covers all timers of the behaviour, not just "Tick".
    EXPECT_FALSE(r->isInvoking());
    engine.runFrames(60, kDt);
    EXPECT_EQ(r->ticks, 4);

    // Destroying the behaviour cancels its timers.
    r->gameObject().setActive(true);
    r->invokeRepeating("Tick", 0.0f, 0.1f);
    destroy(&r->gameObject());
    // Ten frames are about 0.17 s, enough for a surviving timer to fire on the destroyed
    // behaviour. r must not be used from here on.
    engine.runFrames(10, kDt);
    EXPECT_TRUE(GameObject::roots().empty());
}

TEST_F(TimeTest, CallsAndWaitsFireOnTheFrameThatReachesTheirTimeWhateverTheFrameDelta) {
    // Frame deltas and delays that are not exact in binary: the sum of the frames
    // lands on the due time give or take rounding, and that frame is the one.
    struct Case {
        float frame;
        float delay;
        int frames;
    };
    // In each case frames times frame gives delay, as in 5 x 0.02 = 0.1, though the float sum may
    // land slightly to either side.
    const Case cases[] = {{0.02f, 0.1f, 5}, {0.02f, 0.5f, 25}, {0.1f, 0.3f, 3}, {kDt, 1.0f, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << ", delay " << c.delay);
        GameObject* go = GameObject::create("T");
        auto* once = go->addComponent<Recorder>();
        auto* every = go->addComponent<Recorder>();
        auto* w = go->addComponent<Waiter>();
        once->invoke("Tick", c.delay);
        every->invokeRepeating("Tick", c.delay, c.delay);
        w->startRoutine(w->seconds(c.delay));
        // One frame short of the due time. This catches a rounding tolerance so wide that calls
        // fire a frame early.
        engine.runFrames(c.frames - 1, c.frame);
        EXPECT_EQ(once->ticks, 0);
        EXPECT_EQ(w->stage, 1);
        engine.frame(c.frame);
        EXPECT_EQ(once->ticks, 1);
        EXPECT_EQ(every->ticks, 1);
        EXPECT_EQ(w->stage, 2);
        // Two more periods bring the repeating timer to three calls, which shows that rounding
        // does not build up from one period to the next.
        engine.runFrames(2 * c.frames, c.frame);
        EXPECT_EQ(every->ticks, 3) << "then once per period";
        destroy(go);
        engine.frame(0);
    }
    // A wait of a bad duration resumes at once rather than never.
    auto* w = GameObject::create("N")->addComponent<Waiter>();
    // Every ordered comparison with NaN is false, so a plain "has the time come" check would hold
    // the routine for good.
    w->startRoutine(w->seconds(std::numeric_limits<float>::quiet_NaN()));
    engine.frame(kDt);
    EXPECT_EQ(w->stage, 2);
}

TEST_F(TimeTest, RoutinesWaitOnPredicatesCompletionsAndOtherRoutines) {
    GameObject* go = GameObject::create("W");
    auto* w = go->addComponent<Waiter>();
    w->startRoutine(w->others());
    engine.runFrames(5, kDt);
    EXPECT_EQ(w->stage, 0);
    w->flag = true;
    engine.frame(kDt);
    EXPECT_EQ(w->stage, 10);
    engine.runFrames(5, kDt);
    EXPECT_EQ(w->stage, 10);
    w->fetch->complete();
    engine.frame(kDt);
    EXPECT_EQ(w->stage, 11);

    auto* child = go->addComponent<Waiter>();
    // The child needs 6 frames for its 0.1 s and one more for its NextFrame. After 5 frames the
    // parent must still wait, and after 10 the child is over.
    const RoutineHandle h = child->startRoutine(child->seconds(0.1f));
    w->startRoutine(w->parent(h));
    engine.runFrames(5, kDt);
    EXPECT_EQ(w->endedAtFrame, -1);
    engine.runFrames(5, kDt);
    EXPECT_NE(w->endedAtFrame, -1) << "the parent resumes once the child has ended";
}

TEST_F(TimeTest, RoutinesEndWithDeactivationAndDestructionButNotWithDisabling) {
    GameObject* go = GameObject::create("W");
    auto* w = go->addComponent<Waiter>();
    w->startRoutine(w->forever());
    engine.runFrames(3, kDt);
    const int s = w->stage;
    w->setEnabled(false);
    engine.runFrames(3, kDt);
    EXPECT_EQ(w->stage, s + 3) << "disabling a behaviour keeps its routines";

    go->setActive(false);
    engine.runFrames(3, kDt);
    EXPECT_EQ(w->stage, s + 3);
    go->setActive(true);
    engine.runFrames(3, kDt);
    EXPECT_EQ(w->stage, s + 3) << "a deactivated object's routines are gone for good";

    {
        log::Capture cap;
        go->setActive(false);
        // Starting a routine on an inactive object yields a null handle and one error line, which
        // the capture collects.
        EXPECT_TRUE(w->startRoutine(w->forever()).isNull());
        EXPECT_EQ(cap.errors().size(), 1u);
        go->setActive(true);
    }

    const RoutineHandle h = w->startRoutine(w->forever());
    EXPECT_FALSE(h.isNull());
    engine.runFrames(2, kDt);
    w->stopRoutine(h);
    const int stopped = w->stage;
    engine.runFrames(2, kDt);
    EXPECT_EQ(w->stage, stopped);

    // This routine is left suspended on purpose, so destroying the object has a live coroutine to
    // clean up.
    w->startRoutine(w->forever());
    destroy(go);
    engine.runFrames(2, kDt);   // the frame is destroyed with its behaviour; ASan checks the rest
    EXPECT_TRUE(GameObject::roots().empty());
}

}  // namespace
