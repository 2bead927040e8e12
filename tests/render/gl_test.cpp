// The windowed renderer on a real GL context: shaders in both dialects, the same
// visibility calls as headless, and a screenshot file.
#include "render_fixture.h"

#include "platform/core/log.h"
#include "platform/render/backend.h"
#include "platform/ui/ui.h"

#include <SDL.h>
#include <stb_image.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

using namespace platform;
using rendertest::VisibilityLog;

namespace {

struct Window_ : ::testing::Test {
    std::unique_ptr<Window> window;
    void SetUp() override {
        std::string err;
        window = Window::create(320, 180, false, &err);
        if (!window) GTEST_SKIP() << "no GL context here: " << err;
    }
};

// Runs the same little scene and returns the calls the box got.
std::vector<std::string> runScene(Window* window) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window);
    if (!window) renderer->setHeadlessScreenSize(320, 180);
    auto* cam = GameObject::create("Camera")->addComponent<Camera>();
    cam->layerCullDistances[8] = 30;
    auto* go = GameObject::create("Box");
    go->setLayer(8);
    go->addComponent<MeshRenderer>()->mesh = Mesh::box();
    auto* log = go->addComponent<VisibilityLog>();
    const float zs[] = {10, 25, 35, 20, -5, 8};
    for (float z : zs) {
        go->transform().setPosition({0, 0, z});
        engine.runFrames(1);
        if (window) window->swap();
    }
    return log->calls;
}

}  // namespace

TEST_F(Window_, ShadersAlsoCompileAsGLES) {
    std::string log;
    EXPECT_TRUE(detail::compileShadersAsGLES(log)) << log;
}

TEST_F(Window_, SameVisibilityCallsAsHeadless) {
    const auto windowed = runScene(window.get());
    const auto headless = runScene(nullptr);
    EXPECT_EQ(windowed, headless);
    EXPECT_EQ(windowed, (std::vector<std::string>{"visible", "invisible", "visible", "invisible", "visible"}));
}

TEST_F(Window_, ScreenshotWritesThePicture) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    engine.addSubsystem<UiSystem>();
    auto* cam = GameObject::create("Camera")->addComponent<Camera>();
    cam->clearFlags = CameraClear::SolidColor;
    cam->backgroundColor = {0, 0, 1, 1};
    auto* canvas = GameObject::create("Canvas");
    canvas->addComponent<Canvas>();
    auto* panel = GameObject::create("Panel");
    panel->transform().setParent(&canvas->transform(), false);
    panel->addComponent<UIRect>()->setBox({0, 0}, {100, 100}, {200, 200});   // top-left corner
    panel->addComponent<Image>()->color = Color::red();
    engine.runFrames(2);

    // Of this process: the core and the es3 pass of these tests run side by side.
    const auto dir = std::filesystem::temp_directory_path() / ("kb_render_shot_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string file = (dir / "shot.png").string();
    // A folder that is not there is not made: the write fails with the reason.
    Status shot = renderer->screenshot(file);
    EXPECT_FALSE(shot);
    EXPECT_EQ(shot.code(), Code::Io);
    EXPECT_NE(shot.error().find("No such file or directory"), std::string::npos) << shot.error();
    EXPECT_FALSE(std::filesystem::exists(dir));
    // A write that fails on the way (a full disk) is an error, not a picture saved.
    if (std::filesystem::exists("/dev/full")) {
        shot = renderer->screenshot("/dev/full");
        EXPECT_FALSE(shot);
        EXPECT_EQ(shot.code(), Code::Io);
        EXPECT_NE(shot.error().find("No space left"), std::string::npos) << shot.error();
    }
    // A NUL or another control character in the name is refused, nothing written.
    std::filesystem::create_directories(dir);
    for (const std::string& bad : {(dir / "a").string() + std::string(1, '\0') + "b.png", (dir / "a\nb.png").string()}) {
        shot = renderer->screenshot(bad);
        EXPECT_FALSE(shot);
        EXPECT_EQ(shot.code(), Code::RefusedPath);
        EXPECT_NE(shot.error().find("control character"), std::string::npos) << shot.error();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    shot = renderer->screenshot(file);
    ASSERT_TRUE(shot) << shot.error();
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(file.c_str(), &w, &h, &n, 4);
    ASSERT_TRUE(px);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    // Top-left corner under the panel is red, bottom-right is the camera's blue.
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[2], 50);
    const size_t last = (size_t(w) * size_t(h) - 1) * 4;
    EXPECT_LT(px[last], 50);
    EXPECT_GT(px[last + 2], 200);
    stbi_image_free(px);
    std::filesystem::remove_all(dir);
}

