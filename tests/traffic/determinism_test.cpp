// A seeded run of the traffic passes over a small city grid must give exactly the
// same car states every time: a fingerprint of every lane entry, every car record
// and every body after a fixed number of frame and physics-step passes is compared
// with the value recorded when the passes were last changed on purpose. A mismatch
// means the passes now compute something else (a changed visit order, threshold or
// delay); update kGolden only after checking that the change was meant.
#include "fingerprint.h"
#include "fixture.h"
#include "common/layers.h"
#include "platform/core/settings.h"
#include "tools/content/common/roadgraph.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace traffictest {
namespace {

struct TrafficDeterminism : Traffic {
    content::GridParams grid;
    std::vector<Vec3> route;   // the player's path: the lane points of a few linked lanes

    uint64_t seededRun();
    void build() {
        // Every shape setting given here, so a change of the city's defaults leaves this run alone.
        grid.blocksX = 3;
        grid.blocksZ = 3;
        grid.blockSize = 120.0f;
        grid.mainEvery = 3;
        grid.laneWidth = 3.5f;
        grid.seed = 20261223;
        grid.hill = false;
        grid.overpass = false;
        const content::RoadGraph g = content::buildRoadGraph(grid);
        map() = MapTrafficData{};
        ASSERT_TRUE(traffic::buildLaneNetwork(g, lanes->transform(), map(), nullptr));
        // A ground the alignment rays hit, so heights, normals and the budget all take part.
        GameObject* ground = GameObject::create("Ground");
        ground->setLayer(gamelayers::Road);
        ground->transform().setPosition({0, -0.5f, 0});
        ground->addComponent<BoxCollider>()->setSize({4000, 1, 4000});
        engine.runFrames(1, kDt);
        mgr->RoadLayer = 1u << gamelayers::Road;
        activate();
    }

    uint64_t fingerprint() { return trafficFingerprint(map(), *mgr); }
};

// Recorded with the passes as they stand; see the file comment before changing it.
constexpr uint64_t kGolden = 0xd242802dc180b77cull;

// The run the fingerprint is taken over; returns the fingerprint.
uint64_t TrafficDeterminism::seededRun() {
    build();
    // The player drives through the grid, so cars cross every mode boundary, queue
    // behind it, honk and rejoin.
    const std::vector<TrafficRoadData>& roads = map().RoadData;
    int road = 0;
    while (roads[size_t(road)].IntersectionID >= 0) ++road;
    int lane = 0;
    float progress = 0.3f;
    auto place = [&] {
        const TrafficLaneData& l = roads[size_t(road)].Lanes[size_t(lane)];
        player->transform().setPosition(l.Curve.position(progress) + Vec3(0, 0.5f, 0));
    };
    place();
    EXPECT_EQ(mgr->SpawnTrafficUntil(60, 6000), 60);
    EXPECT_GT(mgr->CalcMode0Count + mgr->CalcMode1Count + mgr->CalcMode2Count, 0);

    const float dt = 1.0f / 30.0f;
    // Every tenth step's state goes into the run's fingerprint, so a difference that
    // later evens out (cars meeting in the same queue) still shows.
    Fnv run;
    uint64_t atHalf = 0;
    const int steps = 900;
    for (int s = 0; s < steps; ++s) {
        const TrafficLaneData& l = roads[size_t(road)].Lanes[size_t(lane)];
        progress += 6.0f * dt / l.Curve.Length;
        if (progress >= 1) {
            const JointLaneData& j = l.JointLanes[size_t(s) % l.JointLanes.size()];
            road = j.RoadID;
            lane = j.LaneID;
            progress = 0;
        }
        place();
        mgr->RunFrameWork(dt);
        if (s % 3 != 2) mgr->RunPhysicsStepWork(0.02f);
        if (s % 10 == 9) run.i(int64_t(fingerprint()));
        if (s == steps / 2) atHalf = run.h;
    }
    EXPECT_GT(mgr->stats().Raycasts, 0u);
    std::printf("traffic fingerprint: half-way %016" PRIx64 ", end %016" PRIx64 "\n", atHalf, run.h);
    return run.h;
}

TEST_F(TrafficDeterminism, ASeededRunGivesTheRecordedCarStates) {
    const uint64_t got = seededRun();
    EXPECT_EQ(got, kGolden) << "the seeded traffic run changed: new value 0x" << std::hex << got;
}

// On a core with a small cache the movement pass asks for the lanes ahead while it
// moves a lane; that must change nothing it computes.
TEST_F(TrafficDeterminism, TheLookAheadChangesNothing) {
    settings::setNumber("device.coreCacheBytes", 4096);
    const uint64_t got = seededRun();
    settings::clear();
    EXPECT_EQ(got, kGolden) << "with the look-ahead: 0x" << std::hex << got;
}

}  // namespace
}  // namespace traffictest
