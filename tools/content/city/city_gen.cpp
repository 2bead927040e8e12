#include "tools/content/city/city_gen.h"

#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/nav/nav.h"
#include "tools/content/texture/texture_gen.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

namespace content::city {

namespace {

using platform::Color;
using platform::Random;
using platform::Vec2;
namespace tex = content::texture;

constexpr float kKerb = 0.15f;          // pavement above the road
constexpr float kPavementWidth = 4.0f;  // from the kerb to the building line
constexpr float kMarkLift = 0.03f;
constexpr float kGroundDrop = 0.05f;    // grass just under the road

// One mesh per kind of surface and square of the city, each with its material and physics.
// Drivable surfaces are on "Road" (traffic aligns to them); the solid blocks cars run into
// (buildings, walls, boards) on "Obstacle", thin street furniture (lamp posts, benches, bins,
// trees) on "Furniture": the AI cars' vision sees both, the chase camera keeps in front of the
// solid blocks only.
struct Kind {
    const char* name;
    const char* group;
    const char* layer;
    bool collider;
    bool shadows;
};

const Kind kRoad{"road", "Roads", "Road", true, false};
const Kind kMarkWhite{"marking_white", "Markings", "Road", false, false};
const Kind kMarkYellow{"marking_yellow", "Markings", "Road", false, false};
const Kind kPavement{"pavement", "Pavements", "Default", true, false};
const Kind kKerbStone{"kerb", "Pavements", "Default", true, false};
const Kind kGrass{"grass", "Ground", "Default", true, false};
const Kind kConcrete{"concrete", "Structures", "Obstacle", true, true};
const Kind kMetal{"metal", "Furniture", "Furniture", true, true};
const Kind kTrunk{"trunk", "Furniture", "Furniture", true, true};
const Kind kLeaves{"leaves", "Furniture", "Furniture", false, true};
const Kind kLampGlow{"lamp", "Furniture", "Furniture", false, false};
// Every building, its roof and what stands on it, drawn from the atlas: a material a kind of
// style (tex::facadeMaterial), so each keeps a colour of its own where the quality draws flat colours.
const Kind kFacades[tex::kFacadeMaterials] = {{"facade_0", "Buildings", "Obstacle", true, true},
                          {"facade_1", "Buildings", "Obstacle", true, true},
                          {"facade_2", "Buildings", "Obstacle", true, true},
                          {"facade_3", "Buildings", "Obstacle", true, true}};
static_assert(sizeof kFacades / sizeof kFacades[0] == tex::kFacadeMaterials);

struct MaterialDef {
    const char* name;
    Color color;
    Color emission = Color::black();
    bool transparent = false;
    float shininess = 0;
    bool textured = false;           // drawn from the city's atlas
    Vec2 uvScroll{0, 0};
    Color flat = Color::clear();     // a textured material's colour where textures are left out
    float nearFade = 0;              // thin furniture fades out this close to the camera (metres)
};

const MaterialDef kMaterials[] = {
    {"road", {0.82f, 0.82f, 0.85f, 1}, Color::black(), false, 0, true, {0, 0}, {0.2f, 0.21f, 0.23f, 1}},
    {"marking_white", {0.92f, 0.92f, 0.88f, 1}},
    {"marking_yellow", {0.95f, 0.75f, 0.15f, 1}},
    {"pavement", {0.95f, 0.95f, 0.95f, 1}, Color::black(), false, 0, true, {0, 0}, {0.62f, 0.6f, 0.57f, 1}},
    {"kerb", {1, 1, 1, 1}, Color::black(), false, 0, true, {0, 0}, {0.78f, 0.77f, 0.74f, 1}},
    {"grass", {1, 1, 1, 1}, Color::black(), false, 0, true, {0, 0}, {0.32f, 0.52f, 0.24f, 1}},
    {"concrete", {0.55f, 0.54f, 0.52f, 1}},
    // Street furniture fades out within 2.5 m of the camera (the chase camera looks past it).
    {"metal", {0.25f, 0.28f, 0.3f, 1}, Color::black(), false, 0.4f, false, {0, 0}, Color::clear(), 2.5f},
    {"trunk", {0.36f, 0.25f, 0.16f, 1}, Color::black(), false, 0, false, {0, 0}, Color::clear(), 2.5f},
    {"leaves", {0.2f, 0.45f, 0.2f, 1}, Color::black(), false, 0, false, {0, 0}, Color::clear(), 2.5f},
    // A warm sodium-white: it reads as a lit lamp by day and glows at dusk.
    {"lamp", {1.0f, 0.9f, 0.7f, 1}, {0.9f, 0.72f, 0.4f, 1}},
    // Flat, the pale style stays below white in full sun.
    {"facade_0", {1, 1, 1, 1}, Color::black(), false, 0.15f, true, {0, 0}, {0.72f, 0.66f, 0.58f, 1}},
    {"facade_1", {1, 1, 1, 1}, Color::black(), false, 0.15f, true, {0, 0}, {0.45f, 0.55f, 0.62f, 1}},
    {"facade_2", {1, 1, 1, 1}, Color::black(), false, 0.15f, true, {0, 0}, {0.66f, 0.45f, 0.38f, 1}},
    {"facade_3", {1, 1, 1, 1}, Color::black(), false, 0.15f, true, {0, 0}, {0.7f, 0.69f, 0.66f, 1}},
    {"ramp", {1, 1, 1, 1}, Color::black(), false, 0.2f, true, {0, 0}, {0.95f, 0.55f, 0.1f, 1}},
    // The arrows run forward along the pad, a repeat (1.5 m) in two thirds of a second.
    {"booster", {1, 1, 1, 1}, {0.08f, 0.03f, 0.0f, 1}, false, 0, true, {0, 1.5f}, {1.0f, 0.45f, 0.05f, 1}},
    {"gravity", {0.55f, 0.3f, 1.0f, 0.22f}, {0.2f, 0.05f, 0.4f, 1}, true},
    // The zone's rails and corner posts fade out as the chase camera passes close by them.
    {"gravity_glow", {0.7f, 0.45f, 1.0f, 1}, {0.55f, 0.3f, 0.9f, 1}, false, 0, false, {0, 0}, Color::clear(), 2.5f},
    {"water", {0.15f, 0.38f, 0.6f, 0.7f}, Color::black(), true, 0.8f},
};

struct Builder {
    const CityParams& params;
    const GridParams& g;
    CityReport& out;
    Random rng;
    std::map<std::string, MeshData> meshes;               // "kind_cx_cz" -> mesh
    std::map<std::string, const Kind*> meshKind;
    std::map<std::string, std::pair<int, int>> meshChunk;
    std::map<std::string, MeshData> namedMeshes;          // single-object meshes (ramps, pads)

    Builder(const CityParams& p, CityReport& r) : params(p), g(p.grid), out(r), rng(p.grid.seed) {}

    float lx(int i) const { return -g.sizeX() * 0.5f + float(i) * g.blockSize; }
    float lz(int j) const { return -g.sizeZ() * 0.5f + float(j) * g.blockSize; }
    bool mainX(int i) const { return i % std::max(1, g.mainEvery) == 0 || i == g.blocksX; }
    bool mainZ(int j) const { return j % std::max(1, g.mainEvery) == 0 || j == g.blocksZ; }
    float widthOnX(int i) const { return float(mainX(i) ? 4 : 2) * g.laneWidth; }   // road along z at x-line i
    float widthOnZ(int j) const { return float(mainZ(j) ? 4 : 2) * g.laneWidth; }   // road along x at z-line j
    float H(float x, float z) const { return terrainHeight(g, x, z); }
    bool hasOverpass() const { return g.overpass && g.blocksX >= 2 && g.blocksZ >= 2; }

    std::string asset(const std::string& rel) const { return params.assetDir + "/" + rel; }

    MeshData& mesh(const Kind& k, float x, float z) {
        const float half = std::max(g.sizeX(), g.sizeZ()) * 0.5f + 150.0f;
        const int cx = std::clamp(int(std::floor((x + half) / params.chunkSize)), 0, 999);
        const int cz = std::clamp(int(std::floor((z + half) / params.chunkSize)), 0, 999);
        const std::string key = std::string(k.name) + "_" + std::to_string(cx) + "_" + std::to_string(cz);
        meshKind[key] = &k;
        meshChunk[key] = {cx, cz};
        return meshes[key];
    }

    // An upward surface quad (corners in order round the edge); the normal follows its slope.
    static void surface(MeshData& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
        for (auto [p, q, r] : {std::tuple{a, b, c}, std::tuple{a, c, d}}) {
            Vec3 n = Vec3::cross(q - p, r - p);
            if (n.sqrLength() < 1e-12f) continue;
            if (n.y < 0) n = -n;
            m.triangle(p, q, r, n);
        }
    }

    // A draped rectangle [x0,x1] x [z0,z1] at terrain + lift, cut into cells of at most `cell` metres.
    void drapedRect(const Kind& k, float x0, float z0, float x1, float z1, float lift, float cell, bool road) {
        const int nx = std::max(1, int(std::ceil((x1 - x0) / cell)));
        const int nz = std::max(1, int(std::ceil((z1 - z0) / cell)));
        auto P = [&](int i, int j) {
            const float x = x0 + (x1 - x0) * float(i) / float(nx), z = z0 + (z1 - z0) * float(j) / float(nz);
            return Vec3{x, H(x, z) + lift, z};
        };
        for (int j = 0; j < nz; ++j)
            for (int i = 0; i < nx; ++i) {
                const Vec3 a = P(i, j), b = P(i, j + 1), c = P(i + 1, j + 1), d = P(i + 1, j);
                const Vec3 mid = (a + c) * 0.5f;
                surface(mesh(k, mid.x, mid.z), a, b, c, d);
                if (road) surface(out.roadSurface, a, b, c, d);
            }
    }

    // A vertical face along the ground from (x0,z0) to (x1,z1), from terrain + y0 to terrain + y1, facing `n`.
    void drapedWall(const Kind& k, float x0, float z0, float x1, float z1, float y0, float y1, Vec3 n,
                    float cell = 10.0f) {
        const float len = std::hypot(x1 - x0, z1 - z0);
        const int pieces = std::max(1, int(std::ceil(len / cell)));
        for (int s = 0; s < pieces; ++s) {
            const float f0 = float(s) / float(pieces), f1 = float(s + 1) / float(pieces);
            const float ax = x0 + (x1 - x0) * f0, az = z0 + (z1 - z0) * f0;
            const float bx = x0 + (x1 - x0) * f1, bz = z0 + (z1 - z0) * f1;
            const float ha = H(ax, az), hb = H(bx, bz);
            mesh(k, (ax + bx) * 0.5f, (az + bz) * 0.5f)
                .quad({ax, ha + y0, az}, {bx, hb + y0, bz}, {bx, hb + y1, bz}, {ax, ha + y1, az}, n);
        }
    }

