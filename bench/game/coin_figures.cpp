// Coin figures of the shipped gameplay scene: a lane-following driver (no stunts on
// purpose) drives the real city for ten minutes of game time, refuels when the tank runs
// dry, and prints the balance minute by minute, then the game time at which the balance
// first reached the price of the cheapest locked car (1,000 coins). The seed is the game's
// random numbers (the traffic it meets). The coins paid for new bests come on top for a
// player who takes the ramps.
//
//   build/<dir>/bench/game/coin_figures [minutes] [seed]
#include "game/CoinPickup.h"
#include "game/GameManager.h"
#include "game/register.h"
#include "game/ui_util.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/parse.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"
#include "traffic/TrafficLaneManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

using namespace platform;

namespace {

// The point of the traffic network about `ahead` metres in front of the car, on a lane that
// runs the way the car faces.
bool target(const Transform& car, float ahead, Vec3& out) {
    TrafficLaneManager* t = TrafficLaneManager::Instance;
    if (!t || !t->ActiveMapTrafficData) return false;
    const Vec3 p = car.position(), f = car.forward();
    float best = 1e9f;
    for (const TrafficRoadData& road : t->ActiveMapTrafficData->RoadData)
        for (const TrafficLaneData& lane : road.Lanes) {
            const int steps = std::clamp(int(lane.Curve.Length / 2.0f), 2, 300);
            Vec3 prev = lane.Curve.position(0);
            for (int i = 1; i <= steps; ++i) {
                const Vec3 q = lane.Curve.position(float(i) / float(steps));
                Vec3 dir = q - prev;
                prev = q;
                dir.y = 0;
                if (dir.length() < 1e-3f || Vec3::dot(dir.normalised(), Vec3{f.x, 0, f.z}.normalised()) < 0.5f) continue;
                Vec3 d = q - p;
                d.y = 0;
                const float along = Vec3::dot(d, Vec3{f.x, 0, f.z}.normalised());
                if (along < 2.0f) continue;
                const float score = std::fabs(d.length() - ahead) + (d - Vec3{f.x, 0, f.z}.normalised() * along).length() * 2;
                if (score < best) {
                    best = score;
                    out = q;
                }
            }
        }
    return best < 1e8f;
}

}  // namespace

const char* const kUsage =
    "usage: coin_figures [MINUTES [SEED]]\n"
    "  a lane-following driver drives the shipped city for MINUTES minutes of game time\n"
    "  (default 10), refuels when dry, and prints the coin balance minute by minute and\n"
    "  when it first reaches 1,000 coins; SEED seeds the game's random numbers (the traffic).\n";

int main(int argc, char** argv) {
    if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 3 || (argc > 1 && !parse::integer(argv[1], -1000000, 1000000)) ||
        (argc > 2 && !parse::integer(argv[2], 0, INT64_MAX))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0x4b657262u;
    random::seed(seed);
    game::registerAllComponents();
    settings::load(settings::assetPath("settings.json")).ignore();
    settings::setBool("videoAds.ready", false);
    log::setStderr(false);
    prefs::openInMemory();
    Engine engine;
    engine.addSubsystem<InputSystem>(InputSystem::Config{false});
    engine.addSubsystem<PhysicsWorld>();
    engine.addSubsystem<adsdk::AdsSystem>();
    engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
    engine.addSubsystem<UiSystem>();
    SceneManager::loadScene("GamePlay").ignore();
    engine.runFrames(2);
    GameManager* gm = GameManager::instance;
    if (!gm) {
        std::fprintf(stderr, "no gameplay scene\n");
        return 1;
    }
    const float dt = 1.0f / 60.0f;
    Vec3 lastProgress;
    float stuckFor = 0, driven = 0;
    constexpr int32_t kFirstCarPrice = 1000;
    float firstCarAt = -1;   // game seconds
    std::printf("seed %llu\nminute  coins  driven_km  coins_away  (where)\n", seed);
    for (int m = 1; m <= minutes; ++m) {
        for (int f = 0; f < 3600; ++f) {
            GameObject* car = gm->CurrentPlayerVehicle.get();
            if (!car) break;
            // Dry: refuel (the plain button) once the window shows it.
            if (GameObject* refuel = game::detail::child(gm->Fuel_Panel, 2); refuel && refuel->activeInHierarchy())
                gm->OnClickFuelFill();
            auto* cc = car->getComponent<CarController>();
            Vec3 aim;
            if (cc && target(car->transform(), 14.0f, aim)) {
                const Vec3 local = car->transform().inverseTransformPoint(aim);
                const float steer = std::clamp(std::atan2(local.x, std::max(0.1f, local.z)) / 0.5f, -1.0f, 1.0f);
                const float speed = cc->speedKmh();
                Input::setAxisOverride("steer", steer);
                Input::setAxisOverride("throttle", speed < 50 - 20 * std::fabs(steer) ? 1.0f : 0.0f);
                Input::setAxisOverride("brake", speed > 65 ? 0.5f : 0.0f);
            }
            const Vec3 p = car->transform().position();
            if ((p - lastProgress).length() > 3.0f) {
                driven += (p - lastProgress).length();
                lastProgress = p;
                stuckFor = 0;
            } else if ((stuckFor += dt) > 5.0f) {
                gm->PutOnNearestLane();   // what R, R does for a player
                lastProgress = car->transform().position();
                stuckFor = 0;
            }
            engine.frame(dt);
            if (firstCarAt < 0 && prefs::getInt("Cash", 100) >= kFirstCarPrice) firstCarAt = Time::time();
        }
        int taken = 0;
        for (CoinPickup* c : GameObject::findObjectsOfType<CoinPickup>()) taken += c->Taken ? 1 : 0;
        const Vec3 at = gm->CurrentPlayerVehicle ? gm->CurrentPlayerVehicle->transform().position() : Vec3{};
        std::printf("%6d  %5d  %9.2f  %d   at %.0f,%.0f\n", m, prefs::getInt("Cash", 100), double(driven / 1000.0f), taken,
                    double(at.x), double(at.z));
        std::fflush(stdout);
    }
    if (firstCarAt >= 0) std::printf("first %d coins at %.2f min\n", kFirstCarPrice, double(firstCarAt / 60.0f));
    else std::printf("first %d coins not within %d min\n", kFirstCarPrice, minutes);
    return 0;
}
