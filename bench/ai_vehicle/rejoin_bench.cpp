// rejoin_bench [--strikes N] [--seed K]: struck traffic cars on the real city and
// its baked nav mesh, run headless at 60 frames a second. Prints one JSON line each:
//  - "drive": the frame cost of 10 physical cars driving back at once (traffic
//    passes and the whole frame, physics included) against the same run unstruck;
//  - "plan": frames, time and the largest single run between two pauses of
//    planning a path to a lane position 100 m away;
//  - "rejoin": the share of N seeded strikes across the city (default 100) whose car
//    is back on its lane within 30 s, why the others are not, the hand-back jump (what
//    the hand-back adds to the car's own motion), and the fastest a car backed out of a
//    blockage on its wheels (mph; shoves and tumbles apart).
// A watcher point stands in for the player beside each struck car.
#include "ai_vehicle/AICarHandler.h"
#include "common/layers.h"
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/nav/nav.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "traffic/TrafficLaneManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace platform;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr float kDt = 1.0f / 60.0f;

struct City {
    Engine engine;
    TrafficLaneManager* mgr = nullptr;
    GameObject* watcher = nullptr;

    // The headless game's subsystems, in the game's order.
    City() {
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
        engine.runFrames(1, kDt);
        engine.runFrames(60, kDt);   // the controller spawns its 50 cars on the first frame
        mgr = TrafficLaneManager::Instance;
        if (!mgr || mgr->TotalAIVehicles != 50) return false;
        // The watcher replaces the player's anchor as the monitored point.
        mgr->ClearMonitoredTransforms();
        watcher = GameObject::create("Watcher");
        watcher->setLayer(gamelayers::Player);   // strikes count as the player's
        mgr->AddMonitoredTransform(&watcher->transform());
        return true;
    }
    VehicleTrafficData& car(size_t i) { return mgr->CarObjects[i]; }
    AICarHandler* handler(size_t i) { return car(i).CarHandler.get(); }
    Vec3 pos(size_t i) { return handler(i)->transform().position(); }
    double frame() {
        const auto t0 = Clock::now();
        engine.runFrames(1, kDt);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    void run(float seconds) { engine.runFrames(int(seconds / kDt + 0.5f), kDt); }
    // Cars on their lanes, intact, on an ordinary road.
    std::vector<size_t> candidates() {
        std::vector<size_t> out;
        for (size_t i = 0; i < mgr->CarObjects.size(); ++i)
            if (car(i).IsOnRoad() && handler(i) && !handler(i)->IsDestroyed) out.push_back(i);
        return out;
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
                        return true;
                    }
        return false;
    }
    // Puts the watcher 12 m to the right of car i's lane place, a little up.
    void watch(size_t i) {
        Vec3 p, right;
        if (lanePlace(i, p, right)) watcher->transform().setPosition(p + right * 12 + Vec3(0, 2, 0));
    }
};

int measureDrive(uint64_t seed) {
    // The same seeded run twice: once with the 10 cars nearest the watcher struck hard,
    // once without; frame by frame, the difference is what the struck cars cost.
    const int frames = 600;
    std::vector<double> ms[2];
    std::vector<int> offLane(frames, 0);
    double passSum[2] = {0, 0};
    int struck = 0;
    for (int pass = 0; pass < 2; ++pass) {
        City c;
        if (!c.load(seed)) return 1;
        // Ten cars, each with a watcher of its own beside it, so all ten stay near.
        std::vector<size_t> ten = c.candidates();
        ten.resize(std::min<size_t>(10, ten.size()));
        for (size_t k = 0; k < ten.size(); ++k) {
            if (k > 0) {
                c.watcher = GameObject::create("Watcher");
                c.watcher->setLayer(gamelayers::Player);
                c.mgr->AddMonitoredTransform(&c.watcher->transform());
            }
            c.watch(ten[k]);
        }
        c.run(1.5f);
        if (pass == 0) {
            for (size_t i : ten) c.handler(i)->DebugStrike(40);   // thrown well off the lane
            struck = int(ten.size());
        }
        c.mgr->resetStats();
        for (int f = 0; f < frames; ++f) {
            ms[pass].push_back(c.frame() * 1e3);
            if (pass == 0)
                for (size_t i : ten) offLane[size_t(f)] += c.car(i).IsOnRoad() ? 0 : 1;
        }
        passSum[pass] = c.mgr->stats().PassSeconds;
    }
    // Frames in which every struck car was physical (rolling, then planning and driving).
    double all[2] = {0, 0}, any[2] = {0, 0};
    int nAll = 0;
    long offSum = 0;
    for (int f = 0; f < frames; ++f) {
        offSum += offLane[size_t(f)];
        for (int p = 0; p < 2; ++p) any[p] += ms[p][size_t(f)];
        if (offLane[size_t(f)] == struck) {
            ++nAll;
            for (int p = 0; p < 2; ++p) all[p] += ms[p][size_t(f)];
        }
    }
    Json j = {{"figure", "drive"},
              {"struckCars", struck},
              {"frames", frames},
              {"framesWithAllStruckOffLane", nAll},
              {"frameMsAllOffLane", nAll ? all[0] / nAll : 0.0},
              {"frameMsSameFramesUnstruck", nAll ? all[1] / nAll : 0.0},
              {"extraMsAllOffLane", nAll ? (all[0] - all[1]) / nAll : 0.0},
              {"meanCarsOffLane10s", double(offSum) / frames},
              {"extraMsMean10s", (any[0] - any[1]) / frames},
              {"trafficPassMsStruck", passSum[0] / frames * 1e3},
              {"trafficPassMsUnstruck", passSum[1] / frames * 1e3}};
    std::printf("%s\n", j.dump().c_str());
    return 0;
}

