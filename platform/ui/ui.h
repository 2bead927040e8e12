// Screen-space UI: a retained widget tree made of scene objects.
//
// A Canvas object is the root of a UI tree. Every object under it may carry a UIRect
// (its rectangle, anchored to its parent's) and one graphic (Image or Text); a Button
// on the same object makes it clickable. Objects draw in tree order (a later sibling
// on top of an earlier one, children on top of their parent); inactive objects neither
// draw nor take clicks, and neither do their children.
//
// Menus can be driven without a pointer: the focus moves between buttons (a gamepad, the
// arrow keys) and a ring shows where it is; see "Focus" below. A short notice (a screenshot's
// file name) can be shown over everything for a few seconds.
//
// Coordinates are pixels from the top-left corner, y down. Offsets are in the canvas's
// reference pixels and scale with the window (scale = mix of width and height ratios).
// Drawing uses Dear ImGui draw lists with the UI's one type family (Roboto regular and bold,
// platform/render/ui_fonts.h); headless, layout, clicks and text measuring still work.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Texture;

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;   // top-left corner and size, pixels
    bool contains(Vec2 p) const { return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height; }
};

class Canvas final : public Component {
public:
    Vec2 referenceResolution{1280, 720};
    float matchWidthOrHeight = 0.5f;      // 0: scale with width, 1: with height (log mix between)
    // Scale with the screen's shorter side instead: the reference's shorter side always fits it,
    // so a layout made for 1280x720 gets 720 reference pixels across a portrait screen.
    bool matchShorterSide = false;
    int sortingOrder = 0;                 // canvases draw in increasing order

    float scaleFactor() const;            // screen pixels per reference pixel
    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;
};

// Rectangle inside the parent's rectangle (the screen for a Canvas): the anchors are fractions of
// the parent (0,0 top-left .. 1,1 bottom-right), the offsets move the corners in reference pixels.
// Full stretch: anchors (0,0)-(1,1), offsets 0. A 200x80 box centred: anchors (0.5,0.5) both,
// offsetMin (-100,-40), offsetMax (100,40).
// A rect may carry a second placement used while the screen is taller than wide (portrait).
class UIRect final : public Component {
public:
    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 offsetMin{-50, -50};
    Vec2 offsetMax{50, 50};
    bool hasPortrait = false;
    Vec2 portraitAnchorMin{0.5f, 0.5f};
    Vec2 portraitAnchorMax{0.5f, 0.5f};
    Vec2 portraitOffsetMin{-50, -50};
    Vec2 portraitOffsetMax{50, 50};

    // Sets a fixed-size box at `anchor` with its centre moved by `position` (reference pixels).
    void setBox(Vec2 anchor, Vec2 position, Vec2 size);
    void setStretch(float inset = 0);     // fills the parent, `inset` pixels in from each edge
    // The placement used on a portrait screen, as setBox.
    void setPortraitBox(Vec2 anchor, Vec2 position, Vec2 size);
    // Moves the rect by `delta` reference pixels in both placements.
    void shift(Vec2 delta);
    // The rectangle on screen now (from the canvas and the screen size).
    Rect screenRect() const;
    void reflect(Fields& f) override;
};

enum class FillMethod { None, Horizontal, Vertical, Radial360 };

// A tinted rectangle, optionally textured, optionally filled partially.
class Image final : public Component {
public:
    Color color = Color::white();
    std::shared_ptr<Texture> texture;     // optional; drawn stretched over the rect
    FillMethod fillMethod = FillMethod::None;
    // Horizontal fills from the left, Vertical from the bottom, Radial360 clockwise from the top.
    bool raycastTarget = true;            // takes pointer hits (blocks what lies under it)
    bool enabled = true;
    // Rounded corners of an untextured image, reference pixels (scaled with the canvas; at most
    // half the shorter side, so a thin bar becomes a pill).
    float cornerRadius = 0.0f;
    // The part of the texture drawn (an icon in an atlas), as texture fractions, top-left origin.
    Vec2 uvMin{0, 0};
    Vec2 uvMax{1, 1};
    // Depth of a darker band along the bottom edge of an untextured image, reference pixels:
    // gives buttons a raised look.
    float bevel = 0.0f;

