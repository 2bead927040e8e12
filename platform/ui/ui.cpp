// UI widgets: layout, hit testing, clicks, the menus' focus, the notice, animated text, and
// drawing through ImGui draw lists.
//
// Sections: [widgets] [layout] [clicks] [focus] [notice] [drawing] [measuring] [system]
#include "platform/ui/ui.h"

#include "platform/core/log.h"
#include "platform/input/input.h"
#include "platform/render/backend.h"
#include "platform/render/render.h"
#include "platform/render/ui_fonts.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <optional>

namespace platform {

// ---------------------------------------------------------------- [widgets]

float Canvas::scaleFactor() const {
    // Without a renderer the screen counts as 1280 by 720, the same fallback screenSize() uses, so
    // scale and layout agree in headless runs.
    const Renderer* r = Renderer::current();
    const float w = r ? float(r->screenWidth()) : 1280.0f, h = r ? float(r->screenHeight()) : 720.0f;
    // Reference sides below 1 count as 1, so a zero from a scene cannot divide by zero.
    const float rw = std::max(1.0f, referenceResolution.x), rh = std::max(1.0f, referenceResolution.y);
    // Both shorter sides are compared, whichever way the screen is turned: 1080 by 1920 against a
    // 1280 by 720 reference gives 1080 / 720 = 1.5, and so does 1920 by 1080.
    if (matchShorterSide) return std::max(1.0f, std::min(w, h)) / std::min(rw, rh);
    const float m = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
    // The blend runs on logarithms, so a doubled width and a halved height cancel out at 0.5. With
    // a width ratio of 2, a height ratio of 1 and m = 0.5 the logs are 1 and 0, their middle is
    // 0.5, and the scale is 1.41, not 1.5.
    return std::exp2(mathf::lerpUnclamped(std::log2(w / rw), std::log2(h / rh), m));
}

// walkCanvases() finds its canvases through this registry alone; one that is not in it is neither
// drawn, hit nor searched for focus.
void Canvas::onAttach() { detail::registry<Canvas>().push_back(this); }
void Canvas::onDetach() { detail::unregister(this); }

void Canvas::reflect(Fields& f) {
    Component::reflect(f);
    f("referenceResolution", referenceResolution);
    f("matchWidthOrHeight", matchWidthOrHeight);
    f("matchShorterSide", matchShorterSide);
    f("sortingOrder", sortingOrder);
}

void UIRect::setBox(Vec2 anchor, Vec2 position, Vec2 size) {
    // With both anchors on one point the parent's size moves the box but never resizes it.
    // `position` is the box's centre: position (100, 50) with size (40, 20) gives offsets (80, 40)
    // and (120, 60).
    anchorMin = anchorMax = anchor;
    offsetMin = position - size * 0.5f;
    offsetMax = position + size * 0.5f;
}

void UIRect::setStretch(float inset) {
    // The anchors sit on opposite corners, so the box follows the parent's size. The far offsets
    // are negative because they count from the far edge: an inset of 10 in a parent 400 wide at
    // scale 1 runs from 10 to 390.
    anchorMin = {0, 0};
    anchorMax = {1, 1};
    offsetMin = {inset, inset};
    offsetMax = {-inset, -inset};
}

void UIRect::setPortraitBox(Vec2 anchor, Vec2 position, Vec2 size) {
    // The landscape anchors and offsets stay as they are; place() picks this second set only while
    // the screen is taller than wide.
    hasPortrait = true;
    portraitAnchorMin = portraitAnchorMax = anchor;
    portraitOffsetMin = position - size * 0.5f;
    portraitOffsetMax = position + size * 0.5f;
}

void UIRect::shift(Vec2 d) {
    // Both layouts move, so the shift still holds after the screen turns. Min and max move by the
    // same amount, which keeps the size. The distance is in canvas units, as place() multiplies
    // offsets by the scale.
    offsetMin = offsetMin + d;
    offsetMax = offsetMax + d;
    portraitOffsetMin = portraitOffsetMin + d;
    portraitOffsetMax = portraitOffsetMax + d;
}

void UIRect::reflect(Fields& f) {
    Component::reflect(f);
    f("anchorMin", anchorMin);
    f("anchorMax", anchorMax);
    f("offsetMin", offsetMin);
    f("offsetMax", offsetMax);
    f("hasPortrait", hasPortrait);
    f("portraitAnchorMin", portraitAnchorMin);
    f("portraitAnchorMax", portraitAnchorMax);
    f("portraitOffsetMin", portraitOffsetMin);
    f("portraitOffsetMax", portraitOffsetMax);
}

// NaN has to be caught first, since std::clamp hands it back unchanged. drawImage() relies on a
// value from 0 to 1 for its widths and segment counts.
void Image::setFillAmount(float amount) { m_fillAmount = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f); }

void Image::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", enabled);
    f("color", color);
    f("texture", texture);
    f("fillMethod", fillMethod);
    f("fillAmount", m_fillAmount);
    f("raycastTarget", raycastTarget);
    f("cornerRadius", cornerRadius);
    f("uvMin", uvMin);
    f("uvMax", uvMax);
    f("bevel", bevel);
}

// reflect() exposes m_fillAmount itself, which goes round the range check in the setter; passing
// the value through the setter here brings it back into 0 to 1.
void Image::onFieldsLoaded() { setFillAmount(m_fillAmount); }

void Text::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", enabled);
    f("text", m_text);
    f("fontSize", fontSize);
    f("color", color);
    f("alignment", alignment);
    f("bold", bold);
    f("shadow", shadow);
    f("raycastTarget", raycastTarget);
}

void ButtonCall::reflect(Fields& f) {
    f("target", target);
    f("component", component);
    f("method", method);
    f("argument", argument);
    f("hasArgument", hasArgument);
}

void Button::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", enabled);
    f("interactable", interactable);
    f("onClick", onClick);
    f("pressedTint", pressedTint);
    f("navigable", navigable);
    f("focusFirst", focusFirst);
}

