/*
 * Turns triangle soup into a single-tile Detour navigation mesh, stores it to and restores it from
 * a checksummed file, and answers nearest-point, nearest-edge and path queries on it. Building
 * runs the Recast stages in a fixed order and loading checks the bytes before Detour sees them;
 * both end in the same adopt step, which swaps in the new mesh only once it is usable, so a
 * refused build or load leaves the old one in place. Queries first snap their input points onto a
 * polygon and then hand over to Detour, sharing scratch buffers held beside the mesh. At the end,
 * static functions forward the same queries to one process-wide active mesh and report failure
 * when there is none.
 */
#include "platform/nav/nav.h"

#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/log.h"

#include <DetourAlloc.h>
#include <DetourCommon.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr uint32_t kFileMagic = 0x564e424bu;   // "KBNV"
constexpr uint32_t kFileVersion = 1;
constexpr float kMaxCoordinate = 1e6f;   // metres from the origin a baked tile may reach
// Upper bound on the polygon corridor of one path; a route that needs more is cut off and reported
// as partial.
constexpr int kMaxPathPolys = 4096;
constexpr int kMaxCorners = 512;
constexpr int kQueryNodes = 8192;
// How far a path's start or end may lie from the mesh before calculatePath gives up.
constexpr float kPathSnapDistance = 5.0f;
// Radius of the edge search once a point is on the mesh. An edge this far away or further counts
// as not found.
constexpr float kWallSearchRadius = 1000.0f;
constexpr unsigned short kDriveFlag = 1;

