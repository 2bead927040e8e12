/*
 * Builds the pieces of a user-interface tree as live scene objects, each widget starting from one
 * shared creation step and then gaining its layout and drawing components. Richer widgets are made
 * from simpler ones: an icon button is a button with a picture, and a button is a box with a label
 * inside. Builders that return a Text or Image hand back the component, so the object is reached
 * through it. Parents have to exist before their children, and clicks are stored as target,
 * component name and method name, not as function pointers.
 */
#include "ui_build.h"

#include "icons.h"

#include "platform/render/render.h"
#include "platform/ui/ui.h"

namespace content::ui {

using namespace platform;

namespace {
// A null parent leaves the object a root, which is how canvas() uses it.
GameObject* node(const std::string& name, GameObject* parent, bool active) {
    GameObject* g = GameObject::create(name);
    g->setLayer(5);   // UI
    if (parent) g->transform().setParent(&parent->transform(), false);
    g->setActive(active);
    return g;
}
}  // namespace

GameObject* canvas(const std::string& name, int sortingOrder) {
    GameObject* g = node(name, nullptr, true);
    auto* c = g->addComponent<Canvas>();
    c->sortingOrder = sortingOrder;
    c->matchShorterSide = true;
    return g;
}

GameObject* group(const std::string& name, GameObject* parent, bool active) {
    GameObject* g = node(name, parent, active);
    g->addComponent<UIRect>()->setStretch();
    return g;
}

GameObject* panel(const std::string& name, GameObject* parent, Color color, bool active) {
    GameObject* g = group(name, parent, active);
    Image* img = g->addComponent<Image>();
    img->color = color;
    return g;
}

// Leaves the image's raycastTarget at its default, unlike gauge() and icon(); button() builds on
// this image.
GameObject* box(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, Color color,
                bool active) {
    GameObject* g = node(name, parent, active);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    Image* img = g->addComponent<Image>();
    img->color = color;
    img->cornerRadius = kCorner;
    return g;
}

Text* label(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, const std::string& text,
            float fontSize, Color color, bool bold) {
    GameObject* g = node(name, parent, true);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    Text* t = g->addComponent<Text>();
    t->setText(text);
    t->fontSize = fontSize;
    t->color = color;
    t->bold = bold;
    return t;
}

Text* title(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, const std::string& text,
            float fontSize, Color color) {
    Text* t = label(name, parent, anchor, pos, size, text, fontSize, color, true);
    t->shadow = true;
    return t;
}

// The radius is half the height, so a gauge 20 high gets corners of 10 and fully round ends.
Image* gauge(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, Color color, float fill) {
    GameObject* g = node(name, parent, true);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    Image* img = g->addComponent<Image>();
    img->color = color;
    img->fillMethod = FillMethod::Horizontal;
    img->raycastTarget = false;
    img->cornerRadius = size.y * 0.5f;   // a pill, like the track under it
    img->setFillAmount(fill);
    return img;
}

Image* icon(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, const std::string& iconName,
            Color color) {
    GameObject* g = node(name, parent, true);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    Image* img = g->addComponent<Image>();
    img->texture = Texture::loadAsset(content::icons::kAtlas);
    const content::icons::Cell c = content::icons::cell(iconName);
    const float w = float(content::icons::atlasWidth()), h = float(content::icons::atlasHeight());
    // Turns the cell's pixels into fractions of the atlas. A 64-pixel cell at (128, 64) in a
    // 512x256 atlas runs from (0.25, 0.25) to (0.375, 0.5).
    img->uvMin = {float(c.x) / w, float(c.y) / h};
    img->uvMax = {float(c.x + c.size) / w, float(c.y + c.size) / h};
    img->color = color;
    img->raycastTarget = false;
    return img;
}

// The object must already carry a Button. Calls are appended, so the one given to button() stays
// first in the list.
void addCall(GameObject* b, GameObject* target, const std::string& component, const std::string& method,
             const std::string* argument) {
    Button* btn = b->getComponent<Button>();
    ButtonCall call;
    call.target = target;
    call.component = component;
    call.method = method;
    // Null means no argument, while a pointer to an empty string still counts as one.
    if (argument) {
        call.argument = *argument;
        call.hasArgument = true;
    }
    btn->onClick.push_back(call);
}

// Steps by height, lower bounds included: 76 gives 30, 60 gives 24 and 55 gives 22.
float captionSize(float h) { return h >= 76 ? type::kButton : h >= 56 ? 24.0f : type::kCaption; }

GameObject* button(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                   const std::string& caption, GameObject* target, const std::string& component,
                   const std::string& method, const std::string* argument, Color color) {
    GameObject* g = box(name, parent, anchor, pos, size, color);
    g->getComponent<Image>()->bevel = kBevel;
    g->addComponent<Button>();
    // With no target the button starts with an empty click list, which addCall() can fill later.
    if (target) addCall(g, target, component, method, argument);
    // Centred on the face, above the lower edge.
    const bool onGold = color.r == colour::kGold.r && color.g == colour::kGold.g && color.b == colour::kGold.b;
    // The label is shortened by the bevel and raised by half of it: on a 200x80 button it is
    // 184x75, moved by -2.5, leaving the bottom 5 free. The dark text needs an exact match with
    // kGold's red, green and blue; alpha is ignored, and a slightly different gold gets white
    // text.
    Text* t = label("Caption", g, kCenter, {0, -kBevel * 0.5f}, {size.x - 16, size.y - kBevel}, caption,
                    captionSize(size.y), onGold ? colour::kOnGold : colour::kText, true);
    // Keeps the caption from taking the pointer in place of the button beneath it.
    t->raycastTarget = false;
    return g;
}

GameObject* iconButton(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                       const std::string& iconName, const std::string& labelText, GameObject* target,
                       const std::string& component, const std::string& method, Color color) {
    GameObject* g = button(name, parent, anchor, pos, size, labelText, target, component, method, nullptr, color);
    // Replaces whatever alpha the caller's colour had.
    g->getComponent<Image>()->color.a = 0.92f;
    // Relies on the child name set in button(). Only the Text component is switched off, so its
    // string can still be read.
    g->transform().find("Caption")->gameObject().getComponent<Text>()->enabled = false;
    // Sized from the shorter side, so the icon stays square: a 100x80 button gets 46.4.
    const float side = std::min(size.x, size.y) * 0.58f;
    icon("Icon", g, kCenter, {0, -kBevel * 0.5f}, {side, side}, iconName);
    return g;
}

// Needs a UIRect on the object, which every builder here except canvas() adds.
void portrait(GameObject* g, Vec2 anchor, Vec2 pos, Vec2 size) {
    g->getComponent<UIRect>()->setPortraitBox(anchor, pos, size);
}

}  // namespace content::ui
