// The Renderer subsystem and the settings it draws with: the quality levels, the
// anti-aliasing and the sky preset, and the counts of the last frame.
//
// Two backends sit behind the Renderer: OpenGL 3.3 core or ES 3.0 (with a Window) and a null
// backend (headless). Culling, visibility callbacks, particle simulation and IK run in
// shared code, so a headless run sees exactly the same onBecameVisible /
// onBecameInvisible calls as a windowed one. The headless screen size defaults to
// 1280x720 (camera aspect ratio).
#pragma once

#include "platform/core/math.h"
#include "platform/core/status.h"
#include "platform/render/components.h"
#include "platform/scene/scene.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Window;                   // window.h

// ---------------------------------------------------------------- quality

// How much the renderer spends on a frame. Low draws the same city and cars, textures and glass
// included, at the cost a phone's lowest tier affords: blob shadows, no anti-aliasing, the plain
// lighting curve worked out per vertex, one mip level per texture read, lighter meshes past 20 m
// and no small things far off; medium and high add the sun's shadow map, multisampling and tone mapping, and draw the
// per-layer distances further out.
enum class RenderQuality { Low, Medium, High };

struct QualityProfile {
    RenderQuality level = RenderQuality::Medium;
    int shadowMapSize = 0;           // texels a side of the sun's shadow map; 0 = blob shadows
    float shadowDistance = 0;        // metres around the camera the shadow map covers
    int msaaSamples = 0;             // multisampled scene target; 0 = draws straight to the window
    bool toneMapping = false;        // filmic curve, sky-tinted ambient
    float drawDistanceScale = 1;     // times each camera's per-layer cull distances (never past the far plane)
    // Materials sample their textures (at every level; a profile without them draws each
    // textured material's flatColor).
    bool textures = true;
    // Texture reads blend two mip levels (trilinear); off, they take the nearest level, half the
    // reads of a software rasteriser.
    bool trilinear = true;
    // Metres (along the view) past which small things (a world box under kSmallThing across:
    // cars, props, coins) are not drawn; 0 draws them as far as their layer reaches. Their
    // visibility callbacks are those of the layer distances either way.
    float detailDistance = 0;
    static constexpr float kSmallThing = 8.0f;
    // Metres (along the view) past which a mesh's lighter variant (Mesh::lowDetail) is drawn in
    // its place; negative: never. Near cars keep their pillars and windows.
    float lightVariantsFrom = -1;
};

QualityProfile qualityProfile(RenderQuality q);
const char* renderQualityName(RenderQuality q);   // "low", "medium", "high"
// "low" / "medium" / "high" (any case); false for anything else.
bool parseRenderQuality(const std::string& text, RenderQuality& out);
// The level a device gets when no level is named: low on the lowest graphics tier (0), medium
// on the others. High is only drawn when asked for.
RenderQuality defaultRenderQuality(int graphicsTier);
// The setting "render.quality" (assets/settings.json, --quality, --set) when it names a level;
// when it is absent or "auto", the default for the graphics tier; anything else is an error
// line and the default.
RenderQuality configuredRenderQuality(int graphicsTier = 2);

// ---------------------------------------------------------------- anti-aliasing

// How the 3D part of a frame is smoothed when the quality asks for it: multisampling where the
// context offers it, else FXAA (a post pass over the scene's colour that softens its edges).
enum class AntiAliasing { None, Msaa, Fxaa };
const char* antiAliasingName(AntiAliasing a);   // "none", "msaa", "fxaa"
// The setting "render.antiAliasing": "auto" (absent too) lets the context decide; "fxaa" draws FXAA
// even where multisampling is offered (cheaper on some phones' GPUs). Anything else is an error
// line and auto. True for fxaa.
bool configuredFxaaOnly();

// ---------------------------------------------------------------- sky

// The light of the day the renderer draws in. Day is the scene's own (its RenderSettings and sun);
// dusk keeps the scene's fog distances and sun's heading but puts the sun low and warm, the sky
// deep blue over an orange horizon and the ambient light dim, so lamps and light bars glow.
enum class SkyPreset { Day, Dusk };
const char* skyPresetName(SkyPreset s);   // "day", "dusk"
// "day" / "dusk" (any case); false for anything else.
bool parseSkyPreset(const std::string& text, SkyPreset& out);
// The setting "render.sky" (--set render.sky=dusk); day when absent, day with an error line when it names none.
SkyPreset configuredSkyPreset();
// The environment and sun of `preset` made from the scene's own.
void applySkyPreset(SkyPreset preset, RenderEnvironment& env, Vec3& lightDirection, Color& lightColor);

// ---------------------------------------------------------------- the renderer subsystem

