// The traffic benchmark: the city (or, for more cars than it holds, a larger
// grid from the same generator) run headless with a monitored point driving
// along the lanes; prints one JSON line of figures.
#include "common/layers.h"
#include "game/register.h"
#include "bench/traffic/traffic_bench.h"

#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/parse.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "tools/content/common/roadgraph.h"
#include "tools/content/traffic/TrafficContent.h"
#include "traffic/TrafficLaneManager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace platform;

namespace traffic {

namespace {

constexpr long long kMaxCars = 1000000;
constexpr double kMaxSeconds = 86400;

struct Options {
    int cars = 50;
    float seconds = 60;
    uint64_t seed = 1;
    float dt = 1.0f / 60.0f;
    bool grid = false;         // force the generated grid
    std::string frameTimes;    // file for each frame's pass time and vehicle-steps ("" none)
};

bool parse(const std::vector<std::string>& args, Options& o) {
    // Every number is read whole and range-checked: "1e3" cars, "5xyz" seconds
    // or a "nan" step are refused rather than run as something else.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--grid") {
            o.grid = true;
            continue;
        }
        if (a == "--frame-times") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "traffic bench: --frame-times needs a file\n");
                return false;
            }
            o.frameTimes = args[++i];
            continue;
        }
        if (a != "--cars" && a != "--seconds" && a != "--seed" && a != "--dt") {
            std::fprintf(stderr, "traffic bench: unknown argument \"%s\"\n", a.c_str());
            return false;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "traffic bench: %s needs a value\n", a.c_str());
            return false;
        }
        const std::string& v = args[++i];
        const char* want = nullptr;
        if (a == "--cars") {
            if (auto n = parse::integer(v, 1, kMaxCars)) o.cars = int(*n);
            else want = "a whole number of cars from 1 to 1000000";
        } else if (a == "--seconds") {
            auto s = parse::number(v, 0, kMaxSeconds);
            if (s && *s > 0) o.seconds = float(*s);
            else want = "a number of seconds above 0 and at most 86400";
        } else if (a == "--seed") {
            if (auto n = parse::unsignedInteger(v)) o.seed = *n;
            else want = "a decimal integer from 0 to 18446744073709551615";
        } else {
            auto d = parse::number(v, 0, 0.5);
            if (d && *d > 0) o.dt = float(*d);
            else want = "a frame step in seconds above 0 and at most 0.5";
        }
        if (want) {
            std::fprintf(stderr, "traffic bench: %s wants %s, not \"%s\"\n", a.c_str(), want, v.c_str());
            return false;
        }
    }
    return true;
}

// The monitored point: drives along the lanes at 12 m/s, taking a random link at each lane end.
struct Driver {
    TrafficLaneManager* mgr = nullptr;
    Transform* point = nullptr;
    int road = 0, lane = 0;
    float progress = 0;

    void start() {
        const auto& roads = mgr->ActiveMapTrafficData->RoadData;
        for (int tries = 0; tries < 1000; ++tries) {
            road = random::range(0, int(roads.size()));
            if (roads[size_t(road)].IntersectionID < 0 && !roads[size_t(road)].Lanes.empty()) break;
        }
        lane = 0;
        progress = 0.5f;
        place();
    }
    void step(float dt) {
        TrafficLaneData& l = mgr->ActiveMapTrafficData->RoadData[size_t(road)].Lanes[size_t(lane)];
        progress += 12.0f * dt / l.Curve.Length;
        if (progress >= 1) {
            if (l.JointLanes.empty()) {
                progress = 0;
            } else {
                const JointLaneData& j = l.JointLanes[size_t(random::range(0, int(l.JointLanes.size())))];
                road = j.RoadID;
                lane = j.LaneID;
                progress = 0;
            }
        }
        place();
    }
    void place() {
        const TrafficLaneData& l = mgr->ActiveMapTrafficData->RoadData[size_t(road)].Lanes[size_t(lane)];
        point->setPosition(l.Curve.position(progress) + Vec3(0, 0.5f, 0));
    }
};

