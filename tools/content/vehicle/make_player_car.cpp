// Writes the sandbox's drivable car: assets/templates/player/car.json (template
// "player/car") and its materials under assets/templates/player/materials/.
//   kb_make_player_car [assets folder]
#include "player_car.h"

#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scenes.h"
#include "platform/vehicle/vehicle.h"
#include "tools/content/common/objects.h"

#include <cstdio>
#include <cstring>

const char* const kUsage =
    "usage: kb_make_player_car [ASSETS_DIR]\n"
    "  writes the sandbox's drivable car (template player/car) and its materials under\n"
    "  ASSETS_DIR/templates/player/ (default: the assets folder).\n";

int main(int argc, char** argv) {
    // Asking for help is not a mistake, so the text goes to stdout with exit code 0, while misuse
    // below goes to stderr.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A second argument or an unknown option ends with code 2 before the engine starts and before
    // a file is written. Code 1 is kept for a failed build or save.
    if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    content::ToolEngine tool(argc > 1 ? argv[1] : "");
    // Both sets of component types are registered before buildPlayerCar adds its controller and
    // any engine sound.
    platform::registerVehicleComponents();
    platform::registerAudioComponents();

    content::vehicle::PlayerCarDesign design;
    design.name = "PlayerCar";
    // These materials come before the build because materialOf loads them by the same paths; a
    // path that does not load gives a plain coloured material instead.
    const std::string dir = "templates/player/materials/";
    // The design's colour goes into the asset here, so changing design.paint after this line would
    // not recolour a paint that loads.
    content::material(dir + "paint.json", design.paint, platform::Color::black(), false, 0.6f);
    content::material(dir + "glass.json", {0.1f, 0.14f, 0.18f, 0.55f}, platform::Color::black(), true, 0.9f);
    content::material(dir + "tyre.json", {0.08f, 0.08f, 0.08f, 1});
    content::material(dir + "headlamp.json", {1, 0.95f, 0.8f, 1}, {0.9f, 0.85f, 0.7f, 1});
    content::material(dir + "taillamp.json", {0.8f, 0.05f, 0.05f, 1}, {0.6f, 0.02f, 0.02f, 1});
    content::material(dir + "trim.json", {0.1f, 0.1f, 0.11f, 1});
    content::material(dir + "plate.json", {0.95f, 0.95f, 0.9f, 1});
    content::material(dir + "rim.json", {0.75f, 0.76f, 0.78f, 1}, platform::Color::black(), false, 0.6f);
    design.trimMaterial = dir + "trim.json";
    design.plateMaterial = dir + "plate.json";
    design.rimMaterial = dir + "rim.json";
    // A stem, not a folder: each part adds its own ending, as in car_body.json. Wheel meshes use
    // only whether it is empty and go to a shared folder.
    design.meshPrefix = "templates/player/meshes/car";
    design.paintMaterial = dir + "paint.json";
    design.glassMaterial = dir + "glass.json";
    design.tyreMaterial = dir + "tyre.json";
    design.headLampMaterial = dir + "headlamp.json";
    design.tailLampMaterial = dir + "taillamp.json";

    const content::vehicle::BuiltCar car = content::vehicle::buildPlayerCar(design);
    if (!car.root) return 1;
    const std::string path = platform::templates::templatePath("player/car");
    if (!platform::templates::save(path, car.root)) {
        std::fprintf(stderr, "kb_make_player_car: could not write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}
