// The renderer's demo scene: writes assets/demo/Demo.json (and its materials) and views it.
//
//   kb_demo --write                       regenerate the scene files
//   kb_demo [--frames N] [--shot FILE] [--width W --height H]
//   kb_demo ... --camera x,y,z,pitch,yaw  look from elsewhere
//   kb_demo ... --overlay   the frame-time overlay from the start (F1 toggles it)
//   kb_demo ... --click Canvas/Panel/HornButton   press a button a third into --frames
//                                         open a window, run the scene, optionally save a PNG
//                                         after N frames and quit (without --frames it runs
//                                         until the window closes; F1 frame times, F12 kb_demo.png)
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/scene/scenes.h"
#include "platform/ui/ui.h"

#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace platform;

namespace {

// One path serves both modes: --write saves the scene here and a viewing run loads it from here.
// The viewer does not call buildScene, so a change made there shows up after the next --write.
constexpr const char* kScene = "demo/Demo.json";

// A 64x64 chequered badge with a border, written as PNG so scenes can refer to it.
std::shared_ptr<Texture> badgeTexture() {
    const int n = 64;
    std::vector<uint8_t> px(size_t(n) * n * 4);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The border is 4 pixels wide on each side, so x and y from 4 to 59 show the chequers.
            const bool border = x < 4 || y < 4 || x >= n - 4 || y >= n - 4;
            // Squares are 8 pixels wide. The pixel (10, 10) gives 1 + 1 = 2, even, so it is light
            // (235); (10, 4) gives 1 + 0 = 1, odd, so it is dark (150).
            const bool check = ((x / 8) + (y / 8)) % 2 == 0;
            uint8_t* p = &px[(size_t(y) * n + size_t(x)) * 4];
            const uint8_t v = border ? 40 : (check ? 235 : 150);
            p[0] = v;
            // Green and blue are scaled down to make the chequers warm: a light square becomes
            // 235, 211, 141, fractions cut off. The border keeps 40 in all three channels and
            // stays grey.
            p[1] = border ? 40 : uint8_t(v * 0.9f);
            p[2] = border ? 40 : uint8_t(v * 0.6f);
            p[3] = 255;
        }
    const std::string rel = "demo/textures/badge.png";
    const std::string file = settings::assetPath(rel);
    // stbi_write_png opens the file but makes no folders, so on a fresh tree the write would fail
    // without this.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The last argument is the row stride in bytes, 64 * 4 = 256. A failed write is logged and the
    // load below is still tried.
    if (!stbi_write_png(file.c_str(), n, n, 4, px.data(), n * 4)) log::error("Cannot write " + file);
    return Texture::loadAsset(rel);
}

// Creates a material and saves it at once under its name, so whatever is set on the result
// afterwards is not in the file. Each call makes a new object and rewrites the file: calls that
// share a name must pass the same values, or the last one decides what is on disk. A failed save
// is logged and the material is still returned.
std::shared_ptr<Material> material(const char* name, Color c, Color emission = Color::black(), float shininess = 0) {
    auto m = Material::create(c, name);
    m->emission = emission;
    m->shininess = shininess;
    if (Status saved = m->saveAsset(std::string("demo/materials/") + name + ".json"); !saved) log::error(saved.error());
    return m;
}

// Makes an object, as a root when parent is null. Position, angles (in degrees) and scale are
// local, so under a parent they count from the parent and not from the world.
GameObject* object(const char* name, Transform* parent, Vec3 pos, Vec3 euler = {}, Vec3 scale = Vec3::one()) {
    auto* g = GameObject::create(name);
    if (parent) g->transform().setParent(parent, false);
    g->transform().setLocalPosition(pos);
    g->transform().setLocalEulerAngles(euler);
    g->transform().setLocalScale(scale);
    return g;
}

// Gives an object a mesh with a single material. Callers pass false for shadow on flat, small or
// glowing parts, whose shadow would add little to the picture.
MeshRenderer* draw(GameObject* g, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> mat, bool shadow = true) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = std::move(mesh);
    r->setMaterials({std::move(mat)});
    r->castShadows = shadow;
    return r;
}