    // ------------------------------------------------------------ roads

    void junctions() {
        for (const RoadNode& n : out.graph.nodes)
            drapedRect(kRoad, n.position.x - n.halfSizeX, n.position.z - n.halfSizeZ, n.position.x + n.halfSizeX,
                       n.position.z + n.halfSizeZ, 0, 4.0f, true);
    }

    // Point across an edge's centre line at sample k, `off` metres to the right.
    Vec3 across(const RoadEdge& e, size_t k, float off) const {
        const Vec3 a = e.centre[k == 0 ? 0 : k - 1], b = e.centre[std::min(k + 1, e.centre.size() - 1)];
        const Vec3 r = rightOf(b - a);
        Vec3 p = e.centre[k] + r * off;
        p.y = e.bridge ? e.centre[k].y : H(p.x, p.z);
        return p;
    }

    void roadStrips() {
        for (const RoadEdge& e : out.graph.edges) {
            const int lat = e.main ? 4 : 2;
            for (size_t k = 0; k + 1 < e.centre.size(); ++k)
                for (int s = 0; s < lat; ++s) {
                    const float o0 = -e.width * 0.5f + e.width * float(s) / float(lat);
                    const float o1 = -e.width * 0.5f + e.width * float(s + 1) / float(lat);
                    const Vec3 a = across(e, k, o0), b = across(e, k + 1, o0), c = across(e, k + 1, o1),
                               d = across(e, k, o1);
                    const Vec3 mid = (a + c) * 0.5f;
                    surface(mesh(kRoad, mid.x, mid.z), a, b, c, d);
                    surface(out.roadSurface, a, b, c, d);
                }
        }
    }

    // A painted line `off` metres right of the centre, `w` wide; dashed when dash > 0. It keeps to
    // [from, to] metres along the edge.
    void paint(const Kind& k, const RoadEdge& e, float off, float w, float dash, float gap, float from = 0,
               float to = std::numeric_limits<float>::max()) {
        float run = 0;   // distance along the line
        for (size_t i = 0; i + 1 < e.centre.size(); ++i) {
            const Vec3 c0 = e.centre[i], c1 = e.centre[i + 1];
            const float segLen = Vec3::distance(c0, c1);
            // Cut the segment where dashes start and stop.
            std::vector<float> cuts{0};
            if (dash > 0) {
                const float period = dash + gap;
                for (float t = std::ceil(run / period) * period; t < run + segLen; t += period) {
                    cuts.push_back(t - run);
                    if (t + dash < run + segLen) cuts.push_back(t + dash - run);
                }
                for (float t = std::ceil((run - dash) / period) * period + dash; t < run + segLen; t += period)
                    if (t > run) cuts.push_back(t - run);
            }
            cuts.push_back(segLen);
            std::sort(cuts.begin(), cuts.end());
            for (size_t c = 0; c + 1 < cuts.size(); ++c) {
                const float m = (cuts[c] + cuts[c + 1]) * 0.5f + run;
                if (dash > 0 && std::fmod(m, dash + gap) > dash) continue;
                const float lo = std::max(cuts[c], from - run), hi = std::min(cuts[c + 1], to - run);
                if (hi - lo < 0.05f) continue;
                const float f0 = lo / segLen, f1 = hi / segLen;
                auto at = [&](float f, float o) {
                    const Vec3 base = Vec3::lerpUnclamped(c0, c1, f);
                    Vec3 p = base + rightOf(c1 - c0) * o;
                    p.y = (e.bridge ? base.y : H(p.x, p.z)) + kMarkLift;
                    return p;
                };
                const Vec3 a = at(f0, off - w * 0.5f), b = at(f1, off - w * 0.5f), cc = at(f1, off + w * 0.5f),
                           d = at(f0, off + w * 0.5f);
                surface(mesh(k, a.x, a.z), a, b, cc, d);
            }
            run += segLen;
        }
    }

    // A painted rectangle on an edge near one of its ends: from `d0` to `d1` metres in from that end,
    // from `o0` to `o1` metres right of the centre line (looking into the junction).
    void paintNearEnd(const Kind& k, const RoadEdge& e, bool atEnd, float d0, float d1, float o0, float o1) {
        const Vec3 tip = atEnd ? e.centre.back() : e.centre.front();
        const Vec3 next = atEnd ? e.centre[e.centre.size() - 2] : e.centre[1];
        const Vec3 in = Vec3{tip.x - next.x, 0, tip.z - next.z}.normalised();   // toward the junction
        const Vec3 r = rightOf(in);
        auto at = [&](float d, float o) {
            Vec3 p = tip - in * d + r * o;
            const float f = std::clamp(d / std::max(0.01f, Vec3::distance(tip, next)), 0.0f, 1.0f);
            p.y = (e.bridge ? tip.y + (next.y - tip.y) * f : H(p.x, p.z)) + kMarkLift;
            return p;
        };
        const Vec3 a = at(d0, o0), b = at(d1, o0), c = at(d1, o1), d = at(d0, o1);
        surface(mesh(k, a.x, a.z), a, b, c, d);
    }

    // The far side of a stop line, in metres from the junction end of its edge.
    static constexpr float kStopLineEnd = 4.8f;

    // Whether the end of an edge meets a junction with a crossing and a stop line painted.
    bool paintedCrossing(const RoadEdge& e, bool atEnd) const {
        const RoadNode& n = out.graph.nodes[size_t(atEnd ? e.to : e.from)];
        return n.isJunction() && e.centre.size() >= 2 && e.length() >= 30;
    }

    // Zebra crossings and stop lines where roads meet a junction.
    void junctionMarkings() {
        for (const RoadEdge& e : out.graph.edges)
            for (bool atEnd : {false, true}) {
                if (!paintedCrossing(e, atEnd)) continue;
                const float half = e.width * 0.5f - 0.4f;
                for (float o = -half; o + 0.5f <= half + 1e-3f; o += 1.0f)
                    paintNearEnd(kMarkWhite, e, atEnd, 0.6f, 3.6f, o, o + 0.5f);
                // Traffic coming in keeps to the right of the centre line.
                paintNearEnd(kMarkWhite, e, atEnd, kStopLineEnd - 0.4f, kStopLineEnd, 0.2f, half);
            }
    }

    void markings() {
        junctionMarkings();
        for (const RoadEdge& e : out.graph.edges) {
            const float edgeOff = e.width * 0.5f - 0.35f;
            paint(kMarkWhite, e, -edgeOff, 0.15f, 0, 0);
            paint(kMarkWhite, e, edgeOff, 0.15f, 0, 0);
            // The lines between the lanes stop just short of the stop lines: through the crossing,
            // paint over paint would fight for the pixel at one height. (The run along the edge
            // climbs with the ground, the stop line is placed flat: the 10 cm covers the slopes.)
            const float stop = kStopLineEnd + 0.1f;
            const float from = paintedCrossing(e, false) ? stop : 0;
            const float to = paintedCrossing(e, true) ? e.length() - stop : std::numeric_limits<float>::max();
            if (e.main) {
                paint(kMarkYellow, e, -0.15f, 0.12f, 0, 0, from, to);
                paint(kMarkYellow, e, 0.15f, 0.12f, 0, 0, from, to);
                paint(kMarkWhite, e, -e.laneWidth, 0.12f, 3.0f, 6.0f, from, to);
                paint(kMarkWhite, e, e.laneWidth, 0.12f, 3.0f, 6.0f, from, to);
            } else {
                paint(kMarkWhite, e, 0, 0.12f, 3.0f, 6.0f, from, to);
            }
        }
    }

    // The overpass: walls down to the ground along the deck, open over the street it crosses,
    // a slab under the open span and railings along the top.
    void overpassStructure() {
        for (const RoadEdge& e : out.graph.edges) {
            if (!e.bridge) continue;
            const float zc = lz(overpassCrossZ(g));
            const float openHalf = widthOnZ(overpassCrossZ(g)) * 0.5f + kPavementWidth + 0.5f;
            for (size_t k = 0; k + 1 < e.centre.size(); ++k) {
                const float za = e.centre[k].z, zb = e.centre[k + 1].z;
                const bool open = std::max(za, zb) > zc - openHalf && std::min(za, zb) < zc + openHalf;
                for (float side : {-1.0f, 1.0f}) {
                    const Vec3 a = across(e, k, side * e.width * 0.5f), b = across(e, k + 1, side * e.width * 0.5f);
                    const Vec3 n = Vec3{side, 0, 0} * (rightOf(e.centre[k + 1] - e.centre[k]).x >= 0 ? 1.0f : -1.0f);
                    const float ga = H(a.x, a.z) - 0.3f, gb = H(b.x, b.z) - 0.3f;
                    const float ba = open ? a.y - 1.0f : ga, bb = open ? b.y - 1.0f : gb;
                    MeshData& m = mesh(kConcrete, a.x, a.z);
                    if (a.y - ga > 0.05f || b.y - gb > 0.05f) m.quad({a.x, ba, a.z}, {b.x, bb, b.z}, b, a, n);
                    // Railing: a low wall on the deck edge once the deck stands clear of the ground.
                    if (a.y - ga > 0.6f) {
                        const Vec3 inward = n * -0.3f;
                        const Vec3 up{0, 0.9f, 0};
                        m.quad(a, b, b + up, a + up, n);
                        m.quad(a + inward, a + inward + up, b + inward + up, b + inward, -n);
                        m.quad(a + up, b + up, b + inward + up, a + inward + up, Vec3::up());
                    }
                }
                if (open) {
                    const Vec3 l0 = across(e, k, -e.width * 0.5f), l1 = across(e, k + 1, -e.width * 0.5f);
                    const Vec3 r0 = across(e, k, e.width * 0.5f), r1 = across(e, k + 1, e.width * 0.5f);
                    const Vec3 down{0, -1.0f, 0};
                    mesh(kConcrete, l0.x, l0.z).quad(l0 + down, r0 + down, r1 + down, l1 + down, Vec3::down());
                }
            }
            // Abutments facing the street under the deck.
            for (float s : {-1.0f, 1.0f}) {
                const float z = zc + s * openHalf;
                const float x0 = e.centre.front().x - e.width * 0.5f, x1 = e.centre.front().x + e.width * 0.5f;
                float top = 0;
                for (size_t k = 0; k + 1 < e.centre.size(); ++k)
                    if ((e.centre[k].z - z) * (e.centre[k + 1].z - z) <= 0) {
                        const float f = (z - e.centre[k].z) / (e.centre[k + 1].z - e.centre[k].z);
                        top = e.centre[k].y + (e.centre[k + 1].y - e.centre[k].y) * f - 1.0f;
                    }
                const float gy = H(x0, z) - 0.3f;
                mesh(kConcrete, x0, z).quad({x0, gy, z}, {x1, gy, z}, {x1, top, z}, {x0, top, z}, Vec3{0, 0, s * -1.0f});
            }
        }
    }

