// Frame overhead with many trivial behaviours, and copying a car-sized template.
#include "platform/core/log.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// The work per update is a single increment, so a frame over many of these measures mostly what
// the engine spends to reach each behaviour.
class Trivial : public Behaviour {
public:
    int n = 0;
    void update() override { ++n; }
};

// Fields of the sort a car's components carry.
class Part : public Behaviour {
public:
    float mass = 1, drag = 0.1f, spring = 35000, damper = 4500;
    Vec3 center, size{1, 1, 1};
    Quat turn;
    Color tint = Color::white();
    std::string label = "part";
    std::vector<float> curve{0, 0.5f, 1, 0.8f};
    Ref<GameObject> body;
    Ref<Transform> anchor;
    std::vector<Ref<Transform>> wheels;
    // Names each field to the visitor, the base class's fields first. A new member has to be added
    // here as well, or the visitor does not see it.
    void reflect(Fields& f) override {
        Behaviour::reflect(f);
        f("mass", mass);
        f("drag", drag);
        f("spring", spring);
        f("damper", damper);
        f("center", center);
        f("size", size);
        f("turn", turn);
        f("tint", tint);
        f("label", label);
        f("curve", curve);
        f("body", body);
        f("anchor", anchor);
        f("wheels", wheels);
    }
};

void BM_FrameWithTrivialBehaviours(benchmark::State& state) {
    log::setStderr(false);
    Engine engine;
    const int count = int(state.range(0));
    for (int i = 0; i < count; ++i) GameObject::create("B")->addComponent<Trivial>();
    // One untimed frame first, so that whatever the engine does once for new behaviours stays out
    // of the measured frames.
    engine.frame(1.0f / 60);
    for (auto _ : state) engine.frame(1.0f / 60);
    state.counters["behaviours"] = count;
}
BENCHMARK(BM_FrameWithTrivialBehaviours)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A car: 20 objects, 30 components besides the transforms, wired inside.
GameObject* buildCar() {
    GameObject* root = GameObject::create("Car");
    std::vector<GameObject*> objs{root};
    for (int i = 1; i < 20; ++i) {
        GameObject* g = GameObject::create("Part" + std::to_string(i));
        // Integer division makes a tree: parts 1 to 3 hang from the root, 4 to 7 from part 1, and
        // 16 to 19 from part 4. Since i / 4 is below i, the parent is already in the list.
        g->transform().setParent(&objs[size_t(i / 4)]->transform(), false);
        g->transform().setLocalPosition({float(i), 0.5f, -float(i)});
        objs.push_back(g);
    }
    for (int c = 0; c < 30; ++c) {
        // Thirty components over twenty objects: the index wraps at c = 20, so the first ten
        // objects carry two parts and the rest one.
        auto* p = objs[size_t(c % 20)]->addComponent<Part>();
        p->body = Ref<GameObject>(root);
        // The anchor is three objects further on, wrapping at the end: c = 18 gives object 1. It
        // is never the part's own object.
        p->anchor = Ref<Transform>(&objs[size_t((c + 3) % 20)]->transform());
        p->wheels = {Ref<Transform>(&objs[1]->transform()), Ref<Transform>(&objs[2]->transform()),
                     Ref<Transform>(&objs[3]->transform()), Ref<Transform>(&objs[4]->transform())};
    }
    return root;
}

void BM_CopyCarTemplate50Times(benchmark::State& state) {
    log::setStderr(false);
    registerSceneComponents();
    // The library may call this function several times while it settles the iteration count, so
    // the same name is registered again on each call.
    registerComponent<Part>("BenchPart");
    Engine engine;
    GameObject* built = buildCar();
    GameObject* tmpl = templates::createFrom(*built, "bench/car");
    destroy(built);
    // The original goes and a frame passes before timing starts, leaving that work out of the
    // first iteration.
    engine.frame(1.0f / 60);
    // One iteration makes 50 copies, so the reported time is for 50 cars, or 1,000 objects, and
    // not for one.
    for (auto _ : state) {
        std::vector<GameObject*> copies;
        for (int i = 0; i < 50; ++i) copies.push_back(instantiate(tmpl, Vec3{float(i), 0, 0}, Quat::identity()));
        benchmark::DoNotOptimize(copies.data());
        // Clean-up is off the clock, yet has to happen in each iteration, or the scene would grow
        // by 50 cars a time and slow the later frames.
        state.PauseTiming();
        for (GameObject* g : copies) destroy(g);
        engine.frame(1.0f / 60);
        state.ResumeTiming();
    }
    state.counters["copies"] = 50;
}
BENCHMARK(BM_CopyCarTemplate50Times)->Unit(benchmark::kMillisecond);

// A city-sized scene file: 200 blocks of 25 objects, every part wired to its block.
void BM_LoadAndReplaceBigScene(benchmark::State& state) {
    log::setStderr(false);
    registerSceneComponents();
    registerComponent<Part>("BenchPart");
    Engine engine;
    std::vector<GameObject*> roots;
    for (int b = 0; b < 200; ++b) {
        GameObject* block = GameObject::create("Block");
        roots.push_back(block);
        for (int i = 0; i < 24; ++i) {
            GameObject* g = GameObject::create("Piece" + std::to_string(i));
            g->transform().setParent(&block->transform(), false);
            auto* p = g->addComponent<Part>();
            p->body = Ref<GameObject>(block);
            // The first block's transform serves all blocks, so pieces of the other 199 hold a
            // reference that crosses from one root to another. That is why the roots are saved
            // together in one file.
            p->anchor = Ref<Transform>(&roots.front()->transform());
        }
    }
    const std::string file = "/tmp/kb_scene_bench_city.json";
    scenefile::save(file, roots).ignore();
    for (GameObject* g : roots) destroy(g);
    engine.frame(1.0f / 60);
    // Unlike the copy benchmark, nothing is paused: the time covers reading the file, building the
    // objects, destroying them and the frame after.
    for (auto _ : state) {
        auto loaded = scenefile::load(file);
        benchmark::DoNotOptimize(loaded.data());
        for (GameObject* g : loaded) destroy(g);
        engine.frame(1.0f / 60);
    }
    // 200 blocks with 24 pieces each, plus the blocks themselves: 5,000 objects.
    state.counters["objects"] = 200 * 25;
}
BENCHMARK(BM_LoadAndReplaceBigScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
