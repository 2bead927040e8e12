// Internal to the render and ui modules: the frame the Renderer hands to a backend.
// No stability promise; game code never includes this.
#pragma once

#include "platform/render/assets.h"
#include "platform/render/components.h"
#include "platform/render/renderer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct DrawItem {
    std::shared_ptr<Mesh> mesh;
    uint32_t subMesh = 0;
    std::shared_ptr<Material> material;
    Mat4 model;
    float viewDepth = 0;                   // distance along the view axis (sorting)
    bool mirrored = false;                 // the model matrix flips the winding
};

// A run of draw items that share a mesh, sub-mesh, material and winding: one instanced draw.
struct Batch {
    uint32_t first = 0, count = 0;
};

struct BlobShadow {
    Vec3 center;                           // on the ground under the object
    float radiusX = 1, radiusZ = 1;        // world axes
    float strength = 0.5f;
};

struct Billboard {
    Vec3 position;
    float size = 1;
    Color color;
    bool additive = false;
    bool flare = false;                    // drawn with the glow shape
    float viewDepth = 0;
    uint8_t shape = 0;                     // a particle's outline: ParticleShape as a number
    float angle = 0;                       // radians the outline is turned on screen
    float seed = 0;                        // 0..1: varies the outline from particle to particle
};

struct CameraFrame {
    Mat4 view, projection;
    Vec3 position, forward;
    CameraClear clearFlags = CameraClear::Sky;
    Color background;
    float farPlane = 1000;
    std::vector<DrawItem> opaque;          // grouped by mesh, sub-mesh, material and winding
    std::vector<Batch> opaqueBatches;      // runs of `opaque`
    std::vector<DrawItem> transparent;     // back to front (one draw each)
    std::vector<BlobShadow> shadows;
    std::vector<Billboard> billboards;     // alpha back to front, then additive
};

struct FrameData {
    std::vector<CameraFrame> cameras;
    RenderEnvironment environment;
    bool hasLight = false;
    Vec3 lightDirection{0.3f, -1, 0.4f};   // direction light travels
    Color lightColor = Color::white();
    int width = 1280, height = 720;
    QualityProfile quality;
    float time = 0;                        // scaled seconds (scrolling uvs)
    bool fxaaOnly = false;                 // FXAA in place of multisampling even where it is offered
    // The sun's shadow map, fitted around the camera on top (when quality.shadowMapSize > 0 and
    // there is a light): its view-projection and its casters grouped by mesh and winding.
    bool shadows = false;
    Mat4 shadowViewProj;
    std::vector<DrawItem> shadowCasters;
    std::vector<Batch> shadowBatches;
};

// Sorts items so equal (mesh, sub-mesh, material, winding) sit together and lists the runs;
// `withMaterial` false groups by mesh and winding alone (depth-only passes).
void groupIntoBatches(std::vector<DrawItem>& items, std::vector<Batch>& batches, bool withMaterial);

// The sun's shadow projection for a camera: an orthographic box `distance` across, centred
// ahead of the camera, snapped to whole texels so the shadow edges hold still as it moves.
Mat4 shadowViewProjection(Vec3 lightDirection, Vec3 cameraPosition, Vec3 cameraForward, float distance, int mapSize);

// The smoothing a frame gets. askedSamples: the quality's (below 2: none wanted); offeredSamples:
// the most the context's multisampled target takes (0 when it offers none, was refused, or FXAA
// is preferred); fxaaUsable: false once the FXAA target was refused.
AntiAliasing chooseAntiAliasing(int askedSamples, int offeredSamples, bool fxaaUsable);

