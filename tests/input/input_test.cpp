/*
 * Checks the input layer from raw events up to the game's named axes and actions: keys, pointer,
 * touches, focus, gamepads and the binding table that maps them. Input is static state shared by
 * the tests, so the fixture resets it on both sides of a test and installs the game's table
 * afresh. A test queues input by a simulate call, a fed SDL event or a pushed one, runs a frame
 * with Input::newFrame() or the subsystem's beginFrame(), and then reads edges, holds and values.
 * Virtual axis values and overrides need no frame and can be read at once. Tests that need SDL's
 * own queue or a virtual gamepad bring SDL video up and take it down again, because another test
 * requires it to be off.
 */
#include "platform/input/input.h"

#include "common/bindings.h"
#include "platform/scene/scene.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace platform;

namespace {

// What one key reports in one frame. The tests fill it by position, so the order down, held, up
// matters: {true, true, false} is the frame of a press, {false, false, true} the frame of a
// release.
struct Frame {
    bool down, held, up;
};

Frame keyState(Key k) { return {Input::getKeyDown(k), Input::getKey(k), Input::getKeyUp(k)}; }

// Steps one frame before each read, so want[0] is the state after the first step and want.size()
// frames pass in all. Input must be queued before the call. The EXPECT checks let the remaining
// frames run after a mismatch, and the trace names the frame.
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

// The game's table, as the game program installs it at start.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // reset() clears the input but keeps the binding table, so a table changed by an earlier
        // test is still there. Installing the game's table after it gives each test the same
        // start.
        Input::reset();
        installGameBindings();
    }
    void TearDown() override { Input::reset(); }
};

// Leaves exactly these keys held, one frame after their press. The reset lets go of keys from an
// earlier call but keeps the bindings, so a test can change the table first and then try keys
// against it. As just one frame has run, the keys' down edges still show too.
void holdOnly(std::initializer_list<Key> keys) {
    Input::reset();
    for (Key k : keys) Input::simulateKeyDown(k);
    Input::newFrame();
}

}  // namespace

TEST_F(InputTest, SimulatedTapAndHoldGoThroughOneFrameEach) {
    // Queues press and release together. The release is kept back a frame, so the key is seen as
    // held once and a game that polls each frame can't miss the tap.
    Input::simulateKey(Key::Escape);
    expectFrames(Key::Escape, {{true, true, false}, {false, false, true}, {false, false, false}}, [] { Input::newFrame(); });

    Input::simulateKeyDown(Key::W);
    // Down is true in the first frame alone, while held stays true until a release is simulated.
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
        float throttle, brake, steer, handbrake;
    };
    // Numbers are throttle, brake, steer and handbrake, in the order of the struct. A gives -1 and
    // D gives +1 on steer, so both together sum to 0.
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
        Input::reset();
        for (Key k : c.keys) Input::simulateKeyDown(k);
        // Simulated keys are queued; without this frame the axes would still read as if nothing
        // were held.
        Input::newFrame();
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), c.throttle);
        EXPECT_FLOAT_EQ(Input::getAxis("brake"), c.brake);
        EXPECT_FLOAT_EQ(Input::getAxis("steer"), c.steer);
        EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), c.handbrake);
    }

    Input::reset();
    // Virtual values are set after the reset and read back with no frame between, unlike keys.
    Input::setVirtualAxis("throttle", 0.5f);
    Input::setVirtualAxis("steer", -0.25f);
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.5f);
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -0.25f);
    Input::simulateKeyDown(Key::D);
    Input::simulateKeyDown(Key::W);
    Input::newFrame();
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);    // the strongest source
    // D gives 1 and the virtual value -0.25, so the sum is 0.75; taking the strongest source would
    // give 1.
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 0.75f);      // steer sources add up
    Input::setVirtualAxis("steer", 1.0f);
    // D's 1 plus the virtual 1 makes 2, which is cut to the top of the range.
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 1.0f);       // clamped

    // An override replaces every source until cleared.
    Input::setAxisOverride("throttle", 0.0f);
    Input::setAxisOverride("steer", -0.6f);
    // W is still held and would give 1, so an override of zero counts as a value and not as no
    // override.
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f);
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -0.6f);
    Input::newFrame();
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -0.6f);      // it lasts across frames
    Input::clearAxisOverride("steer");
    EXPECT_FALSE(Input::hasAxisOverride("steer"));
    // D is still held and the virtual value still set, so clearing brings the sources back without
    // a new press.
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 1.0f);
    // A name that has no binding reads as zero and does not fail.
    EXPECT_FLOAT_EQ(Input::getAxis("nonsense"), 0.0f);
}

