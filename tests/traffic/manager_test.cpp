// The traffic manager: records, spawning and its refusals, monitored points,
// road closing, sparks, despawning over frames and map checks.
#include "fixture.h"

#include "platform/scene/scene_json.h"

namespace traffictest {
namespace {

TEST(TrafficRecords, ConstructorsSetTheDocumentedDefaults) {
    const AIVehicleLaneData e(7);
    EXPECT_EQ(e.VehicleID, 7);
    EXPECT_EQ(e.VehicleProgress, 0.0f);
    EXPECT_EQ(e.VehicleSpeed, 1.0f);
    EXPECT_EQ(e.CalculationMode, 4);
    EXPECT_EQ(e.LastBlockageReason, TrafficLaneManager::BlockageType::None);
    EXPECT_EQ(e.TimeUntilNextProgressCheck + e.TimeUntilNextDistanceCheck + e.TimeUntilHornCanBeUsedAgain, 0.0f);
    const TrafficRoadData r;
    EXPECT_EQ(r.IntersectionID, -1);
    EXPECT_TRUE(r.Lanes.empty());
    const VehicleTrafficData v(nullptr);
    EXPECT_TRUE(v.IsOnRoad());
    EXPECT_FALSE(v.IsChangingLane());
    EXPECT_FALSE(v.IsAllowedOffRoadMovement());
}

// A lane's entry list keeps two entries in the lane record and more on the heap; its
// order, its bound occupancy (count and occupied bit) and what copies and moves do with it.
TEST(TrafficRecords, LaneEntryListKeepsOrderAndItsBoundOccupancy) {
    using List = LaneEntryList<AIVehicleLaneData>;
    auto ids = [](const List& l) {
        std::vector<int32_t> v;
        for (const AIVehicleLaneData& e : l) v.push_back(e.VehicleID);
        return v;
    };
    // Two words of bits; the lists below use slot 69 (bit 5 of word 1) and slot 3.
    uint32_t counts[70] = {};
    counts[69] = 99;
    uint64_t bits[2] = {~uint64_t(0), uint64_t(1) << 5};
    uint64_t heap[2] = {~uint64_t(0), uint64_t(1) << 5};   // more entries than the two inline
    const LaneOccupancy occ{counts, bits, heap};
    const uint64_t bit69 = uint64_t(1) << 5;
    List a;
    a.Bind(&occ, 69);
    EXPECT_EQ(counts[69], 0u);
    EXPECT_EQ(bits[1], 0u);
    EXPECT_EQ(bits[0], ~uint64_t(0)) << "another word is not touched";
    EXPECT_EQ(heap[1], 0u);
    EXPECT_EQ(heap[0], ~uint64_t(0));
    heap[0] = 0;
    for (int i = 0; i < 2; ++i) a.push_back(AIVehicleLaneData(i));
    EXPECT_EQ(heap[1], 0u) << "two entries stay inline";
    for (int i = 2; i < 5; ++i) a.push_back(AIVehicleLaneData(i));   // spills past the two inline
    EXPECT_EQ(ids(a), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(counts[69], 5u);
    EXPECT_EQ(bits[1], bit69);
    EXPECT_EQ(heap[1], bit69);
    a.erase(a.begin() + 1);
    EXPECT_EQ(ids(a), (std::vector<int32_t>{0, 2, 3, 4}));
    EXPECT_EQ(counts[69], 4u);

    List copy = a;   // a copy has the entries but no binding
    copy.push_back(AIVehicleLaneData(9));
    EXPECT_EQ(counts[69], 4u);

    List moved = std::move(a);   // a move takes the binding along
    EXPECT_TRUE(a.empty());
    moved.pop_back();
    EXPECT_EQ(counts[69], 3u);

    bits[0] = 0;
    List b;
    b.Bind(&occ, 3);
    b.push_back(AIVehicleLaneData(7));
    EXPECT_EQ(bits[0], uint64_t(1) << 3);
    b = std::move(moved);   // an assignment keeps b's own binding; the source's drops to 0
    EXPECT_EQ(ids(b), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(counts[3], 3u);
    EXPECT_EQ(counts[69], 0u);
    EXPECT_EQ(bits[1], 0u);
    EXPECT_EQ(heap[0], uint64_t(1) << 3);
    EXPECT_EQ(heap[1], 0u);
    b.pop_back();
    EXPECT_EQ(heap[0], 0u) << "back to two entries";
    EXPECT_EQ(bits[0], uint64_t(1) << 3);
    b.clear();
    EXPECT_EQ(counts[3], 0u);
    EXPECT_EQ(bits[0], 0u);
}

using Manager = Traffic;

TEST_F(Manager, SparkDataStopsItsEffectAndSparksRotateThroughFive) {
    GameObject* spark = GameObject::create("Spark");
    spark->addComponent<ParticleSystem>();   // plays on awake
    ASSERT_TRUE(spark->getComponent<ParticleSystem>()->isPlaying());
    const SparkData s(spark);
    EXPECT_FALSE(s.Particle->isPlaying());

    mgr->HitParticle = Ref<GameObject>(templates::createFrom(*spark, "test/spark"));
    mgr->CreateSparkPool();
    ASSERT_EQ(mgr->SparkPool.size(), 5u);
    std::vector<int> used;
    for (int i = 0; i < 6; ++i) {
        used.push_back(mgr->SparkID);
        mgr->ActivateSparkAt({float(i), 0, 0});
    }
    EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 3, 4, 0}));
    EXPECT_EQ(mgr->SparkPool[0].Obj->transform().position(), Vec3(5, 0, 0));
    EXPECT_TRUE(mgr->SparkPool[1].Particle->isPlaying());
}

TEST_F(Manager, SameTransformAddedTwiceCountsTwiceAndRemovingTakesBoth) {
    GameObject* other = GameObject::create("Other");
    mgr->AddMonitoredTransform(&player->transform());
    mgr->AddMonitoredTransform(&other->transform());
    EXPECT_EQ(mgr->CachedTrafficMonitoredTransformCount, 3);
    mgr->RemoveMonitoredTransform(&player->transform());
    EXPECT_EQ(mgr->CachedTrafficMonitoredTransformCount, 1);
    ASSERT_EQ(mgr->TrafficMonitoredTransforms.size(), 1u);
    EXPECT_EQ(mgr->TrafficMonitoredTransforms[0].get(), &other->transform());
    mgr->ClearMonitoredTransforms();
    EXPECT_EQ(mgr->CachedTrafficMonitoredTransformCount, 0);
}

TEST_F(Manager, SpawnPlacesOneCarWithItsRecordAndClassifiesIt) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 200});
    activate();
    const int id = spawnAt(r, 0, 0.5f);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(mgr->CarObjects.size(), 1u);
    EXPECT_EQ(L(r, 0).TotalActiveAIVehicles, 1);
    VehicleTrafficData& v = car(0);
    ASSERT_TRUE(v.VehicleObj);
    EXPECT_FALSE(v.VehicleObj->isTemplate());
    ASSERT_TRUE(v.VehicleRigidbody);
    EXPECT_FALSE(v.VehicleRigidbody->detectCollisions());
    EXPECT_NEAR(v.VehicleRigidbody->mass(), 1200.0f * 1000.0f / 6000.0f, 1e-3f);
    ASSERT_TRUE(v.CarHandler);
    EXPECT_EQ(v.CarHandler->SelfVehicleData, &v);
    EXPECT_EQ(v.Wheels.size(), 4u);
    EXPECT_TRUE(v.HornAudio);
    // Far from the player: mode 3, parked underground.
    EXPECT_EQ(L(r, 0).ActiveAIVehicles[0].CalculationMode, 3);
    EXPECT_EQ(mgr->CalcMode3Count, 1);
    EXPECT_EQ(v.VehicleObj->transform().position(), TrafficLaneManager::DespawnCarPosition);
}

