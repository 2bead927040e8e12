// Opens the city with its traffic in a window, looks down on a junction from
// above and writes screenshots (PNG) of fifty cars driving through it.
//
//   xvfb-run -a kb_traffic_view [--out DIR] [--junction N] [--seconds S] [--queue]
#include "game/register.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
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

const char* const kUsage =
    "usage: kb_traffic_view [--out DIR] [--junction N] [--seconds S] [--queue]\n"
    "  opens the city with its traffic in a window, looks down on a junction and writes\n"
    "  screenshots (PNG, default under /tmp) of fifty cars driving through it; needs a display\n"
    "  (xvfb-run -a kb_traffic_view).\n";

int main(int argc, char** argv) {
    std::string out = "/tmp";
    // -1 means no junction was named. It also allows the later switch to the junction with the
    // most cars.
    int junctionIndex = -1;
    float seconds = 40;
    bool queue = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--junction" && i + 1 < argc) junctionIndex = std::stoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::stof(argv[++i]);
        else if (a == "--queue") queue = true;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::string why;
    std::unique_ptr<Window> window = Window::create(1280, 720, false, &why, "Kerbside traffic");
    if (!window) {
        std::fprintf(stderr, "kb_traffic_view: no window: %s\n", why.c_str());
        return 1;
    }
    Engine engine;
    game::registerAllComponents();
    engine.addSubsystem<PhysicsWorld>();
    Renderer* renderer = engine.addSubsystem<Renderer>(window.get());
    // A fixed seed starts the random draws from the same point on each run.
    random::seed(3);

    scenefile::load("city/city.json");
    // Cleared after the city loads, so the null check below passes only if an instance is set from
    // here on.
    TrafficLaneManager::Instance = nullptr;
    scenefile::load("traffic/traffic.json");
    TrafficLaneManager* mgr = TrafficLaneManager::Instance;
    if (!mgr) return 1;
    mgr->SetActiveMap(0);
    if (mgr->CachedActiveMap != 0) return 1;

    // The junction to look at: the one nearest the middle of the city unless one is named.
    const auto& roads = mgr->ActiveMapTrafficData->RoadData;
    Vec3 centre, junction;
    int n = 0;
    // The middle of the city is the mean of the first lane's start point over the roads that have
    // lanes; max(1, n) keeps the division valid when there are none.
    for (const TrafficRoadData& r : roads)
        if (!r.Lanes.empty()) { centre += r.Lanes[0].Curve.P0; ++n; }
    centre = centre / float(std::max(1, n));
    float best = 1e30f;
    for (const TrafficRoadData& r : roads) {
        // A negative IntersectionID marks an ordinary road, which can't be the junction looked at.
        if (r.IntersectionID < 0 || r.Lanes.empty()) continue;
        Vec3 mid;
        for (const TrafficLaneData& l : r.Lanes) mid += (l.Curve.P0 + l.Curve.P3) * 0.5f;
        mid = mid / float(r.Lanes.size());
        // For a named junction the match scores 0 and the others 1e20, which is still below the
        // starting 1e30. With --junction 7 the first junction road is taken at 1e20 and then
        // replaced by number 7 at 0; if there is no 7, the first one stays.
        const float d = junctionIndex >= 0 ? (r.IntersectionID == junctionIndex ? 0.0f : 1e20f) : (mid - centre).sqrLength();
        if (d < best) { best = d; junction = mid; }
    }

    GameObject* sun = GameObject::create("Sun");
    sun->transform().setEulerAngles({50, -30, 0});
    sun->addComponent<Light>();
    GameObject* cam = GameObject::create("Main Camera");
    cam->setTag("MainCamera");
    auto* camera = cam->addComponent<Camera>();
    camera->farClipPlane = 1500;
    camera->fieldOfView = 60;
    cam->transform().setPosition(junction + Vec3(0, 55, -50));   // above the street that leads in
    cam->transform().lookAt(junction);
    GameObject* player = GameObject::create("Player");   // the monitored point, beside the junction
    player->transform().setPosition(junction + Vec3(-20, 0, -20));
    mgr->AddMonitoredTransform(&player->transform());
    mgr->SpawnTrafficUntil(50, 2000);

    const float dt = 1.0f / 60.0f;
    // Time advances by a fixed step per frame, whatever the real frame rate: 40 seconds is about
    // 2400 frames.
    const int frames = int(seconds / dt);
    int shot = 0;
    for (int f = 0; f < frames; ++f) {
        // Closing the window ends the loop early, and the summary line is still printed.
        if (!window->pumpEvents()) break;
        engine.frame(dt);
        window->swap();
        // Runs on one frame, 240 before the end, or 720 with --queue to give the cars time to line
        // up before the first shot. A shorter run never reaches it: 3 seconds gives 180 frames,
        // and 180 - 240 is negative. --queue therefore has no effect together with --junction or
        // in a run under 12 seconds.
        if (f == frames - (queue ? 12 : 4) * 60 && junctionIndex < 0) {
            // Look at the junction with the most cars in sight (within 70 m).
            int most = -1, bestRoad = -1;
            // For each junction road this walks the cars of the whole network, counting those in
            // modes 0 to 2 within 70 m of the middle of its first lane. As `most` starts at -1,
            // the first junction is accepted even with no cars near; on a tie the earlier one
            // stays.
            for (size_t ri = 0; ri < roads.size(); ++ri) {
                const TrafficRoadData& r = roads[ri];
                if (r.IntersectionID < 0 || r.Lanes.empty()) continue;
                const Vec3 mid = (r.Lanes[0].Curve.P0 + r.Lanes[0].Curve.P3) * 0.5f;
                int count = 0;
                for (const TrafficRoadData& q : roads)
                    for (const TrafficLaneData& l : q.Lanes)
                        for (const AIVehicleLaneData& e : l.ActiveAIVehicles)
                            if (e.CalculationMode <= 2 &&
                                (l.Curve.position(e.VehicleProgress) - mid).sqrLength() < 70.0f * 70.0f)
                                ++count;
                if (count > most) { most = count; junction = mid; bestRoad = int(ri); }
            }
            // With --queue the monitored point stands just before the junction on its busiest
            // approach, so the cars behind it stop and queue.
            if (queue && bestRoad >= 0) {
                // An approach is a lane of an ordinary road that joins onto the chosen road;
                // RoadID is compared with the index into `roads`, not with IntersectionID.
                // `busiest` holds the car count plus one, so an empty lane scores 1 and beats the
                // starting 0. Lanes with 0, 3 and 3 cars score 1, 4 and 4, and the first of the
                // two fours is kept.
                const TrafficLaneData* approach = nullptr;
                size_t busiest = 0;
                for (const TrafficRoadData& q : roads)
                    for (const TrafficLaneData& l : q.Lanes)
                        for (const JointLaneData& j : l.JointLanes)
                            if (j.RoadID == bestRoad && q.IntersectionID < 0 && l.ActiveAIVehicles.size() + 1 > busiest) {
                                busiest = l.ActiveAIVehicles.size() + 1;
                                approach = &l;
                            }
                if (approach) player->transform().setPosition(approach->Curve.position(0.97f));
            }
            cam->transform().setPosition(junction + Vec3(0, 48, -45));
            cam->transform().lookAt(junction);
        }
        // Shots fall where 180, 120 and 60 frames remain, so a full run writes files 0, 1 and 2,
        // the last a second before the end. A 2-second run has 120 frames and writes two.
        if (f >= frames - 3 * 60 && (frames - f) % 60 == 0) {
            const std::string file = out + "/traffic_view_" + std::to_string(shot++) + ".png";
            if (Status saved = renderer->screenshot(file); saved) std::printf("%s\n", file.c_str());
            else std::fprintf(stderr, "screenshot failed: %s\n", saved.error().c_str());
        }
    }
    std::printf("junction at %.1f %.1f %.1f, cars %d, modes %d %d %d %d\n", double(junction.x), double(junction.y),
                double(junction.z), mgr->TotalAIVehicles, mgr->CalcMode0Count, mgr->CalcMode1Count, mgr->CalcMode2Count,
                mgr->CalcMode3Count);
    return 0;
}
