// Opens the city with its traffic in a window and films struck cars from close by,
// writing screenshots (PNG): a car sparking with its hazards on, one thrown off its
// lane that drives back over the kerb and rejoins it, a smoking and a burning car,
// the explosion and the burnt shell.
//
//   xvfb-run -a -s "-screen 0 1280x720x24" kb_struck_view [--out DIR]
#include "ai_vehicle/AICarHandler.h"
#include "common/layers.h"
#include "game/register.h"
#include "platform/audio/audio.h"
#include "platform/core/random.h"
#include "platform/nav/nav.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "traffic/TrafficLaneManager.h"

#include <cstdio>
#include <string>

using namespace platform;

namespace {

struct View {
    std::unique_ptr<Window> window;
    Engine engine;
    Renderer* renderer = nullptr;
    TrafficLaneManager* mgr = nullptr;
    GameObject* cam = nullptr;
    GameObject* watcher = nullptr;
    std::string out;
    AICarHandler* follow = nullptr;
    Vec3 offset{-5, 4, -9};   // in the car's frame: to its left, up, behind

    void frame() {
        window->pumpEvents();
        engine.frame(1.0f / 60.0f);
        if (follow) {
            const Transform& t = follow->transform();
            const Vec3 p = t.position();
            Vec3 fwd = t.forward();
            fwd.y = 0;
            fwd = fwd.sqrLength() > 1e-4f ? fwd.normalised() : Vec3::forward();
            const Vec3 right = Vec3::cross(Vec3::up(), fwd);
            cam->transform().setPosition(p + right * offset.x + Vec3(0, offset.y, 0) + fwd * offset.z);
            cam->transform().lookAt(p + Vec3(0, 0.8f, 0));
        }
        window->swap();
    }
    void run(float seconds) {
        for (int i = 0; i < int(seconds * 60); ++i) frame();
    }
    void shot(const std::string& name) {
        const std::string file = out + "/" + name + ".png";
        if (Status saved = renderer->screenshot(file); saved) std::printf("%s\n", file.c_str());
        else std::fprintf(stderr, "screenshot failed: %s\n", saved.error().c_str());
    }
    // The car whose lane place is nearest `near`, on its lane, intact, early on an
    // ordinary road; the watcher then stands 10 m to its side and the car comes near.
    AICarHandler* pick(Vec3 near) {
        AICarHandler* best = nullptr;
        float bestD = 1e30f;
        Vec3 place, side;
        for (const TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData) {
            if (r.IntersectionID >= 0) continue;
            for (const TrafficLaneData& l : r.Lanes)
                for (const AIVehicleLaneData& e : l.ActiveAIVehicles) {
                    VehicleTrafficData& v = mgr->CarObjects[size_t(e.VehicleID)];
                    AICarHandler* h = v.CarHandler.get();
                    if (!h || !v.IsOnRoad() || h->IsDestroyed || e.VehicleProgress > 0.5f || l.CurveLength < 30) continue;
                    const Vec3 p = l.Curve.position(e.VehicleProgress);
                    const float d = (p - near).sqrLength();
                    if (d < bestD) {
                        bestD = d;
                        best = h;
                        place = p;
                        side = Vec3::cross(Vec3::up(), l.Curve.position(e.VehicleProgress + 0.05f) - p).normalised();
                    }
                }
        }
        if (best) {
            watcher->transform().setPosition(place + side * 10 + Vec3(0, 2, 0));
            run(1.0f);
        }
        return best;
    }
};

}  // namespace

const char* const kUsage =
    "usage: kb_struck_view [--out DIR]\n"
    "  films struck cars of the city's traffic from close by and writes screenshots (PNG,\n"
    "  default under /tmp); needs a display (xvfb-run -a -s \"-screen 0 1280x720x24\" kb_struck_view).\n";