// The pass reads a car's state from the manager's dense array; the record, its
// controller and copies of the record must agree with it after the array has grown.
TEST_F(Manager, CarStateWrittenThroughTheRecordIsTheStateThePassReads) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 2000});
    activate();
    for (int i = 0; i < 40; ++i) spawnAt(r, 0, 0.02f + 0.024f * float(i));
    ASSERT_EQ(mgr->CarObjects.size(), 40u);
    ASSERT_EQ(mgr->CarHotStates().size(), 40u);

    // The first car's record was bound before every growth of the array.
    VehicleTrafficData* viaHandler = car(0).CarHandler->SelfVehicleData;
    ASSERT_EQ(viaHandler, &car(0));
    viaHandler->SetIsOnRoad(false);
    EXPECT_FALSE(mgr->CarHotStates()[0].IsOnRoad);
    EXPECT_TRUE(mgr->CarHotStates()[1].IsOnRoad);

    VehicleTrafficData copy = car(1);   // a copy holds its own state
    copy.SetIsChangingLane(true);
    EXPECT_FALSE(car(1).IsChangingLane());
    EXPECT_FALSE(mgr->CarHotStates()[1].IsChangingLane);

    // Far from the player the pass puts the struck car back on its lane, and the record sees it.
    frames(2);
    EXPECT_TRUE(car(0).IsOnRoad());
    EXPECT_TRUE(mgr->CarHotStates()[0].IsOnRoad);
    EXPECT_EQ(car(5).Speed(), mgr->CarHotStates()[5].Speed);
}

