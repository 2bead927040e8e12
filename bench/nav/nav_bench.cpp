// Nav mesh queries on the checked-in city (assets/city/navmesh.bin): a path
// corner to corner across the city, the nearest point, and the nearest edge.
#include "platform/nav/nav.h"
#include "tools/content/common/roadgraph.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace platform;

namespace {

// Both files must load: the queries run on the mesh, while the road graph supplies their start and
// end points. If either fails the process exits with 1, so no benchmark runs on an empty city.
struct City {
    NavMeshData mesh;
    content::RoadGraph graph;
    City() {
        if (!mesh.load(std::string(KB_ASSETS_DIR) + "/city/navmesh.bin") ||
            !content::loadRoadGraph(std::string(KB_ASSETS_DIR) + "/city/roadgraph.json", graph)) {
            std::fprintf(stderr, "the city's nav mesh or road graph is missing\n");
            std::exit(1);
        }
    }
};

// Loaded at the first call and shared from then on. The benchmarks call it ahead of their timed
// loops, which keeps the loading out of the figures.
City& city() {
    static City c;
    return c;
}

void BM_PathAcrossTheCity(benchmark::State& state) {
    City& c = city();
    // The two ends are the first and last nodes in the graph's own order, so reordering the road
    // graph changes the route measured.
    const Vec3 from = c.graph.nodes.front().position, to = c.graph.nodes.back().position;
    NavMeshPath path;
    for (auto _ : state) {
        c.mesh.calculatePath(from, to, path);
        benchmark::DoNotOptimize(path.corners.data());
    }
    state.counters["corners"] = double(path.corners.size());
    // 1 only for a complete path; any other status gives 0, and the time then belongs to a
    // different kind of search.
    state.counters["complete"] = path.status == NavMeshPathStatus::Complete ? 1 : 0;
}
BENCHMARK(BM_PathAcrossTheCity)->Unit(benchmark::kMicrosecond);

// A struck car's typical way back: a few hundred metres between neighbouring junctions.
void BM_PathBetweenNeighbours(benchmark::State& state) {
    City& c = city();
    size_t i = 0;
    NavMeshPath path;
    for (auto _ : state) {
        // The index wraps round the edge list, so the figure averages over many routes; with 3
        // edges the passes take 0, 1, 2, 0.
        const auto& e = c.graph.edges[i++ % c.graph.edges.size()];
        c.mesh.calculatePath(c.graph.nodes[size_t(e.from)].position, c.graph.nodes[size_t(e.to)].position, path);
        benchmark::DoNotOptimize(path.corners.data());
    }
}
BENCHMARK(BM_PathBetweenNeighbours)->Unit(benchmark::kMicrosecond);

void BM_NearestPoint(benchmark::State& state) {
    City& c = city();
    const float radius = float(state.range(0));
    size_t i = 0;
    NavMeshHit hit;
    for (auto _ : state) {
        // The offset moves the query about 11.8 m off the node (the root of 49 + 9 + 81). The node
        // itself is thus outside the 10 m radius but well inside the 100 m one.
        const Vec3 p = c.graph.nodes[i++ % c.graph.nodes.size()].position + Vec3{7, 3, 9};
        benchmark::DoNotOptimize(c.mesh.nearestPoint(p, radius, hit));
    }
}
BENCHMARK(BM_NearestPoint)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_NearestEdge(benchmark::State& state) {
    City& c = city();
    size_t i = 0;
    NavMeshHit hit;
    for (auto _ : state) {
        const auto& e = c.graph.edges[i++ % c.graph.edges.size()];
        // Takes the middle entry of the edge's centre points, index 2 of 5 for example; the list
        // must not be empty.
        benchmark::DoNotOptimize(c.mesh.nearestEdgePoint(e.centre[e.centre.size() / 2], hit));
    }
}
BENCHMARK(BM_NearestEdge)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
