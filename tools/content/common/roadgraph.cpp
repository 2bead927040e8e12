/*
 * Builds the road graph of a grid city from its parameters, and moves such graphs to and from JSON
 * text and files. buildRoadGraph places the junctions first, then joins neighbours with edges
 * whose centre lines take their height from the same terrainHeight as the junctions. Loading goes
 * from file to text to a local graph, which must pass validate before it reaches the caller. Ids
 * double as array indices, which is why node and edge are plain bounds-checked lookups and the
 * builder numbers by current array size.
 */
#include "tools/content/common/roadgraph.h"

#include "platform/core/log.h"
#include "platform/core/random.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace content {

using nlohmann::json;

float RoadEdge::length() const {
    float l = 0;
    for (size_t i = 1; i < centre.size(); ++i) l += Vec3::distance(centre[i - 1], centre[i]);
    return l;
}

const RoadNode* RoadGraph::node(int id) const {
    return id >= 0 && size_t(id) < nodes.size() ? &nodes[size_t(id)] : nullptr;
}

const RoadEdge* RoadGraph::edge(int id) const {
    return id >= 0 && size_t(id) < edges.size() ? &edges[size_t(id)] : nullptr;
}

Vec3 rightOf(Vec3 d) {
    return Vec3{d.z, 0, -d.x}.normalised();
}

std::vector<Vec3> RoadGraph::laneLine(const RoadEdge& e, bool forward, int lane) const {
    const int count = forward ? e.lanesForward : e.lanesBackward;
    if (lane < 0 || lane >= count || e.centre.size() < 2) return {};
    std::vector<Vec3> line = e.centre;
    // Turning the line round makes its right-hand side the backward traffic's own right, so one
    // offset formula serves both directions.
    if (!forward) std::reverse(line.begin(), line.end());
    // The half puts the line in the middle of its lane: with 3.5 m lanes, lane 0 runs 1.75 m and
    // lane 1 5.25 m from the centre line. Left-hand traffic flips the sign.
    const float offset = (float(lane) + 0.5f) * e.laneWidth * (driveOnRight ? 1.0f : -1.0f);
    std::vector<Vec3> out(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        // The direction at a point runs from its previous to its next neighbour, which evens out
        // bends; the first and last points use the one segment they have.
        const Vec3 a = line[i == 0 ? 0 : i - 1];
        const Vec3 b = line[i + 1 < line.size() ? i + 1 : i];
        const Vec3 r = rightOf(b - a);
        out[i] = line[i] + r * offset;
    }
    return out;
}

std::string RoadGraph::validate() const {
    std::ostringstream err;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const RoadNode& n = nodes[i];
        if (n.id != int(i)) err << "node " << i << " has id " << n.id << "; ";
        for (int e : n.edges) {
            const RoadEdge* ed = edge(e);
            if (!ed)
                err << "node " << i << " names missing edge " << e << "; ";
            else if (ed->from != n.id && ed->to != n.id)
                err << "node " << i << " lists edge " << e << " that does not end there; ";
        }
    }
    for (size_t i = 0; i < edges.size(); ++i) {
        const RoadEdge& e = edges[i];
        if (e.id != int(i)) err << "edge " << i << " has id " << e.id << "; ";
        if (!node(e.from) || !node(e.to)) {
            err << "edge " << i << " joins a missing node; ";
            // The cross-link check below indexes nodes directly with from and to, so an edge with
            // a missing end must not reach it.
            continue;
        }
        for (int end : {e.from, e.to}) {
            const auto& list = nodes[size_t(end)].edges;
            if (std::find(list.begin(), list.end(), e.id) == list.end())
                err << "edge " << i << " is not listed by node " << end << "; ";
        }
        if (e.lanesForward < 0 || e.lanesBackward < 0 || e.lanesForward + e.lanesBackward == 0)
            err << "edge " << i << " has no lanes; ";
        // The negated comparison also fails a NaN lane width. The 1e-3 absorbs rounding: four
        // lanes of 3.5 m need 14 m, and 13.9995 still passes.
        if (!(e.laneWidth > 0) || e.width + 1e-3f < e.laneWidth * float(e.lanesForward + e.lanesBackward))
            err << "edge " << i << " is narrower than its lanes; ";
        if (e.centre.size() < 2 || !(e.length() > 0.1f)) err << "edge " << i << " has no centre line; ";
    }
    return err.str();
}