TEST_F(Manager, SpawnRefusals) {
    const int ordinary = road();
    lane(ordinary, {0, 0, 0}, {0, 0, 1000});
    const int junction = road(3);
    lane(junction, {0, 0, 0}, {50, 0, 50});
    activate();

    // An intersection road never takes a spawned car, even with a valid lane forced.
    for (int i = 0; i < 20; ++i) mgr->SpawnRandomTrafficVehicle(junction, 0);
    EXPECT_EQ(mgr->TotalAIVehicles, 0);

    // A monitored point 99 units from the lane's start blocks every progress; at 100 it does not.
    player->transform().setPosition({0, 0, -99});
    for (int i = 0; i < 30; ++i) mgr->SpawnRandomTrafficVehicle(ordinary, 0);
    EXPECT_EQ(mgr->TotalAIVehicles, 0);
    player->transform().setPosition({0, 0, -100});
    mgr->SpawnRandomTrafficVehicle(ordinary, 0);
    EXPECT_EQ(mgr->TotalAIVehicles, 1);

    // The window around the drawn progress must be free: on a 10-unit lane every
    // progress lies within one spacing of the car already there.
    const int tiny = road();
    lane(tiny, {500, 0, 0}, {500, 0, 10});
    map().RoadCount = int32_t(map().RoadData.size());
    activate();
    mgr->SpawnRandomTrafficVehicle(tiny, 0);
    const int afterFirst = mgr->TotalAIVehicles;
    for (int i = 0; i < 30; ++i) mgr->SpawnRandomTrafficVehicle(tiny, 0);
    EXPECT_EQ(mgr->TotalAIVehicles, afterFirst);
    EXPECT_EQ(mgr->CarObjects.size(), size_t(afterFirst));
}

TEST_F(Manager, AllIntersectionMapAndMissingTemplatesSpawnNothing) {
    lane(road(0), {0, 0, 0}, {0, 0, 100});
    lane(road(1), {0, 0, 200}, {0, 0, 300});
    activate();
    EXPECT_EQ(mgr->SpawnTrafficUntil(50, 200), 0);

    mgr->CarTemplates.clear();
    log::Capture cap;
    mgr->SpawnRandomTrafficVehicle(-1, -1);
    EXPECT_EQ(cap.errors().size(), 1u);
    EXPECT_EQ(mgr->TotalAIVehicles, 0);
}

TEST_F(Manager, ASpawnLoopThatCannotWorkLogsOneLinePerCauseAFrame) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    mgr->CarTemplates.clear();
    log::Capture cap;
    for (int i = 0; i < 2000; ++i) mgr->SpawnRandomTrafficVehicle(-1, -1);   // the game's first-frame loop
    ASSERT_EQ(cap.errors().size(), 1u);
    EXPECT_NE(cap.errors()[0].find("no car templates"), std::string::npos);
    cap.clear();
    engine.frame(1.0f / 60.0f);   // a later frame says it again, once
    for (int i = 0; i < 50; ++i) mgr->SpawnRandomTrafficVehicle(-1, -1);
    EXPECT_EQ(cap.errors().size(), 1u);
}

TEST_F(Manager, AHugeSpawnRequestIsBoundedByWhatTheLanesHold) {
    const int r = road();
    lane(r, {0, 0, 0}, {0, 0, 1000});
    activate();
    const int64_t room = mgr->LaneRoom();
    EXPECT_EQ(room, 1000 / 10 + 1);   // one car a spacing of 10 along 1000 m
    for (int32_t wanted : {INT32_MAX, 20000000}) {
        log::Capture cap;
        mgr->SpawnTrafficCount(wanted);
        ASSERT_EQ(cap.errors().size(), 1u) << wanted;
        EXPECT_NE(cap.errors()[0].find("hold at most " + std::to_string(room)), std::string::npos) << cap.errors()[0];
        EXPECT_GT(mgr->TotalAIVehicles, 0);
        EXPECT_LE(mgr->TotalAIVehicles, room);
    }
    log::Capture cap;
    mgr->SpawnTrafficCount(-5);   // nothing asked for, nothing said
    EXPECT_TRUE(cap.errors().empty());
}

