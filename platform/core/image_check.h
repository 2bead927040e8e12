// Checks on an image's bytes that its decoder (stb_image) needs done before it is
// handed them: the engine's texture loader and the network's image decode both ask.
#pragma once

#include "platform/core/status.h"

#include <cstddef>
#include <cstdint>

namespace platform::image {

// A JPEG's Huffman tables, wherever a DHT marker shows: a table of more than 256 codes
// would overrun the decoder's arrays. Code::BadData ("not an image ...") when one does.
Status checkJpegTables(const uint8_t* data, size_t size);

}  // namespace platform::image