// On-road cars whose bodies (4 m by 1.7 m, a little under the templates' size) overlap,
// placed at their entries' lane points and headings; a grid of 8 m cells finds the pairs.
// The grid is dense over the network's extent (every lane curve lies inside its control
// points' box) and kept from count to count: a cell counts only when stamped with the
// current count, so nothing is cleared, and a count allocates nothing once the arrays have
// grown: the bench's own statistics stay cheap beside the pass.
struct OverlapCheck {
    struct Box {
        Vec2 c, f;   // centre and unit forward in the ground plane
        float y;     // height: cars on an overpass and on the road below it do not meet
        int road, lane, mode;
        float progress, speed;
        bool junction;
        uint32_t cell;   // its cell in the grid
    };
    std::vector<Box> boxes;
    struct Cell {
        uint32_t stamp = 0;          // the count that last put a box here
        uint32_t start = 0, size = 0;   // its run in `order`
    };
    std::vector<Cell> grid;         // gridW x gridH cells of 8 m, from cell (minX, minZ)
    int minX = 0, minZ = 0, gridW = 0, gridH = 0;
    uint32_t stamp = 0;
    std::vector<uint32_t> used;     // the cells stamped by this count, in first-use order
    std::vector<uint32_t> order;    // the boxes, cell by cell, each cell's in box order
    // Per lane (by its LaneIndex) and direction sample: the unit forward in the ground plane.
    std::vector<std::array<Vec2, 6>> forward;

