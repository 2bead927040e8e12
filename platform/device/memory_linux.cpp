// Memory on Linux: the cache size glibc reads from the system, and transparent huge pages
// asked for with madvise.
#include "platform/device/memory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__linux__) && !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25   // Linux 6.1 and later; older kernels refuse it
#endif

namespace platform::device::system {

size_t coreCacheBytes() {
    const long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return l2 > 0 ? size_t(l2) : 0;
}

size_t backWithHugePages(const void* begin, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kBlock = uintptr_t(2) << 20;
    if (!begin || bytes == 0) return 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(kBlock - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + bytes - 1) & ~(kBlock - 1);
    size_t backed = 0;
    for (uintptr_t b = first; b <= last; b += kBlock) {
        void* p = reinterpret_cast<void*>(b);
        if (madvise(p, kBlock, MADV_HUGEPAGE) != 0) continue;
#if defined(MADV_COLLAPSE)
        if (madvise(p, kBlock, MADV_COLLAPSE) == 0) backed += kBlock;
#endif
    }
    return backed;
#else
    (void)begin;
    (void)bytes;
    return 0;
#endif
}

}  // namespace platform::device::system
