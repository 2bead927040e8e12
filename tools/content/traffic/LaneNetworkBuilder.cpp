#include "tools/content/traffic/LaneNetworkBuilder.h"

#include "platform/core/log.h"
#include "tools/content/common/roadgraph.h"
#include "traffic/LaneBezierHandler.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace platform;

namespace traffic {

namespace {

constexpr float kMaxPieceLength = 40.0f;   // longest straight lane piece along a road
constexpr float kStraightAngle = 30.0f;    // degrees: a movement this close to straight on is "straight"
constexpr float kUTurnAngle = 150.0f;      // degrees: beyond this a movement is a U-turn

constexpr float kJunctionSetback = 3.0f;   // metres a lane stops short of a junction
// Metres a lane stops short of a bend. Without it the inner curve of a right-angled bend
// was about 2.5 m long, and a car waiting at the end of the lane before it stood on the
// car that had just left the curve (a lane's look-ahead reaches into the next lane only).
constexpr float kBendSetback = 3.0f;

Vec3 flat(Vec3 v) { return Vec3(v.x, 0, v.z).normalised(); }

// Shortens a polyline by `d` from its end (never below a tenth of its length).
void trimEnd(std::vector<Vec3>& line, float d) {
    float total = 0;
    for (size_t i = 1; i < line.size(); ++i) total += (line[i] - line[i - 1]).length();
    d = std::min(d, total * 0.1f);
    while (line.size() >= 2 && d > 0) {
        Vec3& b = line.back();
        const Vec3 a = line[line.size() - 2];
        const float seg = (b - a).length();
        if (seg > d) {
            b = a + (b - a) * ((seg - d) / seg);
            return;
        }
        d -= seg;
        line.pop_back();
    }
}

Quat directionAt(const LaneBezierHandler& lane, float t) {
    Vec3 v = lane.GetVelocity(t);
    if (v.sqrLength() < 1e-8f) v = lane.GetPoint(3) - lane.GetPoint(0);
    if (v.sqrLength() < 1e-8f) v = Vec3::forward();
    return Quat::lookRotation(v, Vec3::up());
}

// One lane of one road piece, addressed in the map.
struct LaneRef {
    int road = -1, lane = -1;
};

// The lanes of one direction of one graph edge: the pieces in driving order, each
// with one lane per graph lane (index k counted from the centre line).
struct DirectedRoad {
    std::vector<int> pieces;           // road indices in the map, in driving order
    int lanes = 0;
    std::vector<Vec3> startPoint, endPoint;   // per graph lane k: first and last point
    Vec3 startDir, endDir;             // driving direction at the first and last point (ground plane)
    int laneIndex(int k) const { return lanes - 1 - k; }   // kerb lane first within a road
};

class Builder {
public:
    Builder(const content::RoadGraph& g, Transform& parent, MapTrafficData& map) : m_g(g), m_parent(parent), m_map(map) {}

    bool run(LaneNetworkStats* stats) {
        const std::string problem = m_g.validate();
        if (!problem.empty()) {
            log::error("Lane network: the road graph is unusable: " + problem);
            return false;
        }
        m_forward.resize(m_g.edges.size());
        m_backward.resize(m_g.edges.size());
        for (const content::RoadEdge& e : m_g.edges) {
            buildDirection(e, true, m_forward[size_t(e.id)]);
            buildDirection(e, false, m_backward[size_t(e.id)]);
        }
        for (const content::RoadNode& n : m_g.nodes) buildNode(n);
        m_map.RoadCount = int32_t(m_map.RoadData.size());
        if (stats) *stats = m_stats;
        return true;
    }

private:
    TrafficLaneData& lane(LaneRef r) { return m_map.RoadData[size_t(r.road)].Lanes[size_t(r.lane)]; }

    int newRoad(const std::string& name, int intersectionId, GameObject*& obj) {
        obj = GameObject::create(name);
        obj->transform().setParent(&m_parent, false);
        TrafficRoadData road;
        road.RoadObj = Ref<GameObject>(obj);
        road.IntersectionID = intersectionId;
        m_map.RoadData.push_back(std::move(road));
        ++m_stats.roads;
        return int(m_map.RoadData.size()) - 1;
    }