    float fillAmount() const { return m_fillAmount; }
    void setFillAmount(float amount);     // clamped to 0..1 (NaN reads as 0)
    void reflect(Fields& f) override;
    void onFieldsLoaded() override;

private:
    float m_fillAmount = 1.0f;
};

enum class TextAlign { UpperLeft, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight,
                       LowerLeft, LowerCenter, LowerRight };

class Text final : public Component {
public:
    float fontSize = 24.0f;               // reference pixels
    Color color = Color::white();
    TextAlign alignment = TextAlign::MiddleCenter;
    bool bold = false;                    // the family's bold face (titles, buttons)
    bool shadow = false;                  // a soft dark copy below it, for text over the 3D view
    bool raycastTarget = false;
    bool enabled = true;

    const std::string& text() const { return m_text; }
    void setText(std::string_view t) { m_text = std::string(t); }
    // Drawn scale and share of characters shown (AnimatedText drives these; 1 and 1 at rest).
    float displayScale = 1.0f;
    float visibleFraction = 1.0f;
    void reflect(Fields& f) override;

private:
    std::string m_text;
};

namespace ui {
void pointerDown(Vec2 position, int pointerId);
void pointerUp(Vec2 position, int pointerId);
}  // namespace ui

// A click calls `method` on the component named `component` (a behaviour's registered type
// name) of `target`, with `argument` when `hasArgument` is set.
struct ButtonCall {
    Ref<GameObject> target;
    std::string component;
    std::string method;
    std::string argument;
    bool hasArgument = false;
    void reflect(Fields& f);
};

class Button final : public Component {
public:
    std::vector<ButtonCall> onClick;
    bool interactable = true;
    bool enabled = true;
    Color pressedTint{0.78f, 0.78f, 0.78f, 1};   // multiplies the Image on this object while held
    // The menus' focus (ui::focused): whether this button takes it at all, and whether it takes
    // it first when its screen comes up (else the first button in draw order does).
    bool navigable = true;
    bool focusFirst = false;

    // Runs every onClick entry in order (no checks; ui::click does the checks).
    // Returns false when an entry could not be called (each failure logs an error line).
    bool invokeOnClick();
    bool pressed() const { return m_pressed; }
    void reflect(Fields& f) override;

private:
    friend class UiSystem;
    friend void ui::pointerDown(Vec2, int);
    friend void ui::pointerUp(Vec2, int);
    bool m_pressed = false;
};

// "Set the text and play from the start": a short pop-in with a typewriter reveal, on the Text of
// the same object. Runs on unscaled time so it also plays while the game is paused.
class AnimatedText final : public Behaviour {
public:
    float duration = 0.35f;               // seconds of the pop-in
    float revealPerSecond = 60.0f;        // characters per second of the typewriter

    void setTextAndPlay(std::string_view text);
    bool isPlaying() const { return m_playing; }
    void update() override;
    void reflect(Fields& f) override;

private:
    void playText(std::string text) { setTextAndPlay(text); }   // by name (console, buttons)
    bool m_playing = false;
    float m_t = 0;
};

