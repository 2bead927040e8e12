// Lanes near the camera are coloured by the nearest calculation mode of the cars on them
// (grey when empty), each car is a dot in its mode's colour, and a blocked car gets a
// ring in its reason's colour with the reason written by it.
#include "traffic/TrafficDebugView.h"

#include "platform/render/render.h"
#include "platform/ui/overlay.h"

#include <algorithm>
#include <cstdio>

using namespace platform;

namespace traffic {

// Makes one pass over every lane's active entries. The unit is the entry, not the vehicle id, and
// nothing here removes duplicates. The tallies overlap on purpose: one entry can add to its mode,
// to stopped, to blocked and to lane ends at once, so they don't sum to the car count. Only moving
// and stopped split it exactly.
DebugCounts CountForDebug(const MapTrafficData* map, const StableArray<VehicleTrafficData>& cars) {
    DebugCounts c;
    if (!map) return c;
    for (const TrafficRoadData& road : map->RoadData)
        for (const TrafficLaneData& lane : road.Lanes) {
            ++c.lanes;
            if (!lane.ActiveAIVehicles.empty()) ++c.occupiedLanes;
            for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
                ++c.cars;
                // The clamp keeps the index inside the five slots: a mode of 7 lands in slot 4, a
                // negative one in slot 0.
                ++c.perMode[std::clamp(e.CalculationMode, 0, 4)];
                (e.VehicleSpeed > 0 ? c.moving : c.stopped) += 1;
                const int32_t reason = int32_t(e.LastBlockageReason);
                if (reason >= 0 && reason < 3) ++c.blocked[reason];
                if (e.VehicleProgress >= 1) ++c.atLaneEnds;
                if (road.IntersectionID >= 0) ++c.inJunctions;
                // The cast turns a negative id into a huge value, so the single bound check
                // rejects it along with ids past the end of `cars`.
                if (size_t(e.VehicleID) < cars.size() && cars[size_t(e.VehicleID)].IsChangingLane()) ++c.changingLane;
            }
        }
    return c;
}

// Joined by hand without escaping, which holds because each value is an integer and each key a
// fixed literal. The blocked keys rely on slots 0, 1 and 2 being Player, AI and PlayerSiren.
std::string DebugCountsJson(const DebugCounts& c) {
    auto n = [](int32_t v) { return std::to_string(v); };
    return std::string("{\"cars\":") + n(c.cars) + ",\"per_mode\":[" + n(c.perMode[0]) + "," + n(c.perMode[1]) + "," +
           n(c.perMode[2]) + "," + n(c.perMode[3]) + "," + n(c.perMode[4]) + "],\"moving\":" + n(c.moving) +
           ",\"stopped\":" + n(c.stopped) + ",\"blocked\":{\"Player\":" + n(c.blocked[0]) + ",\"AI\":" +
           n(c.blocked[1]) + ",\"PlayerSiren\":" + n(c.blocked[2]) + "},\"at_lane_ends\":" + n(c.atLaneEnds) +
           ",\"in_junctions\":" + n(c.inJunctions) + ",\"changing_lane\":" + n(c.changingLane) +
           ",\"occupied_lanes\":" + n(c.occupiedLanes) + ",\"lanes\":" + n(c.lanes) + "}";
}

