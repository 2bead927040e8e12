/*
 * Collects key, pointer, touch, gamepad-button and focus events in queues and turns them into
 * per-frame state when a frame starts. feedEvent, the polling in beginFrame and the simulate calls
 * add to the queues of one shared State, and applyQueued empties them, so a query sees an event
 * only once the next frame has begun. A press and its release that fall between two frames are
 * spread over two, so that the press is seen. Sticks and triggers are not queued but read from the
 * first gamepad in beginFrame. Named axes and actions are worked out on demand from this state and
 * the binding tables.
 */
#include "platform/input/input.h"

#include "platform/core/log.h"

#include <SDL.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace platform {
namespace {

constexpr int kKeyCount = int(Key::Count);
constexpr int kPadAxisCount = int(PadAxis::Count);
constexpr int kPadButtonCount = int(PadButton::Count);
constexpr float kStickDeadZone = 0.15f;

// A key's press or release, from SDL or a simulate call, waiting for a frame to apply it.
struct KeyEvent {
    Key key;
    bool press;
};

// A pointer change waiting for the next frame. With move set only the position is taken and down
// is not looked at.
struct PointerEvent {
    bool move = false;   // position only
    Vec2 position;
    bool down = false;
};

// A finger as SDL reported it, kept until the next frame applies it.
struct TouchEvent {
    enum class Kind { Down, Move, Up };
    int64_t id = 0;
    Vec2 position;
    Kind kind = Kind::Down;
};

// An open controller with SDL's instance id, which names it for as long as it is connected; button
// and removal events carry that id.
struct Pad {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
};

// A gamepad button's press or release, kept until the next frame applies it.
struct PadButtonEvent {
    PadButton button;
    bool press;
};

// Stick and trigger halves, as actions read them: index axis * 2 + (0 positive, 1 negative).
constexpr int kStickHalfCount = kPadAxisCount * 2;
constexpr float kStickPressed = 0.5f;   // a half past this presses its action
constexpr float kStickReleased = 0.3f;  // and must come back under this before it presses again

// The one-frame fields (down, up, pressed, released, lost, gained) are cleared and set again at
// each frame start, while the held ones last until a release is applied. The pending lists are
// queues between frames, so a query has no reason to read them.
struct State {
    std::array<bool, kKeyCount> held{};
    std::array<bool, kKeyCount> down{};
    std::array<bool, kKeyCount> up{};
    std::vector<KeyEvent> pending;       // applied at the next frame
    std::vector<KeyEvent> later;         // applied at the frame after that

    Vec2 pointer;
    bool pointerHeld = false, pointerPressed = false, pointerReleased = false;
    std::vector<PointerEvent> pointerPending;

    std::vector<Touch> touches;
    std::vector<TouchEvent> touchPending;   // applied at the next frame
    std::function<Vec2()> screenSize;       // settings: reset() keeps it

    // std::less<> lets these maps be searched with a string_view without building a string for
    // each query.
    std::map<std::string, float, std::less<>> virtualAxes;
    std::map<std::string, float, std::less<>> overrides;

    // In the order they were connected. Only the front one feeds the axes and buttons, and when it
    // is removed the next one takes its place.
    std::vector<Pad> pads;
    // First gamepad's sticks and triggers as read this frame.
    std::array<float, kPadAxisCount> padAxes{};
    // Its buttons, from their events (as keys are).
    std::array<bool, kPadButtonCount> padHeld{};
    std::array<bool, kPadButtonCount> padDown{};
    std::array<bool, kPadButtonCount> padUp{};
    std::vector<PadButtonEvent> padPending;   // applied at the next frame
    // Stick halves past the press mark (until back under the release mark), and those that got
    // there this frame.
    std::array<bool, kStickHalfCount> stickLatched{};
    std::array<bool, kStickHalfCount> stickPressed{};

    std::vector<AxisBinding> bindings;   // settings: reset() keeps them
    std::vector<ActionBinding> actions;  // settings too

    bool focus = true, focusLost = false, focusGained = false;
    std::vector<bool> focusPending;