// ---------------------------------------------------------------- file

namespace {

json vec(Vec3 v) { return json::array({v.x, v.y, v.z}); }

bool readVec(const json& j, Vec3& v) {
    if (!j.is_array() || j.size() != 3) return false;
    for (const auto& c : j)
        if (!c.is_number()) return false;
    v = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
    return true;
}

template <class T>
bool readNum(const json& o, const char* key, T& out, std::string& error, const std::string& where) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) {
        error = where + ": \"" + key + "\" is missing or not a number";
        return false;
    }
    out = it->get<T>();
    return true;
}

}  // namespace

std::string roadGraphToJsonText(const RoadGraph& g) {
    json doc;
    doc["version"] = 1;
    doc["driveOnRight"] = g.driveOnRight;
    doc["laneWidth"] = g.laneWidth;
    json nodes = json::array();
    for (const RoadNode& n : g.nodes)
        nodes.push_back({{"id", n.id},
                         {"position", vec(n.position)},
                         {"halfSize", json::array({n.halfSizeX, n.halfSizeZ})},
                         {"edges", n.edges}});
    json edges = json::array();
    for (const RoadEdge& e : g.edges) {
        json centre = json::array();
        for (Vec3 p : e.centre) centre.push_back(vec(p));
        edges.push_back({{"id", e.id},
                         {"from", e.from},
                         {"to", e.to},
                         {"lanesForward", e.lanesForward},
                         {"lanesBackward", e.lanesBackward},
                         {"laneWidth", e.laneWidth},
                         {"width", e.width},
                         {"main", e.main},
                         {"bridge", e.bridge},
                         {"centre", centre}});
    }
    doc["nodes"] = nodes;
    doc["edges"] = edges;
    return doc.dump(1);
}

namespace {
bool parseRoadGraph(const std::string& text, RoadGraph& out, std::string& error) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a JSON object";
        return false;
    }
    if (doc.value("version", 0) != 1) {
        error = "unknown version";
        return false;
    }
    RoadGraph g;
    g.driveOnRight = doc.value("driveOnRight", true);
    g.laneWidth = doc.value("laneWidth", 3.5f);
    // Indexing a non-const object adds a null for a missing key, so an absent list is caught by
    // the is_array test below. Adding "edges" does not move "nodes", as the library's default
    // object is a std::map.
    const json& nodes = doc["nodes"];
    const json& edges = doc["edges"];
    if (!nodes.is_array() || !edges.is_array()) {
        error = "\"nodes\" and \"edges\" must be arrays";
        return false;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        const json& o = nodes[i];
        const std::string where = "node " + std::to_string(i);
        RoadNode n;
        // readNum runs only on an object and writes its own error, so an empty error here means
        // the entry was no object. This needs error to be empty on entry, which
        // roadGraphFromJsonText sees to.
        if (!o.is_object() || !readNum(o, "id", n.id, error, where)) {
            if (error.empty()) error = where + " is not an object";
            return false;
        }
        if (!o.contains("position") || !readVec(o["position"], n.position)) {
            error = where + ": bad \"position\"";
            return false;
        }
        const json hs = o.value("halfSize", json::array({0, 0}));
        if (!hs.is_array() || hs.size() != 2 || !hs[0].is_number() || !hs[1].is_number()) {
            error = where + ": bad \"halfSize\"";
            return false;
        }
        n.halfSizeX = hs[0].get<float>();
        n.halfSizeZ = hs[1].get<float>();
        const json es = o.value("edges", json::array());
        for (const json& e : es) {
            if (!e.is_number_integer()) {
                error = where + ": bad edge id";
                return false;
            }
            n.edges.push_back(e.get<int>());
        }
        g.nodes.push_back(std::move(n));
    }
    for (size_t i = 0; i < edges.size(); ++i) {
        const json& o = edges[i];
        const std::string where = "edge " + std::to_string(i);
        RoadEdge e;
        if (!o.is_object()) {
            error = where + " is not an object";
            return false;
        }
        if (!readNum(o, "id", e.id, error, where) || !readNum(o, "from", e.from, error, where) ||
            !readNum(o, "to", e.to, error, where) || !readNum(o, "lanesForward", e.lanesForward, error, where) ||
            !readNum(o, "lanesBackward", e.lanesBackward, error, where) ||
            !readNum(o, "laneWidth", e.laneWidth, error, where) || !readNum(o, "width", e.width, error, where))
            return false;
        e.main = o.value("main", false);
        e.bridge = o.value("bridge", false);
        const json c = o.value("centre", json::array());
        for (const json& p : c) {
            Vec3 v;
            if (!readVec(p, v)) {
                error = where + ": bad centre point";
                return false;
            }
            e.centre.push_back(v);
        }
        g.edges.push_back(std::move(e));
    }
    // Checked on the local graph, so out does not receive one whose ids or links would break the
    // index lookups.
    const std::string bad = g.validate();
    if (!bad.empty()) {
        error = bad;
        return false;
    }
    out = std::move(g);
    return true;
}
}  // namespace

