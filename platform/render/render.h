// The 3D renderer: window, assets (meshes, materials, textures), the
// components that draw (mesh renderers, particles, lens flares), cameras
// and lights, the animator's inverse-kinematics goals, and the Renderer
// subsystem that culls, calls visibility callbacks and draws.
//
// Two backends sit behind the Renderer: OpenGL 3.3 core (with a Window) and
// a null backend (headless). Culling, visibility callbacks, particle
// simulation and IK run in shared code, so a headless run sees exactly the
// same onBecameVisible / onBecameInvisible calls as a windowed one. The
// headless screen size defaults to 1280x720 (camera aspect ratio).
//
// Units: metres, degrees, seconds. Colours are 0..1.
#pragma once

#include "platform/core/math.h"
#include "platform/core/status.h"
#include "platform/scene/scene.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

union SDL_Event;   // the window forwards SDL's own events to the input module

namespace platform {

// ---------------------------------------------------------------- window

// An SDL2 window with an OpenGL 3.3 core context (vsync on when the driver allows).
// F1 toggles the frame-time overlay and F12 saves a screenshot to the current folder;
// both keys are still passed on to the event callback.
class Window {
public:
    // nullptr, with the reason in *error (and no log line), when no display or no GL 3.3 context is available.
    static std::unique_ptr<Window> create(int width, int height, bool fullscreen, std::string* error = nullptr,
                                          const std::string& title = "Kerbside");
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Drains SDL's queue: handles resize, F1 and F12, then hands every event to onEvent.
    // Returns false once the user asked to close the window (the app then quits).
    bool pumpEvents(const std::function<void(const SDL_Event&)>& onEvent = {});
    // Extra listeners (the UI's pointer handling); called after onEvent for each event.
    void addEventListener(std::function<void(const SDL_Event&)> listener);
    void swap();                       // present the frame the Renderer drew

    int width() const;                 // drawable size in pixels, as it is now
    int height() const;
    void resize(int width, int height);   // window size; ignored (error line) when not positive
    bool fullscreen() const;
    void setFullscreen(bool on);
    bool overlayVisible() const { return m_overlay; }
    void setOverlayVisible(bool on) { m_overlay = on; }
    // True once after F12 was pressed (the Renderer takes it and writes the file).
    bool takeScreenshotRequest();

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    Window();
    std::unique_ptr<Impl> m_impl;
    bool m_overlay = false;
    bool m_screenshotRequested = false;
};

// ---------------------------------------------------------------- assets

// An RGBA8 image. Loaded from PNG/JPEG under assets/ or made from pixels (network images).
class Texture {
public:
    // A PNG/JPEG under assets/ (path relative to it), cached by path; the reason when the
    // path lies outside the assets folder, the file is missing or it does not decode.
    [[nodiscard]] static Result<std::shared_ptr<Texture>> tryLoad(const std::string& path);
    // tryLoad for scene files and game code: nullptr, with the reason as an error line.
    static std::shared_ptr<Texture> loadAsset(const std::string& path);
    // rgba: width * height * 4 bytes, top row first. nullptr, with an error line, on a size mismatch.
    static std::shared_ptr<Texture> create(int width, int height, std::vector<uint8_t> rgba, std::string name = "");
    // The largest side of a decoded image, as for images fetched from the network.
    static constexpr int kMaxSide = 4096;
    // Decodes PNG/JPEG bytes; nullptr, with an error line, when they do not decode, are of
    // another format, or are larger than kMaxSide a side (checked before decoding).
    static std::shared_ptr<Texture> decode(const uint8_t* data, size_t size, std::string name = "");

    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<uint8_t>& pixels() const { return m_pixels; }
    const std::string& assetPath() const { return m_path; }
    const std::string& name() const { return m_name; }
    uint64_t serial() const { return m_serial; }   // unique per texture (backend caches)

private:
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_pixels;
    std::string m_path, m_name;
    uint64_t m_serial = 0;
};

struct Bounds {
    Vec3 min, max;
    Vec3 center() const { return (min + max) * 0.5f; }
    Vec3 size() const { return max - min; }
};

// Triangle mesh: positions, normals, uvs and 32-bit indices, split in sub-meshes
// (sub-mesh i draws with the renderer's material i, or its last one).
class Mesh {
public:
    struct SubMesh { uint32_t firstIndex = 0, indexCount = 0; };