namespace ui {

struct ClickResult {
    bool ok = false;
    std::string reason;                   // why the click was refused (empty when ok)
};

// The console's click: presses the Button on `obj` as a user would. Refused, with the reason, when
// the object (or a parent) is inactive, has no Button, or its button is disabled or not interactable,
// or when it is not under an active Canvas.
ClickResult click(GameObject& obj);
// Same, by scene path.
ClickResult click(std::string_view path);

// Pointer input (mouse or a touch) in screen pixels; the UiSystem feeds these from window events.
// A click happens when the pointer is released over the button it went down on. Each finger is
// its own pointer (pointerId: the finger; the mouse is 0), so holding one button does not stop
// another finger's click.
void pointerDown(Vec2 position);
void pointerMove(Vec2 position);
void pointerUp(Vec2 position);
void pointerDown(Vec2 position, int pointerId);
void pointerMove(Vec2 position, int pointerId);
void pointerUp(Vec2 position, int pointerId);

// Size in screen pixels of `text` drawn at `pixelSize`, wrapped at `wrapWidth` as a Text box
// wraps it (by words; a word longer than the width stands out past it). Measured with the UI's
// fonts on the CPU, so it works headless; (0,0) when no font is installed. `pixelSize` is a
// Text's fontSize times its canvas scale; the family's uiFontSizeFactor() is applied as drawing
// applies it.
Vec2 textSize(std::string_view text, float pixelSize, bool bold, float wrapWidth);
// Whether the text of `t` fits inside `box` (screen pixels) at the canvas scale `scale`.
bool textFits(const Text& t, const Rect& box, float scale);

// Visits every object that draws now, in draw order, with its rect on screen and its canvas's
// scale (for layout checks).
void forEachDrawn(const std::function<void(GameObject&, const Rect&, float scale)>& fn);

// The topmost active UI object under the point that takes hits, or nullptr.
GameObject* hitTest(Vec2 position);
// True while the pointer is down over a UI object that takes hits (input can skip driving then).
bool pointerOverUI();

// ---- Focus: menus without a pointer
//
// Each frame the UiSystem reads the actions "ui.up", "ui.down", "ui.left", "ui.right" and
// "ui.select" of Input's action table (the game binds them to keys and gamepad buttons). Any
// of them, or any gamepad press, shows the focus ring; a pointer or finger going down hides it
// (the focus is kept for the next time). The action that shows the ring does nothing else.
//
// A button can take the focus when a pointer at its middle would click it: active, enabled,
// interactable and navigable, under an active canvas, its middle on the screen, and the topmost
// thing hit there is it or inside it (so a dialog over a menu leaves only its own buttons).
// While the ring shows, the focus is on such a button whenever there is one: when the focused
// button goes, or something covers it, the focus goes to the screen's first button (the one
// marked focusFirst, else the first in draw order), and a covered button takes it back once it
// shows again.
//
// A move goes from the focused button's middle to a button whose middle lies that way (further
// along it by a pixel or more): the one nearest by the distance along the way plus twice the
// distance across it. With none that way, the focus stays. Select clicks the focused button as
// ui::click does.
enum class FocusMove { Up, Down, Left, Right };
// The object of the focused button, or nullptr.
GameObject* focused();
bool focusShown();
// Shows or hides the ring; shown, the focus is placed as above at once.
void showFocus(bool on);
// Puts the focus on `obj`'s button; false (and nothing changes) when it cannot take it now.
bool setFocus(GameObject& obj);
// Moves the focus (showing the ring); false when no button lies that way, or none is focused.
bool moveFocus(FocusMove move);
// Clicks the focused button; refused with the reason when none is focused.
ClickResult pressFocused();
// One frame of the actions above (the UiSystem calls it at the start of each frame).
void navigate();

// ---- Notice: one line over everything, for a few seconds (unscaled time), e.g. where a
// screenshot went. A new notice replaces the one showing.
void showNotice(std::string text, float seconds = 4.0f);
// The notice showing now, or "".
const std::string& notice();

}  // namespace ui

// Lays out and draws every Canvas after the 3D scene (an overlay pass of the Renderer) and turns the
// window's mouse and touch events into clicks. Add it after the Renderer.
class UiSystem final : public Subsystem {
public:
    UiSystem();
    ~UiSystem() override;
    void beginFrame() override;
    void onObjectDestroyed(GameObject& obj) override;
    void draw();                          // the overlay pass (GL only)
};

// Registers Canvas, UIRect, Image, Text, Button, AnimatedText.
void registerUiComponents();

}  // namespace platform