// A link at the path is replaced by the picture, never followed: the file it pointed at keeps
// its text. A FIFO at the path is replaced too, never opened (opening it would wait for a reader).
TEST_F(Window_, ScreenshotReplacesALinkOrAFifoAtThePath) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    GameObject::create("Camera")->addComponent<Camera>();
    engine.runFrames(1);
    const auto dir = std::filesystem::temp_directory_path() / ("kb_shot_link_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "elsewhere");
    const auto thesis = dir / "elsewhere" / "thesis.txt";
    std::ofstream(thesis) << "mine";
    const auto linked = dir / "linked.png", fifo = dir / "fifo.png";
    std::filesystem::create_symlink(thesis, linked);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const auto& path : {linked, fifo}) {
        SCOPED_TRACE(path.string());
        const Status shot = renderer->screenshot(path.string());
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
        EXPECT_NE(px, nullptr) << "a whole picture";
        stbi_image_free(px);
    }
    std::ifstream in(thesis);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
    std::filesystem::remove_all(dir);
}

// The focus ring shows as a light line just outside the focused button, and only while shown.
TEST_F(Window_, TheFocusRingIsDrawnAroundTheFocusedButton) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    engine.addSubsystem<UiSystem>();
    auto* cam = GameObject::create("Camera")->addComponent<Camera>();
    cam->clearFlags = CameraClear::SolidColor;
    cam->backgroundColor = {0, 0, 0, 1};
    auto* canvas = GameObject::create("Canvas");
    canvas->addComponent<Canvas>();
    auto* button = GameObject::create("Button");
    button->transform().setParent(&canvas->transform(), false);
    button->addComponent<UIRect>()->setBox({0.5f, 0.5f}, {}, {800, 400});   // 200x100 of the 320x180 window
    button->addComponent<Image>()->color = Color{0.1f, 0.2f, 0.6f, 1};
    button->addComponent<Button>();
    auto leftOfTheButton = [&] {
        engine.runFrames(1);
        std::vector<uint8_t> px;
        EXPECT_TRUE(renderer->backend().readPixels(320, 180, px));
        const size_t at = (size_t(90) * 320 + 59) * 4;   // rows may run either way: the middle row
        return px.size() > at ? int(px[at]) + px[at + 1] + px[at + 2] : -1;
    };
    EXPECT_LT(leftOfTheButton(), 60) << "no ring: the background";
    ui::showFocus(true);
    ASSERT_EQ(ui::focused(), button);
    EXPECT_GT(leftOfTheButton(), 500) << "the ring, white";
    ui::showFocus(false);
    EXPECT_LT(leftOfTheButton(), 60);
}

TEST_F(Window_, ResizeReachesCamerasAndTheUI) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    engine.addSubsystem<Renderer>(window.get());
    engine.addSubsystem<UiSystem>();
    auto* cam = GameObject::create("Camera")->addComponent<Camera>();
    auto* canvas = GameObject::create("Canvas");
    canvas->addComponent<Canvas>();
    auto* bar = GameObject::create("Bar");
    bar->transform().setParent(&canvas->transform(), false);
    auto* rect = bar->addComponent<UIRect>();
    rect->setStretch();
    engine.runFrames(1);
    EXPECT_FLOAT_EQ(cam->aspect(), 320.0f / 180.0f);
    window->resize(400, 400);
    window->pumpEvents();
    engine.runFrames(1);
    EXPECT_EQ(window->width(), 400);
    EXPECT_FLOAT_EQ(cam->aspect(), 1.0f);
    EXPECT_FLOAT_EQ(rect->screenRect().width, 400.0f);
}

TEST(HeadlessRenderer, ScreenshotRefusedWithReason) {
    Engine engine;
    auto* renderer = engine.addSubsystem<Renderer>();
    const Status shot = renderer->screenshot("/tmp/never.png");
    EXPECT_FALSE(shot);
    EXPECT_EQ(shot.code(), Code::Unavailable);
    EXPECT_NE(shot.error().find("window"), std::string::npos);
    std::vector<uint8_t> px;
    EXPECT_EQ(renderer->backend().readPixels(320, 180, px).code(), Code::Unavailable);
}

// A full-screen window is made at the screen's size (no window manager has to grow it), and
// the picture it draws and reads back covers the whole of it.
TEST(FullscreenWindow, TakesTheScreensSizeAndTheFrameFillsIt) {
    std::string err;
    auto window = Window::create(320, 180, true, &err);
    if (!window) GTEST_SKIP() << "no GL context here: " << err;
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &mode), 0);
    EXPECT_EQ(window->width(), mode.w);
    EXPECT_EQ(window->height(), mode.h);
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    auto* cam = GameObject::create("Camera")->addComponent<Camera>();
    cam->clearFlags = CameraClear::SolidColor;
    cam->backgroundColor = Color{0.2f, 0.6f, 0.9f, 1};
    engine.runFrames(2);
    const auto file = std::filesystem::temp_directory_path() / ("kb_full_" + std::to_string(::getpid()) + ".png");
    const Status shot = renderer->screenshot(file.string());
    ASSERT_TRUE(shot) << shot.error();
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(file.string().c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, mode.w);
    // The far corner (top right) holds the camera's background, not an undrawn black.
    const unsigned char* corner = px + 4 * (size_t(w) - 1);
    EXPECT_GT(corner[2], 150);
    stbi_image_free(px);
    std::filesystem::remove(file);
}

