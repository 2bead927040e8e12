// Mesh renderers, cameras, lights, render settings and lens flares: fields and look-ups.
#include "platform/core/log.h"
#include "platform/render/backend.h"
#include "platform/render/render.h"

#include <algorithm>
#include <cmath>

namespace platform {

// Keeps the list of attached render components and answers questions from it. The onAttach methods
// here add a raw pointer to a registry for their type and onDetach takes it out, so a component
// has to be detached before its memory goes. Look-ups such as Camera::allCameras and
// RenderSettings::current walk that registry on every call and filter it with liveAndActive, so a
// change of state shows at the next call. The reflect methods bind field names to members, and
// registerRenderComponents ties type names to classes.
bool detail::liveAndActive(const Component& c) {
    const GameObject& g = c.gameObject();
    return !c.isDestroying() && !g.isDestroying() && !g.isTemplate() && g.activeInHierarchy();
}

// ---------------------------------------------------------------- MeshRenderer

void MeshRenderer::setMaterial(std::shared_ptr<Material> m) {
    // With no slots yet, slot 0 is created; otherwise only slot 0 changes and the later slots keep
    // their materials.
    if (m_materials.empty()) m_materials.push_back(std::move(m));
    else m_materials[0] = std::move(m);
}

Bounds detail::transformBounds(const Bounds& b, const Mat4& w) {
    // Transformed box: centre through the matrix, extents through the absolute 3x3.
    const Vec3 c = w.transformPoint(b.center());
    // The absolute values stop negative matrix entries from cancelling extents, so the result
    // encloses the turned box. A cube with half extents 1 turned 45 degrees about y gets 0.707 +
    // 0.707 = 1.414 along x and z, and stays 1 along y.
    const Vec3 e = b.size() * 0.5f;
    Vec3 ext;
    for (int r = 0; r < 3; ++r)
        ext[r] = std::fabs(w.at(r, 0)) * e.x + std::fabs(w.at(r, 1)) * e.y + std::fabs(w.at(r, 2)) * e.z;
    return {c - ext, c + ext};
}

Bounds MeshRenderer::worldBounds() const {
    if (!mesh) {
        const Vec3 p = transform().position();
        return {p, p};
    }
    return detail::transformBounds(mesh->bounds(), transform().localToWorldMatrix());
}

void MeshRenderer::reflect(Fields& f) {
    // Visibility, the cached box and the static-merging state are left out, as they are worked out
    // while running.
    Component::reflect(f);
    f("enabled", m_enabled);
    f("mesh", mesh);
    f("materials", m_materials);
    f("castShadows", castShadows);
}

void MeshRenderer::onAttach() { detail::registry<MeshRenderer>().push_back(this); }
void MeshRenderer::onDetach() { detail::unregister(this); }

// ---------------------------------------------------------------- Camera

std::vector<Camera*> Camera::allCameras() {
    std::vector<Camera*> out;
    allCameras(out);
    return out;
}

void Camera::allCameras(std::vector<Camera*>& out) {
    // Clearing keeps the vector's capacity, so a caller that reuses its list avoids a new
    // allocation.
    out.clear();
    for (Camera* c : detail::registry<Camera>())
        if (c->m_enabled && detail::liveAndActive(*c)) out.push_back(c);
    // By depth, ties in attach order; an insertion sort, as there are only ever a few.
    for (size_t i = 1; i < out.size(); ++i)
        for (size_t j = i; j > 0 && out[j]->depth < out[j - 1]->depth; --j) std::swap(out[j], out[j - 1]);
}

Camera* Camera::main() {
    // The list is already sorted by depth, so the first tagged camera found is the lowest one.
    const auto cams = allCameras();
    for (Camera* c : cams)
        if (c->compareTag("MainCamera")) return c;
    return cams.empty() ? nullptr : cams.front();
}

float Camera::aspect() const {
    const Renderer* r = Renderer::current();
    // The 1280 x 720 fallback has to match the one in worldToScreenPoint, or the projection and
    // the pixel mapping would disagree without a renderer.
    const float w = r ? float(r->screenWidth()) : 1280.0f, h = r ? float(r->screenHeight()) : 720.0f;
    return h > 0 ? w / h : 16.0f / 9.0f;
}

Mat4 Camera::viewMatrix() const { return Mat4::view(transform().position(), transform().rotation()); }

Mat4 Camera::projectionMatrix() const {
    // Keeps the near plane above zero and the far plane beyond it: near 0.3 with far 0.1 gives a
    // far plane of 0.301.
    const float n = std::max(1e-3f, nearClipPlane);
    const float fr = std::max(n + 1e-3f, farClipPlane);
    return Mat4::perspective(std::clamp(fieldOfView, 1.0f, 179.0f), aspect(), n, fr);
}

Vec3 Camera::worldToScreenPoint(Vec3 world) const {
    const Vec3 v = viewMatrix().transformPoint(world);
    const Mat4 p = projectionMatrix();
    const Renderer* r = Renderer::current();
    const float w = r ? float(r->screenWidth()) : 1280.0f, h = r ? float(r->screenHeight()) : 720.0f;
    const float z = v.z;
    // A point level with the camera has no projection, so the screen centre stands in for it and
    // the division by z is avoided.
    if (std::fabs(z) < 1e-6f) return {w * 0.5f, h * 0.5f, z};
    const float nx = p.at(0, 0) * v.x / z, ny = p.at(1, 1) * v.y / z;
    // The y term is flipped because pixels count down from the top: at 1280 x 720, nx = ny = 0.5
    // lands on (960, 180). Points behind the camera also get pixel coordinates, mirrored by the
    // negative z, so callers must check the sign of z.
    return {(nx * 0.5f + 0.5f) * w, (0.5f - ny * 0.5f) * h, z};
}

void Camera::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", m_enabled);
    f("fieldOfView", fieldOfView);
    f("nearClipPlane", nearClipPlane);
    f("farClipPlane", farClipPlane);
    f("layerCullDistances", layerCullDistances);
    f("cullingMask", cullingMask);
    f("clearFlags", clearFlags);
    f("backgroundColor", backgroundColor);
    f("depth", depth);
}