    LaneRef addLane(int roadIndex, GameObject& roadObj, Vec3 a, Vec3 b, const std::vector<Vec3>& controls) {
        TrafficRoadData& road = m_map.RoadData[size_t(roadIndex)];
        const int index = int(road.Lanes.size());
        LaneBezierHandler* h = makeLaneObject(&roadObj.transform(), "Lane " + std::to_string(index), a, b, controls);
        TrafficLaneData l;
        l.StartLane = Ref<Transform>(&h->transform());
        l.EndLane = h->EndPoint;
        l.Bezier = Ref<LaneBezierHandler>(h);
        l.RoadID = roadIndex;
        l.WaitForClearIntersection = h->WaitForClearIntersection;
        l.DontWaitForThisLane = h->DontWaitForThisLane;
        road.Lanes.push_back(std::move(l));
        road.LaneCount = int32_t(road.Lanes.size());
        ++m_stats.lanes;
        return {roadIndex, index};
    }

    void link(LaneRef from, LaneRef to) {
        TrafficLaneData& l = lane(from);
        l.JointLanes.push_back(JointLaneData(to.road, to.lane));
        l.JointLaneCount = int32_t(l.JointLanes.size());
        if (LaneBezierHandler* h = l.Bezier.get())
            if (LaneBezierHandler* t = lane(to).Bezier.get()) h->JointLanes.push_back(Ref<Transform>(&t->transform()));
        ++m_stats.links;
    }

    void buildDirection(const content::RoadEdge& e, bool forward, DirectedRoad& out) {
        out.lanes = forward ? e.lanesForward : e.lanesBackward;
        if (out.lanes <= 0) return;
        std::vector<std::vector<Vec3>> lines;
        // Lanes stop short of a junction by half a car and a margin, so a car waiting at a
        // lane end, or just out of the junction, stands clear of the paths across it; and
        // short of a bend, so the curve round it is not shorter than a car.
        const int startNode = forward ? e.from : e.to, endNode = forward ? e.to : e.from;
        auto setback = [&](int node) {
            const content::RoadNode& n = m_g.nodes[size_t(node)];
            return n.isJunction() ? kJunctionSetback : (n.edges.size() == 2 ? kBendSetback : 0.0f);
        };
        const float startSetback = setback(startNode), endSetback = setback(endNode);
        for (int k = 0; k < out.lanes; ++k) {
            std::vector<Vec3> line = m_g.laneLine(e, forward, k);
            if (endSetback > 0) trimEnd(line, endSetback);
            if (startSetback > 0) {
                std::reverse(line.begin(), line.end());
                trimEnd(line, startSetback);
                std::reverse(line.begin(), line.end());
            }
            lines.push_back(std::move(line));
        }
        const std::vector<Vec3>& ref = lines[0];
        if (ref.size() < 2) {
            out.lanes = 0;
            return;
        }
        // Cut points: indices along the line so that no piece is longer than kMaxPieceLength.
        std::vector<size_t> cuts{0};
        float run = 0;
        for (size_t i = 1; i < ref.size(); ++i) {
            const float seg = (ref[i] - ref[i - 1]).length();
            if (run + seg > kMaxPieceLength && cuts.back() != i - 1) {
                cuts.push_back(i - 1);
                run = 0;
            }
            run += seg;
        }
        if (cuts.back() != ref.size() - 1) cuts.push_back(ref.size() - 1);

        const std::string base = "Road " + std::to_string(e.id) + (forward ? "F" : "B");
        std::vector<LaneRef> prev;
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            GameObject* obj = nullptr;
            const int r = newRoad(base + " " + std::to_string(c), -1, obj);
            out.pieces.push_back(r);
            std::vector<LaneRef> here(size_t(out.lanes));
            for (int idx = 0; idx < out.lanes; ++idx) {
                const int k = out.laneIndex(idx);   // kerb lane first
                const auto& line = lines[size_t(k)];
                here[size_t(k)] = addLane(r, *obj, line[cuts[c]], line[cuts[c + 1]], {});
            }
            if (!prev.empty())
                for (int k = 0; k < out.lanes; ++k) link(prev[size_t(k)], here[size_t(k)]);
            prev = here;
        }
        for (int k = 0; k < out.lanes; ++k) {
            out.startPoint.push_back(lines[size_t(k)].front());
            out.endPoint.push_back(lines[size_t(k)].back());
        }
        out.startDir = flat(ref[1] - ref[0]);
        out.endDir = flat(ref[ref.size() - 1] - ref[ref.size() - 2]);
    }

