// Buttons call behaviour methods by name; inactive panels take no clicks; fills clamp;
// layout scales with the screen; animated text pops in.
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/render/ui_fonts.h"
#include "platform/ui/ui.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <imgui.h>

using namespace platform;

namespace {

class MenuTarget : public Behaviour {
public:
    std::vector<std::string> calls;
    void Quit(std::string what) { calls.push_back("Quit:" + what); }
    void Play() { calls.push_back("Play"); }
    void reflect(Fields& f) override {
        Behaviour::reflect(f);
        f.method("Quit", &MenuTarget::Quit);
        f.method("Play", &MenuTarget::Play);
    }
};

struct UiFixture : ::testing::Test {
    Engine engine;
    Renderer* renderer = nullptr;
    GameObject* canvas = nullptr;
    MenuTarget* target = nullptr;

    UiFixture() {
        registerSceneComponents();
        registerRenderComponents();
        registerUiComponents();
        registerComponent<MenuTarget>("MenuTarget");
        renderer = engine.addSubsystem<Renderer>();
        engine.addSubsystem<UiSystem>();
        canvas = GameObject::create("Canvas");
        canvas->addComponent<Canvas>();
        target = GameObject::create("Controller")->addComponent<MenuTarget>();
    }

    GameObject* child(GameObject* parent, const char* name, Vec2 anchor, Vec2 pos, Vec2 size) {
        auto* g = GameObject::create(name);
        g->transform().setParent(&parent->transform(), false);
        g->addComponent<UIRect>()->setBox(anchor, pos, size);
        return g;
    }

    // A 200x80 button centred in a full-screen panel.
    GameObject* button(GameObject* parent, const char* name, const char* method, const char* arg = nullptr) {
        GameObject* b = child(parent, name, {0.5f, 0.5f}, {0, 0}, {200, 80});
        b->addComponent<Image>();
        auto* btn = b->addComponent<Button>();
        ButtonCall call;
        call.target = &target->gameObject();
        call.component = "MenuTarget";
        call.method = method;
        if (arg) {
            call.argument = arg;
            call.hasArgument = true;
        }
        btn->onClick.push_back(call);
        return b;
    }

    GameObject* panel(const char* name) {
        auto* p = GameObject::create(name);
        p->transform().setParent(&canvas->transform(), false);
        p->addComponent<UIRect>()->setStretch();
        return p;
    }
};

}  // namespace

TEST_F(UiFixture, ClickCallsTheMethodWithItsArgument) {
    GameObject* quit = panel("QuitPanel");
    button(quit, "Yes", "Quit", "Yes");
    button(quit, "Play", "Play");
    EXPECT_TRUE(ui::click("Canvas/QuitPanel/Yes").ok);
    EXPECT_TRUE(ui::click("Canvas/QuitPanel/Play").ok);
    EXPECT_EQ(target->calls, (std::vector<std::string>{"Quit:Yes", "Play"}));
}

TEST_F(UiFixture, ClicksRefusedWithAReason) {
    GameObject* quit = panel("QuitPanel");
    GameObject* no = button(quit, "No", "Quit", "No");
    GameObject* other = panel("Other");
    GameObject* locked = button(other, "Locked", "Play");
    locked->getComponent<Button>()->interactable = false;
    GameObject* label = child(other, "Label", {0, 0}, {0, 0}, {10, 10});
    GameObject* broken = button(other, "Broken", "NoSuchMethod");

    quit->setActive(false);
    log::Capture cap;
    const ui::ClickResult r1 = ui::click(*no);
    EXPECT_FALSE(r1.ok);
    EXPECT_NE(r1.reason.find("not active"), std::string::npos) << r1.reason;
    EXPECT_FALSE(ui::click("Canvas/QuitPanel/No").ok);
    const ui::ClickResult r2 = ui::click(*locked);
    EXPECT_NE(r2.reason.find("not interactable"), std::string::npos) << r2.reason;
    EXPECT_NE(ui::click(*label).reason.find("no Button"), std::string::npos);
    EXPECT_FALSE(ui::click(*broken).ok);   // the call itself fails: logged
    EXPECT_FALSE(cap.errors().empty());
    EXPECT_TRUE(target->calls.empty());
}

