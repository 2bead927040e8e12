// Entry point of the GL tests: leak checking off (Mesa's and SDL's own allocations at exit
// are not ours), SDL's offscreen video driver unless the caller chose one, and the context
// the windows are made with: `--gl=es3` (CTest runs the binary once with it) makes every
// window of the run an OpenGL ES 3.0 one, through the same setting the game reads.
#include "platform/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (!asan || !std::strstr(asan, "detect_leaks=0")) {
        // LeakSanitizer reads its options at start-up only: start again with them set
        // (the last detect_leaks in the list wins).
        std::string opts = asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
        setenv("ASAN_OPTIONS", opts.c_str(), 1);
        execv("/proc/self/exe", argv);
        // exec failed: run anyway
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--gl=", 0) == 0) platform::settings::setString("render.gl", a.substr(5));
    }
    return RUN_ALL_TESTS();
}
