// city_strikes [--strikes N] [--seed K] [--dt S] [--tier T]: struck traffic cars as a
// player meets them in the game. The GamePlay scene runs headless at 60 frames a second
// (--dt: S seconds a frame, as a window at a low frame rate runs them; --tier: the
// graphics tier, 0 as software GL reports it, which shortens the traffic's detail
// distances) with the player's own car as the traffic's monitored point; before each
// strike the player's car is moved beside a traffic car of one quarter of the city in
// turn (north-west, north-east, south-west, south-east), 20 m behind it on its lane, and
// the console's way of striking is used: DebugSelectNearestToPlayer, then DebugStrike
// at 8-25 m/s. Each struck car is watched for 30 s. Prints one JSON line: the share
// back on their lane within 30 s (driven back, not repaired from afar), the hand-back
// jump (median, max: what the hand-back adds to the car's own motion), the cars off
// their lanes (struck or pushed by others) that left the city's ground (440 m from its
// centre) or fell below it, those that went past the outer ring road (310 m), wrecks on
// a lane, and the frame time (headless: no drawing).
#include "ai_vehicle/AICarHandler.h"
#include "common/layers.h"
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/random.h"
#include "platform/device/device.h"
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
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

float kDt = 1.0f / 60.0f;   // a frame's game time (--dt: a slow window's frames)
constexpr float kOuterRoad = 310;      // past the outer ring road and its verge (the road runs at 300, 7 m wide)
constexpr float kGroundEdge = 440;     // the city's ground ends here on both axes
constexpr float kBelowGround = -5;     // the city's ground lies at about 0

struct Game {
    Engine engine;
    TrafficLaneManager* mgr = nullptr;
    RigidBody* player = nullptr;
    std::vector<double> frameMs;
    std::set<size_t> pastOuterRoad, leftCity, fellThrough, wrecksOnLane;
    std::vector<Vec3> last;   // each car's place after the frame before
    int teleports = 0;        // a car off its lane that moved more than 10 m in one frame

