// The traffic benchmark: `kerbside --bench traffic --cars N --seconds S [--seed K] [--grid]
// [--dt D] [--frame-times FILE]` (FILE: each frame's pass seconds and vehicle-steps).
// Runs the city headless with a monitored point driven along the roads, spawns N
// cars and prints one JSON line of figures (timings of the traffic passes,
// vehicle-steps per second, raycasts, cars per calculation mode, traffic health).
// Returns the process exit code (0 on success, 2 on bad arguments).
#pragma once

#include <string>
#include <vector>

namespace traffic {
int runTrafficBench(const std::vector<std::string>& args);
}