    std::vector<std::pair<int, Input::EventHook>> hooks;
    // Only ever counts up, so the id of a removed hook is not handed out again and a stale id
    // cannot remove someone else's hook.
    int nextHook = 1;
};

// The one State behind all the static Input calls, built on first use. Nothing here locks it, so
// events, frames and queries need to stay on one thread.
State& st() {
    static State s;
    return s;
}

// Guards the arrays indexed by Key: Unknown and values outside the enum are refused, which lets
// queries and simulate calls take any value without reading past the end.
bool valid(Key k) { return int(k) > int(Key::Unknown) && int(k) < kKeyCount; }

// Canonical names, indexed by Key.
const std::array<const char*, kKeyCount>& names() {
    // Filled once, on the first call. A key added to the enum needs its line here too, else
    // keyName returns an empty string for it.
    static const std::array<const char*, kKeyCount> n = [] {
        std::array<const char*, kKeyCount> a{};
        a.fill("");
        a[int(Key::Unknown)] = "Unknown";
        a[int(Key::Escape)] = "Escape";
        a[int(Key::Space)] = "Space";
        a[int(Key::Return)] = "Return";
        a[int(Key::Tab)] = "Tab";
        a[int(Key::Backspace)] = "Backspace";
        a[int(Key::Up)] = "Up";
        a[int(Key::Down)] = "Down";
        a[int(Key::Left)] = "Left";
        a[int(Key::Right)] = "Right";
        a[int(Key::LeftShift)] = "LeftShift";
        a[int(Key::RightShift)] = "RightShift";
        a[int(Key::LeftCtrl)] = "LeftCtrl";
        a[int(Key::RightCtrl)] = "RightCtrl";
        static const char* letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                        "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
        // Relies on A to Z being consecutive in Key, as the digits and F keys below must be;
        // fromScancode counts on the same order.
        for (int i = 0; i < 26; ++i) a[int(Key::A) + i] = letters[i];
        static const char* digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        for (int i = 0; i < 10; ++i) a[int(Key::Alpha0) + i] = digits[i];
        static const char* fkeys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
        for (int i = 0; i < 12; ++i) a[int(Key::F1) + i] = fkeys[i];
        a[int(Key::LeftAlt)] = "LeftAlt";
        a[int(Key::RightAlt)] = "RightAlt";
        return a;
    }();
    return n;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The parameter is unsigned because std::tolower is undefined for a negative char, which a
    // byte above 127 would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Maps physical key positions, not the letters of the user's layout. SDL numbers its digits 1 to 9
// and then 0, so 0 has its own case: SDL_SCANCODE_3 lies 2 past SDL_SCANCODE_1 and becomes Alpha1
// + 2, while 0 counted that way would land past Alpha9.
Key fromScancode(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return Key(int(Key::A) + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return Key(int(Key::Alpha1) + (sc - SDL_SCANCODE_1));
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return Key(int(Key::F1) + (sc - SDL_SCANCODE_F1));
    switch (sc) {
    case SDL_SCANCODE_0: return Key::Alpha0;
    case SDL_SCANCODE_ESCAPE:
    case SDL_SCANCODE_AC_BACK: return Key::Escape;   // a phone's back button
    case SDL_SCANCODE_SPACE: return Key::Space;
    // Both Enter keys share one Key and so one held flag: with both down, letting go of either one
    // ends Return.
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return Key::Return;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_LSHIFT: return Key::LeftShift;
    case SDL_SCANCODE_RSHIFT: return Key::RightShift;
    case SDL_SCANCODE_LCTRL: return Key::LeftCtrl;
    case SDL_SCANCODE_RCTRL: return Key::RightCtrl;
    case SDL_SCANCODE_LALT: return Key::LeftAlt;
    case SDL_SCANCODE_RALT: return Key::RightAlt;
    default: return Key::Unknown;
    }
}

float stick(Sint16 v) {
    float f = std::clamp(float(v) / 32767.0f, -1.0f, 1.0f);
    if (std::abs(f) < kStickDeadZone) return 0;
    // Rescale past the dead zone so small deflections start from 0.
    return (f > 0 ? f - kStickDeadZone : f + kStickDeadZone) / (1.0f - kStickDeadZone);
}

// No dead zone and no rescaling: a trigger rests at 0, so a raw 16384 reads as about 0.5.
float trigger(Sint16 v) { return std::clamp(float(v) / 32767.0f, 0.0f, 1.0f); }

// SDL's names for PadAxis and PadButton, in their order.
constexpr SDL_GameControllerAxis kSdlAxes[kPadAxisCount] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
// Indexed by PadButton, so a new button needs its entry at the same place in this table and in
// kPadButtonNames.
constexpr SDL_GameControllerButton kSdlButtons[kPadButtonCount] = {
    SDL_CONTROLLER_BUTTON_A,           SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,           SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_START,       SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,   SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};

// The names a bindings document gives them, in the same order.
constexpr const char* kPadAxisNames[kPadAxisCount] = {"LeftX", "LeftY", "RightX", "RightY", "LeftTrigger", "RightTrigger"};
constexpr const char* kPadButtonNames[kPadButtonCount] = {
    "A", "B", "X", "Y", "Back", "Guide", "Start", "LeftStick", "RightStick", "LeftShoulder", "RightShoulder",
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// The first gamepad's sticks and triggers (its buttons come as events).
void readPads() {
    State& s = st();
    // Zeroed first, so that the last deflection of a gamepad that has gone does not live on as
    // input.
    s.padAxes.fill(0);
    if (s.pads.empty() || !s.pads.front().controller) return;
    SDL_GameController* c = s.pads.front().controller;
    for (int i = 0; i < kPadAxisCount; ++i) {
        const Sint16 raw = SDL_GameControllerGetAxis(c, kSdlAxes[i]);
        // Triggers must skip stick(), whose dead zone would swallow the first 15 percent of the
        // pull.
        const bool isTrigger = i == int(PadAxis::LeftTrigger) || i == int(PadAxis::RightTrigger);
        s.padAxes[size_t(i)] = isTrigger ? trigger(raw) : stick(raw);
    }
}

// The PadButton of SDL's button, or Count for one the game does not name.
PadButton fromSdlButton(int b) {
    for (int i = 0; i < kPadButtonCount; ++i)
        if (kSdlButtons[i] == b) return PadButton(i);
    return PadButton::Count;
}

// Whether a button event counts: it comes from the first gamepad, or (fed, with no gamepad
// open) from anywhere.
bool fromFirstPad(SDL_JoystickID which) {
    const auto& pads = st().pads;
    return pads.empty() || pads.front().id == which;
}

// The first gamepad went: what it held is let go at the next frame.
void releasePadButtons() {
    State& s = st();
    for (int i = 0; i < kPadButtonCount; ++i)
        if (s.padHeld[size_t(i)]) s.padPending.push_back({PadButton(i), false});
}

void closePads() {
    for (Pad& p : st().pads)
        if (p.controller) SDL_GameControllerClose(p.controller);
    st().pads.clear();
}

// The size a finger's 0..1 place is scaled by: the size the program gave, else the
// event's window in pixels, else the headless screen's default.
Vec2 touchScreenSize(uint32_t windowId) {
    // Asked again for each finger event, so a resized screen counts at once. A size with a side of
    // 0 or less is passed over and the window is tried.
    if (const auto& source = st().screenSize) {
        const Vec2 size = source();
        if (size.x > 0 && size.y > 0) return size;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Window* w = SDL_GetWindowFromID(windowId);
        // An unknown window id gives null; the window under the mouse stands in for it.
        if (!w) w = SDL_GetMouseFocus();
        int ww = 0, wh = 0;
        if (w) SDL_GetWindowSizeInPixels(w, &ww, &wh);
        if (ww > 0 && wh > 0) return {float(ww), float(wh)};
    }
    return {1280, 720};
}

// SDL gives a finger's place as a fraction of the window. On a 1280 by 720 screen (0.5, 0.25)
// becomes (640, 180). The scaling happens when the event arrives, so a later resize does not move
// a queued touch.
Vec2 touchToPixels(const SDL_TouchFingerEvent& f) {
    const Vec2 size = touchScreenSize(f.windowID);
    return {f.x * size.x, f.y * size.y};
}

void handleEvent(const SDL_Event& e) {
    State& s = st();
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // The system's auto-repeat is dropped: the key is already held, and a repeat is no new
        // press.
        if (e.key.repeat) break;
        Key k = fromScancode(e.key.keysym.scancode);
        if (valid(k)) s.pending.push_back({k, e.type == SDL_KEYDOWN});
        break;
    }
    case SDL_MOUSEMOTION:
        s.pointerPending.push_back({true, {float(e.motion.x), float(e.motion.y)}, false});
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Only the left button drives the pointer; the others leave no trace in the state but
        // still reach the event hooks.
        if (e.button.button == SDL_BUTTON_LEFT)
            s.pointerPending.push_back({false, {float(e.button.x), float(e.button.y)}, e.type == SDL_MOUSEBUTTONDOWN});
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        const TouchEvent::Kind kind = e.type == SDL_FINGERDOWN ? TouchEvent::Kind::Down
                                      : e.type == SDL_FINGERUP ? TouchEvent::Kind::Up
                                                               : TouchEvent::Kind::Move;
        s.touchPending.push_back({int64_t(e.tfinger.fingerId), touchToPixels(e.tfinger), kind});
        break;
    }
    case SDL_CONTROLLERDEVICEADDED:
        // In this event "which" is a device index, valid for opening only; in the removal and
        // button events it is the instance id. Hence the id is asked for once the controller is
        // open.
        if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which)) {
            SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
            bool known = std::any_of(s.pads.begin(), s.pads.end(), [&](const Pad& p) { return p.id == id; });
            // SDL returns the same controller when it is opened again and counts the opens, so
            // this close only gives back the extra one and the stored pointer stays valid.
            if (known) SDL_GameControllerClose(c);
            else {
                s.pads.push_back({c, id});
                log::info(std::string("input: gamepad connected: ") + (SDL_GameControllerName(c) ? SDL_GameControllerName(c) : "?"));
            }
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const PadButton b = fromSdlButton(e.cbutton.button);
        // Buttons the game has no name for and those of a second gamepad are dropped here, so each
        // queued button is a valid index into the button arrays.
        if (b != PadButton::Count && fromFirstPad(e.cbutton.which))
            s.padPending.push_back({b, e.type == SDL_CONTROLLERBUTTONDOWN});
        break;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = std::find_if(s.pads.begin(), s.pads.end(), [&](const Pad& p) { return p.id == e.cdevice.which; });
        if (it != s.pads.end()) {
            // Only the first gamepad's buttons are tracked, so another one leaving has nothing to
            // let go.
            if (it == s.pads.begin()) releasePadButtons();
            SDL_GameControllerClose(it->controller);
            s.pads.erase(it);
            log::info("input: gamepad disconnected");
        }
        break;
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) s.focusPending.push_back(false);
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) s.focusPending.push_back(true);
        else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            // Closing a window only asks the running engine to quit; the input state is left as it
            // is.
            if (Engine* eng = Engine::current()) eng->requestQuit();
        }
        break;
    case SDL_QUIT:
        if (Engine* eng = Engine::current()) eng->requestQuit();
        break;
    default:
        break;
    }
}

