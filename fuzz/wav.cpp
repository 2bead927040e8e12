// The WAV reader of sound clips.
#include "fuzz/fuzz_common.h"

#include "platform/audio/audio.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietLog();
    std::string error;
    // The vector copies the input; a rejected clip and its error text are ignored, since only
    // crashes matter here.
    auto clip = platform::AudioClip::fromWavBytes(std::vector<uint8_t>(data, data + size), "fuzz.wav", error);
    (void)clip;
    return 0;
}