    // ------------------------------------------------------------ blocks

    enum class BlockUse { Buildings, Park, StuntLot };

    BlockUse useOf(int bi, int bj) const {
        if (bi == g.blocksX - 1 && bj == 0) return BlockUse::Park;
        if (bi == std::max(0, g.blocksX - 2) && bj == std::min(1, g.blocksZ - 1)) return BlockUse::StuntLot;
        return BlockUse::Buildings;
    }

    struct Rect {
        float x0, z0, x1, z1;
        float cx() const { return (x0 + x1) * 0.5f; }
        float cz() const { return (z0 + z1) * 0.5f; }
    };

    Rect blockRect(int bi, int bj) const {
        return {lx(bi) + widthOnX(bi) * 0.5f, lz(bj) + widthOnZ(bj) * 0.5f, lx(bi + 1) - widthOnX(bi + 1) * 0.5f,
                lz(bj + 1) - widthOnZ(bj + 1) * 0.5f};
    }

    // Pavement over the rectangle with kerb faces round it.
    void pavement(const Rect& r) {
        drapedRect(kPavement, r.x0, r.z0, r.x1, r.z1, kKerb, 10.0f, false);
        drapedWall(kKerbStone, r.x0, r.z0, r.x1, r.z0, -kGroundDrop, kKerb, Vec3::back());
        drapedWall(kKerbStone, r.x1, r.z1, r.x0, r.z1, -kGroundDrop, kKerb, Vec3::forward());
        drapedWall(kKerbStone, r.x0, r.z1, r.x0, r.z0, -kGroundDrop, kKerb, Vec3::left());
        drapedWall(kKerbStone, r.x1, r.z0, r.x1, r.z1, -kGroundDrop, kKerb, Vec3::right());
    }

    float minH(const Rect& r) const {
        return std::min({H(r.x0, r.z0), H(r.x1, r.z0), H(r.x0, r.z1), H(r.x1, r.z1), H(r.cx(), r.cz())});
    }
    float maxH(const Rect& r) const {
        return std::max({H(r.x0, r.z0), H(r.x1, r.z0), H(r.x0, r.z1), H(r.x1, r.z1), H(r.cx(), r.cz())});
    }

    void buildingsOn(const Rect& block, int bi, int bj) {
        const Rect inner{block.x0 + kPavementWidth, block.z0 + kPavementWidth, block.x1 - kPavementWidth,
                         block.z1 - kPavementWidth};
        const int nx = rng.range(2, 4), nz = rng.range(2, 4);
        // Taller towers toward the middle of the city.
        const float centreness =
            1.0f - std::min(1.0f, std::hypot(block.cx(), block.cz()) / (0.5f * std::max(g.sizeX(), g.sizeZ())));
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < nz; ++j) {
                if (rng.value() < 0.12f) {   // a gap: a small yard with a place for loose props
                    const float x = inner.x0 + (inner.x1 - inner.x0) * (float(i) + 0.5f) / float(nx);
                    const float z = inner.z0 + (inner.z1 - inner.z0) * (float(j) + 0.5f) / float(nz);
                    out.propSpots.push_back({x, H(x, z) + kKerb, z});
                    continue;
                }
                Rect lot{inner.x0 + (inner.x1 - inner.x0) * float(i) / float(nx) + 1.5f,
                         inner.z0 + (inner.z1 - inner.z0) * float(j) / float(nz) + 1.5f,
                         inner.x0 + (inner.x1 - inner.x0) * float(i + 1) / float(nx) - 1.5f,
                         inner.z0 + (inner.z1 - inner.z0) * float(j + 1) / float(nz) - 1.5f};
                const float height = rng.range(9.0f, 18.0f) + centreness * rng.range(0.0f, 34.0f);
                const int kind = rng.range(0, 4);
                // A plant room on the roof of the bigger ones.
                const bool plantRoom = lot.x1 - lot.x0 > 16 && lot.z1 - lot.z0 > 16 && rng.value() < 0.6f;
                building(lot, height, kind, plantRoom);
            }
        (void)bi;
        (void)bj;
    }

    // ------------------------------------------------------------ buildings

    // A uv in an atlas slot: the slot's steps of kAtlasStride plus the place in the tile. The
    // place starts at kLocal (a whole number, so the look is the same) to keep it clear of the
    // slot's own step, where rounding could tip a uv into the neighbouring slot.
    static constexpr float kLocal = 8.0f;
    static constexpr float kEdge = 0.001f;   // a tile's far edge, kept just inside it
    static Vec2 atlasUV(tex::Slot slot, float u, float v) {
        const float stride = tex::kAtlasStride;
        return {float(slot.column) * stride + kLocal + u, float(slot.row) * stride + kLocal + v};
    }

    // A vertical band of a wall from p0 to p1 (left to right seen from outside), y0 to y1, facing
    // n: `repeatsU` tiles across, v from v0 at the top to v1 at the bottom.
    static void wallBand(MeshData& m, Vec3 p0, Vec3 p1, float y0, float y1, Vec3 n, tex::Slot slot, float repeatsU,
                         float v0, float v1) {
        m.quadUV({p0.x, y1, p0.z}, {p1.x, y1, p1.z}, {p1.x, y0, p1.z}, {p0.x, y0, p0.z}, n, atlasUV(slot, 0, v0),
                 atlasUV(slot, repeatsU - kEdge, v0), atlasUV(slot, repeatsU - kEdge, v1), atlasUV(slot, 0, v1));
    }

    // An upright box on `base` with every face but the bottom showing one slot, one tile a
    // face, or one tile every `metres` when that is more than zero.
    static void atlasBox(MeshData& m, Vec3 base, Vec3 size, tex::Slot slot, float metres = 0) {
        const float hx = size.x * 0.5f, hz = size.z * 0.5f, top = base.y + size.y;
        auto reps = [&](float len) { return metres > 0 ? std::max(1.0f, std::round(len / metres)) : 1.0f; };
        const struct { Vec3 n; float len; } sides[4] = {{Vec3::forward(), size.x}, {Vec3::back(), size.x},
                                                        {Vec3::right(), size.z}, {Vec3::left(), size.z}};
        for (const auto& sd : sides) {
            const Vec3 r = Vec3::cross(Vec3::up(), -sd.n);
            const Vec3 c = base + Vec3{sd.n.x * hx, 0, sd.n.z * hz};
            const float hw = std::fabs(r.x) * hx + std::fabs(r.z) * hz;
            wallBand(m, c - r * hw, c + r * hw, base.y, top, sd.n, slot, reps(sd.len), 0, 1 - kEdge);
        }
        const float ru = reps(size.x), rv = reps(size.z);
        m.quadUV({base.x - hx, top, base.z - hz}, {base.x - hx, top, base.z + hz}, {base.x + hx, top, base.z + hz},
                 {base.x + hx, top, base.z - hz}, Vec3::up(), atlasUV(slot, 0, rv - kEdge), atlasUV(slot, 0, 0),
                 atlasUV(slot, ru - kEdge, 0), atlasUV(slot, ru - kEdge, rv - kEdge));
    }

    // A building on its lot: a ground floor, whole storeys of windows one bay wide each (so
    // windows keep their size whatever the box), a parapet round a gravel roof, and plant on it.
    // `height` is rounded to whole storeys. Roof furniture draws from a random stream of the
    // lot's own, so the city's other random draws stay as they were.
    // `kind` (0..3, from the city's random stream) is the kind of building; which of its two
    // looks, and which shop front of its family, come from the lot itself, so the city's other
    // random draws stay as they were.
    static void looksOf(const Rect& lot, int kind, int& style, int& groundStyle) {
        uint32_t h = uint32_t(std::lround(lot.x0 * 8.0f)) * 73856093u ^ uint32_t(std::lround(lot.z0 * 8.0f)) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        style = kind + ((h & 1u) ? tex::kFacadeMaterials : 0);
        // Flats (plastered, brick, painted, terrace, balconies) take any flats' shop front; offices keep their own.
        static constexpr int kFlats[] = {0, 2, 4, 5, 7};
        const bool flats = style != 1 && style != 3 && style != 6;
        groundStyle = flats && ((h >> 1) & 1u) == 0 ? kFlats[(h >> 3) % 5] : style;
    }