// 1 when at least one key is held, however many are: two keys bound to the same side do not add up
// to 2.
float anyKey(const std::vector<Key>& keys) {
    return std::any_of(keys.begin(), keys.end(), [](Key k) { return Input::getKey(k); }) ? 1.0f : 0.0f;
}

// A half comes out as a value from 0 up, whichever way it points. With the axis at -0.7, Negative
// gives 0.7, Positive gives 0 and Whole gives -0.7.
float stickValue(const AxisBinding::Stick& a) {
    const float v = st().padAxes[size_t(a.axis)];
    switch (a.half) {
    case AxisBinding::Half::Positive: return std::max(0.0f, v);
    case AxisBinding::Half::Negative: return std::max(0.0f, -v);
    case AxisBinding::Half::Whole: break;
    }
    return v;
}

const AxisBinding* findBinding(std::string_view name) {
    for (const AxisBinding& b : st().bindings)
        if (b.name == name) return &b;
    return nullptr;
}

const ActionBinding* findAction(std::string_view name) {
    for (const ActionBinding& a : st().actions)
        if (a.name == name) return &a;
    return nullptr;
}

// Place of a half in stickLatched and stickPressed: the negative half of LeftY, axis 1, is 1 * 2 +
// 1 = 3. A whole axis shares the positive half's place, so an action bound to plain "LeftY"
// answers to the positive side only.
int stickHalfIndex(const AxisBinding::Stick& a) {
    return int(a.axis) * 2 + (a.half == AxisBinding::Half::Negative ? 1 : 0);
}

// Either the left or the right key will do. `except` leaves one key out of the test, so that a
// modifier key bound as an action of its own does not block itself.
bool modifierHeld(Modifier m, Key except = Key::Unknown) {
    auto held = [&](Key a, Key b) { return (a != except && Input::getKey(a)) || (b != except && Input::getKey(b)); };
    switch (m) {
    case Modifier::Shift: return held(Key::LeftShift, Key::RightShift);
    case Modifier::Ctrl: return held(Key::LeftCtrl, Key::RightCtrl);
    case Modifier::Alt: return held(Key::LeftAlt, Key::RightAlt);
    case Modifier::None: break;
    }
    return false;
}

// A plain key counts while neither Ctrl nor Alt is held (other than the key itself).
bool modifierMet(const KeyPress& p) {
    // Only the named modifier is asked for, so Ctrl+Z also counts while Shift is held. A plain key
    // ignores Shift as well: Z counts with Shift down, but not with Ctrl or Alt.
    if (p.modifier != Modifier::None) return modifierHeld(p.modifier);
    return !modifierHeld(Modifier::Ctrl, p.key) && !modifierHeld(Modifier::Alt, p.key);
}

std::string inQuotes(std::string_view s) {
    std::string q(1, '"');   // appended, not "\"" + s: GCC 12 warns falsely (-Wrestrict) on that
    q.append(s);
    q += '"';
    return q;
}

// Holds as long as None comes first and Alt last in the enum; a modifier added after Alt would be
// refused here.
bool validModifier(Modifier m) { return int(m) >= int(Modifier::None) && int(m) <= int(Modifier::Alt); }

// Keeps bad values out of the table: getAction and getActionDown index the button and stick arrays
// with these numbers and do not test them again.
Status checkAction(const ActionBinding& a) {
    if (a.name.empty()) return Status::fail(Code::BadData, "an action binding has no name");
    const std::string at = "action " + inQuotes(a.name) + ": ";
    for (const KeyPress& p : a.keys) {
        if (!valid(p.key)) return Status::fail(Code::BadData, at + "key " + std::to_string(int(p.key)) + " is no key");
        if (!validModifier(p.modifier))
            return Status::fail(Code::BadData, at + "modifier " + std::to_string(int(p.modifier)) + " is no modifier");
    }
    for (PadButton p : a.padButtons)
        if (int(p) < 0 || int(p) >= kPadButtonCount)
            return Status::fail(Code::BadData, at + "gamepad button " + std::to_string(int(p)) + " is no button");
    for (const AxisBinding::Stick& s : a.padAxes) {
        if (int(s.axis) < 0 || int(s.axis) >= kPadAxisCount)
            return Status::fail(Code::BadData, at + "gamepad axis " + std::to_string(int(s.axis)) + " is no axis");
        if (int(s.half) < 0 || int(s.half) > int(AxisBinding::Half::Negative))
            return Status::fail(Code::BadData, at + "an axis half " + std::to_string(int(s.half)) + " is no half");
    }
    return Status::ok();
}

