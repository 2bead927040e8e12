#include "platform/core/image_check.h"

#include <string>

namespace platform::image {

// A JPEG's Huffman tables, wherever a DHT marker shows (the decoder scans past bytes
// between segments, so any FF C4 counts): a table of more than 256 codes overruns the
// decoder's arrays of 257 sizes and 256 values. Missing bytes read as zeros, as the
// decoder reads them.
Status checkJpegTables(const uint8_t* data, size_t size) {
    auto at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0u; };
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != 0xff || data[i + 1] != 0xc4) continue;
        size_t p = i + 2;
        long left = long((at(p) << 8) | at(p + 1)) - 2;
        p += 2;
        while (left > 0 && p < size) {
            unsigned codes = 0;
            for (size_t k = 0; k < 16; ++k) codes += at(p + 1 + k);
            if (codes > 256)
                return Status::fail(Code::BadData, "not an image (a JPEG Huffman table of " + std::to_string(codes) +
                                                       " codes, more than 256)");
            p += 17 + codes;
            left -= long(17 + codes);
        }
    }
    return {};
}

}  // namespace platform::image
