/*
 * Builds the options menu as a tree of UI objects in code, then keeps that tree in step with the
 * stored settings. Clicks arrive by method name through the table in reflect(); the methods that
 * change something go through game::options and finish in refresh(), which rereads the settings
 * and repaints captions, gauges and colours, so a refused change leaves the old value showing. The
 * one mode is m_waiting: it equals Slot::Count except while a driving key is awaited, when
 * update() turns the next press into an assignment. build() has to run before refresh() has
 * widgets to paint.
 */
#include "game/OptionsMenu.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace platform;
namespace opt = game::options;

OptionsMenu* OptionsMenu::instance = nullptr;

namespace {

// The game's UI look (the scenes tool's palette and type scale): dark rounded panels,
// bold capital captions on bevelled buttons, reference pixels of a 1280x720 canvas.
constexpr Color kPanel{0.07f, 0.09f, 0.14f, 0.96f};
constexpr Color kDim{0.02f, 0.03f, 0.05f, 0.68f};
constexpr Color kCard{0.11f, 0.13f, 0.19f, 1};
constexpr Color kTrack{0, 0, 0, 0.5f};
constexpr Color kBlue{0.16f, 0.48f, 0.95f, 1};
constexpr Color kGreen{0.13f, 0.7f, 0.36f, 1};
constexpr Color kGold{1.0f, 0.77f, 0.2f, 1};
constexpr Color kSlate{0.23f, 0.27f, 0.35f, 1};
constexpr Color kText{1, 1, 1, 1};
constexpr Color kMuted{0.76f, 0.8f, 0.88f, 1};
constexpr Color kOnGold{0.17f, 0.11f, 0.02f, 1};
constexpr float kCorner = 16, kBevel = 5;
constexpr Vec2 kTop{0.5f, 0}, kTopLeft{0, 0}, kCenter{0.5f, 0.5f}, kLeft{0, 0.5f};
constexpr int kUiLayer = 5;

GameObject* node(const std::string& name, GameObject* parent, bool active = true) {
    GameObject* g = GameObject::create(name);
    g->setLayer(kUiLayer);
    if (parent) g->transform().setParent(&parent->transform(), false);
    g->setActive(active);
    return g;
}

GameObject* box(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, Color color) {
    GameObject* g = node(name, parent);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    Image* img = g->addComponent<Image>();
    img->color = color;
    img->cornerRadius = kCorner;
    return g;
}

Text* label(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, const std::string& text,
            float fontSize, Color color, bool bold, TextAlign align = TextAlign::MiddleCenter) {
    GameObject* g = node(name, parent);
    g->addComponent<UIRect>()->setBox(anchor, pos, size);
    Text* t = g->addComponent<Text>();
    t->setText(text);
    t->fontSize = fontSize;
    t->color = color;
    t->bold = bold;
    t->alignment = align;
    return t;
}

// A bevelled button whose click calls `method` (with `argument` when given) on the menu.
GameObject* button(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                   const std::string& caption, GameObject* target, const std::string& method,
                   const std::string* argument = nullptr, Color color = kBlue, float fontSize = 0) {
    // box() has already put the Image on the object, which is why the next line can fetch it
    // without a check.
    GameObject* g = box(name, parent, anchor, pos, size, color);
    g->getComponent<Image>()->bevel = kBevel;
    Button* b = g->addComponent<Button>();
    ButtonCall call;
    call.target = target;
    // The click is resolved by strings: this one must match the name the component is registered
    // under in registerGameComponents(), and `method` must match an entry in reflect().
    call.component = "OptionsMenu";
    call.method = method;
    if (argument) {
        call.argument = *argument;
        call.hasArgument = true;
    }
    b->onClick.push_back(call);
    // An explicit size wins; otherwise the height decides. A 58-high row control and the 60-high
    // BACK button both get 24, a button of 76 or more gets 30, and one below 56 gets 22.
    const float size_ = fontSize > 0 ? fontSize : size.y >= 76 ? 30.0f : size.y >= 56 ? 24.0f : 22.0f;
    // The box is shortened by the bevel and raised by half of it (y grows downwards), which
    // centres the caption on the face above the bevelled edge instead of on the whole button.
    Text* t = label("Caption", g, kCenter, {0, -kBevel * 0.5f}, {size.x - 12, size.y - kBevel}, caption, size_,
                    kText, true);
    // The caption lies over the button's face, so it must not catch the pointer itself.
    t->raycastTarget = false;
    return g;
}

// Works only on what button() made: it looks for the child called "Caption", so the two names have
// to stay the same. Null is accepted because callers pass the result of Ref::get() straight in.
void setCaption(GameObject* b, const std::string& text, Color face) {
    if (!b) return;
    if (Image* img = b->getComponent<Image>()) img->color = face;
    if (Transform* c = b->transform().find("Caption"))
        if (Text* t = c->gameObject().getComponent<Text>()) {
            t->setText(text);
            // Gold is the one light face in use, so it takes dark text and the rest take white.
            // Red and green are enough to tell it from the other faces of the palette.
            t->color = face.r == kGold.r && face.g == kGold.g ? kOnGold : kText;
        }
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast first.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Column geometry: a row's label at the left, its control in the rest.
constexpr float kColumnWidth = 560, kColumnHeight = 500;
// Rows are placed by their centres. Row 5, the last one used, is centred at 78 + 5 * 72 = 438 and
// ends at 467, inside the column's 500; a seventh row would be centred at 510 and fall outside.
constexpr float kRowTop = 78, kRowStep = 72, kRowHeight = 58;
// The control strip runs from 212 to 544, so it is 560 - 212 - 16 = 332 wide and leaves a 16
// margin at the right.
constexpr float kControlLeft = 212, kControlWidth = kColumnWidth - kControlLeft - 16;
float rowY(int i) { return kRowTop + kRowStep * float(i); }

}  // namespace

// ---------------------------------------------------------------- building

OptionsMenu* OptionsMenu::attach(GameObject& canvas) {
    GameObject* host = node("Options", &canvas);
    host->addComponent<UIRect>()->setStretch();
    OptionsMenu* menu = host->addComponent<OptionsMenu>();
    menu->build();
    // awake() sets this as well; setting it here makes the menu reachable on return whenever
    // awake() happens to run.
    instance = menu;
    return menu;
}

// The button sits on the host's own panel, but its call targets this menu's object, so the two
// need not share a parent.
GameObject* OptionsMenu::openButton(GameObject& parent, Vec2 anchor, Vec2 position, Vec2 size) {
    return button("Options", &parent, anchor, position, size, "OPTIONS", &gameObject(), "Open", nullptr, kSlate);
}

void OptionsMenu::build() {
    GameObject* self = &gameObject();
    // Over the whole screen: it takes every click while open, so nothing under it is pressed.
    GameObject* panel = node("Panel", self, false);
    panel->addComponent<UIRect>()->setStretch();
    panel->addComponent<Image>()->color = kDim;
    // Opening and closing switch only this child. The object that carries the component stays
    // active, so Open() can still be called on it while the menu is hidden.
    m_panel = panel;

    GameObject* card = box("Box", panel, kCenter, {0, 0}, {1220, 680}, kPanel);
    card->getComponent<UIRect>()->setPortraitBox(kCenter, {0, 0}, {700, 1240});
    Text* title = label("Title", card, kTop, {0, 52}, {420, 70}, "OPTIONS", 52, kText, true);
    title->shadow = true;
    button("Back", card, kTopLeft, {106, 52}, {160, 60}, "BACK", self, "Close", nullptr, kSlate);

    auto column = [&](const std::string& name, const std::string& heading, Vec2 landscape, Vec2 portrait) {
        GameObject* c = box(name, card, kTop, landscape, {kColumnWidth, kColumnHeight}, kCard);
        c->getComponent<UIRect>()->setPortraitBox(kTop, portrait, {kColumnWidth, kColumnHeight});
        label("Heading", c, kTop, {0, 30}, {kColumnWidth - 40, 40}, heading, 24, kMuted, true);
        return c;
    };
    // In landscape the columns stand side by side, centred 290 either side of the middle, which
    // leaves a gap of 20 between the two 560 widths. In portrait they are stacked: 150 to 650 and
    // 690 to 1190, within the card's 1240 height.
    GameObject* general = column("General", "GAME", {-290, 380}, {0, 400});
    GameObject* controls = column("Controls", "DRIVING KEYS", {290, 380}, {0, 940});

    auto rowLabel = [&](GameObject* col, int i, const std::string& name, const std::string& text) {
        GameObject* row = node(name, col);
        row->addComponent<UIRect>()->setBox(kTopLeft, {kColumnWidth * 0.5f, rowY(i)}, {kColumnWidth, kRowHeight});
        // The position is the label's centre: 24 + 90 with a width of 180 puts its left edge at 24
        // and its right edge at 204, just short of the control at 212.
        label("Label", row, kLeft, {24 + 90, 0}, {180, kRowHeight}, text, 22, kText, true, TextAlign::MiddleLeft);
        return row;
    };
    const float cx = kControlLeft + kControlWidth * 0.5f;   // the control's centre, from the row's left

    // Graphics quality: four choices side by side.
    {
        GameObject* row = rowLabel(general, 0, "Quality", "GRAPHICS");
        const char* levels[] = {"auto", "low", "medium", "high"};
        // Four buttons and three gaps fill the strip exactly: (332 - 18) / 4 = 78.5 each, so the
        // centres are 84.5 apart and the last button ends at 544.
        const float gap = 6, w = (kControlWidth - 3 * gap) / 4;
        for (int i = 0; i < 4; ++i) {
            const std::string level = levels[i];
            GameObject* b = button(upper(level), row, kLeft, {kControlLeft + w * 0.5f + (w + gap) * float(i), 0},
                                   {w, kRowHeight}, upper(level), self, "Quality", &level, kSlate, 19);
            // The level is kept beside its button so that refresh() can compare it with the stored
            // word and light the match.
            m_qualityButtons.emplace_back(level, b);
        }
    }
    // The stepped values: minus, a gauge with the value on it, plus.
    auto stepper = [&](int i, const std::string& name, const std::string& text, const std::string& key, double step,
                       bool percent) {
        GameObject* row = rowLabel(general, i, name, text);
        // Step() gets both facts in one argument, the settings key and the direction, parted by
        // the last space.
        const std::string down = key + " -", up = key + " +";
        button("Down", row, kLeft, {kControlLeft + kRowHeight * 0.5f, 0}, {kRowHeight, kRowHeight}, "-", self, "Step",
               &down, kBlue, 30);
        button("Up", row, kLeft, {kControlLeft + kControlWidth - kRowHeight * 0.5f, 0}, {kRowHeight, kRowHeight}, "+",
               self, "Step", &up, kBlue, 30);
        // What the two square buttons leave, less a gap of 10 on each side: 332 - 116 - 20 = 196.
        const float trackWidth = kControlWidth - 2 * kRowHeight - 20;
        GameObject* track = box("Track", row, kLeft, {cx, 0}, {trackWidth, 34}, kTrack);
        track->getComponent<Image>()->cornerRadius = 17;
        track->getComponent<Image>()->raycastTarget = false;
        GameObject* fillObj = box("Fill", track, kCenter, {0, 0}, {trackWidth, 34}, kGreen);
        Image* fill = fillObj->getComponent<Image>();
        fill->cornerRadius = 17;
        fill->fillMethod = FillMethod::Horizontal;
        fill->raycastTarget = false;
        Text* value = label("Value", track, kCenter, {0, 0}, {trackWidth, 34}, "", 22, kText, true);
        value->shadow = true;
        // The limits come from the key's own declaration, so the gauge and the clamp in Step()
        // follow it. A key that is not declared falls back to 0..1.
        const settings::Key* k = settings::find(key);
        m_steppers.push_back({key, step, k ? k->floatMin : 0, k ? k->floatMax : 1, percent, fill, value});
    };
    stepper(1, "Music", "MUSIC", "audio.musicVolume", 0.1, false);
    stepper(2, "Effects", "EFFECTS", "audio.effectsVolume", 0.1, false);
    stepper(3, "TouchSize", "TOUCH SIZE", "input.touchScale", 0.1, true);
    stepper(4, "TouchOpacity", "TOUCH ALPHA", "input.touchOpacity", 0.1, true);
    {
        GameObject* row = rowLabel(general, 5, "Fullscreen", "FULL SCREEN");
        m_fullscreenButton = button("Toggle", row, kLeft, {cx, 0}, {kControlWidth, kRowHeight}, "OFF", self,
                                    "Fullscreen", nullptr, kSlate);
    }

    // The driving keys: each button shows the place's keys; a click waits for the next key.
    const char* slotLabels[] = {"THROTTLE", "BRAKE", "STEER LEFT", "STEER RIGHT", "HANDBRAKE"};
    // Both arrays are indexed by Slot, so they need an entry, in the enum's order, for each value
    // before Slot::Count.
    const char* slotObjects[] = {"Throttle", "Brake", "SteerLeft", "SteerRight", "Handbrake"};
    for (int i = 0; i < int(opt::Slot::Count); ++i) {
        GameObject* row = rowLabel(controls, i, slotObjects[i], slotLabels[i]);
        const std::string slot = opt::slotName(opt::Slot(i));
        m_slotButtons.emplace_back(button("Key", row, kLeft, {cx, 0}, {kControlWidth, kRowHeight}, "", self, "Remap",
                                          &slot, kSlate));
    }
    button("Reset", controls, kTopLeft, {kColumnWidth * 0.5f, rowY(5)}, {kColumnWidth - 48, kRowHeight},
           "RESET TO DEFAULTS", self, "ResetControls", nullptr, kBlue);
    // The widgets were made with blank or neutral captions; this gives them their real values
    // before the menu is first shown.
    refresh();
}

// ---------------------------------------------------------------- state shown

void OptionsMenu::refresh() {
    const std::string quality = settings::getWord("render.quality");
    for (auto& [level, b] : m_qualityButtons) setCaption(b.get(), upper(level), level == quality ? kGreen : kSlate);
    for (Stepper& s : m_steppers) {
        const double v = settings::getFloat(s.key);
        // The share of the range, not of the value: with limits 0.5 and 1.5, a value of 0.7 fills
        // 0.2 of the track. An empty range would divide by zero, so it shows as full.
        if (Image* f = s.fill.get()) f->setFillAmount(float(s.hi > s.lo ? (v - s.lo) / (s.hi - s.lo) : 1));
        char text[32];
        // A value of 0.7 reads "70%" as a percentage, or "7" as steps of 0.1. Rounding matters
        // because 0.7 / 0.1 can land just under 7 and would otherwise be cut to 6.
        if (s.percent) std::snprintf(text, sizeof text, "%d%%", int(std::lround(v * 100)));
        else std::snprintf(text, sizeof text, "%d", int(std::lround(v / s.step)));
        if (Text* t = s.value.get()) t->setText(text);
    }
    const bool full = settings::getBool("app.fullscreen");
    setCaption(m_fullscreenButton.get(), full ? "ON" : "OFF", full ? kGreen : kSlate);
    for (int i = 0; i < int(m_slotButtons.size()); ++i) {
        const opt::Slot slot = opt::Slot(i);
        // Slot::Count matches no index here, so when nothing is awaited each button shows its
        // keys.
        if (slot == m_waiting) {
            setCaption(m_slotButtons[size_t(i)].get(), "PRESS A KEY", kGold);
            continue;
        }
        std::string keys;
        for (Key k : opt::slotKeys(slot)) keys += (keys.empty() ? "" : " / ") + upper(keyName(k));
        setCaption(m_slotButtons[size_t(i)].get(), keys.empty() ? "NONE" : keys, kSlate);
    }
}

// ---------------------------------------------------------------- operations

bool OptionsMenu::isOpen() const { return m_panel && m_panel->activeInHierarchy(); }

bool OptionsMenu::back() {
    if (!isOpen()) return false;
    // A pending remap uses up the first back press, so leaving the menu from there takes two.
    if (m_waiting != opt::Slot::Count) {
        m_waiting = opt::Slot::Count;
        refresh();
        return true;
    }
    Close();
    return true;
}

// Repaints before showing, since settings may have changed while the menu was hidden, and drops
// any wait left over.
void OptionsMenu::Open() {
    m_waiting = opt::Slot::Count;
    refresh();
    if (GameObject* p = m_panel.get()) p->setActive(true);
}

void OptionsMenu::Close() {
    m_waiting = opt::Slot::Count;
    if (GameObject* p = m_panel.get()) p->setActive(false);
}

void OptionsMenu::Quality(std::string level) {
    m_waiting = opt::Slot::Count;
    if (Status s = opt::change("render.quality", level); !s) log::error("options: " + s.error());
    refresh();
}

void OptionsMenu::Step(std::string keyAndDirection) {
    m_waiting = opt::Slot::Count;
    // For "audio.musicVolume +" this gives the key "audio.musicVolume" and the direction "+".
    const size_t space = keyAndDirection.rfind(' ');
    const std::string key = keyAndDirection.substr(0, space);
    const auto it = std::find_if(m_steppers.begin(), m_steppers.end(), [&](const Stepper& s) { return s.key == key; });
    // Without a space, substr() returns the whole text, which could still be a valid key, so the
    // missing direction has to be tested separately.
    if (it == m_steppers.end() || space == std::string::npos) {
        log::error("options: no stepped option \"" + keyAndDirection + "\"");
        return;
    }
    const double dir = keyAndDirection.substr(space + 1) == "-" ? -1 : 1;
    // On the steps' grid, so ten presses down from the top land on the bottom exactly.
    const double steps = std::round(settings::getFloat(key) / it->step) + dir;
    // From 0.73 with step 0.1, "+" rounds to 7 steps, adds one and gives 0.8. A press past either
    // end is held at the limit.
    const double v = std::clamp(steps * it->step, it->lo, it->hi);
    char text[32];
    // Two decimals drop binary noise, so 3 * 0.1 is handed on as "0.30"; a step finer than 0.01
    // would be lost here.
    std::snprintf(text, sizeof text, "%.2f", v);
    if (Status s = opt::change(key, text); !s) log::error("options: " + s.error());
    refresh();
}

void OptionsMenu::Fullscreen() {
    m_waiting = opt::Slot::Count;
    // The toggle starts from the stored setting, not from the button's caption.
    if (Status s = opt::change("app.fullscreen", settings::getBool("app.fullscreen") ? "false" : "true"); !s)
        log::error("options: " + s.error());
    refresh();
}

// Only starts the wait; the assignment happens in update(). Slot::Count doubles as "not found", so
// an unknown name is logged and leaves nothing waiting, while clicking a second slot's button
// moves the wait to that slot.
void OptionsMenu::Remap(std::string slot) {
    m_waiting = opt::Slot::Count;
    for (int i = 0; i < int(opt::Slot::Count); ++i)
        if (slot == opt::slotName(opt::Slot(i))) m_waiting = opt::Slot(i);
    if (m_waiting == opt::Slot::Count) log::error("options: no driving control named \"" + slot + "\"");
    refresh();
}

void OptionsMenu::ResetControls() {
    m_waiting = opt::Slot::Count;
    if (Status s = opt::resetBindings(); !s) log::error("options: " + s.error());
    refresh();
}

// ---------------------------------------------------------------- frames

void OptionsMenu::awake() { instance = this; }

void OptionsMenu::onDestroy() {
    // Another menu may already have taken over the pointer; destroying the older one must not
    // clear it.
    if (instance == this) instance = nullptr;
}

void OptionsMenu::update() {
    if (m_waiting == opt::Slot::Count || !isOpen()) return;
    // The next key pressed drives the place waited for; the back key (the host's) stops waiting.
    for (int k = int(Key::Unknown) + 1; k < int(Key::Count); ++k) {
        // Keys are tried in enum order, so if two go down in the same frame the lower one is
        // assigned.
        const Key key = Key(k);
        if (key == Key::Escape || !Input::getKeyDown(key)) continue;
        // Copied before the wait is cleared, because assign() needs the slot. The wait ends even
        // if the assignment fails, so a refused key has to be started again from its button.
        const opt::Slot slot = m_waiting;
        m_waiting = opt::Slot::Count;
        if (Status s = opt::assign(slot, key); !s) log::error("options: " + s.error());
        break;
    }
    refresh();
}

// These strings are what button() and openButton() pass as method names. Renaming one here without
// its button leaves that click with no method to call.
void OptionsMenu::reflect(Fields& f) {
    Behaviour::reflect(f);
    f.method("Open", &OptionsMenu::Open);
    f.method("Close", &OptionsMenu::Close);
    f.method("Quality", &OptionsMenu::Quality);
    f.method("Step", &OptionsMenu::Step);
    f.method("Fullscreen", &OptionsMenu::Fullscreen);
    f.method("Remap", &OptionsMenu::Remap);
    f.method("ResetControls", &OptionsMenu::ResetControls);
}