// 32-bit FNV-1a. It detects damage to a baked file; it says nothing about whether the contents
// make sense, which is why load checks those separately.
uint32_t fnv1a(const unsigned char* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

// Size a tile blob must have for the counts in its header (mirrors the layout
// dtCreateNavMeshData writes); guards Detour against truncated or edited files.
bool tileSizeMatches(const unsigned char* data, size_t size) {
    // The header must fit before it is copied out, since every later count comes from it.
    if (size < sizeof(dtMeshHeader)) return false;
    dtMeshHeader h;
    std::memcpy(&h, data, sizeof h);
    if (h.magic != DT_NAVMESH_MAGIC || h.version != DT_NAVMESH_VERSION) return false;
    if (h.vertCount < 0 || h.polyCount < 0 || h.maxLinkCount < 0 || h.detailMeshCount < 0 ||
        h.detailVertCount < 0 || h.detailTriCount < 0 || h.bvNodeCount < 0 || h.offMeshConCount < 0)
        return false;
    // Rounds each section up to a multiple of four bytes, as Detour does: 10 bytes take (10 + 3) &
    // ~3 = 12. The 64-bit arithmetic keeps a huge count in the header from wrapping round to a
    // plausible total.
    auto part = [](size_t unit, int64_t count) { return (int64_t(unit) * count + 3) & ~int64_t(3); };
    const int64_t expected = part(sizeof(dtMeshHeader), 1) + part(sizeof(float) * 3, h.vertCount) +
                             part(sizeof(dtPoly), h.polyCount) + part(sizeof(dtLink), h.maxLinkCount) +
                             part(sizeof(dtPolyDetail), h.detailMeshCount) +
                             part(sizeof(float) * 3, h.detailVertCount) + part(4, h.detailTriCount) +
                             part(sizeof(dtBVNode), h.bvNodeCount) +
                             part(sizeof(dtOffMeshConnection), h.offMeshConCount);
    return expected == int64_t(size);
}

// Detour trusts a tile's contents: every index in it is followed unchecked. A
// file whose checksum matches can still hold indices past their arrays (made
// so, or damaged before it was summed), so each one is checked before the tile
// is added. `data` has passed tileSizeMatches.
bool tileContentValid(const unsigned char* data) {
    dtMeshHeader h;
    std::memcpy(&h, data, sizeof h);
    // The same rounding as in tileSizeMatches. The pointers below must walk the sections in
    // exactly the order summed there, or each later section is read from the wrong place.
    auto part = [](size_t unit, int64_t count) { return size_t((int64_t(unit) * count + 3) & ~int64_t(3)); };
    const unsigned char* p = data + part(sizeof(dtMeshHeader), 1);
    const float* verts = reinterpret_cast<const float*>(p);
    p += part(sizeof(float) * 3, h.vertCount);
    const dtPoly* polys = reinterpret_cast<const dtPoly*>(p);
    // The link section is stepped over without a check because Detour rebuilds the links when the
    // tile is added.
    p += part(sizeof(dtPoly), h.polyCount) + part(sizeof(dtLink), h.maxLinkCount);
    const dtPolyDetail* details = reinterpret_cast<const dtPolyDetail*>(p);
    p += part(sizeof(dtPolyDetail), h.detailMeshCount);
    const float* detailVerts = reinterpret_cast<const float*>(p);
    p += part(sizeof(float) * 3, h.detailVertCount);
    const unsigned char* detailTris = p;
    p += part(4, h.detailTriCount);
    const dtBVNode* nodes = reinterpret_cast<const dtBVNode*>(p);
    p += part(sizeof(dtBVNode), h.bvNodeCount);
    const dtOffMeshConnection* cons = reinterpret_cast<const dtOffMeshConnection*>(p);

    auto finite = [](const float* f, int64_t n) {
        for (int64_t i = 0; i < n; ++i)
            if (!std::isfinite(f[i])) return false;
        return true;
    };
    // This must come before the range checks below: every comparison with NaN is false, so a NaN
    // coordinate would pass them.
    if (!finite(h.bmin, 3) || !finite(h.bmax, 3) || !finite(&h.walkableHeight, 1) || !finite(&h.walkableRadius, 1) ||
        !finite(&h.walkableClimb, 1) || !finite(&h.bvQuantFactor, 1) || !finite(verts, int64_t(h.vertCount) * 3) ||
        !finite(detailVerts, int64_t(h.detailVertCount) * 3))
        return false;
    // Coordinates past a thousand kilometres, or bounds turned inside out, let Detour's
    // squared distances overflow to infinity, and its nearest-edge search then follows
    // a null pointer (found by the nav mesh fuzz target).
    auto near = [](const float* f, int64_t n) {
        for (int64_t i = 0; i < n; ++i)
            if (std::fabs(f[i]) > kMaxCoordinate) return false;
        return true;
    };
    if (!near(h.bmin, 3) || !near(h.bmax, 3) || !near(verts, int64_t(h.vertCount) * 3) ||
        !near(detailVerts, int64_t(h.detailVertCount) * 3) || h.bmin[0] > h.bmax[0] || h.bmin[1] > h.bmax[1] ||
        h.bmin[2] > h.bmax[2])
        return false;
    // Neighbour indices are 16-bit, which caps the polygon count. At least one link is needed
    // because Detour writes to the last link slot when it adds the tile. Off-mesh polygons fill
    // the tail of the array: with 10 polygons and 2 connections the base must be 8.
    if (h.polyCount > 0xffff || h.maxLinkCount < 1 || h.offMeshConCount > h.polyCount ||
        h.offMeshBase != h.polyCount - h.offMeshConCount)
        return false;
    for (int i = 0; i < h.polyCount; ++i) {
        const dtPoly& poly = polys[i];
        const bool offMesh = poly.getType() == DT_POLYTYPE_OFFMESH_CONNECTION;
        // An off-mesh connection is stored as a two-point polygon, whereas a ground polygon needs
        // at least a triangle.
        if (poly.vertCount < (offMesh ? 2 : 3) || poly.vertCount > DT_VERTS_PER_POLYGON) return false;
        if (offMesh != (i >= h.offMeshBase)) return false;
        for (int j = 0; j < poly.vertCount; ++j) {
            if (poly.verts[j] >= h.vertCount) return false;
            // A neighbour entry of 0 means a border edge, an entry with DT_EXT_LINK set refers to
            // another tile, and otherwise it is the polygon index plus one, so 5 names polygon 4.
            const unsigned short nei = poly.neis[j];
            if (nei != 0 && !(nei & DT_EXT_LINK) && nei - 1 >= h.polyCount) return false;
        }
        if (offMesh) continue;
        // Ground polygons have a detail mesh each, at their own index.
        if (i >= h.detailMeshCount) return false;
        const dtPolyDetail& d = details[i];
        // Widened to 64 bits so that a base near the top of the 32-bit range cannot wrap past the
        // check when the count is added.
        if (int64_t(d.vertBase) + d.vertCount > h.detailVertCount || int64_t(d.triBase) + d.triCount > h.detailTriCount)
            return false;
        // At least one triangle, each of three different corners: Detour's closest point on a
        // polygon takes an edge of them and follows a null pointer when it finds none.
        if (d.triCount < 1) return false;
        for (int t = 0; t < d.triCount; ++t) {
            const unsigned char* tri = &detailTris[(size_t(d.triBase) + size_t(t)) * 4];
            // A detail corner indexes the polygon's own vertices first and its extra detail
            // vertices after them. With 6 polygon vertices and 4 detail vertices the valid values
            // are 0 to 9.
            for (int k = 0; k < 3; ++k)
                if (tri[k] >= poly.vertCount + d.vertCount) return false;
            if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) return false;
        }
    }
    // The bounding-volume tree: leaves name polygons, escapes jump forward inside the tree.
    for (int i = 0; i < h.bvNodeCount; ++i) {
        // Zero or more is a leaf's polygon index; a negative value is the distance to skip when
        // the node's box is missed. Node 3 holding -4 jumps to 3 + 4 = 7, and landing exactly on
        // the node count is allowed because that ends the walk.
        const int idx = nodes[i].i;
        if (idx >= 0 ? idx >= h.polyCount : int64_t(i) - idx > h.bvNodeCount) return false;
    }
    // Connection i has to belong to polygon offMeshBase + i, the pairing the polygon loop above
    // relies on when it ties off-mesh polygons to the tail.
    for (int i = 0; i < h.offMeshConCount; ++i)
        if (cons[i].poly != unsigned(h.offMeshBase + i) || !finite(cons[i].pos, 6) || !near(cons[i].pos, 6) ||
            !finite(&cons[i].rad, 1))
            return false;
    return true;
}

