#include "app/app.h"

#include "app/frame_pacing.h"
#include "app/sample.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/parse.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"
#include "platform/input/input.h"
#include "platform/net/net.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"

#include "bench/traffic/traffic_bench.h"
#include "common/bindings.h"
#include "game/register.h"
#include "game/user_options.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <poll.h>
#include <unistd.h>

#ifndef KB_VERSION
// Fallback for builds that do not define the version on the compiler's command line.
#define KB_VERSION "0.0.0"
#endif

namespace app {

using namespace platform;

namespace {
constexpr std::uintmax_t kLogRotateBytes = 8u << 20;
constexpr int kLogRunsKept = 4;

// The program's own keys: the actions "overlay" (F1), "fullscreen" (F11, Alt+Return) and
// "screenshot" (F12) of the game's table, read from the input's state like every other key,
// so the console's `key F12` is a press of F12. A headless run has no window to change and no
// picture to take: it says so in the log.
class ProgramKeys final : public Subsystem {
public:
    explicit ProgramKeys(Window* window) : m_window(window) {}

    void beginFrame() override {
        if (Input::getActionDown("overlay")) toggleOverlay();
        if (Input::getActionDown("fullscreen")) toggleFullscreen();
        if (Input::getActionDown("screenshot")) m_screenshot = true;
    }
    // The picture is this frame's, once it has been drawn.
    void render() override {
        if (!m_screenshot) return;
        m_screenshot = false;
        saveScreenshot();
    }

private:
    void toggleOverlay() {
        if (!m_window) {
            log::info("frame-time overlay: a headless run has no window to show it in");
            return;
        }
        m_window->setOverlayVisible(!m_window->overlayVisible());
        log::info(std::string("frame-time overlay ") + (m_window->overlayVisible() ? "shown" : "hidden"));
    }

    void toggleFullscreen() {
        if (!m_window) {
            log::info("full screen: a headless run has no window");
            return;
        }
        std::string why;
        const bool on = !m_window->fullscreen();
        if (m_window->setFullscreen(on, &why)) log::info(std::string("full screen ") + (on ? "on" : "off"));
        else log::error("full screen refused by the video driver: " + why);
    }

    // Into the pictures folder, under a name no other picture has: kerbside-DATE-TIME-NNN.png,
    // the first free NNN from 001 (taken with a write that never replaces, so two presses in
    // one second, or two games, never share a file); a notice names it.
    void saveScreenshot() {
        Renderer* r = Renderer::current();
        Result<std::string> png = r ? r->screenshotPng()
                                    : Result<std::string>(Status::fail(Code::Unavailable, "no renderer"));
        if (!png) return failed(png.status());
        Result<std::string> dir = device::picturesDir();
        if (!dir) return failed(dir.status());
        const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "kerbside-%Y%m%d-%H%M%S", &local);
        for (int n = 1; n <= 999; ++n) {
            char name[48];
            std::snprintf(name, sizeof name, "%s-%03d.png", stamp, n);
            const std::string path = *dir + "/" + name;
            std::error_code ec;
            if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) continue;
            const Status written = files::writeFileAtomic(path, *png, files::Existing::Keep);
            if (written) {
                log::info("Screenshot saved to " + path);
                ui::showNotice("Screenshot saved to " + device::shownPath(path));
                return;
            }
            // Taken meanwhile by another writer: the next number; anything else is the failure.
            if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
                return failed(written);
        }
        failed(Status::fail(Code::Io, "999 screenshots in " + *dir + " this second already"));
    }

    static void failed(const Status& why) {
        const std::string line = (why.code() == Code::Unavailable ? "Screenshot refused: " : "Screenshot failed: ") +
                                 why.error();
        log::error(line);
        ui::showNotice(line);
    }

    Window* m_window;
    bool m_screenshot = false;
};
}  // namespace

void registerAllComponents() {
    game::registerAllComponents();
    registerSampleComponents();
}