// The transform is left at zero here, since the UIRect places the element: anchor is a fraction of
// the parent's box and pos an offset from that point. {0.5, 1} with {0, -42} is 42 above the
// middle of the bottom edge.
GameObject* uiChild(const char* name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size) {
    auto* g = object(name, &parent->transform(), {});
    g->setLayer(5);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    return g;
}

Text* label(GameObject* g, const std::string& text, float size, TextAlign align = TextAlign::MiddleCenter) {
    auto* t = g->addComponent<Text>();
    t->setText(text);
    t->fontSize = size;
    t->alignment = align;
    return t;
}

// Builds the whole scene in memory and returns its top-level objects, which main hands to
// scenefile::save. Children hang on their parents and are not listed, but a new root that is not
// pushed into the list would be left out of the save. It also writes the materials and the badge
// as it goes. main has an Engine alive around the call.
std::vector<GameObject*> buildScene() {
    std::vector<GameObject*> roots;

    // Camera, sun and the look of the sky.
    auto* cam = object("Main Camera", nullptr, {-7.5f, 5.5f, -13}, {16, 28, 0});
    cam->setTag("MainCamera");
    // Beyond the fog's end at 260, so distant things have faded into the fog before the far plane
    // cuts them off.
    cam->addComponent<Camera>()->farClipPlane = 400;
    roots.push_back(cam);
    auto* env = object("Environment", nullptr, {}, {48, -35, 0});
    auto* sun = env->addComponent<Light>();
    sun->color = {1, 0.96f, 0.88f, 1};
    sun->intensity = 1.0f;
    auto* look = env->addComponent<RenderSettings>();
    look->environment.fogStartDistance = 40;
    look->environment.fogEndDistance = 260;
    roots.push_back(env);

    // Ground with a road across it.
    auto* ground = object("Ground", nullptr, {});
    draw(ground, Mesh::plane({500, 500}, 1), material("grass", {0.36f, 0.52f, 0.3f, 1}), false);
    roots.push_back(ground);
    // Raised by half its 0.02 height, so the slab rests on the ground and its top does not share
    // the ground's plane, which would flicker.
    auto* road = object("Road", &ground->transform(), {0, 0.01f, 0});
    draw(road, Mesh::box({7, 0.02f, 500}), material("asphalt", {0.2f, 0.2f, 0.22f, 1}), false);
    // 25 dashes, each 3 long, from z = -120 to 120 in steps of 10.
    for (int i = -12; i <= 12; ++i) {
        // The road's top is 0.01 above its middle; a dash centred at 0.012 and 0.005 thick reaches
        // 0.0145, so it shows just above the asphalt.
        auto* dash = object("Marking", &road->transform(), {0, 0.012f, float(i) * 10});
        draw(dash, Mesh::box({0.18f, 0.005f, 3}), material("marking", {0.95f, 0.95f, 0.9f, 1}), false);
    }

    // A car-shaped group of boxes and wheels.
    auto* car = object("Car", nullptr, {0, 0.55f, 2}, {0, -18, 0});
    draw(object("Body", &car->transform(), {0, 0.15f, 0}), Mesh::box({1.9f, 0.7f, 4.3f}),
         material("paint_red", {0.78f, 0.09f, 0.08f, 1}, Color::black(), 0.6f));
    draw(object("Cabin", &car->transform(), {0, 0.8f, -0.3f}), Mesh::box({1.6f, 0.6f, 2.2f}),
         material("glass", {0.15f, 0.2f, 0.28f, 1}, Color::black(), 0.9f), false);
    // Relative to the car, whose origin is 0.55 up: the wheel centres are at 0.55 - 0.2 = 0.35
    // with a radius of 0.36, so the tyres touch the road and do not hover. The 90 degrees about z
    // below lay the upright cylinder along the axle.
    const Vec3 wheels[] = {{-0.95f, -0.2f, 1.35f}, {0.95f, -0.2f, 1.35f}, {-0.95f, -0.2f, -1.35f}, {0.95f, -0.2f, -1.35f}};
    for (const Vec3& w : wheels)
        draw(object("Wheel", &car->transform(), w, {0, 0, 90}), Mesh::cylinder(0.36f, 0.3f, 20), material("tyre", {0.06f, 0.06f, 0.06f, 1}),
             false);
    // The flare and the glowing box hang on one object, so moving RoofLight moves both.
    auto* flare = object("RoofLight", &car->transform(), {0, 1.2f, -0.3f});
    auto* lf = flare->addComponent<LensFlare>();
    lf->color = {0.25f, 0.45f, 1, 1};
    lf->size = 1.6f;
    lf->brightness = 1;
    draw(object("Lamp", &flare->transform(), {}), Mesh::box({0.5f, 0.12f, 0.2f}),
         material("lamp_blue", {0.2f, 0.3f, 1, 1}, {0.2f, 0.35f, 1, 1}), false);
    roots.push_back(car);

    // Crates, a ramp and a street lamp with a warm flare.
    auto* props = object("Props", nullptr, {});
    // Made once and shared by the crates' material and the panel's badge image.
    const auto badge = badgeTexture();
    // Not made through material(), which saves before it returns: the texture has to be set before
    // saveAsset to get into the file.
    auto crate = Material::create({0.85f, 0.68f, 0.45f, 1}, "crate");
    crate->texture = badge;
    if (Status saved = crate->saveAsset("demo/materials/crate.json"); !saved) log::error(saved.error());
    const Vec3 crates[] = {{6, 0.5f, 4}, {7.1f, 0.5f, 4.2f}, {6.5f, 1.5f, 4.1f}, {-6, 0.5f, 9}, {-6.2f, 0.5f, 7.8f}};
    // The yaw comes from the x position, so the crates do not line up: x = 6 turns by 42 degrees,
    // x = -6 by -42. All five share one material. The crate at y = 1.5 stands on the two beside
    // it.
    for (const Vec3& c : crates) draw(object("Crate", &props->transform(), c, {0, c.x * 7, 0}), Mesh::box(), crate);
    draw(object("Ramp", &props->transform(), {0, 0.6f, 16}), Mesh::wedge({4, 1.2f, 5}), material("ramp", {0.85f, 0.62f, 0.12f, 1}));
    // The pole is 5 tall and placed by its middle, hence y = 2.5. The bulb's local y of 2.5 is
    // therefore the pole's top, 5 above the ground.
    auto* pole = object("StreetLamp", &props->transform(), {4.4f, 2.5f, 10});
    draw(pole, Mesh::cylinder(0.08f, 5, 10), material("steel", {0.5f, 0.52f, 0.55f, 1}, Color::black(), 0.5f));
    auto* bulb = object("Bulb", &pole->transform(), {-0.4f, 2.5f, 0});
    auto* warm = bulb->addComponent<LensFlare>();
    warm->color = {1, 0.78f, 0.45f, 1};
    warm->size = 2.2f;
    warm->brightness = 0.8f;
    draw(object("Glass", &bulb->transform(), {}), Mesh::sphere(0.18f, 12), material("bulb", {1, 0.9f, 0.7f, 1}, {1, 0.85f, 0.6f, 1}), false);
    roots.push_back(props);

    // A burning barrel: additive fire with alpha smoke as its child (both emit along +z, turned up).
    auto* barrel = object("Barrel", nullptr, {-4.5f, 0.6f, 4});
    draw(barrel, Mesh::cylinder(0.45f, 1.2f, 18), material("barrel", {0.2f, 0.35f, 0.5f, 1}, Color::black(), 0.3f));
    auto* fireGo = object("Fire", &barrel->transform(), {0, 0.65f, 0}, {-90, 0, 0});
    auto* fire = fireGo->addComponent<ParticleSystem>();
    fire->main.startLifetime = 0.7f;
    fire->main.startSpeed = 1.8f;
    fire->main.startSize = 0.7f;
    fire->main.startColor = {1, 0.55f, 0.15f, 0.9f};
    // Rate times lifetime gives the particles alive at once: 60 * 0.7 = 42 for the fire, and 18 *
    // 3.5 = 63 for the smoke below.
    fire->emission.rateOverTime = 60;
    fire->shape.angle = 12;
    fire->shape.radius = 0.3f;
    fire->look.blend = ParticleBlend::Additive;
    fire->look.endSizeFactor = 0.3f;
    fire->look.endColor = {1, 0.3f, 0.1f, 0};
    // As a child of the turned Fire object, Smoke inherits the turn, so its local z of 0.6 points
    // up and starts the smoke above the flames.
    auto* smokeGo = object("Smoke", &fireGo->transform(), {0, 0, 0.6f});
    auto* smoke = smokeGo->addComponent<ParticleSystem>();
    smoke->main.startLifetime = 3.5f;
    smoke->main.startSpeed = 1.6f;
    smoke->main.startSize = 0.9f;
    smoke->main.startColor = {0.22f, 0.22f, 0.24f, 0.75f};
    smoke->emission.rateOverTime = 18;
    smoke->shape.angle = 18;
    smoke->look.endSizeFactor = 3.2f;
    smoke->look.endColor = {1.3f, 1.3f, 1.3f, 0};
    smoke->look.drag = 0.3f;
    roots.push_back(barrel);

    // UI: a panel with a title, a fuel bar, a radial gauge and a button.
    auto* canvasGo = object("Canvas", nullptr, {});
    canvasGo->setLayer(5);
    canvasGo->addComponent<Canvas>();
    auto* panel = uiChild("Panel", canvasGo, {0, 0}, {190, 150}, {340, 260});
    panel->addComponent<Image>()->color = {0.05f, 0.07f, 0.1f, 0.72f};
    label(uiChild("Title", panel, {0.5f, 0}, {0, 28}, {300, 40}), "Kerbside demo", 28);
    auto* badgeImg = uiChild("Badge", panel, {1, 0}, {-30, 28}, {32, 32})->addComponent<Image>();
    badgeImg->texture = badge;
    badgeImg->color = {0.6f, 0.85f, 1, 1};   // tinted
    label(uiChild("FuelLabel", panel, {0, 0}, {60, 72}, {100, 24}), "Fuel", 20, TextAlign::MiddleLeft);
    auto* barBack = uiChild("FuelBack", panel, {0.5f, 0}, {25, 72}, {220, 18});
    barBack->addComponent<Image>()->color = {0.18f, 0.2f, 0.24f, 1};
    // Same size as its back and centred on it, so a full bar would cover the back exactly; at 0.65
    // it shows 0.65 * 220 = 143 of the width.
    auto* bar = uiChild("FuelFill", barBack, {0.5f, 0.5f}, {0, 0}, {220, 18});
    auto* fill = bar->addComponent<Image>();
    fill->color = {0.25f, 0.8f, 0.35f, 1};
    fill->fillMethod = FillMethod::Horizontal;
    fill->setFillAmount(0.65f);
    fill->raycastTarget = false;
    auto* gaugeBack = uiChild("GaugeBack", panel, {0, 0}, {70, 150}, {84, 84});
    gaugeBack->addComponent<Image>()->color = {0.18f, 0.2f, 0.24f, 1};
    // 76 within 84 leaves a rim of 4 on each side.
    auto* gauge = uiChild("Gauge", gaugeBack, {0.5f, 0.5f}, {0, 0}, {76, 76});
    auto* radial = gauge->addComponent<Image>();
    radial->color = {1, 0.7f, 0.15f, 1};
    radial->fillMethod = FillMethod::Radial360;
    // 0.4 of a turn is 144 degrees. The "40%" below is plain text and has to be changed together
    // with this number.
    radial->setFillAmount(0.4f);
    label(uiChild("GaugeText", gauge, {0.5f, 0.5f}, {0, 0}, {80, 30}), "40%", 18);
    auto* msgGo = uiChild("Message", panel, {0, 0}, {230, 140}, {170, 40});
    label(msgGo, "Press the button", 18);
    msgGo->addComponent<AnimatedText>();
    auto* btnGo = uiChild("HornButton", panel, {0.5f, 1}, {0, -42}, {200, 50});
    btnGo->addComponent<Image>()->color = {0.2f, 0.45f, 0.85f, 1};
    auto* btn = btnGo->addComponent<Button>();
    // The component and the method are named by strings, which the compiler cannot check, so
    // renaming either one has to be repeated here. The target is the Message object, which carries
    // the AnimatedText.
    ButtonCall call;
    call.target = msgGo;
    call.component = "AnimatedText";
    call.method = "SetTextAndPlay";
    call.argument = "Beep beep!";
    call.hasArgument = true;
    btn->onClick.push_back(call);
    auto* btnText = label(uiChild("Label", btnGo, {0.5f, 0.5f}, {0, 0}, {200, 50}), "Horn", 24);
    // The label covers the whole button, so it is taken out of hit testing and presses reach the
    // button's own image.
    btnText->raycastTarget = false;
    roots.push_back(canvasGo);
    return roots;
}