// Medium quality on a real context: the sun's shadow map darkens the ground beside a box on
// the side away from the sun, and the draw calls issued are the ones the shared code counted.
TEST_F(Window_, SunShadowMapDarkensTheGroundBehindABox) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    renderer->setQuality(RenderQuality::Medium);
    GameObject::create("Sun")->addComponent<Light>()->transform().setEulerAngles({55, 0, 0});   // toward +z
    auto* camGo = GameObject::create("Camera");
    camGo->transform().setPosition({0, 14, 0});
    camGo->transform().setEulerAngles({90, 0, 0});
    auto* cam = camGo->addComponent<Camera>();
    auto* ground = GameObject::create("Ground")->addComponent<MeshRenderer>();
    ground->mesh = Mesh::plane({40, 40});
    ground->setMaterial(Material::create({0.7f, 0.7f, 0.7f, 1}));
    auto* box = GameObject::create("Box");
    box->transform().setPosition({0, 1, 0});
    box->addComponent<MeshRenderer>()->mesh = Mesh::box({1, 2, 1});
    engine.runFrames(2);
    window->swap();
    EXPECT_EQ(renderer->backend().lastDrawCalls(), renderer->stats().drawCalls);
    EXPECT_GT(renderer->stats().shadowCasters, 0);

    std::vector<uint8_t> px;
    const int w = window->width(), h = window->height();
    renderer->screenshot((std::filesystem::temp_directory_path() / ("kb_shadow_probe_" + std::to_string(::getpid()) + ".png")).string()).ignore();
    ASSERT_TRUE(renderer->backend().readPixels(w, h, px));
    auto brightness = [&](Vec3 world) {
        const Vec3 sp = cam->worldToScreenPoint(world);
        const size_t i = (size_t(std::clamp(int(sp.y), 0, h - 1)) * size_t(w) + size_t(std::clamp(int(sp.x), 0, w - 1))) * 4;
        return int(px[i]) + int(px[i + 1]) + int(px[i + 2]);
    };
    const int shaded = brightness({0, 0, 1.1f});   // the 2 m box's shadow reaches 1.4 m past it
    const int lit = brightness({0, 0, -2.5f});
    EXPECT_LT(shaded * 10, lit * 8) << "shaded " << shaded << " lit " << lit;
    std::filesystem::remove(std::filesystem::temp_directory_path() / ("kb_shadow_probe_" + std::to_string(::getpid()) + ".png"));
}

// A rounded box leaves its corners to what lies under it and fills its middle.
TEST_F(Window_, RoundedImageCornersShowTheBackground) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    engine.addSubsystem<UiSystem>();
    auto* cam = GameObject::create("Camera")->addComponent<Camera>();
    cam->clearFlags = CameraClear::SolidColor;
    cam->backgroundColor = {0, 0, 1, 1};
    auto* canvas = GameObject::create("Canvas");
    canvas->addComponent<Canvas>();
    auto* panel = GameObject::create("Panel");
    panel->transform().setParent(&canvas->transform(), false);
    auto* rect = panel->addComponent<UIRect>();
    rect->setBox({0, 0}, {100, 100}, {200, 200});
    auto* img = panel->addComponent<Image>();
    img->color = Color::red();
    img->cornerRadius = 60;
    engine.runFrames(2);
    std::vector<uint8_t> px;
    renderer->screenshot((std::filesystem::temp_directory_path() / ("kb_round_probe_" + std::to_string(::getpid()) + ".png")).string()).ignore();
    ASSERT_TRUE(renderer->backend().readPixels(window->width(), window->height(), px));
    auto at = [&](int x, int y) { return &px[(size_t(y) * size_t(window->width()) + size_t(x)) * 4]; };
    const Rect r = rect->screenRect();   // the canvas scales the reference pixels to the window
    const int x0 = int(r.x), y0 = int(r.y), w = int(r.width), h = int(r.height);
    ASSERT_GT(w, 20);
    EXPECT_GT(at(x0 + 1, y0 + 1)[2], 200);   // the corner: background blue
    EXPECT_LT(at(x0 + 1, y0 + 1)[0], 50);
    EXPECT_GT(at(x0 + w / 2, y0 + h / 2)[0], 200);   // the middle: red
    EXPECT_GT(at(x0 + 1, y0 + h / 2)[0], 200);       // along the edge, past the corner: red
    std::filesystem::remove(std::filesystem::temp_directory_path() / ("kb_round_probe_" + std::to_string(::getpid()) + ".png"));
}

