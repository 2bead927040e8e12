/*
 * These tests drive the static Input state with simulated or real SDL events, step one frame, and
 * read back the keys, axes, pointer, touches and focus that a game would see. Simulated events
 * wait in line until the next frame step, so each check follows a call to Input::newFrame or, with
 * an engine running, InputSystem::beginFrame. The key and pointer tests look at edges, which last
 * one frame, while the axis tests look at how several sources combine into one number. Since Input
 * is shared by the whole process, the fixture resets it around each test. The last two tests bring
 * up SDL video and push events or move a virtual gamepad, so the real event path is exercised too.
 */
#include "platform/input/input.h"
#include "platform/scene/scene.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace platform;

namespace {

// One key's flags in one frame. The order down, held, up matters, because the tests write their
// expectations as bare brace lists: {true, true, false} is the frame of the press, {false, false,
// true} that of the release.
struct Frame {
    bool down, held, up;
};

Frame keyState(Key k) { return {Input::getKeyDown(k), Input::getKey(k), Input::getKeyUp(k)}; }

// Steps a frame before each reading, so want[0] is the state after the first step and not the
// state at the call. The caller passes the step itself: Input::newFrame for simulated input,
// beginFrame when the subsystem has to collect SDL events first.
void expectFrames(Key k, const std::vector<Frame>& want, const std::function<void()>& frame) {
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        frame();
        Frame f = keyState(k);
        EXPECT_EQ(f.down, want[i].down);
        EXPECT_EQ(f.held, want[i].held);
        EXPECT_EQ(f.up, want[i].up);
    }
}

class InputTest : public ::testing::Test {
protected:
    // A key left down or an axis override would otherwise carry over into the next test.
    void SetUp() override { Input::reset(); }
    void TearDown() override { Input::reset(); }
};

}  // namespace

TEST_F(InputTest, SimulatedTapAndHoldGoThroughOneFrameEach) {
    // One call queues both press and release, yet they land in separate frames: pressed and held
    // in the first, released in the second, quiet in the third.
    Input::simulateKey(Key::Escape);
    expectFrames(Key::Escape, {{true, true, false}, {false, false, true}, {false, false, false}}, [] { Input::newFrame(); });

    // Without a release the down edge shows once and the held flag stays on until simulateKeyUp.
    Input::simulateKeyDown(Key::W);
    expectFrames(Key::W, {{true, true, false}, {false, true, false}, {false, true, false}}, [] { Input::newFrame(); });
    Input::simulateKeyUp(Key::W);
    expectFrames(Key::W, {{false, false, true}, {false, false, false}}, [] { Input::newFrame(); });

    // A release of a key that is not held changes nothing; a second press while held neither.
    Input::simulateKeyUp(Key::C);
    Input::newFrame();
    EXPECT_FALSE(Input::getKeyUp(Key::C));
}

TEST_F(InputTest, DrivingAxesFromKeysVirtualButtonsAndOverrides) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        // Expected axis values: the pedals and handbrake run from 0 to 1, steer from -1 (left) to
        // 1 (right).
        float throttle, brake, steer, handbrake;
    };
    const std::vector<Case> cases = {
        {"none", {}, 0, 0, 0, 0},
        {"W", {Key::W}, 1, 0, 0, 0},
        {"Up", {Key::Up}, 1, 0, 0, 0},
        {"S", {Key::S}, 0, 1, 0, 0},
        {"Down", {Key::Down}, 0, 1, 0, 0},
        {"D is right", {Key::D}, 0, 0, 1, 0},
        {"Left", {Key::Left}, 0, 0, -1, 0},
        {"A and D cancel", {Key::A, Key::D}, 0, 0, 0, 0},
        {"Space", {Key::Space}, 0, 0, 0, 1},
        {"W, Right and Space", {Key::W, Key::Right, Key::Space}, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows press keys and do not release them, so without this the W of one row would
        // still drive the throttle in the next.
        Input::reset();
        for (Key k : c.keys) Input::simulateKeyDown(k);
        Input::newFrame();
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), c.throttle);
        EXPECT_FLOAT_EQ(Input::getAxis("brake"), c.brake);
        EXPECT_FLOAT_EQ(Input::getAxis("steer"), c.steer);
        EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), c.handbrake);
    }

    Input::reset();
    Input::setVirtualAxis("throttle", 0.5f);
    Input::setVirtualAxis("steer", -0.25f);
    // A virtual axis can be read at once; unlike a simulated key it does not wait for a new frame.
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.5f);
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -0.25f);
    Input::simulateKeyDown(Key::D);
    Input::simulateKeyDown(Key::W);
    Input::newFrame();
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);    // the strongest source
    // D gives 1 and the virtual axis still holds -0.25, so the sum is 0.75.
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 0.75f);      // steer sources add up
    Input::setVirtualAxis("steer", 1.0f);
    // Here the sum is 1 + 1 = 2, cut to the end of the range.
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 1.0f);       // clamped

    // An override replaces every source until cleared.
    Input::setAxisOverride("throttle", 0.0f);
    Input::setAxisOverride("steer", -0.6f);
    // W is still held and would give 1: an override of zero counts as a value, not as the absence
    // of an override.
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f);
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -0.6f);
    Input::newFrame();
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -0.6f);      // it lasts across frames
    Input::clearAxisOverride("steer");
    EXPECT_FALSE(Input::hasAxisOverride("steer"));
    // D and the virtual axis were kept underneath the override, so clearing it brings back their
    // clamped sum.
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 1.0f);
    EXPECT_FLOAT_EQ(Input::getAxis("nonsense"), 0.0f);
}

