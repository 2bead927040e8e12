// The image decoder of textures and downloaded pictures (PNG, JPEG).
#include "fuzz/fuzz_common.h"

#include "platform/render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietLog();
    auto tex = platform::Texture::decode(data, size, "fuzz.png");
    (void)tex;
    return 0;
}
