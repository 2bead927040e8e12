// Scene load times and the gameplay scene's first frame (the player's car, 50
// traffic cars spawned, props woken), through the real scene files.
//
//   build/<dir>/bench/game/game_bench [--benchmark_filter=...]
#include "game/GameManager.h"
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/nav/nav.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"
#include "traffic/TrafficLaneManager.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace platform;

namespace {

void registerAll() {
    static const bool done = [] {
        game::registerAllComponents();
        settings::load(settings::assetPath("settings.json")).ignore();
        log::setStderr(false);
        return true;
    }();
    (void)done;
}

// Preferences are reopened in memory for each engine, so runs touch no saved file. Audio gets no
// output device.
std::unique_ptr<Engine> makeEngine() {
    prefs::openInMemory();
    auto e = std::make_unique<Engine>();
    e->addSubsystem<InputSystem>();
    e->addSubsystem<PhysicsWorld>();
    e->addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
    e->addSubsystem<adsdk::AdsSystem>();
    return e;
}


// The frame at whose end the scene replaces the empty one.
void loadScene(benchmark::State& state, const char* name) {
    registerAll();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = makeEngine();
        SceneManager::loadScene(name).ignore();
        state.ResumeTiming();
        engine->frame(1.0f / 60.0f);
        state.PauseTiming();
        if (SceneManager::activeSceneName() != name) state.SkipWithError("scene did not load");
        engine.reset();
        state.ResumeTiming();
    }
}

void BM_LoadGarage(benchmark::State& state) { loadScene(state, "Garage"); }
void BM_LoadGamePlay(benchmark::State& state) { loadScene(state, "GamePlay"); }

// The gameplay scene's first frame: car spawn, 50 traffic cars, props, fuel timer.
void BM_GamePlayFirstFrame(benchmark::State& state) {
    registerAll();
    double cars = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = makeEngine();
        SceneManager::loadScene("GamePlay").ignore();
        engine->frame(1.0f / 60.0f);
        state.ResumeTiming();
        engine->frame(1.0f / 60.0f);
        state.PauseTiming();
        cars = TrafficLaneManager::Instance ? TrafficLaneManager::Instance->TotalAIVehicles : -1;
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["traffic_cars"] = cars;
}

}  // namespace

// The counts are fixed because the library otherwise picks them from measured time, and the paused
// set-up would be repeated without being counted.
BENCHMARK(BM_LoadGarage)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadGamePlay)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GamePlayFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
