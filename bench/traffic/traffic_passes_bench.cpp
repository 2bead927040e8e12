// The traffic manager's frame work alone (movement, classification, alignment
// and placement of every road) on a generated grid with 50, 1,000 and 10,000
// cars and a monitored point in the middle. Items are vehicle-steps.
#include "game/register.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "tools/content/common/roadgraph.h"
#include "tools/content/traffic/TrafficContent.h"
#include "traffic/TrafficLaneManager.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace platform;

namespace {

struct World {
    std::unique_ptr<Engine> engine;
    TrafficLaneManager* mgr = nullptr;
};

// far: how far cars are parked (0 MoveInactiveUnderground, 1 DisableSceneObject).
World& world(int cars, int far) {
    static std::map<int, World> worlds;
    static int current = -1;
    const int key = cars * 2 + far;
    if (current != key) {
        worlds.clear();   // one engine at a time
        current = key;
    }
    World& w = worlds[key];
    if (w.engine) return w;
    log::setStderr(false);
    w.engine = std::make_unique<Engine>();
    game::registerAllComponents();
    w.engine->addSubsystem<PhysicsWorld>();
    random::seed(7);
    content::GridParams p = content::gridForCars(cars);
    p.hill = false;
    p.overpass = false;
    const content::RoadGraph g = content::buildRoadGraph(p);
    TrafficLaneManager::Instance = nullptr;
    GameObject* root = traffic::buildTrafficManagerObject(g, traffic::loadOrMakeTrafficTemplates(), {});
    w.mgr = root->getComponent<TrafficLaneManager>();
    w.mgr->setEnabled(false);
    w.mgr->TrafficActionWhenFar = TrafficLaneManager::ActionWhenFar(far);
    w.mgr->SetActiveMap(0);
    GameObject* player = GameObject::create("Player");
    player->transform().setPosition({p.sizeX() * 0.5f + 60, 0.5f, p.sizeZ() * 0.5f + 60});
    w.mgr->AddMonitoredTransform(&player->transform());
    w.mgr->SpawnTrafficUntil(cars, cars * 60);
    for (int i = 0; i < 120; ++i) w.mgr->RunFrameWork(1.0f / 60.0f);   // settle the modes
    return w;
}

void BM_TrafficFrameWork(benchmark::State& state) {
    World& w = world(int(state.range(0)), int(state.range(1)));
    w.mgr->resetStats();
    for (auto _ : state) w.mgr->RunFrameWork(1.0f / 60.0f);
    state.SetItemsProcessed(int64_t(w.mgr->stats().VehicleSteps));
    state.counters["cars"] = double(w.mgr->TotalAIVehicles);
    state.counters["mode0-2"] = double(w.mgr->CalcMode0Count + w.mgr->CalcMode1Count + w.mgr->CalcMode2Count);
}
// Second argument: 0 parks far cars underground (all at one point: every change of a
// parked body's state costs the physics broadphase a pass over the others), 1 leaves them.
BENCHMARK(BM_TrafficFrameWork)
    ->Args({50, 0})->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