void addSubsystems(Engine& engine, Window* window) {
    // Frame order follows the order added: devices first, then the simulation,
    // then what presents the frame. The engine tears them down in reverse.
    engine.addSubsystem<InputSystem>(InputSystem::Config{window == nullptr});
    engine.addSubsystem<net::NetSystem>();   // finished fetches are handed over before the frame's updates
    engine.addSubsystem<PhysicsWorld>();
    engine.addSubsystem<adsdk::AdsSystem>();
    {
        AudioSystem::Config ac;
        ac.device = window ? AudioSystem::Device::Default : AudioSystem::Device::None;
        engine.addSubsystem<AudioSystem>(ac);
    }
    // What the GL context tells of the device (a software rasteriser is the lowest tier) is the
    // graphics tier the rest of the game reads, unless the settings name one.
    if (const int tier = engine.addSubsystem<Renderer>(window)->detectedGraphicsTier(); tier >= 0) device::setGraphicsTier(tier);
    engine.addSubsystem<UiSystem>();
    engine.addSubsystem<ProgramKeys>(window);   // last: a screenshot is of the frame drawn
    // Fingers land in the UI's pixels: the window's drawable, or the headless screen.
    Input::setScreenSize([] {
        const Renderer* r = Renderer::current();
        return r ? Vec2(float(r->screenWidth()), float(r->screenHeight())) : Vec2();
    });
    (void)window;
}

void registerSampleScenes() {
    std::error_code ec;
    std::filesystem::path dir = settings::assetPath("samples");
    // With the error_code form, a samples folder that cannot be opened gives an empty loop instead
    // of an exception, so the program starts without samples.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (!e.is_regular_file() || e.path().extension() != ".json") continue;
        std::string name = e.path().stem().string();
        std::string file = "samples/" + e.path().filename().string();
        // The builder runs long after this loop has ended, so it holds its own copy of the path.
        // For hello.json the scene is named "hello" and loads "samples/hello.json".
        SceneManager::registerBuilder(name, [file] { scenefile::load(file); });
    }
}

std::string versionText() { return std::string("kerbside ") + KB_VERSION; }

std::string usage() {
    return "Usage: kerbside [options]\n"
           "  --headless            run without a window (null renderer, no sound)\n"
           "  --windowed            open a window (default when a display exists)\n"
           "  --fullscreen          open a full-screen window\n"
           "  --width N, --height N window size (default 1280x720)\n"
           "  --seed N              seed of the game's random numbers\n"
           "  --data-dir DIR        folder of the saved progress (default $XDG_DATA_HOME/kerbside)\n"
           "  --script FILE         run console commands from FILE ('-' for standard input)\n"
           "  --set key=value       override a build setting (assets/settings.json; listed below), repeatable\n"
           "  --quality LEVEL       drawing quality: low (blob shadows, no anti-aliasing), medium or high\n"
           "                        (sun shadow map, multisampling, tone mapping); default: setting render.quality,\n"
           "                        and when that is auto, low on the lowest graphics tier (software GL), else medium;\n"
           "                        multisampling where the context offers it, else FXAA (--set render.antiAliasing=fxaa\n"
           "                        for FXAA always)\n"
           "  --gl CONTEXT          the GL context: core (OpenGL 3.3 core) or es3 (OpenGL ES 3.0, as phones\n"
           "                        draw with); default: setting render.gl, else core\n"
           "  --assets DIR          the game's assets folder (scenes, sounds, settings.json); default: $KB_ASSETS,\n"
           "                        else an installed tree's (bin/../share/kerbside), else the source tree's assets/\n"
           "  --scene NAME          first scene (default: setting app.firstScene)\n"
           "  --frames N            headless: run N frames, then exit\n"
           "  --bench NAME [ARGS]   run a benchmark (traffic); the rest of the line goes to it\n"
           "  --help, --version\n" +
           consoleHelp();
}


