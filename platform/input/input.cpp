/*
 * Turns SDL events and simulated input into key, pointer, touch, gamepad, focus and axis states
 * for the game to read. The static Input functions and InputSystem work on one shared State. Key,
 * pointer and focus changes wait in queues until applyQueued starts a frame, while touches and
 * connected pads change as soon as handleEvent sees them. InputSystem::beginFrame settles touches,
 * polls SDL, reads the first gamepad and then applies the queues; Input::newFrame does only the
 * first and last of these steps. getAxis combines keys, pad and virtual values on demand.
 */
#include "platform/input/input.h"

#include "platform/core/log.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <utility>

namespace platform {
namespace {

constexpr int kKeyCount = int(Key::Count);
constexpr float kStickDeadZone = 0.15f;

struct KeyEvent {
    Key key;
    bool press;
};

// When move is true, down is ignored and the button stays as it was.
struct PointerEvent {
    bool move = false;   // position only
    Vec2 position;
    bool down = false;
};

// The controller stays open as long as its entry exists. id is SDL's instance id, by which a
// removal event names the device.
struct Pad {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
};

struct State {
    // held lasts from press to release; down and up are true only in the frame where the change is
    // applied.
    std::array<bool, kKeyCount> held{};
    std::array<bool, kKeyCount> down{};
    std::array<bool, kKeyCount> up{};
    std::vector<KeyEvent> pending;       // applied at the next frame
    std::vector<KeyEvent> later;         // applied at the frame after that

    Vec2 pointer;
    bool pointerHeld = false, pointerPressed = false, pointerReleased = false;
    std::vector<PointerEvent> pointerPending;

    std::vector<Touch> touches;

    // Virtual values are mixed with keys and pad in getAxis, while an override replaces them all.
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, float, std::less<>> virtualAxes;
    std::map<std::string, float, std::less<>> overrides;

    std::vector<Pad> pads;
    // First gamepad's sticks, triggers and buttons as read this frame.
    float padLx = 0, padLy = 0, padLt = 0, padRt = 0;
    bool padHandbrake = false;

    bool focus = true, focusLost = false, focusGained = false;
    // Changes are queued one by one, so a loss and a gain between two frames are both reported.
    std::vector<bool> focusPending;