TEST_F(InputTest, KeyNames) {
    struct Case {
        const char* name;
        Key key;
    };
    // Names match whatever their case, and some keys have more than one: "esc" and "back" both
    // mean Escape, and a digit works as "3" or as "Alpha0". Text that names no key, the empty
    // string included, gives Key::Unknown.
    for (const Case& c : std::vector<Case>{{"Escape", Key::Escape}, {"escape", Key::Escape}, {"esc", Key::Escape},
                                           {"back", Key::Escape}, {"Space", Key::Space}, {"enter", Key::Return},
                                           {"w", Key::W}, {"F12", Key::F12}, {"f1", Key::F1}, {"3", Key::Alpha3},
                                           {"Alpha0", Key::Alpha0}, {"Up", Key::Up}, {"LeftShift", Key::LeftShift},
                                           {"", Key::Unknown}, {"F13", Key::Unknown}, {"WW", Key::Unknown}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyFromName(c.name), c.key);
    }
    // Walks the enum between Unknown and Count, so a key added there must get a name that reads
    // back to it. This relies on the enum's values being contiguous.
    for (int k = int(Key::Unknown) + 1; k < int(Key::Count); ++k)
        EXPECT_EQ(keyFromName(keyName(Key(k))), Key(k)) << keyName(Key(k));
}

TEST_F(InputTest, SimulatedPointerPressAndRelease) {
    Input::simulatePointer({100, 50}, true);
    Input::simulatePointer({100, 50}, false);   // released before the next frame
    Input::newFrame();
    EXPECT_TRUE(Input::pointerPressedThisFrame());
    // Still down although the release was queued already: the press is shown for a whole frame
    // first, and the release edge comes at the next.
    EXPECT_TRUE(Input::pointerDown());
    EXPECT_EQ(Input::pointerPosition(), Vec2(100, 50));
    Input::newFrame();
    EXPECT_FALSE(Input::pointerPressedThisFrame());
    EXPECT_TRUE(Input::pointerReleasedThisFrame());
    EXPECT_FALSE(Input::pointerDown());
}

