// Writes the two game scenes and the drivable car templates:
//   assets/templates/cars/<name>.json   twelve cars, garage order
//   assets/scenes/Garage.json           menu, garage showroom, dialogs
//   assets/scenes/GamePlay.json         HUD, dialogs, fuel window, player spawn and respawn points,
//                                       with the city and the traffic included
// Usage: kb_make_scenes [--assets DIR]
#include "cars.h"
#include "scenes.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

const char* const kUsage =
    "usage: kb_make_scenes [--assets DIR]\n"
    "  writes the car templates (DIR/templates/cars/), DIR/scenes/Garage.json and\n"
    "  DIR/scenes/GamePlay.json; DIR defaults to assets/.\n";

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--assets") == 0 && i + 1 < argc) // Absolute, so that files written by asset path land in the folder given.
            platform::settings::setAssetsDir(std::filesystem::absolute(argv[++i]).lexically_normal().string());
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    platform::log::setStderr(true);
    content::scenes::Written w = content::scenes::writeAll();
    if (!w.ok) {
        std::fprintf(stderr, "kb_make_scenes: failed: %s\n", w.error.c_str());
        return 1;
    }
    for (const std::string& f : w.files) std::printf("wrote %s\n", f.c_str());
    for (const std::string& n : w.notes) std::printf("note: %s\n", n.c_str());
    return 0;
}