bool parseArgs(int argc, const char* const* argv, Options& o, std::string& error) {
    // "--flag=value" is the same as "--flag value" (up to --bench, whose rest is passed on).
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bench") {
            for (; i < argc; ++i) args.emplace_back(argv[i]);
            break;
        }
        size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            args.push_back(a.substr(0, eq));
            args.push_back(a.substr(eq + 1));
        } else {
            args.push_back(std::move(a));
        }
    }
    size_t i = 0;
    auto need = [&](const std::string& flag, std::string& value) {
        if (i + 1 >= args.size()) {
            error = flag + " needs a value";
            return false;
        }
        value = args[++i];
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string a = args[i];
        std::string v;
        if (a == "--headless") o.headless = true;
        else if (a == "--windowed") o.windowed = true;
        else if (a == "--fullscreen") o.fullscreen = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--version") o.version = true;
        else if (a == "--width" || a == "--height") {
            if (!need(a, v)) return false;
            auto n = parse::integer(v, 64, 16384);
            if (!n) {
                error = a + " wants a number of pixels from 64 to 16384, not \"" + v + "\"";
                return false;
            }
            (a == "--width" ? o.width : o.height) = int(*n);
        } else if (a == "--seed") {
            if (!need(a, v)) return false;
            auto n = parse::unsignedInteger(v);
            if (!n) {
                error = "--seed wants a decimal integer from 0 to 18446744073709551615, not \"" + v + "\"";
                return false;
            }
            o.seed = *n;
            o.seedGiven = true;
        } else if (a == "--frames") {
            if (!need(a, v)) return false;
            auto n = parse::integer(v, 0, 1000000000);
            if (!n) {
                error = "--frames wants a whole number from 0 to 1000000000, not \"" + v + "\"";
                return false;
            }
            o.frames = int(*n);
        } else if (a == "--data-dir") {
            if (!need(a, o.dataDir)) return false;
        } else if (a == "--script") {
            if (!need(a, o.script)) return false;
        } else if (a == "--assets") {
            if (!need(a, o.assets)) return false;
        } else if (a == "--scene") {
            if (!need(a, o.scene)) return false;
        } else if (a == "--set") {
            if (!need(a, v)) return false;
            if (v.find('=') == std::string::npos || v.front() == '=') {
                error = "--set wants key=value, not \"" + v + "\"";
                return false;
            }
            o.sets.push_back(v);
        } else if (a == "--quality") {
            if (!need(a, v)) return false;
            std::string lower;
            for (char c : v) lower += char(std::tolower(static_cast<unsigned char>(c)));
            if (lower != "low" && lower != "medium" && lower != "high") {
                error = "--quality wants low, medium or high, not \"" + v + "\"";
                return false;
            }
            o.quality = lower;
        } else if (a == "--gl") {
            if (!need(a, v)) return false;
            GLApi api = GLApi::Core;
            if (!parseGLApi(v, api)) {
                error = "--gl wants core or es3, not \"" + v + "\"";
                return false;
            }
            o.sets.push_back(std::string("render.gl=") + glApiName(api));   // after the file's settings, like --set
        } else if (a == "--bench") {
            if (!need(a, o.bench)) return false;
            o.benchArgs.assign(args.begin() + long(i) + 1, args.end());
            break;
        } else {
            error = "unknown option \"" + a + "\"";
            return false;
        }
    }
    if (o.headless && (o.windowed || o.fullscreen)) {
        error = "--headless cannot be combined with --windowed or --fullscreen";
        return false;
    }
    return true;
}