    // A building's own colour, multiplying its facade's texture (the mesh's per-vertex tint), so
    // neighbours of one style differ without a material, or a draw, of their own: a few tints per
    // style (brick reds and browns, pastel renders, blue, green or bronze glass), close enough to
    // white to stay the style's. Windows keep their glass clear (the tint's alpha 0) but on the two
    // glass facades, whose glass is the building's colour. Picked from the lot like its looks, off
    // the city's random stream.
    static platform::Color tintOf(const Rect& lot, int style) {
        static const std::vector<Vec3> kTints[tex::kFacadeStyles] = {
            // plastered flats: cream, rose, sky, mint, as painted
            {{1.0f, 0.92f, 0.78f}, {1.0f, 0.82f, 0.8f}, {0.82f, 0.9f, 1.0f}, {0.84f, 0.98f, 0.84f}, {1, 1, 1}},
            // glass offices: blue, green, bronze, clear
            {{0.8f, 0.9f, 1.0f}, {0.82f, 1.0f, 0.9f}, {1.0f, 0.85f, 0.66f}, {1, 1, 1}},
            // brick flats: red, dark brown, orange, as laid
            {{1.0f, 0.78f, 0.72f}, {0.76f, 0.66f, 0.6f}, {1.0f, 0.88f, 0.74f}, {1, 1, 1}},
            // concrete offices: warm, cool, weathered, as cast
            {{1.0f, 0.92f, 0.82f}, {0.84f, 0.9f, 1.0f}, {0.78f, 0.78f, 0.78f}, {1, 1, 1}},
            // painted flats: yellow, rose, sage, sky
            {{1.0f, 0.92f, 0.66f}, {1.0f, 0.8f, 0.8f}, {0.82f, 0.96f, 0.78f}, {0.8f, 0.88f, 1.0f}},
            // yellow-brick terrace: sandy, brown, as laid, dusky
            {{1.0f, 0.9f, 0.74f}, {0.86f, 0.76f, 0.66f}, {1, 1, 1}, {0.9f, 0.8f, 0.78f}},
            // bronze tower: as made, darker, gold, blue-grey
            {{1, 1, 1}, {0.82f, 0.78f, 0.74f}, {1.0f, 0.92f, 0.74f}, {0.84f, 0.9f, 0.98f}},
            // white flats with balconies: cream, sky, rose, as painted
            {{1.0f, 0.93f, 0.82f}, {0.85f, 0.92f, 1.0f}, {1.0f, 0.87f, 0.87f}, {1, 1, 1}},
        };
        uint32_t h = uint32_t(std::lround(lot.x0 * 8.0f)) * 83492791u ^ uint32_t(std::lround(lot.z0 * 8.0f)) * 2654435761u;
        h ^= h >> 16;
        h *= 0x7feb352du;
        h ^= h >> 15;
        const int st = ((style % tex::kFacadeStyles) + tex::kFacadeStyles) % tex::kFacadeStyles;
        const std::vector<Vec3>& tints = kTints[size_t(st)];
        const Vec3 c = tints[h % tints.size()];
        const bool glassFacade = st == 1 || st == 6;   // glass offices, the bronze tower
        return {c.x, c.y, c.z, glassFacade ? 1.0f : 0.0f};
    }

    void building(const Rect& lot, float height, int kind, bool plantRoom) {
        int style = kind, groundStyle = kind;
        looksOf(lot, kind, style, groundStyle);
        const platform::Color tint = tintOf(lot, style);
        const float base = minH(lot) + kKerb - 0.5f;
        const float groundTop = maxH(lot) + kKerb + tex::kGroundFloorHeight;
        const int storeys =
            std::max(1, int(std::lround((height - tex::kGroundFloorHeight - tex::kParapetHeight) / tex::kStoreyHeight)));
        const float roof = groundTop + float(storeys) * tex::kStoreyHeight;
        const float parapetTop = roof + tex::kParapetHeight;
        MeshData& m = mesh(kFacades[size_t(tex::facadeMaterial(style))], lot.cx(), lot.cz());
        const float hx = (lot.x1 - lot.x0) * 0.5f, hz = (lot.z1 - lot.z0) * 0.5f;
        const tex::Slot concrete = tex::roofSlot(tex::RoofPiece::Concrete);
        for (Vec3 n : {Vec3::forward(), Vec3::back(), Vec3::right(), Vec3::left()}) {
            const Vec3 r = Vec3::cross(Vec3::up(), -n);   // left to right, seen from outside
            const Vec3 c{lot.cx() + n.x * hx, 0, lot.cz() + n.z * hz};
            const float hw = std::fabs(r.x) * hx + std::fabs(r.z) * hz;
            const Vec3 p0 = c - r * hw, p1 = c + r * hw;
            const float bays = std::max(1.0f, std::round(2 * hw / tex::kBayWidth));
            // The walls take the building's tint; a shop front of another style keeps its own colours.
            const size_t walls = m.positions.size();
            wallBand(m, p0, p1, base, groundTop, n, tex::facadeSlot(groundStyle, tex::FacadePart::GroundFloor), bays, 0, 1 - kEdge);
            const size_t upper = m.positions.size();
            wallBand(m, p0, p1, groundTop, roof, n, tex::facadeSlot(style, tex::FacadePart::Storey), bays, 0,
                     float(storeys) - kEdge);
            wallBand(m, p0, p1, roof, parapetTop, n, tex::facadeSlot(style, tex::FacadePart::Parapet), bays, 0, 1 - kEdge);
            m.tint(groundStyle == style ? walls : upper, tint);
            // The parapet's inner face: the back of the outer wall, seen from the roof.
            wallBand(m, p1, p0, roof, parapetTop, -n, concrete, std::max(1.0f, std::round(2 * hw / 3.0f)), 0, 0.35f);
        }
        const float gu = (lot.x1 - lot.x0) / 4.0f, gv = (lot.z1 - lot.z0) / 4.0f;   // a repeat of gravel every 4 m
        const tex::Slot gravel = tex::roofSlot(tex::RoofPiece::Gravel);
        m.quadUV({lot.x0, roof, lot.z0}, {lot.x0, roof, lot.z1}, {lot.x1, roof, lot.z1}, {lot.x1, roof, lot.z0}, Vec3::up(),
                 atlasUV(gravel, 0, gv), atlasUV(gravel, 0, 0), atlasUV(gravel, gu, 0), atlasUV(gravel, gu, gv));

        const float w = lot.x1 - lot.x0, d = lot.z1 - lot.z0;
        if (plantRoom) atlasBox(m, {lot.cx(), roof, lot.cz()}, {w * 0.35f, 3.0f, d * 0.35f}, concrete, 3.0f);
        if (w < 10 || d < 10) return;
        Random local(uint64_t(std::fabs(lot.x0 * 73.0f + lot.z0 * 191.0f)) * 2654435761ull + 17);
        const tex::Slot metal = tex::roofSlot(tex::RoofPiece::Metal);
        // Air-conditioning units in a row along the south parapet, vents near the north one.
        const int units = local.range(1, 4);
        for (int k = 0; k < units; ++k) {
            const float x = lot.x0 + 2.0f + float(k) * 2.2f;
            if (x + 1.5f > lot.x1 - 1.5f) break;
            atlasBox(m, {x + 0.7f, roof, lot.z0 + 1.6f}, {1.4f, 1.0f, 1.1f}, metal);
        }
        for (int k = 0; k < local.range(1, 3); ++k)
            atlasBox(m, {lot.x1 - 2.0f - float(k) * 1.6f, roof, lot.z1 - 1.5f}, {0.45f, 0.8f, 0.45f}, metal);
        // A water tank in a corner of some.
        if (local.value() < 0.5f && !(plantRoom && w < 20)) {
            const Vec3 at{lot.x0 + 2.2f, roof, lot.z1 - 2.4f};
            const float rad = 1.1f, h = 2.3f;
            const int seg = 8;
            const tex::Slot tank = tex::roofSlot(tex::RoofPiece::Tank);
            for (int sgi = 0; sgi < seg; ++sgi) {
                const float a0 = 2 * platform::kPi * float(sgi) / float(seg), a1 = 2 * platform::kPi * float(sgi + 1) / float(seg);
                const Vec3 d0{std::sin(a0), 0, std::cos(a0)}, d1{std::sin(a1), 0, std::cos(a1)};
                const float u0 = float(sgi) / float(seg), u1 = float(sgi + 1) / float(seg) - kEdge;
                m.quadUV(at + d0 * rad, at + d0 * rad + Vec3{0, h, 0}, at + d1 * rad + Vec3{0, h, 0}, at + d1 * rad,
                         (d0 + d1).normalised(), atlasUV(tank, u0, 1 - kEdge), atlasUV(tank, u0, 0), atlasUV(tank, u1, 0),
                         atlasUV(tank, u1, 1 - kEdge));
                m.triangleUV(at + Vec3{0, h, 0}, at + d0 * rad + Vec3{0, h, 0}, at + d1 * rad + Vec3{0, h, 0}, Vec3::up(),
                             atlasUV(tank, 0.5f, 0.5f), atlasUV(tank, 0.45f, 0.5f), atlasUV(tank, 0.55f, 0.5f));
            }
        }
    }

    // Ground surfaces take their texture's repeat from where they lie, so the pieces of a road
    // (strips, junctions, the lot) meet without a seam; kerb faces run their stones along the kerb.
    // World coordinates in repeats sit kGroundCentre into their slot: the city's extent in
    // repeats of its finest ground tile stays well inside a slot's kAtlasStride.
    static constexpr float kGroundCentre = 128.0f;
    void mapGroundTextures() {
        for (auto& [key, m] : meshes) {
            const std::string kind = meshKind[key]->name;
            float metres = 0;
            tex::Surface surf = tex::Surface::Kerb;
            if (kind == kRoad.name) metres = tex::kAsphaltMetres, surf = tex::Surface::Asphalt;
            else if (kind == kPavement.name) metres = tex::kPavementMetres, surf = tex::Surface::Pavement;
            else if (kind == kGrass.name) metres = tex::kGrassMetres, surf = tex::Surface::Grass;
            else if (kind != kKerbStone.name) continue;
            const tex::Slot slot = tex::surfaceSlot(surf);
            const float c = kGroundCentre - kLocal;
            m.uvs.resize(m.positions.size());
            for (size_t i = 0; i < m.positions.size(); ++i) {
                const Vec3 p = m.positions[i];
                if (metres > 0) {
                    m.uvs[i] = atlasUV(slot, c + p.x / metres, c + p.z / metres);
                } else {   // a kerb face runs along x when it faces z, along z when it faces x
                    const Vec3 n = m.normals[i];
                    const float along = std::fabs(n.z) > std::fabs(n.x) ? p.x : p.z;
                    const float v = (H(p.x, p.z) + kKerb - p.y) / (kKerb + kGroundDrop);
                    m.uvs[i] = atlasUV(slot, c + along / tex::kKerbMetres, std::clamp(v, 0.0f, 1.0f - kEdge));
                }
            }
        }
    }