    Game() {
        engine.addSubsystem<InputSystem>(InputSystem::Config{true});
        engine.addSubsystem<PhysicsWorld>();
        engine.addSubsystem<adsdk::AdsSystem>();
        engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
        engine.addSubsystem<Renderer>(nullptr);
        engine.addSubsystem<UiSystem>();
    }
    bool load(uint64_t seed) {
        random::seed(seed);
        SceneManager::loadScene("GamePlay").ignore();
        engine.runFrames(61, kDt);   // the game spawns its 50 cars on the first frame
        mgr = TrafficLaneManager::Instance;
        if (!mgr || mgr->TotalAIVehicles != 50) return false;
        // The player's car carries the traffic's anchor, the first monitored point.
        Transform* anchor = mgr->TrafficMonitoredTransforms.empty() ? nullptr : mgr->TrafficMonitoredTransforms[0].get();
        if (!anchor) return false;
        player = anchor->root()->gameObject().getComponent<RigidBody>();
        return player != nullptr;
    }
    VehicleTrafficData& car(size_t i) { return mgr->CarObjects[i]; }
    AICarHandler* handler(size_t i) { return car(i).CarHandler.get(); }
    Vec3 pos(size_t i) { return handler(i)->transform().position(); }
    // One frame, timed; every car's place checked after it.
    void frame() {
        const auto t0 = Clock::now();
        engine.runFrames(1, kDt);
        frameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        last.resize(mgr->CarObjects.size());
        for (size_t i = 0; i < mgr->CarObjects.size(); ++i) {
            AICarHandler* h = handler(i);
            if (!h) continue;
            const Vec3 p = h->transform().position();
            const Vec3 was = last[i];
            last[i] = p;
            if (!car(i).IsOnRoad() && !(was == Vec3::zero()) && !(was == TrafficLaneManager::DespawnCarPosition) &&
                !(p == TrafficLaneManager::DespawnCarPosition) && Vec3::distance(was, p) > 10) {
                ++teleports;
                if (std::getenv("KB_STRIKES_TRACE"))
                    std::fprintf(stderr, "car %zu off its lane moved %.1f m in a frame, from (%.1f %.1f %.1f) to (%.1f %.1f %.1f)\n", i,
                                 double(Vec3::distance(was, p)), double(was.x), double(was.y), double(was.z), double(p.x), double(p.y), double(p.z));
                if (std::getenv("KB_STRIKES_DEBUG")) {
                    RigidBody* b = car(i).VehicleRigidbody.get();
                    std::fprintf(stderr, "   dbg kin %d vel %.1f offroadmove %d health %.2f destroyed %d spd %.1f acc %.2f rpm %.1f rev %d body (%.1f %.1f %.1f) mass %.0f\n",
                                 b ? int(b->isKinematic()) : -1, b ? double(b->velocity().length()) : -1.0, int(car(i).IsAllowedOffRoadMovement()),
                                 double(h->VehicleHealth), int(h->IsDestroyed), double(h->Inputs.Speed), double(h->Inputs.InputAcceleration), double(h->Inputs.WantedRPM),
                                 int(h->Inputs.WantToReverse), b ? double(b->position().x) : 0.0, b ? double(b->position().y) : 0.0, b ? double(b->position().z) : 0.0, b ? double(b->mass()) : 0.0);
                }
            }
            if (p == TrafficLaneManager::DespawnCarPosition) continue;   // far cars parked underground
            if (car(i).IsOnRoad() && h->IsDestroyed) wrecksOnLane.insert(i);
            if (car(i).IsOnRoad()) continue;   // on its lane the manager places it
            if ((std::fabs(p.x) > kGroundEdge || std::fabs(p.z) > kGroundEdge) && leftCity.insert(i).second &&
                std::getenv("KB_STRIKES_TRACE")) {
                const Vec3 v = car(i).VehicleRigidbody ? car(i).VehicleRigidbody->velocity() : Vec3::zero();
                std::fprintf(stderr, "car %zu left the city's ground at (%.1f %.1f %.1f) at %.1f m/s, health %.2f, from (%.1f %.1f %.1f)\n", i,
                             double(p.x), double(p.y), double(p.z), double(v.length()), double(h->VehicleHealth), double(was.x), double(was.y),
                             double(was.z));
            }
            if ((std::fabs(p.x) > kOuterRoad || std::fabs(p.z) > kOuterRoad) && pastOuterRoad.insert(i).second &&
                std::getenv("KB_STRIKES_TRACE"))
                std::fprintf(stderr, "car %zu went past the outer road at (%.1f %.1f %.1f), health %.2f\n", i, double(p.x), double(p.y),
                             double(p.z), double(h->VehicleHealth));
            if (p.y < kBelowGround) fellThrough.insert(i);
        }
    }
    void run(float seconds) {
        for (int f = 0; f < int(seconds / kDt + 0.5f); ++f) frame();
    }
    // Where car i's entry is on its lane, and the lane's right-hand direction there.
    bool lanePlace(size_t i, Vec3& p, Vec3& right) {
        for (TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData)
            for (TrafficLaneData& l : r.Lanes)
                for (const AIVehicleLaneData& e : l.ActiveAIVehicles)
                    if (size_t(e.VehicleID) == i) {
                        p = l.Curve.position(e.VehicleProgress);
                        const Vec3 ahead = l.Curve.position(std::min(1.0f, e.VehicleProgress + 0.05f));
                        const Vec3 behind = l.Curve.position(std::max(0.0f, e.VehicleProgress - 0.05f));
                        right = Vec3::cross(Vec3::up(), ahead - behind).normalised();
                        return r.IntersectionID < 0;
                    }
        return false;
    }
    // The player's car parked on car i's lane, 20 m behind it, on the road (beside the lane
    // it could land in a building and be thrown out of the city).
    void parkPlayerBeside(size_t i) {
        Vec3 p, right;
        if (!lanePlace(i, p, right)) return;
        const Vec3 forward = Vec3::cross(right, Vec3::up());
        Vec3 at = p - forward * 20;
        RaycastHit hit;
        if (Physics::raycast(at + Vec3(0, 5, 0), Vec3::down(), hit, 10, LayerMask(1u) << gamelayers::Road))
            at = hit.point + Vec3(0, 0.3f, 0);
        player->setPosition(at);
        player->setRotation(Quat::lookRotation(forward, Vec3::up()));
        player->setVelocity(Vec3::zero());
        player->setAngularVelocity(Vec3::zero());
    }
};

