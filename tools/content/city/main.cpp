// Writes the city under assets/city (or --out DIR):
//   kb_city_tool [--out DIR] [--seed N] [--blocks N] [--cars N] [--no-nav]
//   kb_city_tool --sandbox TEMPLATE    writes assets/scenes/Sandbox.json with that car template
// --cars sizes the grid for that many traffic cars (a bigger grid for benchmarks).
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "tools/content/city/city_gen.h"
#include "tools/content/city/sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <string>

const char* const kUsage =
    "usage: kb_city_tool [--out DIR] [--seed N] [--blocks N] [--cars N] [--no-nav]\n"
    "       kb_city_tool --sandbox TEMPLATE    writes assets/scenes/Sandbox.json with that car template\n"
    "  writes the city under assets/city (or --out DIR); --cars sizes the grid for that many\n"
    "  traffic cars (a bigger grid for benchmarks).\n";

// Reads the options from left to right into `params`, `out` and `sandboxCar`, then takes one of
// two paths: the sandbox scene or the city files. The exit status is 0 on success, 1 when writing
// failed and 2 for a bad command line.
int main(int argc, char** argv) {
    content::city::CityParams params;
    std::string out = platform::settings::assetPath("city");
    std::string sandboxCar;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves `i` on through the reference capture, so the loop does not read the value as an
        // option. As the last argument, an option that takes a value ends the program with status
        // 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--out") {
            out = next();
        } else if (a == "--seed") {
            params.grid.seed = std::stoull(next());
        } else if (a == "--blocks") {
            // The grid is square and at least two blocks a side: `--blocks 1` gives 2 x 2.
            params.grid.blocksX = params.grid.blocksZ = std::max(2, std::stoi(next()));
        } else if (a == "--cars") {
            // The whole grid is replaced below, so the seed is carried across it. This lets
            // `--seed` stand before or after `--cars`; a `--blocks` given earlier is lost, a later
            // one overrides the block counts.
            const auto seed = params.grid.seed;
            params.grid = content::gridForCars(std::stoi(next()));
            params.grid.seed = seed;
        } else if (a == "--sandbox") {
            sandboxCar = next();
        } else if (a == "--no-nav") {
            params.bakeNavMesh = false;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    content::city::CityReport report;
    // The sandbox needs the built city's report but goes to the assets folder, so `out` plays no
    // part here.
    if (!sandboxCar.empty()) {
        report = content::city::buildCity(params);
        const bool wrote = content::city::writeSandbox(report, platform::settings::assetsDir(), sandboxCar);
        std::printf("sandbox with %s: %s\n", sandboxCar.c_str(), wrote ? "written" : "failed");
        return wrote ? 0 : 1;
    }
    // The summary is printed even when this fails; only the exit status tells the two apart.
    const bool ok = content::city::generateCity(params, out, &report);
    std::printf("city %dx%d blocks (%.0f m x %.0f m), seed %llu: %zu junctions, %zu road segments, %zu ramps, "
                "%zu zones, %zu respawn points, %zu prop spots, %zu road triangles, %d nav polygons, %zu files in %s\n",
                params.grid.blocksX, params.grid.blocksZ, double(params.grid.sizeX()), double(params.grid.sizeZ()),
                static_cast<unsigned long long>(params.grid.seed), report.graph.nodes.size(),
                report.graph.edges.size(), report.ramps.size(), report.zones.size(), report.respawnPoints.size(),
                report.propSpots.size(), report.roadSurface.triangleCount(), report.navPolygons, report.files.size(),
                out.c_str());
    return ok ? 0 : 1;
}
