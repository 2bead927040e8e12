// Keys, pointer, touches, gamepads and named axes.
//
// State changes once per frame, in InputSystem::beginFrame (phase 1 of the
// frame): getKeyDown/getKeyUp are true for exactly the frame in which the key
// went down/up; getKey while it is held. The back key is Key::Escape.
//
// Named axes ("throttle", "steer" ...) read what their binding lists: keys,
// gamepad axes and buttons (AxisBinding below). Named actions ("pause",
// "ui.select" ...) are presses that do one thing, read as a key is (held, down
// this frame) from their keys, key chords, buttons and stick halves
// (ActionBinding). The engine ships no bindings; the game installs its tables
// at start and may override one axis or action by name.
// Besides its binding, an axis always reads the value set with setVirtualAxis
// (on-screen buttons). An override (the console's `axis`) replaces every
// source until cleared. An axis with no binding reads its virtual value alone
// (0 when none was set).
//
// The InputSystem reads SDL's events while SDL video is initialised, and
// otherwise only the simulated input below, so headless runs and tests drive
// it the same way. Either it polls SDL's queue itself (the default), or the
// window drains the queue and hands each event to Input::feedEvent (the game
// program does this: Window::pumpEvents(..., Input::feedEvent)); events fed
// between two frames count for the next one. Fed events need no window and no SDL
// video (a headless run's console feeds its touches so).
#pragma once

#include "platform/core/math.h"
#include "platform/core/status.h"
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
    LeftAlt, RightAlt,
    Count
};

// Names as the console writes them: "Escape", "Space", "Return", "W", "Up", "F12", "0".."9" ...
// keyFromName is case-insensitive and also takes "esc", "enter" and "back" (Escape).
Key keyFromName(std::string_view name);
std::string keyName(Key key);

// A key held with an action's key: none, or either key of Shift, Ctrl or Alt.
enum class Modifier { None, Shift, Ctrl, Alt };

// A key of an action, with the modifier that must be held with it: "F11", "Alt+Return".
struct KeyPress {
    Key key = Key::Unknown;
    Modifier modifier = Modifier::None;
    bool operator==(const KeyPress&) const = default;
};
// "Alt+Return", "Ctrl+S", "F11": a modifier ("Shift", "Ctrl" or "Control", "Alt"; any case)
// and "+" before a key name as keyFromName reads it. Key::Unknown when either part is no name.
KeyPress keyPressFromName(std::string_view name);
std::string keyPressName(KeyPress press);

// The first gamepad's axes and buttons, as a binding names them. Sticks read
// -1..1 past a dead zone (y is positive downwards: a stick pushed up reads
// LeftY < 0); triggers read 0..1.
enum class PadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger, Count };
enum class PadButton {
    A, B, X, Y, Back, Guide, Start, LeftStick, RightStick, LeftShoulder, RightShoulder,
    DpadUp, DpadDown, DpadLeft, DpadRight,
    Count
};

// What one named axis reads. Its value, before the override:
//   keys      1 while any of `keys` is held, minus 1 while any of `negativeKeys` is
//   pad axes  each one's value; a half reads only one side of the axis, as 0..1
//             (Negative: max(0, -value), so LeftY Negative is the stick pushed up)
//   buttons   1 while any of `padButtons` is held (left out when there are none)
//   virtual   the value set with setVirtualAxis (0 when none)
// Strongest takes the largest of these (in that order), Sum adds them up; the
// result is clamped to [min, max].
struct AxisBinding {
    enum class Combine { Strongest, Sum };
    enum class Half { Whole, Positive, Negative };
    struct Stick {
        PadAxis axis = PadAxis::LeftX;
        Half half = Half::Whole;
        bool operator==(const Stick&) const = default;
    };

    std::string name;                 // the axis it drives [non-empty]
    Combine combine = Combine::Strongest;
    float min = 0, max = 1;           // [finite, min <= max]
    std::vector<Key> keys;            // [no Key::Unknown]
    std::vector<Key> negativeKeys;
    std::vector<Stick> padAxes;
    std::vector<PadButton> padButtons;

    bool operator==(const AxisBinding&) const = default;
};

