// The lane network built from a road graph: continuity, links, junction flags,
// and fifty cars that keep flowing through the junctions.
#include "fixture.h"
#include "tools/content/common/roadgraph.h"

#include <algorithm>
#include <map>

namespace traffictest {
namespace {

// Shared setup for the lane network tests. Each of them calls build() first, since it fills both
// the map and stats, and grid stays a member so that a test can derive the same road graph again.
struct Network : Traffic {
    traffic::LaneNetworkStats stats;
    content::GridParams grid;

    // Must return void, because ASSERT_ macros expand to a plain return. A failed one leaves only
    // build(), and the calling test still carries on.
    void build() {
        grid.blocksX = 3;
        grid.blocksZ = 3;
        const content::RoadGraph g = content::buildRoadGraph(grid);
        // Starts from a default map, so nothing set up earlier mixes with the generated roads.
        map() = MapTrafficData{};
        ASSERT_TRUE(traffic::buildLaneNetwork(g, lanes->transform(), map(), &stats));
        log::Capture cap;
        mgr->SetActiveMap(0);
        // The streamed message is evaluated only when the check fails, so errors()[0] is never
        // read from an empty list.
        ASSERT_EQ(cap.errors().size(), 0u) << cap.errors()[0];
        ASSERT_EQ(mgr->CachedActiveMap, 0);
    }
};

TEST_F(Network, EveryLaneEndLinksOnToALaneThatStartsWhereItEnds) {
    build();
    EXPECT_GT(stats.junctions, 0);
    int junctionLanes = 0;
    for (const TrafficRoadData& r : map().RoadData) {
        for (const TrafficLaneData& l : r.Lanes) {
            // At least one onward link per lane means there are no dead ends: a car can always be
            // handed on.
            ASSERT_GE(l.JointLaneCount, 1);
            EXPECT_GT(l.Curve.Length, 0.5f);
            for (const JointLaneData& j : l.JointLanes) {
                const TrafficLaneData& next = mgr->GetLane(j);
                EXPECT_LT(Vec3::distance(l.Curve.P3, next.Curve.P0), 0.01f);
                // A junction's paths only lead out of it onto ordinary roads, and back.
                EXPECT_FALSE(r.IntersectionID >= 0 && map().RoadData[size_t(j.RoadID)].IntersectionID >= 0);
            }
            if (r.IntersectionID >= 0) {
                ++junctionLanes;
                EXPECT_TRUE(l.WaitForClearIntersection);
                EXPECT_TRUE(l.Bezier->IsIntersection);
            }
            // The directions follow travel along the lane.
            const Vec3 chord = (l.Curve.P3 - l.Curve.P0).normalised();
            // Dir[0] rotates the forward vector into the lane's heading at its start. Only the
            // sign is tested, as a curve may set off up to 90 degrees away from its start-to-end
            // chord.
            EXPECT_GT(Vec3::dot(l.Curve.Dir[0] * Vec3::forward(), chord), 0.0f);
        }
    }
    // Without this, a network with no junction lanes would pass, the checks inside the branch
    // above never having run.
    EXPECT_GT(junctionLanes, 0);
    // Both directions of every street: each ordinary piece is one-way, and pieces come in opposite pairs.
    int forward = 0, backward = 0;
    for (const TrafficRoadData& r : map().RoadData) {
        const std::string& name = r.RoadObj->name();
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        if (name.rfind("Road ", 0) != 0) continue;
        (name.find('F') != std::string::npos ? forward : backward) += 1;
    }
    EXPECT_EQ(forward, backward);
}

// Every junction path lists itself and the paths that leave the same lane or end in
// the same lane; paths that meet nowhere (opposite straights) let each other run.
TEST_F(Network, JunctionPathsExcludeOnlyThePathsTheyMeet) {
    build();
    // Counts ordered pairs: two paths that let each other run add 2, once from each side.
    int freePairs = 0;
    for (const TrafficRoadData& r : map().RoadData) {
        if (r.IntersectionID < 0) continue;
        for (size_t i = 0; i < r.Lanes.size(); ++i) {
            const std::vector<int32_t>& t = r.Lanes[i].ConflictLanes;
            // ConflictLanes holds indices into this same road's Lanes, so k is a lane index and
            // not a global id.
            auto lists = [&](size_t k) { return std::find(t.begin(), t.end(), int32_t(k)) != t.end(); };
            EXPECT_TRUE(lists(i));
            for (size_t k = 0; k < r.Lanes.size(); ++k) {
                if (k == i) continue;
                const LaneCurveCache& a = r.Lanes[i].Curve;
                const LaneCurveCache& b = r.Lanes[k].Curve;
                // Checked one way only: a shared start or end requires a listing, but a listed
                // pair need not share either.
                if (Vec3::distance(a.P0, b.P0) < 0.5f || Vec3::distance(a.P3, b.P3) < 0.5f) {
                    EXPECT_TRUE(lists(k));
                }
                // The table is symmetric.
                const std::vector<int32_t>& u = r.Lanes[k].ConflictLanes;
                EXPECT_EQ(lists(k), std::find(u.begin(), u.end(), int32_t(i)) != u.end());
                freePairs += lists(k) ? 0 : 1;
            }
        }
    }
    EXPECT_GT(freePairs, 0);
}

TEST_F(Network, FiftyCarsKeepFlowingThroughTheJunctions) {
    build();
    // The player stands in the middle of a block, off every road.
    float minX = 1e9f, minZ = 1e9f;
    // The temporary graph lives for the whole loop because nodes is a data member bound directly
    // by the range-for. An accessor returning a reference would not keep it alive.
    for (const content::RoadNode& n : content::buildRoadGraph(grid).nodes) {
        minX = std::min(minX, n.position.x);
        minZ = std::min(minZ, n.position.z);
    }
    player->transform().setPosition({minX + grid.blockSize * 1.5f, 0, minZ + grid.blockSize * 1.5f});
    // Has to stop the test on failure, since the arrays below have 50 slots indexed by VehicleID.
    ASSERT_EQ(mgr->SpawnTrafficUntil(50, 5000), 50);
    const float dt = 1.0f / 30.0f;
    // stopped is each car's current standstill in seconds, longest the worst one so far.
    std::vector<float> stopped(50, 0), longest(50, 0);
    // Used as a set: the key is the car and the value is always 1, so size() gives the number of
    // different cars seen on a junction.
    std::map<int, int> roadsSeen;
    int movingAtEnd = 0;
    // Two simulated minutes, about 3600 steps.
    for (int f = 0; f < int(120.0f / dt); ++f) {
        mgr->RunFrameWork(dt);
        for (const TrafficRoadData& r : map().RoadData)
            for (const TrafficLaneData& l : r.Lanes)
                for (const AIVehicleLaneData& e : l.ActiveAIVehicles) {
                    float& s = stopped[size_t(e.VehicleID)];
                    // Any movement resets the run: a car that waits 20 s, creeps forward and waits
                    // 50 s scores 50, not 70.
                    s = e.VehicleSpeed <= 0 ? s + dt : 0;
                    longest[size_t(e.VehicleID)] = std::max(longest[size_t(e.VehicleID)], s);
                    if (r.IntersectionID >= 0) roadsSeen[e.VehicleID] = 1;
                }
    }
    for (const TrafficRoadData& r : map().RoadData)
        for (const TrafficLaneData& l : r.Lanes)
            for (const AIVehicleLaneData& e : l.ActiveAIVehicles) movingAtEnd += e.VehicleSpeed > 0 ? 1 : 0;
    int entries = 0;
    for (const TrafficRoadData& r : map().RoadData)
        for (const TrafficLaneData& l : r.Lanes) entries += l.TotalActiveAIVehicles;
    // Sums the lanes' own counters after two minutes of handovers; a car dropped or counted twice
    // on changing lanes would shift the total.
    EXPECT_EQ(entries, 50);
    EXPECT_EQ(mgr->CalcMode0Count + mgr->CalcMode1Count + mgr->CalcMode2Count + mgr->CalcMode3Count, 50);
    // The limit is half the run, so long queues are tolerated but a lasting jam is not.
    for (int i = 0; i < 50; ++i) EXPECT_LT(longest[size_t(i)], 60.0f) << "car " << i << " gridlocked";
    // Optional dump of the cars standing still at the end; it changes no result.
    if (getenv("KB_TRAFFIC_DEBUG"))
        for (size_t r = 0; r < map().RoadData.size(); ++r)
            for (size_t l = 0; l < map().RoadData[r].Lanes.size(); ++l)
                for (const AIVehicleLaneData& e : map().RoadData[r].Lanes[l].ActiveAIVehicles)
                    if (e.VehicleSpeed <= 0)
                        printf("car %d road %zu (%s, ix %d) lane %zu p %.3f mode %d reason %d stopped %.1f links %d\n", e.VehicleID, r,
                               map().RoadData[r].RoadObj->name().c_str(), map().RoadData[r].IntersectionID, l,
                               e.VehicleProgress, e.CalculationMode, int(e.LastBlockageReason), stopped[size_t(e.VehicleID)],
                               map().RoadData[r].Lanes[l].JointLaneCount);
    // More than half must be moving in the final frame; the others may be waiting their turn.
    EXPECT_GT(movingAtEnd, 25);
    EXPECT_GT(roadsSeen.size(), 40u);   // nearly every car has crossed a junction
}

}  // namespace
}  // namespace traffictest

