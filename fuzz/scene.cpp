// The scene loader (scenes, templates and the traffic network are all scene
// files): the input is a scene file inside an assets folder that holds
// nothing else, loaded, run for a frame and destroyed.
#include "fuzz/fuzz_common.h"
#include "fuzz/headless_engine.h"

#include "platform/core/settings.h"
#include "platform/scene/scenes.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietLog();
    static std::unique_ptr<Engine> engine = fuzz::headlessEngine();
    settings::setAssetsDir(fuzz::scratch().string());
    fuzz::writeScratch("scenes/Fuzz.json", data, size);
    std::vector<GameObject*> roots = scenefile::load("scenes/Fuzz.json");
    engine->frame(1.0f / 60.0f);
    for (GameObject* g : roots) destroy(g);
    engine->frame(1.0f / 60.0f);
    fuzz::quietLog();
    return 0;
}