TEST_F(UiFixture, PointerClicksHitTheTopmostAndSkipInactivePanels) {
    renderer->setHeadlessScreenSize(1280, 720);
    GameObject* menu = panel("Menu");
    button(menu, "Play", "Play");
    const Vec2 centre{640, 360};

    ui::pointerDown(centre);
    ui::pointerUp(centre);
    EXPECT_EQ(target->calls.size(), 1u);

    // Released elsewhere: no click.
    ui::pointerDown(centre);
    ui::pointerUp({10, 10});
    EXPECT_EQ(target->calls.size(), 1u);

    // A later panel with a full-screen image covers the button.
    GameObject* cover = panel("Cover");
    cover->addComponent<Image>()->color = {0, 0, 0, 0.5f};
    EXPECT_EQ(ui::hitTest(centre), cover);
    ui::pointerDown(centre);
    ui::pointerUp(centre);
    EXPECT_EQ(target->calls.size(), 1u);

    // Hidden, it neither draws nor takes the hit; an inactive menu takes no click either.
    cover->setActive(false);
    ui::pointerDown(centre);
    ui::pointerUp(centre);
    EXPECT_EQ(target->calls.size(), 2u);
    menu->setActive(false);
    EXPECT_EQ(ui::hitTest(centre), nullptr);
    ui::pointerDown(centre);
    ui::pointerUp(centre);
    EXPECT_EQ(target->calls.size(), 2u);
}

TEST_F(UiFixture, FillAmountClamps) {
    auto* img = child(canvas, "Fuel", {0, 0}, {0, 0}, {10, 10})->addComponent<Image>();
    struct Case { float in, out; };
    const Case cases[] = {{0.3f, 0.3f}, {-0.5f, 0}, {1.7f, 1}, {1, 1}, {0, 0}, {NAN, 0}, {INFINITY, 1}};
    for (const Case& c : cases) {
        img->setFillAmount(c.in);
        EXPECT_EQ(img->fillAmount(), c.out) << c.in;
    }
    // A gauge filled by small steps reads exactly 1 at the top.
    img->setFillAmount(0.99f);
    img->setFillAmount(img->fillAmount() + 0.02f);
    EXPECT_EQ(img->fillAmount(), 1.0f);
}

TEST_F(UiFixture, RectsScaleWithTheScreen) {
    GameObject* box = child(canvas, "Box", {0.5f, 0.5f}, {100, 0}, {200, 80});
    GameObject* corner = child(box, "Corner", {1, 1}, {-10, -10}, {20, 20});   // bottom-right of the box
    renderer->setHeadlessScreenSize(1280, 720);
    Rect r = box->getComponent<UIRect>()->screenRect();
    EXPECT_FLOAT_EQ(r.x, 640);
    EXPECT_FLOAT_EQ(r.width, 200);
    Rect c = corner->getComponent<UIRect>()->screenRect();
    EXPECT_FLOAT_EQ(c.x + c.width, r.x + r.width);
    EXPECT_FLOAT_EQ(c.y + c.height, r.y + r.height);

    renderer->setHeadlessScreenSize(2560, 1440);   // twice the reference size
    r = box->getComponent<UIRect>()->screenRect();
    EXPECT_FLOAT_EQ(r.x, 1280 + 200 - 200);
    EXPECT_FLOAT_EQ(r.width, 400);
    EXPECT_FLOAT_EQ(r.height, 160);
}

