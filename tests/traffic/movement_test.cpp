// Lane movement, blockage and joins, calculation modes, the raycast budget,
// placement and road alignment, on small networks built in code.
#include "fixture.h"
#include "common/layers.h"

namespace traffictest {
namespace {

using BT = TrafficLaneManager::BlockageType;
using Movement = Traffic;

TEST_F(Movement, AFreeCarKeepsFullSpeedAndCoversFifteenUnitsPerSecond) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    player->transform().setPosition({20, 0, 105});   // beside the lane, near the car: mode 0
    const int id = spawnAt(r, 0, 0.1f);
    frames(60);
    AIVehicleLaneData* e = entry(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->CalculationMode, 0);
    EXPECT_EQ(e->VehicleSpeed, 1.0f);
    EXPECT_NEAR(e->VehicleProgress, 0.115f, 1e-4f);
    EXPECT_NEAR(car(id).LastTargetPosition.z, 115.0f - 15.0f / 60.0f, 0.05f);   // the target trails one step
    EXPECT_EQ(car(id).VehicleObj->transform().position().z, car(id).LastTargetPosition.z);
}

TEST_F(Movement, ACarStopsAtOnceBehindAnotherAndAcceleratesByTheStepTimeOnceItHasGone) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    const int front = spawnAt(r, 0, 0.5f);
    const int back = spawnAt(r, 0, 0.495f);
    frames(1);
    EXPECT_EQ(entry(back)->VehicleSpeed, 0.0f);
    EXPECT_EQ(entry(back)->LastBlockageReason, BT::AI);
    EXPECT_NEAR(entry(back)->VehicleProgress, 0.495f, 1e-6f);
    // The front car needs a third of a second to open the gap to one spacing (10 units).
    frames(18);
    EXPECT_EQ(entry(back)->VehicleSpeed, 0.0f);
    frames(4);
    const float s1 = entry(back)->VehicleSpeed;
    EXPECT_GT(s1, 0.0f);
    frames(1);
    EXPECT_NEAR(entry(back)->VehicleSpeed - s1, kDt, 1e-6f);
    EXPECT_EQ(entry(front)->VehicleSpeed, 1.0f);
}

TEST_F(Movement, APlayerOnTheLaneStopsTheQueueWithPlayerAsTheReasonAndMakesThemHonk) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    player->transform().setPosition({0.5f, 0, 515});
    const int front = spawnAt(r, 0, 0.51f);
    const int back = spawnAt(r, 0, 0.503f);
    frames(2);
    EXPECT_EQ(entry(front)->CalculationMode, 0);
    EXPECT_EQ(entry(front)->LastBlockageReason, BT::Player);
    EXPECT_EQ(entry(back)->LastBlockageReason, BT::Player);
    EXPECT_EQ(entry(front)->VehicleSpeed, 0.0f);
    EXPECT_EQ(entry(back)->VehicleSpeed, 0.0f);
    AudioSource* horn = car(front).HornAudio.get();
    ASSERT_NE(horn, nullptr);
    EXPECT_TRUE(horn->isPlaying());
    EXPECT_GE(horn->pitch, 0.9f);
    EXPECT_LE(horn->pitch, 1.1f);
    EXPECT_TRUE(car(back).HornAudio->isPlaying());

    // The horn pause is 1 to 5 seconds; once it has run out the next honk draws a new one.
    const float pause = entry(front)->TimeUntilHornCanBeUsedAgain + 2 * kDt;
    EXPECT_GE(pause, 1.0f);
    EXPECT_LE(pause, 5.0f);
    int steps = 0;
    float prev = entry(front)->TimeUntilHornCanBeUsedAgain;
    while (steps < 400) {
        frames(1);
        ++steps;
        if (entry(front)->TimeUntilHornCanBeUsedAgain > prev) break;
        prev = entry(front)->TimeUntilHornCanBeUsedAgain;
    }
    EXPECT_NEAR(steps * kDt, pause - kDt, 1.5f * kDt);
    EXPECT_GE(entry(front)->TimeUntilHornCanBeUsedAgain + kDt, 1.0f);

    // Beside the lane by 2.5 units the player no longer blocks; at 1.5 it does.
    player->transform().setPosition({2.5f, 0, 515});
    frames(1);
    EXPECT_EQ(entry(front)->LastBlockageReason, BT::None);
    player->transform().setPosition({1.5f, 0, 516});
    frames(1);
    EXPECT_EQ(entry(front)->LastBlockageReason, BT::Player);
}