    static bool overlap(const Box& a, const Box& b) {
        if (std::fabs(a.y - b.y) > 2.0f) return false;
        const float hl = 2.0f, hw = 0.85f;
        const Vec2 d{b.c.x - a.c.x, b.c.y - a.c.y};
        // Centres further apart than twice a box's half-diagonal (2.17 m; 19 > 4.35^2 with
        // room for rounding) cannot overlap: most pairs a cell's reach brings are this far.
        if (d.x * d.x + d.y * d.y > 19.0f) return false;
        const Vec2 ar{a.f.y, -a.f.x}, br{b.f.y, -b.f.x};
        auto dot = [](Vec2 u, Vec2 v) { return u.x * v.x + u.y * v.y; };
        for (const Vec2 axis : {a.f, ar, b.f, br}) {
            const float ra = hl * std::fabs(dot(a.f, axis)) + hw * std::fabs(dot(ar, axis));
            const float rb = hl * std::fabs(dot(b.f, axis)) + hw * std::fabs(dot(br, axis));
            if (std::fabs(dot(d, axis)) > ra + rb) return false;
        }
        return true;
    }
    int placedPairs = 0;   // of the last count: pairs whose bodies are both on the road (modes 0-2)
    // Pairs over every count, by where the two stand: one lane, a lane and the lane it
    // links to, two paths of one junction, a junction path and a street lane, elsewhere.
    static constexpr const char* kKindNames[5] = {"same_lane", "linked_lanes", "junction_paths", "junction_and_street",
                                                  "other"};
    long long kinds[5] = {};
    static int kindOf(const TrafficLaneManager& mgr, const Box& a, const Box& b) {
        if (a.road == b.road && a.lane == b.lane) return 0;
        const auto& roads = mgr.ActiveMapTrafficData->RoadData;
        auto links = [&](const Box& x, const Box& y) {
            for (const JointLaneData& j : roads[size_t(x.road)].Lanes[size_t(x.lane)].JointLanes)
                if (j.RoadID == y.road && j.LaneID == y.lane) return true;
            return false;
        };
        if (links(a, b) || links(b, a)) return 1;
        if (a.junction && b.junction && a.road == b.road) return 2;
        if (a.junction != b.junction) return 3;
        return 4;
    }
    // floor(v / 8) as an int, for the cells' range of coordinates (without a call to floorf).
    static int cellOf(float v) {
        const float q = v / 8;
        const int t = int(q);
        return float(t) > q ? t - 1 : t;
    }
    // Once: each lane's unit forward per direction sample, and the grid over the box of
    // every lane's control points, a cell of margin around it.
    void prepare(const TrafficLaneManager& mgr) {
        size_t lanes = 0;
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
        for (const TrafficRoadData& r : mgr.ActiveMapTrafficData->RoadData)
            for (const TrafficLaneData& l : r.Lanes) {
                lanes = std::max(lanes, size_t(l.LaneIndex + 1));
                for (const Vec3& q : {l.Curve.P0, l.Curve.P1, l.Curve.P2, l.Curve.P3}) {
                    lo[0] = std::min(lo[0], q.x), lo[1] = std::min(lo[1], q.z);
                    hi[0] = std::max(hi[0], q.x), hi[1] = std::max(hi[1], q.z);
                }
            }
        forward.assign(lanes, {});
        for (const TrafficRoadData& r : mgr.ActiveMapTrafficData->RoadData)
            for (const TrafficLaneData& l : r.Lanes)
                for (size_t i = 0; l.LaneIndex >= 0 && i < 6; ++i) {
                    Vec2 f = l.Curve.Fwd(i);
                    const float n = std::sqrt(f.x * f.x + f.y * f.y);
                    forward[size_t(l.LaneIndex)][i] = n > 1e-6f ? Vec2{f.x / n, f.y / n} : Vec2{0, 1};
                }
        if (lo[0] > hi[0]) lo[0] = hi[0] = lo[1] = hi[1] = 0;
        minX = int(std::floor(lo[0] / 8)) - 1;
        minZ = int(std::floor(lo[1] / 8)) - 1;
        gridW = int(std::floor(hi[0] / 8)) + 2 - minX;
        gridH = int(std::floor(hi[1] / 8)) + 2 - minZ;
        grid.assign(size_t(gridW) * size_t(gridH), Cell{});
    }
    void countPair(const TrafficLaneManager& mgr, uint32_t i, uint32_t j, int& pairs) {
        if (!overlap(boxes[i], boxes[j])) return;
        ++pairs;
        if (boxes[i].mode <= 2 && boxes[j].mode <= 2) ++placedPairs;
        ++kinds[kindOf(mgr, boxes[i], boxes[j])];
        if (std::getenv("KB_OVERLAP_DEBUG") && pairs <= 3) {
            const Box& a = boxes[i];
            const Box& b = boxes[j];
            std::fprintf(stderr,
                         "overlap r%d l%d j%d m%d p%.3f v%.2f (%.1f %.1f) | r%d l%d j%d m%d p%.3f "
                         "v%.2f (%.1f %.1f)\n",
                         a.road, a.lane, a.junction, a.mode, a.progress, a.speed, a.c.x, a.c.y, b.road, b.lane,
                         b.junction, b.mode, b.progress, b.speed, b.c.x, b.c.y);
        }
    }
    int count(const TrafficLaneManager& mgr) {
        if (forward.empty()) prepare(mgr);
        ++stamp;
        boxes.clear();
        used.clear();
        for (const TrafficRoadData& r : mgr.ActiveMapTrafficData->RoadData)
            for (const TrafficLaneData& l : r.Lanes)
                for (const AIVehicleLaneData& e : l.ActiveAIVehicles) {
                    if (!mgr.CarObjects[size_t(e.VehicleID)].IsOnRoad()) continue;
                    const Vec3 p = l.Curve.position(e.VehicleProgress, true);
                    const Vec2 f = l.LaneIndex >= 0 && size_t(l.LaneIndex) < forward.size()
                                       ? forward[size_t(l.LaneIndex)][size_t(LaneCurveCache::dirIndex(e.VehicleProgress))]
                                       : Vec2{0, 1};
                    // Inside the grid by its making; a point off it (a network edited since)
                    // goes to the nearest edge cell.
                    const int gx = std::clamp(cellOf(p.x) - minX, 0, gridW - 1);
                    const int gz = std::clamp(cellOf(p.z) - minZ, 0, gridH - 1);
                    const uint32_t cell = uint32_t(gz) * uint32_t(gridW) + uint32_t(gx);
                    Cell& c = grid[cell];
                    if (c.stamp != stamp) {
                        c.stamp = stamp;
                        c.size = 0;
                        used.push_back(cell);
                    }
                    ++c.size;
                    boxes.push_back({{p.x, p.z}, f, p.y, l.RoadID, int(&l - r.Lanes.data()), e.CalculationMode,
                                     e.VehicleProgress, e.VehicleSpeed, r.IntersectionID >= 0, cell});
                }
        // Each stamped cell's run, then the boxes into their runs in box order.
        uint32_t at = 0;
        for (const uint32_t cell : used) {
            Cell& c = grid[cell];
            c.start = at;
            at += c.size;
            c.size = 0;
        }
        order.resize(boxes.size());
        for (uint32_t i = 0; i < boxes.size(); ++i) {
            Cell& c = grid[boxes[i].cell];
            order[c.start + c.size++] = i;
        }
        // Each pair once: within a cell, and with the boxes of four of the eight cells around
        // (the other four see this cell among theirs). The grid's margin keeps every
        // neighbour of a box's cell inside it.
        int pairs = 0;
        placedPairs = 0;
        // The arrays and the stamp are read through locals: countPair's counts cannot move them.
        const int64_t W = gridW;
        const int64_t half[4] = {1 - W, 1, 1 + W, W};   // (1, -1), (1, 0), (1, 1), (0, 1)
        const Cell* const cells = grid.data();
        const int64_t cellCount = int64_t(grid.size());
        const uint32_t* const byCell = order.data();
        const uint32_t now = stamp;
        const uint32_t n = uint32_t(boxes.size());
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t cell = int64_t(boxes[i].cell);
            const Cell& own = cells[cell];
            for (uint32_t q = own.start; q < own.start + own.size; ++q)
                if (byCell[q] > i) countPair(mgr, i, byCell[q], pairs);
            for (const int64_t d : half) {
                const int64_t next = cell + d;
                if (next < 0 || next >= cellCount) continue;
                const Cell& c = cells[next];
                if (c.stamp != now) continue;
                for (uint32_t q = c.start; q < c.start + c.size; ++q) countPair(mgr, i, byCell[q], pairs);
            }
        }
        return pairs;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}