// A shorter-side canvas keeps 720 reference pixels across the shorter side in either
// orientation, and a rect with a portrait placement uses it exactly while the screen is taller
// than wide; a shift moves both placements.
TEST_F(UiFixture, PortraitPlacementAndShorterSideScale) {
    Canvas* c = canvas->getComponent<Canvas>();
    c->matchShorterSide = true;
    GameObject* box = child(canvas, "Box", {0, 0}, {110, 40}, {200, 60});   // top left
    auto* r = box->getComponent<UIRect>();
    r->setPortraitBox({0.5f, 1}, {0, -100}, {400, 80});                    // bottom centre
    struct Case {
        int w, h;
        float scale;
        Rect want;
    };
    const Case cases[] = {
        {1280, 720, 1.0f, {10, 10, 200, 60}},
        {2560, 1440, 2.0f, {20, 20, 400, 120}},
        {720, 1280, 1.0f, {160, 1280 - 140, 400, 80}},
        {390, 844, 390.0f / 720.0f, {195 - 200 * 390.0f / 720.0f, 844 - 140 * 390.0f / 720.0f, 400 * 390.0f / 720.0f,
                                     80 * 390.0f / 720.0f}},
        {720, 720, 1.0f, {10, 10, 200, 60}},   // square: landscape placement
    };
    for (const Case& k : cases) {
        renderer->setHeadlessScreenSize(k.w, k.h);
        EXPECT_FLOAT_EQ(c->scaleFactor(), k.scale) << k.w << "x" << k.h;
        const Rect got = r->screenRect();
        EXPECT_NEAR(got.x, k.want.x, 1e-3f) << k.w << "x" << k.h;
        EXPECT_NEAR(got.y, k.want.y, 1e-3f) << k.w << "x" << k.h;
        EXPECT_NEAR(got.width, k.want.width, 1e-3f) << k.w << "x" << k.h;
        EXPECT_NEAR(got.height, k.want.height, 1e-3f) << k.w << "x" << k.h;
    }
    r->shift({0, 30});
    renderer->setHeadlessScreenSize(1280, 720);
    EXPECT_FLOAT_EQ(r->screenRect().y, 40);
    renderer->setHeadlessScreenSize(720, 1280);
    EXPECT_FLOAT_EQ(r->screenRect().y, 1280 - 110);
}

// Text is measured headless with the UI's own faces: sizes scale linearly, bold runs wider,
// and a sentence wraps at the box width by words.
TEST_F(UiFixture, TextMeasuresWithTheUiFont) {
    if (uiFontFile(FontWeight::Regular).empty()) GTEST_SKIP() << "no UI font installed";
    const Vec2 a = ui::textSize("GARAGE", 20, false, 1e9f), b = ui::textSize("GARAGE", 40, false, 1e9f);
    ASSERT_GT(a.x, 0);
    EXPECT_NEAR(b.x, 2 * a.x, 0.5f);
    EXPECT_GT(ui::textSize("GARAGE", 20, true, 1e9f).x, a.x);
    const std::string sentence = "You can unlock this car by watching 50 videos";
    const Vec2 line = ui::textSize(sentence, 22, false, 1e9f);
    const Vec2 wrapped = ui::textSize(sentence, 22, false, line.x * 0.6f);
    EXPECT_LE(wrapped.x, line.x * 0.6f);
    EXPECT_NEAR(wrapped.y, 2 * line.y, 1.0f);

    Text t;
    t.setText("HANDLING");
    t.fontSize = 22;
    t.bold = true;
    const Vec2 need = ui::textSize("HANDLING", 22, true, 1e9f);
    EXPECT_TRUE(ui::textFits(t, Rect{0, 0, need.x + 1, need.y + 1}, 1.0f));
    EXPECT_FALSE(ui::textFits(t, Rect{0, 0, need.x - 4, need.y + 1}, 1.0f));   // one word cannot wrap
    EXPECT_FALSE(ui::textFits(t, Rect{0, 0, need.x + 1, need.y + 1}, 1.5f));   // a larger canvas scale
}

// The font atlas holds the sizes drawn: a size asked for is served from the nearest one held
// until the next rebuild adds it, sizes no longer drawn are let go, and a frame that asks for
// nothing new rebuilds nothing.
TEST_F(UiFixture, FontAtlasFollowsTheSizesDrawn) {
    if (uiFontFile(FontWeight::Regular).empty()) GTEST_SKIP() << "no UI font installed";
    ImFontAtlas atlas;
    UiFontSet fonts;
    ASSERT_TRUE(fonts.rebuild(atlas));   // the first build
    EXPECT_FALSE(fonts.rebuild(atlas));
    ImFont* stand = fonts.font(30, FontWeight::Bold);   // not held yet: the nearest face serves
    ASSERT_NE(stand, nullptr);
    fonts.font(24, FontWeight::Regular);
    ASSERT_TRUE(fonts.rebuild(atlas));
    EXPECT_TRUE(fonts.sizes(FontWeight::Bold).count(30));
    EXPECT_TRUE(fonts.sizes(FontWeight::Regular).count(24));
    ImFont* exact = fonts.font(30.2f, FontWeight::Bold);   // whole pixels
    ASSERT_NE(exact, nullptr);
    EXPECT_FLOAT_EQ(exact->FontSize, 30);
    EXPECT_FALSE(fonts.rebuild(atlas));
    // A new window size: only its sizes (and the debug overlay's 16) stay.
    fonts.font(45, FontWeight::Bold);
    ASSERT_TRUE(fonts.rebuild(atlas));
    EXPECT_EQ(fonts.sizes(FontWeight::Bold), std::set<int>({30, 45}));
    fonts.font(45, FontWeight::Bold);
    fonts.font(12, FontWeight::Regular);
    ASSERT_TRUE(fonts.rebuild(atlas));
    EXPECT_EQ(fonts.sizes(FontWeight::Bold), std::set<int>({45}));
    EXPECT_EQ(fonts.sizes(FontWeight::Regular), std::set<int>({12, 16}));
}