    // Lamp posts, trees, benches and bins along the pavement.
    void furniture(const Rect& block) {
        struct Side {
            Vec3 a, b, inward;
        };
        const float in = 0.9f;
        const Side sides[4] = {
            {{block.x0, 0, block.z0 + in}, {block.x1, 0, block.z0 + in}, Vec3::forward()},
            {{block.x0, 0, block.z1 - in}, {block.x1, 0, block.z1 - in}, Vec3::back()},
            {{block.x0 + in, 0, block.z0}, {block.x0 + in, 0, block.z1}, Vec3::right()},
            {{block.x1 - in, 0, block.z0}, {block.x1 - in, 0, block.z1}, Vec3::left()},
        };
        for (const Side& s : sides) {
            const float len = Vec3::distance(s.a, s.b);
            const Vec3 dir = (s.b - s.a).normalised();
            const int lamps = std::max(1, int(len / 28.0f));
            for (int k = 0; k <= lamps; ++k) {
                const float t = 6.0f + (len - 12.0f) * float(k) / float(lamps);
                Vec3 p = s.a + dir * t;
                p.y = H(p.x, p.z) + kKerb;
                MeshData& metal = mesh(kMetal, p.x, p.z);
                metal.cylinder(p, 0.12f, 6.5f, 8);
                out.lampPosts.push_back(p);
                const Vec3 arm = p + Vec3{0, 6.4f, 0} - s.inward * 0.9f;
                metal.box(arm, {std::fabs(s.inward.z) * 0.15f + std::fabs(s.inward.x) * 1.8f, 0.12f,
                                std::fabs(s.inward.x) * 0.15f + std::fabs(s.inward.z) * 1.8f});
                mesh(kLampGlow, p.x, p.z)
                    .box(p + Vec3{0, 6.25f, 0} - s.inward * 1.6f, {0.5f, 0.18f, 0.5f});
                out.lampHeads.push_back(p + Vec3{0, 6.1f, 0} - s.inward * 1.6f);
                // Between two lamps: a tree, a bench or a bin.
                if (k < lamps) {
                    Vec3 q = s.a + dir * (t + (len - 12.0f) / float(lamps) * 0.5f) + s.inward * 0.6f;
                    q.y = H(q.x, q.z) + kKerb;
                    const float roll = rng.value();
                    if (roll < 0.5f) {
                        mesh(kTrunk, q.x, q.z).cylinder(q, 0.22f, 2.6f, 6);
                        crown(q + Vec3{0, 2.0f, 0}, rng.range(1.3f, 1.9f), 3.2f);
                    } else if (roll < 0.75f) {
                        const Quat r = Quat::lookRotation(dir);
                        mesh(kMetal, q.x, q.z).box(q + Vec3{0, 0.45f, 0}, {0.5f, 0.1f, 1.8f}, r);
                        mesh(kMetal, q.x, q.z).box(q + Vec3{0, 0.2f, 0}, {0.4f, 0.4f, 0.1f}, r);
                        out.propSpots.push_back(q + dir * 2.5f);
                    } else {
                        mesh(kMetal, q.x, q.z).cylinder(q, 0.3f, 0.9f, 8);
                    }
                }
            }
        }
    }

    void tree(Vec3 at) {
        at.y = H(at.x, at.z) - kGroundDrop;
        mesh(kTrunk, at.x, at.z).cylinder(at, 0.25f, 2.8f, 6);
        crown(at + Vec3{0, 2.2f, 0}, rng.range(1.6f, 2.3f), 3.9f);
    }

    // A faceted crown on `base`: narrow at the bottom, widest a third of the way up, rounding to
    // a point. Height and turn vary with the spot itself (the city's random numbers keep their draw).
    void crown(Vec3 base, float r, float height) {
        const float spot = std::fabs(std::sin(base.x * 12.9898f + base.z * 78.233f) * 43758.547f);
        const float turn = spot - std::floor(spot), h = height * (0.88f + 0.24f * std::fmod(spot * 7.0f, 1.0f));
        const float rings[][2] = {{0.45f, 0.0f}, {1.0f, 0.33f}, {0.82f, 0.68f}, {0.3f, 0.93f}};
        MeshData& leaves = mesh(kLeaves, base.x, base.z);
        const int seg = 7;
        auto P = [&](int ring, int k) {
            const float a = 2 * platform::kPi * (float(k % seg) + turn + (ring % 2 ? 0.5f : 0.0f)) / float(seg);
            return base + Vec3{std::sin(a) * r * rings[ring][0], h * rings[ring][1], std::cos(a) * r * rings[ring][0]};
        };
        const Vec3 centre = base + Vec3{0, h * 0.45f, 0};
        auto face = [&](Vec3 a, Vec3 b, Vec3 c) {
            Vec3 n = Vec3::cross(b - a, c - a);
            if (Vec3::dot(n, (a + b + c) * (1.0f / 3.0f) - centre) < 0) n = -n;
            leaves.triangle(a, b, c, n);
        };
        for (int k = 0; k < seg; ++k) {
            for (int ring = 0; ring < 3; ++ring) {   // neighbouring rings sit half a step apart
                face(P(ring, k), P(ring, k + 1), P(ring + 1, ring % 2 ? k + 1 : k));
                face(P(ring + 1, k), P(ring + 1, k + 1), P(ring, ring % 2 ? k : k + 1));
            }
            face(P(3, k), P(3, k + 1), base + Vec3{0, h, 0});
            face(P(0, k), P(0, k + 1), base);
        }
    }

    void ground() {
        const float margin = 140.0f;
        const float x0 = -g.sizeX() * 0.5f - margin, x1 = g.sizeX() * 0.5f + margin;
        const float z0 = -g.sizeZ() * 0.5f - margin, z1 = g.sizeZ() * 0.5f + margin;
        const float cell = 10.0f;
        const int nx = int(std::ceil((x1 - x0) / cell)), nz = int(std::ceil((z1 - z0) / cell));
        for (int j = 0; j < nz; ++j)
            for (int i = 0; i < nx; ++i) {
                const float ax = x0 + float(i) * cell, az = z0 + float(j) * cell;
                const float bx = ax + cell, bz = az + cell;
                if (inPond((ax + bx) * 0.5f, (az + bz) * 0.5f)) continue;
                auto P = [&](float x, float z) { return Vec3{x, H(x, z) - kGroundDrop, z}; };
                surface(mesh(kGrass, ax + 1, az + 1), P(ax, az), P(ax, bz), P(bx, bz), P(bx, az));
            }
    }

    // ------------------------------------------------------------ the pond

    Rect pond{0, 0, 0, 0};
    float pondLevel = 0;   // ground level round the pond
    bool havePond = false;

    bool inPond(float x, float z) const {
        return havePond && x > pond.x0 && x < pond.x1 && z > pond.z0 && z < pond.z1;
    }

    void planPond() {
        for (int bj = 0; bj < g.blocksZ; ++bj)
            for (int bi = 0; bi < g.blocksX; ++bi)
                if (useOf(bi, bj) == BlockUse::Park) {
                    const Rect b = blockRect(bi, bj);
                    auto snap = [](float v) { return std::round(v / 10.0f) * 10.0f; };
                    pond = {snap(b.cx() - 30), snap(b.cz() - 20), snap(b.cx() + 30), snap(b.cz() + 20)};
                    pondLevel = H(pond.cx(), pond.cz()) - kGroundDrop;
                    havePond = true;
                }
    }

    void park(const Rect& b) {
        // A pavement ring, grass inside (the ground), the pond in the middle.
        const float w = kPavementWidth;
        pavement({b.x0, b.z0, b.x1, b.z0 + w});
        pavement({b.x0, b.z1 - w, b.x1, b.z1});
        pavement({b.x0, b.z0 + w, b.x0 + w, b.z1 - w});
        pavement({b.x1 - w, b.z0 + w, b.x1, b.z1 - w});
        if (!havePond) return;
        const float floorY = pondLevel - 3.0f;
        MeshData& m = mesh(kConcrete, pond.cx(), pond.cz());
        m.quad({pond.x0, floorY, pond.z0}, {pond.x0, floorY, pond.z1}, {pond.x1, floorY, pond.z1},
               {pond.x1, floorY, pond.z0}, Vec3::up());
        auto wall = [&](Vec3 a, Vec3 b2, Vec3 n) {
            m.quad({a.x, floorY, a.z}, {b2.x, floorY, b2.z}, {b2.x, H(b2.x, b2.z) - kGroundDrop, b2.z},
                   {a.x, H(a.x, a.z) - kGroundDrop, a.z}, n);
        };
        wall({pond.x0, 0, pond.z0}, {pond.x1, 0, pond.z0}, Vec3::forward());
        wall({pond.x1, 0, pond.z1}, {pond.x0, 0, pond.z1}, Vec3::back());
        wall({pond.x0, 0, pond.z1}, {pond.x0, 0, pond.z0}, Vec3::right());
        wall({pond.x1, 0, pond.z0}, {pond.x1, 0, pond.z1}, Vec3::left());
        // Trees round the pond, leaving the grass between it and the roads open.
        const Rect ring{pond.x0 - 9, pond.z0 - 9, pond.x1 + 9, pond.z1 + 9};
        for (float x = ring.x0; x <= ring.x1 + 0.1f; x += 13.0f)
            for (float z : {ring.z0, ring.z1}) tree({x + rng.range(-1.5f, 1.5f), 0, z + rng.range(-1.5f, 1.5f)});
        for (float z = ring.z0 + 13.0f; z < ring.z1 - 6.0f; z += 13.0f)
            for (float x : {ring.x0, ring.x1}) tree({x + rng.range(-1.5f, 1.5f), 0, z + rng.range(-1.5f, 1.5f)});
        // Loose props by the water.
        out.propSpots.push_back({pond.x0 - 6, pondLevel, pond.cz()});
        out.propSpots.push_back({pond.x1 + 6, pondLevel, pond.cz()});
        out.propSpots.push_back({pond.cx(), pondLevel, pond.z1 + 6});
    }

