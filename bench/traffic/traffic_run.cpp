// traffic_run --cars N --seconds S [--seed K] [--dt D] [--grid]: the traffic benchmark
// without the game program around it. The city file carries the game's and the
// world's behaviours, so their types are registered first, as the game does.
#include "game/register.h"
#include "platform/nav/nav.h"
#include "bench/traffic/traffic_bench.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    game::registerAllComponents();
    std::vector<std::string> args(argv + 1, argv + argc);
    return traffic::runTrafficBench(args);
}
