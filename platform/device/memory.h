// What the system tells of its memory: the size of a core's cache, and huge pages for
// records walked often. Each system's in its own file (memory_linux.cpp: sysconf and
// madvise). device.h holds the calls the game makes. Internal to the device module.
#pragma once

#include <cstddef>

namespace platform::device::system {

// The second-level cache of one core in bytes, or 0 when the system does not say.
size_t coreCacheBytes();

// device.h's backWithHugePages: the bytes of the 2 MiB blocks now backed by huge pages
// (0 where the system has none or refuses).
size_t backWithHugePages(const void* begin, size_t bytes);

}  // namespace platform::device::system