    // Generated shapes, centred on the origin (the wedge and plane sit on y = 0 / y = -size.y/2 as noted).
    static std::shared_ptr<Mesh> box(Vec3 size = Vec3::one());
    static std::shared_ptr<Mesh> cylinder(float radius = 0.5f, float height = 1.0f, int segments = 24);  // axis y
    // A ramp: full height at +z, zero at -z; base on y = -size.y/2.
    static std::shared_ptr<Mesh> wedge(Vec3 size = Vec3::one());
    static std::shared_ptr<Mesh> plane(Vec2 size = {10, 10}, int subdivisions = 1);   // in y = 0, facing +y
    static std::shared_ptr<Mesh> sphere(float radius = 0.5f, int segments = 16);
    // Indexed triangles (clockwise seen from the front, left-handed). Normals are computed
    // when empty; uvs default to zero. nullptr, with an error line, on bad indices.
    static std::shared_ptr<Mesh> triangles(std::vector<Vec3> positions, std::vector<uint32_t> indices,
                                           std::vector<Vec3> normals = {}, std::vector<Vec2> uvs = {});
    // "builtin:box", "builtin:box(2,1,4)", "builtin:cylinder(r,h,seg)", "builtin:wedge(x,y,z)",
    // "builtin:plane(w,d,sub)", "builtin:sphere(r,seg)", or a mesh file under assets/
    // ("meshes/road.json", "meshes/kerb.obj"), cached by path; the reason when the path lies
    // outside the assets folder, names no shape, or the file is missing or malformed.
    [[nodiscard]] static Result<std::shared_ptr<Mesh>> tryLoad(const std::string& path);
    // tryLoad for scene files and game code: nullptr, with the reason as an error line.
    static std::shared_ptr<Mesh> loadAsset(const std::string& path);
    // Writes the mesh as JSON under assets/ (path relative to it) and adopts that path.
    bool saveAsset(const std::string& path);

    const std::vector<Vec3>& positions() const { return m_positions; }
    const std::vector<Vec3>& normals() const { return m_normals; }
    const std::vector<Vec2>& uvs() const { return m_uvs; }
    const std::vector<uint32_t>& indices() const { return m_indices; }
    const std::vector<SubMesh>& subMeshes() const { return m_subMeshes; }
    void setSubMeshes(std::vector<SubMesh> subs);   // ignored (error line) when out of range
    const Bounds& bounds() const { return m_bounds; }
    const std::string& assetPath() const { return m_path; }
    uint64_t serial() const { return m_serial; }

    // A lighter variant drawn in this mesh's place at low quality (fewer segments, small parts
    // left out), with sub-mesh i in the same material slot; culling, bounds and shadows keep
    // to this mesh. Saved in, and loaded from, the same mesh file. nullptr when there is none.
    const std::shared_ptr<Mesh>& lowDetail() const { return m_lowDetail; }
    // Refused (error line, kept as it was) when the variant has more sub-meshes than this mesh,
    // has one of its own, or is this mesh; nullptr removes it.
    bool setLowDetail(std::shared_ptr<Mesh> low);

private:
    friend struct MeshBuilder;
    std::vector<Vec3> m_positions, m_normals;
    std::vector<Vec2> m_uvs;
    std::vector<uint32_t> m_indices;
    std::vector<SubMesh> m_subMeshes;
    Bounds m_bounds;
    std::string m_path;
    uint64_t m_serial = 0;
    std::shared_ptr<Mesh> m_lowDetail;
};

// Surface: base colour (times the texture), emission added unlit. Materials are shared
// assets: changing one changes every renderer that holds it.
class Material {
public:
    Color color = Color::white();
    std::shared_ptr<Texture> texture;      // optional
    Color emission = Color::black();       // added after lighting
    bool transparent = false;              // alpha-blended (color.a), drawn after opaque
    float shininess = 0.0f;                // 0 = matte; 0..1 specular strength
    // Texture repeats per second the uvs slide by (animated arrows); zero holds still.
    Vec2 uvScroll{0, 0};
    // A texture made of atlasTiles x atlasTiles square slots, each holding one repeating tile
    // with a border of atlasGutter (fraction of a slot, each side) that carries its wrapped edge.
    // 0 = a plain texture. A mesh picks slot (i, j) and repeats it by giving uvs
    // (i * kAtlasStride + u, j * kAtlasStride + v) with u, v in [0, kAtlasStride): the tile
    // repeats once per unit of u and v, and the mip level follows u and v across tile seams.
    int atlasTiles = 0;
    float atlasGutter = 0.0f;
    static constexpr float kAtlasStride = 256.0f;
    // Drawn in place of color times the texture where the quality leaves textures out (low);
    // alpha 0 (the default) draws color. Its alpha is not used: color's alpha stays.
    Color flatColor = Color::clear();