    // Respawn points on the nearest lane of each road round the park, facing along the lane.
    void respawnPoints(ObjectDesc& group) {
        if (!havePond) return;
        int n = 0;
        const Vec3 c{pond.cx(), 0, pond.cz()};
        struct Cand {
            float d;
            Vec3 p, dir;
        };
        std::vector<Cand> cands;
        for (const RoadEdge& e : out.graph.edges)
            for (bool fwd : {true, false}) {
                const auto line = out.graph.laneLine(e, fwd, 0);
                if (line.size() < 3) continue;
                const size_t k = line.size() / 2;
                const Vec3 mid = line[k];
                const float d = Vec3::distance(Vec3{mid.x, 0, mid.z}, c);
                if (d < g.blockSize * 0.9f) cands.push_back({d, mid, line[k + 1] - line[k - 1]});
            }
        std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.d < b.d; });
        for (const Cand& cand : cands) {
            const Vec3 p = cand.p;
            bool far = true;
            for (Vec3 q : out.respawnPoints) far = far && Vec3::distance(p, q) > 20;
            if (!far) continue;
            const Vec3 pos = p + Vec3{0, 0.6f, 0};
            out.respawnPoints.push_back(pos);
            // Facing the way its lane runs, so a car put here drives on along the road.
            const float yaw = std::round(std::atan2(cand.dir.x, cand.dir.z) * platform::kRad2Deg);
            ObjectDesc r("RespawnPoint_" + std::to_string(++n), pos, {0, yaw, 0});
            r.tag = "Respawn";
            group.child(r);
            if (n == 4) break;
        }
    }

    // ------------------------------------------------------------ the stunt lot

    Rect lot{0, 0, 0, 0};
    bool haveLot = false;

    void stuntLot(const Rect& b, ObjectDesc& ramps, ObjectDesc& boosters, ObjectDesc& gravity) {
        haveLot = true;
        lot = b;
        drapedRect(kRoad, b.x0, b.z0, b.x1, b.z1, 0.0f, 6.0f, true);
        // Three runs north with a booster pad before each ramp; the middle run goes on into a
        // reversed-gravity zone after the landing.
        struct Run {
            float x, height, length;
        };
        const float w = b.x1 - b.x0;
        const Run runs[3] = {{b.x0 + w * 0.2f, 1.2f, 8.0f}, {b.cx(), 2.4f, 10.0f}, {b.x1 - w * 0.2f, 3.6f, 12.0f}};
        int rampNo = 0;
        for (const Run& r : runs) {
            const float z = b.z0 + 32.0f;
            addRamp(ramps, ++rampNo, {r.x, H(r.x, z), z}, 0, 5.0f, r.length, r.height);
            addBooster(boosters, {r.x, H(r.x, b.z0 + 16), b.z0 + 16}, 0);
            out.propSpots.push_back({r.x + 6, H(r.x + 6, b.z0 + 24), b.z0 + 24});
        }
        // A low kicker across the lot's far corner.
        const Vec3 kick{b.x0 + w * 0.2f, 0, b.z1 - 18};
        addRamp(ramps, ++rampNo, {kick.x, H(kick.x, kick.z), kick.z}, 90, 6.0f, 6.0f, 0.6f);
        // Far enough from the lot's end that a car leaving the top of the zone lands on the lot.
        addGravity(gravity, {runs[1].x, 0, b.z0 + 65}, 0, {12, 6, 14});
        // Coins: one before each booster, and one in the air past each ramp's top, where a
        // boosted jump carries the car.
        for (const Run& r : runs) {
            const float zb = b.z0 + 10.0f;
            out.stuntCoins.push_back({r.x, H(r.x, zb) + 1.0f, zb});
            const float zt = b.z0 + 32.0f + r.length * 0.5f + 5.0f;
            out.stuntCoins.push_back({r.x, H(r.x, zt) + r.height + 2.0f, zt});
        }
        out.stuntCoins.push_back({kick.x + 10.0f, H(kick.x + 10.0f, kick.z) + 1.5f, kick.z});
    }

    // The player starts on a quiet street by the stunt lot, on its road surface, facing along
    // the lane with a clear run ahead: no booster, ramp or gravity zone in the first seconds.
    void playerStart() {
        const Vec3 lotCentre{lot.cx(), 0, lot.cz()};
        float bestScore = std::numeric_limits<float>::infinity();
        for (const RoadEdge& e : out.graph.edges) {
            if (e.bridge || e.main || e.length() < 60.0f) continue;
            for (bool fwd : {true, false}) {
                const auto line = out.graph.laneLine(e, fwd, 0);
                if (line.size() < 3) continue;
                // A point a fifth of the way along, looking down the rest of the lane.
                const size_t k = std::max<size_t>(1, line.size() / 5);
                const Vec3 p = line[k];
                const Vec3 end = line.back();
                bool clear = true;
                for (const Zone& z : out.zones) {
                    if (z.tag == "Water") continue;
                    const float along = Vec3::distance(Vec3{p.x, 0, p.z}, Vec3{z.center.x, 0, z.center.z});
                    if (along < 70.0f) clear = false;
                }
                for (const Ramp& r : out.ramps)
                    if (Vec3::distance(Vec3{p.x, 0, p.z}, Vec3{r.base.x, 0, r.base.z}) < 70.0f) clear = false;
                if (!clear) continue;
                // Near the lot, and heading toward it.
                const float toLot = Vec3::distance(Vec3{end.x, 0, end.z}, lotCentre);
                const float score = Vec3::distance(Vec3{p.x, 0, p.z}, lotCentre) + toLot;
                if (score < bestScore) {
                    bestScore = score;
                    const Vec3 d = line[k + 1] - line[k - 1];
                    out.playerSpawn = p + Vec3{0, 0.02f, 0};
                    out.playerSpawnYaw = std::round(std::atan2(d.x, d.z) * platform::kRad2Deg);
                }
            }
        }
    }

    // Coins along the streets: on every road between junctions, each way, a third of the way
    // along the lane nearest the centre line and two thirds along the outer lane (the same
    // lane on a road with one lane each way).
    void streetCoins() {
        for (const RoadEdge& e : out.graph.edges) {
            if (e.bridge || e.length() < 30.0f) continue;
            for (bool fwd : {true, false}) {
                const int lanes = fwd ? e.lanesForward : e.lanesBackward;
                for (float f : {0.33f, 0.66f}) {
                    const auto line = out.graph.laneLine(e, fwd, f < 0.5f ? 0 : std::max(0, lanes - 1));
                    if (line.size() < 3) continue;
                    const Vec3 p = line[std::min(line.size() - 1, size_t(float(line.size() - 1) * f))];
                    bool nearZone = false;   // not on a booster or in a gravity zone
                    for (const Zone& z : out.zones)
                        nearZone = nearZone || Vec3::distance(Vec3{p.x, 0, p.z}, Vec3{z.center.x, 0, z.center.z}) <
                                                   std::max(z.size.x, z.size.z) * 0.5f + 4.0f;
                    if (!nearZone) out.streetCoins.push_back(p + Vec3{0, 1.0f, 0});
                }
            }
        }
    }

    void addRamp(ObjectDesc& group, int n, Vec3 base, float yaw, float width, float length, float height) {
        const std::string name = "Ramp_" + std::to_string(n);
        MeshData m;
        // The running surface shows chevrons pointing up the slope, one row every 2.5 m; the
        // sides, back and base take the texture's solid edge stripe.
        {
            const float hw = width * 0.5f, hl = length * 0.5f;
            const Vec3 a{-hw, 0, -hl}, b{hw, 0, -hl}, c{hw, 0, hl}, d{-hw, 0, hl}, c2{hw, height, hl}, d2{-hw, height, hl};
            const float rows = std::max(1.0f, std::round(std::hypot(length, height) / 2.5f));
            const Vec3 slope = Vec3::cross(c2 - b, a - b).normalised();
            const tex::Slot sl = tex::surfaceSlot(tex::Surface::Chevrons);
            m.quadUV(a, b, c2, d2, slope.y > 0 ? slope : -slope, atlasUV(sl, 0, rows), atlasUV(sl, 1 - kEdge, rows),
                     atlasUV(sl, 1 - kEdge, 0), atlasUV(sl, 0, 0));
            const Vec2 edge = atlasUV(sl, 0.04f, 0.5f);
            m.quadUV(a, b, c, d, Vec3::down(), edge, edge, edge, edge);
            m.quadUV(d, c, c2, d2, Vec3::forward(), edge, edge, edge, edge);
            m.triangleUV(b, c, c2, Vec3::right(), edge, edge, edge);
            m.triangleUV(a, d, d2, Vec3::left(), edge, edge, edge);
        }
        const std::string file = "meshes/ramp_" + std::to_string(n) + ".obj";
        namedMeshes[file] = m;
        ObjectDesc o(name, base, {0, yaw, 0});
        o.layer = "Road";
        o.add(meshRenderer(asset(file), asset("materials/ramp.json"))).add(meshCollider(asset(file)));
        group.child(o);
        out.ramps.push_back({base, yaw, width, length, height});
    }

    void addBooster(ObjectDesc& group, Vec3 at, float yaw, float width = 4.0f) {
        const std::string file = "meshes/booster_pad_" + std::to_string(int(std::round(width))) + ".obj";
        if (!namedMeshes.count(file)) {
            MeshData pad;
            // A plate with arrows pointing forward (+z), about 3 m wide each, a row every 1.5 m;
            // the material slides them forward. The plate's edges take the texture's plain border.
            const float hw = width * 0.5f, hl = 1.5f, top = 0.04f;
            const float across = std::max(1.0f, std::round(width / 3.0f)), rows = 2 * hl / 1.5f;
            const tex::Slot sl = tex::surfaceSlot(tex::Surface::Arrows);
            pad.quadUV({-hw, top, -hl}, {-hw, top, hl}, {hw, top, hl}, {hw, top, -hl}, Vec3::up(), atlasUV(sl, 0, rows),
                       atlasUV(sl, 0, 0), atlasUV(sl, across - kEdge, 0), atlasUV(sl, across - kEdge, rows));
            const Vec2 edge = atlasUV(sl, 0.02f, 0.5f);
            for (Vec3 n : {Vec3::forward(), Vec3::back(), Vec3::right(), Vec3::left()}) {
                const Vec3 r = Vec3::cross(Vec3::up(), -n);
                const Vec3 c{n.x * hw, 0, n.z * hl};
                const float h = std::fabs(r.x) * hw + std::fabs(r.z) * hl;
                const Vec3 p0 = c - r * h, p1 = c + r * h;
                pad.quadUV(p0, {p0.x, top, p0.z}, {p1.x, top, p1.z}, p1, n, edge, edge, edge, edge);
            }
            namedMeshes[file] = pad;
        }
        const int n = int(group.children.size()) + 1;
        ObjectDesc o("Booster_" + std::to_string(n), at, {0, yaw, 0});
        o.tag = "Booster";
        o.layer = "Trigger";
        o.add(boxCollider({0, 1.0f, 0}, {width, 2.0f, 3.0f}, true));
        ObjectDesc pad("Pad");
        pad.layer = "Trigger";
        pad.add(meshRenderer(asset(file), asset("materials/booster.json"), false));
        o.child(pad);
        group.child(o);
        out.zones.push_back({"Booster", at + Vec3{0, 1.0f, 0}, {width, 2.0f, 3.0f}, yaw});
    }

    void addGravity(ObjectDesc& group, Vec3 at, float yaw, Vec3 size) {
        at.y = H(at.x, at.z);
        const std::string file = "meshes/gravity_field_" + std::to_string(int(size.x)) + "x" +
                                 std::to_string(int(size.y)) + "x" + std::to_string(int(size.z)) + ".obj";
        const std::string frameFile = "meshes/gravity_frame_" + std::to_string(int(size.x)) + "x" +
                                      std::to_string(int(size.y)) + "x" + std::to_string(int(size.z)) + ".obj";
        if (!namedMeshes.count(file)) {
            // A faint floor over the road shows the zone's extent; glowing rails round its foot and
            // its top and posts at the corners mark the volume without walling it in.
            MeshData floor;
            floor.box({0, 0.04f, 0}, {size.x, 0.02f, size.z});
            namedMeshes[file] = floor;
            MeshData frame;
            const float t = 0.16f, hx = size.x * 0.5f, hz = size.z * 0.5f;
            for (float y : {0.08f, size.y - 0.1f}) {
                frame.box({0, y, hz}, {size.x, t, t});
                frame.box({0, y, -hz}, {size.x, t, t});
                frame.box({hx, y, 0}, {t, t, size.z});
                frame.box({-hx, y, 0}, {t, t, size.z});
            }
            for (float x : {-hx, hx})
                for (float z : {-hz, hz}) frame.box({x, size.y * 0.5f, z}, {t, size.y - 0.1f, t});
            namedMeshes[frameFile] = frame;
        }
        const int n = int(group.children.size()) + 1;
        ObjectDesc o("GravityZone_" + std::to_string(n), at, {0, yaw, 0});
        o.tag = "GravityTrigger";
        o.layer = "Trigger";
        o.add(boxCollider({0, size.y * 0.5f, 0}, size, true));
        ObjectDesc f("Field");
        f.layer = "Trigger";
        f.add(meshRenderer(asset(file), asset("materials/gravity.json"), false));
        ObjectDesc frame("Frame");
        frame.layer = "Trigger";
        frame.add(meshRenderer(asset(frameFile), asset("materials/gravity_glow.json"), false));
        f.child(frame);
        // Motes rising through the zone: what is inside floats up.
        ObjectDesc motes("Motes", {0, 0.1f, 0}, {-90, 0, 0});
        motes.layer = "Trigger";
        const float lifetime = size.y / 1.6f;
        motes.add({"ParticleSystem",
                   {{"main", {{"duration", 5.0}, {"loop", true}, {"startLifetime", lifetime}, {"startSpeed", 1.6},
                              {"startSize", 0.5}, {"startColor", colorJson({0.75f, 0.5f, 1.0f, 0.9f})},
                              {"gravityModifier", 0.0}, {"maxParticles", 400}, {"playOnAwake", true}}},
                    {"emission", {{"enabled", true}, {"rateOverTime", std::min(120.0f, size.x * size.z * 0.35f)}}},
                    {"shape", {{"angle", 4.0}, {"radius", std::min(size.x, size.z) * 0.5f}}},
                    {"look", {{"blend", 1}, {"endSizeFactor", 0.4}, {"endColor", colorJson({1, 1, 1, 0})}, {"drag", 0.0}}}}});
        f.child(motes);
        o.child(f);
        group.child(o);
        out.zones.push_back({"GravityTrigger", at + Vec3{0, size.y * 0.5f, 0}, size, yaw});
    }

    // The stunt yard: a paved yard on the open ground outside the southern ring road, its mouth
    // on the road and its run along it, 20 m clear of the lanes: a booster pad, then a
    // reversed-gravity stretch that throws a car high and far over the grass beyond. A board
    // with chevrons at each end of the mouth, facing the traffic, points into it from well
    // down the road. Nothing of it stands on a lane.
    Rect yard{0, 0, 0, 0};
    bool haveYard = false;

    void stuntYard(ObjectDesc& boosters, ObjectDesc& gravity, ObjectDesc& signs) {
        for (const RoadEdge& e : out.graph.edges) {
            if (!e.main || e.bridge || e.centre.size() < 6) continue;
            const Vec3 a = e.centre.front(), b = e.centre.back();
            const bool alongX = std::fabs(b.x - a.x) > std::fabs(b.z - a.z);
            const bool south = alongX && std::fabs(a.z - lz(0)) < 0.1f;
            const int i0 = int(std::round((std::min(a.x, b.x) + g.sizeX() * 0.5f) / g.blockSize));
            if (!south || i0 != 2 % std::max(1, g.blocksX)) continue;
            const float mx = e.centre[e.centre.size() / 2].x;
            const float roadEdge = lz(0) - e.width * 0.5f;
            yard = {mx - 50, roadEdge - 40, mx + 50, roadEdge};
            haveYard = true;
            drapedRect(kRoad, yard.x0, yard.z0, yard.x1, yard.z1, 0.0f, 6.0f, true);
            // The run goes east along the middle of the yard.
            const float z = roadEdge - 22;
            const float padX = yard.x0 + 18, zoneX = padX + 24;
            addBooster(boosters, {padX, H(padX, z), z}, 90, 6.0f);
            addGravity(gravity, {zoneX, 0, z}, 90, {12, 8, 30});
            // Coins: one before the pad, two where a car floats up through the stretch.
            out.stuntCoins.push_back({padX - 8, H(padX - 8, z) + 1.0f, z});
            out.stuntCoins.push_back({zoneX - 3, H(zoneX - 3, z) + 1.6f, z});
            out.stuntCoins.push_back({zoneX + 11, H(zoneX + 11, z) + 5.0f, z});
            // Boards 2 m off the road, at each end of the mouth, facing the traffic that comes
            // toward them, their chevrons pointing into the yard.
            addSign(signs, {yard.x0 - 3, 0, roadEdge - 5}, -90, -1);
            addSign(signs, {yard.x1 + 3, 0, roadEdge - 5}, 90, 1);
            return;
        }
    }

    // A board on two posts, its face (local +z) 6 m wide and 2 m high over a 2.2 m clearance,
    // showing chevrons that point toward local -x for `toward` < 0 and local +x otherwise.
    void addSign(ObjectDesc& group, Vec3 at, float yaw, int toward) {
        const std::string file = std::string("meshes/stunt_sign_") + (toward < 0 ? "left" : "right") + ".obj";
        if (!namedMeshes.count(file)) {
            MeshData m;
            const float hw = 3.0f, y0 = 2.2f, y1 = 4.2f, t = 0.08f;
            const tex::Slot sl = tex::surfaceSlot(tex::Surface::Chevrons);
            // Chevrons point where v falls: v runs across the board, one chevron a 2 m.
            const float rows = 3;
            const float vl = toward < 0 ? 0 : rows, vr = toward < 0 ? rows : 0;
            m.quadUV({-hw, y0, t}, {hw, y0, t}, {hw, y1, t}, {-hw, y1, t}, Vec3::forward(), atlasUV(sl, 1 - kEdge, vl),
                     atlasUV(sl, 1 - kEdge, vr), atlasUV(sl, 0, vr), atlasUV(sl, 0, vl));
            const Vec2 edge = atlasUV(sl, 0.04f, 0.5f);
            m.quadUV({-hw, y0, -t}, {-hw, y1, -t}, {hw, y1, -t}, {hw, y0, -t}, Vec3::back(), edge, edge, edge, edge);
            m.quadUV({-hw, y1, -t}, {-hw, y1, t}, {hw, y1, t}, {hw, y1, -t}, Vec3::up(), edge, edge, edge, edge);
            m.quadUV({-hw, y0, -t}, {hw, y0, -t}, {hw, y0, t}, {-hw, y0, t}, Vec3::down(), edge, edge, edge, edge);
            for (float x : {-hw, hw}) {
                const Vec3 n = x < 0 ? Vec3::left() : Vec3::right();
                m.quadUV({x, y0, -t}, {x, y0, t}, {x, y1, t}, {x, y1, -t}, n, edge, edge, edge, edge);
            }
            MeshData posts;
            for (float x : {-hw + 0.4f, hw - 0.4f}) posts.box({x, y0 * 0.5f, -t - 0.08f}, {0.16f, y0 + 0.1f, 0.16f});
            namedMeshes[file] = m;
            namedMeshes["meshes/stunt_sign_posts.obj"] = posts;
        }
        at.y = H(at.x, at.z) - kGroundDrop;
        ObjectDesc o("StuntSign_" + std::to_string(group.children.size() + 1), at, {0, yaw, 0});
        o.layer = "Obstacle";
        o.add(meshRenderer(asset(file), asset("materials/ramp.json"))).add(meshCollider(asset(file)));
        // The posts are drawn as far as the board; what stops a car at them is thin furniture,
        // which the chase camera looks past.
        ObjectDesc posts("Posts");
        posts.layer = "Obstacle";
        posts.add(meshRenderer(asset("meshes/stunt_sign_posts.obj"), asset("materials/metal.json")));
        ObjectDesc postColliders("Colliders");
        postColliders.layer = "Furniture";
        postColliders.add(meshCollider(asset("meshes/stunt_sign_posts.obj")));
        posts.child(postColliders);
        o.child(posts);
        group.child(o);
        out.stuntSigns.push_back(at);
    }

    // Every ramp, booster and gravity zone stands off the driving lanes: its footprint reaches
    // onto no lane of the road graph and into no junction. The ones that do are named.
    struct Footprint {
        Vec2 c, ax, az;   // centre, unit axes (local x and z on the ground)
        float hx, hz;
        Footprint(Vec3 centre, float yawDeg, float sizeX, float sizeZ)
            : c{centre.x, centre.z}, hx(sizeX * 0.5f), hz(sizeZ * 0.5f) {
            const float r = yawDeg * platform::kDeg2Rad;
            ax = {std::cos(r), -std::sin(r)};
            az = {std::sin(r), std::cos(r)};
        }
        float distance(Vec2 p) const {
            const Vec2 d{p.x - c.x, p.y - c.y};
            const float u = std::fabs(d.x * ax.x + d.y * ax.y) - hx, v = std::fabs(d.x * az.x + d.y * az.y) - hz;
            return std::hypot(std::max(u, 0.0f), std::max(v, 0.0f));
        }
        // Separating axes of two rectangles.
        bool overlaps(const Footprint& o) const {
            for (Vec2 axis : {ax, az, o.ax, o.az}) {
                auto reach = [&](const Footprint& f) {
                    return f.hx * std::fabs(f.ax.x * axis.x + f.ax.y * axis.y) + f.hz * std::fabs(f.az.x * axis.x + f.az.y * axis.y);
                };
                const float gap = std::fabs((o.c.x - c.x) * axis.x + (o.c.y - c.y) * axis.y);
                if (gap > reach(*this) + reach(o)) return false;
            }
            return true;
        }
    };

    void checkStuntsOffLanes() {
        std::vector<std::pair<std::string, Footprint>> pieces;
        for (size_t i = 0; i < out.ramps.size(); ++i) {
            const Ramp& r = out.ramps[i];
            pieces.emplace_back("ramp " + std::to_string(i + 1), Footprint(r.base, r.yawDeg, r.width, r.length));
        }
        for (size_t i = 0; i < out.zones.size(); ++i) {
            const Zone& z = out.zones[i];
            if (z.tag != "Water") pieces.emplace_back(z.tag + " zone " + std::to_string(i + 1), Footprint(z.center, z.yawDeg, z.size.x, z.size.z));
        }
        for (const auto& [name, f] : pieces) {
            bool onLane = false;
            for (const RoadNode& n : out.graph.nodes)
                onLane = onLane || f.overlaps(Footprint(n.position, 0, n.halfSizeX * 2, n.halfSizeZ * 2));
            for (const RoadEdge& e : out.graph.edges)
                for (bool fwd : {true, false})
                    for (int lane = 0; !onLane && lane < (fwd ? e.lanesForward : e.lanesBackward); ++lane) {
                        const auto line = out.graph.laneLine(e, fwd, lane);
                        for (size_t k = 0; !onLane && k + 1 < line.size(); ++k) {
                            const float len = Vec3::distance(line[k], line[k + 1]);
                            const int steps = std::max(1, int(std::ceil(len / 0.5f)));
                            for (int s2 = 0; s2 <= steps && !onLane; ++s2) {
                                const Vec3 p = Vec3::lerpUnclamped(line[k], line[k + 1], float(s2) / float(steps));
                                onLane = f.distance({p.x, p.z}) < e.laneWidth * 0.5f;
                            }
                        }
                    }
            if (onLane) out.stuntsOnLanes.push_back(name);
        }
    }

    // ------------------------------------------------------------ objects and files

    void build() {
        out.graph = buildRoadGraph(g);
        planPond();

        ObjectDesc ramps("Ramps"), boosters("Boosters"), gravity("GravityZones"), signs("StuntSigns"),
            respawn("RespawnPoints");
        junctions();
        roadStrips();
        markings();
        if (hasOverpass()) overpassStructure();
        for (int bj = 0; bj < g.blocksZ; ++bj)
            for (int bi = 0; bi < g.blocksX; ++bi) {
                const Rect b = blockRect(bi, bj);
                switch (useOf(bi, bj)) {
                    case BlockUse::Buildings:
                        pavement(b);
                        buildingsOn(b, bi, bj);
                        furniture(b);
                        out.propSpots.push_back({b.x0 + 2, H(b.x0 + 2, b.z0 + 2) + kKerb, b.z0 + 2});
                        break;
                    case BlockUse::Park: park(b); break;
                    case BlockUse::StuntLot: stuntLot(b, ramps, boosters, gravity); break;
                }
            }
        stuntYard(boosters, gravity, signs);
        ground();
        mapGroundTextures();
        checkStuntsOffLanes();
        respawnPoints(respawn);
        if (haveLot) playerStart();
        streetCoins();

        ObjectDesc root("City");
        std::map<std::string, ObjectDesc> groups;
        for (const auto& [key, m] : meshes) {
            if (m.empty()) continue;
            const Kind& k = *meshKind[key];
            if (!groups.count(k.group)) groups.emplace(k.group, ObjectDesc(k.group));
            ObjectDesc o(key);
            o.layer = k.layer;
            const std::string file = asset("meshes/" + key + ".obj");
            auto looks = meshRenderer(file, asset("materials/" + materialOf(k) + ".json"), k.shadows);
            o.add(looks);
            if (k.collider) o.add(meshCollider(file));
            groups[k.group].child(o);
        }
        // The lamps' glow at dusk: a flare under each head, dark by day (StreetLamps lights them).
        if (!out.lampHeads.empty()) {
            ObjectDesc lamps("LampGlow");
            lamps.layer = "Furniture";
            lamps.add(ComponentDesc{"StreetLamps", nlohmann::json::object()});
            for (size_t i = 0; i < out.lampHeads.size(); ++i) {
                ObjectDesc l("Lamp_" + std::to_string(i + 1), out.lampHeads[i]);
                l.layer = "Furniture";
                l.add(ComponentDesc{"LensFlare",
                                    {{"brightness", 0.0}, {"size", 2.2}, {"color", colorJson({1.0f, 0.78f, 0.45f, 1})}}});
                lamps.child(l);
            }
            if (!groups.count("Furniture")) groups.emplace("Furniture", ObjectDesc("Furniture"));
            groups["Furniture"].child(lamps);
        }
        for (const char* name : {"Ground", "Roads", "Markings", "Pavements", "Structures", "Buildings", "Furniture"})
            if (groups.count(name)) root.child(groups[name]);
        root.child(ramps).child(boosters).child(gravity).child(signs);

        if (havePond) {
            const float top = pondLevel - 0.5f, bottom = pondLevel - 3.0f;
            ObjectDesc water("Water", {pond.cx(), (top + bottom) * 0.5f, pond.cz()});
            water.layer = "Water";
            water.tag = "Water";
            const Vec3 size{pond.x1 - pond.x0, top - bottom, pond.z1 - pond.z0};
            water.add(boxCollider({}, size, true)).add(ComponentDesc{"WaterZone", nlohmann::json::object()});
            MeshData surfaceMesh;
            surfaceMesh.quad({-size.x * 0.5f, 0, -size.z * 0.5f}, {-size.x * 0.5f, 0, size.z * 0.5f},
                             {size.x * 0.5f, 0, size.z * 0.5f}, {size.x * 0.5f, 0, -size.z * 0.5f}, Vec3::up());
            namedMeshes["meshes/water_surface.obj"] = surfaceMesh;
            ObjectDesc surf("Surface", {0, size.y * 0.5f - 0.2f, 0});
            surf.layer = "Water";
            surf.add(meshRenderer(asset("meshes/water_surface.obj"), asset("materials/water.json"), false));
            water.child(surf);
            root.child(water);
            out.zones.push_back({"Water", water.position, size, 0});
        }
        root.child(respawn);

        ObjectDesc props("PropSpots");
        for (size_t i = 0; i < out.propSpots.size(); ++i) {
            ObjectDesc p("PropSpot_" + std::to_string(i + 1), out.propSpots[i]);
            p.tag = "PropSpot";
            props.child(p);
        }
        root.child(props);
        ObjectDesc coins("CoinSpots");
        auto coinSpots = [&](const std::vector<Vec3>& spots, const char* tag) {
            for (const Vec3& p : spots) {
                ObjectDesc o("CoinSpot_" + std::to_string(coins.children.size() + 1), p);
                o.tag = tag;
                coins.child(o);
            }
        };
        coinSpots(out.streetCoins, "CoinSpot");
        coinSpots(out.stuntCoins, "StuntCoinSpot");
        root.child(coins);
        root.child(ObjectDesc("PlayerSpawn", out.playerSpawn, {0, out.playerSpawnYaw, 0}));
        ObjectDesc nav("NavMesh");
        nav.add(ComponentDesc{"NavMeshSurface", {{"file", asset("navmesh.bin")}}});
        root.child(nav);
        out.roots = {root};
    }

    static std::string materialOf(const Kind& k) { return k.name; }
};

}  // namespace

