// A small traffic world built in code: the real engine (headless) with Bullet,
// one manager whose passes the tests run by hand, a car template with body,
// horn, wheels and hazard lights, a player point, and helpers to lay lanes.
#pragma once

#include "common/layers.h"
#include "game/register.h"
#include "ai_vehicle/AICarHandler.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "traffic/LaneBezierHandler.h"
#include "tools/content/traffic/LaneNetworkBuilder.h"
#include "traffic/TrafficLaneManager.h"
#include "traffic/VehicleRefData.h"

#include <gtest/gtest.h>

namespace traffictest {

using namespace platform;

// Passing false to setParent keeps the local transform as it is, and `local` is then set in the
// parent's space, so the offsets given in buildCar follow the car wherever it is placed.
inline GameObject* child(GameObject* parent, const char* name, Vec3 local = {}) {
    GameObject* g = GameObject::create(name);
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(local);
    return g;
}

// A car like the game's templates: root body + horn + controller + handles; the
// first child carries the collider.
inline GameObject* buildCar(const char* name) {
    GameObject* car = GameObject::create(name);
    car->setLayer(gamelayers::AI);
    // The box is 1.4 high and centred at 0.7, so its underside lies at y = 0 of the car's root.
    child(car, "Collider", {0, 0.7f, 0})->addComponent<BoxCollider>()->setSize({1.8f, 1.4f, 4.2f});
    auto* body = car->addComponent<RigidBody>();
    body->setMass(1200);
    auto* horn = car->addComponent<AudioSource>();
    horn->playOnAwake = false;
    // 22050 zero samples at a rate of 22050 give one second of silence, so the horn has a real
    // clip to play.
    horn->clip = AudioClip::fromSamples(std::vector<int16_t>(22050, 0), 1, 22050, "test-horn");
    auto* handler = car->addComponent<AICarHandler>();
    auto* ref = car->addComponent<VehicleRefData>();
    // The front pair comes first (z = 1.3), then the rear pair (z = -1.3); the loop below sorts
    // wheels by `i < 2`, so this order must stay.
    const Vec3 corners[4] = {{-0.8f, 0.35f, 1.3f}, {0.8f, 0.35f, 1.3f}, {-0.8f, 0.35f, -1.3f}, {0.8f, 0.35f, -1.3f}};
    for (int i = 0; i < 4; ++i) {
        auto* wc = child(car, "WheelCollider", corners[i])->addComponent<WheelCollider>();
        (i < 2 ? handler->Config.FrontWheels : handler->Config.RearWheels).push_back(Ref<WheelCollider>(wc));
        GameObject* model = child(car, "Wheel", corners[i]);
        handler->Config.WheelTransforms.push_back(Ref<Transform>(&model->transform()));
        ref->Wheels.push_back(Ref<Transform>(&model->transform()));
    }
    handler->Config.ForwardStiffness = 1;
    handler->Config.SidewaysStiffness = 1;
    ref->HazardLightsOff = Ref<Transform>(&child(car, "HazardsOff", {0, 1, -2})->transform());
    ref->HazardLightsOn = Ref<Transform>(&child(car, "HazardsOn", {0, 1, -2})->transform());
    auto* body3d = child(car, "Body", {0, 0.7f, 0})->addComponent<MeshRenderer>();
    body3d->setMaterials({Material::create(Color::blue(), "paint")});
    handler->VehicleBodyRenderer = Ref<MeshRenderer>(body3d);
    return car;
}

// Builds a fresh world for each test. The usual order is road(), lane() and link(), then
// activate(), then spawnAt() and frames(); a network changed after activation needs activate()
// again.
struct Traffic : ::testing::Test {
    Engine engine;
    TrafficLaneManager* mgr = nullptr;
    GameObject* player = nullptr;
    GameObject* lanes = nullptr;
    static constexpr float kDt = 1.0f / 60.0f;

    void SetUp() override {
        game::registerAllComponents();
        engine.addSubsystem<PhysicsWorld>();
        // A fixed seed makes the random draws, such as spawn progress, repeat from run to run.
        random::seed(12345);
        // Instance is static and outlives a test, so it is cleared before this test's manager is
        // created.
        TrafficLaneManager::Instance = nullptr;
        GameObject* m = GameObject::create("TrafficLaneManager");
        mgr = m->addComponent<TrafficLaneManager>();
        mgr->setEnabled(false);   // the tests run the passes by hand
        mgr->CachedGraphicsTier = 1;
        mgr->TrafficData.resize(1);
        GameObject* car = buildCar("Car");
        // destroy() removes an object only in a later engine frame, so the source car is kept 500
        // below the lanes, which the tests lay at y = 0.
        car->transform().setPosition({0, -500, 0});
        GameObject* tpl = templates::createFrom(*car, "test/traffic-car");
        destroy(car);
        mgr->CarTemplates.push_back(VehicleTrafficData(tpl));
        lanes = GameObject::create("Lanes");
        player = GameObject::create("Player");
        // Far beyond the 100 units within which a monitored point blocks spawning; cars near the
        // origin therefore start in mode 3 unless a test moves the player.
        player->transform().setPosition({0, 0, -5000});
        mgr->AddMonitoredTransform(&player->transform());
    }