namespace {

// Where console commands come from: a file, standard input, or nowhere.
struct ScriptSource {
    // Owns the stream only when the commands come from a file; `in` then points into it, so this
    // object must outlive the reading. For standard input `file` stays null, and with no source at
    // all `in` stays null too.
    std::unique_ptr<std::ifstream> file;
    std::istream* in = nullptr;
};

// Picks the source of commands. A named file comes first; otherwise standard input is used when
// asked for with "-", when it is not a terminal, or when a headless run has no frame count and so
// needs someone to tell it when to end. In the remaining cases `src.in` stays null, which is not
// an error.
bool openScript(const Options& o, bool headless, ScriptSource& src, std::string& error) {
    if (!o.script.empty() && o.script != "-") {
        std::error_code ec;
        // Opening a folder as an ifstream can succeed on Linux and only the reads fail, which
        // would look like an empty script.
        if (std::filesystem::is_directory(o.script, ec)) {
            error = "the script " + o.script + " is a folder, not a file of commands";
            return false;
        }
        src.file = std::make_unique<std::ifstream>(o.script);
        if (!*src.file) {
            error = "cannot read the script " + o.script;
            return false;
        }
        src.in = src.file.get();
    } else if (o.script == "-" || !isatty(STDIN_FILENO) || (headless && o.frames < 0)) {
        src.in = &std::cin;
    }
    return true;
}

// Lines from standard input, read without blocking (a window keeps drawing meanwhile).
class StdinLines {
public:
    // Returns the lines that are complete by now and keeps an unfinished one in m_partial for the
    // next call. It first drains whatever can be read, then cuts at newlines, then deals with an
    // overlong or final piece. After end of input further calls return nothing.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        while (!m_eof) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            // The zero timeout makes poll return at once. POLLHUP is accepted as well, since a
            // closed pipe must still reach read() for its end of input to be noticed.
            if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
            char buf[4096];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                m_eof = true;
                break;
            }
            m_partial.append(buf, size_t(n));
        }
        size_t nl;
        while ((nl = m_partial.find('\n')) != std::string::npos) {
            // While skipping, the text up to the first newline is the tail of a line already
            // passed on, so it is dropped; the line after it counts as new.
            if (!m_skipping) out.push_back(m_partial.substr(0, nl));
            m_skipping = false;
            m_partial.erase(0, nl + 1);
        }
        // A line past the console's cap is passed on cut (the console answers it with an
        // error) and the rest of it dropped as it comes, so memory stays bounded.
        if (m_skipping) m_partial.clear();
        else if (m_partial.size() > Console::kMaxLineBytes) {
            // One byte more than the cap is kept on purpose: execute() refuses only lines longer
            // than kMaxLineBytes, so a piece cut to exactly the cap would be run as a command.
            out.push_back(m_partial.substr(0, Console::kMaxLineBytes + 1));
            m_partial.clear();
            m_skipping = true;
        }
        // A last line without a newline is still a command once no more input can come.
        if (m_eof && !m_partial.empty()) {
            out.push_back(m_partial);
            m_partial.clear();
        }
        return out;
    }

private:
    std::string m_partial;
    bool m_eof = false;
    bool m_skipping = false;   // inside a line over the cap
};

// The run's log: a fresh file each run (the last few runs' files are kept beside it, each
// one capped), and a count of the error lines for the closing message.
class RunLog {
public:
    RunLog()
        : m_path(logPathIn(device::stateDir())),
          m_open(!m_path.empty() && log::openRotatingFile(m_path, kLogRunsKept, kLogRotateBytes)) {
        if (!m_open && !m_path.empty()) log::error("cannot open the log file " + m_path + "; logging to standard error only");
        log::info(versionText() + " starting; log file " + m_path);
    }
    // Counts the error lines since the last call (and forgets them, so memory stays flat).
    void tally() {
        m_count += m_errors.errors().size();
        m_errors.clear();
    }
    // The closing message, then standard error again.
    void finish() {
        tally();
        if (m_count > 0 && m_open)
            std::fprintf(stderr, "kerbside: %zu error line%s this run; the full log is in %s\n", m_count,
                         m_count == 1 ? "" : "s", m_path.c_str());
        log::openFile("").ignore();
    }

private:
    static std::string logPathIn(const std::string& stateDir) { return stateDir.empty() ? std::string() : stateDir + "/kerbside.log"; }
    std::string m_path;
    bool m_open = false;
    log::Capture m_errors;   // made after the file is open, so it sees what the file does
    size_t m_count = 0;
};