namespace {

using BlockageType = TrafficTypes::BlockageType;
using overlay::rgba8;

constexpr float kReach = 220.0f;   // metres from the camera that are drawn

Color modeColour(int mode) {
    switch (mode) {
        case 0: return rgba8(60, 220, 90);      // nearest: green
        case 1: return rgba8(240, 220, 60);     // yellow
        case 2: return rgba8(240, 140, 40);     // orange
        case 3: return rgba8(200, 70, 200);     // far: purple
        default: return rgba8(255, 255, 255);   // not yet classified
    }
}

Color reasonColour(BlockageType b) {
    switch (b) {
        case BlockageType::Player: return rgba8(255, 60, 60);
        case BlockageType::AI: return rgba8(80, 160, 255);
        case BlockageType::PlayerSiren: return rgba8(80, 255, 255);
        default: return rgba8(255, 255, 255);
    }
}

const char* reasonName(BlockageType b) {
    switch (b) {
        case BlockageType::Player: return "Player";
        case BlockageType::AI: return "AI";
        case BlockageType::PlayerSiren: return "PlayerSiren";
        default: return "None";
    }
}

// One lane near the camera: its curve in eight segments, its cars, their reasons.
template <class ToScreen>
void drawLane(const TrafficRoadData& road, const TrafficLaneData& lane, const ToScreen& screen) {
    const LaneCurveCache& c = lane.Curve;
    // Starts one past the last mode, so an empty lane stays at 5 and falls to grey below. Entries
    // in modes 3 and 1 give 1, hence yellow.
    int nearest = 5;
    for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) nearest = std::min(nearest, e.CalculationMode);
    const Color col = nearest <= 4 ? modeColour(nearest) : rgba8(150, 150, 150, 160);
    constexpr int kSegments = 8;
    Vec2 a;
    bool aOk = screen(c.position(0) + Vec3(0, 0.3f, 0), a);
    for (int i = 1; i <= kSegments; ++i) {
        Vec2 b;
        const bool bOk = screen(c.position(float(i) / kSegments) + Vec3(0, 0.3f, 0), b);
        // A segment is drawn only if both its ends project; one with an end behind the camera is
        // dropped whole, not clipped. Junction paths get the thinner line.
        if (aOk && bOk) overlay::line(a, b, col, road.IntersectionID >= 0 ? 1.0f : 2.0f);
        a = b;
        aOk = bOk;
    }
    for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
        Vec2 p;
        if (!screen(c.position(e.VehicleProgress) + Vec3(0, 1.0f, 0), p)) continue;
        overlay::circleFilled(p, 4.0f, modeColour(e.CalculationMode));
        // A car at zero speed with no recorded reason is ringed too, in white with the text
        // "None".
        if (e.LastBlockageReason != BlockageType::None || e.VehicleSpeed <= 0) {
            overlay::circle(p, 8.0f, reasonColour(e.LastBlockageReason), 12, 2.0f);
            overlay::text(Vec2(p.x + 9, p.y - 7), reasonColour(e.LastBlockageReason), reasonName(e.LastBlockageReason));
        }
    }
}

void draw(const DebugViewSource& src) {
    Renderer* r = Renderer::current();
    Camera* cam = Camera::main();
    if (!src.map || !src.cars || !r || r->headless() || !cam) return;
    const Vec3 eye = cam->transform().position();
    // Writes `out` even when it returns false, so callers must test the result before using the
    // point.
    auto screen = [&](Vec3 p, Vec2& out) {
        const Vec3 s = cam->worldToScreenPoint(p);
        out = Vec2(s.x, s.y);
        return s.z > 0.1f;
    };
    for (const TrafficRoadData& road : src.map->RoadData)
        for (const TrafficLaneData& lane : road.Lanes) {
            const LaneCurveCache& c = lane.Curve;
            // Skipped only when both curve ends are out of reach: a lane with ends at 150 m and
            // 400 m is drawn in full.
            if ((c.P0 - eye).length() > kReach && (c.P3 - eye).length() > kReach) continue;
            drawLane(road, lane, screen);
        }
    // Counted over the whole map, not just the lanes within reach, so the text line can report
    // more cars than there are dots.
    const DebugCounts n = CountForDebug(src.map, *src.cars);
    char line[256];
    // Slot 4 is not printed, so the four modes can sum to less than the car total.
    std::snprintf(line, sizeof line,
                  "traffic: %d cars, modes %d/%d/%d/%d, moving %d, stopped %d, blocked Player %d AI %d Siren %d",
                  n.cars, n.perMode[0], n.perMode[1], n.perMode[2], n.perMode[3], n.moving, n.stopped, n.blocked[0],
                  n.blocked[1], n.blocked[2]);
    // Under the HUD's top-left buttons, clear of the fuel gauge, and below a banner that reaches down there.
    const float y = std::max(200.0f, overlay::freeArea().min.y + 8);
    // Leaves 6 units either side of the text: a 400-wide line gets a box from 18 to 430 and is
    // written from 24 to 424.
    overlay::rectFilled(Vec2(18, y), Vec2(18 + overlay::textSize(line).x + 12, y + 22), rgba8(0, 0, 0, 170));
    overlay::text(Vec2(24, y + 4), rgba8(255, 255, 255), line);
}

DebugViewSource (*g_current)() = nullptr;

}  // namespace

void installDebugView(DebugViewSource (*current)()) {
    // Stored before the early return below, so a repeat call on the same renderer swaps the source
    // without adding a second pass.
    g_current = current;
    // Once per renderer: the pass lives as long as the renderer and draws whatever
    // `current` answers.
    static Renderer* installedOn = nullptr;
    Renderer* r = Renderer::current();
    // With no renderer yet, `installedOn` stays as it was, so a later call can still install the
    // pass.
    if (!r || r == installedOn) return;
    installedOn = r;
    // The lambda captures nothing and reads `g_current` on each run, which is how a swapped source
    // takes effect; a null one draws nothing.
    r->addOverlayPass([] {
        if (g_current) draw(g_current());
    });
}

}  // namespace traffic
