// The Renderer subsystem: particle simulation, culling, visibility callbacks and the draw
// list, shared by both backends; then the backend draws and the overlays follow.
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
#include <tuple>
#include <unordered_map>

namespace platform {

namespace {
Renderer* g_current = nullptr;

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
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
    bool readPixels(int, int, std::vector<uint8_t>&) override { return false; }
    void* uiTexture(const std::shared_ptr<Texture>&) override { return nullptr; }
    void* uiFont(float) override { return nullptr; }
};
}  // namespace

std::unique_ptr<RenderBackend> makeNullBackend() { return std::make_unique<NullBackend>(); }

// ---------------------------------------------------------------- quality

QualityProfile qualityProfile(RenderQuality q) {
    QualityProfile p;
    p.level = q;
    switch (q) {
    case RenderQuality::Low:   // the first builds' cost: blob shadows, no AA, plain curve, flat colours
        p.textures = false;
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
    std::string t;
    for (char c : text) t += char(std::tolower(static_cast<unsigned char>(c)));
    for (RenderQuality q : {RenderQuality::Low, RenderQuality::Medium, RenderQuality::High})
        if (t == renderQualityName(q)) {
            out = q;
            return true;
        }
    return false;
}

RenderQuality configuredRenderQuality() {
    const std::string text = settings::getString("render.quality", "medium");
    RenderQuality q = RenderQuality::Medium;
    if (!parseRenderQuality(text, q))
        log::error("render.quality \"" + text + "\" is not low, medium or high; drawing at medium");
    return q;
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
        size_t i = (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull & mask;
        while (m_slots[i].stamp == m_stamp && m_slots[i].key != key) i = (i + 1) & mask;
        return m_slots[i];
    }
    std::vector<Slot> m_slots;
    uint32_t m_stamp = 0;
};
}  // namespace

// Everything a frame builds, kept between frames so a steady scene allocates nothing.
struct Renderer::Frame {
    struct Live {
        MeshRenderer* renderer;
        Bounds bounds;
        Mat4 model;
    };
    struct Cull {
        Frustum frustum;
        LayerMask mask;
        std::array<float, 32> limit;   // effective far distance per layer
    };
    FrameData data;
    std::vector<Live> live;
    GroundMap groundOf;
    std::vector<Cull> culls;
    // Handles, not pointers: callbacks run from these lists may destroy what is listed.
    std::vector<std::pair<Ref<MeshRenderer>, bool>> changed;
    std::vector<Ref<Behaviour>> targets;
    std::vector<Ref<Animator>> animators;
    std::vector<Ref<ParticleSystem>> systems;
};

Renderer::Renderer(Window* window)
    : m_window(window), m_frame(std::make_unique<Frame>()), m_quality(platform::qualityProfile(configuredRenderQuality())) {
    if (window) m_backend = makeGLBackend(*window);
    if (!m_backend) m_backend = makeNullBackend();
    g_current = this;
}

Renderer::~Renderer() {
    m_backend.reset();
    if (g_current == this) g_current = nullptr;
}

Renderer* Renderer::current() { return g_current; }

int Renderer::screenWidth() const { return m_window ? std::max(1, m_window->width()) : m_headlessW; }
int Renderer::screenHeight() const { return m_window ? std::max(1, m_window->height()) : m_headlessH; }

void Renderer::setHeadlessScreenSize(int width, int height) {
    m_headlessW = std::max(1, width);
    m_headlessH = std::max(1, height);
}

void Renderer::setQuality(RenderQuality q) { m_quality = platform::qualityProfile(q); }

