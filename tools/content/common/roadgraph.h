// The city's road graph: junctions (nodes) joined by road segments (edges).
// The city generator builds it, writes it beside the city as
// assets/city/roadgraph.json, and the traffic tool turns it into lanes.
//
// File format (all lengths in metres, world coordinates, y up):
//   { "version": 1, "driveOnRight": true, "laneWidth": 3.5,
//     "nodes": [ { "id": 0, "position": [x, y, z], "halfSize": [hx, hz],
//                  "edges": [0, 5, 7] } ],
//     "edges": [ { "id": 0, "from": 0, "to": 1, "lanesForward": 2, "lanesBackward": 2,
//                  "laneWidth": 3.5, "width": 14, "main": true, "bridge": false,
//                  "centre": [[x, y, z], ...] } ] }
//
// - A node's junction area is the box position +- halfSize (x and z); the
//   centre line of every edge starts on the boundary of its `from` node's box
//   and ends on the boundary of its `to` node's box, sampled about every 10 m
//   with the road's height (it climbs hills and overpasses).
// - lanesForward lanes carry traffic from `from` to `to`, lanesBackward the
//   other way. Traffic drives on the right: looking from `from` to `to`, the
//   forward lanes lie right of the centre line, lane 0 nearest to it.
// - Ids equal the indices in their arrays.
#pragma once

#include "platform/core/math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace content {

using platform::Vec3;

struct RoadNode {
    int id = 0;
    Vec3 position;                 // centre of the junction, on the road surface
    float halfSizeX = 0, halfSizeZ = 0;
    std::vector<int> edges;        // ids of the edges that meet here
    bool isJunction() const { return edges.size() >= 3; }
};

struct RoadEdge {
    int id = 0;
    int from = 0, to = 0;          // node ids
    int lanesForward = 1, lanesBackward = 1;
    float laneWidth = 3.5f;
    float width = 7.0f;            // kerb to kerb
    bool main = false;             // a main road (two lanes each way)
    bool bridge = false;           // carried on an overpass deck
    std::vector<Vec3> centre;      // centre line, from the `from` junction to the `to` junction
    float length() const;          // along the centre line
};

struct RoadGraph {
    bool driveOnRight = true;
    float laneWidth = 3.5f;
    std::vector<RoadNode> nodes;
    std::vector<RoadEdge> edges;

    const RoadNode* node(int id) const;
    const RoadEdge* edge(int id) const;

    // Centre line of one lane, in its driving direction: `forward` picks the
    // from -> to lanes, `lane` counts from the centre line outward (0-based).
    // Empty when the lane does not exist.
    std::vector<Vec3> laneLine(const RoadEdge& e, bool forward, int lane) const;

    // Checks the invariants the readers rely on (ids, node/edge cross links,
    // lane counts, widths, at least two centre points). "" when sound.
    std::string validate() const;
};

// Horizontal right of a direction (left-handed, y up): right((0,0,1)) = (1,0,0).
Vec3 rightOf(Vec3 direction);

// Reading and writing the file. Load failures log an error naming the file
// and what is wrong, and leave `out` empty.
bool saveRoadGraph(const RoadGraph& graph, const std::string& path);
bool loadRoadGraph(const std::string& path, RoadGraph& out);
std::string roadGraphToJsonText(const RoadGraph& graph);
bool roadGraphFromJsonText(const std::string& text, RoadGraph& out, std::string& error);

// ---------------------------------------------------------------- the city grid

// Shape of a generated city: a grid of square blocks between straight roads.
struct GridParams {
    int blocksX = 5, blocksZ = 5;  // blocks along x and z
    float blockSize = 120.0f;      // distance between neighbouring road centre lines
    int mainEvery = 3;             // every n-th grid line (and the outer ring) is a main road
    float laneWidth = 3.5f;
    uint64_t seed = 20261223;
    bool hill = true;              // a hill the roads climb over
    bool overpass = true;          // one road crosses another on a raised deck
    float hillHeight = 11.0f;
    // Deck surface above the street under it: traffic finds its height with a ray from 10 m above
    // its lane, so the deck must stand clear of that or cars under it would snap up onto it.
    float overpassHeight = 11.5f;

    float sizeX() const { return float(blocksX) * blockSize; }
    float sizeZ() const { return float(blocksZ) * blockSize; }
};

// A grid big enough for this many traffic cars to spread out (at least 5 x 5 blocks).
GridParams gridForCars(int carCount);

// Height of the ground (and of the roads that are not on a deck) at (x, z).
float terrainHeight(const GridParams& p, float x, float z);

// Grid lines the overpass uses: the deck runs along grid line x = overpassLineX()
// (a line of constant x) and crosses line z = overpassCrossZ() without a junction.
int overpassLineX(const GridParams& p);
int overpassCrossZ(const GridParams& p);

// The graph of a grid (no scene objects): deterministic from the parameters.
RoadGraph buildRoadGraph(const GridParams& p);
RoadGraph buildRoadGraph(int blocksX, int blocksZ, float blockSize);

}  // namespace content