// A car at a lane end draws its way on once and waits only for that lane: with the
// way it drew blocked it waits (the free link does not tempt it) and then takes it;
// with the free one drawn it goes on at once although the other link is blocked.
struct LaneEnd : Movement {
    void run(int drawn) {
        const int x = road(), y1 = road(), y2 = road();
        lane(x, {0, 0, 0}, {0, 0, 100});
        lane(y1, {0, 0, 100}, {0, 0, 200});
        lane(y2, {0, 0, 100}, {100, 0, 100});
        link(x, 0, y1, 0);
        link(x, 0, y2, 0);
        activate();
        const int blocker = spawnAt(y2, 0, 0.02f);
        // At the end already: short of it, the car would stop for the car on y2 whichever
        // way it means to take (every car looks into the start of every following lane).
        const int c = spawnAt(x, 0, 1.0f);
        car(c).SetNextLink(int8_t(drawn));
        frames(12);   // 0.2 s: the blocker is still within the first spacing of y2
        int r = -1;
        ASSERT_NE(entry(c, &r), nullptr);
        if (drawn == 1) {
            EXPECT_EQ(r, x);
            EXPECT_EQ(entry(c)->VehicleProgress, 1.0f);
            EXPECT_EQ(entry(c)->VehicleSpeed, 0.0f);
            EXPECT_EQ(car(c).NextLink(), 1);
            frames(60);
            ASSERT_NE(entry(c, &r), nullptr);
            EXPECT_EQ(r, y2);
        } else {
            EXPECT_EQ(r, y1);
            EXPECT_GT(entry(c)->VehicleSpeed, 0.9f);   // carried its speed on
        }
        EXPECT_EQ(car(c).NextLink(), -1);
        EXPECT_EQ(L(x, 0).TotalActiveAIVehicles, 0);
        EXPECT_EQ(L(y1, 0).TotalActiveAIVehicles + L(y2, 0).TotalActiveAIVehicles, 2);
        EXPECT_NE(entry(blocker), nullptr);
    }
};
TEST_F(LaneEnd, WithTheBlockedLinkDrawnTheCarWaitsForItThenTakesIt) { run(1); }
TEST_F(LaneEnd, WithTheFreeLinkDrawnTheCarGoesOnAtOnce) { run(0); }

TEST_F(Movement, ALaneWithoutLinksKeepsItsLastCarAtTheEndForGood) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 50});
    activate();
    const int id = spawnAt(r, 0, 0.95f);
    frames(30);
    EXPECT_EQ(entry(id)->VehicleProgress, 1.0f);
    EXPECT_EQ(entry(id)->VehicleSpeed, 0.0f);
    EXPECT_NEAR(entry(id)->TimeUntilNextProgressCheck, 10.0f - kDt, 1e-4f);   // set again in every step
    frames(1200);
    EXPECT_EQ(entry(id)->VehicleProgress, 1.0f);
    EXPECT_EQ(L(r, 0).TotalActiveAIVehicles, 1);
}