    LaneRef firstLane(const DirectedRoad& d, int k) const { return {d.pieces.front(), d.laneIndex(k)}; }
    LaneRef lastLane(const DirectedRoad& d, int k) const { return {d.pieces.back(), d.laneIndex(k)}; }

    // A connecting curve from the end of one lane to the start of another.
    static std::vector<Vec3> connectorControls(Vec3 a, Vec3 dirA, Vec3 b, Vec3 dirB, bool straight) {
        if (straight) return {};
        const float reach = std::max(1.0f, Vec3::distance(a, b) * 0.45f);
        return {a + dirA * reach, b - dirB * reach};
    }

    void buildNode(const content::RoadNode& n) {
        std::vector<const DirectedRoad*> in, out;
        for (int eid : n.edges) {
            const content::RoadEdge& e = m_g.edges[size_t(eid)];
            const DirectedRoad& f = m_forward[size_t(eid)];
            const DirectedRoad& b = m_backward[size_t(eid)];
            if (e.to == n.id && f.lanes > 0) in.push_back(&f);
            if (e.from == n.id && b.lanes > 0) in.push_back(&b);
            if (e.from == n.id && f.lanes > 0) out.push_back(&f);
            if (e.to == n.id && b.lanes > 0) out.push_back(&b);
        }
        if (in.empty() || out.empty()) return;
        const bool junction = n.isJunction();
        const bool deadEnd = n.edges.size() == 1;
        GameObject* obj = nullptr;
        const std::string name = (junction ? "Junction " : (deadEnd ? "DeadEnd " : "Bend ")) + std::to_string(n.id);
        const int road = newRoad(name, junction ? n.id : -1, obj);
        if (junction) ++m_stats.junctions;

        for (const DirectedRoad* ri : in) {
            for (const DirectedRoad* ro : out) {
                const float angle = Vec3::signedAngle(ri->endDir, ro->startDir, Vec3::up());
                const bool uTurn = std::fabs(angle) > kUTurnAngle;
                if (uTurn != deadEnd) continue;            // U-turns only at dead ends
                if (ri->pieces.empty() || ro->pieces.empty()) continue;
                const bool straight = std::fabs(angle) < kStraightAngle;
                for (int k = 0; k < ri->lanes; ++k) {
                    int target;
                    if (!junction || straight) {
                        target = std::min(k, ro->lanes - 1);
                    } else if (angle < 0) {                 // left turn: from and into the centre lane
                        if (k != 0) continue;
                        target = 0;
                    } else {                                // right turn: from and into the kerb lane
                        if (k != ri->lanes - 1) continue;
                        target = ro->lanes - 1;
                    }
                    const Vec3 a = ri->endPoint[size_t(k)];
                    const Vec3 b = ro->startPoint[size_t(target)];
                    const LaneRef c = addLane(road, *obj, a, b, connectorControls(a, ri->endDir, b, ro->startDir, straight));
                    TrafficLaneData& cl = lane(c);
                    if (junction) {
                        cl.WaitForClearIntersection = true;
                        if (LaneBezierHandler* h = cl.Bezier.get()) {
                            h->IsIntersection = true;
                            h->WaitForClearIntersection = true;
                        }
                    }
                    link(lastLane(*ri, k), c);
                    link(c, firstLane(*ro, target));
                }
            }
        }
        // A lane that found no way on (a road meeting the node at an odd angle) turns back.
        for (const DirectedRoad* ri : in) {
            for (int k = 0; k < ri->lanes; ++k) {
                const LaneRef end = lastLane(*ri, k);
                if (lane(end).JointLaneCount > 0) continue;
                const DirectedRoad* best = nullptr;
                float bestAngle = 1e9f;
                for (const DirectedRoad* ro : out) {
                    const float a = std::fabs(Vec3::signedAngle(ri->endDir, ro->startDir, Vec3::up()));
                    if (a < bestAngle) { bestAngle = a; best = ro; }
                }
                if (!best) continue;
                const int target = std::min(k, best->lanes - 1);
                const Vec3 a = ri->endPoint[size_t(k)];
                const Vec3 b = best->startPoint[size_t(target)];
                const LaneRef c = addLane(road, *obj, a, b, connectorControls(a, ri->endDir, b, best->startDir, false));
                if (junction) {
                    lane(c).WaitForClearIntersection = true;
                    if (LaneBezierHandler* h = lane(c).Bezier.get()) h->WaitForClearIntersection = true;
                }
                link(end, c);
                link(c, firstLane(*best, target));
            }
        }
        if (junction) buildConflictTable(m_map.RoadData[size_t(road)]);
        if (m_map.RoadData[size_t(road)].Lanes.empty()) {
            destroy(obj);
            m_map.RoadData.pop_back();
            --m_stats.roads;
            if (junction) --m_stats.junctions;
        }
    }