Status checkBinding(const AxisBinding& b) {
    if (b.name.empty()) return Status::fail(Code::BadData, "an axis binding has no name");
    const std::string at = "binding " + inQuotes(b.name) + ": ";
    // Finiteness is tested by itself because a NaN would slip through min > max. getAxis hands
    // both bounds to std::clamp, which needs them in order.
    if (!std::isfinite(b.min) || !std::isfinite(b.max) || b.min > b.max)
        return Status::fail(Code::OutOfRange, at + "range [" + std::to_string(b.min) + ", " + std::to_string(b.max) +
                                                  "] is not a finite range with min <= max");
    for (const auto* keys : {&b.keys, &b.negativeKeys})
        for (Key k : *keys)
            if (!valid(k)) return Status::fail(Code::BadData, at + "key " + std::to_string(int(k)) + " is no key");
    for (const AxisBinding::Stick& a : b.padAxes) {
        if (int(a.axis) < 0 || int(a.axis) >= kPadAxisCount)
            return Status::fail(Code::BadData, at + "gamepad axis " + std::to_string(int(a.axis)) + " is no axis");
        if (int(a.half) < 0 || int(a.half) > int(AxisBinding::Half::Negative))
            return Status::fail(Code::BadData, at + "an axis half " + std::to_string(int(a.half)) + " is no half");
    }
    for (PadButton p : b.padButtons)
        if (int(p) < 0 || int(p) >= kPadButtonCount)
            return Status::fail(Code::BadData, at + "gamepad button " + std::to_string(int(p)) + " is no button");
    // Sum must stay the last value of Combine for this test to hold, as Negative must for the
    // halves above.
    if (int(b.combine) < 0 || int(b.combine) > int(AxisBinding::Combine::Sum))
        return Status::fail(Code::BadData, at + "combine " + std::to_string(int(b.combine)) + " is no rule");
    return Status::ok();
}

// A gamepad source of a bindings document: a button ("A", "DpadUp"), an axis ("LeftX"), or
// one half of an axis ("LeftY-"). False for a name that is none of these.
bool readPadSource(const std::string& n, std::vector<AxisBinding::Stick>& axes, std::vector<PadButton>& buttons) {
    // "LeftY-" is cut to "lefty" with the half Negative and is added as an axis source. Case does
    // not matter. A lone "-" leaves an empty name, which matches nothing.
    std::string base = lower(n);
    AxisBinding::Half half = AxisBinding::Half::Whole;
    if (!base.empty() && (base.back() == '+' || base.back() == '-')) {
        half = base.back() == '+' ? AxisBinding::Half::Positive : AxisBinding::Half::Negative;
        base.pop_back();
    }
    for (int i = 0; i < kPadAxisCount; ++i)
        if (lower(kPadAxisNames[i]) == base) {
            axes.push_back({PadAxis(i), half});
            return true;
        }
    // Skipped altogether when a sign was given: a button has no halves, so "A+" is an unknown name
    // and not button A.
    for (int i = 0; i < kPadButtonCount && half == AxisBinding::Half::Whole; ++i)
        if (lower(kPadButtonNames[i]) == base) {
            buttons.push_back(PadButton(i));
            return true;
        }
    return false;
}

// A member of a bindings document that names an action, applied over `a` (its binding so far).
Status readAction(const nlohmann::json& j, ActionBinding& a) {
    // A field that is present replaces its whole list and an absent one keeps what `a` came with:
    // {"keys": ["Ctrl+Z"]} swaps the keys and leaves the gamepad sources alone. `a` may be half
    // changed on failure, so callers pass a copy.
    const std::string at = "action " + inQuotes(a.name) + ": ";
    if (!j.is_object()) return Status::fail(Code::BadData, at + "not an object");
    for (const auto& [field, v] : j.items()) {
        if (field != "keys" && field != "gamepad")
            return Status::fail(Code::BadData, at + "unknown field " + inQuotes(field) + " (keys, gamepad)");
        if (!v.is_array()) return Status::fail(Code::BadData, at + inQuotes(field) + " is not a list");
        std::vector<std::string> list;
        for (const auto& e : v) {
            if (!e.is_string())
                return Status::fail(Code::BadData, at + inQuotes(field) + " holds a value that is not text");
            list.push_back(e.get<std::string>());
        }
        if (field == "keys") {
            a.keys.clear();
            for (const std::string& n : list) {
                const KeyPress p = keyPressFromName(n);
                if (p.key == Key::Unknown) return Status::fail(Code::BadData, at + "unknown key " + inQuotes(n));
                a.keys.push_back(p);
            }
        } else {
            // One "gamepad" list fills both the axes and the buttons, so both are emptied even
            // when the new names are all of one sort.
            a.padAxes.clear();
            a.padButtons.clear();
            for (const std::string& n : list)
                if (!readPadSource(n, a.padAxes, a.padButtons))
                    return Status::fail(Code::BadData, at + "unknown gamepad axis or button " + inQuotes(n));
        }
    }
    return checkAction(a);
}

