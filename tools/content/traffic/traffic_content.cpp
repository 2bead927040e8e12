// Writes the traffic content: assets/traffic/traffic.json (the TrafficLaneManager
// with the city's lane network) and the car and effect templates under
// assets/templates/traffic/, from assets/city/roadgraph.json.
//
//   kb_traffic_content [--assets DIR] [--graph city/roadgraph.json] [--out traffic/traffic.json]
#include "game/register.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "tools/content/common/roadgraph.h"
#include "tools/content/traffic/TrafficContent.h"
#include "traffic/TrafficLaneManager.h"

#include <cstdio>
#include <string>

using namespace platform;

const char* const kUsage =
    "usage: kb_traffic_content [--assets DIR] [--graph city/roadgraph.json] [--out traffic/traffic.json]\n"
    "  writes the traffic content (the lane network and the car and effect templates under\n"
    "  templates/traffic/) from the city's road graph; paths are under the assets folder.\n";

// Exit codes: 0 for success or help, 1 when a step fails, 2 for bad arguments.
int main(int argc, char** argv) {
    std::string graphPath = "city/roadgraph.json";
    std::string out = "traffic/traffic.json";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // An option given last without its value fails the `i + 1 < argc` test and falls through
        // to the usage error. The folder is set while parsing but paths are resolved after the
        // loop, so --assets may stand before or after the other options.
        if (a == "--assets" && i + 1 < argc) settings::setAssetsDir(argv[++i]);
        else if (a == "--graph" && i + 1 < argc) graphPath = argv[++i];
        else if (a == "--out" && i + 1 < argc) out = argv[++i];
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    Engine engine;
    game::registerAllComponents();

    content::RoadGraph graph;
    // The graph is read before the templates are made, so an unreadable one stops the run before
    // any template file is written.
    if (!content::loadRoadGraph(settings::assetPath(graphPath), graph)) return 1;
    traffic::ContentOptions opt;
    opt.saveAssets = true;
    const traffic::TrafficTemplates tpl = traffic::makeTrafficTemplates(opt);
    GameObject* root = traffic::buildTrafficManagerObject(graph, tpl, opt);
    if (!root) return 1;
    // The network must activate as saved.
    auto* mgr = root->getComponent<TrafficLaneManager>();
    // A trial activation: the cached index becomes 0 when map 0 is accepted, and any other value
    // ends the run before the scene file is written.
    mgr->SetActiveMap(0);
    if (mgr->CachedActiveMap != 0) return 1;
    // Both fields go back to no active map before the object is saved, so the trial isn't carried
    // over in them.
    mgr->CachedActiveMap = -1;
    mgr->ActiveMapTrafficData = nullptr;
    if (!scenefile::save(settings::assetPath(out), {root})) return 1;
    std::printf("wrote %s and %zu car templates\n", out.c_str(), tpl.cars.size());
    return 0;
}