TEST_F(InputTest, FocusChangesShowForOneFrame) {
    EXPECT_TRUE(Input::hasFocus());
    // Focus changes wait for a frame like keys do. The state then stays, while the lost and gained
    // edges last one frame.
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
        // The inner block destroys the engine and its subsystem before SDL video is shut down
        // below. The test calls beginFrame() itself; no engine loop runs.
        Engine engine;
        InputSystem* input = engine.addSubsystem<InputSystem>();
        int hooked = 0;
        // A hook gets the raw event as a const void pointer and has to cast it to SDL_Event. This
        // one captures a local by reference, so it is removed while that local still exists.
        int hook = Input::addEventHook([&](const void* e) {
            if (static_cast<const SDL_Event*>(e)->type == SDL_KEYDOWN) ++hooked;
        });

        auto key = [](SDL_Scancode sc, bool down) {
            SDL_Event e{};
            e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            // The scancode is the one key code filled in, so the mapping goes by the key's
            // physical position and not by the character it types.
            e.key.keysym.scancode = sc;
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
        // The system back key arrives as Key::Escape, so back and Escape share their bindings.
        expectFrames(Key::Escape, {{true, true, false}, {false, false, true}}, [&] { input->beginFrame(); });
        // One count for W's press and one for the back key's; the two releases reach the hook but
        // are not counted by it.
        EXPECT_EQ(hooked, 2);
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
        // SDL gives finger positions as fractions of the window from 0 to 1, where the mouse event
        // above carried pixels.
        f.type = SDL_FINGERDOWN;
        f.tfinger.fingerId = 7;
        f.tfinger.x = 0.5f;
        f.tfinger.y = 0.5f;
        SDL_PushEvent(&f);
        input->beginFrame();
        ASSERT_EQ(Input::touchCount(), 1);
        EXPECT_EQ(Input::touch(0).phase, Touch::Phase::Began);
        input->beginFrame();
        // No finger event came in this frame, so the touch stays listed and its phase turns from
        // Began to Stationary.
        EXPECT_EQ(Input::touch(0).phase, Touch::Phase::Stationary);
        // Reuses the same event so that the finger id still matches the touch that began; just the
        // type changes.
        f.type = SDL_FINGERUP;
        SDL_PushEvent(&f);
        input->beginFrame();
        EXPECT_EQ(Input::touch(0).phase, Touch::Phase::Ended);
        // An ended touch is listed for one frame so that its end can be seen, and is dropped at
        // the next.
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
        // The state field stays at zero here, and the press is still seen, so it is the event's
        // type that decides.
        fk.key.keysym.scancode = SDL_SCANCODE_SPACE;
        Input::feedEvent(&fk);
        input->beginFrame();
        EXPECT_TRUE(Input::getKeyDown(Key::Space));
        EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), 1.0f);

        SDL_Event q{};
        q.type = SDL_QUIT;
        SDL_PushEvent(&q);
        // A quit event waits in SDL's queue; the engine is told at the frame that reads it.
        EXPECT_FALSE(engine.quitRequested());
        input->beginFrame();
        EXPECT_TRUE(engine.quitRequested());
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Fingers fed as a window feeds them (no SDL video, no window: a headless run's console), in
// the screen pixels the program's size says, each event seen at the frame after it came.
TEST_F(InputTest, FedFingersNeedNoWindowAndLandInScreenPixels) {
    // The test covers the path without SDL video, so a test that starts video has to shut it down
    // again or this one stops here.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    struct Size {
        float w, h;
    } screen{720, 1280};
    // The function holds screen by reference, so a later change to that local is seen at the next
    // event without setting the function again.
    Input::setScreenSize([&] { return Vec2(screen.w, screen.h); });
    auto finger = [](Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        Input::feedEvent(&e);
    };
    // Lists id and phase in the order Input keeps the touches, so the comparisons below check that
    // order as well as the phases.
    auto phases = [] {
        std::vector<std::pair<int64_t, Touch::Phase>> out;
        for (int i = 0; i < Input::touchCount(); ++i) out.emplace_back(Input::touch(i).id, Input::touch(i).phase);
        return out;
    };
    using P = Touch::Phase;
    using Seen = std::vector<std::pair<int64_t, Touch::Phase>>;

    finger(SDL_FINGERDOWN, 3, 0.5f, 0.25f);
    EXPECT_EQ(Input::touchCount(), 0) << "not before the next frame";
    Input::newFrame();
    EXPECT_EQ(phases(), (Seen{{3, P::Began}}));
    // On a 720x1280 screen, 0.5 of the width is 360 and 0.25 of the height is 320.
    EXPECT_EQ(Input::touch(0).position, Vec2(360, 320));
    Input::newFrame();
    EXPECT_EQ(phases(), (Seen{{3, P::Stationary}}));
    // A second finger while the first moves; the size is asked at each event.
    screen = {1280, 720};
    finger(SDL_FINGERMOTION, 3, 0.25f, 0.5f);
    finger(SDL_FINGERDOWN, 4, 1.0f, 1.0f);
    // A motion needs a finger that went down before. Finger 9 never did, so no touch is made for
    // it and the count stays at two.
    finger(SDL_FINGERMOTION, 9, 0.1f, 0.1f);   // no such finger: nothing
    Input::newFrame();
    EXPECT_EQ(phases(), (Seen{{3, P::Moved}, {4, P::Began}}));
    // With the screen now 1280x720, 0.25 of the width is 320 and 0.5 of the height is 360.
    EXPECT_EQ(Input::touch(0).position, Vec2(320, 360));
    EXPECT_EQ(Input::touch(1).position, Vec2(1280, 720));
    finger(SDL_FINGERUP, 3, 0.3f, 0.5f);
    Input::newFrame();
    EXPECT_EQ(phases(), (Seen{{3, P::Ended}, {4, P::Stationary}}));
    // The release carries a position of its own, and the ended touch takes it: 0.3 of 1280 is 384.
    EXPECT_EQ(Input::touch(0).position, Vec2(384, 360));
    Input::newFrame();
    // Finger 3 is gone, so finger 4 moves from index 1 to index 0. An index is good for one frame;
    // follow a finger by its id.
    EXPECT_EQ(phases(), (Seen{{4, P::Stationary}}));

    // A tap between two frames: held for one frame, ended at the next; the same finger's
    // next tap waits behind it. Another finger's events are not held up.
    finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f);
    finger(SDL_FINGERUP, 5, 0.5f, 0.5f);
    finger(SDL_FINGERDOWN, 5, 0.75f, 0.5f);
    finger(SDL_FINGERUP, 4, 1.0f, 1.0f);
    Input::newFrame();
    // Of the four queued events this frame takes finger 5's first press and finger 4's release,
    // though the latter came last. Finger 5's release and second press each need a frame of their
    // own.
    EXPECT_EQ(phases(), (Seen{{4, P::Ended}, {5, P::Began}}));
    Input::newFrame();
    EXPECT_EQ(phases(), (Seen{{5, P::Ended}}));
    Input::newFrame();
    EXPECT_EQ(phases(), (Seen{{5, P::Began}}));
    // This is the second tap, which came down at 0.75 of 1280, that is 960.
    EXPECT_EQ(Input::touch(0).position, Vec2(960, 360));

    // reset() forgets the fingers, queued ones too, and keeps the size.
    finger(SDL_FINGERDOWN, 6, 0.5f, 0.5f);
    Input::reset();
    Input::newFrame();
    EXPECT_EQ(Input::touchCount(), 0);
    finger(SDL_FINGERDOWN, 6, 0.5f, 0.5f);
    Input::newFrame();
    // The result is half of 1280x720, so the size function outlived the reset.
    EXPECT_EQ(Input::touch(0).position, Vec2(640, 360));
    // No size from the program and no window: the headless screen's default, 1280x720.
    Input::setScreenSize({});
    finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f);
    Input::newFrame();
    // Finger 6 was never lifted and holds index 0, so finger 7 is at index 1.
    EXPECT_EQ(Input::touch(1).position, Vec2(640, 360));
}