// One member of a bindings document applied over `b` (the axis's binding so far).
Status readBinding(const nlohmann::json& j, AxisBinding& b) {
    const std::string at = "binding " + inQuotes(b.name) + ": ";
    if (!j.is_object()) return Status::fail(Code::BadData, at + "not an object");
    // Reads a list of texts and stops at the first value that is something else; `field` serves
    // the error text only.
    auto names = [&](const nlohmann::json& v, const char* field, std::vector<std::string>& out) -> Status {
        if (!v.is_array()) return Status::fail(Code::BadData, at + inQuotes(field) + " is not a list");
        for (const auto& e : v) {
            if (!e.is_string()) return Status::fail(Code::BadData, at + inQuotes(field) + " holds a value that is not text");
            out.push_back(e.get<std::string>());
        }
        return Status::ok();
    };
    for (const auto& [field, v] : j.items()) {
        if (field == "combine") {
            // A value that is not text becomes an empty string and so ends in the error below,
            // which prints the value as it was written.
            const std::string c = v.is_string() ? lower(v.get<std::string>()) : std::string();
            if (c == "strongest") b.combine = AxisBinding::Combine::Strongest;
            else if (c == "sum") b.combine = AxisBinding::Combine::Sum;
            else return Status::fail(Code::BadData, at + "\"combine\" is " + v.dump() + ", not \"strongest\" or \"sum\"");
        } else if (field == "range") {
            if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
                return Status::fail(Code::BadData, at + "\"range\" is " + v.dump() + ", not [min, max]");
            // Read as double first: 1e39 is a fine JSON number but too large for a float, and
            // converting it would be undefined.
            const double lo = v[0].get<double>(), hi = v[1].get<double>();
            constexpr double kFloatMax = std::numeric_limits<float>::max();
            if (!(std::fabs(lo) <= kFloatMax && std::fabs(hi) <= kFloatMax))
                return Status::fail(Code::OutOfRange, at + "\"range\" " + v.dump() + " is beyond a float");
            b.min = float(lo);
            b.max = float(hi);
        } else if (field == "keys" || field == "negativeKeys") {
            std::vector<std::string> list;
            if (Status s = names(v, field.c_str(), list); !s) return s;
            // "keys" pulls the axis towards 1 and "negativeKeys" towards -1; the two lists are
            // replaced independently.
            std::vector<Key>& keys = field == "keys" ? b.keys : b.negativeKeys;
            keys.clear();
            for (const std::string& n : list) {
                const Key k = keyFromName(n);
                if (k == Key::Unknown) return Status::fail(Code::BadData, at + "unknown key " + inQuotes(n));
                keys.push_back(k);
            }
        } else if (field == "gamepad") {
            std::vector<std::string> list;
            if (Status s = names(v, "gamepad", list); !s) return s;
            b.padAxes.clear();
            b.padButtons.clear();
            for (const std::string& n : list)
                if (!readPadSource(n, b.padAxes, b.padButtons))
                    return Status::fail(Code::BadData, at + "unknown gamepad axis or button " + inQuotes(n));
        } else {
            return Status::fail(Code::BadData, at + "unknown field " + inQuotes(field) +
                                                   " (combine, range, keys, negativeKeys, gamepad)");
        }
    }
    // Rules that span fields are left to this last check: a range of [1, -1] is read without
    // complaint and refused here.
    return checkBinding(b);
}

// A name nobody has set counts as 0, and looking it up does not add it to the map.
float named(const std::map<std::string, float, std::less<>>& m, std::string_view name) {
    auto it = m.find(name);
    return it == m.end() ? 0.0f : it->second;
}

}  // namespace

// Ignores case and tries the aliases before the canonical names, so "back" means Escape here.
// "Alpha7" is turned into Alpha0 + 7, the same key that plain "7" finds in the table.
Key keyFromName(std::string_view name) {
    std::string n = lower(name);
    if (n == "esc" || n == "back") return Key::Escape;
    if (n == "enter") return Key::Return;
    if (n.size() == 6 && n.rfind("alpha", 0) == 0 && std::isdigit(static_cast<unsigned char>(n[5])))
        return Key(int(Key::Alpha0) + (n[5] - '0'));
    const auto& a = names();
    for (int i = int(Key::Unknown) + 1; i < kKeyCount; ++i)
        if (lower(a[size_t(i)]) == n) return Key(i);
    return Key::Unknown;
}

// Tests the range itself instead of using valid(), because Unknown has a name in the table too.
std::string keyName(Key key) {
    if (int(key) < 0 || int(key) >= kKeyCount) return "Unknown";
    return names()[size_t(key)];
}

// Splits at the first '+' and takes one modifier at most. "Ctrl+Z" gives Z with Ctrl;
// "Ctrl+Shift+Z" looks for a key called "Shift+Z", finds none and gives an empty KeyPress. Spaces
// are not trimmed, so "Ctrl + Z" fails as well.
KeyPress keyPressFromName(std::string_view name) {
    const size_t plus = name.find('+');
    if (plus == std::string_view::npos) return {keyFromName(name), Modifier::None};
    const std::string m = lower(name.substr(0, plus));
    Modifier mod = Modifier::None;
    if (m == "shift") mod = Modifier::Shift;
    else if (m == "ctrl" || m == "control") mod = Modifier::Ctrl;
    else if (m == "alt") mod = Modifier::Alt;
    else return {};
    const Key k = keyFromName(name.substr(plus + 1));
    return k == Key::Unknown ? KeyPress{} : KeyPress{k, mod};
}

// Writes the form keyPressFromName reads back, such as "Ctrl+Z".
std::string keyPressName(KeyPress p) {
    switch (p.modifier) {
    case Modifier::Shift: return "Shift+" + keyName(p.key);
    case Modifier::Ctrl: return "Ctrl+" + keyName(p.key);
    case Modifier::Alt: return "Alt+" + keyName(p.key);
    case Modifier::None: break;
    }
    return keyName(p.key);
}

bool Input::getKeyDown(Key key) { return valid(key) && st().down[size_t(key)]; }
bool Input::getKey(Key key) { return valid(key) && st().held[size_t(key)]; }
bool Input::getKeyUp(Key key) { return valid(key) && st().up[size_t(key)]; }
// A pointer press counts as a key here. Gamepad presses do not; gamepadUsedThisFrame answers for
// those.
bool Input::anyKeyDown() {
    const auto& d = st().down;
    return std::any_of(d.begin(), d.end(), [](bool b) { return b; }) || st().pointerPressed;
}

float Input::getAxis(std::string_view name) {
    State& s = st();
    // An override replaces everything, the clamp included, and it works for names that have no
    // binding.
    if (auto it = s.overrides.find(name); it != s.overrides.end()) return it->second;
    const float v = named(s.virtualAxes, name);
    const AxisBinding* b = findBinding(name);
    // Without a binding the virtual value goes out as it was set, with no range applied.
    if (!b) return v;
    // Sources in the order AxisBinding's comment gives. A binding without buttons takes
    // no 0 for them, so its sum is exactly the float steps of the sources it has.
    float r = anyKey(b->keys) - anyKey(b->negativeKeys);
    const bool sum = b->combine == AxisBinding::Combine::Sum;
    // Strongest takes the larger signed value, not the larger magnitude. The virtual value is
    // taken too and is 0 when unset, so before the clamp a negative result comes out only under
    // Sum, or when the virtual value is itself below 0.
    auto take = [&](float x) { r = sum ? r + x : std::max(r, x); };
    for (const AxisBinding::Stick& a : b->padAxes) take(stickValue(a));
    if (!b->padButtons.empty())
        take(std::any_of(b->padButtons.begin(), b->padButtons.end(), [&](PadButton p) { return s.padHeld[size_t(p)]; })
                 ? 1.0f
                 : 0.0f);
    take(v);
    return std::clamp(r, b->min, b->max);
}

