// The Renderer subsystem: particle simulation, culling, visibility callbacks and the draw
// list, shared by both backends; then the backend draws and the overlays follow.
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/backend.h"
#include "platform/render/render.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <tuple>
#include <string_view>
#include <unordered_map>

namespace platform {

const settings::Declare kRenderSettings{
    settings::wordKey("render.quality", "auto", {"auto", "low", "medium", "high"},
                      "drawing quality; auto: low on the lowest graphics tier, else medium"),
    settings::wordKey("render.antiAliasing", "auto", {"auto", "fxaa"},
                      "auto: multisampling where the context offers it, else FXAA; fxaa: FXAA always"),
    settings::wordKey("render.sky", "day", {"day", "dusk"}, "the sky and the sun drawn"),
};

namespace {
Renderer* g_current = nullptr;

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Setting values and GL strings are matched without regard to case.
std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const std::shared_ptr<Material>& defaultMaterial() {
    static const std::shared_ptr<Material> m = Material::create({0.8f, 0.8f, 0.8f, 1}, "Default");
    return m;
}

class NullBackend final : public RenderBackend {
public:
    bool isNull() const override { return true; }
    void drawScene(const FrameData&) override {}
    void beginOverlay(int, int, float) override {}
    void endOverlay() override {}
    Status readPixels(int, int, std::vector<uint8_t>&) override {
        return Status::fail(Code::Unavailable, "no window: the null backend draws no picture");
    }
    void* uiTexture(const std::shared_ptr<Texture>&) override { return nullptr; }
    void* uiFont(float, bool) override { return nullptr; }
};
}  // namespace

std::unique_ptr<RenderBackend> makeNullBackend() { return std::make_unique<NullBackend>(); }

// ---------------------------------------------------------------- quality

QualityProfile qualityProfile(RenderQuality q) {
    QualityProfile p;
    p.level = q;
    switch (q) {
    case RenderQuality::Low:   // blob shadows, no AA, the plain curve per vertex, bilinear reads, far detail dropped
        p.trilinear = false;
        p.detailDistance = 150;
        p.lightVariantsFrom = 20;
        break;
    case RenderQuality::Medium:
        p.shadowMapSize = 1024;
        p.shadowDistance = 70;
        p.msaaSamples = 4;
        p.toneMapping = true;
        break;
    case RenderQuality::High:
        p.shadowMapSize = 2048;
        p.shadowDistance = 110;
        p.msaaSamples = 8;
        p.toneMapping = true;
        p.drawDistanceScale = 1.3f;   // the authored layer distances hold up to high
        break;
    }
    return p;
}

const char* renderQualityName(RenderQuality q) {
    switch (q) {
    case RenderQuality::Low: return "low";
    case RenderQuality::Medium: return "medium";
    case RenderQuality::High: return "high";
    }
    return "medium";
}

bool parseRenderQuality(const std::string& text, RenderQuality& out) {
    const std::string t = lowercase(text);
    for (RenderQuality q : {RenderQuality::Low, RenderQuality::Medium, RenderQuality::High})
        if (t == renderQualityName(q)) {
            out = q;
            return true;
        }
    return false;
}

RenderQuality defaultRenderQuality(int graphicsTier) { return graphicsTier <= 0 ? RenderQuality::Low : RenderQuality::Medium; }

RenderQuality configuredRenderQuality(int graphicsTier) {
    const RenderQuality fallback = defaultRenderQuality(graphicsTier);
    const std::string text = settings::getWord("render.quality");
    if (lowercase(text) == "auto") return fallback;
    RenderQuality q = fallback;
    if (!parseRenderQuality(text, q)) {
        log::error("render.quality \"" + text + "\" is not low, medium, high or auto; drawing at " + renderQualityName(fallback));
        return fallback;
    }
    return q;
}

const char* antiAliasingName(AntiAliasing a) {
    switch (a) {
    case AntiAliasing::None: return "none";
    case AntiAliasing::Msaa: return "msaa";
    case AntiAliasing::Fxaa: return "fxaa";
    }
    return "none";
}

bool configuredFxaaOnly() {
    const std::string text = settings::getWord("render.antiAliasing");
    const std::string t = lowercase(text);
    if (t == "fxaa") return true;
    if (t != "auto") log::error("render.antiAliasing \"" + text + "\" is not auto or fxaa; multisampling where the context offers it");
    return false;
}

AntiAliasing chooseAntiAliasing(int askedSamples, int offeredSamples, bool fxaaUsable) {
    if (askedSamples < 2) return AntiAliasing::None;
    if (offeredSamples >= 2) return AntiAliasing::Msaa;
    return fxaaUsable ? AntiAliasing::Fxaa : AntiAliasing::None;
}

const char* skyPresetName(SkyPreset s) { return s == SkyPreset::Dusk ? "dusk" : "day"; }

bool parseSkyPreset(const std::string& text, SkyPreset& out) {
    const std::string t = lowercase(text);
    for (SkyPreset s : {SkyPreset::Day, SkyPreset::Dusk})
        if (t == skyPresetName(s)) {
            out = s;
            return true;
        }
    return false;
}

SkyPreset configuredSkyPreset() {
    const std::string text = settings::getWord("render.sky");
    SkyPreset s = SkyPreset::Day;
    if (!parseSkyPreset(text, s)) log::error("render.sky \"" + text + "\" is not day or dusk; drawing the day");
    return s;
}

void applySkyPreset(SkyPreset preset, RenderEnvironment& env, Vec3& lightDirection, Color& lightColor) {
    if (preset == SkyPreset::Day) return;
    env.skyColor = {0.13f, 0.17f, 0.38f, 1};
    env.fogColor = {0.78f, 0.46f, 0.32f, 1};
    env.ambientLight = {0.2f, 0.2f, 0.3f, 1};
    env.emissionScale = 2.2f;   // lamps, light bars and lit windows stand out of the dim light
    // The sun keeps its heading, a few degrees over the horizon, in its evening colour.
    Vec3 flat{lightDirection.x, 0, lightDirection.z};
    flat = flat.sqrLength() > 1e-6f ? flat.normalised() : Vec3{0.3f, 0, 0.4f}.normalised();
    lightDirection = (flat + Vec3{0, -0.22f, 0}).normalised();
    lightColor = Color{0.6f, 0.34f, 0.19f, 1};
}

int graphicsTierOfRenderer(const std::string& glRenderer) {
    const std::string r = lowercase(glRenderer);
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
        if (r.find(soft) != std::string::npos) return 0;
    return 2;
}

void groupIntoBatches(std::vector<DrawItem>& items, std::vector<Batch>& batches, bool withMaterial) {
    batches.clear();
    if (items.empty()) return;
    auto key = [withMaterial](const DrawItem& d) {
        return std::make_tuple(withMaterial ? d.material.get() : nullptr, d.mesh->serial(), d.subMesh, d.mirrored);
    };
    std::stable_sort(items.begin(), items.end(), [&](const DrawItem& a, const DrawItem& b) { return key(a) < key(b); });
    Batch cur{0, 1};
    for (uint32_t i = 1; i < uint32_t(items.size()); ++i) {
        if (key(items[i]) == key(items[cur.first])) {
            ++cur.count;
            continue;
        }
        batches.push_back(cur);
        cur = {i, 1};
    }
    batches.push_back(cur);
}

Mat4 shadowViewProjection(Vec3 lightDirection, Vec3 cameraPosition, Vec3 cameraForward, float distance, int mapSize) {
    const Vec3 L = lightDirection.sqrLength() > 1e-8f ? lightDirection.normalised() : Vec3{0.3f, -1, 0.4f}.normalised();
    Vec3 flat{cameraForward.x, 0, cameraForward.z};
    flat = flat.sqrLength() > 1e-6f ? flat.normalised() : Vec3::forward();
    const float half = std::max(1.0f, distance * 0.5f);
    // Most of the box ahead of the camera, where the picture is; a little behind for what turns into view.
    const Vec3 centre = cameraPosition + flat * (half * 0.6f);
    const float back = 400.0f;   // tall buildings and hills toward the sun still cast into the box
    const Vec3 up = std::fabs(L.y) > 0.99f ? flat : Vec3::up();
    const Mat4 view = Mat4::lookAt(centre - L * back, centre, up);
    const Mat4 vp = Mat4::ortho(-half, half, -half, half, 1.0f, back + 200.0f) * view;
    // Whole texels: move the projection so the world origin lands on a texel corner.
    const float texels = float(std::max(1, mapSize)) * 0.5f;
    const Vec3 o = vp.transformPoint(Vec3::zero());
    Mat4 snap;
    snap.at(0, 3) = (std::round(o.x * texels) - o.x * texels) / texels;
    snap.at(1, 3) = (std::round(o.y * texels) - o.y * texels) / texels;
    return snap * vp;
}

// ---------------------------------------------------------------- frustum

Frustum Frustum::fromCamera(const Mat4& m, Vec3 position, Vec3 forward, float farPlane) {
    Frustum f;
    auto row = [&](int r) { return std::array<float, 4>{m.at(r, 0), m.at(r, 1), m.at(r, 2), m.at(r, 3)}; };
    const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto set = [&](int i, const std::array<float, 4>& a, const std::array<float, 4>& b, float sign) {
        Vec3 n{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2]};
        float d = a[3] + sign * b[3];
        const float len = n.length();
        if (len > 0) { n = n / len; d /= len; }
        f.normals[i] = n;
        f.offsets[i] = d;
    };
    set(0, r3, r0, 1);    // left
    set(1, r3, r0, -1);   // right
    set(2, r3, r1, 1);    // bottom
    set(3, r3, r1, -1);   // top
    set(4, r3, r2, 1);    // near
    f.position = position;
    f.forward = forward.normalised();
    f.farPlane = farPlane;
    return f;
}

