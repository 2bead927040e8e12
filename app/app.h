// The game program: flags, start-up of every module in one fixed order, the
// main loop, and the automation console.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Engine;
class Window;
}

namespace app {

// Registers every component type of every module (scene files and the console
// find them by name). Safe to call more than once.
void registerAllComponents();

// Registers each assets/samples/<name>.json as a scene called <name> (`load hello`).
void registerSampleScenes();

struct Options {
    bool headless = false;
    bool windowed = false;
    bool fullscreen = false;
    int width = 1280;
    int height = 720;
    uint64_t seed = 0x4b657262u;
    bool seedGiven = false;
    std::string dataDir;            // "" = device::dataDir()
    std::string script;             // "" = none ("-" = standard input)
    std::vector<std::string> sets;  // --set key=value
    std::string quality;            // --quality: "low", "medium", "high" or "" (setting render.quality)
    std::string assets;             // "" = build default
    std::string scene;              // "" = settings "app.firstScene"
    int frames = -1;                // headless: run this many frames and exit (-1: until quit)
    std::string bench;              // --bench NAME
    std::vector<std::string> benchArgs;  // arguments after --bench NAME
    bool help = false;
    bool version = false;
};

// Parses argv; false with `error` set on a bad flag.
bool parseArgs(int argc, const char* const* argv, Options& out, std::string& error);
std::string usage();
// The console's part of usage(): one line per command of the console's table.
std::string consoleHelp();
std::string versionText();

// Adds every subsystem to the engine in the fixed order (input first, then
// physics, nav, net, audio, rendering and UI); the engine tears them down in reverse.
// `window` null: null renderer and no sound device (headless).
void addSubsystems(platform::Engine& engine, platform::Window* window);

// The whole program; returns the exit code.
int run(int argc, const char* const* argv);

// The automation console: one command a line, one JSON line answered.
class Console {
public:
    explicit Console(platform::Engine& engine, float frameDelta = 1.0f / 60.0f);
    // How one frame is run (default: engine.frame(frameDelta)); a windowed run
    // also pumps the window's events and presents the picture.
    void setFrameRunner(std::function<void(float)> runner) { m_runFrame = std::move(runner); }
    float frameDelta() const { return m_frameDelta; }
    // The longest command line; a longer one is answered with an error and not run.
    static constexpr size_t kMaxLineBytes = 64 * 1024;
    // Runs one command line; returns its JSON answer (no newline). Empty and
    // comment (#) lines return "".
    std::string execute(const std::string& line);
    // Reads lines until end of input or `quit`, writing each answer and a newline to `out`.
    // A line over kMaxLineBytes is answered with an error as soon as it passes the cap and
    // the rest of it is skipped, so memory stays bounded whatever the input holds.
    void runStream(std::istream& in, std::ostream& out);
    bool quitRequested() const { return m_quit; }

    // One command line being answered (console.cpp).
    struct Call;
    // A command of the console: its name, the shape of its arguments (as --help and usage
    // errors show it), how many words may follow the name, its handler and its help line.
    struct Command {
        const char* name;
        const char* shape;
        int minArgs;
        int maxArgs;   // -1: any number (the handler checks)
        std::string (*run)(Call&);
        const char* help;
    };
    // The commands, in the order --help lists them.
    static const std::vector<Command>& commands();

private:
    platform::Engine& m_engine;
    float m_frameDelta;
    bool m_quit = false;
    std::function<void(float)> m_runFrame;

    int runFrames(long long n);   // returns the frames run (fewer when a quit was asked)
    // Frames until their unscaled time adds up to n fixed deltas; returns the frames run.
    int runFixedDeltas(long long n);
};

}  // namespace app
