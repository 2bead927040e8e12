// The baked nav mesh reader, and a few queries on what it accepted.
//
// A baked file is a header (magic, version, size, FNV-1a sum of the tile) and a
// Detour tile. Mutated bytes almost never keep the sum, so under libFuzzer a
// mutator of its own changes the tile (its header's counts and bounds, a polygon's
// indices, the arrays' bytes, its length) and then sets the file's size and sum
// again, so the reader's checks of the tile itself and the queries are reached. The
// seeds are meshes of the project's own bake (fuzz_navmesh_seeds).
#include "fuzz/fuzz_common.h"

#include "platform/nav/nav.h"

#include <DetourNavMesh.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform;
    fuzz::quietLog();
    std::string path = fuzz::writeScratch("navmesh.bin", data, size).string();
    NavMeshData mesh;
    if (mesh.load(path) && mesh.valid()) {
        NavMeshHit hit;
        const Vec3 lo = mesh.boundsMin(), c = (mesh.boundsMin() + mesh.boundsMax()) * 0.5f;
        mesh.nearestPoint(c, 50, hit);
        mesh.nearestEdgePoint(lo, hit);
        std::vector<Vec3> corners;
        NavMeshPathStatus status;
        mesh.calculatePath(lo, c, corners, status);
    }
    return 0;
}

#ifdef KB_LIBFUZZER
namespace {

constexpr size_t kFileHeader = 16;   // magic, version, tile size, tile sum: four 32-bit words
constexpr uint32_t kFileMagic = 0x564e424bu, kFileVersion = 1;

uint32_t fnv1a(const uint8_t* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

int32_t interestingInt(std::minstd_rand& rng, int32_t now) {
    const uint32_t u = uint32_t(now);   // wraps, where the value itself might overflow
    const int32_t values[] = {0, 1, -1, 2, 3, 6, 7, 0xff, 0xffff, 0x10000, std::numeric_limits<int32_t>::max(),
                              std::numeric_limits<int32_t>::min(), int32_t(u + 1), int32_t(u - 1), int32_t(u * 2), now / 2};
    return values[rng() % std::size(values)];
}

float interestingFloat(std::minstd_rand& rng, float now) {
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                            now * 2, now / 2, -now, now + 1};
    return values[rng() % std::size(values)];
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand rng(seed);
    uint32_t head[4] = {0, 0, 0, 0};
    if (size >= kFileHeader) std::memcpy(head, data, sizeof head);
    // Anything that is not a baked tile, and now and then a baked one, gets plain mutations
    // (so the file header's own checks stay covered).
    if (size < kFileHeader + sizeof(dtMeshHeader) || head[0] != kFileMagic || head[1] != kFileVersion ||
        maxSize < kFileHeader + sizeof(dtMeshHeader) || rng() % 16 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    uint8_t* tile = data + kFileHeader;
    size_t tileSize = size - kFileHeader;
    dtMeshHeader h;
    std::memcpy(&h, tile, sizeof h);
    switch (rng() % 5) {
        case 0: {   // one count or index of the tile's header
            int32_t* ints[] = {&h.magic,           &h.version,         &h.x,           &h.y,
                               &h.layer,           &h.polyCount,       &h.vertCount,   &h.maxLinkCount,
                               &h.detailMeshCount, &h.detailVertCount, &h.detailTriCount, &h.bvNodeCount,
                               &h.offMeshConCount, &h.offMeshBase};
            int32_t* f = ints[rng() % std::size(ints)];
            *f = interestingInt(rng, *f);
            std::memcpy(tile, &h, sizeof h);
            break;
        }
        case 1: {   // one of its sizes or bounds
            float* floats[] = {&h.walkableHeight, &h.walkableRadius, &h.walkableClimb, &h.bmin[0], &h.bmin[1],
                               &h.bmin[2],        &h.bmax[0],        &h.bmax[1],       &h.bmax[2], &h.bvQuantFactor};
            float* f = floats[rng() % std::size(floats)];
            *f = interestingFloat(rng, *f);
            std::memcpy(tile, &h, sizeof h);
            break;
        }
        case 2: {   // a field of one polygon: a vertex, a neighbour, its count, its type
            const size_t at = align4(sizeof(dtMeshHeader)) + align4(sizeof(float) * 3 * size_t(std::max(0, h.vertCount)));
            if (h.polyCount <= 0 || at >= tileSize) return LLVMFuzzerMutate(data, size, maxSize);
            const size_t polys = std::min(size_t(h.polyCount), (tileSize - at) / sizeof(dtPoly));
            if (polys == 0) return LLVMFuzzerMutate(data, size, maxSize);
            uint8_t* p = tile + at + sizeof(dtPoly) * (rng() % polys);
            dtPoly poly;
            std::memcpy(&poly, p, sizeof poly);
            const int k = int(rng() % DT_VERTS_PER_POLYGON);
            switch (rng() % 5) {
                case 0: poly.verts[k] = uint16_t(std::max(0, h.vertCount) - 1 + int(rng() % 3)); break;
                case 1: poly.neis[k] = uint16_t(rng() % 3 == 0 ? (DT_EXT_LINK | (rng() % 8)) : rng() % (uint32_t(h.polyCount) + 2)); break;
                case 2: poly.vertCount = uint8_t(rng() % (DT_VERTS_PER_POLYGON + 2)); break;
                case 3: poly.areaAndtype = uint8_t(rng()); break;
                default: poly.firstLink = rng() % 2 ? DT_NULL_LINK : uint32_t(rng() % 64); break;
            }
            std::memcpy(p, &poly, sizeof poly);
            break;
        }
        case 3: {   // its length: cut or grown by whole words
            const size_t words = 1 + rng() % 16;
            if (rng() % 2 && tileSize > sizeof(dtMeshHeader) + words * 4) tileSize -= words * 4;
            else if (kFileHeader + tileSize + words * 4 <= maxSize) {
                std::memset(tile + tileSize, 0, words * 4);
                tileSize += words * 4;
            }
            break;
        }
        default:   // any bytes after the tile's header
            tileSize = sizeof(dtMeshHeader) +
                       LLVMFuzzerMutate(tile + sizeof(dtMeshHeader), tileSize - sizeof(dtMeshHeader),
                                        maxSize - kFileHeader - sizeof(dtMeshHeader));
            break;
    }
    head[2] = uint32_t(tileSize);
    head[3] = fnv1a(tile, tileSize);
    std::memcpy(data, head, sizeof head);
    return kFileHeader + tileSize;
}
#endif
