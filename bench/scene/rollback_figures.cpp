// How long a scene load that fails at its last object takes to undo everything it had
// built: N root objects (each with a child and a component, as scene files hold them),
// the last one refused, so the loader frees all the others. One JSON line per count,
// with the time of the failed load and, for scale, that of the same objects loaded
// whole and destroyed. Run from a Release build:
//   build/<x>/bench/scene/rollback_figures [OBJECTS...]    (default 20000 40000 80000 160000 200000)
#include "platform/core/log.h"
#include "platform/core/parse.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// `objects` objects in all: root and child pairs, each root with a box collider's worth of fields.
Json sceneOf(int objects, bool refuseLast) {
    Json list = Json::array();
    for (int i = 0; i + 1 < objects; i += 2) {
        list.push_back({{"name", "Root" + std::to_string(i)},
                        {"tag", "Prop"},
                        {"transform", {{"position", {float(i % 100), 0, float(i / 100)}}}},
                        {"children", Json::array({Json{{"name", "Child"}}})}});
    }
    if (refuseLast) list.push_back({{"name", "Bad"}, {"no such key", 1}});
    return Json{{"objects", std::move(list)}};
}

void measure(int objects) {
    const Json refused = sceneOf(objects, true);
    const Json whole = sceneOf(objects, false);
    Engine engine;
    std::string error;
    auto t = std::chrono::steady_clock::now();
    std::vector<GameObject*> none = scenefile::loadJson(refused, "rollback", &error);
    const double failed = secondsSince(t);
    if (!none.empty() || error.empty()) std::fprintf(stderr, "rollback_figures: the refused load was not refused\n");
    t = std::chrono::steady_clock::now();
    std::vector<GameObject*> roots = scenefile::loadJson(whole, "whole", &error);
    const double loaded = secondsSince(t);
    t = std::chrono::steady_clock::now();
    for (GameObject* r : roots) destroy(r);
    engine.frame(1.0f / 60);
    const double destroyed = secondsSince(t);
    std::printf("{\"objects\": %d, \"refused_load_s\": %.4f, \"whole_load_s\": %.4f, \"destroy_s\": %.4f}\n", objects,
                failed, loaded, destroyed);
    std::fflush(stdout);
}

}  // namespace

const char* const kUsage =
    "usage: rollback_figures [OBJECTS...]    (default 20000 40000 80000 160000 200000)\n"
    "  times a scene load refused at its last object (everything it built is freed again) against\n"
    "  the same objects loaded whole and destroyed; one JSON line per count. Run a Release build.\n";

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        auto n = parse::integer(argv[i], 2, 200000);
        if (!n) {
            std::fprintf(stderr, "rollback_figures: \"%s\" is not a number of objects from 2 to 200000\n%s", argv[i],
                         kUsage);
            return 2;
        }
        counts.push_back(int(*n));
    }
    log::setStderr(false);
    if (counts.empty()) counts = {20000, 40000, 80000, 160000, 200000};
    for (int n : counts) measure(n);
    return 0;
}