bool Frustum::intersects(const Bounds& b, float farDistance) const {
    for (int i = 0; i < 5; ++i) {
        const Vec3& n = normals[i];
        const Vec3 p{n.x >= 0 ? b.max.x : b.min.x, n.y >= 0 ? b.max.y : b.min.y, n.z >= 0 ? b.max.z : b.min.z};
        if (Vec3::dot(n, p) + offsets[i] < 0) return false;
    }
    // Far plane at farDistance along the view axis: the box's nearest corner must lie before it.
    const Vec3 n = forward;
    const Vec3 nearCorner{n.x >= 0 ? b.min.x : b.max.x, n.y >= 0 ? b.min.y : b.max.y, n.z >= 0 ? b.min.z : b.max.z};
    return Vec3::dot(n, nearCorner - position) <= farDistance;
}

// ---------------------------------------------------------------- renderer

namespace {
// The lowest point of each group of renderers, rebuilt every frame without allocating:
// open addressing over a table kept between frames, entries of old frames told apart by a stamp.
class GroundMap {
public:
    void reset(size_t expected) {
        size_t want = 16;
        while (want < expected * 2) want <<= 1;
        if (m_slots.size() < want) {
            m_slots.assign(want, Slot{});
            m_stamp = 0;
        }
        if (++m_stamp == 0) {   // the stamp wrapped: forget everything for real
            for (Slot& sl : m_slots) sl.stamp = 0;
            m_stamp = 1;
        }
    }
    void lower(const Transform* key, float y) {
        Slot& sl = find(key);
        if (sl.stamp != m_stamp) sl = {key, y, m_stamp};
        else sl.minY = std::min(sl.minY, y);
    }
    float get(const Transform* key) { return find(key).minY; }

private:
    struct Slot {
        const Transform* key = nullptr;
        float minY = 0;
        uint32_t stamp = 0;
    };
    Slot& find(const Transform* key) {
        const size_t mask = m_slots.size() - 1;
        // The product's top bits (Fibonacci hashing): its low bits would depend on the address's low bits alone.
        size_t i = size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (m_slots[i].stamp == m_stamp && m_slots[i].key != key) i = (i + 1) & mask;
        return m_slots[i];
    }
    std::vector<Slot> m_slots;
    uint32_t m_stamp = 0;
};

// World matrices of the transforms that changed this frame, each ancestor worked out once: the
// parts of a car share their parent's matrix instead of each walking the chain to the root. The
// same products in the same order as Transform::localToWorldMatrix, so the same bits.
class WorldMatrices {
public:
    void reset(size_t expected) {
        size_t want = 64;
        m_shift = 58;
        while (want < expected * 4) {
            want <<= 1;
            --m_shift;
        }
        if (m_slots.size() != want) {
            m_slots.assign(want, Slot{});
            m_stamp = 0;
        }
        if (++m_stamp == 0) {
            for (Slot& sl : m_slots) sl.stamp = 0;
            m_stamp = 1;
        }
        m_worlds.clear();
    }
    Mat4 of(const Transform& t) {
        const Mat4 local = Mat4::trs(t.localPosition(), t.localRotation(), t.localScale());
        const Transform* p = t.parent();
        if (!p) return local;
        Slot& sl = find(p);
        if (sl.stamp == m_stamp) return affine(m_worlds[sl.index], local);
        const Mat4 parentWorld = of(*p);
        // The table is big enough for every renderer and several ancestors each; past that the
        // matrices are still right, only not kept.
        if (m_worlds.size() * 10 < m_slots.size() * 7) {
            sl = {p, m_stamp, uint32_t(m_worlds.size())};
            m_worlds.push_back(parentWorld);
        }
        return affine(parentWorld, local);
    }

private:
    // a * b for matrices whose bottom row is 0 0 0 1 (every chain of positions, rotations and
    // scales): the terms Mat4's product would add are exact zeros and ones, so this is that product.
    static Mat4 affine(const Mat4& a, const Mat4& b) {
        Mat4 o;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) o.at(r, c) = a.at(r, 0) * b.at(0, c) + a.at(r, 1) * b.at(1, c) + a.at(r, 2) * b.at(2, c);
            o.at(r, 3) = a.at(r, 0) * b.at(0, 3) + a.at(r, 1) * b.at(1, 3) + a.at(r, 2) * b.at(2, 3) + a.at(r, 3);
        }
        return o;   // the bottom row stays the identity's
    }
    struct Slot {
        const Transform* key = nullptr;
        uint32_t stamp = 0;
        uint32_t index = 0;   // into m_worlds
    };
    // Fibonacci hashing: the product's top bits, which every bit of the address reaches.
    Slot& find(const Transform* key) {
        const size_t mask = m_slots.size() - 1;
        size_t i = size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> m_shift) & mask;
        while (m_slots[i].stamp == m_stamp && m_slots[i].key != key) i = (i + 1) & mask;
        return m_slots[i];
    }
    std::vector<Slot> m_slots;
    std::vector<Mat4> m_worlds;
    uint32_t m_stamp = 0;
    int m_shift = 58;
};