    std::vector<std::pair<int, Input::EventHook>> hooks;
    int nextHook = 1;
};

State& st() {
    static State s;
    return s;
}

// Guards every index into the key arrays. Unknown is refused too, so an unmapped key never counts
// as pressed.
bool valid(Key k) { return int(k) > int(Key::Unknown) && int(k) < kKeyCount; }

// Canonical names, indexed by Key.
const std::array<const char*, kKeyCount>& names() {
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
        // Relies on Key listing the letters without gaps: "C" lands at Key::A + 2. The digits and
        // function keys below need the same.
        for (int i = 0; i < 26; ++i) a[int(Key::A) + i] = letters[i];
        static const char* digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        for (int i = 0; i < 10; ++i) a[int(Key::Alpha0) + i] = digits[i];
        static const char* fkeys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
        for (int i = 0; i < 12; ++i) a[int(Key::F1) + i] = fkeys[i];
        return a;
    }();
    return n;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for a negative char, which
    // bytes above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Scancodes name physical positions, so Key::W is the key where W sits on a US keyboard, whatever
// layout the player uses.
Key fromScancode(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return Key(int(Key::A) + (sc - SDL_SCANCODE_A));
    // SDL orders the digits 1 to 9 and then 0, so 0 cannot join this range and has its own case
    // below.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return Key(int(Key::Alpha1) + (sc - SDL_SCANCODE_1));
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return Key(int(Key::F1) + (sc - SDL_SCANCODE_F1));
    switch (sc) {
    case SDL_SCANCODE_0: return Key::Alpha0;
    case SDL_SCANCODE_ESCAPE:
    case SDL_SCANCODE_AC_BACK: return Key::Escape;   // a phone's back button
    case SDL_SCANCODE_SPACE: return Key::Space;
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
    default: return Key::Unknown;
    }
}

float stick(Sint16 v) {
    // -32768 divides to slightly less than -1, hence the clamp. A raw 4000 is 0.12, inside the
    // dead zone, and gives 0; 16384 is 0.5 and gives (0.5 - 0.15) / 0.85, about 0.41; full
    // deflection still gives 1.
    float f = std::clamp(float(v) / 32767.0f, -1.0f, 1.0f);
    if (std::abs(f) < kStickDeadZone) return 0;
    // Rescale past the dead zone so small deflections start from 0.
    return (f > 0 ? f - kStickDeadZone : f + kStickDeadZone) / (1.0f - kStickDeadZone);
}

float trigger(Sint16 v) { return std::clamp(float(v) / 32767.0f, 0.0f, 1.0f); }

void readPads() {
    State& s = st();
    // Zeroed before the early return, so a pad unplugged with its stick pushed does not go on
    // steering.
    s.padLx = s.padLy = s.padLt = s.padRt = 0;
    s.padHandbrake = false;
    if (s.pads.empty() || !s.pads.front().controller) return;
    SDL_GameController* c = s.pads.front().controller;
    s.padLx = stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    s.padLy = stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    s.padLt = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.padRt = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    s.padHandbrake = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_A) ||
                     SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
}

void closePads() {
    for (Pad& p : st().pads)
        if (p.controller) SDL_GameControllerClose(p.controller);
    st().pads.clear();
}

// SDL gives finger positions as fractions of the window: x 0.5 in a window 1280 wide becomes 640.
// If the event names no known window, the one under the mouse is used; without either, the size
// stays 1 by 1 and the fractions come back unchanged.
Vec2 touchToPixels(const SDL_TouchFingerEvent& f) {
    SDL_Window* w = SDL_GetWindowFromID(f.windowID);
    if (!w) w = SDL_GetMouseFocus();
    int ww = 1, wh = 1;
    if (w) SDL_GetWindowSize(w, &ww, &wh);
    return {f.x * float(ww), f.y * float(wh)};
}

void handleEvent(const SDL_Event& e) {
    State& s = st();
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // Auto-repeat events of a held key are dropped here; only real presses and releases are
        // queued.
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
        if (e.button.button == SDL_BUTTON_LEFT)
            s.pointerPending.push_back({false, {float(e.button.x), float(e.button.y)}, e.type == SDL_MOUSEBUTTONDOWN});
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        Vec2 p = touchToPixels(e.tfinger);
        auto it = std::find_if(s.touches.begin(), s.touches.end(),
                               [&](const Touch& t) { return t.id == int64_t(e.tfinger.fingerId); });
        if (e.type == SDL_FINGERDOWN) {
            if (it == s.touches.end()) s.touches.push_back({int64_t(e.tfinger.fingerId), p, Touch::Phase::Began});
        } else if (it != s.touches.end()) {
            it->position = p;
            // A finger that lands and moves before the frame is read keeps Began, so the game does
            // not miss the start of the touch.
            it->phase = e.type == SDL_FINGERUP ? Touch::Phase::Ended
                        : it->phase == Touch::Phase::Began ? Touch::Phase::Began
                                                           : Touch::Phase::Moved;
        }
        break;
    }
    case SDL_CONTROLLERDEVICEADDED:
        // In this event which is a device index, but in the removal event it is an instance id.
        // The id is therefore fetched from the opened controller and stored for the later match.
        if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which)) {
            SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
            bool known = std::any_of(s.pads.begin(), s.pads.end(), [&](const Pad& p) { return p.id == id; });
            // SDL counts opens of the same controller, so this close only gives back the extra one
            // and the stored pointer stays usable.
            if (known) SDL_GameControllerClose(c);
            else {
                s.pads.push_back({c, id});
                log::info(std::string("input: gamepad connected: ") + (SDL_GameControllerName(c) ? SDL_GameControllerName(c) : "?"));
            }
        }
        break;
    case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = std::find_if(s.pads.begin(), s.pads.end(), [&](const Pad& p) { return p.id == e.cdevice.which; });
        if (it != s.pads.end()) {
            SDL_GameControllerClose(it->controller);
            // If this was the first entry, the next pad moves to the front and readPads uses it
            // from then on.
            s.pads.erase(it);
            log::info("input: gamepad disconnected");
        }
        break;
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) s.focusPending.push_back(false);
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) s.focusPending.push_back(true);
        else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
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

float keyAxis(Key a, Key b) { return (Input::getKey(a) || Input::getKey(b)) ? 1.0f : 0.0f; }

float named(const std::map<std::string, float, std::less<>>& m, std::string_view name) {
    auto it = m.find(name);
    return it == m.end() ? 0.0f : it->second;
}

}  // namespace

Key keyFromName(std::string_view name) {
    std::string n = lower(name);
    if (n == "esc" || n == "back") return Key::Escape;
    if (n == "enter") return Key::Return;
    // For example "Alpha7" is lowered to "alpha7", and its last character gives Key::Alpha0 + 7.
    // The plain "7" is found by the search below.
    if (n.size() == 6 && n.rfind("alpha", 0) == 0 && std::isdigit(static_cast<unsigned char>(n[5])))
        return Key(int(Key::Alpha0) + (n[5] - '0'));
    // The search is linear and lowers each name as it goes, so it suits loading key bindings
    // better than a lookup in every frame.
    const auto& a = names();
    for (int i = int(Key::Unknown) + 1; i < kKeyCount; ++i)
        if (lower(a[size_t(i)]) == n) return Key(i);
    return Key::Unknown;
}