TEST_F(Movement, AFarCarStillAdvancesAndChangesLanes) {
    const int a = road(), b = road();
    lane(a, {0, 0, 0}, {0, 0, 100});
    lane(b, {0, 0, 100}, {0, 0, 200});
    link(a, 0, b, 0);
    activate();
    const int id = spawnAt(a, 0, 0.9f);
    frames(60);
    int r = -1;
    ASSERT_NE(entry(id, &r), nullptr);
    EXPECT_EQ(r, b);
    EXPECT_EQ(entry(id)->CalculationMode, 3);
    EXPECT_GT(entry(id)->VehicleProgress, 0.0f);
    EXPECT_EQ(mgr->CalcMode3Count, 1);
}

// Junction rules straight from the lane flags; entries are placed by hand.
TEST_F(Movement, IntersectionJoinRules) {
    const int j = road(9);
    const int w1 = lane(j, {0, 0, 0}, {0, 0, 10});
    const int w2 = lane(j, {5, 0, 0}, {-5, 0, 10});
    const int dw = lane(j, {10, 0, 0}, {20, 0, 10});
    const int pl = lane(j, {-10, 0, 0}, {-20, 0, 10});
    L(j, w1).WaitForClearIntersection = true;
    L(j, w2).WaitForClearIntersection = true;
    L(j, dw).DontWaitForThisLane = true;
    activate();
    auto occupy = [&](std::initializer_list<int> which) {
        for (int l = 0; l < 4; ++l) {
            L(j, l).ActiveAIVehicles.clear();
            L(j, l).TotalActiveAIVehicles = 0;
        }
        for (int l : which) {
            L(j, l).ActiveAIVehicles.push_back(AIVehicleLaneData(0, 0.5f));
            L(j, l).TotalActiveAIVehicles = 1;
        }
        mgr->RefreshOccupancy();
    };
    const AIVehicleLaneData joining(0, 1.0f, 1, 0);
    struct Case {
        std::initializer_list<int> occupied;
        int target;
        bool accepted;
    };
    const Case cases[] = {
        {{w1}, w1, true},    // its own entries do not matter
        {{w2}, w1, false},   // another waiting lane holds a car
        {{dw}, w1, true},    // cars on a don't-wait lane hold nobody back
        {{pl}, w1, false},   // a plain lane counts
        {{w1, w2, pl}, dw, true},
        {{w1}, pl, false},   // a waiting lane holds a car
        {{pl, dw}, pl, true},
        {{}, w2, true},
    };
    for (const Case& c : cases) {
        occupy(c.occupied);
        EXPECT_EQ(mgr->CanJoinLane(L(j, c.target), joining, 0, true), c.accepted)
            << "target " << c.target << " with " << c.occupied.size() << " lanes occupied";
    }
    occupy({});
    mgr->CloseIntersection(9);
    EXPECT_FALSE(mgr->CanJoinLane(L(j, dw), joining, 0, true));
    mgr->ResetAllClosedRoads();
    EXPECT_TRUE(mgr->CanJoinLane(L(j, dw), joining, 0, true));
}