    static std::shared_ptr<Material> create(Color color, std::string name = "");
    // A JSON file under assets/ ({"color": [...], "texture": "textures/x.png", "emission": [...],
    // "transparent": false, "shininess": 0, "uvScroll": [u, v], "atlasTiles": n, "atlasGutter": g,
    // "flatColor": [...]}),
    // cached by path; the reason when the path is empty
    // or lies outside the assets folder, or the file is missing or no JSON object. A bad colour
    // or texture inside it is an error line, and the material loads without it.
    [[nodiscard]] static Result<std::shared_ptr<Material>> tryLoad(const std::string& path);
    // tryLoad for scene files and game code: nullptr, with the reason as an error line.
    static std::shared_ptr<Material> loadAsset(const std::string& path);
    bool saveAsset(const std::string& path);   // writes the file and adopts the path
    const std::string& assetPath() const { return m_path; }
    const std::string& name() const { return m_name; }
    void setName(std::string n) { m_name = std::move(n); }

private:
    std::string m_path, m_name;
};

// ---------------------------------------------------------------- components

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

enum class ParticleBlend { Alpha, Additive };

// Billboard particles emitted from a cone along the object's forward (+z) axis.
// Simulated on scaled time in the render phase, in world space.
class ParticleSystem final : public Component {
public:
    struct Burst {
        float time = 0;                    // seconds after play
        int count = 10;
        void reflect(Fields& f);
    };
    struct MainModule {
        float duration = 5.0f;             // one emission cycle
        bool loop = true;
        float startLifetime = 5.0f;
        float startSpeed = 5.0f;
        float startSize = 1.0f;
        Color startColor = Color::white();
        float gravityModifier = 0.0f;      // times 9.81 m/s^2 downwards
        int maxParticles = 1000;
        bool playOnAwake = true;
        void reflect(Fields& f);
    };
    struct EmissionModule {
        bool enabled = true;
        float rateOverTime = 10.0f;        // particles per second
        std::vector<Burst> bursts;
        void reflect(Fields& f);
    };
    struct ShapeModule {
        float angle = 25.0f;               // cone half-angle, degrees
        float radius = 0.5f;               // emission disc radius
        void reflect(Fields& f);
    };
    struct LookModule {
        ParticleBlend blend = ParticleBlend::Alpha;
        float endSizeFactor = 1.0f;        // size at death = start size * this
        Color endColor{1, 1, 1, 0};        // multiplied with the start colour at death (fades out)
        float drag = 0.0f;                 // velocity damping per second
        void reflect(Fields& f);
    };

    MainModule main;
    EmissionModule emission;
    ShapeModule shape;
    LookModule look;

    // Starts this system, and those on child objects when asked. A looping system that is
    // playing carries on; a non-looping one starts its cycle over (bursts fire again).
    void play(bool withChildren = true);
    // Stops emitting; live particles finish their lives.
    void stop(bool withChildren = true);
    void clear(bool withChildren = true);  // removes live particles
    void emit(int count);                  // immediately, even when stopped
    bool isPlaying() const { return m_playing; }
    bool isEmitting() const { return m_playing && m_emitting; }
    bool isAlive() const { return m_playing || !m_particles.empty(); }
    int particleCount() const { return int(m_particles.size()); }