    // Two paths of a junction exclude each other when their curves come closer than a
    // car's width plus a margin anywhere (they cross, merge into one lane or leave the
    // same lane); each path lists itself too. Side-by-side paths a lane apart do not.
    static void buildConflictTable(TrafficRoadData& road) {
        constexpr int kSamples = 32;
        // Centre-line distances below which two cars may touch: side by side and heading
        // the same way a lane apart is clear; at an angle more room is kept. (More still,
        // 4-4.8 m, measured worse: paths that need not wait did, and queues locked again.)
        constexpr float kParallelClearance = 2.6f, kAngledClearance = 3.5f;
        struct Sample {
            Vec3 p, dir;
        };
        std::vector<std::vector<Sample>> pts(road.Lanes.size());
        for (size_t i = 0; i < road.Lanes.size(); ++i) {
            const LaneBezierHandler* h = road.Lanes[i].Bezier.get();
            if (!h) continue;
            for (int s = 0; s <= kSamples; ++s) {
                const float t = float(s) / float(kSamples);
                pts[i].push_back({h->GetPosition(t, true), flat(h->GetVelocity(t))});
            }
        }
        auto near = [&](size_t a, size_t b) {
            for (const Sample& p : pts[a])
                for (const Sample& q : pts[b]) {
                    const float d2 = Vec3(p.p.x - q.p.x, 0, p.p.z - q.p.z).sqrLength();
                    const bool parallel = Vec3::dot(p.dir, q.dir) > 0.94f;
                    const float c = parallel ? kParallelClearance : kAngledClearance;
                    if (d2 < c * c) return true;
                }
            return false;
        };
        for (size_t i = 0; i < road.Lanes.size(); ++i) {
            std::vector<int32_t>& table = road.Lanes[i].ConflictLanes;
            table.clear();
            for (size_t k = 0; k < road.Lanes.size(); ++k)
                if (k == i || near(i, k)) table.push_back(int32_t(k));
        }
    }

    const content::RoadGraph& m_g;
    Transform& m_parent;
    MapTrafficData& m_map;
    std::vector<DirectedRoad> m_forward, m_backward;
    LaneNetworkStats m_stats;
};

}  // namespace

void bakeLaneCurve(LaneBezierHandler& lane) {
    // SetPoint refreshes the cached points from the objects.
    lane.SetPoint(0, lane.transform().position());
    lane.CachedLength = 0;
    lane.GetLength(10, true);
    for (int i = 0; i < 6; ++i) lane.CachedDir[size_t(i)] = directionAt(lane, float(i) / 5.0f);
}

LaneBezierHandler* makeLaneObject(Transform* parent, const std::string& name, Vec3 start, Vec3 end,
                                  const std::vector<Vec3>& controls) {
    GameObject* obj = GameObject::create(name);
    if (parent) obj->transform().setParent(parent, false);
    obj->transform().setPosition(start);
    GameObject* endObj = GameObject::create("End");
    endObj->transform().setParent(&obj->transform(), false);
    endObj->transform().setPosition(end);
    auto* h = obj->addComponent<LaneBezierHandler>();
    h->IsStartPoint = true;
    h->EndPoint = Ref<Transform>(&endObj->transform());
    for (size_t i = 0; i < controls.size(); ++i) {
        GameObject* c = GameObject::create("Bezier " + std::to_string(i));
        c->transform().setParent(&obj->transform(), false);
        c->transform().setPosition(controls[i]);
        h->BezierPoints.push_back(Ref<Transform>(&c->transform()));
    }
    bakeLaneCurve(*h);
    return h;
}

bool buildLaneNetwork(const content::RoadGraph& graph, Transform& parent, MapTrafficData& map, LaneNetworkStats* stats) {
    Builder b(graph, parent, map);
    return b.run(stats);
}

}  // namespace traffic
