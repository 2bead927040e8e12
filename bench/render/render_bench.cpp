// A frame of the renderer's CPU side (culling against the camera and its layer distances,
// visibility callbacks, draw-list building) over 2,000 objects spread through a city block grid.
#include "platform/render/render.h"
#include "platform/scene/scene.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace platform;

namespace {

class CountVisibility : public Behaviour {
public:
    int changes = 0;
    void onBecameVisible() override { ++changes; }
    void onBecameInvisible() override { ++changes; }
};

struct City {
    Engine engine;
    Renderer* renderer;
    Camera* camera;
    explicit City(int objects) {
        registerSceneComponents();
        registerRenderComponents();
        renderer = engine.addSubsystem<Renderer>();
        auto* cam = GameObject::create("Camera");
        camera = cam->addComponent<Camera>();
        camera->farClipPlane = 600;
        camera->layerCullDistances[12] = 120;   // props draw to 120 m
        cam->transform().setPosition({0, 8, -50});
        const std::shared_ptr<Mesh> meshes[] = {Mesh::box({2, 6, 2}), Mesh::box({1.9f, 1.4f, 4.3f}), Mesh::cylinder(0.3f, 1, 12)};
        std::vector<std::shared_ptr<Material>> mats;
        for (int i = 0; i < 8; ++i) mats.push_back(Material::create({0.1f * float(i), 0.5f, 0.6f, 1}));
        // A square of objects, 8 m apart, a third of them props with their own cull distance;
        // every object sits under a parent as in a scene (car bodies, building blocks).
        const int side = int(std::ceil(std::sqrt(float(objects))));
        for (int i = 0; i < objects; ++i) {
            auto* parent = GameObject::create("Group");
            parent->transform().setPosition({float(i % side - side / 2) * 8.0f, 0, float(i / side) * 8.0f});
            auto* go = GameObject::create("Object");
            go->transform().setParent(&parent->transform(), false);
            go->setLayer(i % 3 == 0 ? 12 : 0);
            auto* r = go->addComponent<MeshRenderer>();
            r->mesh = meshes[i % 3];
            r->setMaterials({mats[size_t(i) % mats.size()]});
            if (i % 2 == 0) go->addComponent<CountVisibility>();
        }
    }
};

void BM_RenderCpuFrame(benchmark::State& state) {
    City city(int(state.range(0)));
    int frame = 0;
    for (auto _ : state) {
        // The camera sweeps 40 degrees either way over the grid, so objects keep entering and leaving the view.
        const float yaw = 40.0f * std::sin(float(frame++) * 0.05f);
        city.camera->transform().setEulerAngles({10, yaw, 0});
        city.renderer->cullAndBuild();
        benchmark::DoNotOptimize(city.renderer->stats().drawItems);
    }
    const RenderStats& s = city.renderer->stats();
    state.counters["renderers"] = s.renderers;
    state.counters["visible"] = s.visible;
    state.counters["draws"] = s.drawItems;
}
BENCHMARK(BM_RenderCpuFrame)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
