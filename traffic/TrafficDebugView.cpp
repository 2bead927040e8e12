// The traffic debug view: drawn over the picture while the manager's DebugView is
// set (F3 in the game). Lanes near the camera are coloured by the nearest calculation
// mode of the cars on them (grey when empty), each car is a dot in its mode's colour,
// and a blocked car gets a ring in its reason's colour with the reason written by it.
#include "traffic/TrafficDebugView.h"

#include "platform/render/render.h"
#include "traffic/TrafficLaneManager.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

using namespace platform;

namespace traffic {

namespace {

constexpr float kReach = 220.0f;   // metres from the camera that are drawn

ImU32 modeColour(int mode) {
    switch (mode) {
        case 0: return IM_COL32(60, 220, 90, 255);     // nearest: green
        case 1: return IM_COL32(240, 220, 60, 255);    // yellow
        case 2: return IM_COL32(240, 140, 40, 255);    // orange
        case 3: return IM_COL32(200, 70, 200, 255);    // far: purple
        default: return IM_COL32(255, 255, 255, 255);  // not yet classified
    }
}

ImU32 reasonColour(TrafficLaneManager::BlockageType b) {
    switch (b) {
        case TrafficLaneManager::BlockageType::Player: return IM_COL32(255, 60, 60, 255);
        case TrafficLaneManager::BlockageType::AI: return IM_COL32(80, 160, 255, 255);
        case TrafficLaneManager::BlockageType::PlayerSiren: return IM_COL32(80, 255, 255, 255);
        default: return IM_COL32(255, 255, 255, 255);
    }
}

const char* reasonName(TrafficLaneManager::BlockageType b) {
    switch (b) {
        case TrafficLaneManager::BlockageType::Player: return "Player";
        case TrafficLaneManager::BlockageType::AI: return "AI";
        case TrafficLaneManager::BlockageType::PlayerSiren: return "PlayerSiren";
        default: return "None";
    }
}

void draw() {
    TrafficLaneManager* mgr = TrafficLaneManager::Instance;
    Renderer* r = Renderer::current();
    Camera* cam = Camera::main();
    if (!mgr || !mgr->DebugView || !mgr->ActiveMapTrafficData || !r || r->headless() || !cam) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const Vec3 eye = cam->transform().position();
    auto screen = [&](Vec3 p, ImVec2& out) {
        const Vec3 s = cam->worldToScreenPoint(p);
        out = ImVec2(s.x, s.y);
        return s.z > 0.1f;
    };
    for (const TrafficRoadData& road : mgr->ActiveMapTrafficData->RoadData)
        for (const TrafficLaneData& lane : road.Lanes) {
            const LaneCurveCache& c = lane.Curve;
            if ((c.P0 - eye).length() > kReach && (c.P3 - eye).length() > kReach) continue;
            int nearest = 5;
            for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) nearest = std::min(nearest, e.CalculationMode);
            const ImU32 col = nearest <= 4 ? modeColour(nearest) : IM_COL32(150, 150, 150, 160);
            constexpr int kSegments = 8;
            ImVec2 a;
            bool aOk = screen(c.position(0) + Vec3(0, 0.3f, 0), a);
            for (int i = 1; i <= kSegments; ++i) {
                ImVec2 b;
                const bool bOk = screen(c.position(float(i) / kSegments) + Vec3(0, 0.3f, 0), b);
                if (aOk && bOk) dl->AddLine(a, b, col, road.IntersectionID >= 0 ? 1.0f : 2.0f);
                a = b;
                aOk = bOk;
            }
            for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
                ImVec2 p;
                if (!screen(c.position(e.VehicleProgress) + Vec3(0, 1.0f, 0), p)) continue;
                dl->AddCircleFilled(p, 4.0f, modeColour(e.CalculationMode));
                if (e.LastBlockageReason != TrafficLaneManager::BlockageType::None || e.VehicleSpeed <= 0) {
                    dl->AddCircle(p, 8.0f, reasonColour(e.LastBlockageReason), 12, 2.0f);
                    dl->AddText(ImVec2(p.x + 9, p.y - 7), reasonColour(e.LastBlockageReason),
                                reasonName(e.LastBlockageReason));
                }
            }
        }
    const TrafficLaneManager::DebugCounts n = mgr->CountForDebug();
    char line[256];
    std::snprintf(line, sizeof line,
                  "traffic: %d cars, modes %d/%d/%d/%d, moving %d, stopped %d, blocked Player %d AI %d Siren %d",
                  n.cars, n.perMode[0], n.perMode[1], n.perMode[2], n.perMode[3], n.moving, n.stopped, n.blocked[0],
                  n.blocked[1], n.blocked[2]);
    // Under the HUD's top-left buttons, clear of the fuel gauge.
    const float y = 200;
    dl->AddRectFilled(ImVec2(18, y), ImVec2(18 + ImGui::CalcTextSize(line).x + 12, y + 22), IM_COL32(0, 0, 0, 170));
    dl->AddText(ImVec2(24, y + 4), IM_COL32(255, 255, 255, 255), line);
}

}  // namespace

void installDebugView() {
    // Once per renderer: the pass lives as long as the renderer and draws whichever
    // manager is current.
    static Renderer* installedOn = nullptr;
    Renderer* r = Renderer::current();
    if (!r || r == installedOn) return;
    installedOn = r;
    r->addOverlayPass([] { draw(); });
}

}  // namespace traffic
