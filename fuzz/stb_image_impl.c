/* The image decoder compiled into the png target itself, so the fuzzer sees its
   branches and AddressSanitizer its memory: its functions take the place of the
   system library's, for the engine's decoders too (the program's own definitions
   come first). Only PNG and JPEG are decoded from the network, but assets go
   through every format stb knows, so all of them are in. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