// A virtual gamepad (SDL's own) drives the axes like a real one.
TEST_F(InputTest, GamepadDrivesTheAxes) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        Engine engine;
        InputSystem* input = engine.addSubsystem<InputSystem>();
        input->beginFrame();   // brings up the game controller subsystem
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* joy = SDL_JoystickOpen(index);
        ASSERT_NE(joy, nullptr) << SDL_GetError();
        // A new pad is noticed through events read in a frame, so the test allows up to three
        // frames and stops as soon as the pad is counted.
        for (int i = 0; i < 3 && Input::gamepadCount() == 0; ++i) input->beginFrame();
        ASSERT_EQ(Input::gamepadCount(), 1);

        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -32768);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
        // SDL takes over the values set on a virtual pad when joysticks are updated, so this has
        // to come between setting them and the frame that reads them.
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
        EXPECT_FLOAT_EQ(Input::getAxis("steer"), 0.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f);
        // The left stick's halves: up is throttle, down is brake; the right shoulder holds the handbrake too.
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 0);
        // A is let go just above, so the handbrake can come from the shoulder button alone.
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
        // The stick's Y axis grows downward in SDL, so the lowest raw value is the stick pushed
        // fully up.
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, -32768);
        SDL_JoystickUpdate();
        input->beginFrame();
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("brake"), 0.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), 1.0f);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, 32767);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0);
        SDL_JoystickUpdate();
        input->beginFrame();
        // One stick axis feeds two game axes, a half each, so pushing it down gives full brake and
        // leaves the throttle at zero.
        EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("brake"), 1.0f);
        EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), 0.0f);

        SDL_JoystickClose(joy);
        SDL_JoystickDetachVirtual(index);
        // The removal is noticed in a frame as well, so it gets the same three frames as the
        // arrival.
        for (int i = 0; i < 3 && Input::gamepadCount() > 0; ++i) input->beginFrame();
        EXPECT_EQ(Input::gamepadCount(), 0);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The engine knows no driving keys of its own: without the game's table an axis
// reads only its on-screen value.
TEST_F(InputTest, WithoutBindingsAnAxisReadsItsVirtualValueAlone) {
    // The cleared table stays cleared through the reset inside holdOnly(), so the held keys have
    // nothing to drive. The next test gets the game's table back from SetUp().
    Input::clearBindings();
    holdOnly({Key::W, Key::D, Key::Space});
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f);
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 0.0f);
    EXPECT_FLOAT_EQ(Input::getAxis("handbrake"), 0.0f);
    Input::setVirtualAxis("steer", -0.5f);
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -0.5f);
}

