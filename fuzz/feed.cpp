// The cross-promotion feed: the body parser, then for each slot its banner
// address and the cache file name made of it, which must always be a plain
// name of at most 140 characters (the cache's own promise; broken, it aborts).
#include "fuzz/fuzz_common.h"

#include "crosspromo/CPX_Manager.h"
#include "crosspromo/banner_cache.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietLog();
    std::vector<CPX_Slot> feed;
    std::string reason;
    if (!CPX_ParseFeed(std::string(reinterpret_cast<const char*>(data), size), feed, reason)) return 0;
    for (const CPX_Slot& slot : feed) {
        const auto address = crosspromo::cache::parseAddress(slot.imgurl);
        const auto name = crosspromo::cache::fileName(address.identity, address.timestamp);
        if (!crosspromo::cache::plainFileName(name.full) || name.full.size() > 140) std::abort();
    }
    return 0;
}
