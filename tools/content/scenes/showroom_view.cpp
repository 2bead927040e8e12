// Pictures of the garage's showroom: a car on the turntable at a chosen angle, from the scene's
// camera or a pose of its own, with or without the menus over it.
//
//   kb_showroom_view --shot FILE [--car N] [--angle DEG] [--size WxH] [--quality low|medium|high]
//                    [--camera x,y,z,pitch,yaw] [--fov DEG] [--ui]
// --car: the car on show (0..11, garage order); --angle: the turntable's turn (degrees);
// --camera draws from a camera of its own; --ui keeps the menu canvas. Needs a display
// (xvfb-run gives software GL).
#include "game/MainMenu_handler.h"
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "world/LimitRenderDistance.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace platform;

const char* const kUsage =
    "usage: kb_showroom_view --shot FILE [--car N] [--angle DEG] [--size WxH] [--quality low|medium|high]\n"
    "                        [--camera x,y,z,pitch,yaw] [--fov DEG] [--ui]\n"
    "  a picture of the garage's showroom: car N (garage order) on the turntable turned by DEG, from the\n"
    "  scene's camera or one at the pose given; --ui keeps the menus. Needs a display (xvfb-run).\n";

// Works in two passes of frames: the first lets the loaded scene settle, then the car, turntable,
// menus and camera are set, and the second draws them before the screenshot. Exits with 0 after a
// saved picture or --help, 1 when the window or the screenshot fails, and 2 for a bad command line
// or a refused quality.
int main(int argc, char** argv) {
    std::string shot, quality, camera;
    int car = 0, width = 1280, height = 720;
    float angle = 0, fov = 0;
    bool ui = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it. At the end of the line it gives an
        // empty string, so a trailing --shot ends in the usage text and a trailing --car means car
        // 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--shot") shot = next();
        else if (a == "--car") car = std::atoi(next().c_str());
        else if (a == "--angle") angle = float(std::atof(next().c_str()));
        else if (a == "--size") {
            if (std::sscanf(next().c_str(), "%dx%d", &width, &height) != 2 || width < 16 || height < 16) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--quality") quality = next();
        else if (a == "--camera") camera = next();
        else if (a == "--fov") fov = float(std::atof(next().c_str()));
        else if (a == "--ui") ui = true;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    float pose[5] = {};
    // All five numbers must be read: "0,1.5,-6,5" fills four and is refused here, before any
    // window opens.
    if (shot.empty() || (!camera.empty() && std::sscanf(camera.c_str(), "%f,%f,%f,%f,%f", &pose[0], &pose[1], &pose[2], &pose[3],
                                                        &pose[4]) != 5)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    log::setStderr(false);
    settings::load(settings::assetPath("settings.json")).ignore();
    // Applied after the settings file has been loaded and before the Renderer is made.
    if (!quality.empty() && !settings::override("render.quality=" + quality)) return 2;
    prefs::openInMemory();
    prefs::setInt("PolicyCheck", 1).ignore();   // no consent dialog over the scene
    game::registerAllComponents();
    std::string why;
    std::unique_ptr<Window> window = Window::create(width, height, false, &why);
    if (!window) {
        std::fprintf(stderr, "kb_showroom_view: no window (%s)\n", why.c_str());
        return 1;
    }
    int code = 0;
    {
        // The block ends the engine's life before prefs::close() and before the window, which the
        // Renderer holds by plain pointer, is destroyed.
        Engine engine;
        engine.addSubsystem<InputSystem>(InputSystem::Config{false});
        engine.addSubsystem<PhysicsWorld>();
        engine.addSubsystem<adsdk::AdsSystem>();
        engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
        Renderer* renderer = engine.addSubsystem<Renderer>(window.get());
        engine.addSubsystem<UiSystem>();
        SceneManager::loadScene("Garage").ignore();
        // The step is fixed, so a frame advances the scene by 1/60 s however long it takes to
        // draw.
        auto frame = [&] {
            window->pumpEvents();
            engine.frame(1.0f / 60.0f);
            window->swap();
        };
        for (int i = 0; i < 3; ++i) frame();
        MainMenu_handler* m = MainMenu_handler::instance;
        // Exactly the car whose index equals `car` is left active; the others are switched off, so
        // two never share the turntable.
        if (m)
            for (size_t i = 0; i < m->cars.size(); ++i)
                if (GameObject* c = m->cars[i].get()) c->setActive(int(i) == car);
        // The turntable holds still at the angle asked for.
        if (GameObject* table = GameObject::find("Showroom/Turntable")) {
            // With a zero axis the component adds no turn during the frames still to come, which
            // would otherwise carry the table past `angle`.
            if (auto* spin = table->getComponent<rotate>()) spin->axis = Vec3::zero();
            table->transform().setLocalEulerAngles({0, angle, 0});
        }
        if (!ui)
            for (const char* canvas : {"Canvas", "ConsentCanvas", "AdsOverlay"})
                if (GameObject* g = GameObject::find(canvas)) g->setActive(false);
        // Either option calls for a second camera. With --fov alone it keeps the main camera's
        // place and changes just the lens; with neither, the scene's own camera takes the picture.
        if (!camera.empty() || fov > 0) {
            GameObject* go = GameObject::create("ViewCamera");
            // Fetched before the new Camera component is added, so it is one of the scene's own.
            Camera* main = Camera::main();
            if (main) go->transform().setPositionAndRotation(main->transform().position(), main->transform().rotation());
            if (!camera.empty()) {
                go->transform().setPosition({pose[0], pose[1], pose[2]});
                go->transform().setEulerAngles({pose[3], pose[4], 0});
            }
            Camera* cam = go->addComponent<Camera>();
            if (main) {
                cam->fieldOfView = main->fieldOfView;
                cam->depth = main->depth + 100;
            }
            // Comes after the copy from the main camera, so that the value asked for wins.
            if (fov > 0) cam->fieldOfView = fov;
        }
        // The changes above show only in frames drawn after them, so these have to run before the
        // screenshot.
        for (int i = 0; i < 3; ++i) frame();
        if (Status saved = renderer->screenshot(shot); !saved) {
            std::fprintf(stderr, "kb_showroom_view: %s\n", saved.error().c_str());
            code = 1;
        }
        const RenderStats& s = renderer->stats();
        // The result goes to stdout as one line of JSON, while errors go to stderr.
        std::printf("{\"shot\":\"%s\",\"quality\":\"%s\",\"draw_calls\":%d,\"triangles\":%d}\n", shot.c_str(),
                    renderQualityName(renderer->quality()), s.drawCalls, s.triangles);
    }
    prefs::close();
    return code;
}