// A generated junction's paths wait only for the paths in their conflict table; on the
// path itself a car follows one spacing behind; and nobody enters unless the path's exit
// lane has room for it and the cars ahead of it on the path (so nobody stops inside).
TEST_F(Movement, ConflictTableAndTheExitLane) {
    const int j = road(4), out = road();
    const int a = lane(j, {0, 0, 0}, {0, 0, 40});
    const int b = lane(j, {-20, 0, 20}, {20, 0, 20});
    const int c = lane(j, {40, 0, 0}, {40, 0, 40});
    const int x = lane(out, {0, 0, 40}, {0, 0, 140});
    link(j, a, out, x);
    for (int l : {a, b, c}) L(j, l).WaitForClearIntersection = true;
    L(j, a).ConflictLanes = {a, b};
    L(j, b).ConflictLanes = {b, a};
    L(j, c).ConflictLanes = {c};
    activate();
    auto put = [&](int r, int l, float p) {
        L(r, l).ActiveAIVehicles.push_back(AIVehicleLaneData(0, p));
        L(r, l).TotalActiveAIVehicles = int32_t(L(r, l).ActiveAIVehicles.size());
    };
    auto clear = [&] {
        for (int l : {a, b, c}) L(j, l).ActiveAIVehicles.clear(), L(j, l).TotalActiveAIVehicles = 0;
        L(out, x).ActiveAIVehicles.clear();
        L(out, x).TotalActiveAIVehicles = 0;
    };
    const AIVehicleLaneData joining(0, 1.0f, 1, 0);
    struct Case {
        int road, lane;
        float progress;   // where the one car stands (road -1: nowhere)
        bool accepted;
    };
    const Case cases[] = {
        {-1, 0, 0, true},
        {j, b, 0.5f, false},    // a crossing path holds a car
        {j, c, 0.5f, true},     // a path that does not meet it does not count
        {j, a, 0.5f, true},     // its own path, beyond the first spacing: follow on
        {j, a, 0.1f, false},    // within it
        {j, a, 0.0f, false},    // just entered
        {out, x, 0.05f, false}, // the exit's first spacing is taken: don't block the box
        {out, x, 0.5f, true},
    };
    // A follower needs the exit free for the car ahead of it on the path as well.
    clear();
    put(j, a, 0.5f);
    put(out, x, 0.15f);   // 15 m in: room for one car, not two
    mgr->RefreshOccupancy();
    EXPECT_FALSE(mgr->CanJoinLane(L(j, a), joining, 0, true));
    for (const Case& k : cases) {
        clear();
        if (k.road >= 0) put(k.road, k.lane, k.progress);
        mgr->RefreshOccupancy();
        EXPECT_EQ(mgr->CanJoinLane(L(j, a), joining, 0, true), k.accepted)
            << "car on road " << k.road << " lane " << k.lane << " at " << k.progress;
    }
    // Without a table the road's other lanes all count, and the exit rule still holds.
    L(j, a).ConflictLanes.clear();
    clear();
    put(j, c, 0.5f);
    EXPECT_FALSE(mgr->CanJoinLane(L(j, a), joining, 0, true));
    clear();
    put(out, x, 0.05f);
    EXPECT_FALSE(mgr->CanJoinLane(L(j, a), joining, 0, true));
}

// Joining an ordinary lane: a car standing at exactly progress 0 holds its start (the
// next car would land on it); moving over for a siren needs the target free beside too.
TEST_F(Movement, NoJoinOntoACarAlreadyThere) {
    const int r = road();
    const int l0 = lane(r, {0, 0, 0}, {0, 0, 100});
    const int l1 = lane(r, {3.5f, 0, 0}, {3.5f, 0, 100});
    activate();
    const AIVehicleLaneData joining(0, 1.0f, 1, 3);
    L(r, l0).ActiveAIVehicles.push_back(AIVehicleLaneData(1, 0.0f));
    L(r, l0).TotalActiveAIVehicles = 1;
    mgr->RefreshOccupancy();
    EXPECT_FALSE(mgr->CanJoinLane(L(r, l0), joining, 0, true));
    L(r, l0).ActiveAIVehicles[0].VehicleProgress = 0.2f;   // beyond the first spacing
    EXPECT_TRUE(mgr->CanJoinLane(L(r, l0), joining, 0, true));
    // Lane change at progress 0.5 (spacing 0.1 of the 100 m lane): a car beside or just
    // ahead on the target refuses it; one two spacings ahead does not.
    const AIVehicleLaneData changing(2, 0.5f, 1, 3);
    L(r, l1).ActiveAIVehicles.clear();
    for (const auto& [p, ok] : {std::pair{0.5f, false}, {0.55f, false}, {0.45f, false}, {0.7f, true}}) {
        L(r, l0).ActiveAIVehicles[0].VehicleProgress = p;
        EXPECT_EQ(mgr->CanJoinLane(L(r, l0), changing, 0.1f, false), ok) << p;
    }
}