// Runs the calls in list order. One that fails is logged or reported through the result, and those
// after it still run, so false means at least one failed, not that nothing happened. An empty list
// gives true.
bool Button::invokeOnClick() {
    // The path is taken before any handler runs, because the error lines below may be written
    // after a handler has destroyed this button.
    const std::string where = "Button '" + transform().path() + "'";
    bool allOk = true;
    // Copy first: a handler may destroy this button or rewire it.
    const std::vector<ButtonCall> calls = onClick;
    for (const ButtonCall& c : calls) {
        GameObject* target = c.target.get();
        if (!target) {
            log::error(where + ": click target is missing");
            allOk = false;
            continue;
        }
        // This comes before the component lookup, which accepts only a Behaviour. The argument is
        // matched exactly: "True" or a missing argument ends in the error branch and leaves the
        // object as it was.
        if (c.component == "GameObject") {
            // Scenes may switch objects directly: GameObject.SetActive(true|false).
            if ((c.method == "SetActive" || c.method == "setActive") && c.hasArgument &&
                (c.argument == "true" || c.argument == "false" || c.argument == "1" || c.argument == "0")) {
                target->setActive(c.argument == "true" || c.argument == "1");
            } else {
                log::error(where + ": GameObject supports only SetActive(true|false), not " + c.method);
                allOk = false;
            }
            continue;
        }
        // The cast of a null pointer is null too, so a missing component and one that is not a
        // Behaviour end in the same error.
        auto* b = dynamic_cast<Behaviour*>(target->getComponent(c.component));
        if (!b) {
            log::error(where + ": no behaviour " + c.component + " on '" + target->transform().path() + "'");
            allOk = false;
            continue;
        }
        if (!b->callMethod(c.method, c.hasArgument ? MethodArg::of(c.argument) : MethodArg{})) allOk = false;
    }
    return allOk;
}

// Needs a Text on the same object. The new text starts small and with no characters showing, and
// update() takes it from there; a call during a running animation starts over from zero.
void AnimatedText::setTextAndPlay(std::string_view text) {
    Text* t = getComponent<Text>();
    if (!t) {
        log::error("AnimatedText on '" + transform().path() + "' has no Text beside it");
        return;
    }
    t->setText(text);
    // This is the value update() starts its scale from; if the two differ, the text jumps on the
    // first frame.
    t->displayScale = 0.6f;
    t->visibleFraction = 0.0f;
    m_t = 0;
    m_playing = true;
}

void AnimatedText::update() {
    if (!m_playing) return;
    Text* t = getComponent<Text>();
    if (!t) {
        m_playing = false;
        return;
    }
    // Unscaled time keeps the text moving while game time is slowed or stopped.
    m_t += Time::unscaledDeltaTime();
    const float k = duration > 0 ? std::clamp(m_t / duration, 0.0f, 1.0f) : 1.0f;
    // Ease out with a slight overshoot: the text pops a little past full size, then settles.
    const float c1 = 1.70158f, c3 = c1 + 1;
    // The curve gives 0 at k = 0 and 1 at k = 1, and passes 1 in between: at k = 0.5 it is 1 -
    // 0.338 + 0.425 = 1.09, a display scale of about 1.035. The lerp below must be the unclamped
    // one, or that overshoot is cut off.
    const float e = 1 + c3 * std::pow(k - 1, 3.0f) + c1 * std::pow(k - 1, 2.0f);
    t->displayScale = mathf::lerpUnclamped(0.6f, 1.0f, e);
    size_t chars = 0;
    // Counts characters, not bytes: in UTF-8 every byte after a character's first has 10 as its
    // top bits and is skipped. revealEnd() counts the same way, and the two must agree for the
    // reveal to keep its pace.
    for (unsigned char ch : t->text()) chars += (ch & 0xC0) != 0x80;
    // Empty text or a rate of zero or less shows everything at once, which also keeps the division
    // away from zero characters.
    const float reveal = chars == 0 || revealPerSecond <= 0 ? 1.0f : std::min(1.0f, m_t * revealPerSecond / float(chars));
    t->visibleFraction = reveal;
    if (k >= 1 && reveal >= 1) {
        t->displayScale = 1;
        t->visibleFraction = 1;
        m_playing = false;
    }
}

void AnimatedText::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("duration", duration);
    f("revealPerSecond", revealPerSecond);
    f.method("SetTextAndPlay", &AnimatedText::playText);
}

// ---------------------------------------------------------------- [layout]

