// Traffic yields to the siren, end to end in the city: the gameplay scene with the
// police car, a traffic car on the centre lane of a two-lane street, the police car
// closing from behind with its sirens on. The traffic car moves over to the kerb lane
// and its body ends up on that lane; with the sirens off it keeps its lane.
#include "game_fixture.h"

#include "game/GameManager.h"
#include "game/keys.h"
#include "platform/physics/physics.h"
#include "platform/storage/prefs.h"
#include "traffic/TrafficLaneManager.h"
#include "world/policeSirens.h"

#include <cmath>
#include <filesystem>

using namespace platform;
using gametest::GameTest;

namespace {

class SirenYieldTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (!std::filesystem::exists(SceneManager::scenePath("GamePlay")))
            GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
    }
    void load() {
        SceneManager::loadScene("GamePlay").ignore();
        frames(1, 1.0f / 60.0f);
        ASSERT_EQ(SceneManager::activeSceneName(), "GamePlay");
        frames(1, 1.0f / 60.0f);
    }
    // Loads the scene with the police car as the player's car.
    void loadWithPoliceCar() {
        load();
        GameManager* gm = GameManager::instance;
        ASSERT_NE(gm, nullptr);
        int police = -1;
        for (size_t i = 0; i < gm->PlayerCars.size(); ++i)
            if (gm->PlayerCars[i] && gm->PlayerCars[i]->getComponentInChildren<policeSirens>(true)) police = int(i);
        ASSERT_GE(police, 0);
        prefs::setInt(game::keys::kPlayerNo, police).ignore();
        load();
        ASSERT_NE(GameManager::instance->CurrentPlayerVehicle.get(), nullptr);
        ASSERT_NE(GameManager::instance->CurrentPlayerVehicle->getComponentInChildren<policeSirens>(true), nullptr);
    }

    struct Placed {
        int road = -1, vehicle = -1;
    };
    // A traffic car on lane 1 of the longest two-lane ordinary road with both lanes empty,
    // and the player's car parked on that lane 12 m behind it, facing the same way.
    Placed placeCarAheadOfPlayer() {
        TrafficLaneManager* mgr = TrafficLaneManager::Instance;
        MapTrafficData& map = *mgr->ActiveMapTrafficData;
        GameObject* car = GameManager::instance->CurrentPlayerVehicle.get();
        Placed out;
        float best = 0;
        for (size_t r = 0; r < map.RoadData.size(); ++r) {
            const TrafficRoadData& road = map.RoadData[r];
            if (road.IntersectionID >= 0 || road.Lanes.size() != 2) continue;
            if (!road.Lanes[0].ActiveAIVehicles.empty() || !road.Lanes[1].ActiveAIVehicles.empty()) continue;
            if (road.Lanes[1].CurveLength > best) best = road.Lanes[1].CurveLength, out.road = int(r);
        }
        if (out.road < 0 || best < 30) return {};
        // Out of the way while the car spawns (nothing spawns within 100 m of a lane start).
        if (RigidBody* b = car->getComponent<RigidBody>()) b->setKinematic(true);
        car->transform().setPosition({5000, 50, 5000});
        const int before = mgr->TotalAIVehicles;
        for (int i = 0; i < 200 && mgr->TotalAIVehicles == before; ++i) mgr->SpawnRandomTrafficVehicle(out.road, 1);
        if (mgr->TotalAIVehicles == before) return {};
        TrafficLaneData& lane = map.RoadData[size_t(out.road)].Lanes[1];
        AIVehicleLaneData& e = lane.ActiveAIVehicles.back();
        // Early on the lane, so it stays on it while the police car is in reach.
        e.VehicleProgress = std::min(e.VehicleProgress, 0.3f);
        out.vehicle = e.VehicleID;
        const float behind = e.VehicleProgress - 12.0f / lane.CurveLength;
        const Vec3 p = lane.Curve.position(std::max(0.0f, behind));
        car->transform().setPosition(p + Vec3(0, 0.6f, 0));
        car->transform().setRotation(lane.Curve.Dir[0]);
        return out;
    }
    // Which lane of the road holds the vehicle's entry (-1: none).
    static int laneOf(int road, int vehicle) {
        const TrafficRoadData& r = TrafficLaneManager::Instance->ActiveMapTrafficData->RoadData[size_t(road)];
        for (size_t l = 0; l < r.Lanes.size(); ++l)
            for (const AIVehicleLaneData& e : r.Lanes[l].ActiveAIVehicles)
                if (e.VehicleID == vehicle) return int(l);
        return -1;
    }
};

