// Immediate-mode drawing over the picture, for debug views (the traffic view, F3):
// lines, circles, filled rectangles and text at screen positions, in pixels from the
// top-left corner, y down, in front of everything the UI draws but the advert banner, which
// they keep clear of.
//
// Call these inside a renderer overlay pass (Renderer::addOverlayPass): the passes run
// while the frame's UI is drawn, and what they draw shows in that frame only. Without a
// window (headless) nothing is drawn. Text uses the UI's default face and size.
#pragma once

#include "platform/core/math.h"

#include <string_view>

namespace platform::overlay {

// A colour from 0..255 channels.
constexpr Color rgba8(int r, int g, int b, int a = 255) {
    return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
}

// Where the overlays draw: what falls outside is cut away. The screen, but for the band of an
// advert banner (Renderer::overlayFreeArea); {0, 0} to {0, 0} without a window.
struct FreeArea {
    Vec2 min, max;
};
FreeArea freeArea();

void line(Vec2 a, Vec2 b, Color colour, float thickness = 1.0f);
void rectFilled(Vec2 min, Vec2 max, Color colour);
// segments 0: as many as the radius needs.
void circle(Vec2 centre, float radius, Color colour, int segments = 0, float thickness = 1.0f);
void circleFilled(Vec2 centre, float radius, Color colour);
void text(Vec2 at, Color colour, std::string_view s);   // `at`: the text's top-left corner
Vec2 textSize(std::string_view s);                       // {0, 0} without a window

}  // namespace platform::overlay