void Camera::onAttach() { detail::registry<Camera>().push_back(this); }
void Camera::onDetach() { detail::unregister(this); }

// ---------------------------------------------------------------- Light, RenderSettings, LensFlare

void Light::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", m_enabled);
    f("type", type);
    f("color", color);
    f("intensity", intensity);
}
void Light::onAttach() { detail::registry<Light>().push_back(this); }
void Light::onDetach() { detail::unregister(this); }

RenderEnvironment RenderSettings::current() {
    // Attach order decides when several are active. The result is a copy, so changing it leaves
    // the component untouched.
    for (RenderSettings* s : detail::registry<RenderSettings>())
        if (detail::liveAndActive(*s)) return s->environment;
    return RenderEnvironment{};
}

void RenderEnvironment::reflect(Fields& f) {
    f("fog", fog);
    f("fogColor", fogColor);
    f("fogStartDistance", fogStartDistance);
    f("fogEndDistance", fogEndDistance);
    f("skyColor", skyColor);
    f("ambientLight", ambientLight);
}

void RenderSettings::reflect(Fields& f) {
    Component::reflect(f);
    f("environment", environment);
}
void RenderSettings::onAttach() { detail::registry<RenderSettings>().push_back(this); }
void RenderSettings::onDetach() { detail::unregister(this); }

void LensFlare::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", m_enabled);
    f("brightness", brightness);
    f("color", color);
    f("size", size);
}
void LensFlare::onAttach() { detail::registry<LensFlare>().push_back(this); }
void LensFlare::onDetach() { detail::unregister(this); }

// ---------------------------------------------------------------- registration

void registerRenderComponents() {
    registerComponent<MeshRenderer>("MeshRenderer");
    registerComponent<Camera>("Camera");
    registerComponent<Light>("Light");
    registerComponent<RenderSettings>("RenderSettings");
    registerComponent<ParticleSystem>("ParticleSystem");
    registerComponent<LensFlare>("LensFlare");
    registerComponent<Animator>("Animator");
}

}  // namespace platform