// Where a draw item comes from: pointers into the renderers, their meshes and materials, valid
// while the frame is built.
struct ItemSource {
    const std::shared_ptr<Mesh>* mesh;
    const std::shared_ptr<Material>* material;
    const Mat4* model;
    uint32_t subMesh;
    bool mirrored;
    float depth;
};

// One draw list's grouping into batches, kept between frames. While the list names the same
// (mesh, sub-mesh, material, winding) in the same order as the frame before, last frame's sort
// stands: only the matrices and depths are written. Anything added, removed, switched or turned
// inside out changes the list and it is grouped afresh.
class GroupedList {
public:
    std::vector<ItemSource> sources;   // this frame's items, in scene order

    // Fills items and batches from `sources`; true when it had to sort.
    bool build(std::vector<DrawItem>& items, std::vector<Batch>& batches, bool withMaterial) {
        const size_t n = sources.size();
        bool same = n == m_last.size() && items.size() == n && m_withMaterial == withMaterial;
        for (size_t i = 0; same && i < n; ++i) same = keyOf(sources[i], withMaterial) == m_last[i];
        if (same) {
            for (size_t k = 0; k < n; ++k) {
                const ItemSource& src = sources[m_order[k]];
                items[k].model = *src.model;
                items[k].viewDepth = src.depth;
            }
            return false;
        }
        m_withMaterial = withMaterial;
        m_last.resize(n);
        m_order.resize(n);
        for (size_t i = 0; i < n; ++i) {
            m_last[i] = keyOf(sources[i], withMaterial);
            m_order[i] = uint32_t(i);
        }
        // Equal keys keep their scene order (the index breaks ties), so the result is that of a stable sort.
        std::sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) {
            const Key &ka = m_last[a], &kb = m_last[b];
            return std::tie(ka.material, ka.serial, ka.subMesh, ka.mirrored, a) <
                   std::tie(kb.material, kb.serial, kb.subMesh, kb.mirrored, b);
        });
        items.resize(n);
        batches.clear();
        for (size_t k = 0; k < n; ++k) {
            const ItemSource& src = sources[m_order[k]];
            DrawItem& it = items[k];
            it.mesh = *src.mesh;
            it.subMesh = src.subMesh;
            it.material = *src.material;
            it.model = *src.model;
            it.viewDepth = src.depth;
            it.mirrored = src.mirrored;
            if (k > 0 && m_last[m_order[k]] == m_last[m_order[k - 1]]) ++batches.back().count;
            else batches.push_back({uint32_t(k), 1});
        }
        return true;
    }

private:
    // The mesh by pointer and serial: the items kept from the last frame hold every mesh and
    // material named here, so none of them can be freed and another take its address meanwhile.
    struct Key {
        const Mesh* mesh;
        const Material* material;
        uint64_t serial;
        uint32_t subMesh;
        bool mirrored;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(const ItemSource& s, bool withMaterial) {
        return {s.mesh->get(), withMaterial ? s.material->get() : nullptr, (*s.mesh)->serial(), s.subMesh, s.mirrored};
    }
    std::vector<Key> m_last;
    std::vector<uint32_t> m_order;   // sorted place -> index in sources
    bool m_withMaterial = true;
};

// Sorts `v` by `less` as a stable sort would, without the stable sort's buffer: an index list
// kept between frames is sorted (ties by index) and the elements are moved through `scratch`.
template <class T, class Less>
void sortKept(std::vector<T>& v, std::vector<uint32_t>& order, std::vector<T>& scratch, Less less) {
    if (v.size() < 2) return;
    order.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) order[i] = uint32_t(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (less(v[a], v[b])) return true;
        if (less(v[b], v[a])) return false;
        return a < b;
    });
    scratch.clear();
    for (uint32_t i : order) scratch.push_back(std::move(v[i]));
    v.swap(scratch);
}

// Alpha billboards back to front, then the additive ones, which add up the same in any order
// and so keep theirs. Alpha ones are sorted on whole-number keys (every depth is positive, so
// its bits order as the floats do), equal depths in their order.
void sortBillboards(std::vector<Billboard>& v, std::vector<std::pair<uint32_t, uint32_t>>& keys, std::vector<Billboard>& scratch) {
    keys.clear();
    bool sorted = true;   // alpha ones first and already back to front
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].additive) continue;
        uint32_t bits = 0;
        const float d = std::max(0.0f, v[i].viewDepth);
        std::memcpy(&bits, &d, sizeof bits);
        keys.push_back({0xFFFFFFFFu - bits, uint32_t(i)});
        if (keys.back().second != keys.size() - 1 || (keys.size() > 1 && keys[keys.size() - 2].first > keys.back().first))
            sorted = false;
    }
    if (sorted) return;
    std::sort(keys.begin(), keys.end());
    scratch.clear();
    for (const auto& k : keys) scratch.push_back(v[k.second]);
    for (const Billboard& b : v)
        if (b.additive) scratch.push_back(b);
    v.swap(scratch);
}
// The material a renderer draws sub-mesh `s` with: its slot, else its last one, else the default.
const std::shared_ptr<Material>& materialOf(const MeshRenderer& r, size_t s) {
    const auto& mats = r.materials();
    const std::shared_ptr<Material>* m = mats.empty() ? nullptr : &mats[std::min(s, mats.size() - 1)];
    return (m && *m) ? *m : defaultMaterial();
}

// True when the matrix turns front faces into back faces (a negative determinant).
bool flipsWinding(const Mat4& model) {
    return model.at(0, 0) * (model.at(1, 1) * model.at(2, 2) - model.at(1, 2) * model.at(2, 1)) -
               model.at(0, 1) * (model.at(1, 0) * model.at(2, 2) - model.at(1, 2) * model.at(2, 0)) +
               model.at(0, 2) * (model.at(1, 0) * model.at(2, 1) - model.at(1, 1) * model.at(2, 0)) <
           0;
}

// A soft dark patch under a world box on the ground at `ground`, pushed away from the sun
// (lightFlat: the sun's direction along the ground) the taller the box stands.
BlobShadow blobShadowFor(const Bounds& wb, float ground, Vec3 lightFlat) {
    const Vec3 size = wb.size();
    const float height = wb.max.y - ground;
    BlobShadow b;
    const float lift = std::min(height, 4.0f) * 0.25f;
    b.center = Vec3{wb.center().x, ground + 0.02f, wb.center().z} + lightFlat * lift;
    b.radiusX = size.x * 0.5f + 0.2f + height * 0.08f;
    b.radiusZ = size.z * 0.5f + 0.2f + height * 0.08f;
    b.strength = 0.6f;
    return b;
}

// The box around a system's particles, grown by the largest of them.
Bounds particleBounds(const ParticleSystem& ps) {
    Bounds box{ps.particles().front().position, ps.particles().front().position};
    float largest = 0;
    for (const auto& p : ps.particles()) {
        box.min = Vec3::min(box.min, p.position);
        box.max = Vec3::max(box.max, p.position);
        largest = std::max(largest, p.size * std::max(1.0f, ps.look.endSizeFactor));
    }
    largest *= 1 + std::clamp(ps.look.sizeSpread, 0.0f, 1.0f);
    const Vec3 grow = Vec3::one() * (largest * 0.5f);
    return {box.min - grow, box.max + grow};
}