TEST_F(InputTest, OneBindingOverriddenByNameMovesItsAxisAndKeepsTheRest) {
    // A document is merged into the table field by field: "keys" replaces the throttle's whole key
    // list, so W goes, while the fields it leaves out keep their values.
    ASSERT_TRUE(Input::loadBindings(R"({"throttle": {"keys": ["T"]}})"));
    holdOnly({Key::W});
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f) << "W no longer drives";
    holdOnly({Key::T});
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);
    // Only the field given changed: the throttle keeps its gamepad sources, the other axes all of theirs.
    const std::vector<AxisBinding> game = gameBindings();
    ASSERT_NE(Input::binding("throttle"), nullptr);
    // The throttle is the first entry of the game's table, which is why the loop below starts at 1
    // for the untouched axes.
    EXPECT_EQ(Input::binding("throttle")->padAxes, game[0].padAxes);
    for (size_t i = 1; i < game.size(); ++i) EXPECT_EQ(*Input::binding(game[i].name), game[i]) << game[i].name;

    // A binding set whole; a new axis starts from the defaults; reset() keeps the table.
    AxisBinding steer = *Input::binding("steer");
    // Changes a copy and sets it back. setBinding() takes a whole binding, so the fields not meant
    // to change must come from the present one.
    steer.keys = {Key::L};
    // Negative keys pull the axis the other way, so J alone gives -1.
    steer.negativeKeys = {Key::J};
    ASSERT_TRUE(Input::setBinding(steer));
    ASSERT_TRUE(Input::loadBindings(R"({"horn": {"keys": ["H"], "gamepad": ["DpadUp"]}})"));
    holdOnly({Key::J, Key::H});
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -1.0f);
    EXPECT_FLOAT_EQ(Input::getAxis("horn"), 1.0f);
    EXPECT_EQ(Input::binding("horn")->combine, AxisBinding::Combine::Strongest);
    EXPECT_EQ(Input::binding("horn")->padButtons, std::vector<PadButton>{PadButton::DpadUp});
    // Throttle and steer were replaced in place; the horn is the one entry added.
    EXPECT_EQ(Input::bindings().size(), game.size() + 1);

    // The game's table back, and the driving keys with it.
    installGameBindings();
    // Installing replaces the table as a whole, so the added horn is gone and not just the changed
    // axes restored.
    EXPECT_EQ(Input::bindings(), game);
    holdOnly({Key::W, Key::A});
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -1.0f);
}

TEST_F(InputTest, ABadBindingIsRefusedWithItsReasonAndLosesNothing) {
    struct Case {
        const char* doc;
        Code code;
        const char* says;   // a part of the reason
    };
    // Each document must be refused with a reason that names the culprit. BadData is for text that
    // can't be read as a binding; OutOfRange is for a range that reads well but can't be used,
    // such as [1, -1] with its ends reversed, or 1e39 where a float ends near 3.4e38.
    const std::vector<Case> cases = {
        {"{\"throttle\": ", Code::BadData, "not JSON"},
        {"[1, 2]", Code::BadData, "not an object"},
        {R"({"throttle": {"keys": ["W", "Shift7"]}})", Code::BadData, "unknown key \"Shift7\""},
        {R"({"throttle": {"gamepad": ["LeftZ+"]}})", Code::BadData, "\"LeftZ+\""},
        {R"({"throttle": {"gamepad": ["A-"]}})", Code::BadData, "\"A-\""},   // a button has no halves
        {R"({"throttle": {"button": ["A"]}})", Code::BadData, "unknown field \"button\""},
        {R"({"steer": {"combine": "average"}})", Code::BadData, "\"combine\""},
        {R"({"steer": {"range": [1, -1]}})", Code::OutOfRange, "binding \"steer\""},
        {R"({"steer": {"range": [0, 1e39]}})", Code::OutOfRange, "beyond a float"},
        {R"({"steer": {"keys": "D"}})", Code::BadData, "not a list"},
        // A good axis before a bad one is not applied either.
        {R"({"brake": {"keys": ["B"]}, "throttle": {"keys": [7]}})", Code::BadData, "binding \"throttle\""},
    };
    const std::vector<AxisBinding> game = gameBindings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        const Status s = Input::loadBindings(c.doc);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.code(), c.code);
        EXPECT_NE(s.error().find(c.says), std::string::npos) << s.error();
        // Compares the whole table after each refusal, so a document that was applied in part
        // would show here.
        EXPECT_EQ(Input::bindings(), game);
    }

    AxisBinding unnamed = game[0];
    unnamed.name.clear();
    // The direct calls keep the same rules as the documents: a binding needs a name, and its keys
    // must be real ones.
    EXPECT_EQ(Input::setBinding(unnamed).code(), Code::BadData);
    AxisBinding unknownKey = game[0];
    unknownKey.keys.push_back(Key::Unknown);
    EXPECT_EQ(Input::setBinding(unknownKey).code(), Code::BadData);
    std::vector<AxisBinding> twice = game;
    // game[1] is the brake, so this table names one axis twice; the error has to say which.
    twice.push_back(game[1]);
    const Status dup = Input::setBindings(twice);
    EXPECT_EQ(dup.code(), Code::BadData);
    EXPECT_NE(dup.error().find("\"brake\""), std::string::npos) << dup.error();
    EXPECT_EQ(Input::bindings(), game);
    // After all the refusals the table still works, not just compares equal: S brakes.
    holdOnly({Key::S});
    EXPECT_FLOAT_EQ(Input::getAxis("brake"), 1.0f);
}