int measurePlan(uint64_t seed) {
    City c;
    if (!c.load(seed)) return 1;
    // A car on a lane; the destination is a lane point 100 m away (straight-line) along the mesh.
    for (size_t i : c.candidates()) {
        c.watch(i);
        c.run(1.0f);
        AICarHandler* h = c.handler(i);
        const Vec3 from = h->transform().position();
        NavMeshHit a;
        if (!NavMesh::nearestPoint(from, 5, a)) {
            std::fprintf(stderr, "car %zu at %g %g %g: not on the mesh\n", i, double(from.x), double(from.y), double(from.z));
            continue;
        }
        // Walk the lane network for a point about 100 m away by path: try the lane ends.
        Vec3 best;
        float bestErr = 1e9f;
        for (const TrafficRoadData& r : c.mgr->ActiveMapTrafficData->RoadData)
            for (const TrafficLaneData& l : r.Lanes)
                for (float t : {0.0f, 0.5f, 1.0f}) {
                    const Vec3 p = l.Curve.position(t);
                    const float d = Vec3::distance(p, from);
                    if (d < 80 || d > 100) continue;
                    NavMeshPath path;
                    if (!NavMesh::calculatePath(from, p, path) || path.status != NavMeshPathStatus::Complete) continue;
                    float len = 0;
                    for (size_t k = 1; k < path.corners.size(); ++k) len += Vec3::distance(path.corners[k - 1], path.corners[k]);
                    if (std::abs(len - 100) < bestErr) {
                        bestErr = std::abs(len - 100);
                        best = p;
                    }
                }
        if (bestErr > 5) continue;
        h->PathPlanStats = {};
        const int startFrame = Time::frameCount();
        h->startRoutine(h->GeneratePath(best));
        int frames = 0;
        while (h->PathPlanStats.Routines == 0 && frames < 2000) {
            c.frame();
            ++frames;
        }
        const AICarHandler::PlanStats& s = h->PathPlanStats;
        Json j = {{"figure", "plan"},
                  {"pathMetres", 100 + bestErr},
                  {"frames", Time::frameCount() - startFrame},
                  {"published", s.Published},
                  {"waypoints", h->PathData.GeneratedPath.size()},
                  {"slices", s.Slices},
                  {"totalMs", s.Seconds * 1e3},
                  {"maxSliceMs", s.MaxSliceSeconds * 1e3}};
        std::printf("%s\n", j.dump().c_str());
        return 0;
    }
    std::fprintf(stderr, "rejoin bench: no car with a lane point 100 m away\n");
    return 1;
}