// Replaces the binding of the same name in its place or adds a new one, which keeps names unique.
// A binding that fails the check leaves the table untouched.
Status Input::setBinding(AxisBinding binding) {
    if (Status s = checkBinding(binding); !s) return s;
    auto& table = st().bindings;
    for (AxisBinding& b : table)
        if (b.name == binding.name) {
            b = std::move(binding);
            return Status::ok();
        }
    table.push_back(std::move(binding));
    return Status::ok();
}

Status Input::setBindings(std::vector<AxisBinding> table) {
    // Each entry is compared with those before it. The new table is put in only after the loop, so
    // one bad or repeated name leaves the old bindings in force.
    for (size_t i = 0; i < table.size(); ++i) {
        if (Status s = checkBinding(table[i]); !s) return s;
        for (size_t k = 0; k < i; ++k)
            if (table[k].name == table[i].name)
                return Status::fail(Code::BadData, "binding " + inQuotes(table[i].name) + " is in the table twice");
    }
    st().bindings = std::move(table);
    return Status::ok();
}

Status Input::loadBindings(std::string_view json) {
    // With exceptions turned off, a text that does not parse comes back as a discarded value.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded()) return Status::fail(Code::BadData, "bindings: the document is not JSON");
    if (!doc.is_object()) return Status::fail(Code::BadData, "bindings: the document is not an object of axes");
    // Every axis and action is read and checked before any of them replaces its binding.
    std::vector<AxisBinding> read;
    std::vector<ActionBinding> readActions;
    for (const auto& [name, j] : doc.items()) {
        // A member is an action only if an action of that name is already set; any other name is
        // taken as an axis. Actions must therefore be registered before the document is loaded,
        // and a document cannot create one.
        if (const ActionBinding* have = findAction(name)) {
            ActionBinding a = *have;
            if (Status s = readAction(j, a); !s) return s.withContext("bindings");
            readActions.push_back(std::move(a));
            continue;
        }
        // Starts from the present binding, so that a member naming only "range" keeps the keys. An
        // unknown axis starts from the defaults and is added to the table.
        AxisBinding b;
        if (const AxisBinding* have = findBinding(name)) b = *have;
        b.name = name;
        if (Status s = readBinding(j, b); !s) return s.withContext("bindings");
        read.push_back(std::move(b));
    }
    for (AxisBinding& b : read) setBinding(std::move(b)).ignore();   // checked above
    for (ActionBinding& a : readActions) setAction(std::move(a)).ignore();
    return Status::ok();
}

// The pointer leads into the table itself. Adding a binding, loading or replacing the table, or
// clearing it can leave the pointer dangling, so look it up again instead of keeping it.
const AxisBinding* Input::binding(std::string_view name) { return findBinding(name); }
const std::vector<AxisBinding>& Input::bindings() { return st().bindings; }
void Input::clearBindings() { st().bindings.clear(); }

// True while at least one source holds. Modifiers are judged as they are now: with Ctrl+Z bound,
// letting go of Ctrl ends the action though Z is still down.
bool Input::getAction(std::string_view name) {
    const ActionBinding* a = findAction(name);
    if (!a) return false;
    const State& s = st();
    for (const KeyPress& p : a->keys)
        if (getKey(p.key) && modifierMet(p)) return true;
    for (PadButton b : a->padButtons)
        if (s.padHeld[size_t(b)]) return true;
    for (const AxisBinding::Stick& h : a->padAxes)
        if (s.stickLatched[size_t(stickHalfIndex(h))]) return true;
    return false;
}

// Each source reports its own press, so pressing a bound gamepad button while a bound key is held
// counts as down once more. For a chord it is the key's press that counts: Z then Ctrl does not
// trigger Ctrl+Z.
bool Input::getActionDown(std::string_view name) {
    const ActionBinding* a = findAction(name);
    if (!a) return false;
    const State& s = st();
    for (const KeyPress& p : a->keys)
        if (getKeyDown(p.key) && modifierMet(p)) return true;
    for (PadButton b : a->padButtons)
        if (s.padDown[size_t(b)]) return true;
    for (const AxisBinding::Stick& h : a->padAxes)
        if (s.stickPressed[size_t(stickHalfIndex(h))]) return true;
    return false;
}

// Same rule as setBinding: replaced by name or added, and nothing changes when the check fails.
Status Input::setAction(ActionBinding action) {
    if (Status s = checkAction(action); !s) return s;
    auto& table = st().actions;
    for (ActionBinding& a : table)
        if (a.name == action.name) {
            a = std::move(action);
            return Status::ok();
        }
    table.push_back(std::move(action));
    return Status::ok();
}

// All or nothing, as setBindings is.
Status Input::setActions(std::vector<ActionBinding> table) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (Status s = checkAction(table[i]); !s) return s;
        for (size_t k = 0; k < i; ++k)
            if (table[k].name == table[i].name)
                return Status::fail(Code::BadData, "action " + inQuotes(table[i].name) + " is in the table twice");
    }
    st().actions = std::move(table);
    return Status::ok();
}

// Valid only until the action table changes, like the pointer binding() gives.
const ActionBinding* Input::action(std::string_view name) { return findAction(name); }
const std::vector<ActionBinding>& Input::actions() { return st().actions; }
void Input::clearActions() { st().actions.clear(); }

// The value stays until it is set again or reset() runs; a frame start does not clear it.
void Input::setVirtualAxis(std::string_view name, float value) { st().virtualAxes[std::string(name)] = value; }
// Stays in force over keys, gamepad and virtual value until it is cleared or reset() runs.
void Input::setAxisOverride(std::string_view name, float value) { st().overrides[std::string(name)] = value; }
void Input::clearAxisOverride(std::string_view name) {
    auto& m = st().overrides;
    if (auto it = m.find(name); it != m.end()) m.erase(it);
}
void Input::clearAxisOverrides() { st().overrides.clear(); }
bool Input::hasAxisOverride(std::string_view name) { return st().overrides.count(name) > 0; }