// A refused build, bake or load: the error line, and the same text as the answer.
Status refuse(Code code, std::string why) {
    // Logged first, because the text is moved into the status on the next line.
    log::error(why);
    return Status::fail(code, std::move(why));
}

Vec3 toVec(const float* f) { return {f[0], f[1], f[2]}; }
void toArr(Vec3 v, float* f) { f[0] = v.x; f[1] = v.y; f[2] = v.z; }

// Closest point over every polygon the box touches, by true distance
// (Detour's own nearest-poly prefers polygons under the point).
class NearestQuery final : public dtPolyQuery {
public:
    // The centre is kept as a pointer and the query as a reference, so both must outlive this
    // object; Impl::nearest keeps them on its stack or in the Impl.
    NearestQuery(const dtNavMeshQuery& q, const float* center) : m_q(q), m_center(center) {}
    // Detour may call this several times during one queryPolygons, handing over polygons in
    // batches, so the best result is kept in members across calls.
    void process(const dtMeshTile*, dtPoly**, dtPolyRef* refs, int count) override {
        for (int i = 0; i < count; ++i) {
            float pt[3];
            bool over = false;
            // A polygon that Detour cannot measure is skipped and does not end the search.
            if (dtStatusFailed(m_q.closestPointOnPoly(refs[i], m_center, pt, &over))) continue;
            const float d = dtVdistSqr(pt, m_center);
            if (d < bestDistSqr) {
                bestDistSqr = d;
                bestRef = refs[i];
                dtVcopy(best, pt);
            }
        }
    }
    // Stays 0, Detour's null reference, when no polygon was found.
    dtPolyRef bestRef = 0;
    float best[3] = {0, 0, 0};
    float bestDistSqr = std::numeric_limits<float>::infinity();

private:
    const dtNavMeshQuery& m_q;
    const float* m_center;
};

// Owns the intermediate Recast objects of one build, so that each early return in
// NavMeshData::build releases whatever was allocated up to then. The free functions accept null
// for stages not reached.
struct RecastScratch {
    rcHeightfield* hf = nullptr;
    rcCompactHeightfield* chf = nullptr;
    rcContourSet* cset = nullptr;
    rcPolyMesh* pmesh = nullptr;
    rcPolyMeshDetail* dmesh = nullptr;
    ~RecastScratch() {
        rcFreeHeightField(hf);
        rcFreeCompactHeightfield(chf);
        rcFreeContourSet(cset);
        rcFreePolyMesh(pmesh);
        rcFreePolyMeshDetail(dmesh);
    }
};

// Passes Recast's errors on to the log and drops its progress messages and warnings.
class QuietContext final : public rcContext {
public:
    QuietContext() : rcContext(true) {}

protected:
    void doLog(const rcLogCategory category, const char* msg, const int) override {
        if (category == RC_LOG_ERROR) log::error(std::string("Nav mesh build: ") + msg);
    }
};

}  // namespace

// The Detour state behind NavMeshData. The mesh and query pointers are either both set or both
// null, which lets valid() look at the query alone.
struct NavMeshData::Impl {
    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    dtQueryFilter filter;
    // Scratch for path queries (all queries run on the main thread).
    std::vector<dtPolyRef> pathPolys = std::vector<dtPolyRef>(kMaxPathPolys);
    // Three floats for each corner, in step with the one flag and one reference per corner below.
    std::vector<float> straight = std::vector<float>(kMaxCorners * 3);
    std::vector<unsigned char> straightFlags = std::vector<unsigned char>(kMaxCorners);
    std::vector<dtPolyRef> straightRefs = std::vector<dtPolyRef>(kMaxCorners);