// The faces come from the font folder (setting ui.fontDir): Roboto when both its weights are
// there, else DejaVu Sans for both (never a mix), else the built-in font and an error naming
// the folder. Measuring follows the faces drawn.
TEST_F(UiFixture, UiFontFallsBackToDejaVuThenToTheBuiltInFont) {
    namespace fs = std::filesystem;
    const fs::path sys = uiFontDir();
    const fs::path robotoRegular = "roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", robotoBold = "roboto/unhinted/RobotoTTF/Roboto-Bold.ttf";
    const fs::path dejaRegular = "dejavu/DejaVuSans.ttf", dejaBold = "dejavu/DejaVuSans-Bold.ttf";
    for (const fs::path& f : {robotoRegular, robotoBold, dejaRegular, dejaBold})
        if (!fs::exists(sys / f)) GTEST_SKIP() << "needs " << (sys / f).string();
    const Vec2 withRoboto = ui::textSize("HANDLING", 40, true, 1e9f);
    const char* captions[] = {"HANDLING", "MORE GAMES", "Simulator", "You will see adverts that match your interests."};
    std::vector<float> robotoWidths;
    for (const char* c : captions) robotoWidths.push_back(ui::textSize(c, 40, true, 1e9f).x);

    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("kb_fonts_" + std::to_string(rd()));
    fs::create_directories(dir);
    struct Restore {
        fs::path dir;
        ~Restore() {
            settings::setString("ui.fontDir", "");
            fs::remove_all(dir);
        }
    } restore{dir};
    // A font folder holding copies of the given faces, made the setting (a folder is looked in once).
    auto folder = [&](const char* name, std::initializer_list<fs::path> faces) {
        const fs::path root = dir / name;
        fs::create_directories(root);
        for (const fs::path& f : faces) {
            fs::create_directories((root / f).parent_path());
            fs::copy_file(sys / f, root / f);
        }
        settings::setString("ui.fontDir", root.string());
        return root;
    };

    // Nothing there: no file, the built-in font draws and the error says where it looked.
    const fs::path none = folder("none", {});
    EXPECT_TRUE(uiFontFile(FontWeight::Regular).empty());
    EXPECT_TRUE(uiFontFile(FontWeight::Bold).empty());
    {
        log::Capture cap;
        ImFontAtlas atlas;
        UiFontSet fonts;
        ASSERT_TRUE(fonts.rebuild(atlas));
        EXPECT_NE(fonts.font(20, FontWeight::Bold), nullptr);
        EXPECT_TRUE(cap.containsSubstring("not found in " + none.string())) << "no error logged";
    }

    // Roboto without its bold face and DejaVu whole: DejaVu for both weights.
    const fs::path mixed = folder("mixed", {robotoRegular, dejaRegular, dejaBold});
    EXPECT_EQ(uiFontFile(FontWeight::Regular), (mixed / dejaRegular).string());
    EXPECT_EQ(uiFontFile(FontWeight::Bold), (mixed / dejaBold).string());
    {
        ImFontAtlas atlas;
        UiFontSet fonts;
        ASSERT_TRUE(fonts.rebuild(atlas));
        fonts.font(24, FontWeight::Bold);
        ASSERT_TRUE(fonts.rebuild(atlas));
        ImFont* f = fonts.font(24, FontWeight::Bold);
        ASSERT_NE(f, nullptr);
        EXPECT_FLOAT_EQ(f->FontSize, 24);
    }
    // DejaVu runs wider and is drawn smaller to make up for it: the same text measures about
    // as wide as with Roboto, though not the same (it is measured with the face that draws).
    EXPECT_LT(uiFontSizeFactor(), 1.0f);
    for (size_t i = 0; i < std::size(captions); ++i) {
        const float dejavu = ui::textSize(captions[i], 40, true, 1e9f).x;
        EXPECT_NEAR(dejavu / robotoWidths[i], 1.0f, 0.06f) << captions[i];
        EXPECT_NE(dejavu, robotoWidths[i]) << captions[i];
    }

    // Both Roboto faces: Roboto again.
    const fs::path both = folder("both", {robotoRegular, robotoBold, dejaRegular, dejaBold});
    EXPECT_EQ(uiFontFile(FontWeight::Bold), (both / robotoBold).string());
    EXPECT_NEAR(ui::textSize("HANDLING", 40, true, 1e9f).x, withRoboto.x, 0.01f);
}