TEST_F(Movement, BlockageWindowsAreExclusiveAndModesLimitWhatIsChecked) {
    const int a = road(), b = road();
    lane(a, {0, 0, 0}, {0, 0, 100});
    lane(b, {0, 0, 100}, {0, 0, 200});
    link(a, 0, b, 0);
    activate();
    TrafficLaneData& la = L(a, 0);
    TrafficLaneData& lb = L(b, 0);
    const int onA = spawnAt(a, 0, 0.5f);
    // Entries at exactly the window's ends do not block (window 0.4 .. 0.5).
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.4f, 2, 1), BT::None);
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.45f, 2, 1), BT::AI);
    // A struck car's entry blocks only with StopForOffRoadCars.
    car(onA).SetIsOnRoad(false);
    mgr->StopForOffRoadCars = false;
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.45f, 2, 1), BT::None);
    mgr->StopForOffRoadCars = true;
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.45f, 2, 1), BT::AI);
    car(onA).SetIsOnRoad(true);

    // An entry in the first spacing of the following lane blocks modes 0 and 1 near the end, not mode 2.
    spawnAt(b, 0, 0.05f);
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.95f, 1, 1), BT::AI);
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.95f, 2, 1), BT::None);
    // The player on the lane blocks mode 0 only.
    player->transform().setPosition({0, 0, 92});
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.85f, 0, 1), BT::Player);
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.85f, 1, 1), BT::None);
    EXPECT_EQ(mgr->IsVehicleInProgress(la, 0.8f, 0, 1), BT::None);   // the player lies beyond this window
    (void)lb;
}

TEST_F(Movement, ModeTableWithTierFactorsAndDelays) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    const int id = spawnAt(r, 0, 0.5f);
    AIVehicleLaneData& e = *entry(id);
    TrafficLaneData& l = L(r, 0);
    player->transform().setPosition({0, 0, 0});
    struct Case {
        int tier;
        float distance;
        int mode;
        float delay;
    };
    const Case cases[] = {
        {1, 31, 0, 5},     {1, 32, 1, 0.05f}, {1, 32, 1, 0.05f}, {1, 141, 1, 0.05f}, {1, 142, 2, 0.2f},
        {1, 142, 2, 0.2f}, {1, 199, 2, 0.2f}, {1, 200, 3, 0.5f},  {1, 200, 3, 0.5f},  {1, 10, 0, 5},
        {1, 10, 0, 5},     {0, 18.2f, 0, 5},  {0, 18.3f, 1, 0.05f}, {0, 81.5f, 1, 0.05f}, {0, 81.7f, 2, 0.2f},
        {0, 115.3f, 2, 0.2f}, {0, 115.5f, 3, 0.5f},
    };
    for (const Case& c : cases) {
        mgr->CachedGraphicsTier = c.tier;
        const float delay = mgr->UpdateAICalculationMode(e, l, {0, 0, c.distance});
        EXPECT_EQ(e.CalculationMode, c.mode) << "tier " << c.tier << " at " << c.distance;
        EXPECT_FLOAT_EQ(delay, c.delay) << "tier " << c.tier << " at " << c.distance;
        const int counts[4] = {mgr->CalcMode0Count, mgr->CalcMode1Count, mgr->CalcMode2Count, mgr->CalcMode3Count};
        EXPECT_EQ(counts[c.mode], 1);
        EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 1);
    }
    // Off the road: mode 1 and 2 wait 3 s; the body turns dynamic with its wheels on.
    mgr->CachedGraphicsTier = 1;
    car(id).SetIsOnRoad(false);
    EXPECT_FLOAT_EQ(mgr->UpdateAICalculationMode(e, l, {0, 0, 100}), 3.0f);
    EXPECT_FALSE(car(id).VehicleRigidbody->isKinematic());
    EXPECT_TRUE(car(id).VehicleRigidbody->useGravity());
    EXPECT_TRUE(car(id).CarHandler->CacheIsWheelColliderActive);
    EXPECT_FLOAT_EQ(mgr->UpdateAICalculationMode(e, l, {0, 0, 150}), 3.0f);
    car(id).SetIsOnRoad(true);
    // No monitored point at all: always far.
    mgr->ClearMonitoredTransforms();
    mgr->UpdateAICalculationMode(e, l, {0, 0, 1});
    EXPECT_EQ(e.CalculationMode, 3);
    EXPECT_TRUE(car(id).VehicleRigidbody->isKinematic());
    EXPECT_FALSE(car(id).VehicleRigidbody->detectCollisions());
}