bool roadGraphFromJsonText(const std::string& text, RoadGraph& out, std::string& error) {
    out = RoadGraph{};
    error.clear();
    // Optional keys are read with defaults; one of the wrong type ("main": "yes") makes the
    // JSON library throw, which is a refused file like any other.
    try {
        return parseRoadGraph(text, out, error);
    } catch (const json::exception& e) {
        out = RoadGraph{};
        error = std::string("a value of the wrong type: ") + e.what();
        return false;
    }
}

bool saveRoadGraph(const RoadGraph& graph, const std::string& path) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::trunc);
    out << roadGraphToJsonText(graph) << "\n";
    // Closing flushes the buffer, so a write that fails late, as on a full disk, is seen by the
    // test that follows.
    out.close();
    if (!out) {
        platform::log::error("Road graph: cannot write " + path);
        return false;
    }
    return true;
}

bool loadRoadGraph(const std::string& path, RoadGraph& out) {
    out = RoadGraph{};
    std::ifstream in(path);
    if (!in) {
        platform::log::error("Road graph: cannot open " + path);
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string error;
    if (!roadGraphFromJsonText(ss.str(), out, error)) {
        platform::log::error("Road graph: " + path + ": " + error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the city grid

GridParams gridForCars(int carCount) {
    GridParams p;
    // About 530 m of lane per block; one car per 30 m of lane leaves room to move.
    const double blocks = std::max(0, carCount) * 30.0 / 530.0;
    // Rounds up to a square grid: 1000 cars ask for 56.6 blocks, whose root of 7.5 gives 8 by 8.
    // Up to 441 cars stay at 5 by 5.
    const int side = std::max(5, int(std::ceil(std::sqrt(blocks))));
    p.blocksX = side;
    p.blocksZ = side;
    return p;
}

namespace {

// The grid is centred on the origin: 5 blocks of 120 m have lines from -300 (i = 0) to 300 (i =
// 5), one more line than blocks.
float lineX(const GridParams& p, int i) { return -p.sizeX() * 0.5f + float(i) * p.blockSize; }
float lineZ(const GridParams& p, int j) { return -p.sizeZ() * 0.5f + float(j) * p.blockSize; }
bool mainLine(const GridParams& p, int i, int count) { return i % std::max(1, p.mainEvery) == 0 || i == count; }

struct HillShape {
    float cx, cz, sigma;
};

HillShape hillOf(const GridParams& p) {
    // A fresh generator from the seed on each call gives the same hill every time, which
    // terrainHeight depends on. The x nudge is drawn before z; swapping the draws would move the
    // hill.
    platform::Random rng(p.seed ^ 0x68696c6cu);
    // Over the block next to the far corner from the overpass, nudged by the seed.
    const float cx = lineX(p, p.blocksX - 2) + p.blockSize * 0.5f + rng.range(-15.0f, 15.0f);
    const float cz = lineZ(p, p.blocksZ - 2) + p.blockSize * 0.5f + rng.range(-15.0f, 15.0f);
    return {cx, cz, p.blockSize * 0.68f};
}

float smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

}  // namespace

float terrainHeight(const GridParams& p, float x, float z) {
    if (!p.hill) return 0;
    const HillShape h = hillOf(p);
    const float dx = x - h.cx, dz = z - h.cz;
    // A bell curve: full hillHeight at the centre and about 61 % of it one sigma away, so 6.7 m of
    // 11 m at 81.6 m with 120 m blocks.
    return p.hillHeight * std::exp(-(dx * dx + dz * dz) / (2 * h.sigma * h.sigma));
}

int overpassLineX(const GridParams& p) { return std::min(1, p.blocksX); }
int overpassCrossZ(const GridParams& p) { return p.blocksZ / 2; }

RoadGraph buildRoadGraph(int blocksX, int blocksZ, float blockSize) {
    GridParams p;
    p.blocksX = blocksX;
    p.blocksZ = blocksZ;
    p.blockSize = blockSize;
    return buildRoadGraph(p);
}

RoadGraph buildRoadGraph(const GridParams& p) {
    RoadGraph g;
    g.laneWidth = p.laneWidth;
    const int nx = p.blocksX + 1, nz = p.blocksZ + 1;
    if (p.blocksX < 1 || p.blocksZ < 1 || !(p.blockSize > 30)) {
        platform::log::error("Road graph: a grid needs at least one block of 30 m or more");
        return g;
    }
    // With two blocks each way the crossing lies on inner lines, so there are junctions on both
    // sides of it for the deck and for the street below.
    const bool over = p.overpass && p.blocksX >= 2 && p.blocksZ >= 2;
    const int ox = overpassLineX(p), oz = overpassCrossZ(p);
    auto widthAlongZ = [&](int i) { return float(mainLine(p, i, p.blocksX) ? 4 : 2) * p.laneWidth; };
    auto widthAlongX = [&](int j) { return float(mainLine(p, j, p.blocksZ) ? 4 : 2) * p.laneWidth; };

    std::map<std::pair<int, int>, int> nodeAt;
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            if (over && i == ox && j == oz) continue;   // the deck passes over here
            RoadNode n;
            // Numbered by array size, not by i and j, so leaving out the crossing makes no gap in
            // the ids; nodeAt leads from grid position back to id.
            n.id = int(g.nodes.size());
            const float x = lineX(p, i), z = lineZ(p, j);
            n.position = {x, terrainHeight(p, x, z), z};
            // The axes swap here: the road along z takes up the junction's x extent, and the road
            // along x its z extent.
            n.halfSizeX = widthAlongZ(i) * 0.5f;
            n.halfSizeZ = widthAlongX(j) * 0.5f;
            nodeAt[{i, j}] = n.id;
            g.nodes.push_back(n);
        }

    // Node a must have the smaller x or z, because its end moves up and b's end moves down to
    // reach the junction boundaries; the loops below pass them in rising order. The references
    // into g.nodes stay valid because that array no longer grows.
    auto addEdge = [&](int a, int b, bool alongX, bool isMain, bool bridge) {
        RoadEdge e;
        e.id = int(g.edges.size());
        e.from = a;
        e.to = b;
        e.main = isMain;
        e.bridge = bridge;
        e.lanesForward = e.lanesBackward = isMain ? 2 : 1;
        e.laneWidth = p.laneWidth;
        e.width = float(e.lanesForward + e.lanesBackward) * p.laneWidth;
        const RoadNode& na = g.nodes[size_t(a)];
        const RoadNode& nb = g.nodes[size_t(b)];
        Vec3 s = na.position, t = nb.position;
        if (alongX) {
            s.x += na.halfSizeX;
            t.x -= nb.halfSizeX;
        } else {
            s.z += na.halfSizeZ;
            t.z -= nb.halfSizeZ;
        }
        // Between two-lane crossings in 120 m blocks, 113 m remain after taking off both half
        // widths, cut into 12 pieces of about 9.4 m.
        const float len = Vec3::distance(Vec3{s.x, 0, s.z}, Vec3{t.x, 0, t.z});
        const int pieces = std::max(1, int(std::ceil(len / 10.0f)));
        // A deck is level over the street it crosses and its pavements, and ramps down to both ends.
        const float mid = std::fabs(lineZ(p, oz) - s.z);
        const float flatHalf = widthAlongX(oz) * 0.5f + 14.0f;
        std::vector<float> at;
        for (int k = 0; k <= pieces; ++k) at.push_back(len * float(k) / float(pieces));
        if (bridge) {
            // Make sure the deck's level top and its ends are sampled.
            for (float d : {mid - flatHalf, mid, mid + flatHalf}) at.push_back(std::clamp(d, 0.0f, len));
            // Sorting comes first because unique compares only neighbours and the centre line must
            // run from start to end. Samples under 0.5 m apart are merged.
            std::sort(at.begin(), at.end());
            at.erase(std::unique(at.begin(), at.end(), [](float u, float v) { return std::fabs(u - v) < 0.5f; }),
                     at.end());
            // Merging may have dropped the exact end in favour of a sample just before it; this
            // puts the line back on the far junction's boundary.
            at.back() = len;
        }
        for (float d : at) {
            Vec3 q = Vec3::lerpUnclamped(s, t, d / len);
            q.y = terrainHeight(p, q.x, q.z);
            if (bridge) {
                // Each side has its own ramp length, as the crossing need not be halfway. In the
                // default grid the deck edge is 229.5 m long and crosses at 116.5 m: the lift
                // grows from 0 to the full 11.5 m at 99 m, holds until 134 m and falls to 0 at the
                // end. The max below keeps a short ramp from dividing by zero or less.
                const float ramp = d < mid ? mid : len - mid;
                q.y += p.overpassHeight * smooth((ramp - std::fabs(d - mid)) / std::max(1.0f, ramp - flatHalf));
            }
            e.centre.push_back(q);
        }
        g.nodes[size_t(a)].edges.push_back(e.id);
        g.nodes[size_t(b)].edges.push_back(e.id);
        g.edges.push_back(std::move(e));
    };

    // Roads along x (one per grid line of constant z), then along z.
    for (int j = 0; j < nz; ++j) {
        int prev = -1;
        for (int i = 0; i < nx; ++i) {
            auto it = nodeAt.find({i, j});
            if (it == nodeAt.end()) continue;   // the street runs on under the deck
            // prev survives a missing crossing, so the street under the deck becomes one edge
            // across two blocks.
            if (prev >= 0) addEdge(prev, it->second, true, mainLine(p, j, p.blocksZ), false);
            prev = it->second;
        }
    }
    for (int i = 0; i < nx; ++i) {
        int prev = -1;
        bool skipped = false;
        for (int j = 0; j < nz; ++j) {
            auto it = nodeAt.find({i, j});
            if (it == nodeAt.end()) {
                skipped = true;
                continue;
            }
            // skipped is true only when the missing crossing lay between prev and this node, so
            // just that edge becomes the bridge; clearing it afterwards keeps the next edges on
            // the ground.
            if (prev >= 0) addEdge(prev, it->second, false, mainLine(p, i, p.blocksX), skipped);
            skipped = false;
            prev = it->second;
        }
    }
    return g;
}

}  // namespace content