class RenderBackend {
public:
    virtual ~RenderBackend() = default;
    virtual bool isNull() const = 0;
    // Draws the 3D part of a frame into the back buffer.
    virtual void drawScene(const FrameData& frame) = 0;
    // Brackets the overlay passes (ImGui frame).
    virtual void beginOverlay(int width, int height, float dt) = 0;
    virtual void endOverlay() = 0;
    // Reads the back buffer as RGBA, top row first; the reason headless (Unavailable), for a
    // size that is not positive (OutOfRange) or when GL refuses.
    virtual Status readPixels(int width, int height, std::vector<uint8_t>& rgba) = 0;
    // ImGui texture id for a texture (uploaded on first use); nullptr headless.
    virtual void* uiTexture(const std::shared_ptr<Texture>& tex) = 0;
    // The same for a part of a texture (uvMin..uvMax, fractions): the texture to draw with and,
    // in uvMin/uvMax, the part of it to draw. They differ from the asked ones when the texture is
    // packed into another (icons share the UI font's texture, so they cost no extra draw call);
    // nullptr when there is nothing to draw with yet.
    virtual void* uiTextureRegion(const std::shared_ptr<Texture>& tex, Vec2& uvMin, Vec2& uvMax) {
        (void)uvMin;
        (void)uvMax;
        return uiTexture(tex);
    }
    // The UI font (an ImFont*) of the weight at `pixelSize`, or the nearest size held until the
    // next frame adds that one; nullptr headless.
    virtual void* uiFont(float pixelSize, bool bold) = 0;
    // Draw calls of the last drawScene and of the last overlay (the UI), and the bytes the backend
    // holds on the GPU: every buffer (meshes, instances, streamed quads) and every texture and
    // render target (the shadow map, the UI's font), as sized when last given storage.
    virtual int lastDrawCalls() const { return 0; }
    virtual int lastUiDrawCalls() const { return 0; }
    virtual size_t meshBytes() const { return 0; }
    virtual size_t textureBytes() const { return 0; }
    // The context: GL_VERSION and GL_RENDERER as the driver names them (empty headless), and
    // whether it is OpenGL ES.
    virtual const std::string& glVersion() const { static const std::string none; return none; }
    virtual const std::string& glRenderer() const { return glVersion(); }
    virtual bool glES() const { return false; }
    virtual int msaaSamples() const { return 0; }   // samples of the scene target in use
    virtual AntiAliasing antiAliasing() const { return AntiAliasing::None; }   // of the last drawScene
    // What the next drawScene smooths with, for the quality's samples and the FXAA-only setting
    // (headless: what a context that offers those samples would draw with).
    virtual AntiAliasing plannedAntiAliasing(int askedSamples, bool fxaaOnly) const {
        return chooseAntiAliasing(askedSamples, fxaaOnly ? 0 : askedSamples, true);
    }
    // The graphics tier the context suggests (0 software rasteriser, 2 GPU); -1 when unknown.
    virtual int graphicsTier() const { return -1; }
};

std::unique_ptr<RenderBackend> makeNullBackend();
// 0 when GL_RENDERER names a software rasteriser (llvmpipe, softpipe, swrast, SwiftShader), else 2.
int graphicsTierOfRenderer(const std::string& glRenderer);
std::unique_ptr<RenderBackend> makeGLBackend(Window& window);


// Frustum culling shared by both backends (and the benchmark).
struct Frustum {
    Vec3 normals[5];
    float offsets[5];                      // plane: dot(n, p) + d >= 0 inside
    Vec3 forward, position;
    float farPlane = 1000;
    static Frustum fromCamera(const Mat4& viewProjection, Vec3 position, Vec3 forward, float farPlane);
    // Inside when the box touches the frustum with its far plane at `farDistance`.
    bool intersects(const Bounds& b, float farDistance) const;
};

namespace detail {
// Live (attached) render components, in attach order.
template <class T>
std::vector<T*>& registry() {
    static std::vector<T*> r;
    return r;
}
template <class T>
void unregister(T* c) {
    // From the back: what goes is mostly what came last (traffic cars, effects), so the search and
    // the shift of the elements after it stay short while the order of the rest is kept.
    auto& r = registry<T>();
    for (size_t i = r.size(); i-- > 0;)
        if (r[i] == c) { r.erase(r.begin() + long(i)); return; }
}
// The world box of a local box through a transform.
Bounds transformBounds(const Bounds& local, const Mat4& localToWorld);
// True when the component's object takes part in the frame.
bool liveAndActive(const Component& c);

// The F1 frame-time overlay (ImGui; inside an overlay bracket).
// top: the highest row it may take (below an advert banner at the top), pixels.
void drawStatsOverlay(const RenderStats& stats, float top);

// Compiles every shader of the GL backend in its GLES 3.0 form on the current context
// (which must accept "#version 300 es"); false with the log on the first failure.
bool compileShadersAsGLES(std::string& log);
}

}  // namespace platform