    struct Particle {
        Vec3 position, velocity;
        Color color;
        float size = 1, age = 0, lifetime = 1;
    };
    const std::vector<Particle>& particles() const { return m_particles; }
    // Advances by dt seconds (the Renderer calls it each frame with the scaled delta).
    void simulate(float dt);

    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;
    void onActiveChanged(bool activeAndEnabled) override;

private:
    void spawn(int n);
    std::vector<Particle> m_particles;
    bool m_playing = false;
    bool m_emitting = false;
    float m_time = 0;                      // within the current cycle
    float m_emitDebt = 0;
    uint64_t m_rng = 0x9e3779b97f4a7c15ull;
};

// A glowing billboard at the object's position; brightness 0 draws nothing.
class LensFlare final : public Component {
public:
    float brightness = 1.0f;
    Color color = Color::white();
    float size = 1.0f;                     // world size of the glow at brightness 1
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;

private:
    bool m_enabled = true;
};

enum class AvatarIKGoal { LeftHand = 0, RightHand = 1, LeftFoot = 2, RightFoot = 3 };

// Poses a rig's four limbs. Each frame in the animation phase it puts the limb bones back to
// their rest pose, calls onAnimatorIK(0) on the enabled behaviours of its object, then bends
// each limb with a two-bone solver toward its goal by the goal's weights.
class Animator final : public Component {
public:
    // The three bones of a limb (shoulder/hip, elbow/knee, hand/foot); any may be empty.
    struct Limb {
        Ref<Transform> upper, lower, end;
        void reflect(Fields& f);
    };
    std::array<Limb, 4> limbs;             // indexed by AvatarIKGoal

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }

    void setIKPosition(AvatarIKGoal goal, Vec3 worldPosition);
    void setIKRotation(AvatarIKGoal goal, Quat worldRotation);
    void setIKPositionWeight(AvatarIKGoal goal, float weight);   // clamped to 0..1
    void setIKRotationWeight(AvatarIKGoal goal, float weight);
    Vec3 getIKPosition(AvatarIKGoal goal) const;
    Quat getIKRotation(AvatarIKGoal goal) const;
    float getIKPositionWeight(AvatarIKGoal goal) const;
    float getIKRotationWeight(AvatarIKGoal goal) const;

    // One animation pass (the Renderer calls it in the animate phase).
    void runIKPass();

    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;

private:
    struct Goal { Vec3 position; Quat rotation; float positionWeight = 0, rotationWeight = 0; };
    std::array<Goal, 4> m_goals{};
    std::array<std::array<Quat, 3>, 4> m_rest{};
    bool m_restTaken = false;
    bool m_enabled = true;
};

// Solves a two-bone chain in world space: turns `upper` and `lower` so that `end` reaches
// `target` as closely as the bone lengths allow, bending in the plane the chain already has.
void solveTwoBoneIK(Transform& upper, Transform& lower, Transform& end, Vec3 target, float weight = 1.0f);

// ---------------------------------------------------------------- quality

// How much the renderer spends on a frame. Low draws as the first builds did (blob shadows, no
// anti-aliasing, the plain lighting curve); medium and high add the sun's shadow map, multisampling
// and tone mapping, and draw the per-layer distances further out.
enum class RenderQuality { Low, Medium, High };

struct QualityProfile {
    RenderQuality level = RenderQuality::Medium;
    int shadowMapSize = 0;           // texels a side of the sun's shadow map; 0 = blob shadows
    float shadowDistance = 0;        // metres around the camera the shadow map covers
    int msaaSamples = 0;             // multisampled scene target; 0 = draws straight to the window
    bool toneMapping = false;        // filmic curve, sky-tinted ambient
    float drawDistanceScale = 1;     // times each camera's per-layer cull distances (never past the far plane)
    // Materials sample their textures; off at low, where under software GL one sampled texture
    // over the city cost about half as much frame time again (textured materials then draw
    // their flatColor).
    bool textures = true;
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
    int drawCalls = 0;          // every draw of the frame: sky, batches, shadow pass, blobs, billboards
    int triangles = 0;          // of the camera passes' meshes (batches and transparent items)
    int listsRegrouped = 0;     // draw lists sorted into batches afresh (0 when the last frame's grouping held)
    int shadowMapSize = 0;      // of the quality in effect (0: blob shadows)
    int msaaSamples = 0;        // asked of the quality; the GL backend may give fewer
    AntiAliasing antiAliasing = AntiAliasing::None;   // what the frame was smoothed with (headless: what it would be)
    size_t gpuMeshBytes = 0;    // vertex and index buffers held by the backend (0 headless)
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
    // made for it). Windowed only; false, with the reason, headless, for a name with a
    // control character, and whenever the file cannot be written whole (a missing
    // folder, a full disk).
    bool screenshot(const std::string& path, std::string* error = nullptr);

    const RenderStats& stats() const { return m_stats; }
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
    SkyPreset m_sky = SkyPreset::Day;
    bool m_fxaaOnly = false;
    double m_lastFrameTick = 0;
};

// Registers MeshRenderer, Camera, Light, RenderSettings, ParticleSystem, LensFlare, Animator.
void registerRenderComponents();

}  // namespace platform
