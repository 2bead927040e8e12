// One physics step of a busy street: 60 kinematic traffic cars moved by their
// transforms, 200 sleeping props, the player's car driving on its wheel colliders,
// static road and buildings. Run from a Release build:
//   build/<x>/bench/physics/physics_bench
#include "common/layers.h"
#include "platform/core/settings.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/scene/scene.h"
#include "platform/vehicle/vehicle.h"
#include "tools/content/vehicle/player_car.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace platform;

namespace {

struct Street {
    std::unique_ptr<Engine> engine;
    PhysicsWorld* world = nullptr;
    std::vector<Transform*> traffic;
    std::vector<float> phase;
    std::vector<RigidBody*> props;
    RigidBody* player = nullptr;
    std::array<WheelCollider*, 4> wheels{};
    float t = 0;

    Street() {
        registerSceneComponents();
        registerPhysicsComponents();
        registerVehicleComponents();
        registerGameLayers();
        engine = std::make_unique<Engine>();
        world = engine->addSubsystem<PhysicsWorld>();

        // A 600 m road slab and a ring of buildings.
        GameObject* road = GameObject::create("Road");
        road->setLayer(gamelayers::Road);
        road->transform().setPosition({0, -0.5f, 0});
        road->addComponent<BoxCollider>()->setSize({600, 1, 600});
        for (int i = 0; i < 40; ++i) {
            GameObject* b = GameObject::create("Building");
            const float a = float(i) / 40.0f * 2 * kPi;
            b->transform().setPosition({std::cos(a) * 150, 10, std::sin(a) * 150});
            b->addComponent<BoxCollider>()->setSize({20, 20, 20});
        }

        // 60 traffic cars on lanes: kinematic, wheel colliders off, as the traffic keeps them.
        for (int i = 0; i < 60; ++i) {
            GameObject* car = GameObject::create("Traffic");
            car->setLayer(gamelayers::AI);
            auto* rb = car->addComponent<RigidBody>();
            rb->setMass(1200);
            rb->setKinematic(true);
            GameObject* shell = GameObject::create("Shell");
            shell->setLayer(gamelayers::AI);
            shell->transform().setParent(&car->transform(), false);
            shell->transform().setLocalPosition({0, 0.8f, 0});
            shell->addComponent<BoxCollider>()->setSize({1.8f, 1.2f, 4.4f});
            GameObject* cabin = GameObject::create("Cabin");
            cabin->transform().setParent(&car->transform(), false);
            cabin->transform().setLocalPosition({0, 1.6f, -0.3f});
            cabin->addComponent<BoxCollider>()->setSize({1.6f, 0.6f, 2.2f});
            for (int w = 0; w < 4; ++w) {
                GameObject* wg = GameObject::create("Wheel");
                wg->transform().setParent(&car->transform(), false);
                wg->transform().setLocalPosition({w % 2 ? 0.8f : -0.8f, 0.45f, w < 2 ? 1.4f : -1.4f});
                wg->addComponent<WheelCollider>()->setEnabled(false);
            }
            traffic.push_back(&car->transform());
            phase.push_back(float(i) / 60.0f * 2 * kPi);
        }
        // 200 props on the pavement: frozen, no gravity, one solver iteration, asleep.
        for (int i = 0; i < 200; ++i) {
            GameObject* p = GameObject::create("Prop");
            p->setLayer(gamelayers::Prop);
            const float a = float(i) / 200.0f * 2 * kPi;
            p->transform().setPosition({std::cos(a) * 120, 0.5f, std::sin(a) * 120});
            p->addComponent<BoxCollider>()->setSize({0.6f, 1.0f, 0.6f});
            auto* rb = p->addComponent<RigidBody>();
            rb->setMass(20);
            rb->setUseGravity(false);
            rb->setConstraints(RigidbodyConstraints::FreezeAll);
            rb->setSolverIterations(1);
            rb->setSolverVelocityIterations(1);
            rb->sleep();
            props.push_back(rb);
        }
        // The player's car, driving in a circle on its own.
        content::vehicle::PlayerCarDesign design;
        design.visuals = false;
        design.engineClip.clear();
        auto built = content::vehicle::buildPlayerCar(design);
        built.root->transform().setPosition({0, 0.05f, -60});
        built.controller->setEnabled(false);
        built.wheels[0]->steerAngle = built.wheels[1]->steerAngle = 20;
        player = built.body;
        wheels = built.wheels;
        place(0);
        for (int i = 0; i < 100; ++i) step();   // settle
    }

