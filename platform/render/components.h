// The scene components the renderer reads each frame: mesh renderers (with their
// visibility callbacks), cameras, the sun (Light) and the scene's look (RenderSettings:
// fog, sky, ambient light).
//
// Units: metres, degrees; colours are 0..1.
#pragma once

#include "platform/core/math.h"
#include "platform/render/assets.h"
#include "platform/scene/scene.h"

#include <array>
#include <memory>
#include <vector>

namespace platform {

// Draws a mesh with an array of materials; calls onBecameVisible / onBecameInvisible on the
// enabled behaviours of its object when it enters or leaves every camera's view.
class MeshRenderer final : public Component {
public:
    std::shared_ptr<Mesh> mesh;
    bool castShadows = true;               // a soft dark blob under the object's bounds

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    // Materials in slot order; the array is replaced as a whole.
    const std::vector<std::shared_ptr<Material>>& materials() const { return m_materials; }
    void setMaterials(std::vector<std::shared_ptr<Material>> materials) { m_materials = std::move(materials); }
    std::shared_ptr<Material> material() const { return m_materials.empty() ? nullptr : m_materials[0]; }
    void setMaterial(std::shared_ptr<Material> m);   // slot 0 (adds it when empty)

    // Seen by at least one camera at the last render (false before the first one).
    bool isVisible() const { return m_visible; }
    Bounds worldBounds() const;            // the mesh's bounds through the transform (empty at the position without a mesh)

    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;

private:
    friend class Renderer;
    bool m_enabled = true;
    bool m_visible = false;
    std::vector<std::shared_ptr<Material>> m_materials;
    // World matrix and box, kept while the transform's version and the mesh stay the same.
    uint64_t m_cacheVersion = 0;
    uint64_t m_cacheMesh = 0;   // the mesh's serial
    Mat4 m_cacheModel;
    Bounds m_cacheBounds;
    // Static merging (renderer.cpp): what it drew with last frame (transform, mesh, materials,
    // shadows, layer), how many frames that has held, whether it changed after it had settled
    // (then it is never merged), and the merged group it is drawn through (-1: none).
    uint64_t m_heldSignature = 0;
    uint32_t m_heldFrames = 0;
    bool m_changedAfterSettling = false;
    int m_staticGroup = -1;
};

enum class CameraClear { Sky, SolidColor };

class Camera final : public Component {
public:
    float fieldOfView = 60.0f;             // vertical, degrees
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000.0f;
    // Per layer: objects of that layer beyond this distance (along the view axis) are not drawn
    // and count as invisible. 0 means the far plane; values beyond the far plane act as the far plane.
    std::array<float, 32> layerCullDistances{};
    LayerMask cullingMask = layers::kAll;
    CameraClear clearFlags = CameraClear::Sky;
    Color backgroundColor{0.19f, 0.3f, 0.47f, 1};
    float depth = 0;                       // cameras draw in increasing depth (last one on top)

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    // The enabled camera tagged "MainCamera" on an active object (lowest depth first), else the
    // first enabled camera; nullptr when there is none.
    static Camera* main();
    static std::vector<Camera*> allCameras();   // enabled, on active objects, by depth
    static void allCameras(std::vector<Camera*>& out);   // the same into a list the caller keeps

    float aspect() const;                  // the screen's width / height
    Mat4 viewMatrix() const;
    Mat4 projectionMatrix() const;
    // Pixels from the top-left corner; z = distance along the view axis (negative: behind).
    Vec3 worldToScreenPoint(Vec3 world) const;

    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;

private:
    bool m_enabled = true;
};

enum class LightType { Directional };

// A directional light shining along its transform's forward axis. The first active one lights the scene.
class Light final : public Component {
public:
    LightType type = LightType::Directional;
    Color color = Color::white();
    float intensity = 1.0f;
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;

private:
    bool m_enabled = true;
};

// Scene-wide look: fog, sky and ambient light.
struct RenderEnvironment {
    bool fog = true;
    Color fogColor{0.72f, 0.8f, 0.88f, 1};
    float fogStartDistance = 80.0f;        // linear fog
    float fogEndDistance = 600.0f;
    Color skyColor{0.38f, 0.6f, 0.9f, 1};  // zenith; the horizon blends into fogColor
    Color ambientLight{0.42f, 0.45f, 0.5f, 1};
    // Emission is drawn this much brighter: above 1 in the dusk preset, where lamps glow (not a field).
    float emissionScale = 1.0f;
    void reflect(Fields& f);
};

// The first active RenderSettings component in the scene is in effect; without one the
// defaults of RenderEnvironment apply.
class RenderSettings final : public Component {
public:
    RenderEnvironment environment;
    // Values in effect now.
    static RenderEnvironment current();
    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;
};

}  // namespace platform
