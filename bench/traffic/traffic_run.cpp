// traffic_run --cars N --seconds S [--seed K] [--dt D] [--grid]: the traffic benchmark
// without the game program around it. The city file carries the game's and the
// world's behaviours, so their types are registered first, as the game does.
#include "game/register.h"
#include "platform/nav/nav.h"
#include "bench/traffic/traffic_bench.h"

#include <cstdio>
#include <string>
#include <vector>

const char* const kUsage =
    "usage: traffic_run --cars N --seconds S [--seed K] [--dt D] [--grid] [--frame-times FILE]\n"
    "  the traffic benchmark (kerbside --bench traffic): spawns N cars in the city (or a generated\n"
    "  grid), runs S seconds headless and prints one JSON line of figures; FILE gets each frame's\n"
    "  pass seconds and vehicle-steps.\n";

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    game::registerAllComponents();
    const int code = traffic::runTrafficBench(args);
    if (code == 2) std::fputs(kUsage, stderr);   // the benchmark's own exit code for bad arguments
    return code;
}