    void place(float time) {
        for (size_t i = 0; i < traffic.size(); ++i) {
            const float a = phase[i] + time * 0.12f;   // 10 m/s on an 80 m circle
            const Vec3 p{std::cos(a) * 80, 0, std::sin(a) * 80};
            traffic[i]->setPositionAndRotation(p, Quat::euler(0, -a * kRad2Deg, 0));
        }
    }
    void step() {
        t += 0.02f;
        place(t);
        // Round a small circle at about 30 km/h.
        const float torque = player->velocity().length() < 8.0f ? 150.0f : 0.0f;
        for (WheelCollider* w : wheels) w->motorTorque = torque;
        world->fixedStep(0.02f);
    }
};

Street& street() {
    static Street* s = new Street();   // one scene for every run (left for the process to free)
    return *s;
}

void BM_PhysicsStep(benchmark::State& state) {
    Street* street = &::street();
    for (auto _ : state) street->step();
    int sleeping = 0;
    for (RigidBody* p : street->props) sleeping += p->isSleeping();
    state.counters["awake_bodies"] = double(street->world->awakeBodyCount());
    state.counters["sleeping_props"] = double(sleeping);
    state.counters["player_kmh"] = double(street->player->velocity().length() * 3.6f);
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The traffic's road alignment: a ray 30 m down from 10 m up against the Road layer.
void BM_RoadRay(benchmark::State& state) {
    street();
    const LayerMask road = layers::getMask({"Road"});
    RaycastHit hit;
    float x = 0;
    for (auto _ : state) {
        x = x > 90 ? -90 : x + 1.3f;
        benchmark::DoNotOptimize(Physics::raycast({x, 10, 80 - x}, Vec3::down(), hit, 30, road));
    }
}
BENCHMARK(BM_RoadRay)->Unit(benchmark::kNanosecond);

// An AI car's vision ray: a 1 m sphere swept 15 m ahead against obstacles and traffic.
void BM_VisionSphereCast(benchmark::State& state) {
    street();
    const LayerMask mask = layers::getMask({"Obstacle", "AI", "Default"});
    RaycastHit hit;
    float a = 0;
    for (auto _ : state) {
        a += 0.05f;
        const Vec3 p{std::cos(a) * 70, 1, std::sin(a) * 70};
        benchmark::DoNotOptimize(Physics::sphereCast(p, 1.0f, {-std::sin(a), 0, std::cos(a)}, hit, 15, mask));
    }
}
BENCHMARK(BM_VisionSphereCast)->Unit(benchmark::kNanosecond);


// The same street with 10,000 more traffic cars parked far away (kinematic, no collisions),
// as the traffic keeps the cars it does not simulate. Runs last: it changes the street.
void BM_PhysicsStepWith10000Parked(benchmark::State& state) {
    Street& s = street();
    static double parkMs = -1;
    if (parkMs < 0) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10000; ++i) {
            GameObject* car = GameObject::create("Parked");
            car->setLayer(gamelayers::AI);
            car->transform().setPosition({0, -10000, 0});
            auto* rb = car->addComponent<RigidBody>();
            rb->setKinematic(true);
            rb->setDetectCollisions(false);
            car->addComponent<BoxCollider>()->setSize({1.8f, 1.4f, 4.4f});
        }
        s.step();   // takes them in
        parkMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    for (auto _ : state) s.step();
    state.counters["park_10000_ms"] = parkMs;
}
BENCHMARK(BM_PhysicsStepWith10000Parked)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