CityReport buildCity(const CityParams& params) {
    CityReport report;
    Builder b(params, report);
    b.build();
    return report;
}

bool generateCity(const CityParams& params, const std::string& outDir, CityReport* reportOut) {
    CityReport report;
    Builder b(params, report);
    b.build();
    for (const std::string& piece : report.stuntsOnLanes)
        platform::log::error("City: " + piece + " stands on a driving lane");
    if (!report.stuntsOnLanes.empty()) {
        if (reportOut) *reportOut = std::move(report);
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // Old meshes would linger as stale files: the folder is the generator's alone.
    fs::remove_all(fs::path(outDir) / "meshes", ec);
    fs::remove_all(fs::path(outDir) / "materials", ec);
    bool ok = true;
    auto wrote = [&](bool good, const std::string& rel) {
        ok = ok && good;
        if (good) report.files.push_back(rel);
    };
    for (const auto& [key, m] : b.meshes)
        if (!m.empty()) wrote(m.writeObj((fs::path(outDir) / "meshes" / (key + ".obj")).string(), key), "meshes/" + key + ".obj");
    for (const auto& [file, m] : b.namedMeshes)
        wrote(m.writeObj((fs::path(outDir) / file).string(), fs::path(file).stem().string()), file);
    fs::remove_all(fs::path(outDir) / "textures", ec);
    for (const tex::TextureFile& t : tex::cityTextures()) {
        const std::string rel = "textures/" + t.name;
        wrote(tex::writePng(t.image, (fs::path(outDir) / rel).string()), rel);
    }
    for (const MaterialDef& md : kMaterials) {
        const std::string rel = std::string("materials/") + md.name + ".json";
        MaterialExtras extras;
        extras.uvScroll = md.uvScroll;
        extras.flatColor = md.flat;
        extras.nearFade = md.nearFade;
        if (md.textured) {
            extras.texture = params.assetDir + "/textures/" + tex::cityTextures().front().name;
            extras.atlasTiles = tex::kAtlasSlots;
            extras.atlasGutter = tex::kAtlasGutter;
        }
        wrote(writeMaterial((fs::path(outDir) / rel).string(), md.color, md.emission, md.transparent, md.shininess, extras),
              rel);
    }
    wrote(saveRoadGraph(report.graph, (fs::path(outDir) / "roadgraph.json").string()), "roadgraph.json");
    wrote(writeObjectFile((fs::path(outDir) / "city.json").string(), report.roots), "city.json");
    if (params.bakeNavMesh) {
        platform::NavMeshData nav;
        platform::NavMeshBuildSettings settings;
        // One tile: coarser cells on big grids keep the height field within a few thousand cells a side.
        const float extent = std::max(params.grid.sizeX(), params.grid.sizeZ()) + 40.0f;
        settings.cellSize = std::max(settings.cellSize, extent / 3000.0f);
        if (!nav.build(report.roadSurface.positions, report.roadSurface.indices, settings)) {
            platform::log::error("City: the nav mesh did not build");
            ok = false;
        } else {
            report.navPolygons = nav.polygonCount();
            wrote(nav.bake((fs::path(outDir) / "navmesh.bin").string()).isOk(), "navmesh.bin");
        }
    }
    if (reportOut) *reportOut = std::move(report);
    return ok;
}

}  // namespace content::city