// A particle as a billboard: from the start colour to start times end colour, and from the
// start size to start times endSize, over its life (view depth still to set).
Billboard particleBillboard(const ParticleSystem::Particle& p, const ParticleSystem::LookModule& look, bool additive) {
    const float t = std::clamp(p.age / p.lifetime, 0.0f, 1.0f);
    const Color end = look.endColor;
    const float endSize = look.endSizeFactor;
    const Color c = p.color;
    const Color endC{c.r * end.r, c.g * end.g, c.b * end.b, c.a * end.a};
    // The colour holds until fadeFrom of the life, then goes to the end colour.
    const float fadeFrom = std::clamp(look.fadeFrom, 0.0f, 0.99f);
    const float f = std::clamp((t - fadeFrom) / (1 - fadeFrom), 0.0f, 1.0f);
    const Color tint = look.tint;
    // Each particle's own size within the spread, from its seed (the same every frame).
    const float spread = std::clamp(look.sizeSpread, 0.0f, 1.0f) * (2 * std::fmod(p.seed * 7.31f, 1.0f) - 1);
    Billboard b{p.position, p.size * (1 + spread) * mathf::lerpUnclamped(1.0f, endSize, t),
                Color{(c.r + (endC.r - c.r) * f) * tint.r, (c.g + (endC.g - c.g) * f) * tint.g,
                      (c.b + (endC.b - c.b) * f) * tint.b, (c.a + (endC.a - c.a) * f) * tint.a},
                additive, false, 0};
    // A short fade-in keeps new particles from popping.
    b.color.a *= std::min(1.0f, t * 8.0f + 0.2f);
    switch (look.shape) {
    case ParticleShape::Puff: b.shape = 1; break;
    case ParticleShape::Flame: b.shape = 2; break;
    case ParticleShape::Chunk: b.shape = 3; break;
    default: b.shape = 0; break;   // Soft, and any number out of range in a file
    }
    // Turned by a start angle and a rate of its own, either way round, from its seed.
    const float turn = look.spin * kDeg2Rad * (2 * std::fmod(p.seed * 3.17f, 1.0f) - 1);
    b.angle = p.seed * 2 * kPi + turn * p.age;
    b.seed = p.seed;
    return b;
}

// The counts that come from the settings and the backend rather than from the scene.
void addBackendStats(RenderStats& st, RenderBackend& backend, const QualityProfile& quality, bool fxaaOnly) {
    st.shadowMapSize = quality.shadowMapSize;
    st.antiAliasing = backend.plannedAntiAliasing(quality.msaaSamples, fxaaOnly);
    st.msaaSamples = !backend.isNull() ? backend.msaaSamples() : st.antiAliasing == AntiAliasing::Msaa ? quality.msaaSamples : 0;
    if (st.antiAliasing == AntiAliasing::Fxaa) ++st.drawCalls;   // its post pass
    st.gpuMeshBytes = backend.meshBytes();
    st.gpuTextureBytes = backend.textureBytes();
}
}  // namespace

// Static merging: renderers that stand still, each with a mesh of its own, are drawn through one
// mesh per material list (and layer, winding and shadow setting) made of theirs in world space,
// so a city cut into pieces of one material costs a draw per material, not per piece. A group
// is made once its members have held still for kSettleFrames frames and undone the frame one of
// them changes (moves, takes another mesh or material, leaves); a renderer that changed after it
// had settled is never merged again. Layers a camera culls by distance keep their pieces apart,
// so that detail still goes with distance. Visibility callbacks stay each renderer's own.
constexpr uint32_t kSettleFrames = 30;
constexpr float kStaticCell = 1000.0f;   // metres a side of the squares (centred on the origin) whose pieces are merged

struct StaticGroup {
    std::shared_ptr<Mesh> mesh;                         // the members' meshes in world space
    std::vector<std::shared_ptr<Material>> materials;   // per sub-mesh
    Mat4 model;                                         // the identity
    Bounds bounds;
    int layer = 0;
    bool mirrored = false;
    size_t members = 0;
    bool alive = false;
    size_t seen = 0;                     // members met this frame
    std::vector<uint8_t> inCamera;       // drawn by camera i this frame
    bool caster = false;                 // in the sun's shadow pass this frame
};

// What a renderer draws with, as one number: a change in any part of it changes the number.
uint64_t heldSignature(const MeshRenderer& r) {
    uint64_t h = r.transform().version() * 0x9E3779B97F4A7C15ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + 0x632BE59BD9B4E019ull; };
    mix(r.mesh->serial());
    for (const auto& m : r.materials()) mix(uint64_t(reinterpret_cast<uintptr_t>(m.get())));
    mix(uint64_t(r.castShadows) | uint64_t(r.gameObject().layer()) << 1);
    return h;
}

// The members' meshes in world space, sub-mesh s of each after the others' (winding as drawn
// through their matrices; mirrored members keep theirs and the group draws mirrored).
struct Placed {
    const Mesh* mesh;
    Mat4 model;
};
std::shared_ptr<Mesh> mergeInWorld(const std::vector<Placed>& members) {
    const size_t subs = members.front().mesh->subMeshes().size();
    std::vector<Vec3> positions, normals;
    std::vector<Color> colors;
    std::vector<Vec2> uvs;
    std::vector<uint32_t> indices;
    std::vector<Mesh::SubMesh> ranges(subs);
    std::vector<uint32_t> firstVertex;
    // Tints (the buildings' own colours) go along when any member has them; the rest draw white.
    const bool tinted = std::any_of(members.begin(), members.end(), [](const Placed& p) { return !p.mesh->colors().empty(); });
    for (const Placed& p : members) {
        const Mesh& m = *p.mesh;
        const Mat4& model = p.model;
        const Mat4 inv = model.inverse();
        firstVertex.push_back(uint32_t(positions.size()));
        for (size_t i = 0; i < m.positions().size(); ++i) {
            positions.push_back(model.transformPoint(m.positions()[i]));
            const Vec3 n = i < m.normals().size() ? m.normals()[i] : Vec3::up();
            // Through the inverse transpose, as the shaders carry normals.
            const Vec3 t{inv.at(0, 0) * n.x + inv.at(1, 0) * n.y + inv.at(2, 0) * n.z,
                         inv.at(0, 1) * n.x + inv.at(1, 1) * n.y + inv.at(2, 1) * n.z,
                         inv.at(0, 2) * n.x + inv.at(1, 2) * n.y + inv.at(2, 2) * n.z};
            normals.push_back(t.sqrLength() > 1e-12f ? t.normalised() : Vec3::up());
            uvs.push_back(i < m.uvs().size() ? m.uvs()[i] : Vec2{});
            if (tinted) colors.push_back(i < m.colors().size() ? m.colors()[i] : Color::white());
        }
    }
    for (size_t s = 0; s < subs; ++s) {
        ranges[s].firstIndex = uint32_t(indices.size());
        for (size_t k = 0; k < members.size(); ++k) {
            const Mesh& m = *members[k].mesh;
            const Mesh::SubMesh& sm = m.subMeshes()[s];
            for (uint32_t i = 0; i < sm.indexCount; ++i) indices.push_back(m.indices()[sm.firstIndex + i] + firstVertex[k]);
        }
        ranges[s].indexCount = uint32_t(indices.size()) - ranges[s].firstIndex;
    }
    auto merged = Mesh::triangles(std::move(positions), std::move(indices), std::move(normals), std::move(uvs));
    if (merged) {
        merged->setSubMeshes(std::move(ranges));
        merged->setColors(std::move(colors));
    }
    return merged;
}