namespace {

Vec2 screenSize() {
    const Renderer* r = Renderer::current();
    return r ? Vec2{float(r->screenWidth()), float(r->screenHeight())} : Vec2{1280, 720};
}

bool portraitScreen() {
    // A square screen counts as landscape.
    const Vec2 s = screenSize();
    return s.y > s.x;
}

// Anchors are shares of the parent's rect, and offsets are canvas units multiplied by the scale.
// In a parent 1000 wide at x = 0, anchors of 0.5 with offsets -50 and 50 at scale 2 give 400 to
// 600.
Rect place(const Rect& parent, const UIRect& r, float scale) {
    const bool p = r.hasPortrait && portraitScreen();
    const Vec2 aMin = p ? r.portraitAnchorMin : r.anchorMin, aMax = p ? r.portraitAnchorMax : r.anchorMax;
    const Vec2 oMin = p ? r.portraitOffsetMin : r.offsetMin, oMax = p ? r.portraitOffsetMax : r.offsetMax;
    const float x0 = parent.x + parent.width * aMin.x + oMin.x * scale;
    const float y0 = parent.y + parent.height * aMin.y + oMin.y * scale;
    const float x1 = parent.x + parent.width * aMax.x + oMax.x * scale;
    const float y1 = parent.y + parent.height * aMax.y + oMax.y * scale;
    // Edges that cross are swapped, so the size is never negative: an inset of 60 in a parent 100
    // wide gives x0 = 60 and x1 = 40, which becomes x = 40, width 20.
    return {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
}

// The rect of `t` given the chain up to its canvas; the screen when there is no canvas.
Rect rectOf(const Transform& t, const Canvas*& canvasOut) {
    if (const Canvas* c = t.gameObject().getComponent<Canvas>()) {
        // A canvas nested in another one takes its parent's rect (as it draws).
        if (t.parent() && t.parent()->gameObject().getComponentInParent<Canvas>()) {
            const Rect parent = rectOf(*t.parent(), canvasOut);
            canvasOut = c;
            return parent;
        }
        canvasOut = c;
        const Vec2 s = screenSize();
        return {0, 0, s.x, s.y};
    }
    // A root without a canvas stands for the screen, and a UIRect on it is not applied. The null
    // canvas makes the objects below it use scale 1.
    if (!t.parent()) {
        canvasOut = nullptr;
        const Vec2 s = screenSize();
        return {0, 0, s.x, s.y};
    }
    // The parent has to be worked out first: the same call sets canvasOut, which the scale in the
    // last line of this function needs.
    const Rect parent = rectOf(*t.parent(), canvasOut);
    const UIRect* r = t.gameObject().getComponent<UIRect>();
    // An object without a UIRect passes its parent's rect on, so plain grouping objects do not
    // disturb the layout.
    if (!r) return parent;
    return place(parent, *r, canvasOut ? canvasOut->scaleFactor() : 1.0f);
}

// Pre-order walk of every active canvas tree, canvases by sorting order: the draw order.
template <class Fn>
void walkCanvases(Fn fn) {
    // The sort below works on this copy and leaves the registry's own order alone.
    std::vector<Canvas*> canvases;
    for (Canvas* c : detail::registry<Canvas>())
        if (detail::liveAndActive(*c)) canvases.push_back(c);
    // A canvas nested under another canvas draws as part of its parent's tree.
    canvases.erase(std::remove_if(canvases.begin(), canvases.end(),
                                  [](Canvas* c) {
                                      const Transform* p = c->transform().parent();
                                      return p && p->gameObject().getComponentInParent<Canvas>();
                                  }),
                   canvases.end());
    // The sort is stable, so canvases of equal order keep their registry order and do not swap
    // places between frames. Only outermost canvases are left by now, so a nested canvas's
    // sortingOrder has no effect here.
    std::stable_sort(canvases.begin(), canvases.end(), [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    const Vec2 s = screenSize();
    for (Canvas* c : canvases) {
        const float scale = c->scaleFactor();
        // The lambda receives itself as its first argument, since it has no name by which to call
        // itself for the children.
        auto visit = [&](auto&& self, GameObject& g, const Rect& parent) -> void {
            // Leaving here skips the whole subtree, so hiding a parent hides its children from
            // drawing, hit tests and focus alike.
            if (!g.activeSelf() || g.isDestroying()) return;
            Rect r = parent;
            // A UIRect beside a Canvas is ignored: a canvas fills the rect it was handed.
            if (const UIRect* ur = g.getComponent<UIRect>(); ur && !g.getComponent<Canvas>()) r = place(parent, *ur, scale);
            // Parents come before their children and earlier siblings before later ones. hitTest()
            // counts on this order to find the topmost object.
            fn(g, r, scale);
            for (Transform* ch : g.transform().children()) self(self, ch->gameObject(), r);
        };
        visit(visit, c->gameObject(), Rect{0, 0, s.x, s.y});
    }
}

// Decides whether an object stops the pointer. A fully transparent Image lets it through. A Button
// with neither Image nor Text takes hits over its own rect; beside either of them, the Image and
// Text settings decide instead.
bool takesHits(GameObject& g) {
    if (const Image* i = g.getComponent<Image>(); i && i->enabled && i->raycastTarget && i->color.a > 0) return true;
    if (const Text* t = g.getComponent<Text>(); t && t->enabled && t->raycastTarget) return true;
    if (const Button* b = g.getComponent<Button>(); b && !g.getComponent<Image>() && !g.getComponent<Text>()) return b->enabled;
    return false;
}

}  // namespace

Rect UIRect::screenRect() const {
    const Canvas* c = nullptr;
    return rectOf(transform(), c);
}

// ---------------------------------------------------------------- [clicks]

namespace {

// One entry per pointer id, living from pointerDown() to pointerUp(). overUI is settled at the
// press and not updated by later moves.
struct PointerState {
    Ref<Button> pressed;
    Vec2 position;
    bool down = false;
    bool overUI = false;
};
std::map<int, PointerState>& pointers() {
    static std::map<int, PointerState> p;
    return p;
}

// The first Button from the hit object up to its canvas.
Button* buttonFor(GameObject* hit) {
    // The object hit is often a label or icon inside the button, so the search climbs. The canvas
    // object itself is still checked before the loop stops, and a button outside a nested canvas
    // is not reached from within it.
    for (Transform* t = hit ? &hit->transform() : nullptr; t; t = t->parent()) {
        if (Button* b = t->gameObject().getComponent<Button>()) return b;
        if (t->gameObject().getComponent<Canvas>()) break;
    }
    return nullptr;
}

}  // namespace

namespace ui {

// The shared way into a click for pointers, focus and paths. It checks the button's own state and
// gives the first reason against it, but not whether something covers the button: pointerUp() and
// the focus code test that before they call.
ClickResult click(GameObject& obj) {
    // Taken before the handlers run, because the last error may be needed after one of them has
    // destroyed the object.
    const std::string path = obj.transform().path();
    if (obj.isDestroying()) return {false, "'" + path + "' is being destroyed"};
    if (!obj.activeInHierarchy()) return {false, "'" + path + "' is not active"};
    Button* b = obj.getComponent<Button>();
    if (!b) return {false, "'" + path + "' has no Button"};
    if (!b->enabled) return {false, "the Button on '" + path + "' is disabled"};
    if (!b->interactable) return {false, "the Button on '" + path + "' is not interactable"};
    if (!obj.getComponentInParent<Canvas>()) return {false, "'" + path + "' is not under a Canvas"};
    if (!b->invokeOnClick()) return {false, "a click handler of '" + path + "' could not be called"};
    return {true, ""};
}

ClickResult click(std::string_view path) {
    if (GameObject* g = GameObject::find(path)) return click(*g);
    // This second lookup only serves the message, telling a hidden object from a wrong path.
    if (GameObject::findIncludingInactive(path)) return {false, "'" + std::string(path) + "' is not active"};
    return {false, "no object at '" + std::string(path) + "'"};
}

void forEachDrawn(const std::function<void(GameObject&, const Rect&, float)>& fn) {
    walkCanvases([&](GameObject& g, const Rect& r, float scale) { fn(g, r, scale); });
}

// Later objects are drawn over earlier ones, so the last match is the one on top. It need not
// belong to a button: a panel with raycastTarget set blocks the buttons beneath it.
GameObject* hitTest(Vec2 p) {
    GameObject* top = nullptr;
    walkCanvases([&](GameObject& g, const Rect& r, float) {
        if (r.contains(p) && takesHits(g)) top = &g;
    });
    return top;
}

// Answers by where each press began. A drag that starts on a panel stays with the UI after it
// leaves the panel, and one that starts in the scene does not become a UI press by crossing a
// button.
bool pointerOverUI() {
    for (const auto& [id, p] : pointers())
        if (p.down && p.overUI) return true;
    return false;
}

void pointerDown(Vec2 p) { pointerDown(p, 0); }
void pointerMove(Vec2 p) { pointerMove(p, 0); }
void pointerUp(Vec2 p) { pointerUp(p, 0); }

void pointerDown(Vec2 p, int id) {
    showFocus(false);   // a pointer in use: the focus ring goes until the next gamepad or arrow press
    PointerState& s = pointers()[id];
    s.position = p;
    s.down = true;
    GameObject* hit = hitTest(p);
    // Set for whatever object was hit, not just for buttons, so a press on a panel or a disabled
    // button still counts as being over the UI.
    s.overUI = hit != nullptr;
    Button* b = buttonFor(hit);
    if (b && b->enabled && b->interactable) {
        b->m_pressed = true;
        s.pressed = b;
    } else {
        s.pressed = nullptr;
    }
}

void pointerMove(Vec2 p, int id) {
    auto it = pointers().find(id);
    // Moves of an id that is not pressed are dropped, so a hovering mouse makes no entry.
    if (it != pointers().end()) it->second.position = p;
}

void pointerUp(Vec2 p, int id) {
    auto it = pointers().find(id);
    if (it == pointers().end()) return;
    Button* b = it->second.pressed.get();
    // The entry goes before the click is made: the loop below must not count this pointer as still
    // holding the button, and handlers that ask pointerOverUI() no longer see it.
    pointers().erase(it);
    if (!b) return;
    // Another finger may still hold the same button.
    bool stillHeld = false;
    for (const auto& [other, st] : pointers()) stillHeld = stillHeld || st.pressed.get() == b;
    b->m_pressed = stillHeld;
    // Released over the button it went down on: that is a click.
    if (buttonFor(hitTest(p)) != b) return;
    // click() checks the button again, as it may have been disabled since the press. Two fingers
    // released over the same button make two clicks, one for each release.
    const ClickResult r = click(b->gameObject());
    if (!r.ok) log::error("Click refused: " + r.reason);
}

}  // namespace ui

// ---------------------------------------------------------------- [focus]

namespace {

// Hiding the ring leaves `focus` in place, so the next gamepad or arrow press can bring it back on
// the same button.
struct FocusState {
    Ref<Button> focus;
    Ref<Button> covered;   // lost the focus to something drawn over it; takes it back when it shows
    bool shown = false;
};
FocusState& focusState() {
    static FocusState f;
    return f;
}

// The order has to match ui::FocusMove, because navigate() casts an index of this array to that
// enum.
constexpr const char* kMoveActions[4] = {"ui.up", "ui.down", "ui.left", "ui.right"};
constexpr const char* kSelectAction = "ui.select";

Vec2 middle(const Rect& r) { return {r.x + r.width * 0.5f, r.y + r.height * 0.5f}; }

struct Candidate {
    Button* button;
    Rect rect;
};

// Every button that can take the focus now (ui.h), in draw order.
std::vector<Candidate> focusCandidates() {
    std::vector<Candidate> out;
    const Vec2 screen = screenSize();
    walkCanvases([&](GameObject& g, const Rect& r, float) {
        Button* b = g.getComponent<Button>();
        if (!b || !b->enabled || !b->interactable || !b->navigable || r.width <= 0 || r.height <= 0) return;
        const Vec2 m = middle(r);
        // The middle alone decides: a button half off the screen stays reachable while its middle
        // is on it.
        if (m.x < 0 || m.y < 0 || m.x > screen.x || m.y > screen.y) return;
        // Buttons are gathered first and filtered after the walk, since the filter calls
        // hitTest(), a full walk of its own, for each one. The cost grows with the number of
        // buttons times the size of the UI.
        out.push_back({b, r});
    });
    // What a pointer at its middle would press: nothing drawn over it there.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const Candidate& c) { return buttonFor(ui::hitTest(middle(c.rect))) != c.button; }),
              out.end());
    return out;
}

// The result points into `cs` and is good only while that vector lives unchanged.
const Candidate* candidateOf(const std::vector<Candidate>& cs, const Button* b) {
    if (!b) return nullptr;
    for (const Candidate& c : cs)
        if (c.button == b) return &c;
    return nullptr;
}

// Weaker than being a candidate: a button that is covered or not interactable for now still
// passes, which is what lets settleFocus() remember it.
bool stillThere(const Button* b) { return b && !b->gameObject().isDestroying() && b->gameObject().activeInHierarchy(); }

// Keeps the focus on a button that can take it (ui.h): the focused one, a covered one that
// shows again, or the screen's first.
void settleFocus(const std::vector<Candidate>& cs) {
    FocusState& f = focusState();
    Button* cur = f.focus.get();
    Button* covered = f.covered.get();
    if (covered && !stillThere(covered)) {
        f.covered = nullptr;
        covered = nullptr;
    }
    if (candidateOf(cs, cur)) {
        if (covered == cur) f.covered = nullptr;
        return;
    }
    // Tried before a fresh choice, so closing a dialog returns the focus to the button that had
    // it, not to the screen's first one.
    if (candidateOf(cs, covered)) {
        f.focus = covered;
        f.covered = nullptr;
        return;
    }
    // Say a dialog opens over focused button A: A is stored here and the dialog's first button
    // takes the focus. When the dialog closes, that button is no candidate any more and A gets the
    // focus back. One button is remembered, so a second dialog over the first replaces A.
    if (stillThere(cur)) f.covered = cur;   // something is over it, or it cannot be pressed for now
    const Candidate* first = nullptr;
    for (const Candidate& c : cs)
        if (c.button->focusFirst) {
            first = &c;
            break;
        }
    if (!first && !cs.empty()) first = &cs.front();
    // Null when no button can take the focus. The covered one stays remembered, so it can return
    // after a moment with nothing to press.
    f.focus = first ? first->button : nullptr;
}

// Picks the button with the lowest distance along the move plus twice the distance across it.
// Moving right, one 100 to the right and level scores 100, while one 60 to the right and 30 lower
// scores 60 + 60 = 120, so the level one wins. A tie goes to the one drawn first.
bool moveIn(const std::vector<Candidate>& cs, ui::FocusMove move) {
    FocusState& f = focusState();
    const Candidate* from = candidateOf(cs, f.focus.get());
    if (!from) return false;
    const Vec2 m0 = middle(from->rect);
    const Candidate* best = nullptr;
    float bestScore = 0;
    for (const Candidate& c : cs) {
        if (&c == from) continue;
        const Vec2 d = middle(c.rect) - m0;
        const bool vertical = move == ui::FocusMove::Up || move == ui::FocusMove::Down;
        // Screen y grows downwards, so moving up means a negative d.y.
        const float along = move == ui::FocusMove::Up ? -d.y : move == ui::FocusMove::Down ? d.y
                          : move == ui::FocusMove::Left ? -d.x : d.x;
        const float across = std::fabs(vertical ? d.x : d.y);
        // Less than a pixel along the move does not count as that way, which keeps level
        // neighbours out of up and down moves.
        if (along < 1.0f) continue;
        const float score = along + 2.0f * across;
        if (!best || score < bestScore) {
            best = &c;
            bestScore = score;
        }
    }
    // There is no wrap-around: at the edge the focus stays where it is.
    if (!best) return false;
    f.focus = best->button;
    return true;
}

}  // namespace

namespace ui {

GameObject* focused() {
    Button* b = focusState().focus.get();
    return b ? &b->gameObject() : nullptr;
}

bool focusShown() { return focusState().shown; }

void showFocus(bool on) {
    focusState().shown = on;
    // Settles at once, so focused() has an answer without waiting for the next navigate().
    if (on) settleFocus(focusCandidates());
}

bool setFocus(GameObject& obj) {
    const std::vector<Candidate> cs = focusCandidates();
    Button* b = obj.getComponent<Button>();
    // Also refuses an object without a Button, since candidateOf() gives null for a null button.
    // The ring's visibility is left as it was.
    if (!candidateOf(cs, b)) return false;
    focusState().focus = b;
    return true;
}

// Unlike navigate(), this moves on the first call even when the ring was hidden.
bool moveFocus(FocusMove move) {
    focusState().shown = true;
    const std::vector<Candidate> cs = focusCandidates();
    settleFocus(cs);
    return moveIn(cs, move);
}

ClickResult pressFocused() {
    const std::vector<Candidate> cs = focusCandidates();
    // Settling first keeps the press off a button that was covered or disabled since the focus was
    // last looked at. The ring need not be showing.
    settleFocus(cs);
    GameObject* g = focused();
    if (!g) return {false, "no button has the focus"};
    return click(*g);
}

void navigate() {
    FocusState& f = focusState();
    bool moves[4];
    bool any = false;
    // The assignment stands left of the ||, so every entry of moves is filled even once `any` is
    // true; the other way round, later entries would stay unset.
    for (int i = 0; i < 4; ++i) any = (moves[i] = Input::getActionDown(kMoveActions[i])) || any;
    const bool select = Input::getActionDown(kSelectAction);
    any = any || select || Input::gamepadUsedThisFrame();
    const bool wasShown = f.shown;
    if (any) f.shown = true;
    // While the ring is hidden the frame ends here and is spared the hit test for each button.
    if (!f.shown) return;
    const std::vector<Candidate> cs = focusCandidates();
    settleFocus(cs);
    if (!wasShown) return;   // the press that shows the ring does nothing else
    for (int i = 0; i < 4; ++i)
        if (moves[i]) moveIn(cs, FocusMove(i));
    // Comes after the moves, so a direction and select in the same frame press the button just
    // moved to.
    if (select && f.focus.get()) {
        const ClickResult r = click(f.focus->gameObject());
        if (!r.ok) log::error("Select refused: " + r.reason);
    }
}

}  // namespace ui

// ---------------------------------------------------------------- [notice]

namespace {

struct NoticeState {
    std::string text;
    float left = 0;   // seconds, unscaled
};
NoticeState& noticeState() {
    static NoticeState n;
    return n;
}

constexpr float kNoticeFade = 0.4f;   // seconds of fading out at the end

}  // namespace

namespace ui {

// A new notice replaces the one showing; there is no queue. Zero, negative, infinite or NaN
// seconds clear it instead. beginFrame() counts the time down.
void showNotice(std::string text, float seconds) {
    NoticeState& n = noticeState();
    n.text = std::move(text);
    n.left = std::isfinite(seconds) ? std::max(0.0f, seconds) : 0.0f;
    if (n.left <= 0) n.text.clear();
}

const std::string& notice() { return noticeState().text; }

}  // namespace ui

// ---------------------------------------------------------------- [drawing]

namespace {

ImU32 toImColor(Color c) {
    // The clamp matters because a tint is a product and may pass 1. Adding 0.5 rounds to nearest:
    // 0.5 becomes 127.5 + 0.5 = 128.
    auto b = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(b(c.r), b(c.g), b(c.b), b(c.a));
}

void drawImage(ImDrawList* dl, RenderBackend& be, const Image& img, const Rect& r, Color tint, float scale) {
    if (tint.a <= 0 || r.width <= 0 || r.height <= 0) return;
    const ImU32 col = toImColor(tint);
    const float fill = img.fillAmount();
    // The part of the texture to draw, as the backend holds it (icons sit in the font texture).
    Vec2 tMin = img.uvMin, tMax = img.uvMax;
    ImTextureID tex = img.texture ? be.uiTextureRegion(img.texture, tMin, tMax) : nullptr;
    if (img.texture && !tex) return;   // not ready to draw this frame
    ImVec2 a(r.x, r.y), b(r.x + r.width, r.y + r.height), uv0(tMin.x, tMin.y), uv1(tMax.x, tMax.y);
    switch (img.fillMethod) {
    case FillMethod::None: break;
    case FillMethod::Horizontal:
        // The rect and its texture range are cut by the same share, so the picture is uncovered
        // rather than squeezed: 200 pixels at 0.25 draw the left 50 with the left quarter of the
        // texture.
        b.x = r.x + r.width * fill;
        uv1.x = tMin.x + (tMax.x - tMin.x) * fill;
        break;
    case FillMethod::Vertical:
        // Fills from the bottom up, so the top edge moves: a height of 100 at 0.3 starts 70 pixels
        // down and shows the lowest 30 percent of the texture.
        a.y = r.y + r.height * (1 - fill);
        uv0.y = tMax.y - (tMax.y - tMin.y) * fill;
        break;
    case FillMethod::Radial360: {
        if (fill <= 0) return;
        // Without a texture the fan uses the font texture's white pixel, so the vertices show
        // their plain colour.
        const ImTextureID id = tex ? tex : ImGui::GetIO().Fonts->TexID;
        const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
        const int segs = std::max(3, int(64 * fill));
        const ImVec2 c(r.x + r.width * 0.5f, r.y + r.height * 0.5f);
        dl->PushTextureID(id);
        // The counts must match what is written below: a centre plus segs + 1 rim points, and
        // three indices per triangle. At a fill of 0.5 that is 32 segments, 34 vertices and 96
        // indices.
        dl->PrimReserve(segs * 3, segs + 2);
        // Read after PrimReserve(), which may restart the numbering, and before the first
        // PrimWriteVtx(), which advances it.
        const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
        auto uvAt = [&](float px, float py) {
            const float u = (px - r.x) / r.width, v = (py - r.y) / r.height;
            return tex ? ImVec2(tMin.x + (tMax.x - tMin.x) * u, tMin.y + (tMax.y - tMin.y) * v)
                       : white;
        };
        dl->PrimWriteVtx(c, uvAt(c.x, c.y), col);
        for (int i = 0; i <= segs; ++i) {
            // Clockwise from twelve o'clock, to the rect's edge (a square's fill, not a circle's).
            const float ang = 2 * kPi * fill * float(i) / float(segs);
            float dx = std::sin(ang), dy = -std::cos(ang);
            // Scales the point on the unit circle until its larger side is 1, which puts it on the
            // square's edge: at 45 degrees (0.71, -0.71) times 1.41 gives the corner (1, -1). Sine
            // and cosine are never both 0, so the division holds.
            const float k = 1.0f / std::max(std::fabs(dx), std::fabs(dy));
            dx *= k;
            dy *= k;
            const float px = c.x + dx * r.width * 0.5f, py = c.y + dy * r.height * 0.5f;
            dl->PrimWriteVtx(ImVec2(px, py), uvAt(px, py), col);
        }
        for (int i = 0; i < segs; ++i) {
            dl->PrimWriteIdx(base);
            // Triangle i joins the centre, which is vertex 0, to rim points i and i + 1, stored
            // one place later because of the centre.
            dl->PrimWriteIdx(ImDrawIdx(base + i + 1));
            dl->PrimWriteIdx(ImDrawIdx(base + i + 2));
        }
        dl->PopTextureID();
        return;
    }
    }
    // A horizontal or vertical fill of 0 ends here, with nothing drawn.
    if (b.x <= a.x || b.y <= a.y) return;
    // A textured image is drawn as a plain rectangle; cornerRadius and bevel apply only without a
    // texture.
    if (tex) {
        dl->AddImage(tex, a, b, uv0, uv1, col);
        return;
    }
    // The full rect's rounding, so a bar's fill keeps the shape of its track.
    const float round = std::min(img.cornerRadius * scale, std::min(r.width, r.height) * 0.5f);
    // A short fill cannot hold the full rounding: a track 100 by 20 with radius 10, filled to 0.1,
    // is 10 wide and gets a radius of 5.
    const float rr = std::min(round, std::min(b.x - a.x, b.y - a.y) * 0.5f);
    const float bevel = std::min(img.bevel * scale, (b.y - a.y) * 0.3f);
    if (bevel >= 0.5f) {
        // The whole shape in a darker shade, then the face above its bottom band.
        const Color dark{tint.r * 0.62f, tint.g * 0.62f, tint.b * 0.62f, tint.a};
        dl->AddRectFilled(a, b, toImColor(dark), rr);
        dl->AddRectFilled(a, ImVec2(b.x, b.y - bevel), col, rr);
        return;
    }
    dl->AddRectFilled(a, b, col, rr);
}

// How far a typewriter reveal shows: the byte end of the first share of the characters.
size_t revealEnd(const std::string& s, float fraction) {
    if (fraction >= 1) return s.size();
    size_t chars = 0;
    for (unsigned char ch : s) chars += (ch & 0xC0) != 0x80;
    const size_t want = size_t(std::floor(std::clamp(fraction, 0.0f, 1.0f) * float(chars)));
    size_t seen = 0, end = 0;
    while (end < s.size()) {
        if ((static_cast<unsigned char>(s[end]) & 0xC0) != 0x80) {
            // Stops at the first byte of the next character, so the cut never splits one. For
            // "né!" (4 bytes, 3 characters) at 0.67, want is 2 and the loop ends at byte 3, after
            // both bytes of the é.
            if (seen == want) break;
            ++seen;
        }
        ++end;
    }
    return end;
}

void drawText(ImDrawList* dl, RenderBackend& be, const Text& t, const Rect& r, float scale) {
    if (t.text().empty() || t.color.a <= 0) return;
    // Glyphs come from the font made for the size at rest; a pop-in scales them.
    const float rest = std::max(1.0f, t.fontSize * scale * uiFontSizeFactor());
    const float size = std::max(1.0f, rest * t.displayScale);
    auto* font = static_cast<ImFont*>(be.uiFont(rest, t.bold));
    if (!font) return;
    const std::string& s = t.text();
    const size_t end = revealEnd(s, t.visibleFraction);
    const float wrap = std::max(1.0f, r.width);
    // Measures the whole text, not the revealed part, so centred or right-aligned text stays in
    // place while it types out.
    const ImVec2 full = font->CalcTextSizeA(size, FLT_MAX, wrap, s.c_str(), s.c_str() + s.size());
    // The value is read as a 3 by 3 grid, row by row from the top left: 5 gives column 2 and row
    // 1, right-aligned and halfway down. The enum's order must keep to this.
    const int a = int(t.alignment);
    const int col = a % 3, row = a / 3;
    const float x = col == 0 ? r.x : col == 1 ? r.x + (r.width - full.x) * 0.5f : r.x + r.width - full.x;
    const float y = row == 0 ? r.y : row == 1 ? r.y + (r.height - full.y) * 0.5f : r.y + r.height - full.y;
    // Whole pixels keep the glyphs sharp.
    const ImVec2 at(std::round(x), std::round(y));
    if (t.shadow) {
        const float off = std::max(1.0f, std::round(size * 0.06f));
        dl->AddText(font, size, ImVec2(at.x, at.y + off), toImColor(Color{0, 0, 0, 0.55f * t.color.a}), s.c_str(),
                    s.c_str() + end, wrap);
    }
    dl->AddText(font, size, at, toImColor(t.color), s.c_str(), s.c_str() + end, wrap);
}

// The focus ring: a white line around the button, its corners following the button's, with a
// thin dark edge outside it so it reads on light buttons and a light scene alike.
void drawFocusRing(ImDrawList* dl, const Rect& r, float cornerRadius, float scale) {
    const float outset = 5.0f * scale, width = std::max(2.0f, 3.0f * scale);
    // The outset is added to the radius too, so the ring's corners run parallel to the button's.
    const float round = std::min(cornerRadius * scale, std::min(r.width, r.height) * 0.5f) + outset;
    const ImVec2 a(r.x - outset, r.y - outset), b(r.x + r.width + outset, r.y + r.height + outset);
    const float edge = std::max(1.0f, 1.5f * scale);
    dl->AddRect(ImVec2(a.x - edge, a.y - edge), ImVec2(b.x + edge, b.y + edge), IM_COL32(0, 0, 0, 110), round + edge, 0,
                width + edge);
    dl->AddRect(a, b, IM_COL32(255, 255, 255, 240), round, 0, width);
}

// The notice: a dark rounded card low in the middle of the screen, white text, fading out.
void drawNotice(ImDrawList* dl, RenderBackend& be, const std::string& text, float left) {
    const Vec2 screen = screenSize();
    // The notice belongs to no canvas, so it makes its own scale from the shorter side: 1080 gives
    // 1.5, and small screens stop at 0.5.
    const float k = std::max(0.5f, std::min(screen.x, screen.y) / 720.0f);
    const float size = std::max(1.0f, 20.0f * k * uiFontSizeFactor());
    auto* font = static_cast<ImFont*>(be.uiFont(size, false));
    if (!font) return;
    // Full strength until the last 0.4 seconds, then down in a straight line: with 0.1 left it is
    // 0.25.
    const float alpha = std::clamp(left / kNoticeFade, 0.0f, 1.0f);
    const float padX = 20.0f * k, padY = 12.0f * k;
    const float wrap = std::max(1.0f, screen.x - 80.0f * k - 2 * padX);
    const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, wrap, text.c_str(), text.c_str() + text.size());
    const float w = t.x + 2 * padX, h = t.y + 2 * padY;
    const ImVec2 a(std::round((screen.x - w) * 0.5f), std::round(screen.y - h - 72.0f * k));
    dl->AddRectFilled(a, ImVec2(a.x + w, a.y + h), toImColor(Color{0.07f, 0.09f, 0.14f, 0.92f * alpha}), 12.0f * k);
    dl->AddText(font, size, ImVec2(a.x + padX, a.y + padY), toImColor(Color{1, 1, 1, alpha}), text.c_str(),
                text.c_str() + text.size(), wrap);
}

}  // namespace

// ---------------------------------------------------------------- [measuring]

namespace {

// CPU-side copies of the UI's two faces at one size; text is measured by scaling their advances,
// as drawing scales them (glyph advances grow linearly with size, there is no hinting).
constexpr float kMeasureSize = 64.0f;

// This atlas is separate from the backend's fonts, so measuring text does not go through the
// renderer.
struct MeasureFonts {
    ImFontAtlas atlas;
    ImFont* faces[2] = {nullptr, nullptr};
    std::string files[2];
    bool loaded = false;
    // Loads the faces the UI draws with, again when they changed (the font folder setting).
    void sync() {
        // The file names are compared, not the faces, so a face that failed to load is not tried
        // again on each call; a changed name triggers a new load.
        if (loaded && files[0] == uiFontFile(FontWeight::Regular) && files[1] == uiFontFile(FontWeight::Bold)) return;
        loaded = true;
        // Clearing frees the old ImFont objects, so a pointer taken from `faces` must not be kept
        // across calls of measureFonts().
        atlas.Clear();
        for (int w = 0; w < 2; ++w) {
            files[w] = uiFontFile(FontWeight(w));
            faces[w] = nullptr;
            if (files[w].empty()) continue;
            ImFontConfig cfg;
            cfg.OversampleH = cfg.OversampleV = 1;
            faces[w] = addUiFont(atlas, files[w], kMeasureSize, cfg);
        }
        // The advances that measuring needs are there only once the atlas is built.
        if (faces[0] || faces[1]) atlas.Build();
    }
};

MeasureFonts& measureFonts() {
    static MeasureFonts m;
    m.sync();
    return m;
}

}  // namespace

namespace ui {

Vec2 textSize(std::string_view text, float pixelSize, bool bold, float wrapWidth) {
    MeasureFonts& m = measureFonts();
    ImFont* f = m.faces[bold ? 1 : 0];
    // A missing bold face is measured with the regular one. With no face at all the size is {0,
    // 0}, and textFits() then says yes.
    if (!f) f = m.faces[0];
    if (!f || text.empty()) return {0, 0};
    pixelSize *= uiFontSizeFactor();   // as drawText sizes it
    // ImGui takes a wrap width of 0 as no wrapping, so the lower limit of 1 keeps a box without
    // width wrapping, as drawText() does.
    const ImVec2 sz = f->CalcTextSizeA(pixelSize, FLT_MAX, std::max(1.0f, wrapWidth), text.data(), text.data() + text.size());
    return {sz.x, sz.y};
}

bool textFits(const Text& t, const Rect& box, float scale) {
    // The font size factor is left out here because textSize() applies it; adding it would count
    // it twice. The half pixel below forgives rounding.
    const Vec2 sz = textSize(t.text(), std::max(1.0f, t.fontSize * scale), t.bold, box.width);
    return sz.x <= box.width + 0.5f && sz.y <= box.height + 0.5f;
}

}  // namespace ui

// ---------------------------------------------------------------- [system]

namespace {
// The overlay pass and event listener stay registered after a UiSystem is gone. They look here on
// each call and do nothing while it is null.
UiSystem* g_ui = nullptr;
}

UiSystem::UiSystem() {
    g_ui = this;
    Renderer* r = Renderer::current();
    // Without a renderer there is nothing to draw on or listen to, but ui::click() and the focus
    // calls still work.
    if (!r) return;
    r->addOverlayPass([] {
        if (g_ui) g_ui->draw();
    });
    if (Window* w = r->window()) {
        w->addEventListener([w](const SDL_Event& e) {
            if (!g_ui) return;
            // Window coordinates to drawable pixels (they differ on high-density screens).
            int ww = 1, wh = 1;
            SDL_Window* sw = SDL_GetWindowFromID(e.type == SDL_MOUSEMOTION ? e.motion.windowID : e.button.windowID);
            if (sw) SDL_GetWindowSize(sw, &ww, &wh);
            // A window 800 wide with 1600 drawable pixels gives a factor of 2, so a click at x =
            // 100 lands at 200, in the pixels the layout uses.
            const float sx = float(w->width()) / float(std::max(1, ww)), sy = float(w->height()) / float(std::max(1, wh));
            switch (e.type) {
            case SDL_MOUSEBUTTONDOWN:
                // SDL also reports touches as mouse events under this id. Without the check one
                // tap would press twice, as the mouse and as a finger.
                if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
                    ui::pointerDown({float(e.button.x) * sx, float(e.button.y) * sy}, 0);
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
                    ui::pointerUp({float(e.button.x) * sx, float(e.button.y) * sy}, 0);
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.which != SDL_TOUCH_MOUSEID) ui::pointerMove({float(e.motion.x) * sx, float(e.motion.y) * sy}, 0);
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERUP:
            case SDL_FINGERMOTION: {
                // Fingers get ids from 1 up (0 is the mouse).
                const int id = 1 + int(e.tfinger.fingerId & 0x3fffffff);
                // SDL gives finger positions as 0 to 1 across the window, so they are multiplied
                // by the drawable size directly and need no sx or sy.
                const Vec2 at{e.tfinger.x * float(w->width()), e.tfinger.y * float(w->height())};
                if (e.type == SDL_FINGERDOWN) ui::pointerDown(at, id);
                else if (e.type == SDL_FINGERUP) ui::pointerUp(at, id);
                else ui::pointerMove(at, id);
                break;
            }
            default: break;
            }
        });
    }
}

