/*
 * Builds road graphs and tests their geometry, their JSON form and their size. The grid graphs
 * come from buildRoadGraph and a GridParams, while the lane test puts one together by hand so that
 * its offsets are exact. An empty string from validate() means a consistent graph, and edges refer
 * to their nodes by index. The parser is fed small documents joined from strings, each broken in
 * one way, and must leave its output empty when it refuses one.
 */
#include "platform/core/log.h"
#include "tools/content/common/roadgraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace content;
using platform::Vec3;

namespace {

// The pointer goes into g.edges, so it holds only while that graph lives unchanged. Null means no
// edge is a bridge.
const RoadEdge* bridgeOf(const RoadGraph& g) {
    for (const RoadEdge& e : g.edges)
        if (e.bridge) return &e;
    return nullptr;
}

}  // namespace

TEST(RoadGraph, CityGridHasJunctionsMainRoadsAnOverpassAndAHill) {
    const GridParams p;
    const RoadGraph g = buildRoadGraph(p);
    EXPECT_EQ(g.validate(), "");
    // Six lines each way would cross at 36 places; one fewer leaves 35 nodes.
    EXPECT_EQ(g.nodes.size(), size_t(6 * 6 - 1));   // the deck crossing has no junction

    int mainEdges = 0;
    for (const RoadEdge& e : g.edges) {
        EXPECT_EQ(e.lanesForward, e.lanesBackward);
        EXPECT_EQ(e.lanesForward, e.main ? 2 : 1);
        // Doubling the forward lanes counts both directions, which holds because the two counts
        // were just compared. A main road has 2 * 2 = 4 lane widths, a side street 2.
        EXPECT_FLOAT_EQ(e.width, float(e.lanesForward * 2) * e.laneWidth);
        mainEdges += e.main;
        // The centre line starts and ends on the junction boxes' boundaries.
        const RoadNode& a = g.nodes[size_t(e.from)];
        // from and to index straight into nodes, so a node's place in the vector must match its
        // id.
        const RoadNode& b = g.nodes[size_t(e.to)];
        const Vec3 s = e.centre.front(), t = e.centre.back();
        // The larger of the two overshoots is 0 on the box's edge, negative inside and positive
        // outside. For a 3 by 3 half size at the origin, the point (3, 0, 1) gives max(0, -2) = 0.
        EXPECT_NEAR(std::max(std::fabs(s.x - a.position.x) - a.halfSizeX, std::fabs(s.z - a.position.z) - a.halfSizeZ),
                    0, 1e-3f);
        EXPECT_NEAR(std::max(std::fabs(t.x - b.position.x) - b.halfSizeX, std::fabs(t.z - b.position.z) - b.halfSizeZ),
                    0, 1e-3f);
        // Starts at 1 because each step looks back at the point before it.
        for (size_t k = 1; k < e.centre.size(); ++k)
            EXPECT_LE(Vec3::distance(e.centre[k - 1], e.centre[k]), 10.5f);
    }
    // The two bounds together demand a mix: some main roads, but not every edge.
    EXPECT_GT(mainEdges, 0);
    EXPECT_LT(mainEdges, int(g.edges.size()));
    int junctions = 0;
    for (const RoadNode& n : g.nodes) junctions += n.isJunction();
    EXPECT_GE(junctions, 12);

    // The deck rises well clear of the street it crosses, which runs on without a junction.
    const RoadEdge* deck = bridgeOf(g);
    // Fatal on null, since the deck is dereferenced from here on.
    ASSERT_NE(deck, nullptr);
    // The deck's first x serves for its whole length, and z counts blocks from the city's -z
    // border. With a sizeZ() of 500, blocks of 100 and index 2, z is -250 + 200 = -50.
    const Vec3 crossing{deck->centre.front().x, 0, -p.sizeZ() * 0.5f + float(overpassCrossZ(p)) * p.blockSize};
    for (Vec3 q : deck->centre)
        if (std::fabs(q.z - crossing.z) < 15) {
            // Measured from the ground below each point, not from zero, because the terrain itself
            // rises and falls. Points no more than 10.5 apart cannot step over this 30 wide
            // window; those beyond it may be lower.
            EXPECT_NEAR(q.y - terrainHeight(p, q.x, q.z), p.overpassHeight, 0.01f);
        }
    // Both heights are set to 0 so that only the distance on the map counts, not the height of the
    // hill.
    for (const RoadNode& n : g.nodes)
        EXPECT_GT(Vec3::distance(Vec3{n.position.x, 0, n.position.z}, Vec3{crossing.x, 0, crossing.z}), 50);
    // The street must be one edge that starts left of the deck and ends right of it. Had it been
    // split at the crossing, neither half would span it.
    bool streetUnder = false;
    for (const RoadEdge& e : g.edges)
        if (!e.bridge && std::fabs(e.centre.front().z - crossing.z) < 0.01f && e.centre.front().x < crossing.x &&
            e.centre.back().x > crossing.x)
            streetUnder = true;
    EXPECT_TRUE(streetUnder);

    // Roads climb and fall: heights differ by metres across the city.
    float lo = 1e9f, hi = -1e9f;
    // lo and hi start beyond any real height, so the first node replaces both.
    for (const RoadNode& n : g.nodes) {
        lo = std::min(lo, n.position.y);
        hi = std::max(hi, n.position.y);
    }
    EXPECT_GT(hi - lo, 5);
}