// Everything a frame builds, kept between frames so a steady scene allocates nothing.
struct Renderer::Frame {
    struct Live {
        MeshRenderer* renderer;   // its world box and matrix are the ones it keeps (m_cache*)
    };
    struct Cull {
        Frustum frustum;
        LayerMask mask;
        std::array<float, 32> limit;   // effective far distance per layer
    };
    FrameData data;
    std::vector<Live> live;
    GroundMap groundOf;
    WorldMatrices worlds;
    std::vector<Cull> culls;
    std::vector<Camera*> cams;
    std::vector<GroupedList> opaque;       // per camera
    GroupedList shadowCasters;
    std::vector<StaticGroup> staticGroups;
    size_t sunCamera = 0;                  // the camera the sun's shadow map follows
    Frustum shadowBox;                     // the shadow map's box (when data.shadows)
    std::vector<uint32_t> order;
    std::vector<DrawItem> itemScratch;
    std::vector<Billboard> billboardScratch;
    std::vector<std::pair<uint32_t, uint32_t>> billboardKeys;
    // Handles, not pointers: callbacks run from these lists may destroy what is listed.
    std::vector<std::pair<Ref<MeshRenderer>, bool>> changed;
    std::vector<Ref<Behaviour>> targets;
    std::vector<Ref<Animator>> animators;
    std::vector<Ref<ParticleSystem>> systems;

    // The steps of cullAndBuild, in the order it takes them.
    void takeLight(SkyPreset sky);
    void setUpCameras(const QualityProfile& quality);
    void fitSunShadow(const QualityProfile& quality);
    void gatherLiveRenderers();
    void keepStaticGroups(bool anyNewlySettled);
    void formStaticGroups();
    void listStaticGroups();
    void cullRenderers(const QualityProfile& quality, RenderStats& st);
    void listShadowCaster(MeshRenderer& r, int layer, bool mirrored);
    bool listInCameras(MeshRenderer& r, int layer, bool mirrored, const QualityProfile& quality);
    void listParticles(RenderStats& st);
    void listFlares(RenderStats& st);
    void sortAndBatchCameras(RenderStats& st);
    void batchShadowCasters(RenderStats& st);
    void deliverVisibilityCallbacks();
};

void Renderer::Frame::takeLight(SkyPreset sky) {
    FrameData& fd = data;
    fd.hasLight = false;
    for (Light* l : detail::registry<Light>())
        if (l->enabled() && detail::liveAndActive(*l)) {
            fd.hasLight = true;
            fd.lightDirection = l->transform().forward();
            fd.lightColor = l->color * l->intensity;
            break;
        }
    if (sky != SkyPreset::Day) {
        if (!fd.hasLight) {   // the backends' own sun when the scene has none
            fd.lightDirection = Vec3{0.3f, -1, 0.4f}.normalised();
            fd.lightColor = Color{0.35f, 0.35f, 0.35f, 1};
        }
        applySkyPreset(sky, fd.environment, fd.lightDirection, fd.lightColor);
        fd.hasLight = true;
    }
}

void Renderer::Frame::setUpCameras(const QualityProfile& quality) {
    Camera::allCameras(cams);
    data.cameras.resize(cams.size());
    culls.resize(cams.size());
    opaque.resize(cams.size());
    for (size_t i = 0; i < cams.size(); ++i) {
        const Camera& c = *cams[i];
        CameraFrame& cf = data.cameras[i];
        cf.view = c.viewMatrix();
        cf.projection = c.projectionMatrix();
        cf.position = c.transform().position();
        cf.forward = c.transform().forward();
        cf.clearFlags = c.clearFlags;
        cf.background = c.backgroundColor;
        cf.farPlane = std::max(c.nearClipPlane + 1e-3f, c.farClipPlane);
        cf.transparent.clear();
        cf.shadows.clear();
        cf.billboards.clear();
        opaque[i].sources.clear();
        Cull& k = culls[i];
        k.frustum = Frustum::fromCamera(cf.projection * cf.view, cf.position, cf.forward, cf.farPlane);
        k.mask = c.cullingMask;
        for (size_t l = 0; l < 32; ++l) {
            const float d = c.layerCullDistances[l] * quality.drawDistanceScale;
            k.limit[l] = (d > 0 && std::isfinite(d)) ? std::min(d, cf.farPlane) : cf.farPlane;
        }
    }
}

void Renderer::Frame::fitSunShadow(const QualityProfile& quality) {
    // The sun's shadow map follows the camera whose picture is on top (the last one that draws
    // its sky, else the first); with it the blob patches go.
    FrameData& fd = data;
    fd.shadows = fd.hasLight && quality.shadowMapSize > 0 && !cams.empty();
    shadowCasters.sources.clear();
    sunCamera = 0;
    for (size_t i = 0; i < cams.size(); ++i)
        if (fd.cameras[i].clearFlags == CameraClear::Sky) sunCamera = i;
    shadowBox = Frustum{};
    if (fd.shadows) {
        fd.shadowViewProj = shadowViewProjection(fd.lightDirection, fd.cameras[sunCamera].position, fd.cameras[sunCamera].forward,
                                                 quality.shadowDistance, quality.shadowMapSize);
        shadowBox = Frustum::fromCamera(fd.shadowViewProj, Vec3::zero(), Vec3::forward(), 1e30f);
    }
}

void Renderer::Frame::gatherLiveRenderers() {
    // Who takes part, their world boxes, and the lowest point of each group of siblings (a
    // car's body and wheels share a parent), where their shadow blobs lie.
    live.clear();
    bool anyNewlySettled = false;
    groundOf.reset(detail::registry<MeshRenderer>().size());
    worlds.reset(detail::registry<MeshRenderer>().size());
    for (MeshRenderer* r : detail::registry<MeshRenderer>()) {
        const bool eligible = r->m_enabled && r->mesh && detail::liveAndActive(*r);
        if (!eligible) {
            if (r->m_staticGroup >= 0) {   // its group is undone this frame (a member is missing)
                r->m_staticGroup = -1;
                r->m_heldFrames = 0;
            }
            if (r->m_visible) {
                r->m_visible = false;
                changed.emplace_back(Ref<MeshRenderer>(r), false);
            }
            continue;
        }
        const uint64_t version = r->transform().version();
        if (version != r->m_cacheVersion || r->mesh->serial() != r->m_cacheMesh) {
            r->m_cacheModel = worlds.of(r->transform());
            r->m_cacheBounds = detail::transformBounds(r->mesh->bounds(), r->m_cacheModel);
            r->m_cacheVersion = version;
            r->m_cacheMesh = r->mesh->serial();
        }
        live.push_back({r});
        const Transform* group = r->transform().parent() ? r->transform().parent() : &r->transform();
        groundOf.lower(group, r->m_cacheBounds.min.y);
        const uint64_t sig = heldSignature(*r);
        if (sig == r->m_heldSignature) {
            if (++r->m_heldFrames == kSettleFrames) anyNewlySettled = true;
        } else {
            r->m_changedAfterSettling = r->m_changedAfterSettling || r->m_heldFrames >= kSettleFrames;
            r->m_heldSignature = sig;
            r->m_heldFrames = 0;
            if (r->m_staticGroup >= 0) staticGroups[size_t(r->m_staticGroup)].alive = false;
        }
        if (r->m_staticGroup >= 0) ++staticGroups[size_t(r->m_staticGroup)].seen;
    }
    keepStaticGroups(anyNewlySettled);
}