TEST_F(SirenYieldTest, ATrafficCarMovesOverToTheKerbLaneAndEndsUpOnIt) {
    loadWithPoliceCar();
    policeSirens* sirens = GameManager::instance->CurrentPlayerVehicle->getComponentInChildren<policeSirens>(true);
    ASSERT_TRUE(sirens->moop_enabled);   // a police car starts with its sirens on
    const Placed p = placeCarAheadOfPlayer();
    ASSERT_GE(p.road, 0) << "no free two-lane street in the city";
    TrafficLaneManager* mgr = TrafficLaneManager::Instance;
    const uint64_t changesBefore = mgr->stats().SirenLaneChanges;
    VehicleTrafficData& v = mgr->CarObjects[size_t(p.vehicle)];
    frames(1, 1.0f / 60.0f);   // placed at its progress
    // The body slides over without a jump, and once the offset has settled (on a free
    // road too) it sits on the line of the lane its entry is on, wherever that is by then.
    Vec3 last = v.VehicleObj->transform().position();
    float biggestJump = 0;
    for (int f = 0; f < 155; ++f) {
        if (f == 5) {
            EXPECT_EQ(mgr->stats().SirenLaneChanges, changesBefore + 1);
            ASSERT_EQ(laneOf(p.road, p.vehicle), 0) << "the car did not move over";
            EXPECT_TRUE(v.IsChangingLane());
        }
        frames(1, 1.0f / 60.0f);
        const Vec3 now = v.VehicleObj->transform().position();
        biggestJump = std::max(biggestJump, std::sqrt((now - last).x * (now - last).x + (now - last).z * (now - last).z));
        last = now;
    }
    EXPECT_LT(biggestJump, 0.6f);   // 15 m/s is 0.25 m a frame
    EXPECT_FALSE(v.IsChangingLane());
    const TrafficLaneData* lane = nullptr;
    const AIVehicleLaneData* entry = nullptr;
    for (const TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData)
        for (const TrafficLaneData& l : r.Lanes)
            for (const AIVehicleLaneData& e : l.ActiveAIVehicles)
                if (e.VehicleID == p.vehicle) lane = &l, entry = &e;
    ASSERT_NE(entry, nullptr);
    ASSERT_LE(entry->CalculationMode, 1);
    const Vec3 d = v.VehicleObj->transform().position() - lane->Curve.position(entry->VehicleProgress, true);
    // Placed at the point of the progress before the step's advance: within a step's travel.
    EXPECT_LT(std::sqrt(d.x * d.x + d.z * d.z), 0.5f);
}

TEST_F(SirenYieldTest, WithTheSirensOffTheCarKeepsItsLane) {
    loadWithPoliceCar();
    policeSirens* sirens = GameManager::instance->CurrentPlayerVehicle->getComponentInChildren<policeSirens>(true);
    sirens->AlarmSet();   // off
    ASSERT_FALSE(sirens->moop_enabled);
    const Placed p = placeCarAheadOfPlayer();
    ASSERT_GE(p.road, 0);
    const uint64_t changesBefore = TrafficLaneManager::Instance->stats().SirenLaneChanges;
    frames(6, 1.0f / 60.0f);
    EXPECT_EQ(laneOf(p.road, p.vehicle), 1);
    EXPECT_EQ(TrafficLaneManager::Instance->stats().SirenLaneChanges, changesBefore);
}

}  // namespace