void Renderer::addOverlayPass(std::function<void()> pass) { m_overlays.push_back(std::move(pass)); }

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
    FrameData& fd = m_frame->data;
    fd.width = screenWidth();
    fd.height = screenHeight();
    fd.environment = RenderSettings::current();
    fd.quality = m_quality;
    fd.time = float(Time::time());
    fd.hasLight = false;
    for (Light* l : detail::registry<Light>())
        if (l->enabled() && detail::liveAndActive(*l)) {
            fd.hasLight = true;
            fd.lightDirection = l->transform().forward();
            fd.lightColor = l->color * l->intensity;
            break;
        }

    using Cull = Frame::Cull;
    const std::vector<Camera*> cams = Camera::allCameras();
    fd.cameras.resize(cams.size());
    auto& culls = m_frame->culls;
    culls.resize(cams.size());
    for (size_t i = 0; i < cams.size(); ++i) {
        const Camera& c = *cams[i];
        CameraFrame& cf = fd.cameras[i];
        cf.view = c.viewMatrix();
        cf.projection = c.projectionMatrix();
        cf.position = c.transform().position();
        cf.forward = c.transform().forward();
        cf.clearFlags = c.clearFlags;
        cf.background = c.backgroundColor;
        cf.farPlane = std::max(c.nearClipPlane + 1e-3f, c.farClipPlane);
        cf.opaque.clear();
        cf.transparent.clear();
        cf.shadows.clear();
        cf.billboards.clear();
        Cull& k = culls[i];
        k.frustum = Frustum::fromCamera(cf.projection * cf.view, cf.position, cf.forward, cf.farPlane);
        k.mask = c.cullingMask;
        for (size_t l = 0; l < 32; ++l) {
            const float d = c.layerCullDistances[l] * m_quality.drawDistanceScale;
            k.limit[l] = (d > 0 && std::isfinite(d)) ? std::min(d, cf.farPlane) : cf.farPlane;
        }
    }

    RenderStats st;
    st.cameras = int(cams.size());
    auto& changed = m_frame->changed;
    changed.clear();
    const Vec3 lightFlat{fd.lightDirection.x, 0, fd.lightDirection.z};

    // The sun's shadow map follows the camera whose picture is on top (the last one that draws
    // its sky, else the first); with it the blob patches go.
    fd.shadows = fd.hasLight && m_quality.shadowMapSize > 0 && !cams.empty();
    fd.shadowCasters.clear();
    fd.shadowBatches.clear();
    size_t sc = 0;
    for (size_t i = 0; i < cams.size(); ++i)
        if (fd.cameras[i].clearFlags == CameraClear::Sky) sc = i;
    Frustum shadowBox;
    if (fd.shadows) {
        fd.shadowViewProj = shadowViewProjection(fd.lightDirection, fd.cameras[sc].position, fd.cameras[sc].forward,
                                                 m_quality.shadowDistance, m_quality.shadowMapSize);
        shadowBox = Frustum::fromCamera(fd.shadowViewProj, Vec3::zero(), Vec3::forward(), 1e30f);
    }
    const bool blobs = !fd.shadows;

    // Pass 1: who takes part, their world boxes, and the lowest point of each group of
    // siblings (a car's body and wheels share a parent), where their shadow blobs lie.
    auto& live = m_frame->live;
    live.clear();
    m_frame->groundOf.reset(detail::registry<MeshRenderer>().size());
    for (MeshRenderer* r : detail::registry<MeshRenderer>()) {
        const bool eligible = r->m_enabled && r->mesh && detail::liveAndActive(*r);
        if (!eligible) {
            if (r->m_visible) {
                r->m_visible = false;
                changed.emplace_back(Ref<MeshRenderer>(r), false);
            }
            continue;
        }
        const uint64_t version = r->transform().version();
        if (version != r->m_cacheVersion || r->mesh->serial() != r->m_cacheMesh) {
            r->m_cacheModel = r->transform().localToWorldMatrix();
            r->m_cacheBounds = detail::transformBounds(r->mesh->bounds(), r->m_cacheModel);
            r->m_cacheVersion = version;
            r->m_cacheMesh = r->mesh->serial();
        }
        const Bounds& wb = r->m_cacheBounds;
        live.push_back({r, wb, r->m_cacheModel});
        const Transform* group = r->transform().parent() ? r->transform().parent() : &r->transform();
        m_frame->groundOf.lower(group, wb.min.y);
    }

    // Pass 2: cull against every camera and build the draw lists.
    for (const Frame::Live& lr : live) {
        MeshRenderer* r = lr.renderer;
        const Bounds& wb = lr.bounds;
        ++st.renderers;
        bool vis = false;
        const int layer = std::clamp(r->gameObject().layer(), 0, 31);
        const Mat4& model = lr.model;
        const bool mirrored =
            model.at(0, 0) * (model.at(1, 1) * model.at(2, 2) - model.at(1, 2) * model.at(2, 1)) -
                model.at(0, 1) * (model.at(1, 0) * model.at(2, 2) - model.at(1, 2) * model.at(2, 0)) +
                model.at(0, 2) * (model.at(1, 0) * model.at(2, 1) - model.at(1, 1) * model.at(2, 0)) <
            0;
        // Shadow casters: what stands up inside the sun's box and within that camera's reach of its layer.
        if (fd.shadows && r->castShadows && wb.size().y > 0.05f && (culls[sc].mask & (1u << layer)) &&
            Vec3::dot(wb.center() - fd.cameras[sc].position, fd.cameras[sc].forward) <= culls[sc].limit[size_t(layer)] &&
            shadowBox.intersects(wb, 1e30f)) {
            const auto& subs = r->mesh->subMeshes();
            const auto& mats = r->materials();
            for (size_t s = 0; s < subs.size(); ++s) {
                const std::shared_ptr<Material>* m = mats.empty() ? nullptr : &mats[std::min(s, mats.size() - 1)];
                const std::shared_ptr<Material>& mat = (m && *m) ? *m : defaultMaterial();
                if (mat->transparent) continue;
                fd.shadowCasters.push_back(DrawItem{r->mesh, uint32_t(s), mat, model, 0, mirrored});
            }
        }
        for (size_t ci = 0; ci < cams.size(); ++ci) {
            const Cull& k = culls[ci];
            if (!(k.mask & (1u << layer))) continue;
            if (!k.frustum.intersects(wb, k.limit[size_t(layer)])) continue;
            vis = true;
            CameraFrame& cf = fd.cameras[ci];
            const float depth = Vec3::dot(wb.center() - cf.position, cf.forward);
            const auto& subs = r->mesh->subMeshes();
            const auto& mats = r->materials();
            for (size_t s = 0; s < subs.size(); ++s) {
                const std::shared_ptr<Material>* m = mats.empty() ? nullptr : &mats[std::min(s, mats.size() - 1)];
                const std::shared_ptr<Material>& mat = (m && *m) ? *m : defaultMaterial();
                DrawItem item{r->mesh, uint32_t(s), mat, model, depth, mirrored};
                (mat->transparent ? cf.transparent : cf.opaque).push_back(std::move(item));
            }
            // Blob shadow: objects that stand up from the ground, not the ground itself.
            const Vec3 size = wb.size();
            if (blobs && r->castShadows && size.y > 0.05f && std::max(size.x, size.z) < 30.0f) {
                const Transform* group = r->transform().parent() ? r->transform().parent() : &r->transform();
                const float ground = m_frame->groundOf.get(group);
                const float height = wb.max.y - ground;
                BlobShadow b;
                const float lift = std::min(height, 4.0f) * 0.25f;
                b.center = Vec3{wb.center().x, ground + 0.02f, wb.center().z} + lightFlat * lift;
                b.radiusX = size.x * 0.5f + 0.2f + height * 0.08f;
                b.radiusZ = size.z * 0.5f + 0.2f + height * 0.08f;
                b.strength = 0.6f;
                cf.shadows.push_back(b);
            }
        }
        if (vis) ++st.visible;
        if (vis != r->m_visible) {
            r->m_visible = vis;
            changed.emplace_back(Ref<MeshRenderer>(r), vis);
        }
    }

    // Particles and flares as camera-facing billboards.
    for (ParticleSystem* ps : detail::registry<ParticleSystem>()) {
        if (!detail::liveAndActive(*ps) || ps->particles().empty()) continue;
        const bool additive = ps->look.blend == ParticleBlend::Additive;
        for (const auto& p : ps->particles()) {
            ++st.particles;
            const float t = std::clamp(p.age / p.lifetime, 0.0f, 1.0f);
            const Color endC{p.color.r * ps->look.endColor.r, p.color.g * ps->look.endColor.g, p.color.b * ps->look.endColor.b,
                             p.color.a * ps->look.endColor.a};
            Billboard b{p.position, p.size * mathf::lerp(1.0f, ps->look.endSizeFactor, t), Color::lerp(p.color, endC, t), additive,
                        false, 0};
            // A short fade-in keeps new particles from popping.
            b.color.a *= std::min(1.0f, t * 8.0f + 0.2f);
            for (CameraFrame& cf : fd.cameras) {
                b.viewDepth = Vec3::dot(b.position - cf.position, cf.forward);
                if (b.viewDepth > 0 && b.viewDepth < cf.farPlane) cf.billboards.push_back(b);
            }
        }
    }
    for (LensFlare* lf : detail::registry<LensFlare>()) {
        if (!lf->enabled() || lf->brightness <= 0 || !detail::liveAndActive(*lf)) continue;
        ++st.flares;
        Billboard b{lf->transform().position(), lf->size * (0.4f + 0.6f * std::min(lf->brightness, 2.0f)), lf->color, true, true, 0};
        b.color.a = std::min(1.0f, lf->brightness);
        for (CameraFrame& cf : fd.cameras) {
            b.viewDepth = Vec3::dot(b.position - cf.position, cf.forward);
            if (b.viewDepth > 0 && b.viewDepth < cf.farPlane) cf.billboards.push_back(b);
        }
    }
    for (CameraFrame& cf : fd.cameras) {
        std::stable_sort(cf.transparent.begin(), cf.transparent.end(),
                         [](const DrawItem& a, const DrawItem& b) { return a.viewDepth > b.viewDepth; });
        std::stable_sort(cf.billboards.begin(), cf.billboards.end(), [](const Billboard& a, const Billboard& b) {
            if (a.additive != b.additive) return !a.additive;
            return a.viewDepth > b.viewDepth;
        });
        st.drawItems += int(cf.opaque.size() + cf.transparent.size());
        groupIntoBatches(cf.opaque, cf.opaqueBatches, true);
        st.batches += int(cf.opaqueBatches.size() + cf.transparent.size());
        // What the GL backend issues for this camera: the sky, the batches, one draw for the
        // blob shadows and up to two for the billboards (alpha, then additive).
        st.drawCalls += (cf.clearFlags == CameraClear::Sky ? 1 : 0) + int(cf.opaqueBatches.size() + cf.transparent.size()) +
                        (cf.shadows.empty() ? 0 : 1);
        if (!cf.billboards.empty()) {
            const bool anyAlpha = !cf.billboards.front().additive, anyAdditive = cf.billboards.back().additive;
            st.drawCalls += int(anyAlpha) + int(anyAdditive);
        }
    }
    if (fd.shadows) {
        groupIntoBatches(fd.shadowCasters, fd.shadowBatches, false);
        st.shadowCasters = int(fd.shadowCasters.size());
        st.shadowBatches = int(fd.shadowBatches.size());
        st.drawCalls += st.shadowBatches;
    }
    st.shadowMapSize = m_quality.shadowMapSize;
    st.msaaSamples = m_backend->isNull() ? m_quality.msaaSamples : m_backend->msaaSamples();
    st.gpuMeshBytes = m_backend->meshBytes();
    st.gpuTextureBytes = m_backend->textureBytes();
    st.cpuMs = float((nowSeconds() - t0) * 1000.0);
    st.frameMs = m_stats.frameMs;
    st.gpuSubmitMs = m_stats.gpuSubmitMs;
    m_stats = st;

    // Callbacks last: they may switch renderers, move or destroy objects; that shows next frame.
    for (const auto& [ref, vis] : changed) {
        MeshRenderer* r = ref.get();
        if (!r) continue;
        auto& targets = m_frame->targets;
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

    if (m_window && m_window->takeScreenshotRequest()) {
        const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        char name[64];
        std::strftime(name, sizeof name, "kerbside-%Y%m%d-%H%M%S.png", std::localtime(&t));
        std::string err;
        if (screenshot(name, &err)) log::info(std::string("Screenshot saved to ") + name);
        else log::error("Screenshot failed: " + err);
    }
}