void Renderer::Frame::keepStaticGroups(bool anyNewlySettled) {
    // A group missing a member (gone, switched off) or with one that changed is undone; its
    // other members draw on their own until a group is formed again.
    bool undone = false;
    for (StaticGroup& g : staticGroups) {
        if (g.alive && g.seen != g.members) g.alive = false;
        undone = undone || (!g.alive && g.mesh);
        g.seen = 0;
    }
    if (undone) {
        for (const Live& lr : live)
            if (lr.renderer->m_staticGroup >= 0 && !staticGroups[size_t(lr.renderer->m_staticGroup)].alive) lr.renderer->m_staticGroup = -1;
        for (StaticGroup& g : staticGroups)
            if (!g.alive) g = StaticGroup{};
        while (!staticGroups.empty() && !staticGroups.back().alive) staticGroups.pop_back();
    }
    if (anyNewlySettled || undone) formStaticGroups();
    for (StaticGroup& g : staticGroups) {
        g.inCamera.assign(data.cameras.size(), 0);
        g.caster = false;
    }
}

void Renderer::Frame::formStaticGroups() {
    // Who may join: settled, never changed since, opaque, without a lighter variant, a mesh of
    // its own, on a layer no camera culls nearer than its far plane.
    std::unordered_map<uint64_t, int> users;
    for (const Live& lr : live) ++users[lr.renderer->mesh->serial()];
    auto layerUnlimited = [&](int layer) {
        for (size_t ci = 0; ci < culls.size(); ++ci)
            if (culls[ci].limit[size_t(layer)] < data.cameras[ci].farPlane) return false;
        return true;
    };
    using Key = std::tuple<std::vector<const Material*>, int, bool, bool, size_t, int, int>;
    std::map<Key, std::vector<MeshRenderer*>> byKey;
    for (const Live& lr : live) {
        MeshRenderer* r = lr.renderer;
        if (r->m_staticGroup >= 0 || r->m_heldFrames < kSettleFrames || r->m_changedAfterSettling) continue;
        if (r->mesh->lowDetail() || users[r->mesh->serial()] != 1) continue;
        const int layer = std::clamp(r->gameObject().layer(), 0, 31);
        if (!layerUnlimited(layer)) continue;
        const size_t subs = r->mesh->subMeshes().size();
        std::vector<const Material*> mats;
        bool opaque = true;
        for (size_t s = 0; s < subs; ++s) {
            const Material* m = materialOf(*r, s).get();
            opaque = opaque && !m->transparent;
            mats.push_back(m);
        }
        if (!opaque || subs == 0) continue;
        const Vec3 c = r->m_cacheBounds.center();
        byKey[{mats, layer, r->castShadows, flipsWinding(r->m_cacheModel), subs, int(std::floor(c.x / kStaticCell + 0.5f)),
               int(std::floor(c.z / kStaticCell + 0.5f))}]
            .push_back(r);
    }
    for (auto& [key, members] : byKey) {
        if (members.size() < 2) continue;
        StaticGroup g;
        std::vector<Placed> placed;
        for (MeshRenderer* r : members) placed.push_back({r->mesh.get(), r->m_cacheModel});
        g.mesh = mergeInWorld(placed);
        if (!g.mesh) continue;
        for (size_t s = 0; s < members.front()->mesh->subMeshes().size(); ++s) g.materials.push_back(materialOf(*members.front(), s));
        g.bounds = g.mesh->bounds();
        g.layer = std::get<1>(key);
        g.mirrored = std::get<3>(key);
        g.members = members.size();
        g.alive = true;
        size_t index = 0;   // a slot an undone group left, else a new one
        while (index < staticGroups.size() && staticGroups[index].alive) ++index;
        for (MeshRenderer* r : members) r->m_staticGroup = int(index);
        if (index == staticGroups.size()) staticGroups.push_back(std::move(g));
        else staticGroups[index] = std::move(g);
    }
}

void Renderer::Frame::listStaticGroups() {
    // Each group once per camera that sees one of its members, and in the shadow pass when one
    // of them casts there.
    for (StaticGroup& g : staticGroups) {
        if (!g.alive) continue;
        for (size_t ci = 0; ci < g.inCamera.size() && ci < data.cameras.size(); ++ci) {
            if (!g.inCamera[ci]) continue;
            const CameraFrame& cf = data.cameras[ci];
            const float depth = Vec3::dot(g.bounds.center() - cf.position, cf.forward);
            for (size_t s = 0; s < g.materials.size(); ++s)
                opaque[ci].sources.push_back({&g.mesh, &g.materials[s], &g.model, uint32_t(s), g.mirrored, depth});
        }
        if (g.caster)
            for (size_t s = 0; s < g.materials.size(); ++s)
                shadowCasters.sources.push_back({&g.mesh, &g.materials[s], &g.model, uint32_t(s), g.mirrored, 0});
    }
}

void Renderer::Frame::cullRenderers(const QualityProfile& quality, RenderStats& st) {
    // Each live renderer against every camera (and the sun's box), listing what each draws.
    for (const Live& lr : live) {
        MeshRenderer* r = lr.renderer;
        ++st.renderers;
        const int layer = std::clamp(r->gameObject().layer(), 0, 31);
        const bool mirrored = flipsWinding(r->m_cacheModel);
        listShadowCaster(*r, layer, mirrored);
        const bool vis = listInCameras(*r, layer, mirrored, quality);
        if (vis) ++st.visible;
        if (vis != r->m_visible) {
            r->m_visible = vis;
            changed.emplace_back(Ref<MeshRenderer>(r), vis);
        }
    }
}

void Renderer::Frame::listShadowCaster(MeshRenderer& r, int layer, bool mirrored) {
    // Shadow casters: what stands up inside the sun's box and within that camera's reach of its layer.
    if (!data.shadows || !r.castShadows) return;
    const Bounds& wb = r.m_cacheBounds;
    const Cull& k = culls[sunCamera];
    const CameraFrame& sun = data.cameras[sunCamera];
    if (!(wb.size().y > 0.05f && (k.mask & (1u << layer)) &&
          Vec3::dot(wb.center() - sun.position, sun.forward) <= k.limit[size_t(layer)] && shadowBox.intersects(wb, 1e30f)))
        return;
    if (r.m_staticGroup >= 0) {
        staticGroups[size_t(r.m_staticGroup)].caster = true;
        return;
    }
    const size_t subs = r.mesh->subMeshes().size();
    for (size_t s = 0; s < subs; ++s) {
        const std::shared_ptr<Material>& mat = materialOf(r, s);
        if (mat->transparent) continue;
        shadowCasters.sources.push_back({&r.mesh, &mat, &r.m_cacheModel, uint32_t(s), mirrored, 0});
    }
}