// An atlas slot repeats inside its own square: a quad that asks for slot (1, 0) shows only that
// slot's colour (never its neighbours' through the gutter), and a scrolling material moves the
// picture along by uvScroll * time. Low draws the atlas too (lit per vertex, the same slot).
TEST_F(Window_, AtlasSlotsRepeatInPlaceAndScrollWithTime) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    renderer->setQuality(RenderQuality::Medium);
    auto* camGo = GameObject::create("Camera");
    camGo->transform().setPosition({0, 10, 0});
    camGo->transform().setEulerAngles({90, 0, 0});
    auto* cam = camGo->addComponent<Camera>();
    cam->clearFlags = CameraClear::SolidColor;
    // 2 x 2 slots of 16 texels with a 4-texel gutter: red, green / blue, white. Slot (1, 0) is
    // green on its left half and black on its right, so the scroll shows.
    const int n = 32;
    std::vector<uint8_t> rgba(size_t(n * n * 4));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int sx = x / 16, sy = y / 16;
            uint8_t c[3] = {255, 255, 255};
            if (sx == 0 && sy == 0) c[1] = c[2] = 0;
            if (sx == 1 && sy == 0) {
                c[0] = c[2] = 0;
                const int in = (x - 16 - 4 + 8) % 8;   // place inside the 8-texel tile, wrapped into the gutter
                if (in >= 4) c[1] = 0;
            }
            if (sx == 0 && sy == 1) c[0] = c[1] = 0;
            std::copy_n(c, 3, &rgba[size_t((y * n + x) * 4)]);
            rgba[size_t((y * n + x) * 4 + 3)] = 255;
        }
    auto mat = Material::create(Color::white());
    mat->texture = Texture::create(n, n, rgba);
    mat->atlasTiles = 2;
    mat->atlasGutter = 0.25f;
    // A 4 m plane carrying slot (1, 0) once across: u in [0, 1), v in [0, 1).
    const float s = Material::kAtlasStride;
    auto mesh = Mesh::triangles({{-2, 0, -2}, {-2, 0, 2}, {2, 0, 2}, {2, 0, -2}}, {0, 1, 2, 0, 2, 3}, {},
                                {{s + 0.001f, 0.999f}, {s + 0.001f, 0.001f}, {s + 0.999f, 0.001f}, {s + 0.999f, 0.999f}});
    ASSERT_TRUE(mesh);
    auto* quad = GameObject::create("Quad")->addComponent<MeshRenderer>();
    quad->mesh = mesh;
    quad->setMaterial(mat);
    quad->castShadows = false;

    std::vector<uint8_t> px;
    auto colourAt = [&](Vec3 world) {
        const int w = window->width(), h = window->height();
        const Vec3 sp = cam->worldToScreenPoint(world);
        const size_t i = (size_t(std::clamp(int(sp.y), 0, h - 1)) * size_t(w) + size_t(std::clamp(int(sp.x), 0, w - 1))) * 4;
        return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    auto frame = [&] {
        engine.runFrames(1);
        ASSERT_TRUE(renderer->backend().readPixels(window->width(), window->height(), px));
        window->swap();
    };
    frame();
    // u runs along +x: the left half of the quad is green, the right half black; nothing red or blue.
    for (float x : {-1.5f, -0.5f, 0.5f, 1.5f}) {
        const auto c = colourAt({x, 0, 0});
        EXPECT_LT(c[0], 40) << "x " << x;
        EXPECT_LT(c[2], 40) << "x " << x;
        if (x < 0) EXPECT_GT(c[1], 150) << "x " << x;
        else EXPECT_LT(c[1], 40) << "x " << x;
    }
    // Half a tile a second, half a second on: the picture has moved a quarter of a tile.
    mat->uvScroll = {0.5f, 0};
    const float t0 = Time::time();
    engine.runFrames(int(std::round(0.5f / std::max(1e-4f, Time::deltaTime()))));
    frame();
    const float moved = (Time::time() - t0) * 0.5f;
    ASSERT_NEAR(moved, 0.25f, 0.05f);
    // Each point now shows the tile a quarter further on: u 0.375 shows 0.625 (black), u 0.875 wraps to 0.125 (green).
    EXPECT_LT(colourAt({-0.5f, 0, 0})[1], 40);
    EXPECT_GT(colourAt({1.5f, 0, 0})[1], 150);

    // Low draws the texture as well, not the flat colour: the same slot, green and black, no blue.
    mat->flatColor = {0, 0, 1, 1};
    mat->uvScroll = {0, 0};
    renderer->setQuality(RenderQuality::Low);
    frame();
    for (float x : {-1.5f, -0.5f, 0.5f, 1.5f}) {
        const auto c = colourAt({x, 0, 0});
        EXPECT_LT(c[0], 40) << "x " << x;
        EXPECT_LT(c[2], 40) << "x " << x;
        if (x < 0) EXPECT_GT(c[1], 80) << "x " << x;
        else EXPECT_LT(c[1], 40) << "x " << x;
    }
}