TEST_F(Manager, ClosingRoadsAndIntersectionsAndResettingThem) {
    lane(road(4), {0, 0, 0}, {0, 0, 10});
    lane(road(4), {0, 0, 20}, {0, 0, 30});
    lane(road(5), {0, 0, 40}, {0, 0, 50});
    lane(road(), {0, 0, 60}, {0, 0, 70});
    activate();
    mgr->CloseIntersection(4);
    mgr->CloseRoad(3);
    EXPECT_TRUE(map().RoadData[0].RoadClosed);
    EXPECT_TRUE(map().RoadData[1].RoadClosed);
    EXPECT_FALSE(map().RoadData[2].RoadClosed);
    EXPECT_TRUE(map().RoadData[3].RoadClosed);
    mgr->SetActiveMap(0);   // activation reopens every road
    for (const TrafficRoadData& r : map().RoadData) EXPECT_FALSE(r.RoadClosed);
    {
        log::Capture cap;
        mgr->CloseRoad(9);
        mgr->SetActiveMap(4);
        EXPECT_EQ(cap.errors().size(), 2u);
    }
}

// The passes skip a lane by its count in the manager's dense array, which the lane's
// entry list keeps: it must equal the list's length after cars join other lanes, a
// struck car stays, entries are added by hand, the map is activated again and all
// traffic is despawned.
TEST_F(Manager, LaneCountsFollowEveryChangeOfTheLanesEntries) {
    // A ring of four short roads, two lanes each, so cars keep moving between lanes.
    const int r[4] = {road(), road(), road(), road()};
    const Vec3 c[4] = {{0, 0, 0}, {0, 0, 60}, {60, 0, 60}, {60, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        lane(r[i], c[i], c[(i + 1) % 4]);
        lane(r[i], c[i] + Vec3(1, 0, 1), c[(i + 1) % 4] + Vec3(1, 0, 1));
    }
    for (int i = 0; i < 4; ++i)
        for (int l = 0; l < 2; ++l) {
            link(r[i], l, r[(i + 1) % 4], 0);
            link(r[i], l, r[(i + 1) % 4], 1);
        }
    activate();
    ASSERT_EQ(mgr->SpawnTrafficUntil(12, 5000), 12);
    auto countsMatch = [&](const char* when) {
        ASSERT_EQ(mgr->LaneCounts().size(), 8u) << when;
        for (const TrafficRoadData& rd : map().RoadData)
            for (const TrafficLaneData& l : rd.Lanes) {
                ASSERT_GE(l.LaneIndex, 0) << when;
                EXPECT_EQ(mgr->LaneCounts()[size_t(l.LaneIndex)], l.ActiveAIVehicles.size()) << when;
            }
    };
    countsMatch("after the spawn");
    car(3).SetIsOnRoad(false);   // struck: its entry stays on its lane
    int moves = 0;
    for (int f = 0; f < 600; ++f) {
        const auto before = entry(0);
        const AIVehicleLaneData was = *before;
        mgr->RunFrameWork(kDt);
        moves += entry(0)->VehicleProgress < was.VehicleProgress ? 1 : 0;
    }
    EXPECT_GE(moves, 2) << "car 0 should have joined other lanes";
    countsMatch("after ten seconds of joins");

    L(r[2], 1).ActiveAIVehicles.push_back(AIVehicleLaneData(0, 0.9f));
    L(r[2], 1).ActiveAIVehicles.push_back(AIVehicleLaneData(1, 0.95f));
    L(r[2], 1).ActiveAIVehicles.push_back(AIVehicleLaneData(2, 0.97f));   // past the lane record's own room
    countsMatch("after entries added by hand");
    L(r[2], 1).ActiveAIVehicles.erase(L(r[2], 1).ActiveAIVehicles.begin());
    countsMatch("after an entry removed by hand");

    activate();
    countsMatch("after activating the map again");
    mgr->setEnabled(true);
    mgr->DespawnAllTraffic();
    for (int i = 0; i < 5 && mgr->isDespawning(); ++i) engine.runFrames(1, kDt);
    ASSERT_FALSE(mgr->isDespawning());
    countsMatch("after the despawn");
    for (uint32_t n : mgr->LaneCounts()) EXPECT_EQ(n, 0u);
}

TEST_F(Manager, DespawnIsSpreadOverFramesTwentyCarsAtATime) {
    for (int i = 0; i < 6; ++i) lane(road(), {float(i) * 20, 0, 0}, {float(i) * 20, 0, 1000});
    activate();
    ASSERT_EQ(mgr->SpawnTrafficUntil(45, 5000), 45);
    mgr->setEnabled(true);
    auto alive = [&] {
        int n = 0;
        for (const VehicleTrafficData& v : mgr->CarObjects) n += v.VehicleObj ? 1 : 0;
        return n;
    };
    mgr->DespawnAllTraffic();
    EXPECT_EQ(mgr->TotalAIVehicles, 0);
    EXPECT_TRUE(mgr->isDespawning());
    EXPECT_TRUE(mgr->CarObjects[0].VehicleObj->isDestroying());
    EXPECT_FALSE(mgr->CarObjects[1].VehicleObj->isDestroying());
    engine.runFrames(1);   // removes 0, destroys 1-20
    EXPECT_EQ(alive(), 24);
    engine.runFrames(1);   // 21-40
    EXPECT_EQ(alive(), 4);
    EXPECT_TRUE(mgr->isDespawning());
    EXPECT_EQ(mgr->CarObjects.size(), 45u);
    engine.runFrames(1);   // 41-44 and the clean-up
    EXPECT_FALSE(mgr->isDespawning());
    EXPECT_TRUE(mgr->CarObjects.empty());
    for (const TrafficRoadData& r : map().RoadData)
        for (const TrafficLaneData& l : r.Lanes) {
            EXPECT_EQ(l.TotalActiveAIVehicles, 0);
            EXPECT_TRUE(l.ActiveAIVehicles.empty());
        }
    EXPECT_EQ(mgr->CalcMode0Count + mgr->CalcMode1Count + mgr->CalcMode2Count + mgr->CalcMode3Count, 0);
    EXPECT_EQ(mgr->CalcMode3Count, 0);

    mgr->DespawnAllTraffic();   // nothing spawned: nothing happens
    EXPECT_FALSE(mgr->isDespawning());
}

TEST_F(Manager, ActivationRefusesABadNetworkNamingRoadAndLane) {
    struct Case {
        const char* what;
        std::function<void(Manager&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"zero length", [](Manager& t) { t.lane(1, {5, 0, 5}, {5, 0, 5}); }, "road 1, lane 1: lane has zero length"},
        {"bad link", [](Manager& t) { t.link(1, 0, 3, 0); }, "road 1, lane 0: link to road 3 lane 0 names no lane"},
        {"lane count", [](Manager& t) { t.map().RoadData[0].LaneCount = 2; }, "road 0: LaneCount 2 but 1 lanes"},
        {"road id", [](Manager& t) { t.L(0, 0).RoadID = 1; }, "road 0, lane 0: RoadID is 1"},
        {"road count", [](Manager& t) { t.map().RoadCount = 5; }, "RoadCount 5 but 2 roads"},
        {"directions", [](Manager& t) { t.L(1, 0).Bezier->CachedDir[2] = Quat(0, 0, 0, 0); },
         "road 1, lane 0: lane has no cached directions"},
    };
    for (const Case& c : cases) {
        map() = MapTrafficData{};
        lane(road(), {0, 0, 0}, {0, 0, 10});
        lane(road(), {0, 0, 10}, {0, 0, 20});
        activate();
        c.spoil(*this);
        log::Capture cap;
        mgr->SetActiveMap(0);
        EXPECT_TRUE(cap.containsSubstring(c.message)) << c.what;
        EXPECT_EQ(mgr->CachedActiveMap, -1) << c.what;
        EXPECT_EQ(mgr->ActiveMapTrafficData, nullptr) << c.what;
    }
}

TEST_F(Manager, AFileWhoseNetworkBreaksTheRulesIsRefusedAtLoad) {
    lanes->transform().setParent(&mgr->transform(), false);
    lane(road(), {0, 0, 0}, {0, 0, 10});
    lane(road(), {3, 0, 3}, {3, 0, 3});   // zero length
    mgr->TrafficData[0].RoadData[0].RoadObj = Ref<GameObject>(lanes);
    Json doc;
    std::string why;
    ASSERT_TRUE(scenefile::toJson({&mgr->gameObject()}, doc, &why)) << why;
    log::Capture cap;
    EXPECT_TRUE(scenefile::loadJson(doc, "bad-traffic").empty());
    EXPECT_TRUE(cap.containsSubstring("road 1, lane 0: lane has zero length"));
}

}  // namespace
}  // namespace traffictest
