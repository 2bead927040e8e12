// Committed writes per second of the persisted store (each write is its own
// transaction in the WAL file, timed on the wall clock since commits wait on
// the disk), and reads for comparison.
#include "platform/storage/prefs.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// mkdtemp writes the unique name over the X's in place, so it needs a writable, null-terminated
// buffer and not the string's constant characters.
std::string makeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kb-prefs-bench-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data());
}

void BM_SetIntCommitted(benchmark::State& state) {
    std::string dir = makeDir();
    platform::prefs::open(dir).ignore();
    std::vector<std::string> keys;
    // The key names are built ahead, so the loop does not time string building.
    for (int i = 0; i < 64; ++i) keys.push_back("buyCar" + std::to_string(i));
    int i = 0;
    for (auto _ : state) {
        // The mask wraps the index because 64 is a power of two: i = 70 writes 70 to key 6. A
        // key's value therefore changes on each return to it.
        platform::prefs::setInt(keys[size_t(i & 63)], i).ignore();
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    // The store is closed before its directory is deleted, so it is not left open on removed
    // files.
    platform::prefs::close();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SetIntCommitted)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SetFloatCommitted(benchmark::State& state) {
    std::string dir = makeDir();
    platform::prefs::open(dir).ignore();
    float v = 0;
    // A single key this time, with the value rising 0.5, 1, 1.5 from write to write.
    for (auto _ : state) platform::prefs::setFloat("BigAir", v += 0.5f).ignore();
    state.SetItemsProcessed(state.iterations());
    platform::prefs::close();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SetFloatCommitted)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetInt(benchmark::State& state) {
    std::string dir = makeDir();
    platform::prefs::open(dir).ignore();
    platform::prefs::setInt("Cash", 100).ignore();
    // The result is otherwise unused; DoNotOptimize keeps the compiler from dropping it.
    for (auto _ : state) benchmark::DoNotOptimize(platform::prefs::getInt("Cash", 100));
    state.SetItemsProcessed(state.iterations());
    platform::prefs::close();
    std::filesystem::remove_all(dir);
}
// Without UseRealTime the rate is worked out from CPU time, so it is not on the same clock as the
// writes.
BENCHMARK(BM_GetInt)->Unit(benchmark::kMicrosecond);

}  // namespace
