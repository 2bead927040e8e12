// The version stamp a sample feed gives each banner image (the number after "?" in its address):
// the image's content hash, so a banner redrawn with other pixels gets another stamp and the
// banner cache, which keys its files on the address and that stamp, downloads it once instead of
// serving the old file. The stamp is a positive decimal 32-bit integer, as the cache reads it
// (0 would read as "no stamp").
#pragma once

#include <cstdint>
#include <string_view>

namespace crosspromo_content {

// bytes: the image file's content; the result is in [1, 2^31 - 1].
inline int32_t bannerStamp(std::string_view bytes) {
    uint32_t h = 2166136261u;   // FNV-1a, 32 bits
    for (const char c : bytes) {
        h ^= uint32_t(uint8_t(c));
        h *= 16777619u;
    }
    h &= 0x7fffffffu;
    return int32_t(h == 0 ? 1 : h);
}

}  // namespace crosspromo_content