UiSystem::~UiSystem() {
    // Cleared only if it is still this object, as a newer UiSystem may have taken the place. The
    // state reset below is static and would otherwise carry over to the next one.
    if (g_ui == this) g_ui = nullptr;
    pointers().clear();
    focusState() = {};
    noticeState() = {};
}

void UiSystem::beginFrame() {
    // A pressed button that went inactive meanwhile lets go without clicking.
    for (auto& [id, s] : pointers())
        if (Button* b = s.pressed.get(); b && (!b->gameObject().activeInHierarchy() || !b->interactable || !b->enabled)) {
            b->m_pressed = false;
            // The pointer's own entry stays until release, so the press still counts as over the
            // UI; the release finds no button and clicks nothing.
            s.pressed = nullptr;
        }
    NoticeState& n = noticeState();
    if (!n.text.empty() && (n.left -= Time::unscaledDeltaTime()) <= 0) n.text.clear();
    // Click handlers set off by ui.select run inside this call, after stale presses are let go.
    ui::navigate();
}

void UiSystem::onObjectDestroyed(GameObject&) {}

void UiSystem::draw() {
    Renderer* r = Renderer::current();
    if (!r || r->backend().isNull()) return;
    RenderBackend& be = r->backend();
    // The background list lies under ImGui's windows and under the foreground list that the
    // overlay functions draw on, so debug shapes come out above the game's UI.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const GameObject* focus = ui::focusShown() ? ui::focused() : nullptr;
    std::optional<Rect> ring;
    float ringRound = 0, ringScale = 1;
    walkCanvases([&](GameObject& g, const Rect& rect, float scale) {
        // The ring's place is only noted here and drawn after the walk; drawn now, it would be
        // covered by objects that come later.
        if (&g == focus) {
            ring = rect;
            ringScale = scale;
            if (const Image* img = g.getComponent<Image>()) ringRound = img->cornerRadius;
        }
        if (const Image* img = g.getComponent<Image>(); img && img->enabled) {
            Color tint = img->color;
            // A pressed look wins over the greyed one. Both change just the Image on the button's
            // own object: child icons and labels keep their colours.
            if (const Button* b = g.getComponent<Button>(); b && b->pressed()) {
                tint = {tint.r * b->pressedTint.r, tint.g * b->pressedTint.g, tint.b * b->pressedTint.b, tint.a * b->pressedTint.a};
            } else if (b && !b->interactable) {
                tint = {tint.r * 0.6f, tint.g * 0.6f, tint.b * 0.6f, tint.a * 0.8f};
            }
            drawImage(dl, be, *img, rect, tint, scale);
        }
        // Drawn after the Image, so a Text on the same object lies over it.
        if (const Text* t = g.getComponent<Text>(); t && t->enabled) drawText(dl, be, *t, rect, scale);
    });
    // Over everything: the focused button is the topmost thing at its middle anyway.
    if (ring) drawFocusRing(dl, *ring, ringRound, ringScale);
    // Last of all, so the notice covers every canvas and the focus ring.
    if (const NoticeState& n = noticeState(); !n.text.empty()) drawNotice(dl, be, n.text, n.left);
}

void registerUiComponents() {
    registerComponent<Canvas>("Canvas");
    registerComponent<UIRect>("UIRect");
    registerComponent<Image>("Image");
    registerComponent<Text>("Text");
    registerComponent<Button>("Button");
    registerComponent<AnimatedText>("AnimatedText");
}

}  // namespace platform
