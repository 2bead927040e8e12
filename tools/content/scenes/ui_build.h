// Helpers for building user-interface trees in code (the scenes tool and the
// tests that want a real-looking HUD). Every widget is a scene object with a
// UIRect; sizes and positions are in the canvas's reference pixels: 1280x720
// on a landscape screen, 720 across a portrait one (canvases scale with the
// screen's shorter side). One palette and one type scale serve every screen.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <string>

namespace platform {
class Text;
class Image;
class Button;
}  // namespace platform

namespace content::ui {

using platform::Color;
using platform::GameObject;
using platform::Vec2;

// Anchor points as fractions of the parent: (0,0) top left, (1,1) bottom right.
inline constexpr Vec2 kTopLeft{0, 0}, kTop{0.5f, 0}, kTopRight{1, 0}, kLeft{0, 0.5f}, kCenter{0.5f, 0.5f},
    kRight{1, 0.5f}, kBottomLeft{0, 1}, kBottom{0.5f, 1}, kBottomRight{1, 1};

// The palette.
namespace colour {
inline constexpr Color kPanel{0.07f, 0.09f, 0.14f, 0.9f};      // panels and cards
inline constexpr Color kPanelSolid{0.07f, 0.09f, 0.14f, 1};    // full-screen panels
inline constexpr Color kTrack{0, 0, 0, 0.5f};                  // under gauges and bars
inline constexpr Color kDim{0.02f, 0.03f, 0.05f, 0.68f};       // behind dialogs
inline constexpr Color kBlue{0.16f, 0.48f, 0.95f, 1};          // neutral actions
inline constexpr Color kGreen{0.13f, 0.7f, 0.36f, 1};          // go: play, select, continue
inline constexpr Color kRed{0.9f, 0.27f, 0.27f, 1};            // quit, yes-quit
inline constexpr Color kGold{1.0f, 0.77f, 0.2f, 1};            // coins, buy, records
inline constexpr Color kPurple{0.53f, 0.33f, 0.93f, 1};        // rewarded videos
inline constexpr Color kSlate{0.23f, 0.27f, 0.35f, 1};         // secondary buttons
inline constexpr Color kText{1, 1, 1, 1};
inline constexpr Color kMuted{0.76f, 0.8f, 0.88f, 1};          // captions
inline constexpr Color kOnGold{0.17f, 0.11f, 0.02f, 1};        // text on gold buttons
}  // namespace colour

// The type scale, reference pixels (at least 11 points on a phone at the smallest size).
namespace type {
inline constexpr float kTitle = 60;
inline constexpr float kHeading = 40;
inline constexpr float kButton = 30;
inline constexpr float kBody = 26;
inline constexpr float kCaption = 22;
}  // namespace type

// Corner rounding of boxes and buttons, and the depth of a button's lower edge, reference pixels.
inline constexpr float kCorner = 16.0f;
inline constexpr float kBevel = 5.0f;

// A canvas root (scales with the screen's shorter side).
GameObject* canvas(const std::string& name, int sortingOrder = 0);
// An empty object stretched over its parent.
GameObject* group(const std::string& name, GameObject* parent, bool active = true);
// A full-parent tinted panel.
GameObject* panel(const std::string& name, GameObject* parent, Color color, bool active = true);
// A fixed-size tinted box, with rounded corners.
GameObject* box(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, Color color,
                bool active = true);
platform::Text* label(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                      const std::string& text, float fontSize = type::kBody, Color color = colour::kText,
                      bool bold = false);
// A bold title with a soft shadow.
platform::Text* title(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                      const std::string& text, float fontSize = type::kTitle, Color color = colour::kText);
platform::Image* gauge(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, Color color,
                       float fill = 1.0f);
// An icon of the atlas (tools/content/ui/icons.h), tinted.
platform::Image* icon(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                      const std::string& iconName, Color color = colour::kText);
// A button with a caption ("Caption"); a click calls `method` on `component` of `target`.
GameObject* button(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                   const std::string& caption, GameObject* target, const std::string& component,
                   const std::string& method, const std::string* argument = nullptr, Color color = colour::kBlue);
// A button that shows an icon; its caption keeps the label (read by tests and the console)
// but is not drawn.
GameObject* iconButton(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                       const std::string& iconName, const std::string& label, GameObject* target,
                       const std::string& component, const std::string& method, Color color = colour::kSlate);
// Adds one more call to a button made by button().
void addCall(GameObject* button, GameObject* target, const std::string& component, const std::string& method,
             const std::string* argument = nullptr);
// Where `g` goes on a portrait screen (as box(): anchor, centre offset, size).
void portrait(GameObject* g, Vec2 anchor, Vec2 pos, Vec2 size);
// The caption size that suits a button of this height.
float captionSize(float buttonHeight);

}  // namespace content::ui
