// The automation console: one command a line, one JSON line answered.
#include "app/app.h"

#include "platform/core/log.h"
#include "platform/input/input.h"
#include "platform/scene/fields.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"

#include "platform/render/render.h"
#include "platform/ui/ui.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

namespace app {

using namespace platform;

namespace {

// A float as JSON, with the digits a float has (0.1f prints 0.1, not 0.10000000149).
Json num(float f) {
    if (!std::isfinite(f)) return nullptr;
    if (f == 0.0f) return 0.0;   // no "-0"
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", double(f));
    return std::strtod(buf, nullptr);
}

Json vec(Vec3 v) { return Json::array({num(v.x), num(v.y), num(v.z)}); }

std::string ok(Json j = Json::object()) {
    j["ok"] = true;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string fail(const std::string& message) {
    Json j = {{"ok", false}, {"error", message}};
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Splits a line into words; a word may be a JSON string in double quotes.
bool tokenize(const std::string& line, std::vector<std::string>& out, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            size_t j = i + 1;
            while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
            if (j >= line.size()) {
                error = "unterminated quoted word";
                return false;
            }
            try {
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
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
        try {
            return Json::parse(rest).get<std::string>();
        } catch (const std::exception&) {
        }
    }
    return rest;
}

bool parseInt32(const std::string& s, int32_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = int32_t(v);
    return true;
}

bool parseFloat(const std::string& s, float& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(s.c_str(), &end);
    if (errno || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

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
    if (path.empty()) {
        error = "empty path";
        return nullptr;
    }
    if (path[0] == '@') {
        std::string type = path.substr(1);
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
                if (g.isDestroying() || !g.getComponent(type)) return false;
                if (g.activeInHierarchy()) {
                    found = &g;
                    return true;
                }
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
    Json encode(const Object* target) override {
        if (!target) return nullptr;
        const GameObject* g = dynamic_cast<const GameObject*>(target);
        if (!g)
            if (const Component* c = dynamic_cast<const Component*>(target)) g = &c->gameObject();
        if (!g) return nullptr;
        if (g->isTemplate()) return Json{{"template", g->name()}};
        return g->transform().path();
    }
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
    if (dot == std::string::npos || dot == 0 || dot + 1 >= s.size()) return false;
    a = s.substr(0, dot);
    b = s.substr(dot + 1);
    return true;
}

}  // namespace

Console::Console(Engine& engine, float frameDelta) : m_engine(engine), m_frameDelta(frameDelta) {
    m_runFrame = [this](float dt) { m_engine.frame(dt); };
}

int Console::runFrames(long long n) {
    int ran = 0;
    for (long long i = 0; i < n && !m_engine.quitRequested(); ++i) {
        m_runFrame(m_frameDelta);
        ++ran;
    }
    return ran;
}

std::string Console::execute(const std::string& rawLine) {
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w;
    std::string error;
    if (!tokenize(line, w, error)) return fail(error);
    if (w.empty() || w[0][0] == '#') return "";
    const std::string& cmd = w[0];
    auto argc = [&](size_t lo, size_t hi) { return w.size() >= lo + 1 && w.size() <= hi + 1; };
    auto frameAnswer = [&](int ran) {
        Json j = {{"frames", ran}, {"frame", Time::frameCount()}, {"time", num(Time::time())}};
        if (m_engine.quitRequested()) j["quit"] = true;
        return ok(j);
    };

    if (cmd == "frames") {
        int32_t n = 0;
        if (!argc(1, 1) || !parseInt32(w[1], n) || n < 0) return fail("usage: frames N (N >= 0)");
        return frameAnswer(runFrames(n));
    }
    if (cmd == "seconds") {
        float s = 0;
        if (!argc(1, 1) || !parseFloat(w[1], s) || s < 0 || s > 1e6f) return fail("usage: seconds S (0 <= S <= 1e6)");
        // Frames of the fixed delta: it ends after the same frames whatever the time scale.
        long long n = std::llround(double(s) / double(m_frameDelta));
        return frameAnswer(runFrames(n));
    }
    if (cmd == "load") {
        if (!argc(1, 1)) return fail("usage: load SCENE");
        if (!SceneManager::sceneExists(w[1])) return fail("unknown scene \"" + w[1] + "\" (" + SceneManager::scenePath(w[1]) + ")");
        log::Capture cap;
        SceneManager::loadScene(w[1]);
        runFrames(1);   // a load is carried out at the end of a frame
        // Reloading the active scene from a refused file leaves its name in place: the
        // scene manager's refusal line tells it apart.
        const bool refused = cap.contains("Scene \"" + w[1] + "\" was not loaded; the current scene stays");
        if (refused || SceneManager::activeSceneName() != w[1]) {
            std::string why;
            for (const std::string& e : cap.errors()) why += (why.empty() ? ": " : "; ") + e;
            return fail("scene \"" + w[1] + "\" did not load" + why);
        }
        Json j = {{"scene", w[1]}, {"roots", GameObject::roots().size()}};
        // A scene that loads but complains (a refused include, a bad field) says so.
        if (auto errs = cap.errors(); !errs.empty()) j["errors"] = errs;
        return ok(j);
    }
    if (cmd == "key") {
        if (!argc(1, 2)) return fail("usage: key NAME [down|up]");
        Key k = keyFromName(w[1]);
        if (k == Key::Unknown) return fail("unknown key \"" + w[1] + "\"");
        std::string mode = w.size() > 2 ? w[2] : "tap";
        if (mode == "tap") Input::simulateKey(k);
        else if (mode == "down") Input::simulateKeyDown(k);
        else if (mode == "up") Input::simulateKeyUp(k);
        else return fail("usage: key NAME [down|up]");
        return ok({{"key", keyName(k)}, {"action", mode}});
    }
    if (cmd == "axis") {
        if (!argc(2, 2)) return fail("usage: axis NAME VALUE|off");
        if (w[2] == "off" || w[2] == "clear") {
            Input::clearAxisOverride(w[1]);
            return ok({{"axis", w[1]}, {"value", num(Input::getAxis(w[1]))}, {"override", false}});
        }
        float v = 0;
        if (!parseFloat(w[2], v)) return fail("axis value \"" + w[2] + "\" is not a number");
        static const char* known[] = {"throttle", "brake", "steer", "handbrake"};
        bool isKnown = false;
        for (const char* k : known) isKnown = isKnown || w[1] == k;
        if (!isKnown) return fail("unknown axis \"" + w[1] + "\" (throttle, brake, steer, handbrake)");
        float lo = w[1] == "steer" ? -1.0f : 0.0f;
        v = std::clamp(v, lo, 1.0f);
        Input::setAxisOverride(w[1], v);
        return ok({{"axis", w[1]}, {"value", num(v)}, {"override", true}});
    }
    if (cmd == "click") {
        if (!argc(1, 1)) return fail("usage: click PATH");
        GameObject* g = resolve(w[1], error);
        if (!g) return fail(error);
        ui::ClickResult r = ui::click(*g);
        if (!r.ok) return fail("click on \"" + g->transform().path() + "\" refused: " + r.reason);
        return ok({{"clicked", g->transform().path()}});
    }
    if (cmd == "call") {
        if (w.size() < 3) return fail("usage: call PATH Component.Method [ARG]");
        GameObject* g = resolve(w[1], error);
        if (!g) return fail(error);
        std::string type, method;
        if (!splitDotted(w[2], type, method)) return fail("usage: call PATH Component.Method [ARG]");
        Component* c = componentOf(*g, type, error);
        if (!c) return fail(error);
        Fields::MethodFn fn = findMethod(*c, method);
        if (!fn) return fail(type + " has no method \"" + method + "\"");
        MethodArg arg;
        if (w.size() > 3) arg = MethodArg::of(restAfter(line, 3));
        std::string err;
        if (!fn(*c, arg, err, nullptr)) return fail(type + "." + method + ": " + (err.empty() ? "call failed" : err));
        return ok({{"called", type + "." + method}, {"path", g->transform().path()}});
    }
    if (cmd == "field") {
        if (!argc(2, 2)) return fail("usage: field PATH Component.field");
        GameObject* g = resolve(w[1], error);
        if (!g) return fail(error);
        std::string type, name;
        if (!splitDotted(w[2], type, name)) return fail("usage: field PATH Component.field");
        Component* c = componentOf(*g, type, error);
        if (!c) return fail(error);
        for (const FieldInfo& f : listFields(*c)) {
            if (f.name != name) continue;
            Json value;
            PathRefs refs;
            f.write(f.ptr, value, refs);
            return ok({{"path", g->transform().path()}, {"field", w[2]}, {"value", value}});
        }
        return fail(type + " has no field \"" + name + "\"");
    }
    if (cmd == "get") {
        if (!argc(2, 2)) return fail("usage: get PATH active|text|fill|position|rotation");
        GameObject* g = resolve(w[1], error);
        if (!g) return fail(error);
        const std::string& what = w[2];
        Json j = {{"path", g->transform().path()}};
        if (what == "active") {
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
            Quat q = g->transform().rotation();
            j["rotation"] = vec(g->transform().eulerAngles());
            j["quaternion"] = Json::array({num(q.x), num(q.y), num(q.z), num(q.w)});
            return ok(j);
        }
        if (what == "text") {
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
        return fail("usage: get PATH active|text|fill|position|rotation");
    }
    if (cmd == "prefs") {
        if (w.size() < 3) return fail("usage: prefs set-int|set-float|get-int|get-float|delete KEY [VALUE]");
        const std::string& op = w[1];
        const std::string& key = w[2];
        // A write the store refused says so in its error line; the answer carries it.
        auto refused = [](const log::Capture& cap) { return cap.errors().empty() ? std::string() : cap.errors().back(); };
        if (op == "set-int" || op == "set-float") {
            if (w.size() != 4) return fail("usage: prefs " + op + " KEY VALUE");
            if (op == "set-int") {
                int32_t v = 0;
                if (!parseInt32(w[3], v)) return fail("\"" + w[3] + "\" is not a 32-bit integer");
                log::Capture cap;
                prefs::setInt(key, v);
                if (std::string e = refused(cap); !e.empty()) return fail(e);
                return ok({{"key", key}, {"value", prefs::getInt(key)}});
            }
            float v = 0;
            if (!parseFloat(w[3], v)) return fail("\"" + w[3] + "\" is not a finite number");
            log::Capture cap;
            prefs::setFloat(key, v);
            if (std::string e = refused(cap); !e.empty()) return fail(e);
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
            log::Capture cap;
            prefs::deleteKey(key);
            if (std::string e = refused(cap); !e.empty()) return fail(e);
            return ok({{"key", key}, {"deleted", true}});
        }
        return fail("unknown prefs operation \"" + op + "\"");
    }
    if (cmd == "log") {
        if (!argc(0, 0)) return fail("usage: log");
        Json lines = Json::array();
        for (const log::Line& l : log::takeRecent())
            lines.push_back({{"level", l.level == log::Level::Error ? "error" : "info"}, {"text", l.text}});
        return ok({{"lines", lines}});
    }
    if (cmd == "screenshot") {
        if (!argc(1, 1)) return fail("usage: screenshot FILE");
        Renderer* r = Renderer::current();
        if (!r) return fail("no renderer is running");
        std::string why;
        if (!r->screenshot(w[1], &why)) return fail("screenshot failed: " + (why.empty() ? std::string("unknown reason") : why));
        return ok({{"file", w[1]}});
    }
    if (cmd == "quit") {
        m_quit = true;
        m_engine.requestQuit();
        return ok({{"quit", true}});
    }
    if (cmd == "help") return ok({{"usage", usage()}});
    return fail("unknown command \"" + cmd + "\"");
}

void Console::runStream(std::istream& in, std::ostream& out) {
    std::string line;
    while (!m_quit && std::getline(in, line)) {
        std::string answer = execute(line);
        if (answer.empty()) continue;
        out << answer << '\n';
        out.flush();
        if (m_engine.quitRequested()) break;
    }
}

}  // namespace app
