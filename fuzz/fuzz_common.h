// What the fuzz targets share: a scratch folder of their own for loaders that
// read files, and a quiet log. Each target defines LLVMFuzzerTestOneInput; it
// runs under libFuzzer (fuzz_<name>, KB_FUZZ=ON) and under replay_main.cpp
// (fuzz_replay_<name>, every build), which feeds it the checked-in inputs.
#pragma once

#include "platform/core/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz {

// A folder removed when the process ends; in memory when /dev/shm exists.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                                   : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "kb-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(scratch(), e);
        });
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

inline std::filesystem::path writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    std::filesystem::path p = scratch() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return p;
}

// Logged lines are dropped: the targets look for crashes, leaks and undefined behaviour.
inline void quietLog() {
    static bool once = [] {
        platform::log::setStderr(false);
        return true;
    }();
    (void)once;
    platform::log::takeRecent();
}

}  // namespace fuzz
