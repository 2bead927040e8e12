// How the player's car drives, in figures: 0-100 km/h, top speed, braking from
// 100 km/h, turning circle, a full-lock turn at speed, a ramp jump, a kerb and
// the car at rest, for three of the game's cars in each driving model. Every
// run is exact fixed steps on a flat slab (no traffic), so the figures repeat.
// Run from a Release build: build/<x>/bench/physics/drive_figures
#include "common/layers.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/scene/scene.h"
#include "platform/vehicle/vehicle.h"
#include "tools/content/vehicle/player_car.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace platform;

namespace {

struct CarKind {
    const char* name;
    Vec3 size;
    float mass, torque, top;
};
// The smallest, the tallest and the fastest of the garage.
constexpr CarKind kCars[] = {{"hatch", {1.7f, 1.35f, 3.9f}, 1050, 1800, 170},
                             {"pickup", {1.95f, 1.7f, 5.2f}, 1800, 2900, 170},
                             {"hyper", {2.0f, 1.05f, 4.7f}, 1300, 4200, 280}};
constexpr DrivingModel kModels[] = {DrivingModel::Simulator, DrivingModel::SemiArcade, DrivingModel::Drift};

struct Track {
    std::unique_ptr<Engine> engine;
    content::vehicle::BuiltCar car;