// A white box turned 30 degrees on black: without anti-aliasing its slanted edges step from
// black to white; multisampling, and FXAA where multisampling is not taken, leave grey pixels
// along them. The backend reports what it drew with.
TEST_F(Window_, AntiAliasingGreysTheSlantedEdgesByMultisamplingOrFxaa) {
    struct Case {
        const char* name;
        RenderQuality quality;
        bool fxaaOnly;
        AntiAliasing expected;
    };
    const Case cases[] = {
        {"low", RenderQuality::Low, false, AntiAliasing::None},
        {"medium", RenderQuality::Medium, false, AntiAliasing::Msaa},
        {"medium, fxaa", RenderQuality::Medium, true, AntiAliasing::Fxaa},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        registerSceneComponents();
        registerRenderComponents();
        auto* renderer = engine.addSubsystem<Renderer>(window.get());
        renderer->setQuality(c.quality);
        renderer->setFxaaOnly(c.fxaaOnly);
        auto* camGo = GameObject::create("Camera");
        camGo->transform().setPosition({0, 0, -6});
        auto* cam = camGo->addComponent<Camera>();
        cam->clearFlags = CameraClear::SolidColor;
        cam->backgroundColor = {0, 0, 0, 1};
        auto* box = GameObject::create("Box");
        box->transform().setEulerAngles({0, 0, 30});
        auto* mr = box->addComponent<MeshRenderer>();
        mr->mesh = Mesh::box({2, 2, 2});
        auto mat = Material::create({0, 0, 0, 1});
        mat->emission = {1, 1, 1, 1};   // white whatever the light
        mr->setMaterial(mat);
        engine.runFrames(2);
        EXPECT_EQ(renderer->backend().antiAliasing(), c.expected);
        EXPECT_EQ(renderer->stats().antiAliasing, c.expected);
        EXPECT_EQ(renderer->backend().lastDrawCalls(), renderer->stats().drawCalls);
        std::vector<uint8_t> px;
        const int w = window->width(), h = window->height();
        ASSERT_TRUE(renderer->backend().readPixels(w, h, px));
        int white = 0, grey = 0;
        for (size_t i = 0; i < px.size(); i += 4) {
            if (px[i] > 200) ++white;
            else if (px[i] > 25) ++grey;
        }
        EXPECT_GT(white, 2000);   // the box is drawn
        if (c.expected == AntiAliasing::None) EXPECT_EQ(grey, 0);
        else EXPECT_GT(grey, 100) << "white " << white;
    }
}

// The sky is drawn after the opaque surfaces: it fills what they leave uncovered and never
// paints over them.
TEST_F(Window_, SkyFillsOnlyWhatTheSceneLeavesUncovered) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    auto* camGo = GameObject::create("Camera");
    camGo->transform().setPosition({0, 0, -4});
    camGo->addComponent<Camera>();   // clears to the sky
    auto* mr = GameObject::create("Box")->addComponent<MeshRenderer>();
    mr->mesh = Mesh::box({1, 1, 1});
    auto mat = Material::create({0, 0, 0, 1});
    mat->emission = {1, 0, 0, 1};
    mr->setMaterial(mat);
    engine.runFrames(2);
    std::vector<uint8_t> px;
    const int w = window->width(), h = window->height();
    ASSERT_TRUE(renderer->backend().readPixels(w, h, px));
    const uint8_t* centre = &px[(size_t(h / 2) * size_t(w) + size_t(w / 2)) * 4];
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[2], 40);
    const uint8_t* corner = &px[0];   // top left: above the horizon
    EXPECT_GT(corner[2], corner[0]) << int(corner[0]) << "," << int(corner[1]) << "," << int(corner[2]);
    EXPECT_GT(int(corner[0]) + corner[1] + corner[2], 150);
}

// The window's context is the one the setting names (the es3.* run asks for OpenGL ES 3.0),
// and the renderer says which it draws with.
TEST_F(Window_, ContextIsTheOneTheSettingNames) {
    Engine engine;
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    const GLApi asked = configuredGLApi();
    EXPECT_EQ(window->glApi(), asked);
    const std::string& version = renderer->glVersion();
    EXPECT_EQ(version.rfind("OpenGL ES 3.", 0) == 0, asked == GLApi::ES3) << version;
    EXPECT_FALSE(renderer->glRenderer().empty());
    EXPECT_FALSE(renderer->backend().isNull());
}

