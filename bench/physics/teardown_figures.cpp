// How long the end of a big traffic scene takes: N cars (a kinematic body with
// collisions off, a box collider and four wheel colliders, as traffic cars
// are), one frame run; then the frame that removes them all is timed, and the
// engine's teardown with them all alive (quitting), and the traffic manager's
// despawn, twenty cars a frame, timed to the last. One JSON line per count.
// Run from a Release build:
//   build/<x>/bench/physics/teardown_figures [CARS...]    (default 5000 20000 100000)
#include "platform/core/parse.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/scene/scene.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace platform;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::unique_ptr<Engine> cityOf(int cars, std::vector<GameObject*>& all) {
    auto engine = std::make_unique<Engine>();
    engine->addSubsystem<PhysicsWorld>();
    all.reserve(size_t(cars));
    for (int i = 0; i < cars; ++i) {
        GameObject* car = GameObject::create("Car");
        car->transform().setPosition({float(i % 1000) * 6.0f, -100.0f, float(i / 1000) * 6.0f});
        auto* body = car->addComponent<RigidBody>();
        body->setKinematic(true);
        body->setDetectCollisions(false);
        car->addComponent<BoxCollider>();
        for (int w = 0; w < 4; ++w) {
            GameObject* wheel = GameObject::create("Wheel");
            wheel->transform().setParent(&car->transform());
            wheel->transform().setLocalPosition({w % 2 ? 0.8f : -0.8f, -0.3f, w / 2 ? 1.3f : -1.3f});
            wheel->addComponent<WheelCollider>();
        }
        all.push_back(car);
    }
    engine->frame(1.0f / 60.0f);   // the wheels join their bodies at the first step
    return engine;
}

void measure(int cars) {
    // Every car destroyed in one frame (a scene change), then the game quitting with them all alive.
    std::vector<GameObject*> all;
    auto engine = cityOf(cars, all);
    for (GameObject* g : all) destroy(g);
    auto t0 = std::chrono::steady_clock::now();
    engine->frame(1.0f / 60.0f);
    const double removal = secondsSince(t0);
    engine.reset();
    all.clear();
    engine = cityOf(cars, all);
    t0 = std::chrono::steady_clock::now();
    engine.reset();
    const double quit = secondsSince(t0);
    // The traffic manager's despawn: twenty cars a frame, the rest still in the world.
    all.clear();
    engine = cityOf(cars, all);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) engine->frame(1.0f / 60.0f);
    const double idleFrame = secondsSince(t0) / 20;
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < all.size(); ++i) {
        destroy(all[i]);
        if (i % 20 == 19 || i + 1 == all.size()) engine->frame(1.0f / 60.0f);
    }
    const double despawn = secondsSince(t0);
    engine.reset();
    std::printf("{\"cars\": %d, \"destroy_all_frame_s\": %.3f, \"quit_teardown_s\": %.3f, \"despawn_20_a_frame_s\": %.3f, "
                "\"frame_with_all_s\": %.4f}\n",
                cars, removal, quit, despawn, idleFrame);
    std::fflush(stdout);
}

}  // namespace

const char* const kUsage =
    "usage: teardown_figures [CARS...]    (default 5000 20000 100000)\n"
    "  times the frame that removes CARS traffic-like cars, the engine's teardown with them\n"
    "  alive and the traffic manager's despawn; one JSON line per count. Run a Release build.\n";

int main(int argc, char** argv) {
    registerSceneComponents();
    registerPhysicsComponents();
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        auto n = parse::integer(argv[i], 1, 10000000);
        if (!n) {
            std::fprintf(stderr, "teardown_figures: \"%s\" is not a number of cars from 1 to 10000000\n%s", argv[i], kUsage);
            return 2;
        }
        counts.push_back(int(*n));
    }
    if (counts.empty()) counts = {5000, 20000, 100000};
    for (int n : counts) measure(n);
    return 0;
}
