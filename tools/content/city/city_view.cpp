// Looks at the city in the real gameplay scene and saves a picture: from the chase camera
// behind the player's car (optionally after driving for a while), or from a fixed camera.
//
//   kb_city_view --shot FILE [--quality low|medium|high] [--frames N] [--throttle T] [--steer S]
//                [--camera x,y,z,pitch,yaw] [--car x,z,yaw] [--scene NAME]
// --frames: frames of 1/60 s before the picture (default 180); --throttle/--steer hold the
// driving axes meanwhile; --car puts the player's car on the ground there first (degrees);
// --camera draws the picture from a camera of its own at that pose
// (degrees), with the main camera's per-layer distances. Needs a display (run it under
// xvfb-run for software GL at 1280x720).
#include "game/GameManager.h"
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
#include "platform/vehicle/vehicle.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace platform;

const char* const kUsage =
    "usage: kb_city_view --shot FILE [--quality low|medium|high] [--frames N] [--throttle T] [--steer S]\n"
    "                    [--camera x,y,z,pitch,yaw] [--car x,z,yaw] [--scene NAME]\n"
    "  --frames: frames of 1/60 s before the picture (default 180); --throttle/--steer hold the\n"
    "  driving axes meanwhile; --camera draws the picture from a camera of its own at that pose\n"
    "  (degrees); --car puts the player's car on the ground there first (degrees). Needs a display (xvfb-run for software GL at 1280x720).\n";

int main(int argc, char** argv) {
    std::string quality, scene = "GamePlay", shot, camera, carAt;
    int frames = 180;
    float throttle = 0, steer = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--quality") quality = next();
        else if (a == "--frames") frames = std::max(1, std::atoi(next().c_str()));
        else if (a == "--throttle") throttle = float(std::atof(next().c_str()));
        else if (a == "--steer") steer = float(std::atof(next().c_str()));
        else if (a == "--camera") camera = next();
        else if (a == "--car") carAt = next();
        else if (a == "--scene") scene = next();
        else if (a == "--shot") shot = next();
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (shot.empty()) {
        std::fprintf(stderr, "kb_city_view: --shot FILE is needed\n");
        return 2;
    }
    float pose[5] = {};
    if (!camera.empty() && std::sscanf(camera.c_str(), "%f,%f,%f,%f,%f", &pose[0], &pose[1], &pose[2], &pose[3], &pose[4]) != 5) {
        std::fprintf(stderr, "kb_city_view: --camera wants x,y,z,pitch,yaw\n");
        return 2;
    }
    float carPose[3] = {};
    if (!carAt.empty() && std::sscanf(carAt.c_str(), "%f,%f,%f", &carPose[0], &carPose[1], &carPose[2]) != 3) {
        std::fprintf(stderr, "kb_city_view: --car wants x,z,yaw\n");
        return 2;
    }
    log::setStderr(false);
    settings::load(settings::assetPath("settings.json")).ignore();
    if (!quality.empty() && !settings::override("render.quality=" + quality)) return 2;
    prefs::openInMemory();
    prefs::setInt("PolicyCheck", 1).ignore();   // no consent dialog over the scene
    game::registerAllComponents();
    std::string why;
    std::unique_ptr<Window> window = Window::create(1280, 720, false, &why);
    if (!window) {
        std::fprintf(stderr, "kb_city_view: no window (%s)\n", why.c_str());
        return 1;
    }
    int code = 0;
    {
        Engine engine;
        engine.addSubsystem<InputSystem>(InputSystem::Config{false});
        engine.addSubsystem<PhysicsWorld>();
        engine.addSubsystem<adsdk::AdsSystem>();
        engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
        Renderer* renderer = engine.addSubsystem<Renderer>(window.get());
        engine.addSubsystem<UiSystem>();
        SceneManager::loadScene(scene).ignore();
        auto frame = [&] {
            window->pumpEvents();
            engine.frame(1.0f / 60.0f);
            window->swap();
        };
        frame();
        // The car comes with the scene's first frame, after the load.
        auto player = [] { return GameManager::instance ? GameManager::instance->CurrentPlayerVehicle.get() : nullptr; };
        if (!carAt.empty())
            for (int i = 0; i < 3 && !player(); ++i) frame();
        GameObject* car = player();
        if (car && !carAt.empty()) {
            // On the ground under the spot (the car's root is at its wheels' bottom).
            const Vec3 above{carPose[0], 60, carPose[1]};
            RaycastHit hit;
            const float y = Physics::raycast(above, Vec3::down(), hit, 120, layers::kAll) ? hit.point.y : 0;
            car->transform().setPositionAndRotation({carPose[0], y + 0.05f, carPose[1]}, Quat::euler(0, carPose[2], 0));
            if (auto* cam = GameManager::instance->MainCamera ? GameManager::instance->MainCamera->getComponent<ChaseCamera>() : nullptr)
                cam->snap();
        }
        if (throttle != 0) Input::setAxisOverride("throttle", throttle);
        if (steer != 0) Input::setAxisOverride("steer", steer);
        if (!camera.empty()) {
            // A camera of its own, drawn over the gameplay camera, with the same distances per layer.
            GameObject* go = GameObject::create("ViewCamera");
            go->transform().setPosition({pose[0], pose[1], pose[2]});
            go->transform().setEulerAngles({pose[3], pose[4], 0});
            Camera* cam = go->addComponent<Camera>();
            if (Camera* main = Camera::main()) {
                cam->layerCullDistances = main->layerCullDistances;
                cam->farClipPlane = main->farClipPlane;
                cam->nearClipPlane = main->nearClipPlane;
                cam->fieldOfView = main->fieldOfView;
                cam->depth = main->depth + 100;
            }
        }
        for (int i = 1; i < frames; ++i) frame();
        if (Status saved = renderer->screenshot(shot); !saved) {
            std::fprintf(stderr, "kb_city_view: %s\n", saved.error().c_str());
            code = 1;
        }
        const RenderStats& s = renderer->stats();
        std::printf("{\"shot\":\"%s\",\"quality\":\"%s\",\"draw_calls\":%d,\"gpu_texture_kb\":%zu,\"gpu_mesh_kb\":%zu}\n",
                    shot.c_str(), renderQualityName(renderer->quality()), s.drawCalls, s.gpuTextureBytes / 1024,
                    s.gpuMeshBytes / 1024);
    }
    prefs::close();
    return code;
}