int main(int argc, char** argv) {
    View v;
    v.out = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--out" && i + 1 < argc) v.out = argv[++i];
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::string why;
    v.window = Window::create(1280, 720, false, &why, "Kerbside struck cars");
    if (!v.window) {
        std::fprintf(stderr, "kb_struck_view: no window: %s\n", why.c_str());
        return 1;
    }
    game::registerAllComponents();
    v.engine.addSubsystem<PhysicsWorld>();
    v.renderer = v.engine.addSubsystem<Renderer>(v.window.get());
    random::seed(5);
    scenefile::load("city/city.json");
    TrafficLaneManager::Instance = nullptr;
    scenefile::load("traffic/traffic.json");
    v.mgr = TrafficLaneManager::Instance;
    if (!v.mgr) return 1;
    v.mgr->SetActiveMap(0);
    if (v.mgr->CachedActiveMap != 0) return 1;

    GameObject* sun = GameObject::create("Sun");
    sun->transform().setEulerAngles({50, -30, 0});
    sun->addComponent<Light>();
    v.cam = GameObject::create("Main Camera");
    v.cam->setTag("MainCamera");
    auto* camera = v.cam->addComponent<Camera>();
    camera->farClipPlane = 1500;
    camera->fieldOfView = 55;
    v.watcher = GameObject::create("Watcher");
    v.watcher->setLayer(gamelayers::Player);
    v.watcher->transform().setPosition({0, 2, 0});
    v.mgr->AddMonitoredTransform(&v.watcher->transform());
    v.mgr->SpawnTrafficUntil(50, 2000);
    v.cam->transform().setPosition({0, 60, -60});
    v.cam->transform().lookAt({0, 0, 0});
    v.run(2);

    using AH = TrafficLaneManager::ActionWhenHit;
    // 1. A car that simply becomes physical when struck: sparks and hazards.
    v.mgr->TrafficActionWhenHit = AH::StopBecomePhysical;
    AICarHandler* a = v.pick(v.watcher->transform().position());
    if (!a) {
        std::fprintf(stderr, "kb_struck_view: no car to strike\n");
        return 1;
    }
    v.follow = a;
    v.offset = {-4, 3, -8};
    v.run(0.3f);
    a->DebugStrike(35);
    v.run(0.08f);
    v.shot("struck_sparks");
    v.run(1.0f);
    v.shot("struck_hazards_on");

    // 2. Thrown off its lane, it drives back over the kerb and rejoins it.
    v.mgr->TrafficActionWhenHit = AH::SmartAIDynamicallyRejoin;
    AICarHandler* b = v.pick(a->transform().position() + Vec3(0, 0, 150));
    if (!b) return 1;
    v.follow = b;
    v.offset = {-8, 7, -12};
    v.run(0.3f);
    b->DebugStrike(45);
    VehicleTrafficData* bd = b->SelfVehicleData;
    int n = 0;
    for (int f = 0; f < 60 * 20 && bd && !bd->IsOnRoad(); ++f) {
        v.frame();
        if (f % 30 == 0 && f >= 60) v.shot("rejoin_" + std::to_string(n++));
    }
    v.shot("rejoin_on_lane");
    v.run(0.7f);
    v.shot("rejoin_driving_on");

    // 3. Smoke, fire, explosion and the burnt shell.
    AICarHandler* c = v.pick(b->transform().position() + Vec3(150, 0, 0));
    if (!c) return 1;
    v.follow = c;
    v.offset = {-6, 4, -9};
    // Struck so that it stops where it is, then damaged further: the smoke gathers over it.
    v.mgr->TrafficActionWhenHit = AH::StopBecomePhysical;
    c->DebugStrike(30);
    c->DamageVehicle(25);   // health 0.45
    v.run(3);
    v.offset = {-5, 3, -7};
    v.shot("smoking");
    c->DamageVehicle(45);   // health 0: fire
    v.run(3);
    v.shot("burning");
    for (int f = 0; f < 60 * 15 && !c->IsDestroyed; ++f) v.frame();
    v.run(0.25f);
    v.shot("explosion");
    v.run(3);
    v.shot("burnt_shell");
    return 0;
}