    Impl() {
        // Detour accepts a polygon only if it shares a bit with the include flags, so this admits
        // all polygons except those whose flags are 0.
        filter.setIncludeFlags(0xffff);
        filter.setExcludeFlags(0);
    }
    ~Impl() { reset(); }
    // The query goes first because it refers to the mesh. Nulling the pointers lets this run
    // again, as it does when adopt has replaced a mesh and the destructor follows.
    void reset() {
        dtFreeNavMeshQuery(query);
        dtFreeNavMesh(mesh);
        query = nullptr;
        mesh = nullptr;
    }
    const dtMeshTile* tile() const {
        if (!mesh) return nullptr;
        // Detour's public getTile is the const overload, so the mesh has to be reached through a
        // pointer to const.
        const dtNavMesh* m = mesh;
        for (int i = 0; i < m->getMaxTiles(); ++i) {
            const dtMeshTile* t = m->getTile(i);
            // A slot without a header holds no tile. Build and load both produce one tile, so the
            // first filled slot is the whole mesh.
            if (t && t->header && t->dataSize > 0) return t;
        }
        return nullptr;
    }
    // Takes ownership of a dtAlloc'ed tile blob; on failure frees it and keeps the old mesh.
    Status adopt(unsigned char* data, int size, std::string_view what) {
        dtNavMesh* m = dtAllocNavMesh();
        dtNavMeshQuery* q = dtAllocNavMeshQuery();
        if (!m || !q || dtStatusFailed(m->init(data, size, DT_TILE_FREE_DATA))) {
            // init only owns the data once its tile was added; it was not.
            dtFree(data);
            dtFreeNavMesh(m);
            dtFreeNavMeshQuery(q);
            return refuse(Code::BadData, std::string("Nav mesh: cannot use the mesh data of ") + std::string(what));
        }
        // From here the mesh owns the blob through DT_TILE_FREE_DATA, so freeing the mesh frees
        // the data too; a separate dtFree would release it twice.
        if (dtStatusFailed(q->init(m, kQueryNodes))) {
            dtFreeNavMesh(m);
            dtFreeNavMeshQuery(q);
            return refuse(Code::Failed, std::string("Nav mesh: cannot start queries on ") + std::string(what));
        }
        // The old mesh is dropped only now that both replacements have started.
        reset();
        mesh = m;
        query = q;
        return Status::ok();
    }
    // Snaps a point to the mesh for the public queries. On failure the reference is 0 and pt is
    // left unwritten, so callers must test the result before using it.
    bool nearest(Vec3 p, float maxDistance, dtPolyRef& ref, float* pt) const {
        ref = 0;
        // Written as a negated comparison so that a NaN distance is refused along with negative
        // ones.
        if (!query || !(maxDistance >= 0) || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;
        const float c[3] = {p.x, p.y, p.z};
        const float ext[3] = {maxDistance, maxDistance, maxDistance};
        NearestQuery nq(*query, c);
        query->queryPolygons(c, ext, &filter, &nq);
        // The search box reaches further at its corners than along its axes: with a distance of 5
        // a corner is about 8.66 away. Comparing squared distances, here against 25, trims the box
        // to a sphere.
        if (!nq.bestRef || nq.bestDistSqr > maxDistance * maxDistance) return false;
        ref = nq.bestRef;
        dtVcopy(pt, nq.best);
        return true;
    }
};

NavMeshData::NavMeshData() : m_impl(std::make_unique<Impl>()) {}
// Defaulted here and not in a header because destroying m_impl needs the complete Impl type.
NavMeshData::~NavMeshData() = default;
// A moved-from object is left with a null m_impl. That is why the queries test it and why build
// and load create a new one.
NavMeshData::NavMeshData(NavMeshData&&) noexcept = default;
NavMeshData& NavMeshData::operator=(NavMeshData&&) noexcept = default;

bool NavMeshData::valid() const { return m_impl && m_impl->query; }

int NavMeshData::polygonCount() const {
    const dtMeshTile* t = m_impl ? m_impl->tile() : nullptr;
    return t ? t->header->polyCount : 0;
}

Vec3 NavMeshData::boundsMin() const {
    const dtMeshTile* t = m_impl ? m_impl->tile() : nullptr;
    return t ? toVec(t->header->bmin) : Vec3{};
}

Vec3 NavMeshData::boundsMax() const {
    const dtMeshTile* t = m_impl ? m_impl->tile() : nullptr;
    return t ? toVec(t->header->bmax) : Vec3{};
}

// Checks the input, runs Recast from height field to detail mesh, then packs the result for
// Detour. Each stage reads what the previous one produced, so their order is fixed. The current
// mesh is untouched until adopt.
Status NavMeshData::build(const std::vector<Vec3>& vertices, const std::vector<int>& indices,
                          const NavMeshBuildSettings& s) {
    if (!m_impl) m_impl = std::make_unique<Impl>();
    if (indices.empty() || indices.size() % 3 != 0) {
        return refuse(Code::BadData, "Nav mesh build: the triangle list is empty or not a multiple of three indices");
    }
    // Must pass before the loops below, which index the vertices without checking.
    for (int i : indices)
        if (i < 0 || size_t(i) >= vertices.size()) {
            return refuse(Code::BadData, "Nav mesh build: a triangle index is out of range");
        }
    // The negated comparisons also refuse NaN for the three values that later act as divisors or
    // heights.
    if (!(s.cellSize > 0) || !(s.cellHeight > 0) || !(s.agentHeight > 0) || s.agentRadius < 0 || s.agentMaxClimb < 0) {
        return refuse(Code::OutOfRange, "Nav mesh build: bad settings (cell sizes and agent height must be positive)");
    }

    bool anyFlat = false;
    // The upward part of a unit normal equals the cosine of the slope: a limit of 45 degrees gives
    // 0.707, so a normal with y = 0.8 (about 37 degrees) is flat enough. Clamping at 89.9 keeps
    // the cosine above zero, so a vertical triangle does not count.
    const float minUp = std::cos(std::clamp(s.agentMaxSlope, 0.0f, 89.9f) * kDeg2Rad);
    for (size_t t = 0; t < indices.size() && !anyFlat; t += 3) {
        const Vec3 a = vertices[size_t(indices[t])], b = vertices[size_t(indices[t + 1])], c = vertices[size_t(indices[t + 2])];
        const Vec3 n = Vec3::cross(b - a, c - a).normalised();
        // The absolute value accepts either winding, since downward-facing triangles are turned
        // over further down.
        anyFlat = std::fabs(n.y) > minUp;
    }
    if (!anyFlat) {
        return refuse(Code::BadData, "Nav mesh build: no drivable surface in the input (every triangle is too steep)");
    }

    std::vector<float> verts(vertices.size() * 3);
    for (size_t i = 0; i < vertices.size(); ++i) toArr(vertices[i], &verts[i * 3]);
    // Road surfaces face up; turn over any triangle wound the other way.
    std::vector<int> tris(indices);
    for (size_t t = 0; t < tris.size(); t += 3) {
        const Vec3 a = vertices[size_t(tris[t])], b = vertices[size_t(tris[t + 1])], c = vertices[size_t(tris[t + 2])];
        // Swapping two corners reverses the normal. Recast marks a triangle walkable only when its
        // normal points up, so without this such a triangle would be lost.
        if (Vec3::cross(b - a, c - a).y < 0) std::swap(tris[t + 1], tris[t + 2]);
    }
    const int nverts = int(vertices.size());
    const int ntris = int(tris.size() / 3);

    rcConfig cfg{};
    cfg.cs = s.cellSize;
    cfg.ch = s.cellHeight;
    cfg.walkableSlopeAngle = s.agentMaxSlope;
    // Recast wants whole cells, so each value is rounded to the cautious side: height and radius
    // up, climb down. With 0.2 high cells a height of 1.9 becomes 10 cells and a climb of 0.5
    // becomes 2; with 0.25 wide cells a radius of 0.6 becomes 3.
    cfg.walkableHeight = int(std::ceil(s.agentHeight / cfg.ch));
    cfg.walkableClimb = int(std::floor(s.agentMaxClimb / cfg.ch));
    cfg.walkableRadius = int(std::ceil(s.agentRadius / cfg.cs));
    cfg.maxEdgeLen = int(s.maxEdgeLength / cfg.cs);
    cfg.maxSimplificationError = s.maxSimplificationError;
    cfg.minRegionArea = int(s.minRegionArea);
    cfg.mergeRegionArea = int(s.mergeRegionArea);
    cfg.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
    // The setting is a multiple of the cell size; below 0.9 it becomes 0, which turns off Recast's
    // extra height sampling.
    cfg.detailSampleDist = s.detailSampleDistance < 0.9f ? 0 : cfg.cs * s.detailSampleDistance;
    cfg.detailSampleMaxError = cfg.ch * s.detailSampleMaxError;
    rcCalcBounds(verts.data(), nverts, cfg.bmin, cfg.bmax);
    // Padding below and above gives even perfectly level input a volume with some height, with
    // room for the agent over the highest surface.
    cfg.bmin[1] -= cfg.ch;
    cfg.bmax[1] += s.agentHeight;
    rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
    // The product is taken in 64 bits so it cannot overflow before the test. The limit is
    // 67,108,864 cells, for example 8192 by 8192, which at a cell size of 0.25 is a square of 2048
    // a side.
    if (cfg.width <= 0 || cfg.height <= 0 || int64_t(cfg.width) * cfg.height > 64ll * 1024 * 1024) {
        return refuse(Code::OutOfRange, "Nav mesh build: the area is empty or too large for one tile at this cell size");
    }

    QuietContext ctx;
    RecastScratch r;
    r.hf = rcAllocHeightfield();
    if (!r.hf || !rcCreateHeightfield(&ctx, *r.hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
        return refuse(Code::Failed, "Nav mesh build: cannot create the height field");
    }
    // Starts as 0, Recast's unwalkable area; the marking call below changes only the triangles
    // within the slope limit.
    std::vector<unsigned char> areas(size_t(ntris), 0);
    rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts.data(), nverts, tris.data(), ntris, areas.data());
    if (!rcRasterizeTriangles(&ctx, verts.data(), nverts, tris.data(), areas.data(), ntris, *r.hf, cfg.walkableClimb)) {
        return refuse(Code::Failed, "Nav mesh build: cannot rasterise the road surfaces");
    }
    // This filter can only make spans walkable, while the next two only take walkability away, so
    // it runs first and they also judge the spans it added.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *r.hf);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *r.hf);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *r.hf);

    r.chf = rcAllocCompactHeightfield();
    if (!r.chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *r.hf, *r.chf)) {
        return refuse(Code::Failed, "Nav mesh build: cannot compact the height field");
    }
    // Released early because the compact form replaces it and both can be large. The pointer is
    // cleared so that RecastScratch does not free it again.
    rcFreeHeightField(r.hf);
    r.hf = nullptr;
    // Pulls the walkable border in by the agent's radius, so a centre point on the mesh keeps that
    // clearance. The edges found by nearestEdgePoint are therefore these pulled-in ones, not the
    // rim of the input.
    if (cfg.walkableRadius > 0 && !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *r.chf)) {
        return refuse(Code::Failed, "Nav mesh build: cannot erode the walkable area");
    }
    // The regions are grown from the distance field, so it has to be built first.
    if (!rcBuildDistanceField(&ctx, *r.chf) ||
        !rcBuildRegions(&ctx, *r.chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) {
        return refuse(Code::Failed, "Nav mesh build: cannot build regions");
    }
    r.cset = rcAllocContourSet();
    if (!r.cset || !rcBuildContours(&ctx, *r.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *r.cset)) {
        return refuse(Code::Failed, "Nav mesh build: cannot trace contours");
    }
    r.pmesh = rcAllocPolyMesh();
    if (!r.pmesh || !rcBuildPolyMesh(&ctx, *r.cset, cfg.maxVertsPerPoly, *r.pmesh)) {
        return refuse(Code::Failed, "Nav mesh build: cannot build polygons");
    }
    r.dmesh = rcAllocPolyMeshDetail();
    if (!r.dmesh || !rcBuildPolyMeshDetail(&ctx, *r.pmesh, *r.chf, cfg.detailSampleDist, cfg.detailSampleMaxError,
                                           *r.dmesh)) {
        return refuse(Code::Failed, "Nav mesh build: cannot build the detail mesh");
    }
    if (r.pmesh->npolys == 0) {
        return refuse(Code::BadData, "Nav mesh build: no drivable surface came out of the input");
    }
    // Detour indexes vertices with 16 bits and would refuse the data later; testing here gives a
    // message that names the cure.
    if (r.pmesh->nverts >= 0xffff) {
        return refuse(Code::OutOfRange, "Nav mesh build: too many vertices for one tile; use a larger cell size");
    }
    // Gives walkable polygons a flag and leaves the rest at 0, which the query filter rejects. The
    // flag must be set before the area is overwritten, as it is derived from it.
    for (int i = 0; i < r.pmesh->npolys; ++i) {
        r.pmesh->flags[i] = r.pmesh->areas[i] == RC_WALKABLE_AREA ? kDriveFlag : 0;
        if (r.pmesh->areas[i] == RC_WALKABLE_AREA) r.pmesh->areas[i] = 0;
    }

    // Zeroed, so the tile has no off-mesh connections. The pointers below borrow arrays owned by
    // the scratch object; dtCreateNavMeshData copies them into its own blob, so the scratch may go
    // when this function returns.
    dtNavMeshCreateParams p{};
    p.verts = r.pmesh->verts;
    p.vertCount = r.pmesh->nverts;
    p.polys = r.pmesh->polys;
    p.polyAreas = r.pmesh->areas;
    p.polyFlags = r.pmesh->flags;
    p.polyCount = r.pmesh->npolys;
    p.nvp = r.pmesh->nvp;
    p.detailMeshes = r.dmesh->meshes;
    p.detailVerts = r.dmesh->verts;
    p.detailVertsCount = r.dmesh->nverts;
    p.detailTris = r.dmesh->tris;
    p.detailTriCount = r.dmesh->ntris;
    // These three are in world units, unlike the fields of the same name in cfg, which count
    // cells.
    p.walkableHeight = s.agentHeight;
    p.walkableRadius = s.agentRadius;
    p.walkableClimb = s.agentMaxClimb;
    rcVcopy(p.bmin, r.pmesh->bmin);
    rcVcopy(p.bmax, r.pmesh->bmax);
    p.cs = cfg.cs;
    p.ch = cfg.ch;
    p.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (!dtCreateNavMeshData(&p, &data, &size)) {
        return refuse(Code::Failed, "Nav mesh build: cannot create the Detour mesh data");
    }
    // Hands over the blob, which adopt frees if it fails.
    return m_impl->adopt(data, size, "a fresh build");
}