TEST(RoadGraph, LanesKeepToTheRight) {
    RoadGraph g;
    RoadNode a, b;
    a.id = 0;
    b.id = 1;
    // Both end nodes must list the edge, or validate() would reject the graph.
    a.edges = b.edges = {0};
    RoadEdge e;
    e.from = 0;
    e.to = 1;
    e.lanesForward = 2;
    e.lanesBackward = 1;
    e.laneWidth = 3.5f;
    // Two lanes forward and one back, 3 * 3.5 = 10.5.
    e.width = 10.5f;
    e.centre = {{0, 0, 0}, {10, 1, 0}, {20, 2, 0}};   // heading +x, climbing
    g.nodes = {a, b};
    g.edges = {e};
    ASSERT_EQ(g.validate(), "");

    struct Case {
        bool forward;
        int lane;
        float z;        // right of +x is -z
        float firstX;
    };
    // A lane's middle lies (lane + 0.5) * laneWidth from the centre line: 1.75 for lane 0 and 5.25
    // for lane 1. The backward lane lies on the other side and starts at x = 20, because its
    // points run in the direction of travel.
    for (const Case& c : {Case{true, 0, -1.75f, 0}, Case{true, 1, -5.25f, 0}, Case{false, 0, 1.75f, 20}}) {
        const auto line = g.laneLine(g.edges[0], c.forward, c.lane);
        ASSERT_EQ(line.size(), 3u);
        EXPECT_NEAR(line.front().x, c.firstX, 1e-4f);
        // Index 1 is the middle of three points, so its height is the same in either direction.
        EXPECT_NEAR(line[1].y, 1, 1e-4f);
        for (Vec3 q : line) EXPECT_NEAR(q.z, c.z, 1e-4f);
    }
    // The only backward lane is 0, so 1 is past the end. A lane out of range gives an empty line.
    EXPECT_TRUE(g.laneLine(g.edges[0], false, 1).empty());
    EXPECT_TRUE(g.laneLine(g.edges[0], true, -1).empty());
    EXPECT_EQ(rightOf({0, 0, 1}), Vec3(1, 0, 0));
}