// A whole tap: the press goes into the next frame and the release into the one after, so the key
// is held for exactly one frame if nothing else touches it.
void Input::simulateKey(Key key) {
    if (!valid(key)) return;
    st().pending.push_back({key, true});
    st().later.push_back({key, false});
}
void Input::simulateKeyDown(Key key) {
    if (valid(key)) st().pending.push_back({key, true});
}
void Input::simulateKeyUp(Key key) {
    if (valid(key)) st().pending.push_back({key, false});
}

Vec2 Input::pointerPosition() { return st().pointer; }
bool Input::pointerDown() { return st().pointerHeld; }
bool Input::pointerPressedThisFrame() { return st().pointerPressed; }
bool Input::pointerReleasedThisFrame() { return st().pointerReleased; }
// Queued as a button event, not a move. Repeating it with down still true only moves the pointer,
// since a press counts only when the pointer was up.
void Input::simulatePointer(Vec2 position, bool down) { st().pointerPending.push_back({false, position, down}); }

// An empty function is allowed and brings back the window's own size.
void Input::setScreenSize(std::function<Vec2()> size) { st().screenSize = std::move(size); }

int Input::touchCount() { return int(st().touches.size()); }
// The index is a place in the current list, not a finger's id: when an ended touch is dropped,
// those after it move down. Follow a finger across frames by its id. A bad index gives a default
// Touch.
Touch Input::touch(int index) {
    const auto& t = st().touches;
    return index >= 0 && index < int(t.size()) ? t[size_t(index)] : Touch{};
}

int Input::gamepadCount() { return int(st().pads.size()); }

// The range test also turns away Count, the value fromSdlButton gives for a button it does not
// know.
bool Input::getPadButton(PadButton b) { return int(b) >= 0 && int(b) < kPadButtonCount && st().padHeld[size_t(b)]; }
bool Input::getPadButtonDown(PadButton b) { return int(b) >= 0 && int(b) < kPadButtonCount && st().padDown[size_t(b)]; }
// Only fresh presses count: a button kept down, or a stick kept past the mark, no longer does in
// the following frames.
bool Input::gamepadUsedThisFrame() {
    const State& s = st();
    return std::any_of(s.padDown.begin(), s.padDown.end(), [](bool b) { return b; }) ||
           std::any_of(s.stickPressed.begin(), s.stickPressed.end(), [](bool b) { return b; });
}

bool Input::hasFocus() { return st().focus; }
bool Input::focusLostThisFrame() { return st().focusLost; }
bool Input::focusGainedThisFrame() { return st().focusGained; }
// Takes effect at the next frame; repeating the present state reports no change.
void Input::simulateFocus(bool focused) { st().focusPending.push_back(focused); }

// Returns the id that removeEventHook takes. Hooks are called in the order they were added.
int Input::addEventHook(EventHook hook) {
    State& s = st();
    s.hooks.emplace_back(s.nextHook, std::move(hook));
    return s.nextHook++;
}

// An id that is not in the list is ignored, so removing a hook twice does no harm.
void Input::removeEventHook(int id) {
    auto& h = st().hooks;
    h.erase(std::remove_if(h.begin(), h.end(), [id](const auto& p) { return p.first == id; }), h.end());
}

// Drops input state and queued events without reporting anything as released. The open gamepads
// and event hooks stay along with the settings, and focus goes back to true.
void Input::reset() {
    State& s = st();
    s.held.fill(false);
    s.down.fill(false);
    s.up.fill(false);
    s.pending.clear();
    s.later.clear();
    s.pointer = {};
    s.pointerHeld = s.pointerPressed = s.pointerReleased = false;
    s.pointerPending.clear();
    s.touches.clear();
    s.touchPending.clear();
    s.virtualAxes.clear();
    s.overrides.clear();
    s.padAxes.fill(0);
    s.padHeld.fill(false);
    s.padDown.fill(false);
    s.padUp.fill(false);
    s.padPending.clear();
    s.stickLatched.fill(false);
    s.stickPressed.fill(false);
    s.focus = true;
    s.focusLost = s.focusGained = false;
    s.focusPending.clear();
}