// Writes a 16-byte header followed by the tile exactly as it lies in memory, which is the form
// load gives back to Detour.
Status NavMeshData::bake(const std::string& path) const {
    const dtMeshTile* t = m_impl ? m_impl->tile() : nullptr;
    if (!t) {
        return refuse(Code::Unavailable, "Nav mesh: nothing to bake into " + path);
    }
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // The error code is not examined: if the folder is missing, opening the file fails and the
    // check after closing reports it.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Magic, version, payload size and checksum, in the order load reads them. They are written in
    // the machine's own byte order.
    const uint32_t header[4] = {kFileMagic, kFileVersion, uint32_t(t->dataSize), fnv1a(t->data, size_t(t->dataSize))};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(t->data), t->dataSize);
    // Closed before the test so that a failure while flushing the last bytes is also noticed.
    out.close();
    if (!out) {
        return refuse(Code::Io, "Nav mesh: cannot write " + path);
    }
    return Status::ok();
}

Status NavMeshData::load(const std::string& path) {
    if (!m_impl) m_impl = std::make_unique<Impl>();
    // Read from the asset source (a file outside the assets folder from disk), which takes
    // regular files only (never waits on a FIFO).
    Result<std::string> bytes = assets::readFile(path);
    // A missing file keeps its own code so that callers can tell it from one that could not be
    // read.
    if (!bytes) return refuse(bytes.code() == Code::NotFound ? Code::NotFound : Code::Io, "Nav mesh: cannot open " + path);
    std::istringstream in(std::move(*bytes), std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff fileSize = in.tellg();
    in.seekg(0, std::ios::beg);
    uint32_t header[4] = {0, 0, 0, 0};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // A file shorter than the header leaves the stream failed, so it is refused here too.
    if (!in || header[0] != kFileMagic || header[1] != kFileVersion) {
        return refuse(Code::BadData, "Nav mesh: " + path + " is not a baked nav mesh of this version");
    }
    // The recorded size must match what follows the header exactly: a file of 1016 bytes has to
    // record 1000. This is settled before any memory is requested.
    if (header[2] == 0 || std::streamoff(header[2]) != fileSize - std::streamoff(sizeof header)) {
        return refuse(Code::BadData, "Nav mesh: " + path + " is truncated or damaged");
    }
    const int size = int(header[2]);
    // Allocated with dtAlloc because Detour, or adopt on failure, releases it with dtFree.
    auto* data = static_cast<unsigned char*>(dtAlloc(size_t(size), DT_ALLOC_PERM));
    if (!data) {
        return refuse(Code::Failed, "Nav mesh: out of memory reading " + path);
    }
    in.read(reinterpret_cast<char*>(data), size);
    const bool complete = bool(in) && in.peek() == std::char_traits<char>::eof();
    // The order matters: tileContentValid walks the sections using the header's counts, and only
    // tileSizeMatches has shown that these stay inside the buffer.
    if (!complete || fnv1a(data, size_t(size)) != header[3] || !tileSizeMatches(data, size_t(size)) ||
        !tileContentValid(data)) {
        // Still owned here, since adopt has not been called.
        dtFree(data);
        return refuse(Code::BadData, "Nav mesh: " + path + " is truncated or damaged");
    }
    return m_impl->adopt(data, size, path);
}

bool NavMeshData::nearestPoint(Vec3 p, float maxDistance, NavMeshHit& out) const {
    out = NavMeshHit{};
    if (!m_impl) return false;
    dtPolyRef ref = 0;
    float pt[3];
    if (!m_impl->nearest(p, maxDistance, ref, pt)) return false;
    out.position = toVec(pt);
    // Measured from the caller's original point in three dimensions, so height above the mesh
    // counts.
    out.distance = Vec3::distance(out.position, p);
    // A constant up vector; the slope of the polygon is not reflected.
    out.normal = Vec3::up();
    out.hit = true;
    return true;
}

// Snaps the point onto the mesh, then searches outward from there for the nearest border. The
// searchDistance argument limits only the snap; the border search has its own fixed radius.
bool NavMeshData::nearestEdgePoint(Vec3 p, NavMeshHit& out, float searchDistance) const {
    out = NavMeshHit{};
    if (!m_impl) return false;
    dtPolyRef ref = 0;
    float center[3];
    if (!m_impl->nearest(p, searchDistance, ref, center)) return false;
    float dist = 0;
    // Infinity serves as a marker: if Detour meets no wall it leaves the position unwritten, and
    // the finite check after the call catches that.
    float hitPos[3] = {std::numeric_limits<float>::infinity(), 0, 0};
    float hitNormal[3] = {0, 0, 0};
    const dtStatus st =
        m_impl->query->findDistanceToWall(ref, center, kWallSearchRadius, &m_impl->filter, &dist, hitPos, hitNormal);
    if (dtStatusFailed(st) || !std::isfinite(hitPos[0]) || dist >= kWallSearchRadius) return false;
    out.position = toVec(hitPos);
    // Measured from the snapped point, not from p, so a point hovering over the mesh gets the same
    // distance as one lying on it.
    out.distance = dist;
    // The normal is flattened to the ground plane before it is scaled to unit length.
    Vec3 n{hitNormal[0], 0, hitNormal[2]};
    n = n.normalised();
    if (n == Vec3::zero()) {
        // The point sits on the edge itself: point from the edge toward the polygon's centre.
        const dtMeshTile* tile = nullptr;
        const dtPoly* poly = nullptr;
        if (dtStatusSucceed(m_impl->mesh->getTileAndPolyByRef(ref, &tile, &poly))) {
            Vec3 c;
            for (int i = 0; i < poly->vertCount; ++i) c += toVec(&tile->verts[poly->verts[i] * 3]);
            // The average of the polygon's corners serves as its centre; the lower bound of 1
            // rules out a division by zero.
            c = c / float(std::max<int>(1, poly->vertCount));
            n = Vec3{c.x - out.position.x, 0, c.z - out.position.z}.normalised();
        }
    }
    out.normal = n;
    out.hit = true;
    return true;
}

bool NavMeshData::calculatePath(Vec3 from, Vec3 to, NavMeshPath& path) const {
    return calculatePath(from, to, path.corners, path.status);
}

bool NavMeshData::calculatePath(Vec3 from, Vec3 to, std::vector<Vec3>& corners, NavMeshPathStatus& status) const {
    // Outputs are reset first, so every failed return leaves no corners and an Invalid status.
    corners.clear();
    status = NavMeshPathStatus::Invalid;
    if (!m_impl) return false;
    dtPolyRef startRef = 0, endRef = 0;
    float startPt[3], endPt[3];
    if (!m_impl->nearest(from, kPathSnapDistance, startRef, startPt) ||
        !m_impl->nearest(to, kPathSnapDistance, endRef, endPt))
        return false;
    // Shared buffers, written even though this method is const, so two path queries on the same
    // mesh must not overlap.
    std::vector<dtPolyRef>& polys = m_impl->pathPolys;
    int npolys = 0;
    const dtStatus st = m_impl->query->findPath(startRef, endRef, startPt, endPt, &m_impl->filter, polys.data(),
                                                &npolys, kMaxPathPolys);
    if (dtStatusFailed(st) || npolys == 0) return false;
    // The path is partial if Detour says so, if the corridor or node search ran out of room, or if
    // its last polygon is not the goal's.
    bool partial = dtStatusDetail(st, DT_PARTIAL_RESULT) || dtStatusDetail(st, DT_BUFFER_TOO_SMALL) ||
                   polys[size_t(npolys - 1)] != endRef;
    float target[3];
    dtVcopy(target, endPt);
    // When the corridor stops short, the path aims for the point of its last polygon closest to
    // the goal, since the goal itself lies outside the corridor.
    if (polys[size_t(npolys - 1)] != endRef)
        m_impl->query->closestPointOnPoly(polys[size_t(npolys - 1)], endPt, target, nullptr);
    std::vector<float>& straight = m_impl->straight;
    std::vector<unsigned char>& flags = m_impl->straightFlags;
    std::vector<dtPolyRef>& refs = m_impl->straightRefs;
    int ncorners = 0;
    // Pulls the polygon corridor tight into corner points. The first corner is the snapped start,
    // not the caller's raw position.
    const dtStatus ss = m_impl->query->findStraightPath(startPt, target, polys.data(), npolys, straight.data(),
                                                        flags.data(), refs.data(), &ncorners, kMaxCorners, 0);
    if (dtStatusFailed(ss) || ncorners == 0) return false;
    // More than kMaxCorners corners: the list is cut short, so the path no longer reaches its
    // target.
    if (dtStatusDetail(ss, DT_BUFFER_TOO_SMALL)) partial = true;
    corners.reserve(size_t(ncorners));
    for (int i = 0; i < ncorners; ++i) corners.push_back(toVec(&straight[size_t(i) * 3]));
    status = partial ? NavMeshPathStatus::Partial : NavMeshPathStatus::Complete;
    return true;
}

// Exports the detail surface as plain triangles. Vertices are not shared, so the indices simply
// count 0, 1, 2 and so on, three for each triangle.
void NavMeshData::triangles(std::vector<Vec3>& vertices, std::vector<int>& indices) const {
    vertices.clear();
    indices.clear();
    const dtMeshTile* t = m_impl ? m_impl->tile() : nullptr;
    if (!t) return;
    for (int i = 0; i < t->header->polyCount; ++i) {
        const dtPoly& poly = t->polys[i];
        // Off-mesh connections have no detail mesh to read.
        if (poly.getType() != DT_POLYTYPE_GROUND) continue;
        const dtPolyDetail& pd = t->detailMeshes[i];
        for (int j = 0; j < pd.triCount; ++j) {
            const unsigned char* tri = &t->detailTris[(pd.triBase + unsigned(j)) * 4];
            for (int k = 0; k < 3; ++k) {
                // Low corner numbers pick the polygon's own vertices and the rest its detail
                // vertices: in a polygon of 5 vertices, corner 6 is detail vertex vertBase + 1.
                const float* v = tri[k] < poly.vertCount ? &t->verts[poly.verts[tri[k]] * 3]
                                                         : &t->detailVerts[(pd.vertBase + tri[k] - poly.vertCount) * 3];
                indices.push_back(int(vertices.size()));
                vertices.push_back(toVec(v));
            }
        }
    }
}

// ---------------------------------------------------------------- the scene's mesh

namespace {
// A function-local static is created on first use, so it does not depend on the initialisation
// order of other globals. It is returned by reference so that setActive can assign to it.
std::shared_ptr<NavMeshData>& activeMesh() {
    static std::shared_ptr<NavMeshData> mesh;
    return mesh;
}
}  // namespace

// Returns a shared owner, so a caller's mesh stays alive even if setActive replaces it meanwhile.
std::shared_ptr<NavMeshData> NavMesh::active() { return activeMesh(); }
void NavMesh::setActive(std::shared_ptr<NavMeshData> mesh) { activeMesh() = std::move(mesh); }

bool NavMesh::nearestPoint(Vec3 p, float maxDistance, NavMeshHit& out) {
    // Reset here as well as in the member function, because that one is not reached when no mesh
    // is active.
    out = NavMeshHit{};
    const auto& m = activeMesh();
    return m && m->nearestPoint(p, maxDistance, out);
}

bool NavMesh::nearestEdgePoint(Vec3 p, NavMeshHit& out, float searchDistance) {
    out = NavMeshHit{};
    const auto& m = activeMesh();
    return m && m->nearestEdgePoint(p, out, searchDistance);
}

bool NavMesh::calculatePath(Vec3 from, Vec3 to, NavMeshPath& path) {
    path.clear();
    const auto& m = activeMesh();
    return m && m->calculatePath(from, to, path);
}

bool NavMesh::calculatePath(Vec3 from, Vec3 to, std::vector<Vec3>& corners, NavMeshPathStatus& status) {
    // Gives the same result as a failed search when there is no active mesh: no corners and an
    // Invalid status.
    corners.clear();
    status = NavMeshPathStatus::Invalid;
    const auto& m = activeMesh();
    return m && m->calculatePath(from, to, corners, status);
}

}  // namespace platform