TEST_F(Movement, FarCarsAreParkedUndergroundOrLeftInPlace) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    player->transform().setPosition({5, 0, 500});
    const int id = spawnAt(r, 0, 0.5f);
    frames(1);
    ASSERT_EQ(entry(id)->CalculationMode, 0);
    mgr->TrafficActionWhenFar = TrafficLaneManager::ActionWhenFar::DisableSceneObject;
    player->transform().setPosition({5, 0, -2000});
    frames(330);   // past the 5 s re-measure of mode 0
    ASSERT_EQ(entry(id)->CalculationMode, 3);
    const Vec3 left = car(id).VehicleObj->transform().position();
    EXPECT_GT(left.z, 500.0f);
    frames(30);   // the entry drives on; the body stays where it was left
    EXPECT_EQ(car(id).VehicleObj->transform().position(), left);
    EXPECT_TRUE(car(id).VehicleRigidbody->isKinematic());
    EXPECT_FALSE(car(id).VehicleRigidbody->detectCollisions());

    mgr->TrafficActionWhenFar = TrafficLaneManager::ActionWhenFar::MoveInactiveUnderground;
    const int second = spawnAt(r, 0, 0.9f);
    EXPECT_EQ(car(second).VehicleObj->transform().position(), TrafficLaneManager::DespawnCarPosition);
}

TEST_F(Movement, TheRaycastBudgetFollowsTheCarsThatAreNotFarAndTheTier) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 400});
    activate();
    player->transform().setPosition({10, 0, 300});
    for (int i = 0; i < 12; ++i) spawnAt(r, 0, 0.55f + 0.033f * float(i));
    frames(1);
    ASSERT_EQ(mgr->CalcMode0Count + mgr->CalcMode1Count + mgr->CalcMode2Count, 12);
    // With both update modes on physics steps the frame work only resets the budget.
    mgr->UpdateMovementOn = TrafficLaneManager::UpdateModes::EveryPhysicsStep;
    mgr->UpdateCalculationsOn = TrafficLaneManager::UpdateModes::EveryPhysicsStep;
    const float before = entry(0)->VehicleProgress;
    mgr->RaycastsThisFrame = 9;
    frames(1);
    EXPECT_EQ(mgr->MaxRaycastsPerFrame, 5);   // 12 / 5 * 2 = 4.8
    EXPECT_EQ(mgr->RaycastsThisFrame, 0);
    EXPECT_EQ(entry(0)->VehicleProgress, before);
    mgr->CachedGraphicsTier = 0;
    frames(1);
    EXPECT_EQ(mgr->MaxRaycastsPerFrame, 5);   // 12 / 5 * 1.75 = 4.2
}

TEST_F(Movement, ShortRoadOptimizationStopsPlacingARoadAtItsFirstFarCar) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    player->transform().setPosition({5, 0, 900});
    spawnAt(r, 0, 0.1f);                  // index 0: far
    const int nearCar = spawnAt(r, 0, 0.9f);   // index 1: near
    for (bool sro : {true, false}) {
        mgr->ShortRoadOptimization = sro;
        frames(2);
        ASSERT_EQ(L(r, 0).ActiveAIVehicles[0].CalculationMode, 3);
        ASSERT_LE(L(r, 0).ActiveAIVehicles[1].CalculationMode, 1);
        const float placedZ = car(nearCar).VehicleObj->transform().position().z;
        if (sro) EXPECT_GT(std::fabs(placedZ - car(nearCar).LastTargetPosition.z), 0.1f);
        else EXPECT_EQ(placedZ, car(nearCar).LastTargetPosition.z);
    }
}