// Settings from assets/settings.json, then the command line's: 0 to go on, else the exit code
// (the message printed): 2 for a --set the table refuses or a named assets folder that is not
// there, 1 for a missing default one.
int applySettings(const Options& o) {
    // setAssetsDir makes a relative folder absolute once, against the folder the program
    // started in, so a path built from it is not taken relative a second time (a1/a1/scenes/...).
    if (!o.assets.empty()) settings::setAssetsDir(o.assets);
    if (std::error_code ec; !std::filesystem::is_directory(settings::assetsDir(), ec)) {
        // Nothing can load without it: 2 for a folder named on the command line, 1 otherwise.
        std::fprintf(stderr, "kerbside: no assets folder at %s%s\n", settings::assetsDir().c_str(),
                     o.assets.empty() ? " (name one with --assets DIR)" : "");
        log::openFile("").ignore();
        return o.assets.empty() ? 1 : 2;
    }
    settings::load(settings::assetPath("settings.json")).ignore();   // a bad entry is an error line; its default holds
    // The player's own choices (the options menu's) over the shipped ones; --set below lasts this run only.
    game::options::open(device::configDir());
    for (const std::string& s : o.sets) {
        const size_t eq = s.find('=');
        if (Status set = settings::set(s.substr(0, eq), s.substr(eq + 1)); !set) {
            std::fprintf(stderr, "kerbside: --set %s: %s (--help lists the settings)\n", s.c_str(), set.error().c_str());
            log::openFile("").ignore();
            return 2;
        }
    }
    if (!o.quality.empty()) settings::set("render.quality", o.quality).ignore();
    if (o.fullscreen) settings::set("app.fullscreen", "true").ignore();
    random::seed(o.seed);
    return 0;
}

// The store of the player's progress; false (with the message printed and the log closed)
// when there is no folder to keep it in.
bool openProgress(const Options& o) {
    if (!o.dataDir.empty()) device::setDataDir(o.dataDir);
    // A benchmark never touches the player's progress unless a folder is named.
    if (!o.bench.empty() && o.dataDir.empty()) {
        prefs::openInMemory();
        return true;
    }
    std::string dataDir = device::dataDir();
    if (dataDir.empty()) {
        // No folder to keep progress in: say so instead of playing into a store that is lost at quit.
        std::fprintf(stderr, "kerbside: no folder for the saved progress ($XDG_DATA_HOME and $HOME are unset); "
                             "name one with --data-dir DIR\n");
        log::openFile("").ignore();
        return false;
    }
    prefs::open(dataDir).ignore();   // a store that cannot be used is an error line, and its writes say so
    return true;
}

int runBenchmark(const Options& o) {
    if (o.bench == "traffic") {
        std::vector<std::string> args = o.benchArgs;
        if (o.seedGiven) {
            args.push_back("--seed");
            args.push_back(std::to_string(o.seed));
        }
        return traffic::runTrafficBench(args);
    }
    std::fprintf(stderr, "kerbside: unknown benchmark \"%s\"\n", o.bench.c_str());
    return 2;
}

// A window when asked for or when a display exists; headless (and no window) otherwise.
std::unique_ptr<Window> openWindow(const Options& o, bool& headless) {
    headless = o.headless;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    bool offscreen = driver && std::string(driver) == "offscreen";
    if (!headless && !device::hasDisplay() && !offscreen) {
        log::info("no display found (DISPLAY and WAYLAND_DISPLAY are unset): running headless");
        headless = true;
    }
    if (headless) return nullptr;
    std::string why;
    std::unique_ptr<Window> window = Window::create(o.width, o.height, settings::getBool("app.fullscreen"), &why, settings::getString("app.title"));
    if (!window) {
        log::info("cannot open a window (" + why + "): running headless");
        headless = true;
    }
    return window;
}

// False (with an error line) when the scene asked for does not exist.
bool loadFirstScene(const Options& o) {
    std::string first = o.scene.empty() ? settings::getString("app.firstScene") : o.scene;
    if (first.empty()) return true;
    if (SceneManager::sceneExists(first)) {
        SceneManager::loadScene(first).ignore();
        return true;
    }
    log::error("first scene \"" + first + "\" not found (" + SceneManager::scenePath(first) + ")");
    return false;
}