// Every pass on this context, in its first frames (when the backend checks): the shadow map
// and multisampling, FXAA, then low's blobs; with the sky, a transparent surface, particles
// and a UI panel over it all. No GL error is raised by the scene's passes.
TEST_F(Window_, EveryPassRunsWithoutAGLError) {
    log::Capture cap;
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    engine.addSubsystem<UiSystem>();
    GameObject::create("Sun")->addComponent<Light>()->transform().setEulerAngles({50, 30, 0});
    auto* camGo = GameObject::create("Camera");
    camGo->transform().setPosition({0, 4, -10});
    camGo->transform().setEulerAngles({15, 0, 0});
    camGo->addComponent<Camera>();
    auto* ground = GameObject::create("Ground")->addComponent<MeshRenderer>();
    ground->mesh = Mesh::plane({40, 40});
    for (float x : {-3.0f, 0.0f, 3.0f}) {   // three of one mesh and material: an instanced batch
        auto* box = GameObject::create("Box");
        box->transform().setPosition({x, 1, 0});
        box->addComponent<MeshRenderer>()->mesh = Mesh::box({1, 2, 1});
    }
    auto* pane = GameObject::create("Pane")->addComponent<MeshRenderer>();
    pane->mesh = Mesh::box({2, 2, 0.1f});
    pane->transform().setPosition({0, 1, -3});
    auto glass = Material::create({0.2f, 0.3f, 0.4f, 0.5f});
    glass->transparent = true;
    pane->setMaterial(glass);
    auto* smoke = GameObject::create("Smoke")->addComponent<ParticleSystem>();
    smoke->transform().setPosition({0, 2, 2});
    smoke->emit(20);
    auto* canvas = GameObject::create("Canvas");
    canvas->addComponent<Canvas>();
    auto* panel = GameObject::create("Panel");
    panel->transform().setParent(&canvas->transform(), false);
    panel->addComponent<UIRect>()->setBox({0, 0}, {10, 10}, {100, 40});
    panel->addComponent<Image>()->color = Color::red();
    struct Step {
        RenderQuality quality;
        bool fxaaOnly;
    };
    for (const Step& s : {Step{RenderQuality::Medium, false}, Step{RenderQuality::Medium, true}, Step{RenderQuality::Low, false}}) {
        renderer->setQuality(s.quality);
        renderer->setFxaaOnly(s.fxaaOnly);
        engine.runFrames(1);
        window->swap();
        EXPECT_EQ(renderer->backend().lastDrawCalls(), renderer->stats().drawCalls);
        EXPECT_GT(renderer->stats().uiDrawCalls, 0);
    }
    EXPECT_EQ(cap.errors(), std::vector<std::string>{});
}

// Pieces merged into one mesh draw as they did apart: turned, stretched and mirrored boxes on
// a ground, the picture before they were merged and after is the same, at low (lit per vertex,
// blob shadows) and at medium (the shadow map takes the merged mesh as its caster).
TEST_F(Window_, MergedPiecesLookAsTheyDidApart) {
    for (RenderQuality q : {RenderQuality::Low, RenderQuality::Medium}) {
        SCOPED_TRACE(renderQualityName(q));
        Engine engine;
        registerSceneComponents();
        registerRenderComponents();
        auto* renderer = engine.addSubsystem<Renderer>(window.get());
        renderer->setQuality(q);
        GameObject::create("Sun")->addComponent<Light>()->transform().setEulerAngles({50, 30, 0});
        auto* camGo = GameObject::create("Camera");
        camGo->transform().setPosition({0, 4, -9});
        camGo->transform().setEulerAngles({15, 0, 0});
        camGo->addComponent<Camera>();
        auto stone = Material::create({0.7f, 0.6f, 0.5f, 1});
        stone->shininess = 0.3f;
        struct Piece {
            Vec3 position, euler, scale;
        };
        const Piece pieces[] = {{{-3, 1, 2}, {0, 30, 0}, {1, 2, 1}},
                                {{0, 0.6f, 3}, {20, 0, 10}, {1, 1, 1}},
                                {{3, 1, 2}, {0, -20, 0}, {-1, 1.5f, 1}},   // mirrored
                                {{0, 0, 5}, {0, 0, 0}, {20, 0.1f, 12}}};  // the ground
        for (const Piece& p : pieces) {
            auto* go = GameObject::create("Piece");
            go->transform().setPosition(p.position);
            go->transform().setEulerAngles(p.euler);
            go->transform().setLocalScale(p.scale);
            auto* r = go->addComponent<MeshRenderer>();
            r->mesh = Mesh::box();   // a mesh of its own each
            r->setMaterial(stone);
        }
        const int w = window->width(), h = window->height();
        std::vector<uint8_t> apart, merged;
        engine.runFrames(2);
        EXPECT_EQ(renderer->stats().batches, 4);
        ASSERT_TRUE(renderer->backend().readPixels(w, h, apart));
        window->swap();
        engine.runFrames(31);
        EXPECT_EQ(renderer->stats().batches, 2);   // the mirrored one merges apart from the others
        ASSERT_TRUE(renderer->backend().readPixels(w, h, merged));
        window->swap();
        int differ = 0, lit = 0;
        for (size_t i = 0; i < apart.size(); i += 4) {
            int most = 0;
            for (size_t k = 0; k < 3; ++k) most = std::max(most, std::abs(int(apart[i + k]) - int(merged[i + k])));
            differ += most > 12 ? 1 : 0;
            lit += apart[i] > 60 ? 1 : 0;
        }
        EXPECT_GT(lit, w * h / 4);          // the pieces fill a good part of the picture
        EXPECT_LT(differ, w * h / 400) << "pixels that differ";
    }
}