namespace {

// A gamepad button's event as a window hands it over (no SDL video, no gamepad open).
void padButton(SDL_GameControllerButton b, bool down) {
    // Sets the button and its state but no device id. The press counts with no gamepad open, so
    // this path needs no SDL device.
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = Uint8(b);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    Input::feedEvent(&e);
}

// The game's actions that went down this frame, in table order.
std::vector<std::string> actionsDown() {
    std::vector<std::string> out;
    // Goes through the installed table, so an action that fires without being expected is caught
    // too, as is one that is missing.
    for (const ActionBinding& a : Input::actions())
        if (Input::getActionDown(a.name)) out.push_back(a.name);
    return out;
}

}  // namespace

// Each press reaches the actions it is bound to and no other: a key with no modifier only
// while neither Ctrl nor Alt is held, a chord only with its modifier, a gamepad button.
TEST_F(InputTest, KeysChordsAndPadButtonsPressTheirActionsOnly) {
    using Names = std::vector<std::string>;
    // The names in down are compared as an ordered list, so they must be written in the order of
    // the action table and not in that of the keys.
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::vector<SDL_GameControllerButton> buttons;
        Names down;
    };
    // Shift does not count as a blocking modifier: Shift+Return still selects, while Ctrl+Return
    // does nothing and Alt+Return belongs to the chord. Alt+F11 does nothing, since F11 is bound
    // without a modifier. Left and right Alt are alike.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}},
        {"P", {Key::P}, {}, {"pause"}},
        {"Start", {}, {SDL_CONTROLLER_BUTTON_START}, {"pause"}},
        {"C and Y", {Key::C}, {SDL_CONTROLLER_BUTTON_Y}, {"camera"}},
        {"X", {}, {SDL_CONTROLLER_BUTTON_X}, {"reset"}},
        {"left shoulder", {}, {SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, {"sirens"}},
        {"H", {Key::H}, {}, {"sirens"}},
        {"Return", {Key::Return}, {}, {"ui.select"}},
        {"Shift+Return", {Key::LeftShift, Key::Return}, {}, {"ui.select"}},
        {"Alt+Return", {Key::LeftAlt, Key::Return}, {}, {"fullscreen"}},
        {"right Alt+Return", {Key::RightAlt, Key::Return}, {}, {"fullscreen"}},
        {"Ctrl+Return", {Key::LeftCtrl, Key::Return}, {}, {}},
        {"F11", {Key::F11}, {}, {"fullscreen"}},
        {"Alt+F11", {Key::LeftAlt, Key::F11}, {}, {}},
        {"F1 and F12", {Key::F1, Key::F12}, {}, {"overlay", "screenshot"}},
        {"A", {}, {SDL_CONTROLLER_BUTTON_A}, {"ui.select"}},
        {"B and Escape", {Key::Escape}, {SDL_CONTROLLER_BUTTON_B}, {"ui.back"}},
        {"the d-pad", {}, {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, {"ui.up", "ui.right"}},
        {"arrows", {Key::Down, Key::Left}, {}, {"ui.down", "ui.left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Input::reset();
        for (Key k : c.keys) Input::simulateKeyDown(k);
        // Keys come by simulation and buttons by fed events, yet both wait for the same frame, so
        // a mixed case goes down at once.
        for (SDL_GameControllerButton b : c.buttons) padButton(b, true);
        Input::newFrame();
        EXPECT_EQ(actionsDown(), c.down);
        for (const std::string& a : c.down) EXPECT_TRUE(Input::getAction(a)) << a;
        // A case without buttons must leave this false, so that keyboard use isn't taken for
        // gamepad use.
        EXPECT_EQ(Input::gamepadUsedThisFrame(), !c.buttons.empty());
        // Nothing new is queued, so this frame parts the edge, which ends, from the hold, which
        // goes on.
        Input::newFrame();
        EXPECT_EQ(actionsDown(), Names{}) << "down for one frame";
        for (const std::string& a : c.down) EXPECT_TRUE(Input::getAction(a)) << a << " still held";
    }
    EXPECT_FALSE(Input::getActionDown("no such action"));

    // A button tapped between two frames is held for one frame and up at the next, as a key is.
    Input::reset();
    padButton(SDL_CONTROLLER_BUTTON_B, true);
    padButton(SDL_CONTROLLER_BUTTON_B, false);
    Input::newFrame();
    EXPECT_TRUE(Input::getPadButtonDown(PadButton::B));
    EXPECT_TRUE(Input::getActionDown("ui.back"));
    Input::newFrame();
    // The release that was held back takes effect now, for the button and for the action bound to
    // it.
    EXPECT_FALSE(Input::getPadButton(PadButton::B));
    EXPECT_FALSE(Input::getAction("ui.back"));
    // The game's names read back as they are written.
    for (const ActionBinding& a : gameActions())
        for (const KeyPress& p : a.keys) EXPECT_EQ(keyPressFromName(keyPressName(p)), p) << keyPressName(p);
}

TEST_F(InputTest, AnActionRemappedByNameKeepsTheOthersAndABadOneIsRefused) {
    // "Ctrl+P" is good by itself, but one unknown name in the list refuses the document.
    EXPECT_EQ(Input::loadBindings(R"({"pause": {"keys": ["Ctrl+P", "Pause"]}})").code(), Code::BadData)
        << "no key is called Pause";
    // Modifier names match in any case. One gamepad list may mix buttons and sticks: Back is
    // stored among the buttons, while RightTrigger becomes an axis source that uses its whole
    // range.
    const Status s = Input::loadBindings(R"({"pause": {"keys": ["ctrl+P"], "gamepad": ["Back", "RightTrigger"]},
                                             "throttle": {"keys": ["T"]}})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(Input::action("pause")->keys, (std::vector<KeyPress>{{Key::P, Modifier::Ctrl}}));
    EXPECT_EQ(Input::action("pause")->padButtons, std::vector<PadButton>{PadButton::Back});
    EXPECT_EQ(Input::action("pause")->padAxes,
              (std::vector<AxisBinding::Stick>{{PadAxis::RightTrigger, AxisBinding::Half::Whole}}));
    holdOnly({Key::P});
    EXPECT_FALSE(Input::getActionDown("pause")) << "P alone no longer pauses";
    // The same key now needs Ctrl; the two calls together show that the chord replaced the plain
    // key and was not added beside it.
    holdOnly({Key::LeftCtrl, Key::P});
    EXPECT_TRUE(Input::getActionDown("pause"));
    holdOnly({Key::T});
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f) << "axes and actions in one document";
    const std::vector<ActionBinding> game = gameActions();
    // Pause is the first action of the game's table, so the loop starts at 1 and checks that the
    // rest kept their bindings.
    for (size_t i = 1; i < game.size(); ++i) EXPECT_EQ(*Input::action(game[i].name), game[i]) << game[i].name;

    struct Case {
        const char* doc;
        const char* says;
    };
    // Taken after the remap, so a refused document must leave the changed pause in place and not
    // fall back to the game's table.
    const std::vector<ActionBinding> before = Input::actions();
    // "combine" is a field of axes but not of actions, and a button such as Y has no halves. In
    // the last case the good camera entry must not be applied, because the reset entry after it is
    // bad.
    for (const Case& c : {Case{R"({"camera": {"combine": "sum"}})", "unknown field \"combine\""},
                          Case{R"({"camera": {"keys": ["Hyper+C"]}})", "unknown key \"Hyper+C\""},
                          Case{R"({"camera": {"gamepad": ["Y+"]}})", "\"Y+\""},
                          Case{R"({"camera": {"keys": "C"}})", "not a list"},
                          Case{R"({"camera": {"keys": ["V"]}, "reset": []})", "action \"reset\""}}) {
        SCOPED_TRACE(c.doc);
        const Status bad = Input::loadBindings(c.doc);
        EXPECT_EQ(bad.code(), Code::BadData);
        EXPECT_NE(bad.error().find(c.says), std::string::npos) << bad.error();
        EXPECT_EQ(Input::actions(), before);
    }
    // Setting a whole table refuses a repeated name, as it does for axes.
    std::vector<ActionBinding> twice = game;
    twice.push_back(game[2]);
    EXPECT_EQ(Input::setActions(twice).code(), Code::BadData);
    ActionBinding unknown = game[0];
    unknown.keys.push_back({Key::Unknown});
    EXPECT_EQ(Input::setAction(unknown).code(), Code::BadData);
    installGameBindings();
    EXPECT_EQ(Input::actions(), game);
}

