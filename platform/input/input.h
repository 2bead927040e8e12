// Keys, pointer, touches, gamepads and the named driving axes.
//
// State changes once per frame, in InputSystem::beginFrame (phase 1 of the
// frame): getKeyDown/getKeyUp are true for exactly the frame in which the key
// went down/up; getKey while it is held. The back key is Key::Escape.
//
// Driving axes, by name:
//   "throttle"  0..1   W, Up, gamepad right trigger or left stick up
//   "brake"     0..1   S, Down, gamepad left trigger or left stick down
//   "steer"    -1..1   A/Left (-1), D/Right (+1, a right turn), gamepad left stick x
//   "handbrake" 0..1   Space, gamepad A or right shoulder
// An axis reads the strongest of its sources (steer: their sum, clamped),
// including the on-screen buttons' value set with setVirtualAxis. An override
// (the console's `axis`) replaces every source until cleared. Unknown axis
// names read 0.
//
// The InputSystem reads SDL's events while SDL video is initialised, and
// otherwise only the simulated input below, so headless runs and tests drive
// it the same way. Either it polls SDL's queue itself (the default), or the
// window drains the queue and hands each event to Input::feedEvent (the game
// program does this: Window::pumpEvents(..., Input::feedEvent)); events fed
// between two frames count for the next one.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Key {
    Unknown,
    Escape, Space, Return, Tab, Backspace,
    Up, Down, Left, Right,
    LeftShift, RightShift, LeftCtrl, RightCtrl,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Count
};

// Names as the console writes them: "Escape", "Space", "Return", "W", "Up", "F12", "0".."9" ...
// keyFromName is case-insensitive and also takes "esc", "enter" and "back" (Escape).
Key keyFromName(std::string_view name);
std::string keyName(Key key);

struct Touch {
    int64_t id = 0;
    Vec2 position;             // window pixels, origin top left
    enum class Phase { Began, Moved, Stationary, Ended } phase = Phase::Began;
};

class Input {
public:
    static bool getKeyDown(Key key);
    static bool getKey(Key key);
    static bool getKeyUp(Key key);
    static bool anyKeyDown();

    static float getAxis(std::string_view name);
    static void setVirtualAxis(std::string_view name, float value);
    static void setAxisOverride(std::string_view name, float value);
    static void clearAxisOverride(std::string_view name);
    static void clearAxisOverrides();
    static bool hasAxisOverride(std::string_view name);

    // Simulated keys: a tap goes down at the next frame and up at the one after.
    static void simulateKey(Key key);
    static void simulateKeyDown(Key key);   // held from the next frame until simulateKeyUp
    static void simulateKeyUp(Key key);

    // Pointer: the mouse, or the first touch. Window pixels, origin top left.
    static Vec2 pointerPosition();
    static bool pointerDown();
    static bool pointerPressedThisFrame();
    static bool pointerReleasedThisFrame();
    static void simulatePointer(Vec2 position, bool down);   // applied at the next frame

    static int touchCount();
    static Touch touch(int index);          // a default Touch when out of range

    static int gamepadCount();

    // Window focus: true at start. focusLostThisFrame/focusGainedThisFrame are
    // true for the one frame in which the change is seen.
    static bool hasFocus();
    static bool focusLostThisFrame();
    static bool focusGainedThisFrame();
    static void simulateFocus(bool focused);   // applied at the next frame

    // Called with each SDL_Event (as const void*) the InputSystem polls, after it has used it.
    using EventHook = std::function<void(const void* sdlEvent)>;
    static int addEventHook(EventHook hook);
    static void removeEventHook(int id);

    // Takes one SDL_Event (as const void*) drained by someone else (the window).
    static void feedEvent(const void* sdlEvent);

    // Forgets every key, pointer, touch, virtual axis and override (tests, scene reset).
    static void reset();
    // Applies queued simulated input and starts a new frame of key states
    // (InputSystem::beginFrame calls this; tests without an engine may too).
    static void newFrame();
};

// Reads devices at the start of every frame. A window-close request asks the engine to quit.
class InputSystem final : public Subsystem {
public:
    struct Config {
        bool pollSdl = true;      // false: the window feeds events through Input::feedEvent
    };
    explicit InputSystem(Config config);
    InputSystem();
    ~InputSystem() override;
    void beginFrame() override;

private:
    Config m_config;
    bool m_sdl = false;
};

}  // namespace platform
