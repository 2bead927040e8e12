// The traffic fingerprint at density: 1,000 cars on the benchmark's 8x8 grid and
// 10,000 on its 24x24 grid, run for a few game-seconds, must give exactly the value
// recorded when the passes were last changed on purpose. The small run of
// determinism_test.cpp rarely queues; here cars wait at junctions behind the paths
// that hold theirs back, wait for crossing traffic and take another turn after a
// wait, and the run checks that they did in the window it fingerprints, so those
// rules are covered by the value too. Update a recorded value only after checking
// that the change was meant.
#include "fingerprint.h"
#include "fixture.h"
#include "bench/traffic/traffic_bench.h"
#include "common/layers.h"
#include "traffic/TrafficJunctions.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace traffictest {
namespace {

// What the run saw of the dense rules, counted after each frame from the lanes'
// entries and the cars' drawn links.
struct DenseSeen {
    int64_t junctionWaits = 0;   // car-frames at a lane end waiting for a junction path with a conflict table
    int64_t holdWaits = 0;       // of those, frames in which a lane of the path's hold list held a car
    int64_t turnWaits = 0;       // cars that waited JunctionTurns::kTurnAfter s or more for one path
    int64_t redraws = 0;         // cars that left a lane end by a link other than the one they had drawn
};

struct DenseTrafficRun : Traffic {
    struct Where {
        int32_t road = -1, lane = -1;
    };

    // The benchmark's grid for `cars`, its lanes, a ground, `cars` cars, and `seconds`
    // of frames with a physics step each; returns the run's fingerprint.
    uint64_t run(int cars, int expectBlocks, float seconds, DenseSeen& seen) {
        const content::GridParams p = traffic::benchGridForCars(cars);
        EXPECT_EQ(p.blocksX, expectBlocks);
        EXPECT_EQ(p.blocksZ, expectBlocks);
        const content::RoadGraph g = content::buildRoadGraph(p);
        map() = MapTrafficData{};
        EXPECT_TRUE(traffic::buildLaneNetwork(g, lanes->transform(), map(), nullptr));
        GameObject* ground = GameObject::create("Ground");
        ground->setLayer(gamelayers::Road);
        ground->transform().setPosition({0, -0.5f, 0});
        ground->addComponent<BoxCollider>()->setSize({p.sizeX() + 400, 1, p.sizeZ() + 400});
        engine.runFrames(1, kDt);
        mgr->RoadLayer = 1u << gamelayers::Road;
        activate();

        // The player drives from the first street through the grid, so near cars align,
        // queue behind it and honk as well.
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
        EXPECT_EQ(mgr->SpawnTrafficUntil(cars, std::max(2000, cars * 40)), cars);

        const float dt = 0.02f;
        const int steps = int(seconds / dt + 0.5f);
        const size_t n = static_cast<size_t>(cars);
        std::vector<Where> where(n), drawnTo(n), was(n);
        std::vector<float> waited(n, 0.0f);
        Fnv run;
        for (int s = 0; s < steps; ++s) {
            const TrafficLaneData& l = roads[size_t(road)].Lanes[size_t(lane)];
            progress += 12.0f * dt / l.Curve.Length;
            if (progress >= 1) {
                const JointLaneData& j = l.JointLanes[size_t(s) % l.JointLanes.size()];
                road = j.RoadID;
                lane = j.LaneID;
                progress = 0;
            }
            place();
            was = where;
            mgr->RunFrameWork(dt);
            mgr->RunPhysicsStepWork(dt);
            observe(where, was, drawnTo, waited, dt, seen);
            if (s % 25 == 24) run.i(int64_t(trafficFingerprint(map(), *mgr)));
        }
        return run.h;
    }

