// Traffic that keeps flowing at density: turns taken at junctions, another turn taken
// when the drawn one stays shut, and no two cars on one spot (far cars looking into the
// next lane, spawns looking behind the start of their lane, a dense grid run for minutes).
#include "fixture.h"
#include "tools/content/common/roadgraph.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace traffictest {
namespace {

struct Flow : Traffic {
    // Cars are spawned on a long lane far from everything, then moved where a test wants them.
    int parking = -1;

    void SetUp() override {
        Traffic::SetUp();
        parking = road();
        lane(parking, {3000, 0, 0}, {3000, 0, 6000});
    }

    // Spawns a car and moves its entry to lane l of road r at progress p.
    int carAt(int r, int l, float p) {
        const int id = spawnAt(parking, 0, 0.5f);
        auto& from = L(parking, 0).ActiveAIVehicles;
        AIVehicleLaneData e = from.back();
        from.pop_back();
        L(parking, 0).TotalActiveAIVehicles = int32_t(from.size());
        e.VehicleProgress = p;
        L(r, l).ActiveAIVehicles.push_back(e);
        L(r, l).TotalActiveAIVehicles = int32_t(L(r, l).ActiveAIVehicles.size());
        mgr->RefreshOccupancy();
        return id;
    }

    int roadOf(int id) {
        int r = -1;
        entry(id, &r);
        return r;
    }

