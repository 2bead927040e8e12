// Builds the lane network of a road graph: lane objects (each a LaneBezierHandler
// with its end point and control points as children) and the map's roads,
// lanes and links. Used by the content tool (which saves the result), the
// traffic benchmark and tests. Internal to the traffic code; no stability promise.
//
// The network it makes:
//  - every road segment of the graph carries lanes in both directions, cut into
//    pieces of at most ~40 m of straight lane (so lanes follow hills); each piece
//    and direction is an ordinary road whose lanes run kerb (index 0) to centre;
//  - a junction (three or more roads meet) is one intersection road whose lanes
//    are the straight, left and right paths across it (cubic curves for turns);
//    every path there is a WaitForClearIntersection lane with a conflict table
//    (ConflictLanes): the paths whose curves cross it, merge with it or leave the
//    same lane. A car enters a path only when none of those holds a car, the path's
//    own first spacing is free and its exit lane has room for it and the cars ahead
//    of it on the path (it never stops inside the junction waiting to leave), so paths
//    that do not meet run at once;
//  - a bend (two roads meet) is an ordinary road of connecting curves (the lanes
//    stop 3 m short of it too, so no curve is shorter than a car), a dead end
//    an ordinary road of U-turns;
//  - every lane end has a link; CachedLength and the six CachedDir rotations come
//    from the curve (forward along travel, up world up).
#pragma once

#include "traffic/TrafficTypes.h"

#include <string>
#include <vector>

namespace content {
struct RoadGraph;
}
class LaneBezierHandler;

namespace traffic {

// A lane object at `start` with its end point and up to two control points, under
// `parent` (or at the root when null), with points, length and directions baked.
LaneBezierHandler* makeLaneObject(platform::Transform* parent, const std::string& name, platform::Vec3 start,
                                  platform::Vec3 end, const std::vector<platform::Vec3>& controls = {});

// Recomputes CachedPoints, CachedLength and CachedDir from the lane's objects.
void bakeLaneCurve(LaneBezierHandler& lane);

struct LaneNetworkStats {
    int roads = 0, lanes = 0, links = 0, junctions = 0;
};

// Appends the network of `graph` to `map` (roads after those already there), with
// the lane objects under `parent`. False, with an error line, when the graph is unusable.
bool buildLaneNetwork(const content::RoadGraph& graph, platform::Transform& parent, MapTrafficData& map,
                      LaneNetworkStats* stats = nullptr);

}  // namespace traffic
