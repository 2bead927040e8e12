// A picture of the gameplay scene's traffic from close by: after a while of play, the traffic
// car nearest the player's car seen from a camera beside it (its windows and driver in view),
// with the HUD over it; prints the draw calls of that picture and of the chase camera's view.
//
//   kb_traffic_closeup --shot FILE [--frames N] [--throttle T] [--quality low|medium|high] [--offset side,up,ahead]
//                      [--look NAME]
// Also prints how many traffic cars the chase camera drew with their windows and driver.
// --offset places the camera in the car's frame (metres; default 2.6,1.5,3.2: to its right,
// above and ahead, looking back at it). Needs a display (xvfb-run gives software GL).
#include "ai_vehicle/AICarHandler.h"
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
#include "traffic/TrafficLaneManager.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace platform;

const char* const kUsage =
    "usage: kb_traffic_closeup --shot FILE [--frames N] [--throttle T] [--quality low|medium|high]\n"
    "                          [--offset side,up,ahead] [--look NAME]\n"
    "  after N frames of play (default 240; the throttle held at T) pictures the traffic car nearest\n"
    "  the player's car from a camera at the offset in its frame (default 2.6,1.5,3.2), and prints\n"
    "  the draw calls of that picture and of the chase camera's view; --look takes the nearest car of\n"
    "  that template (saloon, hatchback, van, taxi). Needs a display (xvfb-run).\n";

int main(int argc, char** argv) {
    std::string shot, quality, look;
    int frames = 240;
    float throttle = 0;
    Vec3 offset{2.6f, 1.5f, 3.2f};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--shot") shot = next();
        else if (a == "--frames") frames = std::max(2, std::atoi(next().c_str()));
        else if (a == "--quality") quality = next();
        else if (a == "--throttle") throttle = float(std::atof(next().c_str()));
        else if (a == "--look") look = next();
        else if (a == "--offset") {
            if (std::sscanf(next().c_str(), "%f,%f,%f", &offset.x, &offset.y, &offset.z) != 3) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (shot.empty()) {
        std::fputs(kUsage, stderr);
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
        std::fprintf(stderr, "kb_traffic_closeup: no window (%s)\n", why.c_str());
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
        SceneManager::loadScene("GamePlay").ignore();
        auto frame = [&] {
            window->pumpEvents();
            engine.frame(1.0f / 60.0f);
            window->swap();
        };
        if (throttle != 0) Input::setAxisOverride("throttle", throttle);
        for (int i = 0; i < frames; ++i) frame();
        const RenderStats chase = renderer->stats();
        const int chaseCalls = chase.drawCalls;
        // Traffic cars the chase camera drew with their windows (within the detail distance).
        int nearCars = 0;
        if (TrafficLaneManager* mgr = TrafficLaneManager::Instance)
            for (size_t i = 0; i < mgr->CarObjects.size(); ++i)
                if (AICarHandler* h = mgr->CarObjects[i].CarHandler.get())
                    if (Transform* w = h->transform().find("Windows"))
                        if (auto* r = w->gameObject().getComponent<MeshRenderer>(); r && r->isVisible()) ++nearCars;
        // The nearest intact traffic car to the player's.
        GameObject* player = GameManager::instance ? GameManager::instance->CurrentPlayerVehicle.get() : nullptr;
        const Vec3 from = player ? player->transform().position() : Vec3::zero();
        AICarHandler* best = nullptr;
        float bestD = 1e30f;
        if (TrafficLaneManager* mgr = TrafficLaneManager::Instance)
            for (size_t i = 0; i < mgr->CarObjects.size(); ++i) {
                AICarHandler* h = mgr->CarObjects[i].CarHandler.get();
                if (!h || !h->gameObject().activeInHierarchy() || h->IsDestroyed) continue;
                if (!look.empty() && h->gameObject().name().rfind(look, 0) != 0) continue;
                const float d = (h->transform().position() - from).sqrLength();
                if (d < bestD) bestD = d, best = h;
            }
        if (!best) {
            std::fprintf(stderr, "kb_traffic_closeup: no traffic car in the scene\n");
            return 1;
        }
        GameObject* go = GameObject::create("ViewCamera");
        Camera* cam = go->addComponent<Camera>();
        if (Camera* main = Camera::main()) {
            cam->layerCullDistances = main->layerCullDistances;
            cam->farClipPlane = main->farClipPlane;
            cam->fieldOfView = main->fieldOfView;
            cam->depth = main->depth + 100;
        }
        // Follow the car for a few frames, then the picture.
        for (int i = 0; i < 3; ++i) {
            const Transform& t = best->transform();
            go->transform().setPosition(t.position() + t.right() * offset.x + Vec3::up() * offset.y + t.forward() * offset.z);
            go->transform().lookAt(t.position() + Vec3{0, 0.9f, 0});
            frame();
        }
        if (Status saved = renderer->screenshot(shot); !saved) {
            std::fprintf(stderr, "kb_traffic_closeup: %s\n", saved.error().c_str());
            code = 1;
        }
        std::printf("{\"shot\":\"%s\",\"car\":\"%s\",\"quality\":\"%s\",\"draw_calls\":%d,\"chase_draw_calls\":%d,\"chase_near_cars\":%d,\"chase_batches\":%d,\"chase_shadow_batches\":%d,\"chase_flares\":%d}\n",
                    shot.c_str(), best->gameObject().name().c_str(), renderQualityName(renderer->quality()), renderer->stats().drawCalls,
                    chaseCalls, nearCars, chase.batches, chase.shadowBatches, chase.flares);
    }
    prefs::close();
    return code;
}