struct RenderStats {
    int renderers = 0;          // live, enabled mesh renderers considered
    int visible = 0;            // of them, seen by at least one camera
    int drawItems = 0;          // entries in the draw list (per camera, per sub-mesh)
    int batches = 0;            // draw lists grouped by mesh and material (instanced draws)
    int shadowCasters = 0;      // entries of the sun's shadow pass
    int shadowBatches = 0;      // its instanced draws
    int drawCalls = 0;          // every draw of the 3D part: sky, batches, shadow pass, blobs, billboards, FXAA
    int uiDrawCalls = 0;        // the overlay's (UI) draws of the last frame drawn (0 headless)
    int triangles = 0;          // of the camera passes' meshes (batches and transparent items)
    int listsRegrouped = 0;     // draw lists sorted into batches afresh (0 when the last frame's grouping held)
    int shadowMapSize = 0;      // of the quality in effect (0: blob shadows)
    int msaaSamples = 0;        // asked of the quality; the GL backend may give fewer
    AntiAliasing antiAliasing = AntiAliasing::None;   // what the frame was smoothed with (headless: what it would be)
    size_t gpuMeshBytes = 0;    // GL buffers held by the backend: vertices, indices, instances (0 headless)
    size_t gpuTextureBytes = 0; // textures, render targets and the shadow map held by the backend
    int particles = 0;
    int flares = 0;
    int cameras = 0;
    float cpuMs = 0;            // culling + draw-list building of the last frame
    float gpuSubmitMs = 0;      // GL calls of the last frame (0 headless)
    float overlaySubmitMs = 0;  // of them, the overlay passes' (the UI)
    float frameMs = 0;          // smoothed time between frames
};

class RenderBackend;            // platform/render/backend.h (no stability promise)
struct FrameData;

class Renderer final : public Subsystem {
public:
    // With a window: the OpenGL backend; with nullptr: the null backend (headless).
    explicit Renderer(Window* window = nullptr);
    ~Renderer() override;

    static Renderer* current();            // the live renderer, or nullptr

    bool headless() const { return m_window == nullptr; }
    Window* window() const { return m_window; }
    int screenWidth() const;
    int screenHeight() const;
    void setHeadlessScreenSize(int width, int height);   // what cameras and the UI use headless

    // Writes the current picture (3D and UI) as PNG to `path` as given (no folder is
    // made for it), through files::writeFileAtomic: whole or not at all, a link or FIFO at
    // the path replaced, never followed. Windowed only; the reason headless (Unavailable),
    // for an empty name or one with a control character (RefusedPath), when the frame cannot
    // be read back or encoded, and whenever the file cannot be written whole (Io: a missing
    // folder, a full disk).
    Status screenshot(const std::string& path);
    // The current picture as PNG bytes, for a caller that writes them itself (Unavailable headless).
    Result<std::string> screenshotPng();

    const RenderStats& stats() const { return m_stats; }
    // The context drawn with: GL_VERSION and GL_RENDERER as the driver names them (empty headless).
    const std::string& glVersion() const;
    const std::string& glRenderer() const;
    // What the last cullAndBuild handed the backend (backend.h; for tests and benchmarks).
    const FrameData& frameData() const;

    // The graphics tier the quality's default follows: the setting "device.graphicsTier" when
    // present (the same rule as device::graphicsTier), else what the backend made of the GL
    // context (a software rasteriser is tier 0), else 2.
    int graphicsTier() const;
    // What the backend made of the context: 0 for a software rasteriser, 2 for a GPU; -1
    // headless. The program hands it to device::setGraphicsTier, so the traffic sees it too.
    int detectedGraphicsTier() const { return m_detectedTier; }

    // Chosen at construction from configuredRenderQuality(graphicsTier()); may change between frames.
    RenderQuality quality() const { return m_quality.level; }
    const QualityProfile& qualityProfile() const { return m_quality; }
    void setQuality(RenderQuality q);
    // Chosen at construction from configuredFxaaOnly(); may change between frames.
    bool fxaaOnly() const { return m_fxaaOnly; }
    void setFxaaOnly(bool on) { m_fxaaOnly = on; }
    // Chosen at construction from configuredSkyPreset(); may change between frames.
    SkyPreset sky() const { return m_sky; }
    void setSky(SkyPreset s) { m_sky = s; }

    // Culls, delivers visibility callbacks and builds the draw list (both backends), without drawing.
    void cullAndBuild();

    // Passes drawn after the 3D scene, in order added (the UI, then the frame-time overlay).
    void addOverlayPass(std::function<void()> pass);
    // The screen rectangle (pixels from the top left, y down) the debug overlays keep clear of:
    // the advert banner's, set by the advert overlay each frame it changes; max <= min (as
    // clearOverlayKeepClear leaves it) keeps nothing clear.
    void setOverlayKeepClear(Vec2 min, Vec2 max);
    void clearOverlayKeepClear() { setOverlayKeepClear({}, {}); }
    // Where the debug overlays (the frame-time panel, the traffic view) draw: the whole screen, or,
    // with a rectangle to keep clear, the screen below it (it lies in the upper half: a banner at
    // the top) or above it (a banner at the bottom).
    void overlayFreeArea(Vec2& min, Vec2& max) const;

    void animate() override;               // IK passes
    void render() override;                // particles, culling, callbacks, drawing
    void onObjectDestroyed(GameObject& obj) override;

    RenderBackend& backend() { return *m_backend; }

private:
    struct Frame;
    void drawFrame(bool forScreenshot);
    Window* m_window = nullptr;
    std::unique_ptr<RenderBackend> m_backend;
    std::unique_ptr<Frame> m_frame;
    std::vector<std::function<void()>> m_overlays;
    RenderStats m_stats;
    QualityProfile m_quality;
    int m_headlessW = 1280, m_headlessH = 720;
    int m_detectedTier = -1;
    Vec2 m_keepClearMin, m_keepClearMax;
    SkyPreset m_sky = SkyPreset::Day;
    bool m_fxaaOnly = false;
    double m_lastFrameTick = 0;
};

}  // namespace platform