// Returns the value after the first match, or def when the name is absent. The loop stops one
// short of the end so that argv[i + 1] is a real argument. atoi turns text that is no number into
// 0, which for --frames means no limit.
int argInt(int argc, char** argv, std::string_view name, int def) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i]) return std::atoi(argv[i + 1]);
    return def;
}
// An absent option and an empty value both give "", and the callers treat both as not set.
std::string argStr(int argc, char** argv, std::string_view name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i]) return argv[i + 1];
    return "";
}
bool hasFlag(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i)
        if (name == argv[i]) return true;
    return false;
}

const char* const kUsage =
    "usage: kb_demo --write                       regenerate the scene files (assets/demo/)\n"
    "       kb_demo [--frames N] [--shot FILE] [--width W --height H]\n"
    "       kb_demo ... --camera x,y,z,pitch,yaw  look from elsewhere\n"
    "       kb_demo ... --overlay                 the frame-time overlay from the start (F1 toggles it)\n"
    "       kb_demo ... --click PATH              press a button (Canvas/Panel/HornButton) a third into --frames\n"
    "  opens a window, runs the scene, optionally saves a PNG after N frames and quits (without\n"
    "  --frames it runs until the window closes; F1 frame times, F12 saves kb_demo.png).\n";

// The first argument that is no flag of the usage (or a flag's missing value), or null.
const char* badArgument(int argc, char** argv) {
    // Every option that main reads after this check has to be in one of these lists, or it is
    // refused before it is read. --help and -h are missing because main answers them first.
    const std::string_view flags[] = {"--write", "--overlay"};
    const std::string_view valued[] = {"--frames", "--shot", "--width", "--height", "--camera", "--click"};
    for (int i = 1; i < argc; ++i) {
        if (std::find(std::begin(flags), std::end(flags), argv[i]) != std::end(flags)) continue;
        // A valued flag in last place is itself returned as the bad argument: "--frames" alone
        // gives "--frames".
        if (std::find(std::begin(valued), std::end(valued), argv[i]) == std::end(valued) || i + 1 >= argc) return argv[i];
        // Steps over the value, so it is not checked as a flag. In "--frames 60 extra" the 60 is
        // skipped and "extra" is returned.
        ++i;
    }
    return nullptr;
}

}  // namespace