// A stick pushed past half way presses its action once; it must come back under 0.3 before
// it presses again, so a stick resting near the mark does not repeat. A real (virtual) pad.
TEST_F(InputTest, AGamepadsStickAndButtonsPressActions) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        Engine engine;
        InputSystem* input = engine.addSubsystem<InputSystem>();
        input->beginFrame();
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* joy = SDL_JoystickOpen(index);
        ASSERT_NE(joy, nullptr) << SDL_GetError();
        for (int i = 0; i < 3 && Input::gamepadCount() == 0; ++i) input->beginFrame();
        ASSERT_EQ(Input::gamepadCount(), 1);
        // Sets the stick and runs one frame, so each call is one step of the table below. Negative
        // is up. The clamp keeps the scaled value inside Sint16.
        auto stickY = [&](float v) {
            SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, Sint16(std::clamp(v, -1.0f, 1.0f) * 32767));
            SDL_JoystickUpdate();
            input->beginFrame();
        };
        // y is the raw deflection from -1 to 1, before the dead zone is taken off.
        struct Step {
            float y;
            bool upDown, upHeld;
        };
        // The dead zone takes 0.15 off the raw value, so these raw values read about -0.53,
        // -0.41, -0.29 and -0.65 on the stick.
        const std::vector<Step> steps = {{0, false, false},     {-0.6f, true, true},  {-0.6f, false, true},
                                         {-0.5f, false, true},  {-0.4f, false, false}, {-0.7f, true, true},
                                         {0, false, false}};
        // The stated readings fit (raw - 0.15) / 0.85. Raw 0.6 reads 0.53 and passes the press
        // mark of 0.5. Raw 0.5 reads 0.41, under that mark but above the release mark of 0.3, so
        // the action stays held. Raw 0.4 reads 0.29 and lets go, which allows 0.7 to press anew.
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            stickY(steps[i].y);
            EXPECT_EQ(Input::getActionDown("ui.up"), steps[i].upDown);
            EXPECT_EQ(Input::getAction("ui.up"), steps[i].upHeld);
            EXPECT_FALSE(Input::getAction("ui.down"));
            // The pad counts as used in the frame of a press alone; a stick that is merely held
            // over does not keep reporting use.
            EXPECT_EQ(Input::gamepadUsedThisFrame(), steps[i].upDown);
        }
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 1);
        SDL_JoystickUpdate();
        input->beginFrame();
        EXPECT_TRUE(Input::getActionDown("pause"));
        // A pad that goes while a button is held lets go of it.
        SDL_JoystickClose(joy);
        SDL_JoystickDetachVirtual(index);
        for (int i = 0; i < 3 && Input::gamepadCount() > 0; ++i) input->beginFrame();
        EXPECT_EQ(Input::gamepadCount(), 0);
        input->beginFrame();
        // No button-up was sent, so it is the loss of the pad that releases the action; otherwise
        // pause would stay held for good.
        EXPECT_FALSE(Input::getAction("pause"));
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