// What one named action reads. It is held while any of its sources is:
//   keys      a key with its modifier held; a key with no modifier counts only while
//             neither Ctrl nor Alt is held, so Alt+Return is not Return as well
//   buttons   a gamepad button
//   pad axes  a half of a stick or trigger past 0.5 (Whole reads as Positive); once past,
//             it must come back under 0.3 before it counts again, so a stick resting
//             near the mark does not press over and over
// and down (getActionDown) in the frame one of them goes down: a key's down with its
// modifier held in that frame, a button's down, a half passing 0.5.
struct ActionBinding {
    std::string name;                         // [non-empty]
    std::vector<KeyPress> keys;               // [no Key::Unknown]
    std::vector<PadButton> padButtons;
    std::vector<AxisBinding::Stick> padAxes;

    bool operator==(const ActionBinding&) const = default;
};

// A finger on the screen. SDL's finger events (a real finger, or one the console
// pushes) are queued and applied at the next frame, in order: Began in the frame the
// finger comes down, Moved in a frame it moved, Stationary while it rests, Ended in
// the frame it lifts (the touch is gone at the frame after). A finger that comes down
// and lifts between two frames is Began for one frame and Ended at the next.
struct Touch {
    int64_t id = 0;
    Vec2 position;             // screen pixels (see Input::setScreenSize), origin top left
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

    // The binding table. Bindings are settings, not input state: reset() keeps them.
    // Adds the binding, or replaces the one of the same name. A bad binding (no name,
    // an unknown key, pad axis or button: Code::BadData; a range that is not finite
    // or has min > max: Code::OutOfRange) is refused and the table stays as it was.
    static Status setBinding(AxisBinding binding);
    // Replaces the whole table; all or nothing, as setBinding (a name twice: BadData).
    static Status setBindings(std::vector<AxisBinding> table);
    // Overrides axes and actions by name from a bindings document (JSON), all or nothing:
    //   { "throttle": { "keys": ["W", "Up"], "gamepad": ["RightTrigger", "LeftY-"] },
    //     "steer": { "combine": "sum", "range": [-1, 1], "keys": ["D", "Right"],
    //                "negativeKeys": ["A", "Left"], "gamepad": ["LeftX"] } }
    // Each member names an axis; a field given replaces that field of the axis's
    // binding, a field left out keeps it (a new axis starts from AxisBinding's
    // defaults: strongest, [0, 1], no sources). Keys are named as keyFromName reads them;
    // "gamepad" lists buttons ("A", "RightShoulder", "DpadUp" ...) and axes ("LeftX",
    // "RightTrigger" ...; "+" or "-" after an axis reads that half only).
    // A member that names an action of the action table remaps that action instead: its
    // "keys" take key presses as keyPressFromName reads them ("Alt+Return") and its
    // "gamepad" buttons and stick halves ("LeftY-"; a whole axis reads its + half); an action
    // has no "combine", "range" or "negativeKeys".
    // A document that is not JSON, an unknown field, name or combine: Code::BadData.
    static Status loadBindings(std::string_view json);
    // The binding of that axis, or nullptr; valid until the table next changes.
    static const AxisBinding* binding(std::string_view name);
    static const std::vector<AxisBinding>& bindings();
    static void clearBindings();

    // Actions: held, and down in the frame it went down (false for a name not in the table).
    static bool getAction(std::string_view name);
    static bool getActionDown(std::string_view name);
    // The action table, checked as the axis table is (no name, an unknown key, modifier,
    // button or axis: Code::BadData; a name twice: BadData); reset() keeps it.
    static Status setAction(ActionBinding action);
    static Status setActions(std::vector<ActionBinding> table);
    static const ActionBinding* action(std::string_view name);   // or nullptr
    static const std::vector<ActionBinding>& actions();
    static void clearActions();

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
    // SDL places a finger in 0..1 of the screen; touches are kept in screen pixels, the
    // UI's units, scaled by what `size` answers. The program hands it the renderer's
    // screen size (the window's drawable, or the headless screen), so a headless run maps
    // fingers as a window of that size would. Without it (or while it answers no size):
    // the event's window in pixels, else 1280x720. A setting: reset() keeps it.
    static void setScreenSize(std::function<Vec2()> size);

    static int gamepadCount();
    // The gamepad's buttons this frame, from its button events (the first gamepad's; fed
    // events when none is open), with the key's rule: a press and release between two
    // frames is held for one frame and up at the next.
    static bool getPadButton(PadButton button);
    static bool getPadButtonDown(PadButton button);
    // A gamepad button went down or a stick or trigger half passed 0.5 this frame: the
    // player is on the gamepad (the UI shows its focus then).
    static bool gamepadUsedThisFrame();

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

    // Forgets every key, pointer, touch, virtual axis and override (tests, scene reset);
    // the bindings stay.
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
