// The mesh loaders: Wavefront OBJ, or the JSON mesh format when the input
// starts with '{'. The input is a file in an assets folder of its own.
#include "fuzz/fuzz_common.h"

#include "platform/core/settings.h"
#include "platform/render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietLog();
    platform::settings::setAssetsDir(fuzz::scratch().string());
    const bool json = size > 0 && data[0] == '{';
    const char* name = json ? "meshes/fuzz.json" : "meshes/fuzz.obj";
    fuzz::writeScratch(name, data, size);
    auto mesh = platform::Mesh::loadAsset(name);   // cached weakly: the next input reads its file again
    (void)mesh;
    return 0;
}