namespace traffictest {
namespace {

// The shipped content: the manager file loads, its map activates and cars spawn from its templates.
TEST_F(Traffic, TheShippedTrafficFileActivatesAndSpawnsFromItsTemplates) {
    // Cleared before the load, so the Instance check further down cannot be met by a value left
    // from the fixture.
    TrafficLaneManager::Instance = nullptr;
    log::Capture cap;
    const std::vector<GameObject*> roots = scenefile::load("traffic/traffic.json");
    ASSERT_EQ(roots.size(), 1u) << (cap.errors().empty() ? "" : cap.errors()[0]);
    auto* shipped = roots[0]->getComponent<TrafficLaneManager>();
    ASSERT_NE(shipped, nullptr);
    EXPECT_EQ(TrafficLaneManager::Instance, shipped);
    // The test drives the manager by direct calls from here on, and these are expected to work
    // while it is disabled.
    shipped->setEnabled(false);
    shipped->SetActiveMap(0);
    EXPECT_TRUE(cap.errors().empty()) << cap.errors()[0];
    ASSERT_EQ(shipped->CachedActiveMap, 0);
    EXPECT_GE(shipped->CarTemplates.size(), 4u);
    EXPECT_EQ(shipped->SparkPool.size(), 5u);
    EXPECT_TRUE(shipped->BigHitSound && shipped->SmallHitSound && shipped->BurntMaterial && shipped->HitSource);
    EXPECT_TRUE(shipped->SmokeParticlesTemplate && shipped->FireParticlesTemplate && shipped->ExplosionParticlesTemplate);
    for (const VehicleTrafficData& t : shipped->CarTemplates) {
        // Asserted before the component lookups, which dereference VehicleObj.
        ASSERT_TRUE(t.VehicleObj);
        auto* h = t.VehicleObj->getComponent<AICarHandler>();
        ASSERT_NE(h, nullptr);
        // Only the total is fixed: two and two passes, and so would any other split of four.
        EXPECT_EQ(h->Config.FrontWheels.size() + h->Config.RearWheels.size(), 4u);
        EXPECT_GT(h->Config.ForwardStiffness, 0.0f);
        EXPECT_GT(h->Config.SidewaysStiffness, 0.0f);
        EXPECT_TRUE(h->VehicleBodyRenderer);
        EXPECT_NE(t.VehicleObj->getComponent<VehicleRefData>(), nullptr);
    }
    // The loaded manager is not the fixture's, so it is given the test's player before it spawns
    // anything.
    shipped->AddMonitoredTransform(&player->transform());
    EXPECT_EQ(shipped->SpawnTrafficUntil(50, 2000), 50);
    // A spawned car rather than a template: its component references and wheels must be filled in
    // by now.
    VehicleTrafficData& v = shipped->CarObjects[0];
    EXPECT_TRUE(v.VehicleRigidbody && v.HornAudio && v.CarHandler);
    EXPECT_EQ(v.Wheels.size(), 4u);
}

}  // namespace
}  // namespace traffictest