std::string keyName(Key key) {
    if (int(key) < 0 || int(key) >= kKeyCount) return "Unknown";
    return names()[size_t(key)];
}

bool Input::getKeyDown(Key key) { return valid(key) && st().down[size_t(key)]; }
bool Input::getKey(Key key) { return valid(key) && st().held[size_t(key)]; }
bool Input::getKeyUp(Key key) { return valid(key) && st().up[size_t(key)]; }
// A pointer press counts as a key here, so a click or tap also answers a "press any key" prompt.
bool Input::anyKeyDown() {
    const auto& d = st().down;
    return std::any_of(d.begin(), d.end(), [](bool b) { return b; }) || st().pointerPressed;
}

float Input::getAxis(std::string_view name) {
    State& s = st();
    // An override wins over every other source and is returned as set, without the clamping the
    // built-in axes get.
    if (auto it = s.overrides.find(name); it != s.overrides.end()) return it->second;
    float v = named(s.virtualAxes, name);
    // The strongest source wins and nothing is added up: W with the trigger at 0.5 gives 1. SDL's
    // stick Y is negative when pushed up, so -padLy is throttle and +padLy is brake.
    if (name == "throttle")
        return std::clamp(std::max({keyAxis(Key::W, Key::Up), s.padRt, std::max(0.0f, -s.padLy), v}), 0.0f, 1.0f);
    if (name == "brake")
        return std::clamp(std::max({keyAxis(Key::S, Key::Down), s.padLt, std::max(0.0f, s.padLy), v}), 0.0f, 1.0f);
    // Steering sources add up: A and D together cancel to 0, and D with the stick at 0.5 makes
    // 1.5, clamped to 1.
    if (name == "steer")
        return std::clamp(keyAxis(Key::D, Key::Right) - keyAxis(Key::A, Key::Left) + s.padLx + v, -1.0f, 1.0f);
    if (name == "handbrake")
        return std::clamp(std::max({getKey(Key::Space) ? 1.0f : 0.0f, s.padHandbrake ? 1.0f : 0.0f, v}), 0.0f, 1.0f);
    // Any other name gives its virtual value unclamped, or 0 when none was set.
    return v;
}

void Input::setVirtualAxis(std::string_view name, float value) { st().virtualAxes[std::string(name)] = value; }
void Input::setAxisOverride(std::string_view name, float value) { st().overrides[std::string(name)] = value; }
void Input::clearAxisOverride(std::string_view name) {
    auto& m = st().overrides;
    if (auto it = m.find(name); it != m.end()) m.erase(it);
}
void Input::clearAxisOverrides() { st().overrides.clear(); }
bool Input::hasAxisOverride(std::string_view name) { return st().overrides.count(name) > 0; }

// The press is applied at the next frame and the release at the one after: getKeyDown is true in
// the first, getKeyUp in the second. If the key is already held, the press changes nothing but the
// release still lets go of it.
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
// Queued as a button event, not a move. Repeating the same down value only moves the pointer, so a
// drag is a series of calls with down true.
void Input::simulatePointer(Vec2 position, bool down) { st().pointerPending.push_back({false, position, down}); }

int Input::touchCount() { return int(st().touches.size()); }
// An index outside the list gives a default Touch, not an error.
Touch Input::touch(int index) {
    const auto& t = st().touches;
    return index >= 0 && index < int(t.size()) ? t[size_t(index)] : Touch{};
}

int Input::gamepadCount() { return int(st().pads.size()); }

bool Input::hasFocus() { return st().focus; }
bool Input::focusLostThisFrame() { return st().focusLost; }
bool Input::focusGainedThisFrame() { return st().focusGained; }
void Input::simulateFocus(bool focused) { st().focusPending.push_back(focused); }

// Returns the id that removeEventHook needs. Ids only count up and reset leaves the counter alone,
// so a removed hook's id is not handed out again.
int Input::addEventHook(EventHook hook) {
    State& s = st();
    s.hooks.emplace_back(s.nextHook, std::move(hook));
    return s.nextHook++;
}

void Input::removeEventHook(int id) {
    auto& h = st().hooks;
    h.erase(std::remove_if(h.begin(), h.end(), [id](const auto& p) { return p.first == id; }), h.end());
}