// Exit status: 0 for success, 1 when the window, the scene or a requested file fails, 2 for bad
// arguments.
int main(int argc, char** argv) {
    if (hasFlag(argc, argv, "--help") || hasFlag(argc, argv, "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (const char* bad = badArgument(argc, argv)) {
        std::fprintf(stderr, "kb_demo: bad argument \"%s\"\n%s", bad, kUsage);
        return 2;
    }
    // Done before the two modes part, so saving and loading know the same component types.
    registerSceneComponents();
    registerRenderComponents();
    registerUiComponents();

    if (hasFlag(argc, argv, "--write")) {
        // Writing needs an engine but no window or renderer. It is declared before the objects are
        // built and outlives the save.
        Engine engine;
        const auto roots = buildScene();
        if (!scenefile::save(kScene, roots)) return 1;
        log::info(std::string("Wrote ") + kScene);
        return 0;
    }

    // 0 means no limit: the run then lasts until the window closes.
    const int frames = argInt(argc, argv, "--frames", 0);
    const std::string shot = argStr(argc, argv, "--shot");
    std::string err;
    auto window = Window::create(argInt(argc, argv, "--width", 1280), argInt(argc, argv, "--height", 720), false, &err,
                                 "Kerbside demo");
    if (!window) {
        log::error("No window (" + err + ")");
        return 1;
    }
    int status = 0;
    {
        // The inner block ends the engine, and with it the renderer that holds a bare pointer to
        // the window, before the window itself goes.
        Engine engine;
        // F1 and F12 as the game reads its keys: actions of the input, fed by the window.
        engine.addSubsystem<InputSystem>(InputSystem::Config{false});
        Input::setActions({{.name = "overlay", .keys = {{Key::F1}}}, {.name = "screenshot", .keys = {{Key::F12}}}})
            .ignore();
        auto* renderer = engine.addSubsystem<Renderer>(window.get());
        if (hasFlag(argc, argv, "--overlay")) window->setOverlayVisible(true);
        engine.addSubsystem<UiSystem>();
        // No roots counts as failure, which is also what a run meets before the scene files have
        // been written.
        if (scenefile::load(kScene, &err).empty()) {
            log::error("Cannot load " + std::string(kScene) + ": " + err);
            return 1;
        }
        // --camera x,y,z,pitch,yaw puts the main camera elsewhere (to look at details).
        if (const std::string c = argStr(argc, argv, "--camera"); !c.empty()) {
            // All five numbers are needed; with fewer the scene's own camera stays as it is,
            // without a message. "-7.5,5.5,-13,16,28" repeats the view that buildScene sets. Roll
            // is fixed at 0.
            float v[5] = {};
            if (std::sscanf(c.c_str(), "%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5)
                if (Camera* cam = Camera::main()) {
                    cam->transform().setPosition({v[0], v[1], v[2]});
                    cam->transform().setEulerAngles({v[3], v[4], 0});
                }
        }
        auto last = std::chrono::steady_clock::now();
        for (int n = 0; frames == 0 || n < frames; ++n) {
            // Events are fed to the input before engine.frame, so a key pressed now counts in this
            // frame. A closed window ends the loop here.
            if (!window->pumpEvents([](const SDL_Event& e) { Input::feedEvent(&e); })) break;
            const auto now = std::chrono::steady_clock::now();
            // A timed run steps by a fixed 1/60 s whatever the machine's speed, so 60 frames are
            // one second of scene time and a screenshot shows the same moment each time. An
            // open-ended run follows the clock.
            const float dt = frames ? 1.0f / 60 : std::chrono::duration<float>(now - last).count();
            last = now;
            // --click PATH presses a button a third of the way through a timed run.
            if (frames && n == frames / 3)
                if (const std::string path = argStr(argc, argv, "--click"); !path.empty()) {
                    // With --frames 90 this is n = 30, which leaves the later frames to show the
                    // effect. A click that fails is logged and does not change the exit status.
                    const ui::ClickResult r = ui::click(path);
                    log::info("click " + path + (r.ok ? ": ok" : ": " + r.reason));
                }
            engine.frame(dt);
            if (Input::getActionDown("overlay")) window->setOverlayVisible(!window->overlayVisible());
            if (Input::getActionDown("screenshot")) {
                const Status saved = renderer->screenshot("kb_demo.png");
                if (saved) log::info("Screenshot saved to kb_demo.png");
                else log::error("Screenshot failed: " + saved.error());
            }
            window->swap();
        }
        // Also reached when the window was closed early, so --shot without --frames saves the
        // picture on closing.
        if (!shot.empty()) {
            if (Status saved = renderer->screenshot(shot); saved) log::info("Screenshot saved to " + shot);
            else {
                log::error("Screenshot failed: " + saved.error());
                // Kept in status instead of returned at once, so the statistics are still printed.
                // A failed F12 screenshot, by contrast, is just logged.
                status = 1;
            }
        }
        // A reference into the renderer, so it has to be read before the block ends.
        const RenderStats& s = renderer->stats();
        std::printf("renderers %d visible %d draws %d particles %d flares %d cull+build %.3f ms\n", s.renderers, s.visible,
                    s.drawItems, s.particles, s.flares, double(s.cpuMs));
    }
    return status;
}