// A reflective material mirrors the sky's colours, most at grazing angles; reflectivity 0 (every
// material until it asks) leaves the surface as it was.
TEST_F(Window_, ReflectiveSurfacesMirrorTheSkyMostAtGrazingAngles) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    renderer->setQuality(RenderQuality::Low);
    auto* look = GameObject::create("Look")->addComponent<RenderSettings>();
    look->environment.fog = false;
    look->environment.skyColor = {1, 0.3f, 0.1f, 1};    // zenith: red
    look->environment.fogColor = {0.1f, 0.3f, 1, 1};    // horizon: blue
    look->environment.ambientLight = Color::black();
    auto* camGo = GameObject::create("Camera");
    camGo->transform().setPosition({0, 2, -10});
    camGo->transform().setEulerAngles({20, 0, 0});
    auto* cam = camGo->addComponent<Camera>();
    auto* ground = GameObject::create("Ground")->addComponent<MeshRenderer>();
    ground->mesh = Mesh::plane({60, 60});
    auto mat = Material::create({0, 0, 0, 1});
    ground->setMaterial(mat);
    const int w = window->width(), h = window->height();
    auto pixel = [&](Vec3 world) {
        engine.runFrames(2);
        std::vector<uint8_t> px;
        EXPECT_TRUE(renderer->backend().readPixels(w, h, px));
        const Vec3 sp = cam->worldToScreenPoint(world);
        const size_t i = (size_t(std::clamp(int(sp.y), 0, h - 1)) * size_t(w) + size_t(std::clamp(int(sp.x), 0, w - 1))) * 4;
        return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    const Vec3 steep{0, 0, -5}, grazing{0, 0, 20};
    for (Vec3 at : {steep, grazing}) {
        const auto c = pixel(at);
        EXPECT_LT(c[0] + c[1] + c[2], 12) << at.z;   // black, as before
    }
    mat->reflectivity = 1;
    const auto near = pixel(steep), far = pixel(grazing);
    EXPECT_GT(near[0] + near[1] + near[2], 20);
    EXPECT_GT(far[0] + far[1] + far[2], (near[0] + near[1] + near[2]) * 3 / 2);
    EXPECT_GT(far[2], far[0]);   // a ray skimming the ground sees the horizon
}

// A material with a near fade is gone right in front of the camera (a lamp post the chase camera
// passes), drawn whole further off; one without it is drawn at any distance.
TEST_F(Window_, NearFadeLeavesOutWhatIsRightInFrontOfTheCamera) {
    Engine engine;
    registerSceneComponents();
    registerRenderComponents();
    auto* renderer = engine.addSubsystem<Renderer>(window.get());
    auto* camGo = GameObject::create("Camera");
    camGo->addComponent<Camera>()->nearClipPlane = 0.1f;
    auto* post = GameObject::create("Post");
    auto* mr = post->addComponent<MeshRenderer>();
    mr->mesh = Mesh::box({0.6f, 4, 0.2f});
    auto mat = Material::create({0, 0, 0, 1});
    mat->emission = {1, 0, 0, 1};
    mr->setMaterial(mat);
    const int w = window->width(), h = window->height();
    // The share of the middle column's pixels that show the red post.
    auto redShare = [&](float z) {
        post->transform().setPosition({0, 0, z});
        engine.runFrames(2);
        std::vector<uint8_t> px;
        EXPECT_TRUE(renderer->backend().readPixels(w, h, px));
        int red = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(w / 2)) * 4];
            red += p[0] > 180 && p[2] < 60 ? 1 : 0;
        }
        return float(red) / float(h);
    };
    EXPECT_GT(redShare(0.8f), 0.9f) << "no fade: fills the column";
    mat->nearFade = 2.5f;
    EXPECT_LT(redShare(0.8f), 0.02f) << "within 40% of the fade: gone";
    const float between = redShare(1.8f);
    EXPECT_GT(between, 0.15f) << "part way: dithered";
    EXPECT_LT(between, 0.85f);
    EXPECT_GT(redShare(6.0f), 0.3f * 0.99f) << "past the fade: whole";
}