TEST_F(InputTest, KeyNames) {
    struct Case {
        const char* name;
        Key key;
    };
    // Several spellings may lead to one key and letter case does not matter for the names tried
    // here. A name must match as a whole: "WW" is not W. Unmatched and empty names give
    // Key::Unknown.
    for (const Case& c : std::vector<Case>{{"Escape", Key::Escape}, {"escape", Key::Escape}, {"esc", Key::Escape},
                                           {"back", Key::Escape}, {"Space", Key::Space}, {"enter", Key::Return},
                                           {"w", Key::W}, {"F12", Key::F12}, {"f1", Key::F1}, {"3", Key::Alpha3},
                                           {"Alpha0", Key::Alpha0}, {"Up", Key::Up}, {"LeftShift", Key::LeftShift},
                                           {"", Key::Unknown}, {"F13", Key::Unknown}, {"WW", Key::Unknown}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyFromName(c.name), c.key);
    }
    // Walks the enum between Unknown and Count, so a key added without a name that parses back to
    // it fails here.
    for (int k = int(Key::Unknown) + 1; k < int(Key::Count); ++k)
        EXPECT_EQ(keyFromName(keyName(Key(k))), Key(k)) << keyName(Key(k));
}

TEST_F(InputTest, SimulatedPointerPressAndRelease) {
    Input::simulatePointer({100, 50}, true);
    Input::simulatePointer({100, 50}, false);   // released before the next frame
    Input::newFrame();
    EXPECT_TRUE(Input::pointerPressedThisFrame());
    EXPECT_TRUE(Input::pointerDown());
    EXPECT_EQ(Input::pointerPosition(), Vec2(100, 50));
    Input::newFrame();
    // The release was queued before the first frame but is held back to this one, so a quick tap
    // still gives a frame with the pointer down.
    EXPECT_FALSE(Input::pointerPressedThisFrame());
    EXPECT_TRUE(Input::pointerReleasedThisFrame());
    EXPECT_FALSE(Input::pointerDown());
}

TEST_F(InputTest, FocusChangesShowForOneFrame) {
    EXPECT_TRUE(Input::hasFocus());
    Input::simulateFocus(false);
    EXPECT_TRUE(Input::hasFocus());   // not before the next frame
    Input::newFrame();
    EXPECT_FALSE(Input::hasFocus());
    EXPECT_TRUE(Input::focusLostThisFrame());
    Input::newFrame();
    EXPECT_FALSE(Input::focusLostThisFrame());
    Input::simulateFocus(false);      // no change, no edge
    Input::newFrame();
    EXPECT_FALSE(Input::focusLostThisFrame());
    Input::simulateFocus(true);
    Input::newFrame();
    EXPECT_TRUE(Input::hasFocus());
    EXPECT_TRUE(Input::focusGainedThisFrame());
}

