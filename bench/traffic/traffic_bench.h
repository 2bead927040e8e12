// The traffic benchmark: `kerbside --bench traffic --cars N --seconds S [--seed K] [--grid]
// [--dt D] [--frame-times FILE]` (FILE: each frame's pass seconds and vehicle-steps).
// Runs the city headless with a monitored point driven along the roads, spawns N
// cars and prints one JSON line of figures (timings of the traffic passes,
// vehicle-steps per second, raycasts, cars per calculation mode, traffic health).
// Returns the process exit code (0 on success, 2 on bad arguments).
#pragma once

#include "tools/content/common/roadgraph.h"

#include <string>
#include <vector>

namespace traffic {
int runTrafficBench(const std::vector<std::string>& args);
// Cars a graph's ordinary lanes hold comfortably: one per 30 m of lane.
int roadGraphCapacity(const content::RoadGraph& g);
// The flat grid the benchmark runs `cars` cars on when the city does not hold them (or
// --grid is given): content::gridForCars grown until it holds them, without hill or overpass.
content::GridParams benchGridForCars(int cars);
}