// A flame over a bright sky: the additive batch adds its colour and a flame also covers a
// share of what is behind it, so the sky's blue goes down where it burns (plain adding could
// only wash it toward white) and the flame reads warm, at low and at medium.
TEST_F(Window_, AFlameReadsWarmOverABrightSky) {
    for (RenderQuality q : {RenderQuality::Low, RenderQuality::Medium}) {
        SCOPED_TRACE(renderQualityName(q));
        Engine engine;
        registerSceneComponents();
        registerRenderComponents();
        auto* renderer = engine.addSubsystem<Renderer>(window.get());
        renderer->setQuality(q);
        auto* camGo = GameObject::create("Camera");
        camGo->transform().setEulerAngles({-20, 0, 0});   // up at the sky
        camGo->addComponent<Camera>();
        auto* go = GameObject::create("Fire");
        go->setActive(false);
        go->transform().setPosition(camGo->transform().forward() * 5);
        auto* fire = go->addComponent<ParticleSystem>();
        fire->main.playOnAwake = false;
        fire->main.startSpeed = 0;
        fire->main.startLifetime = 1;
        fire->main.startSize = 2;
        fire->main.startColor = {1, 0.5f, 0.12f, 1};
        fire->shape.radius = 0;   // in the middle of the picture
        fire->look.blend = ParticleBlend::Additive;
        fire->look.shape = ParticleShape::Flame;
        fire->look.endSizeFactor = 1;
        fire->look.fadeFrom = 0.9f;
        go->setActive(true);
        const int w = window->width(), h = window->height();
        auto meanOfCentre = [&](const std::vector<uint8_t>& px, int channel) {
            double sum = 0;
            int n = 0;
            for (int y = h / 2 - 15; y < h / 2 + 15; ++y)
                for (int x = w / 2 - 15; x < w / 2 + 15; ++x, ++n) sum += px[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(channel)];
            return sum / n;
        };
        std::vector<uint8_t> sky, burning;
        engine.runFrames(2);
        ASSERT_TRUE(renderer->backend().readPixels(w, h, sky));
        window->swap();
        fire->emit(1);
        engine.runFrames(12, 1.0f / 60);   // past the particle's fade-in
        ASSERT_TRUE(renderer->backend().readPixels(w, h, burning));
        window->swap();
        ASSERT_EQ(fire->particleCount(), 1);
        EXPECT_GT(meanOfCentre(sky, 2), 150.0);   // a bright sky behind it
        EXPECT_LT(meanOfCentre(burning, 2), meanOfCentre(sky, 2) - 20);
        EXPECT_GT(meanOfCentre(burning, 0), meanOfCentre(burning, 2) + 40);
    }
}

// A mesh's vertex tints multiply its material on every path (low's per-vertex lighting and
// medium's per-pixel one, each on core and ES 3.0): a tinted box beside an untinted one of the
// same white material shows the tint; the untinted one stays grey. On a blue (glass) texture the
// tint covers only as far as its alpha says: at 0 the glass stays blue, at 1 it takes the tint.
TEST_F(Window_, VertexTintsColourTheirMeshOnly) {
    const Color red{1, 0.3f, 0.3f, 0}, redOverGlass{1, 0.3f, 0.3f, 1};
    auto glass = Material::create(Color::white());
    glass->texture = Texture::create(1, 1, {77, 115, 204, 255}, "glass");
    struct Pair {
        const char* name;
        std::shared_ptr<Material> material;
        std::optional<Color> left, right;   // the two boxes' tints (none: untinted)
    };
    const Pair pairs[] = {{"white", Material::create({0.9f, 0.9f, 0.9f, 1}), red, std::nullopt},
                          {"glass", glass, red, redOverGlass}};
    for (RenderQuality q : {RenderQuality::Low, RenderQuality::Medium})
        for (const Pair& pair : pairs) {
            SCOPED_TRACE(std::string(renderQualityName(q)) + " " + pair.name);
            Engine engine;
            registerSceneComponents();
            registerRenderComponents();
            auto* renderer = engine.addSubsystem<Renderer>(window.get());
            renderer->setQuality(q);
            GameObject::create("Sun")->addComponent<Light>()->transform().setEulerAngles({40, 20, 0});
            GameObject::create("Camera")->addComponent<Camera>();
            for (float x : {-1.2f, 1.2f}) {
                auto* go = GameObject::create("Box");
                go->transform().setPosition({x, 0, 5});
                auto* r = go->addComponent<MeshRenderer>();
                r->mesh = Mesh::box({2, 3, 1});
                r->setMaterial(pair.material);
                const std::optional<Color>& tint = x < 0 ? pair.left : pair.right;
                if (tint) r->mesh->setColors(std::vector<Color>(r->mesh->positions().size(), *tint));
            }
            engine.runFrames(2);
            const int w = window->width(), h = window->height();
            std::vector<uint8_t> px;
            ASSERT_TRUE(renderer->backend().readPixels(w, h, px));
            window->swap();
            auto at = [&](int x) { return &px[(size_t(h / 2) * size_t(w) + size_t(x)) * 4]; };
            const uint8_t* left = at(w / 2 - w / 8);
            const uint8_t* right = at(w / 2 + w / 8);
            auto rgb = [](const uint8_t* p) { return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]); };
            if (pair.material != glass) {
                EXPECT_GT(int(left[0]), 60);
                EXPECT_GT(int(left[0]), int(left[1]) * 3 / 2) << "tinted: " << rgb(left);
                EXPECT_GT(int(right[0]), 60);
                EXPECT_LT(std::abs(int(right[0]) - int(right[1])), 16) << "plain: " << rgb(right);
                EXPECT_NEAR(int(right[1]), int(right[2]), 24) << "plain: " << rgb(right);
            } else {
                EXPECT_GT(int(left[2]), int(left[0]) + 30) << "clear glass: " << rgb(left);
                EXPECT_GT(int(right[0]), int(right[2])) << "tinted glass: " << rgb(right);
            }
        }
}
