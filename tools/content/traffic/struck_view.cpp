// Opens the city with its traffic in a window and films struck cars from close by,
// writing screenshots (PNG): a car sparking with its hazards on, one thrown off its
// lane that drives back over the kerb and rejoins it, a car smoking at the first damage
// band and more thickly later, burning (close by and from 30 m), the explosion with its
// debris and the smouldering wreck. Each shot's line gives the frame's draw calls and
// live particles.
//
//   xvfb-run -a -s "-screen 0 1280x720x24" kb_struck_view [--out DIR] [--prefix P]
//       [--quality low|medium|high] [--effects-only]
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

#include <algorithm>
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
    std::string prefix;
    AICarHandler* follow = nullptr;
    Vec3 offset{-5, 4, -9};   // in the car's frame: to its left, up, behind
    float lookUp = 0.8f;      // metres over the car's foot the camera looks at
    bool hold = false;        // keeps the followed car where it stands (its smoke over it)

    void frame() {
        window->pumpEvents();
        if (follow && hold)
            if (RigidBody* body = follow->SelfRigidbody.get(); body && !body->isKinematic()) {
                body->setVelocity(Vec3(0, std::min(0.0f, body->velocity().y), 0));
                body->setAngularVelocity(Vec3::zero());
            }
        engine.frame(1.0f / 60.0f);
        if (follow) {
            const Transform& t = follow->transform();
            const Vec3 p = t.position();
            Vec3 fwd = t.forward();
            fwd.y = 0;
            fwd = fwd.sqrLength() > 1e-4f ? fwd.normalised() : Vec3::forward();
            const Vec3 right = Vec3::cross(Vec3::up(), fwd);
            cam->transform().setPosition(p + right * offset.x + Vec3(0, offset.y, 0) + fwd * offset.z);
            cam->transform().lookAt(p + Vec3(0, lookUp, 0));
        }
        window->swap();
    }
    void run(float seconds) {
        for (int i = 0; i < int(seconds * 60); ++i) frame();
    }
    void shot(const std::string& name) {
        const std::string file = out + "/" + prefix + name + ".png";
        const RenderStats& st = renderer->stats();
        int own = 0;   // of the filmed car's smoke, fire and explosion
        if (follow)
            for (const ParticleSystem* ps : follow->gameObject().getComponentsInChildren<ParticleSystem>(true)) own += ps->particleCount();
        if (Status saved = renderer->screenshot(file); saved)
            std::printf("%s  draw calls %d  particles %d (the car's %d)\n", file.c_str(), st.drawCalls, st.particles, own);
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
    "usage: kb_struck_view [--out DIR] [--prefix P] [--quality low|medium|high] [--effects-only]\n"
    "  films struck cars of the city's traffic from close by and writes screenshots (PNG,\n"
    "  default under /tmp, each name after P); needs a display\n"
    "  (xvfb-run -a -s \"-screen 0 1280x720x24\" kb_struck_view). --effects-only films only the\n"
    "  smoke, fire, explosion and wreck.\n";

int main(int argc, char** argv) {
    View v;
    v.out = "/tmp";
    std::string quality;
    bool effectsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--out" && i + 1 < argc) v.out = argv[++i];
        else if (a == "--prefix" && i + 1 < argc) v.prefix = argv[++i];
        else if (a == "--quality" && i + 1 < argc) quality = argv[++i];
        else if (a == "--effects-only") effectsOnly = true;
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
    if (!quality.empty()) {
        RenderQuality q;
        if (!parseRenderQuality(quality, q)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        v.renderer->setQuality(q);
    }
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
    AICarHandler* last = nullptr;
    if (!effectsOnly) {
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
        last = b;
    }

    // 3. Smoke at the first damage band and thicker later, fire close by and from 30 m,
    // the explosion with its debris, and the wreck once its flames have died down.
    AICarHandler* c = v.pick(last ? last->transform().position() + Vec3(150, 0, 0) : v.watcher->transform().position());
    if (!c) return 1;
    v.follow = c;
    v.offset = {-6, 3, -8};
    // Struck so that it stops where it is: a 25 m/s hit leaves it at 0.75, the first band.
    v.mgr->TrafficActionWhenHit = AH::StopBecomePhysical;
    c->DebugStrike(25);
    // Held where it was hit, on the road, so that its smoke gathers over it.
    v.hold = true;
    v.lookUp = 2.0f;
    v.run(5);
    v.shot("smoke_first_band");
    c->DamageVehicle(45);   // health 0.3
    v.run(5);
    v.shot("smoke_thick");
    c->DamageVehicle(30);   // health 0: fire
    v.run(2.5f);
    v.shot("burning");
    v.offset = {-14, 6, -26};   // about 30 m off
    v.run(0.5f);
    v.shot("burning_30m");
    // Low behind it, looking up the street: the flames and smoke against the sky.
    v.offset = {-1.5f, 0.8f, -9};
    v.lookUp = 3.5f;
    v.run(0.5f);
    v.shot("burning_sky");
    v.offset = {-7, 3.5f, -10};
    v.lookUp = 2.0f;
    for (int f = 0; f < 60 * 15 && !c->IsDestroyed; ++f) {
        v.frame();
        // The frame before the blast, from where the blast is filmed: what the explosion adds.
        if (!c->IsDestroyed)
            std::printf("before the blast  draw calls %d  particles %d\r", v.renderer->stats().drawCalls, v.renderer->stats().particles);
    }
    std::printf("\n");
    v.run(0.2f);
    v.shot("explosion");
    v.run(0.6f);
    v.shot("explosion_debris");
    v.run(2.5f);
    v.shot("burnt_shell");
    v.run(20);
    v.shot("wreck_smouldering");
    return 0;
}