// The quarter of the city a point lies in: 0 north-west, 1 north-east, 2 south-west, 3 south-east.
int quarter(Vec3 p) { return (p.z < 0 ? 2 : 0) + (p.x < 0 ? 0 : 1); }

}  // namespace

const char* const kUsage =
    "usage: city_strikes [--strikes N] [--seed K] [--dt S] [--tier T]\n"
    "  N strikes (default 100) on traffic cars across the whole city, the player's car moved beside\n"
    "  each; one JSON line: share back within 30 s, hand-back jump, cars off the city, wrecks on a lane,\n"
    "  frame time. S: seconds of game time a frame (default 1/60; 0.1 is a window at 10 fps).\n"
    "  T: the graphics tier the traffic's detail distances follow (default 2; software GL gives 0).\n";

int main(int argc, char** argv) {
    int strikes = 100;
    uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--strikes" && i + 1 < argc) strikes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--tier" && i + 1 < argc) device::setGraphicsTier(std::atoi(argv[++i]));
        else if (a == "--dt" && i + 1 < argc) kDt = std::clamp(float(std::atof(argv[++i])), 0.001f, 0.3f);
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    setenv("KB_LOG_QUIET", "1", 0);
    game::registerAllComponents();
    settings::load(settings::assetPath("settings.json")).ignore();
    if (!SceneManager::sceneExists("GamePlay")) {
        std::fprintf(stderr, "city_strikes: the GamePlay scene is missing\n");
        return 1;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kb_city_strikes_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    if (!prefs::open(dir.string())) return 1;

    int done = 0, back = 0, repaired = 0;
    int perQuarter[4] = {0, 0, 0, 0};
    std::vector<double> jumps, seconds, frameMs;
    int teleports = 0;
    std::set<std::pair<int, size_t>> past, left, fell, wrecks;   // (load, car)
    const int perLoad = 10;   // fresh cars: the city is loaded again every ten strikes
    for (int load = 0; done < strikes; ++load) {
        Game g;
        if (!g.load(seed + uint64_t(load))) {
            std::fprintf(stderr, "city_strikes: the game did not start with 50 traffic cars\n");
            return 1;
        }
        for (int k = 0; k < perLoad && done < strikes; ++k) {
            const int want = done % 4;
            std::vector<size_t> cands;
            for (size_t i = 0; i < g.mgr->CarObjects.size(); ++i) {
                AICarHandler* h = g.handler(i);
                Vec3 p, right;
                if (h && g.car(i).IsOnRoad() && !h->IsDestroyed && h->VehicleHealth == 1.0f &&
                    !h->PathData.HasReachedDestination && g.lanePlace(i, p, right) && quarter(p) == want)
                    cands.push_back(i);
            }
            if (cands.empty()) {
                ++done;   // no fresh car in that quarter now: counted as a strike not made
                continue;
            }
            const size_t target = cands[size_t(random::range(0, int(cands.size())))];
            g.parkPlayerBeside(target);
            g.run(1.0f);
            // The console's way: the car nearest the player, struck.
            const int32_t id = g.handler(target)->DebugSelectNearestToPlayer();
            if (id < 0) continue;
            const size_t i = size_t(id);
            AICarHandler* h = g.handler(i);
            if (h->VehicleHealth != 1.0f || h->PathData.HasReachedDestination) continue;   // not a fresh car
            ++perQuarter[quarter(g.pos(i))];
            h->DebugStrike(random::range(8.0f, 25.0f));
            ++done;
            bool onRoad = false;
            int f = 0;
            Vec3 before, velocity;
            for (; f < int(30 / kDt) && !onRoad; ++f) {
                before = g.pos(i);
                velocity = g.car(i).VehicleRigidbody ? g.car(i).VehicleRigidbody->velocity() : Vec3::zero();
                g.frame();
                onRoad = g.car(i).IsOnRoad();
                if (const char* w = std::getenv("KB_STRIKES_WATCH"); w && std::atoi(w) == done) {
                    RigidBody* b = g.car(i).VehicleRigidbody.get();
                    const Vec3 p = g.pos(i), v = b ? b->velocity() : Vec3::zero();
                    std::fprintf(stderr, "  t %.2f car (%.1f %.1f %.1f) vel (%.1f %.1f %.1f) kin %d acc %.2f steer %.2f rev %d reach %.1f reached %d player (%.1f %.1f %.1f) pvel %.1f\n", f * double(kDt),
                                 double(p.x), double(p.y), double(p.z), double(v.x), double(v.y), double(v.z), b ? int(b->isKinematic()) : -1,
                                 double(h->Inputs.InputAcceleration), double(h->Inputs.InputHorizontal), int(h->Inputs.WantToReverse),
                                 double(h->SecondsWithinReach), int(h->PathData.HasReachedDestination), double(g.player->position().x), double(g.player->position().y), double(g.player->position().z), double(g.player->velocity().length()));
                }
            }
            if (!onRoad) {
                if (std::getenv("KB_STRIKES_TRACE"))
                    std::fprintf(stderr, "strike %d: car %zu not back at (%.1f %.1f %.1f), %s, %d paths published, %.1f s within reach\n",
                                 done, i, double(g.pos(i).x), double(g.pos(i).y), double(g.pos(i).z),
                                 h->IsDestroyed ? "destroyed" : (h->Inputs.WantToReverse ? "reversing" : "driving"),
                                 int(h->PathPlanStats.Published), double(h->SecondsWithinReach));
                continue;
            }
            g.frame();   // placed on its lane
            if (h->VehicleHealth == 1.0f) {
                ++repaired;   // reset from afar, not driven back
                continue;
            }
            ++back;
            if (std::getenv("KB_STRIKES_TRACE"))
                std::fprintf(stderr, "strike %d: car %zu back after %.1f s from (%.1f %.1f %.1f) to (%.1f %.1f %.1f), health %.2f\n", done, i,
                             f * double(kDt), double(before.x), double(before.y), double(before.z), double(g.pos(i).x), double(g.pos(i).y),
                             double(g.pos(i).z), double(h->VehicleHealth)),
                    std::fprintf(stderr, "  the player's car at (%.1f %.1f %.1f)\n", double(g.player->position().x),
                                 double(g.player->position().y), double(g.player->position().z));
            seconds.push_back(f * double(kDt));
            jumps.push_back(Vec3::distance(before + velocity * (2 * kDt), g.pos(i)));
        }
        for (size_t i : g.pastOuterRoad) past.insert({load, i});
        for (size_t i : g.leftCity) left.insert({load, i});
        for (size_t i : g.fellThrough) fell.insert({load, i});
        for (size_t i : g.wrecksOnLane) wrecks.insert({load, i});
        frameMs.insert(frameMs.end(), g.frameMs.begin(), g.frameMs.end());
        teleports += g.teleports;
    }
    prefs::close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    std::sort(jumps.begin(), jumps.end());
    std::sort(seconds.begin(), seconds.end());
    std::sort(frameMs.begin(), frameMs.end());
    auto pct = [](const std::vector<double>& v, double p) { return v.empty() ? 0.0 : v[size_t(p * double(v.size() - 1))]; };
    double sum = 0;
    for (double ms : frameMs) sum += ms;
    Json j = {{"figure", "city_strikes"},
              {"strikes", done},
              {"strikesPerQuarter", {{"northWest", perQuarter[0]}, {"northEast", perQuarter[1]},
                                     {"southWest", perQuarter[2]}, {"southEast", perQuarter[3]}}},
              {"backWithin30s", back},
              {"share", done ? double(back) / done : 0.0},
              {"repairedFromAfar", repaired},
              {"secondsMedian", pct(seconds, 0.5)},
              {"secondsMax", seconds.empty() ? 0.0 : seconds.back()},
              {"handBackJumpMedianM", pct(jumps, 0.5)},
              {"handBackJumpMaxM", jumps.empty() ? 0.0 : jumps.back()},
              {"carsLeftCityGround", left.size()},
              {"carsPastOuterRoad", past.size()},
              {"carsBelowGround", fell.size()},
              {"wrecksOnALane", wrecks.size()},
              {"offLaneJumpsOver10m", teleports},
              {"frames", frameMs.size()},
              {"frameMsMean", frameMs.empty() ? 0.0 : sum / double(frameMs.size())},
              {"frameMsP99", pct(frameMs, 0.99)},
              {"frameMsMax", frameMs.empty() ? 0.0 : frameMs.back()}};
    std::printf("%s\n", j.dump().c_str());
    return 0;
}