int measureRejoin(int strikes, uint64_t seed) {
    int back = 0, done = 0;
    std::map<std::string, int> outcome;
    std::vector<double> times, jumps;
    double maxSlice = 0;
    double reverseMphMax = 0;   // backing out of a blockage: the fastest backward speed
    double shovedMphMax = 0;    // the same within a second of a contact (pushed by another body) or airborne
    const int perLoad = 10;
    for (int load = 0; done < strikes; ++load) {
        City c;
        if (!c.load(seed + uint64_t(load))) return 1;
        for (int k = 0; k < perLoad && done < strikes; ++k) {
            std::vector<size_t> cands = c.candidates();
            if (cands.empty()) break;
            const size_t i = cands[size_t(random::range(0, int(cands.size())))];
            c.watch(i);
            c.run(1.0f);
            AICarHandler* h = c.handler(i);
            if (!c.car(i).IsOnRoad()) continue;
            const float speed = random::range(8.0f, 25.0f);
            h->DebugStrike(speed);
            ++done;
            const float health = h->VehicleHealth;
            bool onRoad = false;
            int f = 0;
            Vec3 before = c.pos(i), velocity;
            float lastBackward = 0, shovedUntil = -1;
            for (; f < int(30 / kDt) && !onRoad; ++f) {
                before = c.pos(i);
                velocity = c.car(i).VehicleRigidbody ? c.car(i).VehicleRigidbody->velocity() : Vec3::zero();
                c.frame();
                onRoad = c.car(i).IsOnRoad();
                // Gaining backward speed faster than its engine can (12 m/s² and more) is a shove
                // by another body, which a kinematic car pushing on gives without a new contact.
                const float backward =
                    c.car(i).VehicleRigidbody ? -Vec3::dot(c.car(i).VehicleRigidbody->velocity(), h->transform().forward()) : 0.0f;
                if ((backward - lastBackward) / kDt > 12) shovedUntil = float(f) * kDt + 1;
                lastBackward = backward;
                if (h->Inputs.WantToReverse && c.car(i).VehicleRigidbody) {
                    int grounded = 0;
                    for (const auto& w : h->Config.FrontWheels) grounded += w->isGrounded();
                    for (const auto& w : h->Config.RearWheels) grounded += w->isGrounded();
                    if (std::getenv("KB_REJOIN_REVERSE") && backward * 2.23694f > 15) {
                        std::fprintf(stderr, "strike %d t=%.2f sinceImpact %.2f backward %.1f mph, grounded %d, in.Speed %.1f acc %.2f brake %.1f up.y %.2f\n", done, f * kDt, double(h->TimeSinceLastImpact),
                                     double(backward * 2.23694f), grounded, double(h->Inputs.Speed), double(h->Inputs.InputAcceleration), double(h->Inputs.InputBrake), double(h->transform().up().y));
                    }
                    // Its own reversing, on its wheels, not a shove: three wheels or more on the
                    // ground, its last contact and last shove a second ago or more.
                    if (h->TimeSinceLastImpact >= 1 && grounded >= 3 && float(f) * kDt > shovedUntil) reverseMphMax = std::max(reverseMphMax, double(backward) * 2.23694);
                    else shovedMphMax = std::max(shovedMphMax, double(backward) * 2.23694);
                }
                if (std::getenv("KB_REJOIN_TRACE") && f % 30 == 0) {
                    const Vec3 p = c.pos(i), t = c.car(i).LastTargetPosition;
                    const AICarVehicleData& d = h->PathData;
                    const Vec3 wp = d.GeneratedPath.empty() ? Vec3() : d.GeneratedPath[size_t(std::min<int>(d.CurPathId, int(d.GeneratedPath.size()) - 1))];
                    int grounded = 0;
                    for (const auto& w : h->Config.FrontWheels) grounded += w->isGrounded();
                    for (const auto& w : h->Config.RearWheels) grounded += w->isGrounded();
                    const Vec3 e = h->transform().eulerAngles();
                    std::fprintf(stderr, "ground %d tilt %.0f %.0f sleep %d ", grounded, e.x, e.z, int(c.car(i).VehicleRigidbody->isSleeping()));
                    std::fprintf(stderr, "strike %d t=%.1f car (%.1f %.1f %.1f) yaw %.0f entry (%.1f %.1f) wp %d/%zu (%.1f %.1f) corner %d/%zu spd %.1f acc %.2f steer %.2f rev %d rays %.1f %.1f %.1f %.1f\n",
                                 done, f * kDt, p.x, p.y, p.z, h->transform().eulerAngles().y, t.x, t.z, d.CurPathId, d.GeneratedPath.size(), wp.x, wp.z,
                                 d.CornerId, d.Path ? d.Path->corners.size() : 0, h->Inputs.Speed, h->Inputs.InputAcceleration, h->Inputs.InputHorizontal, int(h->Inputs.WantToReverse),
                                 h->RaycastHitDistance.size() > 3 ? h->RaycastHitDistance[0] : -9, h->RaycastHitDistance.size() > 3 ? h->RaycastHitDistance[1] : -9, h->RaycastHitDistance.size() > 3 ? h->RaycastHitDistance[2] : -9, h->RaycastHitDistance.size() > 3 ? h->RaycastHitDistance[3] : -9);
                }
            }
            maxSlice = std::max(maxSlice, h->PathPlanStats.MaxSliceSeconds);
            std::string why;
            if (onRoad) {
                c.frame();   // placed on its lane
                const bool repaired = h->VehicleHealth == 1.0f && health < 1.0f;
                if (repaired) {
                    why = "far from the watcher: reset onto its lane";
                } else {
                    why = "drove back";
                    ++back;
                    times.push_back(f * double(kDt));
                    // The jump is what the hand-back adds to the car's own motion over
                    // the two frames (the one that handed it back, the one that placed it).
                    jumps.push_back(Vec3::distance(before + velocity * (2 * kDt), c.pos(i)));
                }
            } else if (h->IsDestroyed) {
                why = "destroyed";
            } else if (h->PathPlanStats.Published == 0) {
                why = "no path published";
            } else if (h->Inputs.WantToReverse) {
                why = "still reversing out of a blockage";
            } else {
                why = "still driving";
            }
            ++outcome[why];
            if (std::getenv("KB_REJOIN_TRACE") && !onRoad) {
                // What the car sees straight ahead and behind as it gives up.
                for (float sign : {1.0f, -1.0f}) {
                    RaycastHit hit;
                    const Vec3 dir = h->transform().forward() * sign;
                    if (Physics::sphereCast(h->transform().position(), 1, dir, hit, 15, c.mgr->ObstacleLayer) &&
                        hit.gameObject())
                        std::fprintf(stderr, "  %s: %s (root %s) at %.1f m\n", sign > 0 ? "ahead" : "behind", hit.gameObject()->name().c_str(),
                                     hit.transform()->root()->gameObject().name().c_str(), double(hit.distance));
                }
            }
            if (std::getenv("KB_REJOIN_TRACE") || std::getenv("KB_REJOIN_OUTCOMES"))
                std::fprintf(stderr, "strike %d (car %zu, %.0f m/s): %s after %.1f s, jump %.2f m, waited %.1f s within reach\n", done, i,
                             double(speed), why.c_str(), f * double(kDt), onRoad ? Vec3::distance(before + velocity * (2 * kDt), c.pos(i)) : -1.0,
                             double(h->SecondsWithinReach));
            // The next strike elsewhere: this car becomes far and goes back by the manager.
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(jumps.begin(), jumps.end());
    auto pct = [](const std::vector<double>& v, double p) { return v.empty() ? 0.0 : v[size_t(p * double(v.size() - 1))]; };
    Json j = {{"figure", "rejoin"},
              {"strikes", done},
              {"droveBackWithin30s", back},
              {"share", done ? double(back) / done : 0.0},
              {"outcomes", outcome},
              {"secondsMedian", pct(times, 0.5)},
              {"secondsP95", pct(times, 0.95)},
              {"secondsMax", times.empty() ? 0.0 : times.back()},
              {"handOverJumpMedianM", pct(jumps, 0.5)},
              {"handOverJumpMaxM", jumps.empty() ? 0.0 : jumps.back()},
              {"maxPlanSliceMs", maxSlice * 1e3},
              {"reverseMphMax", reverseMphMax},
              {"reversingShovedOrAirborneMphMax", shovedMphMax}};
    std::printf("%s\n", j.dump().c_str());
    return 0;
}

}  // namespace

const char* const kUsage =
    "usage: rejoin_bench [--strikes N] [--seed K] [--only drive|plan|rejoin]\n"
    "  struck traffic cars on the real city, run headless; one JSON line per figure: the frame\n"
    "  cost of cars driving back, path planning, and the share of N strikes (default 100) rejoined.\n";

int main(int argc, char** argv) {
    int strikes = 100;
    uint64_t seed = 1;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--strikes" && i + 1 < argc) strikes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    setenv("KB_LOG_QUIET", "1", 0);
    game::registerAllComponents();
    settings::load(settings::assetPath("settings.json")).ignore();
    if (!SceneManager::sceneExists("GamePlay")) {
        std::fprintf(stderr, "rejoin bench: the GamePlay scene is missing (%s)\n", SceneManager::scenePath("GamePlay").c_str());
        return 1;
    }
    // The game's store in a folder of the bench's own.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kb_rejoin_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    if (!prefs::open(dir.string())) return 1;
    // Each figure runs on a fresh engine (each City owns one).
    int rc = 0;
    if (only.empty() || only == "plan") rc |= measurePlan(seed);
    if (only.empty() || only == "drive") rc |= measureDrive(seed);
    if (only.empty() || only == "rejoin") rc |= measureRejoin(strikes, seed);
    prefs::close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