    // Where each car is now; the junction waits, hold-list waits and long waits of the
    // cars at lane ends; and the cars that left a lane end by another way than drawn.
    void observe(std::vector<Where>& where, const std::vector<Where>& was, std::vector<Where>& drawnTo,
                 std::vector<float>& waited, float dt, DenseSeen& seen) {
        const std::vector<TrafficRoadData>& roads = map().RoadData;
        const std::vector<VehicleHotState>& hot = mgr->CarHotStates();
        const std::vector<uint32_t>& counts = mgr->LaneCounts();
        std::vector<char> atEnd(where.size(), 0);
        for (size_t r = 0; r < roads.size(); ++r)
            for (size_t li = 0; li < roads[r].Lanes.size(); ++li) {
                const TrafficLaneData& l = roads[r].Lanes[li];
                for (const AIVehicleLaneData& e : l.ActiveAIVehicles) {
                    const size_t id = size_t(e.VehicleID);
                    if (id >= where.size()) continue;
                    where[id] = {int32_t(r), int32_t(li)};
                    const int8_t k = hot[id].NextLink;
                    if (e.VehicleProgress < 1 || k < 0 || k >= l.JointLaneCount) continue;
                    const JointLaneData& j = l.JointLanes[size_t(k)];
                    const TrafficRoadData& pr = roads[size_t(j.RoadID)];
                    const TrafficLaneData& path = pr.Lanes[size_t(j.LaneID)];
                    atEnd[id] = 1;
                    const bool sameDraw = drawnTo[id].road == j.RoadID && drawnTo[id].lane == j.LaneID;
                    drawnTo[id] = {j.RoadID, j.LaneID};
                    if (pr.IntersectionID < 0 || !path.WaitForClearIntersection || path.ConflictLanes.empty()) continue;
                    ++seen.junctionWaits;
                    for (const int32_t c : path.ConflictLanes) {
                        if (c < 0 || size_t(c) >= pr.Lanes.size()) continue;
                        const TrafficLaneData& other = pr.Lanes[size_t(c)];
                        if (&other != &path && !other.DontWaitForThisLane && counts[size_t(other.LaneIndex)] != 0) {
                            ++seen.holdWaits;
                            break;
                        }
                    }
                    const float before = sameDraw ? waited[id] : 0.0f;
                    waited[id] = before + dt;
                    if (before < float(traffic::JunctionTurns::kTurnAfter) &&
                        waited[id] >= float(traffic::JunctionTurns::kTurnAfter))
                        ++seen.turnWaits;
                }
            }
        for (size_t id = 0; id < where.size(); ++id) {
            if (atEnd[id]) continue;
            const bool moved = where[id].road != was[id].road || where[id].lane != was[id].lane;
            if (drawnTo[id].road >= 0 && moved &&
                (where[id].road != drawnTo[id].road || where[id].lane != drawnTo[id].lane) && linked(was[id], where[id]))
                ++seen.redraws;
            if (moved || drawnTo[id].road >= 0) {
                drawnTo[id] = {};
                waited[id] = 0;
            }
        }
    }

    // Whether lane `to` is one of lane `from`'s links (a car that took another turn, not
    // one placed anew).
    bool linked(Where from, Where to) {
        if (from.road < 0) return false;
        for (const JointLaneData& j : L(from.road, from.lane).JointLanes)
            if (j.RoadID == to.road && j.LaneID == to.lane) return true;
        return false;
    }

    // Runs, prints what the run saw and its value, and checks the dense rules took part.
    uint64_t checkedRun(int cars, int blocks, float seconds) {
        const auto start = std::chrono::steady_clock::now();
        DenseSeen seen;
        const uint64_t got = run(cars, blocks, seconds, seen);
        std::printf("%d cars on %dx%d, %.1f s: junction waits %" PRId64 ", hold-list waits %" PRId64
                    ", waits past the turn time %" PRId64 ", redraws %" PRId64 ", fingerprint %016" PRIx64
                    " (%.1f s wall)\n",
                    cars, blocks, blocks, double(seconds), seen.junctionWaits, seen.holdWaits, seen.turnWaits,
                    seen.redraws, got,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_GT(seen.holdWaits, 0);
        EXPECT_GT(seen.turnWaits, 0);
        EXPECT_GT(seen.redraws, 0);
        EXPECT_GT(mgr->stats().Raycasts, 0u);
        return got;
    }
};

// Recorded with the passes as they stand; see the file comment before changing them.
constexpr uint64_t kGolden1000 = 0x614008ee87d390cdull;
constexpr uint64_t kGolden10000 = 0xe7d677464826edf9ull;

TEST_F(DenseTrafficRun, AThousandCarsOnTheEightByEightGridGiveTheRecordedStates) {
    const uint64_t got = checkedRun(1000, 8, 16.0f);
    EXPECT_EQ(got, kGolden1000) << "the 1,000-car run changed: new value 0x" << std::hex << got;
}

TEST_F(DenseTrafficRun, TenThousandCarsOnTheTwentyFourGridGiveTheRecordedStates) {
    const uint64_t got = checkedRun(10000, 24, 4.0f);
    EXPECT_EQ(got, kGolden10000) << "the 10,000-car run changed: new value 0x" << std::hex << got;
}

}  // namespace
}  // namespace traffictest
