// The automation console: each line of the input is a command, run on a
// fresh headless engine over an assets folder holding the samples (their
// scene, components and materials), so that a load costs little. A frame
// costs real time, so an input runs at most a few frames (then the engine is
// told to quit, which ends the command); screenshot lines are left out, since
// they write wherever they are told to.
#include "fuzz/fuzz_common.h"
#include "fuzz/headless_engine.h"

#include "app/app.h"
#include "app/sample.h"
#include "platform/core/settings.h"
#include "platform/storage/prefs.h"

#include <string>

using namespace platform;

#ifndef KB_ASSETS_DIR
#define KB_ASSETS_DIR "assets"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietLog();
    static bool ready = [] {
        std::error_code ec;
        std::filesystem::copy(std::string(KB_ASSETS_DIR) + "/samples", fuzz::scratch() / "samples",
                              std::filesystem::copy_options::recursive, ec);
        std::filesystem::create_directories(fuzz::scratch() / "scenes", ec);
        settings::setAssetsDir(fuzz::scratch().string());
        app::registerSampleComponents();
        app::registerSampleScenes();
        return true;
    }();
    (void)ready;
    prefs::openInMemory();
    std::unique_ptr<Engine> engine = fuzz::headlessEngine();
    {
        app::Console console(*engine);
        int budget = 8;
        console.setFrameRunner([&](float dt) {
            if (--budget >= 0) engine->frame(dt);
            else engine->requestQuit();   // ends the frames loop of the command at once
        });
        std::string text(reinterpret_cast<const char*>(data), size);
        size_t start = 0;
        for (int n = 0; n < 64 && start <= text.size() && !engine->quitRequested(); ++n) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            start = nl == std::string::npos ? text.size() + 1 : nl + 1;
            if (line.find("screenshot") != std::string::npos) continue;
            console.execute(line);
            if (console.quitRequested()) break;
        }
    }
    engine.reset();
    fuzz::quietLog();
    return 0;
}