TEST_F(Movement, ThePhysicsStepPlacesCarsAndStepsStruckOnes) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    player->transform().setPosition({5, 0, 500});
    const int id = spawnAt(r, 0, 0.5f);
    frames(1);
    ASSERT_EQ(entry(id)->CalculationMode, 0);
    mgr->UpdateMovementOn = TrafficLaneManager::UpdateModes::EveryPhysicsStep;
    frames(3);   // moves the entry and its target, not the body
    Transform& t = car(id).VehicleObj->transform();
    EXPECT_GT(car(id).LastTargetPosition.z - t.position().z, 0.5f);
    mgr->RunPhysicsStepWork(0.02f);
    EXPECT_EQ(t.position(), car(id).LastTargetPosition);

    // A struck car under SmartAIDynamicallyRejoin is stepped by its controller, not placed.
    mgr->TrafficActionWhenHit = TrafficLaneManager::ActionWhenHit::SmartAIDynamicallyRejoin;
    AICarHandler* h = car(id).CarHandler.get();
    h->DetachVehicleFromRails();
    car(id).VehicleRigidbody->setVelocity({3, 0, 0});
    const Vec3 before = t.position();
    frames(2);
    mgr->RunPhysicsStepWork(0.02f);
    EXPECT_EQ(t.position(), before);
    EXPECT_NEAR(h->LastVelocity.x, 3.0f, 1e-3f);
}

struct Alignment : Traffic {
    void ground(float top) {
        GameObject* g = GameObject::create("Road");
        g->setLayer(gamelayers::Road);
        g->transform().setPosition({0, top - 0.5f, 500});
        g->addComponent<BoxCollider>()->setSize({100, 1, 1200});
        mgr->RoadLayer = 1u << gamelayers::Road;
        engine.runFrames(1);
    }
};

TEST_F(Alignment, AForcedAlignmentSnapsToTheRoadAndLaterOnesEaseAFifthPerFiftiethOfASecond) {
    ground(5);
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    player->transform().setPosition({5, 0, 150});
    const int id = spawnAt(r, 0, 0.14f);
    mgr->RunFrameWork(0.02f);   // classified into mode 0: forced ray
    VehicleTrafficData& v = car(id);
    EXPECT_NEAR(v.LastTargetPosition.y, 5.0f, 0.01f);
    EXPECT_EQ(v.LastTargetPosition.y, v.RaycastYPoint);
    EXPECT_NEAR(v.RaycastUpVector.y, 1.0f, 1e-4f);
    EXPECT_GE(mgr->RaycastsThisFrame, 1);
    v.LastYPoint = 0;
    mgr->RunFrameWork(0.02f);
    EXPECT_NEAR(v.LastTargetPosition.y, 0.2f * v.RaycastYPoint, 1e-5f);
    EXPECT_NEAR(v.VehicleObj->transform().position().y, 0.2f * v.RaycastYPoint, 1e-5f);
}

TEST_F(Alignment, NeverRaycastKeepsTheCurveHeightAndCastsNothing) {
    ground(5);
    mgr->NeverRaycast = true;
    const int r = road();
    lane(r, {0, 3, 0}, {0, 3, 1000});
    activate();
    player->transform().setPosition({5, 3, 150});
    const int id = spawnAt(r, 0, 0.14f);
    mgr->resetStats();
    frames(10, 0.02f);
    EXPECT_FLOAT_EQ(car(id).LastTargetPosition.y, 3.0f);
    EXPECT_EQ(mgr->stats().Raycasts, 0u);
    EXPECT_EQ(mgr->RaycastsThisFrame, 0);
}

