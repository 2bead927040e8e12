// Frames of the real gameplay scene (the player's car and 50 traffic cars in the city), with
// the renderer's own figures: draw items, instanced batches, draw calls, the CPU time of
// culling and draw-list building, the time spent issuing GL calls and the whole frame.
//
//   gameplay_frames [--window] [--quality low|medium|high] [--frames N] [--warmup N] [--scene NAME] [--set key=value]...
// --window draws into a real window (run it under xvfb-run for software GL at 1280x720);
// without it the null backend is used and only the CPU-side figures mean anything. Without
// --quality the level follows the renderer's graphics tier (low under software GL); the traffic
// keeps the default tier either way, so runs compare with builds that had no tiers.
// process_cpu_ms counts every thread (software GL's rasteriser threads too) and
// main_thread_cpu_ms the game's own: both hold up better than wall time on a busy machine.
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "traffic/TrafficLaneManager.h"

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace platform;

const char* const kUsage =
    "usage: gameplay_frames [--window] [--quality low|medium|high] [--frames N] [--warmup N] [--scene NAME] [--set key=value]...\n"
    "  frames of the gameplay scene with the renderer's figures; --window draws into a real window\n"
    "  (xvfb-run for software GL at 1280x720), else only the CPU-side figures mean anything.\n";

int main(int argc, char** argv) {
    bool windowed = false;
    std::string quality, scene = "GamePlay";
    std::vector<std::string> sets;   // build settings, as the game's --set (render.antiAliasing=fxaa, render.sky=dusk)
    int frames = 300, warmup = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--window") windowed = true;
        else if (a == "--quality") quality = next();
        else if (a == "--frames") frames = std::max(1, std::atoi(next().c_str()));
        else if (a == "--warmup") warmup = std::max(0, std::atoi(next().c_str()));
        else if (a == "--scene") scene = next();
        else if (a == "--set") sets.push_back(next());
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    log::setStderr(false);
    settings::load(settings::assetPath("settings.json")).ignore();
    if (!quality.empty() && !settings::override("render.quality=" + quality)) return 2;
    for (const std::string& kv : sets) {
        const size_t eq = kv.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "gameplay_frames: --set wants key=value, not \"%s\"\n", kv.c_str());
            return 2;
        }
        if (Status set = settings::set(kv.substr(0, eq), kv.substr(eq + 1)); !set) {
            std::fprintf(stderr, "gameplay_frames: --set %s: %s\n", kv.c_str(), set.error().c_str());
            return 2;
        }
    }
    prefs::openInMemory();
    prefs::setInt("PolicyCheck", 1).ignore();   // no consent dialog over the scene
    game::registerAllComponents();

    std::unique_ptr<Window> window;
    if (windowed) {
        std::string why;
        window = Window::create(1280, 720, false, &why);
        if (!window) {
            std::fprintf(stderr, "gameplay_frames: no window (%s)\n", why.c_str());
            return 1;
        }
    }
    int code = 0;
    {
        Engine engine;
        // The program's order: input, physics, adverts, sound (silent here), drawing, UI.
        engine.addSubsystem<InputSystem>(InputSystem::Config{window == nullptr});
        engine.addSubsystem<PhysicsWorld>();
        engine.addSubsystem<adsdk::AdsSystem>();
        engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
        Renderer* renderer = engine.addSubsystem<Renderer>(window.get());
        engine.addSubsystem<UiSystem>();
        SceneManager::loadScene(scene).ignore();
        const float dt = 1.0f / 60.0f;
        auto frame = [&] {
            if (window) window->pumpEvents();
            engine.frame(dt);
            if (window) window->swap();
        };
        for (int i = 0; i < warmup; ++i) frame();
        double cpu = 0, submit = 0, overlay = 0, items = 0, batches = 0, calls = 0, casters = 0, regrouped = 0, triangles = 0;
        std::vector<double> wall, cpuFrames;
        // The process's CPU time (every thread: the game, and software GL's rasteriser threads) per
        // frame: what the frame costs, whatever else the machine is busy with.
        auto processCpuMs = [] {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-3);
        };
        // The main thread's own CPU time: the game, culling and GL submission (software GL shades
        // vertices here), without the time it waits for the rasteriser or is kept off the CPU.
        auto threadCpuMs = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
        };
        const double cpu0 = processCpuMs(), main0 = threadCpuMs();
        for (int i = 0; i < frames; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            frame();
            wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            const RenderStats& s = renderer->stats();
            cpu += s.cpuMs;
            cpuFrames.push_back(s.cpuMs);
            submit += s.gpuSubmitMs;
            overlay += s.overlaySubmitMs;
            items += s.drawItems;
            batches += s.batches;                                  // after-only
            calls += s.drawCalls;                                  // after-only
            casters += s.shadowCasters;                            // after-only
            regrouped += s.listsRegrouped;
            triangles += s.triangles;
        }
        const double processMs = (processCpuMs() - cpu0) / double(frames);
        const double mainMs = (threadCpuMs() - main0) / double(frames);
        std::sort(wall.begin(), wall.end());
        std::sort(cpuFrames.begin(), cpuFrames.end());
        double sum = 0;
        for (double w : wall) sum += w;
        const RenderStats& s = renderer->stats();
        const int cars = TrafficLaneManager::Instance ? TrafficLaneManager::Instance->TotalAIVehicles : -1;
        const double n = frames;
        std::printf("{\"scene\":\"%s\",\"window\":%s,\"quality\":\"%s\",\"frames\":%d,\"traffic_cars\":%d,"
                    "\"particles\":%d,\"flares\":%d,\"renderers\":%d,\"visible\":%d,\"draw_items\":%.1f,\"batches\":%.1f,\"draw_calls\":%.1f,"
                    "\"shadow_casters\":%.1f,\"lists_regrouped\":%.2f,\"triangles\":%.0f,\"msaa\":%d,\"anti_aliasing\":\"%s\",\"shadow_map\":%d,\"gpu_mesh_kb\":%zu,\"gpu_texture_kb\":%zu,"
                    "\"render_cpu_ms\":%.3f,\"render_cpu_ms_median\":%.3f,\"process_cpu_ms\":%.2f,\"main_thread_cpu_ms\":%.2f,\"gl_submit_ms\":%.3f,\"overlay_submit_ms\":%.3f,\"frame_ms_mean\":%.2f,\"frame_ms_median\":%.2f}\n",
                    scene.c_str(), window ? "true" : "false",
                    renderQualityName(renderer->quality()),                 // after-only
                    frames, cars, s.particles, s.flares, s.renderers, s.visible, items / n, batches / n, calls / n, casters / n, regrouped / n, triangles / n,
                    s.msaaSamples, antiAliasingName(s.antiAliasing), s.shadowMapSize, s.gpuMeshBytes / 1024, s.gpuTextureBytes / 1024,   // after-only
                    cpu / n, cpuFrames[cpuFrames.size() / 2], processMs, mainMs, submit / n, overlay / n, sum / n, wall[wall.size() / 2]);
        if (cars < 0) code = 1;
    }
    prefs::close();
    return code;
}
