// Helpers for building user-interface trees in code (the scenes tool and the
// tests that want a real-looking HUD). Every widget is a scene object with a
// UIRect; sizes and positions are in the canvas's reference pixels (1280x720).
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

// A canvas root.
GameObject* canvas(const std::string& name, int sortingOrder = 0);
// An empty object stretched over its parent.
GameObject* group(const std::string& name, GameObject* parent, bool active = true);
// A full-parent tinted panel.
GameObject* panel(const std::string& name, GameObject* parent, Color color, bool active = true);
// Corner rounding of boxes and buttons, reference pixels.
inline constexpr float kCorner = 14.0f;
// A fixed-size tinted box, with rounded corners.
GameObject* box(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, Color color,
                bool active = true);
platform::Text* label(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                      const std::string& text, float fontSize = 28, Color color = Color::white());
platform::Image* gauge(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, Color color,
                       float fill = 1.0f);
// A button with a caption; a click calls `method` on `component` of `target`.
GameObject* button(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                   const std::string& caption, GameObject* target, const std::string& component,
                   const std::string& method, const std::string* argument = nullptr,
                   Color color = Color{0.16f, 0.45f, 0.85f, 1});
// Adds one more call to a button made by button().
void addCall(GameObject* button, GameObject* target, const std::string& component, const std::string& method,
             const std::string* argument = nullptr);

}  // namespace content::ui