TEST_F(Alignment, OnlyRaycastWhenActivatedCastsOnForcedAlignmentsAlone) {
    ground(5);
    mgr->OnlyRaycastWhenActivated = true;
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    player->transform().setPosition({5, 0, 150});
    spawnAt(r, 0, 0.14f);
    mgr->resetStats();
    frames(100, 0.02f);
    EXPECT_EQ(mgr->stats().Raycasts, 1u);   // the forced one on entering mode 0
}

TEST_F(Alignment, HeadingSnapsOnAForcedAlignmentAndEasesOtherwise) {
    const int r = road();
    lane(r, {0, 0, 0}, {300, 0, 0});   // along +x: yaw 90
    activate();
    player->transform().setPosition({150, 0, 5});
    const int id = spawnAt(r, 0, 0.5f);
    Transform& t = car(id).VehicleObj->transform();
    t.setRotation(Quat::identity());
    frames(1);   // enters mode 0: forced, step time 1
    EXPECT_NEAR(mathf::deltaAngle(t.eulerAngles().y, 90.0f), 0.0f, 0.5f);
    t.setRotation(Quat::identity());
    frames(1);   // eased by a sixth (1/60 s x 10)
    EXPECT_NEAR(mathf::deltaAngle(t.eulerAngles().y, 15.0f), 0.0f, 0.5f);
    EXPECT_NEAR(t.up().y, 1.0f, 1e-4f);   // no ray has hit: the tilt stays as it was
}

// The gate for rays that are not forced: a car in mode k casts at most every k + 1
// steps, within the frame's budget (twice it for the nearest cars), and one left
// without a ray for long casts whatever the budget.
TEST_F(Alignment, TheRaycastGateSpacesRaysByModeAndKeepsToTheBudget) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    mgr->UpdateCalculationsOn = TrafficLaneManager::UpdateModes::EveryPhysicsStep;
    const int id = spawnAt(r, 0, 0.5f);
    VehicleTrafficData& v = car(id);
    const float dt = 0.02f;
    struct Case {
        float side;   // the player's distance beside the car: sets the mode
        int mode;
        float t;      // steps without a hit
        int n, M;
        bool casts;
    } cases[] = {
        {20, 0, 0.5f, 0, 1, false}, {20, 0, 1, 0, 1, true},     {20, 0, 1, 1, 1, true},
        {20, 0, 1, 2, 1, false},    {20, 0, 6.5f, 2, 1, true},  {60, 1, 1.5f, 0, 1, false},
        {60, 1, 2, 0, 1, true},     {60, 1, 2, 1, 1, false},    {60, 1, 6, 1, 1, false},
        {60, 1, 6.5f, 1, 1, true},  {60, 1, 5, 0, 0, false},    {60, 1, 5.5f, 0, 0, true},
        {170, 2, 2.5f, 0, 1, false}, {170, 2, 3, 0, 1, true},
    };
    for (const Case& c : cases) {
        AIVehicleLaneData* e = entry(id);
        player->transform().setPosition({c.side, 0, e->VehicleProgress * 1000});
        e->TimeUntilNextDistanceCheck = 0;
        mgr->RunPhysicsStepWork(dt);
        ASSERT_EQ(e->CalculationMode, c.mode) << "side " << c.side;
        e->TimeUntilNextDistanceCheck = 100;
        e->TimeUntilNextProgressCheck = 100;
        v.TimeSinceLastValidRaycast = c.t * dt;
        mgr->RaycastsThisFrame = c.n;
        mgr->MaxRaycastsPerFrame = c.M;
        const uint64_t before = mgr->stats().Raycasts;
        mgr->RunPhysicsStepWork(dt);
        EXPECT_EQ(mgr->stats().Raycasts - before, c.casts ? 1u : 0u)
            << "mode " << c.mode << " t " << c.t << " n " << c.n << " M " << c.M;
    }
}

}  // namespace
}  // namespace traffictest
