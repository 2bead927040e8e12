#include "ui_build.h"

#include "platform/ui/ui.h"

namespace content::ui {

using namespace platform;

namespace {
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
    g->addComponent<Canvas>()->sortingOrder = sortingOrder;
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
            float fontSize, Color color) {
    GameObject* g = node(name, parent, true);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    Text* t = g->addComponent<Text>();
    t->setText(text);
    t->fontSize = fontSize;
    t->color = color;
    return t;
}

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

void addCall(GameObject* b, GameObject* target, const std::string& component, const std::string& method,
             const std::string* argument) {
    Button* btn = b->getComponent<Button>();
    ButtonCall call;
    call.target = target;
    call.component = component;
    call.method = method;
    if (argument) {
        call.argument = *argument;
        call.hasArgument = true;
    }
    btn->onClick.push_back(call);
}

GameObject* button(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                   const std::string& caption, GameObject* target, const std::string& component,
                   const std::string& method, const std::string* argument, Color color) {
    GameObject* g = box(name, parent, anchor, pos, size, color);
    g->addComponent<Button>();
    if (target) addCall(g, target, component, method, argument);
    Text* t = label("Caption", g, kCenter, {0, 0}, size, caption, size.y > 60 ? 30 : 22);
    t->raycastTarget = false;
    return g;
}

}  // namespace content::ui