// Who each car stopped for over 60 s waits on (the first entry the rule that holds it
// finds), followed car to car: prints the cycles found and what holds their members.
void waitCensus(const TrafficLaneManager& mgr, const std::vector<float>& stopped) {
    const auto& roads = mgr.ActiveMapTrafficData->RoadData;
    struct Where {
        int road = -1, lane = -1, idx = -1;
    };
    std::vector<Where> at(mgr.CarObjects.size());
    for (size_t r = 0; r < roads.size(); ++r)
        for (size_t l = 0; l < roads[r].Lanes.size(); ++l)
            for (size_t i = 0; i < roads[r].Lanes[l].ActiveAIVehicles.size(); ++i)
                at[size_t(roads[r].Lanes[l].ActiveAIVehicles[i].VehicleID)] = {int(r), int(l), int(i)};
    const float D = mgr.DistanceBetweenVehicles;
    auto lane = [&](const JointLaneData& j) -> const TrafficLaneData& { return roads[size_t(j.RoadID)].Lanes[size_t(j.LaneID)]; };
    auto inWindow = [&](const TrafficLaneData& l, float lo, float hi) -> int {
        for (const AIVehicleLaneData& e : l.ActiveAIVehicles)
            if (e.VehicleProgress > lo && e.VehicleProgress < hi) return e.VehicleID;
        return -1;
    };
    // kind: 0 mid-lane behind a car, 1 mid-lane behind the next lane's start, 2 lane end -> ordinary,
    // 3 lane end -> junction conflict, 4 -> junction own path, 5 -> junction exit, 6 unknown
    auto blocker = [&](int id, int& kind) -> int {
        const Where w = at[size_t(id)];
        const TrafficRoadData& r = roads[size_t(w.road)];
        const TrafficLaneData& l = r.Lanes[size_t(w.lane)];
        const AIVehicleLaneData& e = l.ActiveAIVehicles[size_t(w.idx)];
        const float d = D / l.CurveLength;
        if (e.VehicleProgress < 1) {
            kind = 0;
            if (int b = inWindow(l, e.VehicleProgress, e.VehicleProgress + d); b >= 0) return b;
            kind = 1;
            if (e.VehicleProgress + d >= 1)
                for (const JointLaneData& j : l.JointLanes)
                    if (int b = inWindow(lane(j), -1, D / lane(j).CurveLength); b >= 0) return b;
            kind = 6;
            return -1;
        }
        const VehicleTrafficData& v = mgr.CarObjects[size_t(id)];
        if (l.JointLanes.empty()) { kind = 6; return -1; }
        const JointLaneData& j = l.JointLanes[size_t(std::max<int>(0, v.NextLink()))];
        const TrafficLaneData& t = lane(j);
        const TrafficRoadData& tr = roads[size_t(j.RoadID)];
        if (tr.IntersectionID < 0) {
            kind = 2;
            return inWindow(t, -1, D / t.CurveLength);
        }
        kind = 3;
        for (int32_t c : t.ConflictLanes)
            if (&tr.Lanes[size_t(c)] != &t && !tr.Lanes[size_t(c)].ActiveAIVehicles.empty())
                return tr.Lanes[size_t(c)].ActiveAIVehicles.front().VehicleID;
        kind = 4;
        if (int b = inWindow(t, -1, D / t.CurveLength); b >= 0) return b;
        kind = 5;
        const float room = D * float(t.ActiveAIVehicles.size() + 1);
        for (const JointLaneData& x : t.JointLanes)
            if (int b = inWindow(lane(x), -1, room / lane(x).CurveLength); b >= 0) return b;
        kind = 6;
        return -1;
    };
    int kinds[7] = {}, inCycle = 0, cycles = 0, waitsOnFree = 0;
    std::vector<int> mark(mgr.CarObjects.size(), 0);
    std::vector<int> cycleLengths;
    for (size_t id = 0; id < stopped.size(); ++id) {
        if (stopped[id] <= 60 || at[id].road < 0) continue;
        int kind = 6;
        blocker(int(id), kind);
        ++kinds[kind];
        // follow the chain from here; stop at a moving car, a car seen, or nothing found
        std::vector<int> chain;
        int c = int(id);
        while (c >= 0 && mark[size_t(c)] == 0) {
            mark[size_t(c)] = int(id) + 1;
            chain.push_back(c);
            int k;
            c = blocker(c, k);
        }
        if (c >= 0 && mark[size_t(c)] == int(id) + 1) {
            ++cycles;
            size_t s = 0;
            while (chain[s] != c) ++s;
            cycleLengths.push_back(int(chain.size() - s));
            inCycle += int(chain.size() - s);
            if (cycles <= 3) {
                std::fprintf(stderr, "cycle of %zu:", chain.size() - s);
                for (size_t q = s; q < chain.size(); ++q) {
                    int k;
                    blocker(chain[q], k);
                    const Where w = at[size_t(chain[q])];
                    const AIVehicleLaneData& e = roads[size_t(w.road)].Lanes[size_t(w.lane)].ActiveAIVehicles[size_t(w.idx)];
                    std::fprintf(stderr, " [r%d%s l%d p%.2f m%d k%d]", w.road, roads[size_t(w.road)].IntersectionID >= 0 ? "J" : "",
                                 w.lane, e.VehicleProgress, e.CalculationMode, k);
                }
                std::fprintf(stderr, "\n");
            }
        } else if (c < 0) {
            if (++waitsOnFree <= 3) {
                std::fprintf(stderr, "chain of %zu:", chain.size());
                for (int q : chain) {
                    int k;
                    blocker(q, k);
                    const Where w = at[size_t(q)];
                    const TrafficLaneData& l = roads[size_t(w.road)].Lanes[size_t(w.lane)];
                    const AIVehicleLaneData& e = l.ActiveAIVehicles[size_t(w.idx)];
                    std::fprintf(stderr, " [#%d s%.0f r%d%s l%d p%.3f L%.1f v%.2f m%d k%d nl%d why%d t%.2f]", q,
                                 size_t(q) < stopped.size() ? double(stopped[size_t(q)]) : -1.0, w.road,
                                 roads[size_t(w.road)].IntersectionID >= 0 ? "J" : "", w.lane, e.VehicleProgress,
                                 l.CurveLength, e.VehicleSpeed, e.CalculationMode, k,
                                 int(mgr.CarObjects[size_t(q)].NextLink()), int(e.LastBlockageReason),
                                 e.TimeUntilNextProgressCheck);
                }
                std::fprintf(stderr, "\n");
            }
        }
    }
    std::fprintf(stderr,
                 "stopped > 60 s by what holds them: behind a car %d, behind the next lane %d, lane end->ordinary %d, "
                 "->junction conflict %d, ->own path %d, ->exit %d, unknown %d; cycles %d (%d cars), chains ending "
                 "at nothing %d\n",
                 kinds[0], kinds[1], kinds[2], kinds[3], kinds[4], kinds[5], kinds[6], cycles, inCycle, waitsOnFree);
}
}  // namespace