void Renderer::drawFrame(bool forScreenshot) {
    if (m_backend->isNull()) return;
    const double t0 = nowSeconds();
    m_backend->drawScene(m_frame->data);
    m_backend->beginOverlay(screenWidth(), screenHeight(), std::max(1e-4f, m_stats.frameMs / 1000.0f));
    for (const auto& pass : m_overlays) pass();
    if (m_window && m_window->overlayVisible()) detail::drawStatsOverlay(m_stats);
    m_backend->endOverlay();
    if (!forScreenshot) m_stats.gpuSubmitMs = float((nowSeconds() - t0) * 1000.0);
}

bool Renderer::screenshot(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (m_backend->isNull()) return fail("no window: screenshots need the windowed renderer");
    if (path.empty()) return fail("empty file name");
    // The path is used as given, but a name with a NUL (which would cut it short) or
    // another control character is refused rather than written under another name.
    for (unsigned char ch : path)
        if (ch < 0x20 || ch == 0x7f) return fail("the file name holds a control character");
    drawFrame(true);
    const int w = screenWidth(), h = screenHeight();
    std::vector<uint8_t> px;
    if (!m_backend->readPixels(w, h, px)) return fail("could not read the frame back");
    std::string png;
    auto append = [](void* out, void* data, int size) { static_cast<std::string*>(out)->append(static_cast<char*>(data), size_t(size)); };
    if (!stbi_write_png_to_func(append, &png, w, h, 4, px.data(), w * 4)) return fail("could not encode the picture");
    // Written and closed with every step checked: a full disk or a missing folder is an
    // error, not a picture that was never saved. No folder is made on the way.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail("cannot write " + path + ": " + std::strerror(errno));
    const bool wrote = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    const int writeErr = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        const int why = wrote ? errno : writeErr;
        return fail("cannot write " + path + ": " + std::strerror(why));
    }
    return true;
}

}  // namespace platform
