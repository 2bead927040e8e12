// The automation console: one command a line, one JSON line answered.
#include "app/app.h"
#include "game/user_options.h"

#include "platform/core/log.h"
#include "platform/core/parse.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"

#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "traffic/TrafficLaneManager.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <variant>

namespace app {

using namespace platform;

namespace {

// A float as JSON, with the digits a float has (0.1f prints 0.1, not 0.10000000149).
Json num(float f) {
    // JSON has no NaN or infinity, so both are answered as null.
    if (!std::isfinite(f)) return nullptr;
    if (f == 0.0f) return 0.0;   // no "-0"
    char buf[32];
    // Seven significant digits hide the noise a float shows when widened to double; reading the
    // text back gives a double that prints just as short.
    std::snprintf(buf, sizeof buf, "%.7g", double(f));
    return std::strtod(buf, nullptr);
}

Json vec(Vec3 v) { return Json::array({num(v.x), num(v.y), num(v.z)}); }

// Every successful answer leaves through here. Indent -1 keeps the JSON on one line, which the
// one-line-per-answer protocol relies on, and the replace handler swaps invalid UTF-8 for a
// replacement character where dump would otherwise throw. `j` must be an object, since a key is
// added to it.
std::string ok(Json j = Json::object()) {
    j["ok"] = true;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string fail(const std::string& message) {
    Json j = {{"ok", false}, {"error", message}};
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A failure the engine answered: its reason, and the name of its code beside it.
std::string fail(const Status& failure) {
    Json j = {{"ok", false}, {"error", failure.error()}, {"code", codeName(failure.code())}};
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Splits a line into words; a word may be a JSON string in double quotes.
bool tokenize(const std::string& line, std::vector<std::string>& out, std::string& error) {
    // A quote opens a quoted word only at the word's start; inside a plain word it is an ordinary
    // character. In a quoted word a backslash skips two characters, so an escaped quote does not
    // end it.
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            size_t j = i + 1;
            while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
            // Also reached when a backslash is the line's last character, since the two-character
            // step then goes past the end.
            if (j >= line.size()) {
                error = "unterminated quoted word";
                return false;
            }
            try {
                // The piece keeps both of its quotes, so the JSON parser takes it as a string and
                // decodes the escapes.
                out.push_back(Json::parse(line.substr(i, j - i + 1)).get<std::string>());
            } catch (const std::exception&) {
                error = "bad quoted word";
                return false;
            }
            i = j + 1;
        } else {
            size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            out.push_back(line.substr(i, j - i));
            i = j;
        }
    }
    return true;
}

// The text after the first `n` words of the line (a method's argument keeps its spaces).
std::string restAfter(const std::string& line, int n) {
    // Steps over words by the same rules as tokenize, so the two must change together. For `call
    // Hud Panel.Show two  words` and n = 3 the result is "two  words", with its double space.
    size_t i = 0;
    for (int w = 0; w < n; ++w) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
            ++i;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        }
    }
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::string rest = i < line.size() ? line.substr(i) : std::string();
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
    // Text that merely begins and ends with quotes, such as `"a" and "b"`, is no single JSON
    // string; the parse throws and the text is returned as typed.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
        try {
            return Json::parse(rest).get<std::string>();
        } catch (const std::exception&) {
        }
    }
    return rest;
}

// Numbers of the console read as flags are: the whole word, decimal, finite, in range.
bool parseInt32(const std::string& s, int32_t& out) {
    // The range is checked before the cast, so a value such as 3000000000 is refused and not
    // wrapped to a negative number.
    auto v = parse::integer(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!v) return false;
    out = int32_t(*v);
    return true;
}

bool parseFloat(const std::string& s, float& out) {
    // The bounds are those of float, so the cast below cannot turn a large double into infinity.
    auto v = parse::number(s, -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max()));
    if (!v) return false;
    out = float(*v);
    return true;
}

// Visits an object before its children, depth first. `fn` returns true to end the search; `stop`
// is shared by the whole recursion and by the caller's loop over the roots, so one hit ends them
// all.
void walk(GameObject& g, const std::function<bool(GameObject&)>& fn, bool& stop) {
    if (stop) return;
    if (fn(g)) {
        stop = true;
        return;
    }
    for (Transform* c : g.transform().children()) walk(c->gameObject(), fn, stop);
}

