// The image decoders: textures of assets (every format stb reads) and pictures from
// the network (PNG and JPEG only, header caps and a bounded inflate before decoding,
// at the banners' caps). stb itself is compiled into this target (stb_image_impl.c).
#include "fuzz/fuzz_common.h"

#include "platform/net/net.h"
#include "platform/render/render.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietLog();
    auto tex = platform::Texture::decode(data, size, "fuzz.png");
    (void)tex;
    const size_t cap = size_t(8) << 20;
    auto img = platform::net::decodeImage(data, size, 1024, cap);
    // What the network decoder hands out is within its caps and whole.
    if (img && (img.value().width > 1024 || img.value().height > 1024 || img.value().rgba.size() > cap ||
                img.value().rgba.size() != size_t(img.value().width) * size_t(img.value().height) * 4))
        std::abort();
    return 0;
}
