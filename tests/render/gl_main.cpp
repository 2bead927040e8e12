// Entry point of the GL tests: leak checking off (Mesa's and SDL's own allocations at exit
// are not ours), SDL's offscreen video driver unless the caller chose one.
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
    return RUN_ALL_TESTS();
}