    MapTrafficData& map() { return mgr->TrafficData[0]; }

    // An intersection of -1 makes an ordinary road; roads with an ID of 0 or more take no spawned
    // cars. RoadCount must equal the list's size or activation refuses the map.
    int road(int intersection = -1) {
        TrafficRoadData r;
        r.IntersectionID = intersection;
        map().RoadData.push_back(r);
        map().RoadCount = int32_t(map().RoadData.size());
        return map().RoadCount - 1;
    }

    // RoadID and LaneCount are checked on activation, so both are kept in step here. The push_back
    // can move the road's earlier lanes, so don't hold a reference from L() across this call.
    int lane(int r, Vec3 a, Vec3 b, std::vector<Vec3> controls = {}) {
        LaneBezierHandler* h = traffic::makeLaneObject(&lanes->transform(), "Lane", a, b, controls);
        TrafficRoadData& rd = map().RoadData[size_t(r)];
        TrafficLaneData l;
        l.Bezier = Ref<LaneBezierHandler>(h);
        l.RoadID = r;
        rd.Lanes.push_back(l);
        rd.LaneCount = int32_t(rd.Lanes.size());
        return rd.LaneCount - 1;
    }

    // The target is not checked here; activation refuses a link that names no lane. Links keep the
    // order they were added in, which is the index SetNextLink() takes.
    void link(int r, int l, int tr, int tl) {
        TrafficLaneData& x = L(r, l);
        x.JointLanes.push_back(JointLaneData(tr, tl));
        x.JointLaneCount = int32_t(x.JointLanes.size());
    }

    TrafficLaneData& L(int r, int l) { return map().RoadData[size_t(r)].Lanes[size_t(l)]; }

    // A refused map leaves CachedActiveMap at -1, which fails the test here with the cause in the
    // log.
    void activate() {
        mgr->SetActiveMap(0);
        ASSERT_EQ(mgr->CachedActiveMap, 0);
    }

    // Spawns one car on the lane (retrying the random progress) and puts it at `progress`.
    int spawnAt(int r, int l, float progress) {
        const int before = mgr->TotalAIVehicles;
        // A try is refused when its drawn progress falls too close to another car, so it is
        // repeated up to 500 times and stops at the first success.
        for (int i = 0; i < 500 && mgr->TotalAIVehicles == before; ++i) mgr->SpawnRandomTrafficVehicle(r, l);
        EXPECT_EQ(mgr->TotalAIVehicles, before + 1) << "could not spawn on road " << r << " lane " << l;
        AIVehicleLaneData& e = L(r, l).ActiveAIVehicles.back();
        // Progress is a fraction of the lane: 0.5 on a 200 m lane is about 100 m along. No spacing
        // check is made for the new place.
        e.VehicleProgress = progress;
        return e.VehicleID;
    }

    // The entry of vehicle id, wherever it is on the active map (nullptr when none).
    AIVehicleLaneData* entry(int id, int* roadOut = nullptr, int* laneOut = nullptr) {
        // A linear search over every lane. The pointer goes stale once that lane's list changes,
        // so look the car up again after running frames.
        for (size_t r = 0; r < map().RoadData.size(); ++r)
            for (size_t l = 0; l < map().RoadData[r].Lanes.size(); ++l)
                for (AIVehicleLaneData& e : map().RoadData[r].Lanes[l].ActiveAIVehicles)
                    if (e.VehicleID == id) {
                        // The outputs are written only when the car is found; Flow::roadOf relies
                        // on this to return its initial -1.
                        if (roadOut) *roadOut = int(r);
                        if (laneOut) *laneOut = int(l);
                        return &e;
                    }
        return nullptr;
    }

    VehicleTrafficData& car(int id) { return mgr->CarObjects[size_t(id)]; }

    // Runs only the manager's frame work, without an engine frame. At the default step, 240 frames
    // are 4 s of traffic.
    void frames(int n, float dt = kDt) {
        for (int i = 0; i < n; ++i) mgr->RunFrameWork(dt);
    }
};

}  // namespace traffictest
