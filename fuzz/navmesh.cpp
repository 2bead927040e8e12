// The baked nav mesh reader, and a few queries on what it accepted.
#include "fuzz/fuzz_common.h"

#include "platform/nav/nav.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform;
    fuzz::quietLog();
    std::string path = fuzz::writeScratch("navmesh.bin", data, size).string();
    NavMeshData mesh;
    // Queries run only on a mesh that both loads and reports itself valid.
    if (mesh.load(path) && mesh.valid()) {
        NavMeshHit hit;
        // The path runs from the lower corner to the centre: bounds (0,0,0) to (10,2,10) give
        // (0,0,0) and (5,1,5).
        const Vec3 lo = mesh.boundsMin(), c = (mesh.boundsMin() + mesh.boundsMax()) * 0.5f;
        mesh.nearestPoint(c, 50, hit);
        mesh.nearestEdgePoint(lo, hit);
        std::vector<Vec3> corners;
        NavMeshPathStatus status;
        mesh.calculatePath(lo, c, corners, status);
    }
    return 0;
}