// Icon masks (white shapes on transparent) are packed into the font atlas so text and icons draw
// in one call; any other picture keeps its own texture.
TEST_F(UiFixture, IconMasksShareTheFontAtlas) {
    if (uiFontFile(FontWeight::Regular).empty()) GTEST_SKIP() << "no UI font installed";
    const int w = 600, h = 40;   // wider than the atlas would be for the fonts alone
    std::vector<uint8_t> px(size_t(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[(size_t(y) * w + size_t(x)) * 4 + 3] = uint8_t((x * 7 + y * 3) & 0xff);
    auto mask = Texture::create(w, h, px);
    std::vector<uint8_t> photo = px;
    photo[0] = 10;   // one pixel that is not white
    auto picture = Texture::create(w, h, photo);
    ImFontAtlas atlas;
    UiFontSet fonts;
    ASSERT_TRUE(fonts.rebuild(atlas));
    UiFontSet::Region r;
    EXPECT_EQ(fonts.maskRegion(picture, r), UiFontSet::MaskState::NotMask);
    EXPECT_EQ(fonts.maskRegion(mask, r), UiFontSet::MaskState::Pending);
    ASSERT_TRUE(fonts.rebuild(atlas));
    ASSERT_EQ(fonts.maskRegion(mask, r), UiFontSet::MaskState::Packed);
    unsigned char* alpha = nullptr;
    int aw = 0, ah = 0;
    atlas.GetTexDataAsAlpha8(&alpha, &aw, &ah);
    ASSERT_NE(alpha, nullptr);
    EXPECT_NEAR((r.u1 - r.u0) * float(aw), float(w), 1e-3f);
    EXPECT_NEAR((r.v1 - r.v0) * float(ah), float(h), 1e-3f);
    const int x0 = int(std::lround(r.u0 * float(aw))), y0 = int(std::lround(r.v0 * float(ah)));
    for (auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{17, h - 1}, std::pair{w - 1, h - 1}})
        EXPECT_EQ(alpha[size_t(y0 + y) * size_t(aw) + size_t(x0 + x)], px[(size_t(y) * w + size_t(x)) * 4 + 3]) << x << "," << y;
    // A later rebuild (a new text size) packs it again.
    fonts.font(33, FontWeight::Regular);
    ASSERT_TRUE(fonts.rebuild(atlas));
    EXPECT_EQ(fonts.maskRegion(mask, r), UiFontSet::MaskState::Packed);
}

TEST_F(UiFixture, AnimatedTextPlaysFromTheStartEvenWhenPaused) {
    GameObject* msg = child(canvas, "Message", {0.5f, 0.5f}, {0, 0}, {400, 60});
    auto* text = msg->addComponent<Text>();
    auto* anim = msg->addComponent<AnimatedText>();
    Time::setTimeScale(0);
    anim->setTextAndPlay("Not enough coins");
    EXPECT_EQ(text->text(), "Not enough coins");
    EXPECT_LT(text->visibleFraction, 0.01f);
    EXPECT_TRUE(anim->isPlaying());
    engine.runFrames(10, 1.0f / 60);
    EXPECT_GT(text->visibleFraction, 0.0f);
    engine.runFrames(60, 1.0f / 60);
    EXPECT_FALSE(anim->isPlaying());
    EXPECT_EQ(text->visibleFraction, 1.0f);
    EXPECT_EQ(text->displayScale, 1.0f);
    anim->setTextAndPlay("Again");   // restarts from the start
    EXPECT_TRUE(anim->isPlaying());
    EXPECT_LT(text->visibleFraction, 0.01f);
    Time::setTimeScale(1);
}

TEST_F(UiFixture, EachFingerClicksOnItsOwn) {
    renderer->setHeadlessScreenSize(1280, 720);
    GameObject* menu = panel("Menu");
    GameObject* left = button(menu, "Left", "Quit", "Left");
    left->getComponent<UIRect>()->setBox({0.25f, 0.5f}, {0, 0}, {200, 80});
    GameObject* right = button(menu, "Right", "Quit", "Right");
    right->getComponent<UIRect>()->setBox({0.75f, 0.5f}, {0, 0}, {200, 80});
    const Vec2 l{320, 360}, r{960, 360};

    ui::pointerDown(l, 1);                       // held while another finger taps
    EXPECT_TRUE(left->getComponent<Button>()->pressed());
    EXPECT_TRUE(ui::pointerOverUI());
    ui::pointerDown(r, 2);
    ui::pointerUp(r, 2);
    EXPECT_EQ(target->calls, std::vector<std::string>{"Quit:Right"});
    EXPECT_TRUE(left->getComponent<Button>()->pressed());
    ui::pointerUp(l, 1);
    EXPECT_EQ(target->calls, (std::vector<std::string>{"Quit:Right", "Quit:Left"}));
    EXPECT_FALSE(left->getComponent<Button>()->pressed());
    EXPECT_FALSE(ui::pointerOverUI());
}

namespace {

// The menus' actions as a game binds them: arrows and Return (the engine has no table of its own).
void bindMenuKeys() {
    Input::reset();
    ASSERT_TRUE(Input::setActions({{.name = "ui.up", .keys = {{Key::Up}}},
                                   {.name = "ui.down", .keys = {{Key::Down}}},
                                   {.name = "ui.left", .keys = {{Key::Left}}},
                                   {.name = "ui.right", .keys = {{Key::Right}}},
                                   {.name = "ui.select", .keys = {{Key::Return}}, .padButtons = {PadButton::A}}}));
}

//        Play (490,360)      Garage (790,360)
//   Rate (340,510)   Sound (640,510)   Quit (970,510)
// and a dialog that covers them all: Yes (520,360), No (760,360), No taking the focus first.
struct FocusFixture : UiFixture {
    GameObject* menu = nullptr;
    GameObject* dialog = nullptr;
    FocusFixture() {
        renderer->setHeadlessScreenSize(1280, 720);
        bindMenuKeys();
        menu = panel("Menu");
        place(button(menu, "Hidden", "Play"), {0, -150})->getComponent<Button>()->navigable = false;
        place(button(menu, "Play", "Play"), {-150, 0});
        place(button(menu, "Garage", "Quit", "Garage"), {150, 0});
        place(button(menu, "Rate", "Quit", "Rate"), {-300, 150});
        place(button(menu, "Sound", "Quit", "Sound"), {0, 150});
        place(button(menu, "Quit", "Quit", "Menu"), {330, 150});
        dialog = panel("Dialog");
        dialog->addComponent<Image>()->color = Color{0, 0, 0, 0.6f};   // dims and blocks what is under it
        place(button(dialog, "Yes", "Quit", "Yes"), {-120, 0});
        place(button(dialog, "No", "Quit", "No"), {120, 0})->getComponent<Button>()->focusFirst = true;
        dialog->setActive(false);
    }
    ~FocusFixture() override { Input::reset(); }
    static GameObject* place(GameObject* g, Vec2 at) {
        g->getComponent<UIRect>()->setBox({0.5f, 0.5f}, at, {200, 80});
        return g;
    }
    // A key tapped: down in the next frame, as a player's press.
    void press(Key k) {
        Input::simulateKey(k);
        frame();
        frame();
    }
    void frame() {
        Input::newFrame();   // no input subsystem in this fixture
        engine.runFrames(1);
    }
    static std::string focusName() { return ui::focused() ? ui::focused()->name() : "none"; }
};

}  // namespace

// The first press shows the ring on the screen's first button (one that takes no focus is
// passed over); then each arrow goes to the nearest button that way, none past the edge, and
// Return clicks the focused one. A pointer hides the ring and keeps the focus.
TEST_F(FocusFixture, ArrowsMoveTheFocusByPlaceAndReturnClicks) {
    frame();
    EXPECT_FALSE(ui::focusShown());
    EXPECT_EQ(focusName(), "none");
    press(Key::Down);
    EXPECT_TRUE(ui::focusShown());
    EXPECT_EQ(focusName(), "Play") << "the press that shows the ring does not move it";
    struct Step {
        Key key;
        const char* to;
    };
    // Along the way counts once, across it twice: Down from Garage is Sound, not Quit.
    for (const Step& s : {Step{Key::Right, "Garage"}, Step{Key::Down, "Sound"}, Step{Key::Right, "Quit"},
                          Step{Key::Right, "Quit"}, Step{Key::Left, "Sound"}, Step{Key::Left, "Rate"},
                          Step{Key::Left, "Rate"}, Step{Key::Up, "Play"}, Step{Key::Up, "Play"}}) {
        press(s.key);
        EXPECT_EQ(focusName(), s.to) << keyName(s.key);
    }
    press(Key::Return);
    EXPECT_EQ(target->calls, std::vector<std::string>{"Play"});

    ui::pointerDown({5, 5});
    ui::pointerUp({5, 5});
    EXPECT_FALSE(ui::focusShown());
    press(Key::Return);   // shows the ring again, clicks nothing
    EXPECT_TRUE(ui::focusShown());
    EXPECT_EQ(focusName(), "Play");
    EXPECT_EQ(target->calls.size(), 1u);
    // A gamepad's A (fed as a window feeds it) is Return's equal here.
    SDL_Event a{};
    a.type = SDL_CONTROLLERBUTTONDOWN;
    a.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    Input::feedEvent(&a);
    frame();
    EXPECT_EQ(target->calls, (std::vector<std::string>{"Play", "Play"}));
}

// A dialog over the menu leaves only its own buttons, starting on the one marked to go first;
// once it closes, the button it covered has the focus again. A button that cannot be pressed
// now takes none.
TEST_F(FocusFixture, ADialogTakesTheFocusAndGivesItBack) {
    ui::showFocus(true);
    ASSERT_TRUE(ui::setFocus(*GameObject::find("Canvas/Menu/Garage")));
    dialog->setActive(true);
    frame();
    EXPECT_EQ(focusName(), "No");
    EXPECT_FALSE(ui::setFocus(*GameObject::find("Canvas/Menu/Sound"))) << "covered by the dialog";
    press(Key::Up);
    EXPECT_EQ(focusName(), "No");
    press(Key::Left);
    EXPECT_EQ(focusName(), "Yes");
    press(Key::Return);
    EXPECT_EQ(target->calls, std::vector<std::string>{"Quit:Yes"});
    dialog->setActive(false);
    frame();
    EXPECT_EQ(focusName(), "Garage");

    GameObject::find("Canvas/Menu/Garage")->getComponent<Button>()->interactable = false;
    frame();
    EXPECT_EQ(focusName(), "Play") << "the first button that can be pressed";
    press(Key::Right);
    EXPECT_EQ(focusName(), "Sound") << "Garage is passed over while it cannot be pressed";
    menu->setActive(false);
    frame();
    EXPECT_EQ(focusName(), "none");
    EXPECT_FALSE(ui::pressFocused().ok);
}

// The notice lasts its seconds of unscaled time, paused game or not; a new one replaces it.
TEST_F(UiFixture, ANoticeShowsForItsSecondsEvenWhilePaused) {
    Time::setTimeScale(0);
    ui::showNotice("Screenshot saved to ~/Pictures/Kerbside/a.png", 2.0f);
    engine.runFrames(45, 1.0f / 30);   // 1.5 s
    EXPECT_EQ(ui::notice(), "Screenshot saved to ~/Pictures/Kerbside/a.png");
    ui::showNotice("second", 1.0f);
    engine.runFrames(25, 1.0f / 30);
    EXPECT_EQ(ui::notice(), "second");
    engine.runFrames(6, 1.0f / 30);
    EXPECT_EQ(ui::notice(), "");
    Time::setTimeScale(1);
}