    void junctionPath(int j, int l, std::vector<int32_t> conflicts) {
        L(j, l).WaitForClearIntersection = true;
        L(j, l).ConflictLanes = std::move(conflicts);
    }
};

// Two paths merging into one exit: the car that has waited longer for it goes first
// when the exit frees, though the other car's road comes first in the pass (before,
// that road's car took the exit each time it freed, and the other waited for good).
TEST_F(Flow, TheCarThatWaitedLongerForAJunctionGoesFirst) {
    const int j = road(1), sa = road(), sb = road(), x = road();
    const int a = lane(j, {0, 0, 0}, {10, 0, 20}, {{0, 0, 10}, {10, 0, 10}});
    const int b = lane(j, {20, 0, 0}, {10, 0, 20}, {{20, 0, 10}, {10, 0, 10}});
    junctionPath(j, a, {a, b});
    junctionPath(j, b, {b, a});
    lane(sa, {0, 0, -100}, {0, 0, 0});
    lane(sb, {20, 0, -100}, {20, 0, 0});
    lane(x, {10, 0, 20}, {10, 0, 28});   // 8 m, no way on
    link(sa, 0, j, a);
    link(sb, 0, j, b);
    link(j, a, x, 0);
    link(j, b, x, 0);
    activate();
    const int inExit = carAt(x, 0, 1.0f);   // the exit is full
    const int early = carAt(sb, 0, 1.0f);
    frames(240);                              // 4 s
    const int late = carAt(sa, 0, 1.0f);
    frames(60);
    EXPECT_EQ(roadOf(early), sb);
    EXPECT_EQ(roadOf(late), sa);
    // The exit frees: the car in it is taken away.
    AIVehicleLaneData* e = entry(inExit);
    e->VehicleProgress = 0.5f;
    std::swap(*e, L(x, 0).ActiveAIVehicles.back());
    L(parking, 0).ActiveAIVehicles.push_back(L(x, 0).ActiveAIVehicles.back());
    L(x, 0).ActiveAIVehicles.pop_back();
    L(x, 0).TotalActiveAIVehicles = int32_t(L(x, 0).ActiveAIVehicles.size());
    L(parking, 0).TotalActiveAIVehicles = int32_t(L(parking, 0).ActiveAIVehicles.size());
    mgr->RefreshOccupancy();
    frames(1);
    EXPECT_EQ(roadOf(early), j);
    EXPECT_EQ(roadOf(late), sa);
}

// A car whose drawn path stays shut (its exit is full for good) takes the other way
// once it has waited a second, and not before.
TEST_F(Flow, ACarWhoseDrawnWayStaysShutTakesAnotherAfterASecond) {
    const int s = road(), j = road(2), x1 = road(), x2 = road();
    lane(s, {0, 0, -100}, {0, 0, 0});
    const int p1 = lane(j, {0, 0, 0}, {-10, 0, 10}, {{0, 0, 6}, {-4, 0, 10}});
    const int p2 = lane(j, {0, 0, 0}, {0, 0, 15});
    junctionPath(j, p1, {p1, p2});
    junctionPath(j, p2, {p2, p1});
    lane(x1, {-10, 0, 10}, {-18, 0, 10});   // 8 m and no way on: its car stays for good
    lane(x2, {0, 0, 15}, {0, 0, 215});
    link(s, 0, j, p1);
    link(s, 0, j, p2);
    link(j, p1, x1, 0);
    link(j, p2, x2, 0);
    activate();
    const int parked = carAt(x1, 0, 1.0f);
    const int c = carAt(s, 0, 1.0f);
    car(c).SetNextLink(0);
    const float dt = 1.0f / 30.0f;
    frames(int(0.8f / dt), dt);
    EXPECT_EQ(roadOf(c), s);
    EXPECT_EQ(car(c).NextLink(), 0);
    frames(int(0.4f / dt), dt);
    EXPECT_NE(roadOf(c), s);
    EXPECT_EQ(car(c).NextLink(), -1);
    frames(int(2.0f / dt), dt);
    EXPECT_EQ(roadOf(c), x2);
    EXPECT_EQ(roadOf(parked), x1);
}

// A far car (mode 3) reaching the end of its lane while a car stands at the start of
// the next stops a spacing short, as a near car does, instead of driving onto it.
TEST_F(Flow, AFarCarStopsShortOfACarAtTheStartOfTheNextLane) {
    const int a = road(), n = road();
    lane(a, {0, 0, 0}, {0, 0, 100});
    lane(n, {0, 0, 100}, {0, 0, 112});   // 12 m, no way on
    link(a, 0, n, 0);
    activate();
    const int end = carAt(n, 0, 1.0f);
    const int held = carAt(n, 0, 0.05f);   // drives up to its spacing behind `end` and stops
    const int far = carAt(a, 0, 0.5f);
    frames(300);
    ASSERT_EQ(entry(far)->CalculationMode, 3);
    EXPECT_EQ(roadOf(far), a);
    EXPECT_EQ(entry(held)->VehicleSpeed, 0.0f);
    const Vec3 pf = L(a, 0).Curve.position(entry(far)->VehicleProgress);
    const Vec3 ph = L(n, 0).Curve.position(entry(held)->VehicleProgress);
    EXPECT_GT(Vec3::distance(pf, ph), 9.0f);
    EXPECT_NE(entry(end), nullptr);
}

// A car spawned near the start of a lane does not land on a car waiting at the end of
// the lane before it: the spawn's window reaches back into that lane.
TEST_F(Flow, ASpawnNearTheStartOfALaneLooksIntoTheLaneBefore) {
    const int a = road(), b = road();
    lane(a, {0, 0, 0}, {0, 0, 100});
    lane(b, {0, 0, 100}, {0, 0, 140});
    link(a, 0, b, 0);
    activate();
    carAt(a, 0, 1.0f);
    for (int i = 0; i < 400; ++i) mgr->SpawnRandomTrafficVehicle(b, 0);
    ASSERT_GT(L(b, 0).TotalActiveAIVehicles, 0);
    for (const AIVehicleLaneData& e : L(b, 0).ActiveAIVehicles)
        EXPECT_GE(e.VehicleProgress * 40.0f, mgr->DistanceBetweenVehicles - 1e-3f);
}

// Two cars' bodies (4 m by 1.7 m, at their lane points and headings) overlap.
bool bodiesOverlap(Vec2 ca, Vec2 fa, Vec2 cb, Vec2 fb) {
    const float hl = 2.0f, hw = 0.85f;
    auto dot = [](Vec2 u, Vec2 v) { return u.x * v.x + u.y * v.y; };
    const Vec2 d{cb.x - ca.x, cb.y - ca.y}, ra{fa.y, -fa.x}, rb{fb.y, -fb.x};
    for (const Vec2 axis : {fa, ra, fb, rb}) {
        const float ea = hl * std::fabs(dot(fa, axis)) + hw * std::fabs(dot(ra, axis));
        const float eb = hl * std::fabs(dot(fb, axis)) + hw * std::fabs(dot(rb, axis));
        if (std::fabs(dot(d, axis)) > ea + eb) return false;
    }
    return true;
}

// A generated grid packed with cars (one per 20 m of lane) keeps moving for five
// minutes: no car stands still for a minute and no two cars are ever on one spot.
TEST_F(Flow, ADenseGridKeepsMovingWithNoCarOnAnother) {
    content::GridParams grid;
    grid.blocksX = 3;
    grid.blocksZ = 3;
    grid.hill = false;
    grid.overpass = false;
    const content::RoadGraph g = content::buildRoadGraph(grid);
    map() = MapTrafficData{};
    ASSERT_TRUE(traffic::buildLaneNetwork(g, lanes->transform(), map(), nullptr));
    activate();
    double metres = 0;
    for (const TrafficRoadData& r : map().RoadData)
        if (r.IntersectionID < 0)
            for (const TrafficLaneData& l : r.Lanes) metres += l.CurveLength;
    const int wanted = int(metres / 20.0);
    ASSERT_EQ(mgr->SpawnTrafficUntil(wanted, wanted * 100), wanted);

    const float dt = 1.0f / 30.0f;
    std::map<int, float> stopped;
    float longest = 0;
    int closePairs = 0;
    for (int frame = 0; frame < int(300.0f / dt); ++frame) {
        mgr->RunFrameWork(dt);
        if (frame % 15) continue;
        std::vector<std::pair<Vec2, Vec2>> at;   // centre and unit heading in the ground plane
        for (const TrafficRoadData& r : map().RoadData)
            for (const TrafficLaneData& l : r.Lanes)
                for (const AIVehicleLaneData& e : l.ActiveAIVehicles) {
                    float& s = stopped[e.VehicleID];
                    s = e.VehicleSpeed > 0 ? 0 : s + 15 * dt;
                    longest = std::max(longest, s);
                    const Vec3 p = l.Curve.position(e.VehicleProgress);
                    const Vec2 f = l.Curve.Fwd(size_t(LaneCurveCache::dirIndex(e.VehicleProgress)));
                    const float n = std::sqrt(f.x * f.x + f.y * f.y);
                    at.push_back({Vec2{p.x, p.z}, Vec2{f.x / n, f.y / n}});
                }
        for (size_t i = 0; i < at.size(); ++i)
            for (size_t k = i + 1; k < at.size(); ++k)
                closePairs += bodiesOverlap(at[i].first, at[i].second, at[k].first, at[k].second) ? 1 : 0;
    }
    EXPECT_LT(longest, 60.0f);
    EXPECT_EQ(closePairs, 0);
}

}  // namespace
}  // namespace traffictest