    Track(const CarKind& k, DrivingModel m, bool ramp = false, bool kerb = false, float start = 0) {
        registerSceneComponents();
        registerPhysicsComponents();
        registerVehicleComponents();
        registerGameLayers();
        Input::reset();
        vehicle::setDrivingModel(m);
        engine = std::make_unique<Engine>();
        engine->addSubsystem<PhysicsWorld>();
        Physics::setGravity({0, -9.81f, 0});
        GameObject* road = GameObject::create("Road");
        road->setLayer(gamelayers::Road);
        road->transform().setPosition({0, -0.5f, 0});
        road->addComponent<BoxCollider>()->setSize({12000, 1, 12000});
        if (ramp) {
            // 12 m long, 15 degrees, its lip 3.1 m up, 150 m ahead.
            GameObject* r = GameObject::create("Ramp");
            r->setLayer(gamelayers::Road);
            const float a = 15.0f;
            r->transform().setPositionAndRotation({0, 6 * std::sin(a * kDeg2Rad) - 0.5f, 150}, Quat::euler(-a, 0, 0));
            r->addComponent<BoxCollider>()->setSize({6, 1, 12});
        }
        if (kerb) {
            // A 15 cm kerb across the way at 30 degrees, 100 m ahead.
            GameObject* r = GameObject::create("Kerb");
            r->setLayer(gamelayers::Road);
            r->transform().setPositionAndRotation({0, 0.075f, 100}, Quat::euler(0, 30, 0));
            r->addComponent<BoxCollider>()->setSize({40, 0.15f, 3});
        }
        content::vehicle::PlayerCarDesign design;
        design.visuals = false;
        design.engineClip.clear();
        design.size = k.size;
        design.mass = k.mass;
        design.motorTorque = k.torque;
        design.topSpeedKmh = k.top;
        car = content::vehicle::buildPlayerCar(design);
        car.root->transform().setPosition({0, 0.02f, start});
        axes(0, 0, 0);
        frames(60);
    }
    ~Track() {
        engine.reset();
        Input::reset();
        vehicle::setDrivingModel(DrivingModel::SemiArcade);
    }
    void axes(float throttle, float brake, float steer, float hand = 0) {
        Input::setAxisOverride("throttle", throttle);
        Input::setAxisOverride("brake", brake);
        Input::setAxisOverride("steer", steer);
        Input::setAxisOverride("handbrake", hand);
    }
    void frames(int n) { engine->runFrames(n, 1.0f / 60.0f); }
    Transform& t() { return car.root->transform(); }
    float kmh() { return car.controller->speedKmh(); }
    // Full throttle until the speed; false if it never gets there in 60 s.
    bool reach(float speed, float* seconds = nullptr) {
        axes(1, 0, 0);
        for (int i = 0; i < 3600; ++i) {
            if (kmh() >= speed) {
                if (seconds) *seconds = float(i) / 60.0f;
                return true;
            }
            frames(1);
        }
        return false;
    }
};

float rollDeg(Transform& t) { return std::asin(std::clamp(Vec3::dot(t.right(), Vec3::up()), -1.0f, 1.0f)) * kRad2Deg; }
float pitchDeg(Transform& t) { return std::asin(std::clamp(Vec3::dot(t.forward(), Vec3::up()), -1.0f, 1.0f)) * kRad2Deg; }

void BM_DriveFigures(benchmark::State& state) {
    const CarKind& k = kCars[state.range(0)];
    const DrivingModel m = kModels[state.range(1)];
    state.SetLabel(std::string(k.name) + " " + vehicle::drivingModelName(m));
    for (auto _ : state) {
        {   // Straight line: 0-100, top speed, braking from 100.
            Track tr(k, m, false, false, -5000);
            float t100 = -1;
            tr.reach(100, &t100);
            state.counters["0_100_s"] = t100;
            tr.axes(0, 1, 0);
            const Vec3 from = tr.t().position();
            int n = 0;
            while (tr.car.body->velocity().length() > 0.3f && n++ < 1200) tr.frames(1);
            state.counters["brake100_m"] = Vec3::distance(from, tr.t().position());
            state.counters["brake_drift_m"] = std::abs(tr.t().position().x - from.x);
            tr.reach(1000);   // 60 s flat out (about 3 km)
            state.counters["top_kmh"] = tr.kmh();
        }
        {   // Turning circle at walking pace, full lock.
            Track tr(k, m);
            tr.reach(12);
            tr.axes(0.15f, 0, 1);
            float minX = 1e9f, maxX = -1e9f;
            for (int i = 0; i < 900; ++i) {
                tr.frames(1);
                if (i > 240) minX = std::min(minX, tr.t().position().x), maxX = std::max(maxX, tr.t().position().x);
                if (tr.kmh() > 14) tr.axes(0, 0, 1);
                else if (tr.kmh() < 10) tr.axes(0.2f, 0, 1);
            }
            state.counters["turn_circle_m"] = maxX - minX;
        }
        {   // Full lock at 90 km/h for 3 s, then straighten.
            Track tr(k, m);
            tr.reach(90);
            tr.axes(0.3f, 0, 1);
            float roll = 0, slip = 0;
            bool rolled = false;
            for (int i = 0; i < 180; ++i) {
                tr.frames(1);
                roll = std::max(roll, std::abs(rollDeg(tr.t())));
                const Vec3 v = tr.car.body->velocity();
                if (v.length() > 3)
                    slip = std::max(slip, std::abs(std::atan2(Vec3::dot(v, tr.t().right()), Vec3::dot(v, tr.t().forward()))) * kRad2Deg);
                rolled = rolled || tr.t().up().y < 0.3f;
            }
            state.counters["lock90_roll_deg"] = roll;
            state.counters["lock90_slip_deg"] = slip;
            state.counters["lock90_kmh_end"] = tr.kmh();
            state.counters["lock90_rolled"] = rolled;
            // Let go: does it come back straight (no spin left)?
            tr.axes(0, 0, 0);
            tr.frames(120);
            state.counters["lock90_yawrate_after"] = std::abs(Vec3::dot(tr.car.body->angularVelocity(), Vec3::up()));
        }
        {   // A quick tap of the steering key (0.15 s) at 50 and at 120 km/h: how far it turns.
            for (float at : {50.0f, 120.0f}) {
                Track tr(k, m);
                tr.reach(at);
                tr.axes(0.6f, 0, 0);
                tr.frames(30);
                const float before = tr.t().eulerAngles().y;
                tr.axes(0.6f, 0, 1);
                tr.frames(9);
                tr.axes(0.6f, 0, 0);
                tr.frames(90);
                const std::string key = at < 100 ? "tap50_deg" : "tap120_deg";
                state.counters[key] = mathf::deltaAngle(before, tr.t().eulerAngles().y);
            }
        }
        {   // Ramp at 80 km/h: worst pitch in the air, how it lands.
            Track tr(k, m, true);
            tr.reach(80);
            float worstPitch = 0, worstRoll = 0, air = 0;
            bool upright = true;
            for (int i = 0; i < 600; ++i) {
                tr.axes(tr.kmh() < 80 ? 1.0f : 0.0f, 0, 0);
                tr.frames(1);
                const bool grounded = std::any_of(tr.car.wheels.begin(), tr.car.wheels.end(), [](WheelCollider* w) { return w->isGrounded(); });
                if (!grounded && tr.t().position().z > 150) {
                    air += 1.0f / 60.0f;
                    worstPitch = std::max(worstPitch, std::abs(pitchDeg(tr.t())));
                }
                if (tr.t().position().z > 156) worstRoll = std::max(worstRoll, std::abs(rollDeg(tr.t())));
                if (i > 540) upright = upright && tr.t().up().y > 0.95f;
            }
            state.counters["ramp_air_s"] = air;
            state.counters["ramp_pitch_deg"] = worstPitch;
            state.counters["ramp_roll_deg"] = worstRoll;
            state.counters["ramp_upright"] = upright;
        }
        {   // A kerb taken at 50 km/h at an angle: knocked off line, tipped?
            Track tr(k, m, false, true);
            tr.reach(50);
            float roll = 0;
            for (int i = 0; i < 480; ++i) {
                tr.axes(tr.kmh() < 50 ? 0.5f : 0.0f, 0, 0);
                tr.frames(1);
                roll = std::max(roll, std::abs(rollDeg(tr.t())));
            }
            state.counters["kerb_roll_deg"] = roll;
            state.counters["kerb_off_line_m"] = std::abs(tr.t().position().x);
        }
        {   // At rest: how much the body and a wheel model move once settled.
            Track tr(k, m);
            tr.frames(120);
            const Vec3 p0 = tr.t().position();
            float bodyMove = 0, wheelMove = 0;
            Vec3 w0 = tr.car.wheelModels[0]->position();
            for (int i = 0; i < 120; ++i) {
                tr.frames(1);
                bodyMove = std::max(bodyMove, Vec3::distance(p0, tr.t().position()));
                wheelMove = std::max(wheelMove, Vec3::distance(w0, tr.car.wheelModels[0]->position()));
            }
            state.counters["rest_body_mm"] = bodyMove * 1000;
            state.counters["rest_wheel_mm"] = wheelMove * 1000;
        }
    }
}
BENCHMARK(BM_DriveFigures)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