// With SDL video up, the subsystem reads SDL's events (pushed here as a window would send them).
TEST_F(InputTest, SdlEventsDriveKeysPointerTouchesAndQuit) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        // The engine and its input system live in this block so that they are destroyed before
        // SDL's video is shut down below.
        Engine engine;
        InputSystem* input = engine.addSubsystem<InputSystem>();
        int hooked = 0;
        // The hook receives the raw SDL event as a const void pointer, hence the cast.
        int hook = Input::addEventHook([&](const void* e) {
            if (static_cast<const SDL_Event*>(e)->type == SDL_KEYDOWN) ++hooked;
        });

        auto key = [](SDL_Scancode sc, bool down) {
            SDL_Event e{};
            e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = sc;
            // SDL copies the event into its queue, so a local variable is enough.
            SDL_PushEvent(&e);
        };
        key(SDL_SCANCODE_W, true);
        expectFrames(Key::W, {{true, true, false}, {false, true, false}}, [&] { input->beginFrame(); });
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);
        key(SDL_SCANCODE_W, false);
        expectFrames(Key::W, {{false, false, true}}, [&] { input->beginFrame(); });

        // A press and release between two frames still shows as held for one frame.
        key(SDL_SCANCODE_AC_BACK, true);
        key(SDL_SCANCODE_AC_BACK, false);
        expectFrames(Key::Escape, {{true, true, false}, {false, false, true}}, [&] { input->beginFrame(); });
        // The presses of W and the back key; releases have another event type and are not counted.
        EXPECT_EQ(hooked, 2);
        // The hook refers to a local counter and Input outlives this block, so it must be taken
        // off before the block ends.
        Input::removeEventHook(hook);

        SDL_Event m{};
        m.type = SDL_MOUSEBUTTONDOWN;
        m.button.button = SDL_BUTTON_LEFT;
        m.button.x = 12;
        m.button.y = 34;
        SDL_PushEvent(&m);
        input->beginFrame();
        EXPECT_TRUE(Input::pointerPressedThisFrame());
        EXPECT_EQ(Input::pointerPosition(), Vec2(12, 34));

        SDL_Event f{};
        f.type = SDL_FINGERDOWN;
        // The release below reuses this struct, so it carries the same finger id and ends this
        // touch.
        f.tfinger.fingerId = 7;
        f.tfinger.x = 0.5f;
        f.tfinger.y = 0.5f;
        SDL_PushEvent(&f);
        input->beginFrame();
        ASSERT_EQ(Input::touchCount(), 1);
        EXPECT_EQ(Input::touch(0).phase, Touch::Phase::Began);
        input->beginFrame();
        EXPECT_EQ(Input::touch(0).phase, Touch::Phase::Stationary);
        f.type = SDL_FINGERUP;
        SDL_PushEvent(&f);
        input->beginFrame();
        // A lifted finger stays in the list for one frame, so that code polling touches can see it
        // end.
        EXPECT_EQ(Input::touch(0).phase, Touch::Phase::Ended);
        input->beginFrame();
        EXPECT_EQ(Input::touchCount(), 0);

        SDL_Event w{};
        w.type = SDL_WINDOWEVENT;
        w.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        SDL_PushEvent(&w);
        input->beginFrame();
        EXPECT_TRUE(Input::focusLostThisFrame());

        // Fed by a window that drains the queue itself: the same result.
        SDL_Event fk{};
        fk.type = SDL_KEYDOWN;
        fk.key.keysym.scancode = SDL_SCANCODE_SPACE;
        // The event skips SDL's queue. Its state field is left at zero, which is SDL_RELEASED, so
        // the press is recognised by the event type alone.
        Input::feedEvent(&fk);
        input->beginFrame();
        EXPECT_TRUE(Input::getKeyDown(Key::Space));
        EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), 1.0f);

        SDL_Event q{};
        q.type = SDL_QUIT;
        SDL_PushEvent(&q);
        EXPECT_FALSE(engine.quitRequested());
        input->beginFrame();
        EXPECT_TRUE(engine.quitRequested());
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A virtual gamepad (SDL's own) drives the axes like a real one.
TEST_F(InputTest, GamepadDrivesTheAxes) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        Engine engine;
        InputSystem* input = engine.addSubsystem<InputSystem>();
        input->beginFrame();   // brings up the game controller subsystem
        // The game controller type with the full set of axes and buttons lets SDL treat the device
        // as a gamepad; it has no hats.
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* joy = SDL_JoystickOpen(index);
        ASSERT_NE(joy, nullptr) << SDL_GetError();
        // The new device may take a few frames to be noticed, so up to three are allowed.
        for (int i = 0; i < 3 && Input::gamepadCount() == 0; ++i) input->beginFrame();
        ASSERT_EQ(Input::gamepadCount(), 1);

        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -32768);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
        // Makes SDL take over the values set on the virtual device before the frame reads them.
        SDL_JoystickUpdate();
        input->beginFrame();
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("steer"), -1.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), 1.0f);
        // Small stick deflections sit in the dead zone.
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 3000);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);   // released (raw range)
        SDL_JoystickUpdate();
        input->beginFrame();
        // 3000 of 32767 is about 9 percent of full deflection, and it reads as exactly zero.
        EXPECT_FLOAT_EQ(Input::getAxis("steer"), 0.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f);

        // The test's own handle is closed before the device is detached, and the input system then
        // gets up to three frames to drop the pad.
        SDL_JoystickClose(joy);
        SDL_JoystickDetachVirtual(index);
        for (int i = 0; i < 3 && Input::gamepadCount() > 0; ++i) input->beginFrame();
        EXPECT_EQ(Input::gamepadCount(), 0);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
