// One struck car on the real city and its baked nav mesh: it leaves its lane, plans
// its way back, drives and rejoins the lane within a measured bound, while the
// traffic keeps its 50 cars and nothing is left behind; a burning one stays off its
// lane as a wreck until the far reset repairs it.
#include "ai_vehicle/AICarHandler.h"
#include "app/app.h"
#include "platform/audio/audio.h"
#include "platform/render/effects.h"
#include "common/layers.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "traffic/TrafficLaneManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

namespace {

using namespace platform;

constexpr float kDt = 1.0f / 60.0f;

int countObjects() {
    int n = 0;
    std::function<void(Transform&)> walk = [&](Transform& t) {
        if (t.gameObject().isDestroying()) return;
        ++n;
        for (Transform* c : t.children()) walk(*c);
    };
    for (GameObject* g : GameObject::roots()) walk(g->transform());
    return n;
}

// Each test runs the shipped game in a store of its own, in a scratch folder removed
// when the test ends (a failed assertion included).
class CityRejoin : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("kb_city_rejoin_" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(prefs::open(dir.string()));
        app::registerAllComponents();
        ASSERT_TRUE(settings::load(settings::assetPath("settings.json")));
    }
    void TearDown() override {
        prefs::close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

// The city loaded with its traffic spawned (the game spawns its 50 cars on the first frame).
TrafficLaneManager* startCity(Engine& engine, uint64_t seed) {
    random::seed(seed);
    SceneManager::loadScene("GamePlay").ignore();
    engine.runFrames(61, kDt);
    return TrafficLaneManager::Instance;
}

TEST_F(CityRejoin, AStruckCarLeavesDrivesBackAndIsOnItsLaneAgain) {
    ASSERT_TRUE(SceneManager::sceneExists("GamePlay"));
    {
        Engine engine;
        app::addSubsystems(engine, nullptr);
        TrafficLaneManager* mgr = startCity(engine, 7);
        ASSERT_NE(mgr, nullptr);
        ASSERT_EQ(mgr->TotalAIVehicles, 50);
        EXPECT_EQ(mgr->TrafficActionWhenHit, TrafficLaneManager::ActionWhenHit::SmartAIDynamicallyRejoin);

        // A watcher stands in for the player beside the first car's lane place.
        size_t id = 0;
        AIVehicleLaneData* entry = nullptr;
        TrafficLaneData* lane = nullptr;
        for (TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData)
            for (TrafficLaneData& l : r.Lanes)
                for (AIVehicleLaneData& e : l.ActiveAIVehicles)
                    if (!entry && r.IntersectionID < 0) {
                        entry = &e;
                        lane = &l;
                    }
        ASSERT_NE(entry, nullptr);
        id = size_t(entry->VehicleID);
        const float t = entry->VehicleProgress;
        const Vec3 at = lane->Curve.position(t);
        const Vec3 along = lane->Curve.position(std::min(1.0f, t + 0.02f)) - lane->Curve.position(std::max(0.0f, t - 0.02f));
        mgr->ClearMonitoredTransforms();
        GameObject* watcher = GameObject::create("Watcher");
        watcher->setLayer(gamelayers::Player);   // strikes count as the player's
        watcher->transform().setPosition(at + Vec3::cross(Vec3::up(), along).normalised() * 12 + Vec3(0, 2, 0));
        mgr->AddMonitoredTransform(&watcher->transform());
        engine.runFrames(60, kDt);

        VehicleTrafficData& v = mgr->CarObjects[id];
        AICarHandler* h = v.CarHandler.get();
        RigidBody* body = v.VehicleRigidbody.get();
        ASSERT_TRUE(h && body);
        ASSERT_TRUE(v.IsOnRoad());
        const int objects = countObjects();

        h->DebugStrike(20);   // damage 0.2: no smoke yet
        EXPECT_FALSE(v.IsOnRoad());
        EXPECT_FALSE(body->isKinematic());
        EXPECT_TRUE(h->Config.FrontWheels[0]->enabled());
        EXPECT_NEAR(h->VehicleHealth, 0.8f, 1e-5f);

        // Measured on this city (bench/ai_vehicle/rejoin_bench, 100 seeded strikes): the
        // cars that drive back are on their lane 2.3 s after the strike at the median and
        // within 5.5 s at most; this car takes about 2.3 s. The bound counts game time.
        const float bound = 8;
        float left = 0;
        int frames = 0;
        while (!v.IsOnRoad() && frames < int(30 / kDt)) {
            engine.runFrames(1, kDt);
            ++frames;
            left = std::max(left, Vec3::distance(h->transform().position(), v.LastTargetPosition));
        }
        ASSERT_TRUE(v.IsOnRoad()) << "not back after 30 s";
        std::printf("struck car %zu back on its lane after %.2f s, %.1f m away at most\n", id, double(frames * kDt), double(left));
        EXPECT_LE(frames * kDt, bound);
        EXPECT_GT(left, 2.0f);                       // it did leave its lane
        EXPECT_TRUE(h->PathData.HasReachedDestination);
        EXPECT_GT(h->PathPlanStats.Published, 0);
        EXPECT_NEAR(h->VehicleHealth, 0.8f, 1e-5f);   // drove back, was not reset from afar
        engine.runFrames(1, kDt);
        EXPECT_TRUE(body->isKinematic());
        EXPECT_FALSE(h->Config.FrontWheels[0]->enabled());
        EXPECT_FALSE(h->IsHazardsActive);
        const Vec3 gap = h->transform().position() - v.LastTargetPosition;
        EXPECT_LT(Vec2(gap.x, gap.z).length(), 0.5f);   // placed at its lane entry
        EXPECT_EQ(mgr->TotalAIVehicles, 50);
        EXPECT_EQ(mgr->CarObjects.size(), 50u);

        // Nothing left behind: the path routines end, no effect objects stay.
        engine.runFrames(int(3 / kDt), kDt);
        EXPECT_EQ(h->PathPlanStats.Started, h->PathPlanStats.Routines);
        EXPECT_EQ(countObjects(), objects);
        EXPECT_TRUE(v.IsOnRoad());
    }
}

int laneEntries(TrafficLaneManager& mgr) {
    int n = 0;
    for (TrafficRoadData& r : mgr.ActiveMapTrafficData->RoadData)
        for (TrafficLaneData& l : r.Lanes) n += l.TotalActiveAIVehicles;
    return n;
}

// A car struck until it burns does not drive back onto its lane: it explodes off it,
// stays there as a wreck a body can push, and only the manager's far reset repairs it
// and puts it back on its lane; the traffic keeps its 50 cars throughout.
TEST_F(CityRejoin, ABurningStruckCarExplodesOffItsLaneStaysAPushableWreckUntilTheFarReset) {
    {
        Engine engine;
        app::addSubsystems(engine, nullptr);
        TrafficLaneManager* mgr = startCity(engine, 7);
        ASSERT_NE(mgr, nullptr);
        ASSERT_EQ(mgr->TotalAIVehicles, 50);

        // The same car and watcher as the drive back above, which is on its lane in 2.3 s.
        AIVehicleLaneData* entry = nullptr;
        TrafficLaneData* lane = nullptr;
        for (TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData)
            for (TrafficLaneData& l : r.Lanes)
                for (AIVehicleLaneData& e : l.ActiveAIVehicles)
                    if (!entry && r.IntersectionID < 0) {
                        entry = &e;
                        lane = &l;
                    }
        ASSERT_NE(entry, nullptr);
        const size_t id = size_t(entry->VehicleID);
        const float t = entry->VehicleProgress;
        const Vec3 at = lane->Curve.position(t);
        const Vec3 along = lane->Curve.position(std::min(1.0f, t + 0.02f)) - lane->Curve.position(std::max(0.0f, t - 0.02f));
        mgr->ClearMonitoredTransforms();
        GameObject* watcher = GameObject::create("Watcher");
        watcher->setLayer(gamelayers::Player);
        watcher->transform().setPosition(at + Vec3::cross(Vec3::up(), along).normalised() * 12 + Vec3(0, 2, 0));
        mgr->AddMonitoredTransform(&watcher->transform());
        engine.runFrames(60, kDt);

        VehicleTrafficData& v = mgr->CarObjects[id];
        AICarHandler* h = v.CarHandler.get();
        RigidBody* body = v.VehicleRigidbody.get();
        ASSERT_TRUE(h && body);
        ASSERT_TRUE(v.IsOnRoad());
        h->DebugStrike(20);
        ASSERT_FALSE(v.IsOnRoad());
        h->DamageVehicle(80);   // health 0: burning, about 10 s from the explosion
        ASSERT_LE(h->VehicleHealth, 0.0f);

        // Never on its lane while it burns, nor once it has exploded.
        int frames = 0;
        bool everOnLane = false;
        while (!h->IsDestroyed && frames < int(15 / kDt)) {
            engine.runFrames(1, kDt);
            ++frames;
            everOnLane |= v.IsOnRoad();
        }
        ASSERT_TRUE(h->IsDestroyed) << "did not explode";
        for (int f = 0; f < int(3 / kDt); ++f) {
            engine.runFrames(1, kDt);
            everOnLane |= v.IsOnRoad();
        }
        EXPECT_FALSE(everOnLane) << "a burning car was handed back to its lane";
        EXPECT_FALSE(body->isKinematic());
        EXPECT_EQ(mgr->TotalAIVehicles, 50);
        EXPECT_EQ(laneEntries(*mgr), 50);

        // A car-sized body driven into its back at 36 km/h shoves it along (a wreck holds its
        // brakes, so by some 0.2 m; on its lane as a kinematic body it would not give way).
        const Vec3 wreckAt = body->position();
        const Vec3 side = -h->transform().forward();
        GameObject* pusher = GameObject::create("Pusher");
        pusher->setLayer(gamelayers::Player);
        pusher->transform().setPosition(wreckAt + side * 6 + Vec3(0, 0.9f, 0));
        pusher->addComponent<BoxCollider>()->setSize({2, 1.4f, 2});
        auto* push = pusher->addComponent<RigidBody>();
        push->setMass(1500);
        push->setVelocity(side * -10);
        engine.runFrames(int(1.5f / kDt), kDt);
        const Vec3 moved = body->position() - wreckAt;
        std::printf("the wreck was shoved %.2f m\n", double(Vec2(moved.x, moved.z).length()));
        EXPECT_GT(Vec2(moved.x, moved.z).length(), 0.1f) << "the wreck did not give way";
        EXPECT_FALSE(v.IsOnRoad());
        destroy(pusher);

        // Far from every monitored point, the manager repairs it onto its lane.
        watcher->transform().setPosition(at + Vec3(5000, 0, 5000));
        frames = 0;
        while (!v.IsOnRoad() && frames < int(10 / kDt)) {
            engine.runFrames(1, kDt);
            ++frames;
        }
        ASSERT_TRUE(v.IsOnRoad()) << "the far reset did not repair the wreck";
        EXPECT_FALSE(h->IsDestroyed);
        EXPECT_EQ(h->VehicleHealth, 1.0f);
        EXPECT_TRUE(body->isKinematic());
        EXPECT_FALSE(h->FireParticles.get());
        if (AudioSource* burn = h->BurningAudioSource.get()) {
            EXPECT_FALSE(burn->isPlaying());
        }
        EXPECT_EQ(mgr->TotalAIVehicles, 50);
        EXPECT_EQ(laneEntries(*mgr), 50);
    }
}

// The lane entry of car `id`: its lane and place on it (nullptr when it has none).
TrafficLaneData* entryLane(TrafficLaneManager& mgr, size_t id, float& progress, bool& ordinary) {
    for (TrafficRoadData& r : mgr.ActiveMapTrafficData->RoadData)
        for (TrafficLaneData& l : r.Lanes)
            for (const AIVehicleLaneData& e : l.ActiveAIVehicles)
                if (size_t(e.VehicleID) == id) {
                    progress = e.VehicleProgress;
                    ordinary = r.IntersectionID < 0;
                    return &l;
                }
    return nullptr;
}

// Struck cars drive onto a lane and are handed back where they are: the hand-back adds
// well under a metre to the car's own motion (it used to put the car at its entry's
// place, which had moved on by 8 m at the median), and the entry stands under the car.
TEST_F(CityRejoin, StruckCarsAreHandedBackWhereTheyDriveOntoALane) {
    {
        Engine engine;
        app::addSubsystems(engine, nullptr);
        TrafficLaneManager* mgr = startCity(engine, 3);
        ASSERT_NE(mgr, nullptr);
        ASSERT_EQ(mgr->TotalAIVehicles, 50);
        mgr->ClearMonitoredTransforms();
        GameObject* watcher = GameObject::create("Watcher");
        watcher->setLayer(gamelayers::Player);
        mgr->AddMonitoredTransform(&watcher->transform());

        // Moving an entry to a lane place: refused off the lane, against its direction and
        // beside another car; taken on a free stretch, with the counts kept.
        {
            size_t a = 0, b = 0;
            float ta = 0, tb = 0;
            bool ordinary = false;
            TrafficLaneData* lane = nullptr;
            for (a = 0; a < 50 && !lane; ++a) {
                TrafficLaneData* l = entryLane(*mgr, a, ta, ordinary);
                if (l && ordinary && l->CurveLength > 35 && l->TotalActiveAIVehicles == 1) lane = l;
            }
            ASSERT_NE(lane, nullptr) << "no ordinary lane of 35 m with one car";
            --a;
            b = (a + 1) % 50;
            ASSERT_NE(entryLane(*mgr, b, tb, ordinary), nullptr);
            const float free = ta > 0.5f ? ta - 15 / lane->CurveLength : ta + 15 / lane->CurveLength;   // in 0..1
            auto at = [&](float t) { return lane->Curve.position(t); };
            const Vec3 dirA = (at(std::min(1.0f, ta + 0.05f)) - at(std::max(0.0f, ta - 0.05f))).normalised();
            const Vec3 across = Vec3::cross(Vec3::up(), dirA);
            struct Case {
                const char* what;
                Vec3 point, heading;
                bool moves;
            } cases[] = {
                {"1.5 m off the lane", at(free) + across * 1.5f, dirA, false},
                {"against the lane's direction", at(free), -dirA, false},
                {"3 m from the lane's car", at(ta + (ta > 0.5f ? -3 : 3) / lane->CurveLength), dirA, false},
                {"a free stretch, 0.4 m off", at(free) + across * 0.4f, dirA, true},
            };
            const int before = laneEntries(*mgr);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                mgr->CarObjects[b].SetIsOnRoad(false);   // as a struck car
                EXPECT_EQ(mgr->MoveEntryToLanePlace(int32_t(b), c.point, c.heading), c.moves);
                mgr->CarObjects[b].SetIsOnRoad(true);
            }
            float t = 0;
            EXPECT_EQ(entryLane(*mgr, b, t, ordinary), lane);
            EXPECT_NEAR(t, free, 0.5f / lane->CurveLength);
            EXPECT_EQ(laneEntries(*mgr), before);
            EXPECT_EQ(lane->TotalActiveAIVehicles, 2);
            EXPECT_EQ(lane->ActiveAIVehicles.size(), 2u);
            engine.runFrames(30, kDt);
        }

        // Real strikes, each car watched from beside its lane until it is back.
        int struck = 0, back = 0;
        for (size_t id = 0; id < 50 && struck < 4; id += 7) {
            VehicleTrafficData& v = mgr->CarObjects[id];
            AICarHandler* h = v.CarHandler.get();
            float t = 0;
            bool ordinary = false;
            TrafficLaneData* lane = entryLane(*mgr, id, t, ordinary);
            if (!h || !lane || !ordinary || !v.IsOnRoad()) continue;
            const Vec3 p = lane->Curve.position(t);
            const Vec3 along = lane->Curve.position(std::min(1.0f, t + 0.02f)) - lane->Curve.position(std::max(0.0f, t - 0.02f));
            watcher->transform().setPosition(p + Vec3::cross(Vec3::up(), along).normalised() * 12 + Vec3(0, 2, 0));
            engine.runFrames(60, kDt);
            if (!v.IsOnRoad()) continue;
            SCOPED_TRACE("car " + std::to_string(id));
            h->DebugStrike(15);
            ++struck;
            RigidBody* body = v.VehicleRigidbody.get();
            Vec3 before, velocity;
            int frames = 0;
            while (!v.IsOnRoad() && frames < int(30 / kDt)) {
                before = body->position();
                velocity = body->velocity();
                engine.runFrames(1, kDt);
                ++frames;
            }
            if (!v.IsOnRoad()) continue;
            ++back;
            const Vec3 handedBackAt = body->position();
            engine.runFrames(1, kDt);   // placed on its lane
            const float jump = Vec3::distance(before + velocity * (2 * kDt), h->transform().position());
            std::printf("car %zu back after %.2f s, hand-back jump %.2f m\n", id, double(frames * kDt), double(jump));
            EXPECT_LT(jump, 1.0f);
            // The entry stands under where the car was when it was handed back.
            lane = entryLane(*mgr, id, t, ordinary);
            ASSERT_NE(lane, nullptr);
            const Vec3 place = lane->Curve.position(t);
            EXPECT_LT(Vec2(place.x - handedBackAt.x, place.z - handedBackAt.z).length(),
                      TrafficLaneManager::LanePlaceReach + 0.05f);
            EXPECT_NEAR(h->VehicleHealth, 0.85f, 1e-5f);   // drove back, not repaired from afar
        }
        EXPECT_EQ(struck, 4);
        EXPECT_GE(back, 3);
        EXPECT_EQ(mgr->TotalAIVehicles, 50);
        EXPECT_EQ(laneEntries(*mgr), 50);
    }
}

// What a tester reaches through the console: the car nearest the player, a strike,
// and its IsOnRoad, health, IsDestroyed and position.
TEST_F(CityRejoin, TheConsoleFindsStrikesAndReadsATrafficCar) {
    using Json = nlohmann::json;
    {
        Engine engine;
        app::addSubsystems(engine, nullptr);
        app::Console console(engine);
        auto ask = [&](const std::string& line) {
            const Json j = Json::parse(console.execute(line));
            EXPECT_TRUE(j.value("ok", false)) << line << ": " << j.dump();
            return j;
        };
        ask("load GamePlay");
        ask("frames 60");
        const Json picked = ask("call @AICarHandler AICarHandler.DebugSelectNearestToPlayer");
        ASSERT_TRUE(picked.contains("value"));
        const int id = picked["value"].get<int>();
        EXPECT_GE(id, 0);
        EXPECT_LT(id, 50);
        EXPECT_EQ(ask("field DebugTrafficCar AICarHandler.IsOnRoad")["value"], true);
        const Json before = ask("get DebugTrafficCar position");
        EXPECT_EQ(before["position"].size(), 3u);
        ask("call DebugTrafficCar AICarHandler.DebugStrike 25");
        EXPECT_EQ(ask("field DebugTrafficCar AICarHandler.IsOnRoad")["value"], false);
        EXPECT_NEAR(ask("field DebugTrafficCar AICarHandler.VehicleHealth")["value"].get<double>(), 0.75, 1e-5);
        ask("call DebugTrafficCar AICarHandler.DamageVehicle 160");   // health -0.85: wrecked at once
        EXPECT_EQ(ask("field DebugTrafficCar AICarHandler.IsDestroyed")["value"], true);
        EXPECT_FALSE(ask("field DebugTrafficCar AICarHandler.Explosion")["value"].is_null());
        // A strike that is not a number is refused.
        const Json bad = Json::parse(console.execute("call DebugTrafficCar AICarHandler.DebugStrike fast"));
        EXPECT_FALSE(bad.value("ok", true));
    }
}

}  // namespace