// Cars a graph's ordinary lanes hold comfortably: one per 30 m of lane.
int roadGraphCapacity(const content::RoadGraph& g) {
    double metres = 0;
    for (const content::RoadEdge& e : g.edges) metres += double(e.length()) * (e.lanesForward + e.lanesBackward);
    return int(metres / 30.0);
}

content::GridParams benchGridForCars(int cars) {
    content::GridParams p = content::gridForCars(cars);
    while (roadGraphCapacity(content::buildRoadGraph(p)) < cars) {
        ++p.blocksX;
        ++p.blocksZ;
    }
    p.hill = false;
    p.overpass = false;
    return p;
}

int runTrafficBench(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o)) return 2;
    const auto wallStart = std::chrono::steady_clock::now();

    Engine engine;
    game::registerAllComponents();
    engine.addSubsystem<PhysicsWorld>();
    random::seed(o.seed);

    // The city when it holds the cars, else a flat grid sized to them.
    content::RoadGraph graph;
    std::string where = "city";
    const std::string cityGraph = settings::assetPath("city/roadgraph.json");
    bool city = !o.grid && std::filesystem::exists(cityGraph) && content::loadRoadGraph(cityGraph, graph) &&
                o.cars <= roadGraphCapacity(graph);
    if (city) {
        if (std::filesystem::exists(settings::assetPath("city/city.json"))) scenefile::load("city/city.json");
    } else {
        const content::GridParams p = benchGridForCars(o.cars);
        graph = content::buildRoadGraph(p);
        where = "grid " + std::to_string(p.blocksX) + "x" + std::to_string(p.blocksZ);
        GameObject* ground = GameObject::create("Ground");
        ground->setLayer(gamelayers::Road);
        ground->transform().setPosition({0, -0.5f, 0});   // the grid is centred on the origin
        ground->addComponent<BoxCollider>()->setSize({p.sizeX() + 400, 1, p.sizeZ() + 400});
    }
    engine.runFrames(1, o.dt);

    TrafficLaneManager::Instance = nullptr;
    const TrafficTemplates tpl = loadOrMakeTrafficTemplates();
    GameObject* root = buildTrafficManagerObject(graph, tpl, ContentOptions{});
    if (!root) {
        std::fprintf(stderr, "traffic bench: the lane network could not be built\n");
        return 1;
    }
    TrafficLaneManager* mgr = root->getComponent<TrafficLaneManager>();
    mgr->SetActiveMap(0);
    if (mgr->CachedActiveMap != 0) return 1;
    int lanes = 0;
    for (const TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData) lanes += r.LaneCount;
    // The lane records by their place in the visit order, for the census's walk of the
    // occupied-lane bitset.
    std::vector<const TrafficLaneData*> laneInVisitOrder(mgr->LaneCounts().size(), nullptr);
    for (const TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData)
        for (const TrafficLaneData& l : r.Lanes)
            if (l.LaneIndex >= 0 && size_t(l.LaneIndex) < laneInVisitOrder.size())
                laneInVisitOrder[size_t(l.LaneIndex)] = &l;

    GameObject* player = GameObject::create("Player");
    player->setLayer(gamelayers::Player);
    Driver driver{mgr, &player->transform()};
    driver.start();
    mgr->AddMonitoredTransform(&player->transform());
    const int placed = mgr->SpawnTrafficUntil(o.cars, std::max(2000, o.cars * 40));

    const int frames = std::max(1, int(o.seconds / o.dt + 0.5f));
    std::vector<double> perFrame(size_t(frames), 0.0);
    std::vector<uint64_t> stepsPerFrame(size_t(frames), 0);
    std::vector<float> stopped(size_t(placed), 0.0f);
    std::vector<char> wasGridlocked(size_t(placed), 0);
    double engineSeconds = 0;
    OverlapCheck overlaps;
    int maxOverlapPairs = 0, overlapSamples = 0, maxPlacedOverlapPairs = 0, placedOverlapSamples = 0;
    float longestStop = 0;
    double movingShareSum = 0, meanSpeedSum = 0;
    // For the bytes estimate, from the samples: entries, those on lanes whose list left the
    // lane record, occupied lanes, and those holding exactly the two inline entries.
    uint64_t entriesSeen = 0, heapEntriesSeen = 0, occupiedLanesSeen = 0, secondLineLanesSeen = 0;
    int samples = 0, censuses = 0, overlapCounts = 0;
    const int sampleEvery = 10;
    // The overlap count, the dearest of the bench's own statistics (a curve point and a
    // grid cell per car), runs at every third sample: a pair of bodies on one spot stays
    // there for several samples, as the runs that found them showed.
    const int overlapEvery = 3;
    mgr->resetStats();
    for (int f = 0; f < frames; ++f) {
        driver.step(o.dt);
        const double before = mgr->stats().PassSeconds;
        const uint64_t stepsBefore = mgr->stats().VehicleSteps;
        const auto frameStart = std::chrono::steady_clock::now();
        engine.frame(o.dt);
        engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
        perFrame[size_t(f)] = mgr->stats().PassSeconds - before;
        stepsPerFrame[size_t(f)] = mgr->stats().VehicleSteps - stepsBefore;
        if (f % sampleEvery == sampleEvery - 1) {
            int moving = 0, total = 0;
            double speedFactors = 0;
            bool newlyLocked = false;
            // The occupied lanes only, found in the bitset in visit order (road by road):
            // most lanes of a large network are empty.
            const std::vector<uint64_t>& occupiedBits = mgr->OccupiedLanes();
            for (size_t w = 0; w < occupiedBits.size(); ++w)
                for (uint64_t b = occupiedBits[w]; b != 0; b &= b - 1) {
                    const TrafficLaneData& l = *laneInVisitOrder[w * 64 + size_t(__builtin_ctzll(b))];
                    const size_t listed = l.ActiveAIVehicles.size();
                    entriesSeen += listed;
                    occupiedLanesSeen += listed > 0;
                    secondLineLanesSeen += listed == LaneEntryList<AIVehicleLaneData>::kInline;
                    heapEntriesSeen += listed > LaneEntryList<AIVehicleLaneData>::kInline ? listed : 0;
                    for (const AIVehicleLaneData& e : l.ActiveAIVehicles) {
                        ++total;
                        speedFactors += double(e.VehicleSpeed);
                        const size_t id = size_t(e.VehicleID);
                        if (id >= stopped.size()) continue;
                        const bool deadEnd = l.JointLaneCount == 0 && e.VehicleProgress >= 1;
                        if (e.VehicleSpeed > 0) {
                            ++moving;
                            stopped[id] = 0;
                        } else if (!deadEnd) {
                            stopped[id] += o.dt * float(sampleEvery);
                            longestStop = std::max(longestStop, stopped[id]);
                            if (stopped[id] > 60.0f && !wasGridlocked[id]) {
                                wasGridlocked[id] = 1;
                                newlyLocked = true;
                            }
                        }
                    }
                }
            if (newlyLocked && std::getenv("KB_STOP_DEBUG") && censuses++ < 5) {
                std::fprintf(stderr, "at %.0f s:\n", double(f + 1) * double(o.dt));
                waitCensus(*mgr, stopped);
            }
            if ((f / sampleEvery) % overlapEvery == overlapEvery - 1) {
                const int pairs = overlaps.count(*mgr);
                ++overlapCounts;
                maxOverlapPairs = std::max(maxOverlapPairs, pairs);
                overlapSamples += pairs > 0 ? 1 : 0;
                maxPlacedOverlapPairs = std::max(maxPlacedOverlapPairs, overlaps.placedPairs);
                placedOverlapSamples += overlaps.placedPairs > 0 ? 1 : 0;
            }
            if (total > 0) {
                movingShareSum += double(moving) / double(total);
                meanSpeedSum += 15.0 * speedFactors / double(total);   // 15 m/s at speed factor 1
                ++samples;
            }
        }
    }

    if (std::getenv("KB_STOP_DEBUG")) waitCensus(*mgr, stopped);
    const auto& st = mgr->stats();
    double sum = 0;
    for (double t : perFrame) sum += t;
    int gridlocked = 0;
    for (char g : wasGridlocked) gridlocked += g;
    nlohmann::json out;
    out["bench"] = "traffic";
    out["network"] = where;
    out["roads"] = mgr->ActiveMapTrafficData->RoadCount;
    out["lanes"] = lanes;
    out["cars_requested"] = o.cars;
    out["cars_placed"] = placed;
    out["frames"] = frames;
    out["game_seconds"] = double(frames) * double(o.dt);
    out["pass_ms_mean"] = sum / double(frames) * 1000.0;
    out["pass_ms_p99"] = percentile(perFrame, 0.99) * 1000.0;
    out["vehicle_steps_per_s"] = st.PassSeconds > 0 ? double(st.VehicleSteps) / st.PassSeconds : 0.0;
    out["ns_per_vehicle_step"] = st.VehicleSteps > 0 ? st.PassSeconds * 1e9 / double(st.VehicleSteps) : 0.0;
    // Estimated from what each visit reads, in whole cache lines where a record is read
    // at all: per occupied road its count, its first lane and that lane's address in the
    // dense arrays (the road record itself is not read); per lane with cars the lane
    // record's first line (count, length, entry list, first entry), and its second line
    // when it holds a second entry; per car its 8-byte dense state, 32 bytes for an entry
    // kept apart from its lane record (lanes with more than two cars) and the record's
    // first line for a car in modes 0-2; per following lane asked at a lane end the own
    // lane's second line (links), the link (4 bytes), that lane's first two lines and
    // its road's record. The share of steps on lanes whose list left the record, and of
    // lane visits with a second entry, are the samples' (the pass does not count them).
    const double steps = double(std::max<uint64_t>(1, st.VehicleSteps));
    const double heapSteps = steps * double(heapEntriesSeen) / double(std::max<uint64_t>(1, entriesSeen));
    const double secondLineVisits =
        double(st.LaneVisits) * double(secondLineLanesSeen) / double(std::max<uint64_t>(1, occupiedLanesSeen));
    out["bytes_per_step_est"] =
        (double(st.RoadVisits) * 20.0 + (double(st.LaneVisits) + secondLineVisits) * 64.0 +
         steps * double(sizeof(VehicleHotState)) + heapSteps * double(sizeof(AIVehicleLaneData)) +
         double(st.NearSteps) * 64.0 + double(st.JoinChecks) * (64.0 + 4.0 + 128.0 + double(sizeof(TrafficRoadData)))) /
        steps;
    out["engine_frame_ms_mean"] = engineSeconds / double(frames) * 1000.0;
    out["engine_other_ms_mean"] = (engineSeconds - st.PassSeconds) / double(frames) * 1000.0;
    out["raycasts_per_frame"] = double(st.Raycasts) / double(frames);
    out["raycast_hit_share"] = st.Raycasts > 0 ? double(st.RaycastHits) / double(st.Raycasts) : 0.0;
    out["cars_per_mode"] = {mgr->CalcMode0Count, mgr->CalcMode1Count, mgr->CalcMode2Count, mgr->CalcMode3Count};
    out["share_moving"] = samples > 0 ? movingShareSum / samples : 0.0;
    out["mean_speed_mps"] = samples > 0 ? meanSpeedSum / samples : 0.0;
    out["longest_stop_s"] = longestStop;
    out["gridlocked_over_60s"] = gridlocked;
    out["overlap_counts"] = overlapCounts;   // the samples the overlap figures below come from
    out["overlapping_pairs_max"] = maxOverlapPairs;
    out["samples_with_overlap"] = overlapSamples;
    // Cars placed as bodies (modes 0-2); far cars' bodies are parked away from the road.
    out["overlapping_placed_pairs_max"] = maxPlacedOverlapPairs;
    out["samples_with_placed_overlap"] = placedOverlapSamples;
    for (int k = 0; k < 5; ++k) out["overlap_pairs_by_kind"][OverlapCheck::kKindNames[k]] = overlaps.kinds[k];
    out["samples"] = samples;
    out["counts"] = nlohmann::json::parse(mgr->DebugCountsJson());   // as the console's `traffic` answers
    out["wall_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // The process's peak resident memory (Linux gives ru_maxrss in KiB); the peak comes
    // while the cars are made, so it counts the network and every car object.
    rusage ru{};
    out["peak_rss_mb"] = getrusage(RUSAGE_SELF, &ru) == 0 ? double(ru.ru_maxrss) / 1024.0 : 0.0;
    if (!o.frameTimes.empty()) {
        // One line a frame: its pass seconds and its vehicle-steps. Runs of the same build
        // and seed do the same work frame by frame, so bench/traffic/compare.py can take
        // each frame's fastest run as that frame's cost on a quiet machine.
        FILE* ft = std::fopen(o.frameTimes.c_str(), "w");
        if (!ft) {
            std::fprintf(stderr, "traffic bench: cannot write \"%s\"\n", o.frameTimes.c_str());
            return 1;
        }
        for (size_t f = 0; f < perFrame.size(); ++f)
            std::fprintf(ft, "%.9f %llu\n", perFrame[f], static_cast<unsigned long long>(stepsPerFrame[f]));
        if (std::fclose(ft) != 0) {
            std::fprintf(stderr, "traffic bench: cannot write \"%s\"\n", o.frameTimes.c_str());
            return 1;
        }
    }
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace traffic