// A scene path or "@Component": the object, or nullptr with the reason.
GameObject* resolve(const std::string& path, std::string& error) {
    // Returns null exactly when it has set `error`. The pointer is meant for the command at hand
    // only, as a later frame may destroy the object.
    if (path.empty()) {
        error = "empty path";
        return nullptr;
    }
    if (path[0] == '@') {
        std::string type = path.substr(1);
        // Tells a mistyped component name from a type that exists but that no object carries.
        if (!components::find(type)) {
            error = "no component type \"" + type + "\"";
            return nullptr;
        }
        // The first carrier in scene order, preferring objects active in the hierarchy.
        GameObject* inactive = nullptr;
        GameObject* found = nullptr;
        bool stop = false;
        for (GameObject* root : GameObject::roots()) {
            walk(*root, [&](GameObject& g) {
                // Objects already being destroyed are passed over, as they may be gone after the
                // next frame.
                if (g.isDestroying() || !g.getComponent(type)) return false;
                if (g.activeInHierarchy()) {
                    found = &g;
                    return true;
                }
                // Keeps the first inactive carrier and goes on looking, because an active one
                // later in the scene is preferred. It is used only when the walk ends without an
                // active one.
                if (!inactive) inactive = &g;
                return false;
            }, stop);
            if (stop) break;
        }
        if (!found) found = inactive;
        if (!found) error = "no object carries a " + type;
        return found;
    }
    GameObject* g = GameObject::find(path);
    if (!g) g = GameObject::findIncludingInactive(path);
    if (!g) error = "no object at \"" + path + "\"";
    return g;
}

// Object references answer with the path of the object they name.
class PathRefs final : public RefIO {
public:
    // A reference to a component is answered with its owner's path. Templates are answered as
    // {"template": name} instead of a path, so a reader can tell them from scene objects.
    Json encode(const Object* target) override {
        if (!target) return nullptr;
        const GameObject* g = dynamic_cast<const GameObject*>(target);
        if (!g)
            if (const Component* c = dynamic_cast<const Component*>(target)) g = &c->gameObject();
        if (!g) return nullptr;
        if (g->isTemplate()) return Json{{"template", g->name()}};
        return g->transform().path();
    }
    // RefIO asks for both directions, but the field command only reads, so this one always
    // refuses.
    Object* decode(const Json&, std::string& error) override {
        error = "the console does not set references";
        return nullptr;
    }
};

Component* componentOf(GameObject& g, const std::string& type, std::string& error) {
    Component* c = g.getComponent(type);
    if (!c) error = "\"" + g.transform().path() + "\" has no " + type;
    return c;
}