TEST(RoadGraph, FileRoundTripAndBadFilesAreRefused) {
    const RoadGraph g = buildRoadGraph(GridParams{});
    // The process id keeps test runs side by side from sharing a file.
    const auto file = std::filesystem::temp_directory_path() / ("kb_roadgraph_" + std::to_string(::getpid()) + ".json");
    ASSERT_TRUE(saveRoadGraph(g, file.string()));
    RoadGraph back;
    ASSERT_TRUE(loadRoadGraph(file.string(), back));
    // Comparing the written text covers each field the writer puts out, without an equality
    // operator on the graph.
    EXPECT_EQ(roadGraphToJsonText(back), roadGraphToJsonText(g));
    std::filesystem::remove(file);

    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    // The nodes stand 50 apart with a half size of 3, so a centre line between their boxes runs
    // from x = 3 to x = 47.
    const std::string node0 = R"({"id":0,"position":[0,0,0],"halfSize":[3,3],"edges":[0]})";
    const std::string node1 = R"({"id":1,"position":[50,0,0],"halfSize":[3,3],"edges":[0]})";
    // The nodes come in already joined by commas.
    auto doc = [&](const std::string& nodes, const std::string& edge) {
        return R"({"version":1,"nodes":[)" + nodes + R"(],"edges":[)" + edge + "]}";
    };
    const std::string good = R"({"id":0,"from":0,"to":1,"lanesForward":1,"lanesBackward":1,"laneWidth":3.5,"width":7,"centre":[[3,0,0],[47,0,0]]})";
    RoadGraph tmp;
    std::string error;
    // The unbroken document must load first, so that each case below fails for its own change and
    // not for a slip in these strings.
    ASSERT_TRUE(roadGraphFromJsonText(doc(node0 + "," + node1, good), tmp, error)) << error;

    // The third field is a piece of the expected message. In the narrow case four lanes need 4 *
    // 3.5 = 14, but the width says 7.
    const std::vector<Case> cases = {
        {"not JSON", "{nodes", "not a JSON object"},
        {"old version", R"({"version":0,"nodes":[],"edges":[]})", "version"},
        {"missing node", doc(node0, good), "missing node"},
        {"edge not listed", doc(node0 + R"(,{"id":1,"position":[50,0,0],"halfSize":[3,3],"edges":[]})", good),
         "not listed by node 1"},
        {"no lanes", doc(node0 + "," + node1, R"({"id":0,"from":0,"to":1,"lanesForward":0,"lanesBackward":0,"laneWidth":3.5,"width":7,"centre":[[3,0,0],[47,0,0]]})"),
         "no lanes"},
        {"too narrow", doc(node0 + "," + node1, R"({"id":0,"from":0,"to":1,"lanesForward":2,"lanesBackward":2,"laneWidth":3.5,"width":7,"centre":[[3,0,0],[47,0,0]]})"),
         "narrower"},
        {"one centre point", doc(node0 + "," + node1, R"({"id":0,"from":0,"to":1,"lanesForward":1,"lanesBackward":1,"laneWidth":3.5,"width":7,"centre":[[3,0,0]]})"),
         "no centre line"},
        {"lane count a string", doc(node0 + "," + node1, R"({"id":0,"from":0,"to":1,"lanesForward":"1","lanesBackward":1,"laneWidth":3.5,"width":7,"centre":[[3,0,0],[47,0,0]]})"),
         "lanesForward"},
        {"optional flag a string", doc(node0 + "," + node1, R"({"id":0,"from":0,"to":1,"lanesForward":1,"lanesBackward":1,"laneWidth":3.5,"width":7,"main":"yes","centre":[[3,0,0],[47,0,0]]})"),
         "wrong type"},
        {"version a string", R"({"version":"1","nodes":[],"edges":[]})", "wrong type"},
    };
    for (const Case& c : cases) {
        RoadGraph out;
        std::string err;
        EXPECT_FALSE(roadGraphFromJsonText(c.text, out, err)) << c.what;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
        EXPECT_TRUE(out.nodes.empty() && out.edges.empty()) << c.what;
    }
    // Capturing has to begin before the load, or the logged path would be missed.
    platform::log::Capture cap;
    EXPECT_FALSE(loadRoadGraph("/nonexistent/roadgraph.json", back));
    EXPECT_TRUE(cap.containsSubstring("/nonexistent/roadgraph.json"));
}

TEST(RoadGraph, DeterministicAndSizedToTheCarCount) {
    GridParams p;
    EXPECT_EQ(roadGraphToJsonText(buildRoadGraph(p)), roadGraphToJsonText(buildRoadGraph(p)));
    GridParams other = p;
    other.seed = p.seed + 1;
    const RoadGraph a = buildRoadGraph(p), b = buildRoadGraph(other);
    // The seed leaves the number of edges alone.
    EXPECT_EQ(a.edges.size(), b.edges.size());
    EXPECT_NE(roadGraphToJsonText(a), roadGraphToJsonText(b));   // the hill moves with the seed

    for (int cars : {50, 1000, 10000}) {
        const GridParams g = gridForCars(cars);
        const RoadGraph graph = buildRoadGraph(g);
        double laneMetres = 0;
        // A 100 m edge with two lanes each way adds 400 lane metres. At 30 per car, 10000 cars
        // need at least 300000.
        for (const RoadEdge& e : graph.edges) laneMetres += e.length() * (e.lanesForward + e.lanesBackward);
        EXPECT_GE(laneMetres / cars, 30) << cars;
        EXPECT_GE(g.blocksX, 5);
    }
    // Few cars do not shrink the grid below five blocks.
    EXPECT_EQ(gridForCars(50).blocksX, 5);
}