bool Renderer::Frame::listInCameras(MeshRenderer& r, int layer, bool mirrored, const QualityProfile& quality) {
    const Bounds& wb = r.m_cacheBounds;
    const Mat4& model = r.m_cacheModel;
    const bool blobs = !data.shadows;
    const float detailDistance = quality.detailDistance;
    const bool small = detailDistance > 0 && std::max({wb.size().x, wb.size().y, wb.size().z}) < QualityProfile::kSmallThing;
    const Vec3 lightFlat{data.lightDirection.x, 0, data.lightDirection.z};
    // What is seen is decided on the mesh itself; past lightVariantsFrom its lighter variant is drawn.
    const bool light = r.mesh->lowDetail() && quality.lightVariantsFrom >= 0;
    bool vis = false;
    for (size_t ci = 0; ci < cams.size(); ++ci) {
        const Cull& k = culls[ci];
        if (!(k.mask & (1u << layer))) continue;
        if (!k.frustum.intersects(wb, k.limit[size_t(layer)])) continue;
        vis = true;
        CameraFrame& cf = data.cameras[ci];
        const float depth = Vec3::dot(wb.center() - cf.position, cf.forward);
        if (small && depth > detailDistance) continue;   // seen, but too far off to draw at this quality
        const std::shared_ptr<Mesh>& drawn = light && depth > quality.lightVariantsFrom ? r.mesh->lowDetail() : r.mesh;
        if (r.m_staticGroup >= 0) staticGroups[size_t(r.m_staticGroup)].inCamera[ci] = 1;
        else for (size_t s = 0, subs = drawn->subMeshes().size(); s < subs; ++s) {
            const std::shared_ptr<Material>& mat = materialOf(r, s);
            if (mat->transparent) cf.transparent.push_back(DrawItem{drawn, uint32_t(s), mat, model, depth, mirrored});
            else opaque[ci].sources.push_back({&drawn, &mat, &model, uint32_t(s), mirrored, depth});
        }
        // Blob shadow: objects that stand up from the ground, not the ground itself.
        const Vec3 size = wb.size();
        if (blobs && r.castShadows && size.y > 0.05f && std::max(size.x, size.z) < 30.0f) {
            const Transform* group = r.transform().parent() ? r.transform().parent() : &r.transform();
            cf.shadows.push_back(blobShadowFor(wb, groundOf.get(group), lightFlat));
        }
    }
    return vis;
}

void Renderer::Frame::listParticles(RenderStats& st) {
    // Particles as camera-facing billboards. A system whose particles all lie outside a
    // camera's view adds nothing to it (their box, grown by the largest particle, is culled).
    FrameData& fd = data;
    for (ParticleSystem* ps : detail::registry<ParticleSystem>()) {
        if (!detail::liveAndActive(*ps) || ps->particles().empty()) continue;
        const bool additive = ps->look.blend == ParticleBlend::Additive;
        st.particles += int(ps->particles().size());
        const Bounds box = particleBounds(*ps);
        uint32_t seenBy = 0;   // bit per camera (cameras past the 32nd always take them)
        for (size_t ci = 0; ci < fd.cameras.size(); ++ci)
            if (ci >= 32 || culls[ci].frustum.intersects(box, fd.cameras[ci].farPlane)) seenBy |= ci >= 32 ? 0 : (1u << ci);
        if (seenBy == 0 && fd.cameras.size() <= 32) continue;
        for (const auto& p : ps->particles()) {
            Billboard b = particleBillboard(p, ps->look, additive);
            for (size_t ci = 0; ci < fd.cameras.size(); ++ci) {
                if (ci < 32 && !(seenBy & (1u << ci))) continue;
                CameraFrame& cf = fd.cameras[ci];
                b.viewDepth = Vec3::dot(b.position - cf.position, cf.forward);
                if (b.viewDepth > 0 && b.viewDepth < cf.farPlane) cf.billboards.push_back(b);
            }
        }
    }
}

void Renderer::Frame::listFlares(RenderStats& st) {
    for (LensFlare* lf : detail::registry<LensFlare>()) {
        if (!lf->enabled() || lf->brightness <= 0 || !detail::liveAndActive(*lf)) continue;
        ++st.flares;
        Billboard b{lf->transform().position(), lf->size * (0.4f + 0.6f * std::min(lf->brightness, 2.0f)), lf->color, true, true, 0};
        b.color.a = std::min(1.0f, lf->brightness);
        for (CameraFrame& cf : data.cameras) {
            b.viewDepth = Vec3::dot(b.position - cf.position, cf.forward);
            if (b.viewDepth > 0 && b.viewDepth < cf.farPlane) cf.billboards.push_back(b);
        }
    }
}

void Renderer::Frame::sortAndBatchCameras(RenderStats& st) {
    auto trianglesOf = [](const DrawItem& it) { return int(it.mesh->subMeshes()[it.subMesh].indexCount / 3); };
    for (size_t ci = 0; ci < data.cameras.size(); ++ci) {
        CameraFrame& cf = data.cameras[ci];
        sortKept(cf.transparent, order, itemScratch, [](const DrawItem& a, const DrawItem& b) { return a.viewDepth > b.viewDepth; });
        sortBillboards(cf.billboards, billboardKeys, billboardScratch);
        if (opaque[ci].build(cf.opaque, cf.opaqueBatches, true)) ++st.listsRegrouped;
        st.drawItems += int(cf.opaque.size() + cf.transparent.size());
        st.batches += int(cf.opaqueBatches.size() + cf.transparent.size());
        for (const Batch& b : cf.opaqueBatches) st.triangles += trianglesOf(cf.opaque[b.first]) * int(b.count);
        for (const DrawItem& it : cf.transparent) st.triangles += trianglesOf(it);
        // What the GL backend issues for this camera: the sky, the batches, one draw for the
        // blob shadows and up to two for the billboards (alpha, then additive).
        st.drawCalls += (cf.clearFlags == CameraClear::Sky ? 1 : 0) + int(cf.opaqueBatches.size() + cf.transparent.size()) +
                        (cf.shadows.empty() ? 0 : 1);
        if (!cf.billboards.empty()) {
            const bool anyAlpha = !cf.billboards.front().additive, anyAdditive = cf.billboards.back().additive;
            st.drawCalls += int(anyAlpha) + int(anyAdditive);
        }
    }
}

void Renderer::Frame::batchShadowCasters(RenderStats& st) {
    FrameData& fd = data;
    if (fd.shadows) {
        if (shadowCasters.build(fd.shadowCasters, fd.shadowBatches, false)) ++st.listsRegrouped;
        st.shadowCasters = int(fd.shadowCasters.size());
        st.shadowBatches = int(fd.shadowBatches.size());
        st.drawCalls += st.shadowBatches;
    } else {
        fd.shadowCasters.clear();
        fd.shadowBatches.clear();
    }
}

void Renderer::Frame::deliverVisibilityCallbacks() {
    for (const auto& [ref, vis] : changed) {
        MeshRenderer* r = ref.get();
        if (!r) continue;
        targets.clear();
        for (const auto& c : r->gameObject().components())
            if (auto* b = dynamic_cast<Behaviour*>(c.get())) targets.emplace_back(b);
        for (const Ref<Behaviour>& b : targets) {
            Behaviour* bp = b.get();
            if (!bp || !bp->isActiveAndEnabled()) continue;
            if (vis) bp->onBecameVisible();
            else bp->onBecameInvisible();
        }
    }
}

Renderer::Renderer(Window* window) : m_window(window), m_frame(std::make_unique<Frame>()) {
    if (window) m_backend = makeGLBackend(*window);
    if (!m_backend) m_backend = makeNullBackend();
    m_detectedTier = m_backend->graphicsTier();
    m_quality = platform::qualityProfile(configuredRenderQuality(graphicsTier()));
    m_sky = configuredSkyPreset();
    m_fxaaOnly = configuredFxaaOnly();
    g_current = this;
}

