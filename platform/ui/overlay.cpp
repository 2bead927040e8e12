#include "platform/ui/overlay.h"

#include <imgui.h>

namespace platform::overlay {

namespace {

// The frame's foreground list, or nullptr while no UI draws (headless: no context).
ImDrawList* frontList() { return ImGui::GetCurrentContext() ? ImGui::GetForegroundDrawList() : nullptr; }

ImU32 packed(Color c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

}  // namespace

void line(Vec2 a, Vec2 b, Color colour, float thickness) {
    if (ImDrawList* dl = frontList()) dl->AddLine(ImVec2(a.x, a.y), ImVec2(b.x, b.y), packed(colour), thickness);
}

void rectFilled(Vec2 min, Vec2 max, Color colour) {
    if (ImDrawList* dl = frontList()) dl->AddRectFilled(ImVec2(min.x, min.y), ImVec2(max.x, max.y), packed(colour));
}

void circle(Vec2 centre, float radius, Color colour, int segments, float thickness) {
    if (ImDrawList* dl = frontList()) dl->AddCircle(ImVec2(centre.x, centre.y), radius, packed(colour), segments, thickness);
}

void circleFilled(Vec2 centre, float radius, Color colour) {
    if (ImDrawList* dl = frontList()) dl->AddCircleFilled(ImVec2(centre.x, centre.y), radius, packed(colour));
}

void text(Vec2 at, Color colour, std::string_view s) {
    if (ImDrawList* dl = frontList()) dl->AddText(ImVec2(at.x, at.y), packed(colour), s.data(), s.data() + s.size());
}

Vec2 textSize(std::string_view s) {
    if (!ImGui::GetCurrentContext()) return {0, 0};
    const ImVec2 sz = ImGui::CalcTextSize(s.data(), s.data() + s.size());
    return {sz.x, sz.y};
}

}  // namespace platform::overlay