// The script's commands, then (headless) --frames or (windowed) frames until the window
// closes or the game quits; 2 when the script cannot be read.
int runCommands(const Options& o, bool headless, Engine& engine, Console& console) {
    ScriptSource src;
    std::string error;
    if (!openScript(o, headless, src, error)) {
        log::error(error);
        return 2;
    }
    // A window keeps drawing while commands arrive on standard input:
    // they are read between frames without waiting. A script file, and
    // every headless run, is read line by line.
    bool liveStdin = !headless && src.in == &std::cin;
    if (src.in && !liveStdin) console.runStream(*src.in, std::cout);
    if (headless) {
        if (o.frames > 0 && !engine.quitRequested() && !console.quitRequested())
            console.execute("frames " + std::to_string(o.frames));
        return 0;
    }
    // Windowed: play until the window closes or the game quits.
    StdinLines lines;
    while (!engine.quitRequested() && !console.quitRequested()) {
        if (liveStdin)
            for (const std::string& l : lines.take()) {
                std::string answer = console.execute(l);
                if (!answer.empty()) std::cout << answer << std::endl;
                if (console.quitRequested()) break;
            }
        if (!console.quitRequested()) console.execute("frames 1");
    }
    return 0;
}

// The engine's whole life: its subsystems, the console that drives its frames, the first
// scene and the commands.
int play(const Options& o, Window* win, bool headless, RunLog& runLog) {
    Engine engine;
    addSubsystems(engine, win);
    device::setOpenerEnabled(!headless);

    const float frameDelta = float(settings::getFloat("app.frameDelta"));
    Console console(engine, frameDelta > 0 ? frameDelta : 1.0f / 60.0f);
    // Headless runs feed the fixed delta, so a run repeats from its seed and script;
    // a window runs on the wall clock.
    console.setFrameRunner([&engine, &runLog](float dt) {
        engine.frame(dt);
        runLog.tally();
    });
    auto last = std::chrono::steady_clock::now();
    if (win) {
        const int frameCap = int(settings::getInt("app.frameCap"));   // in 0..1000
        console.setFrameRunner([&engine, win, &last, &runLog, frameCap, due = last](float) mutable {
            if (!win->pumpEvents([](const SDL_Event& e) { Input::feedEvent(&e); })) engine.requestQuit();
            auto now = std::chrono::steady_clock::now();
            float dt = std::chrono::duration<float>(now - last).count();
            last = now;
            engine.frame(dt);
            win->swap();
            runLog.tally();
            // The rest of the frame's period is slept out (frame_pacing.h), counted from when
            // the frame was due, so a sleep that ran long is made up by the next one; the next
            // frame's delta counts the sleep, so game time keeps to the wall clock.
            const auto end = std::chrono::steady_clock::now();
            const double took = std::chrono::duration<double>(end - due).count();
            const double rest = frameRestSeconds(took, {frameCap, Time::timeScale() == 0, Input::hasFocus()});
            due = end + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(rest));
            if (rest > 0) std::this_thread::sleep_until(due);
        });
    }
    // A headless run with nothing to run says so by its exit code; a window still opens on it.
    if (!loadFirstScene(o) && headless) return 1;
    const int code = runCommands(o, headless, engine, console);
    std::cout.flush();
    return code;
}

}  // namespace

// Start-up in this order: the options, the log (so every later line lands in it), the
// settings, the saved progress, the components and scenes; then a benchmark, or a window
// (or none) and the game. Tear-down runs the other way.
int run(int argc, const char* const* argv) {
    Options o;
    std::string error;
    if (!parseArgs(argc, argv, o, error)) {
        std::fprintf(stderr, "kerbside: %s\n%s", error.c_str(), usage().c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(usage().c_str(), stdout);
        std::printf("Settings (assets/settings.json, --set KEY=VALUE): type, default, help\n%s", settings::describe().c_str());
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", versionText().c_str());
        return 0;
    }

    RunLog runLog;
    if (const int code = applySettings(o); code != 0) return code;
    if (!openProgress(o)) return 2;
    registerAllComponents();
    installGameBindings();
    game::options::loadBindings();   // the player's keys over the game's
    registerSampleScenes();
    if (!o.bench.empty()) return runBenchmark(o);

    bool headless = false;
    std::unique_ptr<Window> window = openWindow(o, headless);
    const int code = play(o, window.get(), headless, runLog);
    prefs::close();
    runLog.finish();
    return code;
}

}  // namespace app