int Renderer::graphicsTier() const {
    if (settings::has("device.graphicsTier")) return int(settings::getInt("device.graphicsTier"));
    return m_detectedTier >= 0 ? m_detectedTier : 2;
}

Renderer::~Renderer() {
    m_backend.reset();
    if (g_current == this) g_current = nullptr;
}

Renderer* Renderer::current() { return g_current; }

const FrameData& Renderer::frameData() const { return m_frame->data; }
const std::string& Renderer::glVersion() const { return m_backend->glVersion(); }
const std::string& Renderer::glRenderer() const { return m_backend->glRenderer(); }

int Renderer::screenWidth() const { return m_window ? std::max(1, m_window->width()) : m_headlessW; }
int Renderer::screenHeight() const { return m_window ? std::max(1, m_window->height()) : m_headlessH; }

void Renderer::setHeadlessScreenSize(int width, int height) {
    m_headlessW = std::max(1, width);
    m_headlessH = std::max(1, height);
}

void Renderer::setQuality(RenderQuality q) { m_quality = platform::qualityProfile(q); }

void Renderer::addOverlayPass(std::function<void()> pass) { m_overlays.push_back(std::move(pass)); }

void Renderer::setOverlayKeepClear(Vec2 min, Vec2 max) {
    m_keepClearMin = min;
    m_keepClearMax = max;
}

void Renderer::overlayFreeArea(Vec2& min, Vec2& max) const {
    const float w = float(screenWidth()), h = float(screenHeight());
    min = {0, 0};
    max = {w, h};
    const Vec2 a = m_keepClearMin, b = m_keepClearMax;
    if (!(b.x > a.x && b.y > a.y) || b.x <= 0 || a.x >= w || b.y <= 0 || a.y >= h) return;
    // A band across the screen: the overlays' lines and texts run across it, so the side of
    // the screen away from the rectangle is theirs.
    if ((a.y + b.y) * 0.5f < h * 0.5f) min.y = std::min(h, b.y);
    else max.y = std::max(0.0f, a.y);
}

void Renderer::onObjectDestroyed(GameObject&) {}

void Renderer::animate() {
    auto& anims = m_frame->animators;
    anims.clear();
    for (Animator* a : detail::registry<Animator>()) anims.emplace_back(a);
    for (const Ref<Animator>& a : anims)
        if (Animator* ap = a.get(); ap && ap->enabled() && detail::liveAndActive(*ap)) ap->runIKPass();
}

void Renderer::cullAndBuild() {
    const double t0 = nowSeconds();
    Frame& fr = *m_frame;
    FrameData& fd = fr.data;
    fd.width = screenWidth();
    fd.height = screenHeight();
    fd.environment = RenderSettings::current();
    fd.quality = m_quality;
    fd.time = float(Time::time());
    fd.fxaaOnly = m_fxaaOnly;
    fr.takeLight(m_sky);
    fr.setUpCameras(m_quality);

    RenderStats st;
    st.cameras = int(fr.cams.size());
    fr.changed.clear();
    // The sun's box before the renderers, which it may take as casters; the world boxes
    // (gathered first, with the static groups kept, undone or formed) before culling; the
    // groups their members' culling marked; billboards after the meshes; sorting once all is listed.
    fr.fitSunShadow(m_quality);
    fr.gatherLiveRenderers();
    fr.cullRenderers(m_quality, st);
    fr.listStaticGroups();
    fr.listParticles(st);
    fr.listFlares(st);
    fr.sortAndBatchCameras(st);
    fr.batchShadowCasters(st);
    addBackendStats(st, *m_backend, m_quality, m_fxaaOnly);
    st.cpuMs = float((nowSeconds() - t0) * 1000.0);
    st.frameMs = m_stats.frameMs;
    st.gpuSubmitMs = m_stats.gpuSubmitMs;
    st.overlaySubmitMs = m_stats.overlaySubmitMs;
    st.uiDrawCalls = m_stats.uiDrawCalls;
    m_stats = st;

    // Callbacks last: they may switch renderers, move or destroy objects; that shows next frame.
    fr.deliverVisibilityCallbacks();
}

void Renderer::render() {
    const double now = nowSeconds();
    if (m_lastFrameTick > 0) {
        const float ms = float((now - m_lastFrameTick) * 1000.0);
        m_stats.frameMs = m_stats.frameMs <= 0 ? ms : m_stats.frameMs * 0.9f + ms * 0.1f;
    }
    m_lastFrameTick = now;

    const float dt = Time::deltaTime();
    auto& systems = m_frame->systems;
    systems.clear();
    for (ParticleSystem* ps : detail::registry<ParticleSystem>()) systems.emplace_back(ps);
    for (const Ref<ParticleSystem>& ps : systems)
        if (ParticleSystem* p = ps.get(); p && detail::liveAndActive(*p)) p->simulate(dt);

    cullAndBuild();
    drawFrame(false);
}

void Renderer::drawFrame(bool forScreenshot) {
    if (m_backend->isNull()) return;
    const double t0 = nowSeconds();
    m_backend->drawScene(m_frame->data);
    const double t1 = nowSeconds();
    m_backend->beginOverlay(screenWidth(), screenHeight(), std::max(1e-4f, m_stats.frameMs / 1000.0f));
    for (const auto& pass : m_overlays) pass();
    if (m_window && m_window->overlayVisible()) {
        Vec2 freeMin, freeMax;
        overlayFreeArea(freeMin, freeMax);
        detail::drawStatsOverlay(m_stats, freeMin.y);
    }
    m_backend->endOverlay();
    m_stats.uiDrawCalls = m_backend->lastUiDrawCalls();
    if (!forScreenshot) {
        const double t2 = nowSeconds();
        m_stats.gpuSubmitMs = float((t2 - t0) * 1000.0);
        m_stats.overlaySubmitMs = float((t2 - t1) * 1000.0);
    }
}

Result<std::string> Renderer::screenshotPng() {
    if (m_backend->isNull())
        return Status::fail(Code::Unavailable, "no window: screenshots need the windowed renderer");
    drawFrame(true);
    const int w = screenWidth(), h = screenHeight();
    std::vector<uint8_t> px;
    if (Status read = m_backend->readPixels(w, h, px); !read) return read.withContext("could not read the frame back");
    std::string png;
    auto append = [](void* out, void* data, int size) { static_cast<std::string*>(out)->append(static_cast<char*>(data), size_t(size)); };
    if (!stbi_write_png_to_func(append, &png, w, h, 4, px.data(), w * 4)) return Status::fail("could not encode the picture");
    return png;
}

Status Renderer::screenshot(const std::string& path) {
    if (m_backend->isNull()) return Status::fail(Code::Unavailable, "no window: screenshots need the windowed renderer");
    if (path.empty()) return Status::fail(Code::RefusedPath, "empty file name");
    // The path is used as given, but a name with a NUL (which would cut it short) or
    // another control character is refused rather than written under another name.
    for (unsigned char ch : path)
        if (ch < 0x20 || ch == 0x7f) return Status::fail(Code::RefusedPath, "the file name holds a control character");
    Result<std::string> png = screenshotPng();
    if (!png) return png.status();
    // Whole or not at all, and a link at the path is replaced, never followed: a full disk
    // or a missing folder is an error, not a part of a picture. No folder is made on the way.
    return files::writeFileAtomic(path, *png);
}

}  // namespace platform
