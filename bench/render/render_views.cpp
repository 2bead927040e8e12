// What the renderer spends on the views a phone's budget is set for: the gameplay view (the
// player's car at its spawn and the 50 traffic cars), the widest street (the car at the west end
// of the four-lane road across the city, looking along it) and the stunt lot (the car
// at its edge, looking over the ramps and boosters). Each view prints one JSON line of the
// renderer's figures over its frames: draw calls of the 3D part and of the UI, triangles,
// batches, GPU bytes, shadow casters.
//
//   render_views [--quality low|medium|high] [--gl core|es3] [--frames N] [--view NAME|x,z,yaw]... [--batches]
// Views by name: gameplay, street, stuntlot (default: all three); x,z,yaw puts the car
// there (metres, degrees). --batches also lists the last frame's draw calls by mesh and
// material, most first. Needs a display (xvfb-run for software GL at 1280x720).
#include "game/GameManager.h"
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/render/backend.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace platform;

namespace {

const char* const kUsage =
    "usage: render_views [--quality low|medium|high] [--gl core|es3] [--frames N] [--view NAME|x,z,yaw]... [--batches]\n"
    "  the renderer's figures in the budget's views: gameplay, street, stuntlot (default: all);\n"
    "  x,z,yaw puts the player's car there. Needs a display (xvfb-run for software GL at 1280x720).\n";

struct View {
    std::string name;
    bool atSpawn = false;   // where the scene puts the car
    float x = 0, z = 0, yaw = 0;
};

// The named views: the spawn; the widest street (the four-lane road across the middle of the
// city, from its west end, looking along it); the stunt lot from its south side.
const View kViews[] = {
    {"gameplay", true},
    {"street", false, -290, 54.75f, 90},
    {"stuntlot", false, 121.75f, -178, 0},
};

bool parseView(const std::string& text, View& out) {
    for (const View& v : kViews)
        if (v.name == text) {
            out = v;
            return true;
        }
    float x = 0, z = 0, yaw = 0;
    if (std::sscanf(text.c_str(), "%f,%f,%f", &x, &z, &yaw) != 3) return false;
    out = {text, false, x, z, yaw};
    return true;
}

// The last frame's draws grouped by mesh and material, most first.
void printBatches(const Renderer& renderer) {
    const FrameData& fd = renderer.frameData();
    std::map<std::string, int> count;
    auto name = [](const DrawItem& it) {
        const std::string mesh = it.mesh->assetPath().empty() ? "(mesh " + std::to_string(it.mesh->serial()) + ")" : it.mesh->assetPath();
        const std::string mat = !it.material->assetPath().empty() ? it.material->assetPath() : it.material->name();
        return mesh + "#" + std::to_string(it.subMesh) + " " + mat;
    };
    for (const CameraFrame& cf : fd.cameras) {
        for (const Batch& b : cf.opaqueBatches) ++count["opaque " + name(cf.opaque[b.first])];
        for (const DrawItem& it : cf.transparent) ++count["transparent " + name(it)];
    }
    for (const Batch& b : fd.shadowBatches) ++count["shadow " + name(fd.shadowCasters[b.first])];
    std::vector<std::pair<int, std::string>> rows;
    for (const auto& [k, n] : count) rows.push_back({n, k});
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [n, k] : rows) std::printf("  %4d  %s\n", n, k.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string quality, gl;
    std::vector<View> views;
    int frames = 60;
    bool batches = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        View v;
        if (a == "--quality") quality = next();
        else if (a == "--gl") gl = next();
        else if (a == "--frames") frames = std::max(1, std::atoi(next().c_str()));
        else if (a == "--batches") batches = true;
        else if (a == "--view" && parseView(next(), v)) views.push_back(v);
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (views.empty()) views.assign(std::begin(kViews), std::end(kViews));
    log::setStderr(false);
    settings::load(settings::assetPath("settings.json")).ignore();
    if (!quality.empty() && !settings::override("render.quality=" + quality)) return 2;
    if (!gl.empty() && !settings::override("render.gl=" + gl)) return 2;
    prefs::openInMemory();
    prefs::setInt("PolicyCheck", 1).ignore();   // no consent dialog over the scene
    game::registerAllComponents();
    std::string why;
    std::unique_ptr<Window> window = Window::create(1280, 720, false, &why);
    if (!window) {
        std::fprintf(stderr, "render_views: no window (%s)\n", why.c_str());
        return 1;
    }
    int code = 0;
    {
        Engine engine;
        // The program's order: input, physics, adverts, sound (silent here), drawing, UI.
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
        // The traffic spreads out and the HUD settles before the first view.
        for (int i = 0; i < 120; ++i) frame();
        auto player = [] { return GameManager::instance ? GameManager::instance->CurrentPlayerVehicle.get() : nullptr; };
        const Vec3 spawn = player() ? player()->transform().position() : Vec3::zero();
        const Quat spawnRot = player() ? player()->transform().rotation() : Quat::identity();
        for (const View& v : views) {
            GameObject* car = player();
            if (!car) {
                std::fprintf(stderr, "render_views: no player car in the scene\n");
                code = 1;
                break;
            }
            Vec3 at = spawn;
            Quat rot = spawnRot;
            if (!v.atSpawn) {
                // On the ground under the spot (the car's root is at its wheels' bottom).
                RaycastHit hit;
                const float y = Physics::raycast({v.x, 60, v.z}, Vec3::down(), hit, 120, layers::kAll) ? hit.point.y : 0;
                at = {v.x, y + 0.05f, v.z};
                rot = Quat::euler(0, v.yaw, 0);
            }
            car->transform().setPositionAndRotation(at, rot);
            if (auto* body = car->getComponent<RigidBody>()) body->setVelocity(Vec3::zero());
            if (auto* cam = GameManager::instance->MainCamera ? GameManager::instance->MainCamera->getComponent<ChaseCamera>() : nullptr)
                cam->snap();
            for (int i = 0; i < 10; ++i) frame();   // the camera and the culling settle
            double calls = 0, ui = 0, tris = 0;
            int callsMax = 0, uiMax = 0, totalMax = 0, trisMax = 0;
            for (int i = 0; i < frames; ++i) {
                frame();
                const RenderStats& s = renderer->stats();
                calls += s.drawCalls;
                ui += s.uiDrawCalls;
                tris += s.triangles;
                callsMax = std::max(callsMax, s.drawCalls);
                uiMax = std::max(uiMax, s.uiDrawCalls);
                totalMax = std::max(totalMax, s.drawCalls + s.uiDrawCalls);
                trisMax = std::max(trisMax, s.triangles);
            }
            const RenderStats& s = renderer->stats();
            const double n = frames;
            std::printf("{\"view\":\"%s\",\"quality\":\"%s\",\"gl\":\"%s\",\"frames\":%d,\"draw_calls\":%.1f,\"draw_calls_max\":%d,"
                        "\"ui_draw_calls\":%.1f,\"ui_draw_calls_max\":%d,\"total_draw_calls_max\":%d,\"triangles\":%.0f,\"triangles_max\":%d,"
                        "\"batches\":%d,\"visible\":%d,\"shadow_casters\":%d,\"anti_aliasing\":\"%s\",\"texture_mb\":%.1f,\"buffer_mb\":%.1f}\n",
                        v.name.c_str(), renderQualityName(renderer->quality()), renderer->glVersion().c_str(), frames, calls / n, callsMax,
                        ui / n, uiMax, totalMax, tris / n, trisMax, s.batches, s.visible, s.shadowCasters,
                        antiAliasingName(s.antiAliasing), double(s.gpuTextureBytes) / (1024.0 * 1024.0),
                        double(s.gpuMeshBytes) / (1024.0 * 1024.0));
            if (batches) printBatches(*renderer);
            std::fflush(stdout);
        }
    }
    prefs::close();
    return code;
}