namespace {

// Touches that ended last frame go; the others settle until new events move them.
void settleTouches() {
    // Has to run before the new events are applied: afterwards it would turn a fresh Began into
    // Stationary, and drop an Ended touch, before a query could see either.
    auto& t = st().touches;
    t.erase(std::remove_if(t.begin(), t.end(), [](const Touch& x) { return x.phase == Touch::Phase::Ended; }), t.end());
    for (Touch& x : t)
        if (x.phase == Touch::Phase::Began || x.phase == Touch::Phase::Moved) x.phase = Touch::Phase::Stationary;
}

// The fingers' events since the last frame, in order. A finger that went down this
// frame and is lifted again is held for this frame and ends at the next (as a key
// tapped between two frames is), so every touch is seen at least once; its later
// events wait with it.
void applyTouches() {
    State& s = st();
    // The queue is moved out because events that must wait go back into touchPending while this
    // list is walked.
    std::vector<TouchEvent> events = std::move(s.touchPending);
    s.touchPending.clear();
    std::vector<int64_t> waiting;
    for (const TouchEvent& e : events) {
        if (std::find(waiting.begin(), waiting.end(), e.id) != waiting.end()) {
            s.touchPending.push_back(e);
            continue;
        }
        auto it = std::find_if(s.touches.begin(), s.touches.end(), [&](const Touch& t) { return t.id == e.id; });
        // Down, Up, Down from one finger between two frames take three frames: Began in the first,
        // Ended in the second, and a new Began in the third, once settleTouches has removed the
        // ended touch that still carries the same id.
        const bool wait = it != s.touches.end() &&
                          ((e.kind == TouchEvent::Kind::Up && it->phase == Touch::Phase::Began) ||
                           (e.kind == TouchEvent::Kind::Down && it->phase == Touch::Phase::Ended));
        if (wait) {
            waiting.push_back(e.id);
            s.touchPending.push_back(e);
            continue;
        }
        switch (e.kind) {
        case TouchEvent::Kind::Down:
            if (it == s.touches.end()) s.touches.push_back({e.id, e.position, Touch::Phase::Began});
            break;   // a finger already down stays as it is
        case TouchEvent::Kind::Move:
            if (it == s.touches.end() || it->phase == Touch::Phase::Ended) break;
            it->position = e.position;
            // A finger that landed this frame stays Began when it also moves, so the start of the
            // touch is not missed; only its position changes.
            if (it->phase != Touch::Phase::Began) it->phase = Touch::Phase::Moved;
            break;
        case TouchEvent::Kind::Up:
            if (it == s.touches.end()) break;
            it->position = e.position;
            it->phase = Touch::Phase::Ended;
            break;
        }
    }
}

// The gamepad's button events since the last frame, by the keys' rule.
void applyPadButtons() {
    State& s = st();
    s.padDown.fill(false);
    s.padUp.fill(false);
    std::vector<PadButtonEvent> events = std::move(s.padPending);
    s.padPending.clear();
    for (const PadButtonEvent& e : events) {
        const size_t i = size_t(e.button);
        if (e.press) {
            // A press of a button already held changes nothing, so a repeated event does not
            // report a second press.
            if (!s.padHeld[i]) s.padHeld[i] = s.padDown[i] = true;
        } else if (s.padHeld[i]) {
            if (s.padDown[i]) s.padPending.push_back(e);   // pressed and let go between two frames: up at the next
            else {
                s.padHeld[i] = false;
                s.padUp[i] = true;
            }
        }
    }
}

// Each half of each stick and trigger against the press and release marks.
void latchStickHalves() {
    State& s = st();
    s.stickPressed.fill(false);
    for (int axis = 0; axis < kPadAxisCount; ++axis)
        for (int neg = 0; neg < 2; ++neg) {
            // The negative half is the axis with its sign turned, so both halves are measured
            // against the same marks.
            const float v = neg ? -s.padAxes[size_t(axis)] : s.padAxes[size_t(axis)];
            const size_t i = size_t(axis * 2 + neg);
            // Two marks keep a trembling stick from pressing over and over. Readings of 0.55,
            // 0.45, 0.52, 0.25, 0.5 over five frames press in the first, stay latched through the
            // third, free the half in the fourth and press again in the fifth.
            if (s.stickLatched[i] && v < kStickReleased) s.stickLatched[i] = false;
            else if (!s.stickLatched[i] && v >= kStickPressed) s.stickLatched[i] = s.stickPressed[i] = true;
        }
}

// Starts a new frame of key, pointer and touch states from the queued events.
void applyQueued() {
    State& s = st();
    s.down.fill(false);
    s.up.fill(false);
    // The queue is taken out before it is walked because held-back releases are put into pending
    // below. What stood in later moves up now: a key simulated before frame 5 is pressed in frame
    // 5 and its release is applied in frame 6.
    std::vector<KeyEvent> events = std::move(s.pending);
    s.pending = std::move(s.later);
    s.later.clear();
    for (const KeyEvent& e : events) {
        size_t i = size_t(e.key);
        if (e.press) {
            // SDL and a simulate call may both press a key; the second press finds it held and is
            // dropped. A release of a key that is not held is dropped in the same way.
            if (!s.held[i]) {
                s.held[i] = true;
                s.down[i] = true;
            }
        } else if (s.held[i]) {
            if (s.down[i]) {
                // Pressed and released between two frames: held for this frame,
                // up at the next, so getKey sees it once.
                s.pending.insert(s.pending.begin(), e);
            } else {
                s.held[i] = false;
                s.up[i] = true;
            }
        }
    }

    applyPadButtons();
    // Works on padAxes as last read, so readPads has to come before applyQueued for a stick to
    // press in the frame it moves.
    latchStickHalves();

    s.focusLost = s.focusGained = false;
    // Repeats of the present state are skipped. Losing and regaining focus between two frames sets
    // both flags and leaves focus true.
    for (bool f : s.focusPending) {
        if (f == s.focus) continue;
        s.focus = f;
        (f ? s.focusGained : s.focusLost) = true;
    }
    s.focusPending.clear();

    s.pointerPressed = s.pointerReleased = false;
    std::vector<PointerEvent> pev = std::move(s.pointerPending);
    s.pointerPending.clear();
    for (const PointerEvent& e : pev) {
        s.pointer = e.position;
        if (e.move) continue;
        if (e.down && !s.pointerHeld) {
            s.pointerHeld = true;
            s.pointerPressed = true;
        } else if (!e.down && s.pointerHeld) {
            // A click that began this frame is not ended in it. The release goes to the head of
            // the queue and is applied first in the next frame, with the position it was made at.
            if (s.pointerPressed) s.pointerPending.insert(s.pointerPending.begin(), e);
            else {
                s.pointerHeld = false;
                s.pointerReleased = true;
            }
        }
    }
    applyTouches();
}

}  // namespace

// Starts a frame from queued events alone: SDL is not polled and the sticks are not read, so
// padAxes keeps its last values.
void Input::newFrame() {
    settleTouches();
    applyQueued();
}

void Input::feedEvent(const void* sdlEvent) {
    if (!sdlEvent) return;
    const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
    handleEvent(e);
    // Hooks get the raw event after the input state has queued it, including events it has no use
    // for. The list is walked in place, so a hook must not add or remove hooks while it is being
    // called.
    for (auto& [id, hook] : st().hooks) hook(&e);
}

InputSystem::InputSystem(Config config) : m_config(config) {}
InputSystem::InputSystem() = default;

// The controllers are closed first, while the subsystem they belong to is still up. It is shut
// down only if this object started it.
InputSystem::~InputSystem() {
    closePads();
    if (m_sdl) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The order matters: old touches settle, then waiting events are queued, then the sticks are read,
// and applyQueued turns it all into this frame's state. Without SDL video the polling and the
// stick reading are skipped, and fed or simulated events still work.
void InputSystem::beginFrame() {
    settleTouches();
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        // Started at a frame and not in the constructor, so an InputSystem may be built before
        // SDL's video is up.
        if (!m_sdl) {
            m_sdl = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
            if (!m_sdl) log::error(std::string("input: gamepads unavailable: ") + SDL_GetError());
        }
        // Device events that arrived since the last frame count for this one.
        // A tap's release queued for "next frame" (s.pending) stays ahead of them.
        SDL_Event e;
        while (m_config.pollSdl && SDL_PollEvent(&e)) Input::feedEvent(&e);
        // Read after polling, because handling the events may have added or removed the first
        // gamepad. This runs even with pollSdl off, when events come in through feedEvent only.
        readPads();
    }
    applyQueued();
}

}  // namespace platform