// Connected pads and event hooks stay, since they belong to devices and callers and not to the
// input state. Focus goes back to true, its starting value.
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
    s.virtualAxes.clear();
    s.overrides.clear();
    s.padLx = s.padLy = s.padLt = s.padRt = 0;
    s.padHandbrake = false;
    s.focus = true;
    s.focusLost = s.focusGained = false;
    s.focusPending.clear();
}

namespace {

// Touches that ended last frame go; the others settle until new events move them.
void settleTouches() {
    auto& t = st().touches;
    // Removal waits until the next frame starts, so the game gets one frame in which to see Ended.
    t.erase(std::remove_if(t.begin(), t.end(), [](const Touch& x) { return x.phase == Touch::Phase::Ended; }), t.end());
    for (Touch& x : t)
        if (x.phase == Touch::Phase::Began || x.phase == Touch::Phase::Moved) x.phase = Touch::Phase::Stationary;
}

// Starts a new frame of key and pointer states from the queued events.
void applyQueued() {
    State& s = st();
    s.down.fill(false);
    s.up.fill(false);
    std::vector<KeyEvent> events = std::move(s.pending);
    // later moves up only after this frame's events were taken out, which is what delays a
    // simulated release by one frame. The clear gives the moved-from vector a known empty state.
    s.pending = std::move(s.later);
    s.later.clear();
    for (const KeyEvent& e : events) {
        size_t i = size_t(e.key);
        if (e.press) {
            // A press of a key that is already held is ignored, so getKeyDown does not fire again
            // without a release between.
            if (!s.held[i]) {
                s.held[i] = true;
                s.down[i] = true;
            }
        } else if (s.held[i]) {
            // down is cleared at the start of each frame, so a release put off here passes this
            // test in the next one.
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

    s.focusLost = s.focusGained = false;
    for (bool f : s.focusPending) {
        // A change to the state already in force is skipped, so repeated window events raise no
        // flag. A loss followed by a gain in one frame sets both flags and ends focused.
        if (f == s.focus) continue;
        s.focus = f;
        (f ? s.focusGained : s.focusLost) = true;
    }
    s.focusPending.clear();

    s.pointerPressed = s.pointerReleased = false;
    // The queue is emptied before the loop because the loop may put a release back into it for the
    // next frame.
    std::vector<PointerEvent> pev = std::move(s.pointerPending);
    s.pointerPending.clear();
    for (const PointerEvent& e : pev) {
        s.pointer = e.position;
        if (e.move) continue;
        if (e.down && !s.pointerHeld) {
            s.pointerHeld = true;
            s.pointerPressed = true;
        } else if (!e.down && s.pointerHeld) {
            // A click that starts and ends between two frames is held for one frame and released
            // in the next, so pointerDown sees it. Putting it at the front keeps it ahead of
            // events that arrive later.
            if (s.pointerPressed) s.pointerPending.insert(s.pointerPending.begin(), e);
            else {
                s.pointerHeld = false;
                s.pointerReleased = true;
            }
        }
    }
}

}  // namespace

void Input::newFrame() {
    settleTouches();
    applyQueued();
}

void Input::feedEvent(const void* sdlEvent) {
    if (!sdlEvent) return;
    const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
    handleEvent(e);
    // Hooks run after the input state took the event and also get the kinds handleEvent ignores.
    // beginFrame reuses one SDL_Event for its whole loop, so a hook has to copy what it wants to
    // keep.
    for (auto& [id, hook] : st().hooks) hook(&e);
}

InputSystem::InputSystem(Config config) : m_config(config) {}
InputSystem::InputSystem() = default;

InputSystem::~InputSystem() {
    // Controllers are closed while the subsystem is still up; after the quit their pointers would
    // no longer be valid. The quit is skipped when the subsystem was not started here.
    closePads();
    if (m_sdl) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void InputSystem::beginFrame() {
    // Must come before polling: touches change as soon as an event is handled, so settling
    // afterwards would turn a new Began into Stationary before the game saw it.
    settleTouches();
    // Without SDL video, as in a headless run, nothing is polled and only simulated or fed input
    // counts. With pollSdl off the SDL queue is left alone and events have to come in through
    // feedEvent.
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        if (!m_sdl) {
            m_sdl = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
            if (!m_sdl) log::error(std::string("input: gamepads unavailable: ") + SDL_GetError());
        }
        // Device events that arrived since the last frame count for this one.
        // A tap's release queued for "next frame" (s.pending) stays ahead of them.
        SDL_Event e;
        while (m_config.pollSdl && SDL_PollEvent(&e)) Input::feedEvent(&e);
        // Read after polling, so a pad whose connection event just arrived already counts in this
        // frame.
        readPads();
    }
    // Comes last so that the events polled above take effect in this frame and not the next.
    applyQueued();
}

}  // namespace platform