bool splitDotted(const std::string& s, std::string& a, std::string& b) {
    size_t dot = s.find('.');
    // Splits at the first dot and wants text on both sides: "Panel.Show" gives "Panel" and "Show",
    // while ".Show" and "Panel." are refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 >= s.size()) return false;
    a = s.substr(0, dot);
    b = s.substr(dot + 1);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- commands

// One command line being answered: its words, and what its handler may reach of the console.
struct Console::Call {
    // These refer to the console and to locals of execute(), so a Call is valid only until its
    // handler returns and must not be stored.
    Console& console;
    const std::string& line;
    const std::vector<std::string>& w;
    const Command& command;

    Engine& engine() { return console.m_engine; }
    int runFrames(long long n) { return console.runFrames(n); }
    int runFixedDeltas(long long n) { return console.runFixedDeltas(n); }
    float frameDelta() const { return console.m_frameDelta; }
    void quit() {
        // Both flags are needed: m_quit ends the loops that read commands, and the engine's
        // request stops the loops that run frames.
        console.m_quit = true;
        console.m_engine.requestQuit();
    }
    // The usage error of this command, with a note on the values it takes.
    std::string usage(const std::string& note = {}) const;
    // `ran` can be smaller than the number asked for; "quit" is then there to tell the reader why
    // the frames stopped.
    std::string frameAnswer(int ran) {
        Json j = {{"frames", ran}, {"frame", Time::frameCount()}, {"time", num(Time::time())}};
        if (engine().quitRequested()) j["quit"] = true;
        return ok(j);
    }
};

// For `frames -1` this answers "usage: frames N (N >= 0)". The shape is left out for commands that
// take no arguments.
std::string Console::Call::usage(const std::string& note) const {
    std::string u = std::string("usage: ") + command.name;
    if (*command.shape) u += std::string(" ") + command.shape;
    if (!note.empty()) u += " (" + note + ")";
    return fail(u);
}

namespace {

using Call = Console::Call;

std::string cmdFrames(Call& c) {
    int32_t n = 0;
    if (!parseInt32(c.w[1], n) || n < 0) return c.usage("N >= 0");
    return c.frameAnswer(c.runFrames(n));
}

std::string cmdSeconds(Call& c) {
    float s = 0;
    if (!parseFloat(c.w[1], s) || s < 0 || s > 1e6f) return c.usage("0 <= S <= 1e6");
    // S seconds to the nearest fixed delta, counted in unscaled time: the same frames
    // whatever the time scale, and in a window (whose frames are as long as the wall
    // clock says) as many as those seconds take.
    const long long n = std::llround(double(s) / double(c.frameDelta()));
    return c.frameAnswer(c.runFixedDeltas(n));
}

std::string cmdLoad(Call& c) {
    const std::string name = SceneManager::canonicalName(c.w[1]);   // "./Garage" is "Garage"
    if (!SceneManager::sceneExists(name)) return fail("unknown scene \"" + name + "\" (" + SceneManager::scenePath(name) + ")");
    // Lines logged while the scene wakes are listed with a load that went through; whether
    // it went through is the scene manager's answer.
    log::Capture cap;
    if (Status queued = SceneManager::loadScene(name); !queued) return fail(queued);
    c.runFrames(1);   // a load is carried out at the end of a frame
    const SceneManager::LoadOutcome& done = SceneManager::lastLoad();
    if (done.scene != name) {
        const std::string why = done.scene.empty() ? std::string("no frame ran") : "\"" + done.scene + "\" was loaded instead";
        return fail("scene \"" + name + "\" did not load: " + why);
    }
    if (!done.status) return fail(done.status.withContext("scene \"" + name + "\" did not load"));
    Json j = {{"scene", name}, {"roots", GameObject::roots().size()}};
    // A scene that loads but complains (a behaviour's bad data, a missing sound) says so.
    if (auto errs = cap.errors(); !errs.empty()) j["errors"] = errs;
    return ok(j);
}

// A key as the player presses it, through the same key state as a real one (so F12 takes a
// screenshot); "Alt+Return" holds the modifier with it.
std::string cmdKey(Call& c) {
    const KeyPress p = keyPressFromName(c.w[1]);
    if (p.key == Key::Unknown) return fail("unknown key \"" + c.w[1] + "\"");
    const std::string mode = c.w.size() > 2 ? c.w[2] : "tap";
    if (mode != "tap" && mode != "down" && mode != "up") return c.usage();
    const Key modifier = p.modifier == Modifier::Shift ? Key::LeftShift
                         : p.modifier == Modifier::Ctrl ? Key::LeftCtrl
                         : p.modifier == Modifier::Alt  ? Key::LeftAlt
                                                        : Key::Unknown;
    for (Key k : {modifier, p.key}) {
        if (k == Key::Unknown) continue;
        if (mode == "tap") Input::simulateKey(k);
        else if (mode == "down") Input::simulateKeyDown(k);
        else Input::simulateKeyUp(k);
    }
    return ok({{"key", keyPressName(p)}, {"action", mode}});
}

std::string cmdAxis(Call& c) {
    const std::string& axis = c.w[1];
    // One rule for both forms: only the four driving axes are held or let go.
    static const char* known[] = {"throttle", "brake", "steer", "handbrake"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || axis == k;
    if (!isKnown) return fail("unknown axis \"" + axis + "\" (throttle, brake, steer, handbrake)");
    if (c.w[2] == "off" || c.w[2] == "clear") {
        Input::clearAxisOverride(axis);
        // The value is read after the override is gone, so it is what the remaining input gives.
        return ok({{"axis", axis}, {"value", num(Input::getAxis(axis))}, {"override", false}});
    }
    float v = 0;
    if (!parseFloat(c.w[2], v)) return fail("axis value \"" + c.w[2] + "\" is not a number");
    // Steering runs from -1 to 1, the other three axes from 0 to 1. Values outside are clamped,
    // not refused: `axis steer -3` holds -1 and `axis brake -1` holds 0. The answer carries the
    // clamped value.
    const float lo = axis == "steer" ? -1.0f : 0.0f;
    v = std::clamp(v, lo, 1.0f);
    Input::setAxisOverride(axis, v);
    return ok({{"axis", axis}, {"value", num(v)}, {"override", true}});
}

std::string cmdClick(Call& c) {
    std::string error;
    GameObject* g = resolve(c.w[1], error);
    if (!g) return fail(error);
    ui::ClickResult r = ui::click(*g);
    // A refusal is answered as an error with the UI's own reason, so a script can tell a button
    // that could not be clicked from a path that does not exist.
    if (!r.ok) return fail("click on \"" + g->transform().path() + "\" refused: " + r.reason);
    return ok({{"clicked", g->transform().path()}});
}

// The touch device the console's fingers belong to (SDL numbers real ones from its drivers).
constexpr SDL_TouchID kConsoleTouchDevice = 0x4b42;

// A finger as a phone's screen reports it: SDL's finger event, placed in 0..1 of the screen.
// With a window it goes onto SDL's queue and comes back through the window's events, as a
// real finger's does. Headless there is no queue to drain: it goes to the two that a window
// hands its events to, the input (Input::feedEvent) and the UI (its pointer of that finger).
std::string cmdTouch(Call& c) {
    const std::string& action = c.w[1];
    Uint32 type = 0;
    if (action == "down") type = SDL_FINGERDOWN;
    else if (action == "move") type = SDL_FINGERMOTION;
    else if (action == "up") type = SDL_FINGERUP;
    else return c.usage("down, move or up");
    int32_t id = 0;
    if (!parseInt32(c.w[2], id) || id < 0) return c.usage("ID is a whole number >= 0");
    float x = 0, y = 0;
    if (!parseFloat(c.w[3], x) || !parseFloat(c.w[4], y)) return c.usage("X and Y are screen pixels");
    const Renderer* r = Renderer::current();
    const float w = r ? float(r->screenWidth()) : 1280.0f, h = r ? float(r->screenHeight()) : 720.0f;
    if (x < 0 || y < 0 || x > w || y > h)
        return fail("touch at (" + std::to_string(x) + ", " + std::to_string(y) + ") is off the " +
                    std::to_string(int(w)) + "x" + std::to_string(int(h)) + " screen");
    // What the finger is over before it lands (a click it ends may change the screen).
    GameObject* over = ui::hitTest({x, y});
    Json answer = {{"touch", action}, {"id", id}, {"x", num(x)}, {"y", num(y)},
                   {"over", over ? Json(over->transform().path()) : Json(nullptr)}};

    SDL_Event e{};
    e.type = type;
    e.tfinger.timestamp = SDL_GetTicks();
    e.tfinger.touchId = kConsoleTouchDevice;
    e.tfinger.fingerId = id;
    e.tfinger.x = x / w;
    e.tfinger.y = y / h;
    e.tfinger.pressure = type == SDL_FINGERUP ? 0.0f : 1.0f;
    if (r && r->window()) {
        if (SDL_PushEvent(&e) < 0) return fail(std::string("touch: SDL did not take the event (") + SDL_GetError() + ")");
        return ok(answer);
    }
    Input::feedEvent(&e);
    const int pointer = 1 + (id & 0x3fffffff);   // the UI's fingers count from 1 (0 is the mouse)
    if (type == SDL_FINGERDOWN) ui::pointerDown({x, y}, pointer);
    else if (type == SDL_FINGERUP) ui::pointerUp({x, y}, pointer);
    else ui::pointerMove({x, y}, pointer);
    return ok(answer);
}

// What a method returned, as JSON.
Json methodValueJson(const MethodValue& v) {
    return std::visit([](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        // Chosen per held type at compile time: no value becomes null, floats go through num() for
        // their short digits, and doubles are checked because JSON cannot hold a non-finite one.
        // The remaining types convert to JSON directly.
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, float>) return num(x);
        else if constexpr (std::is_same_v<T, double>) return std::isfinite(x) ? Json(x) : Json(nullptr);
        else return x;
    }, v);
}

std::string cmdCall(Call& c) {
    std::string error;
    GameObject* g = resolve(c.w[1], error);
    if (!g) return fail(error);
    std::string type, method;
    if (!splitDotted(c.w[2], type, method)) return c.usage();
    Component* comp = componentOf(*g, type, error);
    if (!comp) return fail(error);
    Fields::MethodFn fn = findMethod(*comp, method);
    if (!fn) return fail(type + " has no method \"" + method + "\"");
    MethodArg arg;
    // Takes the raw rest of the line after "call", the path and the method, not w[3], which would
    // end at the first space. Without a fourth word the argument stays default-made.
    if (c.w.size() > 3) arg = MethodArg::of(restAfter(c.line, 3));
    std::string err;
    MethodValue value;
    if (!fn(*comp, arg, err, &value)) return fail(type + "." + method + ": " + (err.empty() ? "call failed" : err));
    Json j = {{"called", type + "." + method}, {"path", g->transform().path()}};
    // A method that returns nothing gets no "value" key, so its absence is different from a null
    // value.
    if (!std::holds_alternative<std::monostate>(value)) j["value"] = methodValueJson(value);
    return ok(j);
}

std::string cmdField(Call& c) {
    std::string error;
    GameObject* g = resolve(c.w[1], error);
    if (!g) return fail(error);
    std::string type, name;
    if (!splitDotted(c.w[2], type, name)) return c.usage();
    Component* comp = componentOf(*g, type, error);
    if (!comp) return fail(error);
    for (const FieldInfo& f : listFields(*comp)) {
        if (f.name != name) continue;
        Json value;
        PathRefs refs;
        // Writes from the component's field into `value`, so the component is not changed.
        // PathRefs turns references to objects into paths on the way.
        f.write(f.ptr, value, refs);
        return ok({{"path", g->transform().path()}, {"field", c.w[2]}, {"value", value}});
    }
    return fail(type + " has no field \"" + name + "\"");
}

std::string cmdGet(Call& c) {
    std::string error;
    GameObject* g = resolve(c.w[1], error);
    if (!g) return fail(error);
    const std::string& what = c.w[2];
    Json j = {{"path", g->transform().path()}};
    if (what == "active") {
        // "active" takes the parents into account and "activeSelf" is the object's own switch; an
        // object under an inactive parent can have the first false and the second true.
        j["active"] = g->activeInHierarchy();
        j["activeSelf"] = g->activeSelf();
        return ok(j);
    }
    if (what == "position") {
        j["position"] = vec(g->transform().position());
        j["localPosition"] = vec(g->transform().localPosition());
        return ok(j);
    }
    if (what == "rotation") {
        const Quat q = g->transform().rotation();
        j["rotation"] = vec(g->transform().eulerAngles());
        j["quaternion"] = Json::array({num(q.x), num(q.y), num(q.z), num(q.w)});
        return ok(j);
    }
    if (what == "text") {
        // A missing Text is an error and not an empty string, so that an empty label can be told
        // from a wrong path. The fill branch below treats a missing Image the same way.
        if (Text* t = g->getComponent<Text>()) {
            j["text"] = t->text();
            return ok(j);
        }
        return fail("\"" + g->transform().path() + "\" has no Text");
    }
    if (what == "fill") {
        if (Image* im = g->getComponent<Image>()) {
            j["fill"] = num(im->fillAmount());
            return ok(j);
        }
        return fail("\"" + g->transform().path() + "\" has no Image");
    }
    return c.usage();
}

std::string cmdPrefs(Call& c) {
    const std::vector<std::string>& w = c.w;
    const std::string& op = w[1];
    const std::string& key = w[2];
    if (op == "set-int" || op == "set-float") {
        if (w.size() != 4) return fail("usage: prefs " + op + " KEY VALUE");
        // A write the store refuses answers its reason; the value is then the old one.
        if (op == "set-int") {
            int32_t v = 0;
            if (!parseInt32(w[3], v)) return fail("\"" + w[3] + "\" is not a 32-bit integer");
            if (Status s = prefs::setInt(key, v); !s) return fail(s);
            return ok({{"key", key}, {"value", prefs::getInt(key)}});
        }
        float v = 0;
        if (!parseFloat(w[3], v)) return fail("\"" + w[3] + "\" is not a finite number");
        if (Status s = prefs::setFloat(key, v); !s) return fail(s);
        return ok({{"key", key}, {"value", num(prefs::getFloat(key))}});
    }
    if (op == "get-int" || op == "get-float") {
        if (w.size() > 4) return fail("usage: prefs " + op + " KEY [DEFAULT]");
        Json j = {{"key", key}, {"exists", prefs::hasKey(key)}};
        if (op == "get-int") {
            int32_t def = 0;
            if (w.size() == 4 && !parseInt32(w[3], def)) return fail("\"" + w[3] + "\" is not a 32-bit integer");
            j["value"] = prefs::getInt(key, def);
        } else {
            float def = 0;
            if (w.size() == 4 && !parseFloat(w[3], def)) return fail("\"" + w[3] + "\" is not a finite number");
            j["value"] = num(prefs::getFloat(key, def));
        }
        return ok(j);
    }
    if (op == "delete") {
        if (w.size() != 3) return fail("usage: prefs delete KEY");
        if (Status s = prefs::deleteKey(key); !s) return fail(s);
        return ok({{"key", key}, {"deleted", true}});
    }
    return fail("unknown prefs operation \"" + op + "\"");
}

std::string cmdLog(Call&) {
    Json lines = Json::array();
    // Taking the lines removes them from the recent list, so the next log command starts after
    // them.
    for (const log::Line& l : log::takeRecent())
        lines.push_back({{"level", l.level == log::Level::Error ? "error" : "info"}, {"text", l.text}});
    return ok({{"lines", lines}});
}

std::string cmdScreenshot(Call& c) {
    Renderer* r = Renderer::current();
    if (!r) return fail("no renderer is running");
    if (Status shot = r->screenshot(c.w[1]); !shot) return fail("screenshot failed: " + shot.error());
    return ok({{"file", c.w[1]}});
}

// The traffic debug view's counts; "traffic view" also shows or hides the view (F3 in the game).
std::string cmdTraffic(Call& c) {
    // Any word other than "view" is refused before the manager is looked at, so a mistyped command
    // does not toggle the view.
    if (c.w.size() > 1 && c.w[1] != "view") return fail("usage: traffic [view]");
    TrafficLaneManager* m = TrafficLaneManager::Instance;
    if (!m || !m->ActiveMapTrafficData) return fail("no traffic map is active");
    if (c.w.size() > 1) m->ToggleDebugView();
    // The counts arrive as JSON text and are parsed so that "view" and "ok" join the same object.
    // The view flag is read after the toggle and so gives the new state.
    Json j = Json::parse(m->DebugCountsJson());
    j["view"] = m->DebugView;
    return ok(j);
}

// The settings table, as the options menu sees it: `set` takes the same checks, effect and
// player's file as a choice in the menu.
std::string cmdSettings(Call& c) {
    const std::vector<std::string>& w = c.w;
    if (w[1] == "get" && w.size() == 3) {
        Result<std::string> v = settings::get(w[2]);
        if (!v) return fail(v.status());
        return ok({{"key", w[2]}, {"value", *v}, {"chosen", game::options::chosen(w[2])}});
    }
    if (w[1] == "set" && w.size() == 4) {
        const Status s = game::options::change(w[2], w[3]);
        // A refused value changes nothing; one that could not be written still holds for this run.
        if (!s && s.code() != Code::Io) return fail(s);
        Json j = {{"key", w[2]}, {"value", settings::get(w[2]).valueOr("")},
                  {"saved", s.isOk() && !game::options::settingsFile().empty()}};
        if (!s) j["error"] = s.error();
        return ok(j);
    }
    return c.usage();
}

// The renderer's figures of the last frame: the context it draws with (null headless), the
// quality, the draw calls of the 3D part and of the UI, triangles, what it holds on the GPU and
// the sun's shadow casters.
std::string cmdRender(Call& c) {
    if (c.w[1] != "stats") return c.usage();
    Renderer* r = Renderer::current();
    if (!r) return fail("no renderer is running");
    const RenderStats& s = r->stats();
    Json gl = nullptr;
    if (r->window()) gl = {{"api", glApiName(r->window()->glApi())}, {"version", r->glVersion()}, {"renderer", r->glRenderer()}};
    return ok({{"gl", gl},
               {"quality", renderQualityName(r->quality())},
               {"antiAliasing", antiAliasingName(s.antiAliasing)},
               {"msaaSamples", s.msaaSamples},
               {"shadowMapSize", s.shadowMapSize},
               {"drawCalls", {{"scene", s.drawCalls}, {"ui", s.uiDrawCalls}, {"total", s.drawCalls + s.uiDrawCalls}}},
               {"triangles", s.triangles},
               {"batches", s.batches},
               {"drawItems", s.drawItems},
               {"renderers", s.renderers},
               {"visible", s.visible},
               {"shadowCasters", s.shadowCasters},
               {"textureBytes", s.gpuTextureBytes},
               {"bufferBytes", s.gpuMeshBytes},
               {"particles", s.particles},
               {"frameMs", num(s.frameMs)}});
}

// This is the whole program's usage text with its flags, not the one-command Call::usage.
std::string cmdHelp(Call&) { return ok({{"usage", usage()}}); }

std::string cmdQuit(Call& c) {
    c.quit();
    return ok({{"quit", true}});
}

}  // namespace

const std::vector<Console::Command>& Console::commands() {
    static const std::vector<Command> table = {
        {"load", "SCENE", 1, 1, cmdLoad, "load a scene (carried out at the end of one frame)"},
        {"frames", "N", 1, 1, cmdFrames, "run N frames of the fixed frame delta"},
        {"seconds", "S", 1, 1, cmdSeconds, "run frames for S seconds, at any time scale (headless: of the fixed delta)"},
        {"key", "NAME [down|up]", 1, 2, cmdKey, "tap a key (F12, Alt+Return ...), or hold it down or let it go"},
        {"axis", "NAME VALUE|off", 2, 2, cmdAxis, "hold throttle, brake, steer or handbrake, or let it go"},
        {"click", "PATH", 1, 1, cmdClick, "click the button at PATH"},
        {"touch", "down|move|up ID X Y", 4, 4, cmdTouch,
         "a finger ID (>= 0) comes down, moves or lifts at X Y, screen pixels from the top left"},
        {"call", "PATH Component.Method [ARG]", 2, -1, cmdCall,
         "call a method by name; what it returns comes back as \"value\""},
        {"field", "PATH Component.field", 2, 2, cmdField, "read a field of a component"},
        {"get", "PATH active|text|fill|position|rotation", 2, 2, cmdGet, "read an object's state"},
        {"prefs", "set-int|set-float|get-int|get-float|delete KEY [VALUE]", 2, -1, cmdPrefs,
         "write, read or delete a persisted key"},
        {"settings", "get KEY | set KEY VALUE", 2, 3, cmdSettings,
         "read a setting, or set one as the options menu does (checked, applied, kept for the next run)"},
        {"log", "", 0, 0, cmdLog, "the log lines since the last read"},
        {"screenshot", "FILE", 1, 1, cmdScreenshot, "save the picture as a PNG"},
        {"traffic", "[view]", 0, 1, cmdTraffic, "the traffic debug view's counts; view shows or hides it (F3)"},
        {"render", "stats", 1, 1, cmdRender,
         "the last frame's GL context, quality, draw calls (scene, UI), triangles, GPU bytes, shadow casters"},
        {"help", "", 0, -1, cmdHelp, "this text"},
        {"quit", "", 0, -1, cmdQuit, "end the run"},
    };
    return table;
}

std::string consoleHelp() {
    std::string out = "Console commands (one a line, one JSON answer a line):\n";
    constexpr size_t kColumn = 40;
    for (const Console::Command& c : Console::commands()) {
        std::string form = std::string("  ") + c.name;
        if (*c.shape) form += std::string(" ") + c.shape;
        // The form needs two columns of space before its help text. "  load SCENE" is 12
        // characters and is padded to 40; the form of `get` is 45, so its help starts on a new
        // line, indented to the same column.
        if (form.size() + 2 > kColumn) form += "\n" + std::string(kColumn, ' ');
        else form.resize(kColumn, ' ');
        out += form + c.help + "\n";
    }
    out += "  PATH is a scene path (Canvas/QuitPanel/No) or @Component.\n";
    return out;
}

Console::Console(Engine& engine, float frameDelta) : m_engine(engine), m_frameDelta(frameDelta) {
    // The default runner captures this console's address, so the console must stay where it was
    // built while the runner is in use.
    m_runFrame = [this](float dt) { m_engine.frame(dt); };
}

int Console::runFrames(long long n) {
    int ran = 0;
    // The quit request is tested before each frame, so a frame that asks for it still counts and
    // is the last one. With a quit already pending the result is 0.
    for (long long i = 0; i < n && !m_engine.quitRequested(); ++i) {
        m_runFrame(m_frameDelta);
        ++ran;
    }
    return ran;
}

// Each frame counts the unscaled time the engine took from it. Fed the fixed delta, k
// frames count exactly k deltas (in double), so this is n frames; a window's frames
// count what the wall clock gave them (capped at Time::kMaxFrameDelta, as the game
// itself sees it).
int Console::runFixedDeltas(long long n) {
    // Aiming half a delta short keeps rounding in the sum from adding or losing a frame. For n = 3
    // the target is 2.5 deltas: two frames fall short and the third passes it. For n = 0 the
    // target is negative and no frame runs.
    const double target = (double(n) - 0.5) * double(m_frameDelta);
    double counted = 0;
    int ran = 0;
    while (counted < target && !m_engine.quitRequested()) {
        m_runFrame(m_frameDelta);
        counted += double(Time::unscaledDeltaTime());
        ++ran;
    }
    return ran;
}

namespace {
std::string tooLong() {
    return fail("a console line holds at most " + std::to_string(Console::kMaxLineBytes) + " bytes; this one was skipped");
}
}  // namespace

std::string Console::execute(const std::string& rawLine) {
    // Tested before the line is copied or split. runStream answers its own overlong lines, so this
    // serves callers such as the windowed loop, which passes on a line cut to one byte over the
    // cap.
    if (rawLine.size() > kMaxLineBytes) return tooLong();
    std::string line = rawLine;
    // Lines from files with Windows line ends still carry their carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w;
    std::string error;
    if (!tokenize(line, w, error)) return fail(error);
    // A first word of "" is an empty string, whose element 0 is the terminating null, so it is not
    // taken for a comment and ends as an unknown command.
    if (w.empty() || w[0][0] == '#') return "";
    for (const Command& cmd : commands()) {
        if (w[0] != cmd.name) continue;
        Call call{*this, line, w, cmd};
        // The command's name is not counted as an argument. A handler can rely on minArgs words
        // after it, which is why handlers read w[1] or w[2] without a check.
        const int args = int(w.size()) - 1;
        if (args < cmd.minArgs || (cmd.maxArgs >= 0 && args > cmd.maxArgs)) return call.usage();
        return cmd.run(call);
    }
    return fail("unknown command \"" + w[0] + "\"");
}

void Console::runStream(std::istream& in, std::ostream& out) {
    std::string line;
    // Reads characters straight from the buffer, because getline would grow the string without a
    // limit before the cap could be tested.
    std::streambuf* buf = in.rdbuf();
    while (!m_quit) {
        // One line, read up to the cap; past it, one error answer and the rest skipped.
        line.clear();
        // `any` tells an empty line from the end of input: it stays false only when not even a
        // newline was read. A last line without a newline therefore still runs.
        bool any = false, over = false;
        for (int ch; (ch = buf->sbumpc()) != std::char_traits<char>::eof();) {
            any = true;
            if (ch == '\n') break;
            if (over) continue;
            if (line.size() == kMaxLineBytes) {
                // Set on the first byte past the cap, the 65537th. The error goes out at once,
                // without waiting for a newline that may never come, and the bytes after it are
                // read but not stored.
                over = true;
                out << tooLong() << '\n';
                out.flush();
                continue;
            }
            line.push_back(char(ch));
        }
        if (!any) break;
        // This line already had its error answer, and a second one would break the pairing of
        // lines and answers.
        if (over) continue;
        std::string answer = execute(line);
        if (answer.empty()) continue;
        out << answer << '\n';
        // A driver on the other end of a pipe waits for this answer before it sends its next line,
        // so it must not linger in a buffer.
        out.flush();
        // Covers a quit that came from the game during the command, as m_quit is set only by the
        // quit command. The answer has been written by then.
        if (m_engine.quitRequested()) break;
    }
}

}  // namespace app
