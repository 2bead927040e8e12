#include "platform/ui/overlay.h"

#include "platform/render/renderer.h"

#include <imgui.h>

namespace platform::overlay {

namespace {

// The frame's foreground list, or nullptr while no UI draws (headless: no context).
ImDrawList* frontList() { return ImGui::GetCurrentContext() ? ImGui::GetForegroundDrawList() : nullptr; }

// One primitive drawn clipped to the renderer's free area (clear of the advert banner). The
// same clip rectangle each time, so ImGui keeps the primitives in one draw command.
template <class Draw>
void clipped(Draw&& draw) {
    ImDrawList* dl = frontList();
    if (!dl) return;
    const Vec2 lo = freeArea().min, hi = freeArea().max;
    dl->PushClipRect(ImVec2(lo.x, lo.y), ImVec2(hi.x, hi.y), true);
    draw(*dl);
    dl->PopClipRect();
}

ImU32 packed(Color c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

}  // namespace

FreeArea freeArea() {
    FreeArea a;
    if (const Renderer* r = Renderer::current()) r->overlayFreeArea(a.min, a.max);
    else if (ImGui::GetCurrentContext()) a.max = {ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y};
    return a;
}

void line(Vec2 a, Vec2 b, Color colour, float thickness) {
    clipped([&](ImDrawList& dl) { dl.AddLine(ImVec2(a.x, a.y), ImVec2(b.x, b.y), packed(colour), thickness); });
}

void rectFilled(Vec2 min, Vec2 max, Color colour) {
    clipped([&](ImDrawList& dl) { dl.AddRectFilled(ImVec2(min.x, min.y), ImVec2(max.x, max.y), packed(colour)); });
}

void circle(Vec2 centre, float radius, Color colour, int segments, float thickness) {
    clipped([&](ImDrawList& dl) { dl.AddCircle(ImVec2(centre.x, centre.y), radius, packed(colour), segments, thickness); });
}

void circleFilled(Vec2 centre, float radius, Color colour) {
    clipped([&](ImDrawList& dl) { dl.AddCircleFilled(ImVec2(centre.x, centre.y), radius, packed(colour)); });
}

void text(Vec2 at, Color colour, std::string_view s) {
    clipped([&](ImDrawList& dl) { dl.AddText(ImVec2(at.x, at.y), packed(colour), s.data(), s.data() + s.size()); });
}

Vec2 textSize(std::string_view s) {
    if (!ImGui::GetCurrentContext()) return {0, 0};
    const ImVec2 sz = ImGui::CalcTextSize(s.data(), s.data() + s.size());
    return {sz.x, sz.y};
}

}  // namespace platform::overlay
