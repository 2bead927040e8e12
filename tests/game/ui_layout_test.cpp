// The shipped screens read on a phone in either orientation: at each window size no two
// widgets of a screen overlap (nor the banner), none crowds a side of the screen, and every
// text fits its box at the size it is drawn, through the states a player sees (every car of
// the garage, the HUD with its hints lit, the dialogs, the consent panel, the advert test
// scene). Headless, on the real scenes.
#include "game_fixture.h"

#include "game/GameManager.h"
#include "game/MainMenu_handler.h"
#include "game/keys.h"

#include "platform/core/settings.h"
#include "platform/render/ui_fonts.h"
#include "platform/scene/scene_json.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>

using namespace platform;
using gametest::GameTest;

namespace {

struct Size {
    int w, h;
};
// Landscape 16:9, a 16:9 portrait window, a phone in points, a wide phone held sideways.
const Size kSizes[] = {{1280, 720}, {720, 1280}, {390, 844}, {2340, 1080}};

std::string describe(const Rect& r) {
    char b[96];
    std::snprintf(b, sizeof b, "(%.0f,%.0f %.0fx%.0f)", double(r.x), double(r.y), double(r.width), double(r.height));
    return b;
}

class UiLayoutTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (!std::filesystem::exists(SceneManager::scenePath("Garage")) ||
            !std::filesystem::exists(SceneManager::scenePath("GamePlay")))
            GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
        settings::setNumber("adsdk.loadLatency", 0);
    }
    void load(const char* name) {
        SceneManager::loadScene(name).ignore();
        frames(2, 1.0f / 60.0f);
        ASSERT_EQ(SceneManager::activeSceneName(), name);
    }
    void screen(Size s) {
        engine->subsystem<Renderer>()->setHeadlessScreenSize(s.w, s.h);
        m_screen = s;
    }
    // A top banner as the advert manager shows it; widgets that keep clear of it look for it
    // every 30 frames.
    void showBanner() {
        m_banner = std::make_unique<adsdk::BannerView>(adsdk::testids::kBanner, adsdk::AdSize::banner(),
                                                       adsdk::AdPosition::Top);
        m_banner->loadAd(adsdk::AdRequest::Builder().build());
        m_banner->show();
        frames(40, 1.0f / 60.0f);
        ASSERT_TRUE(GameObject::find("AdsOverlay/Banner")) << "the banner did not show";
    }
    static GameObject* at(const std::string& path) {
        GameObject* g = GameObject::findIncludingInactive(path);
        EXPECT_NE(g, nullptr) << path;
        return g;
    }
    static std::vector<GameObject*> children(GameObject* g) {
        std::vector<GameObject*> out;
        if (g)
            for (Transform* t : g->transform().children()) out.push_back(&t->gameObject());
        return out;
    }
    // Pairs of active widgets whose rects overlap or come within 2 pixels of each other.
    static std::vector<std::string> overlaps(const std::vector<GameObject*>& widgets) {
        std::vector<std::string> bad;
        std::vector<std::pair<GameObject*, Rect>> live;
        for (GameObject* g : widgets)
            if (g && g->activeInHierarchy())
                if (auto* r = g->getComponent<UIRect>()) live.emplace_back(g, r->screenRect());
        const float gap = 2;
        for (size_t i = 0; i < live.size(); ++i)
            for (size_t j = i + 1; j < live.size(); ++j) {
                const Rect &a = live[i].second, &b = live[j].second;
                if (a.x < b.x + b.width + gap && b.x < a.x + a.width + gap && a.y < b.y + b.height + gap &&
                    b.y < a.y + a.height + gap)
                    bad.push_back(live[i].first->transform().path() + " " + describe(a) + " x " +
                                  live[j].first->transform().path() + " " + describe(b));
            }
        return bad;
    }
    // Active widgets that come near a side of the screen without lying flush against it (as the
    // banner does): closer than 8 reference pixels, which scale with the shorter side (720).
    std::vector<std::string> crowdingEdges(const std::vector<GameObject*>& widgets) const {
        std::vector<std::string> bad;
        const float margin = 8.0f * float(std::min(m_screen.w, m_screen.h)) / 720.0f;
        for (GameObject* g : widgets) {
            if (!g || !g->activeInHierarchy()) continue;
            const auto* r = g->getComponent<UIRect>();
            if (!r) continue;
            const Rect a = r->screenRect();
            for (float gap : {a.x, a.y, float(m_screen.w) - (a.x + a.width), float(m_screen.h) - (a.y + a.height)})
                if (gap > 0.5f && gap < margin) {
                    bad.push_back(g->transform().path() + " " + describe(a));
                    break;
                }
        }
        return bad;
    }
    // Every drawn text that does not fit its box, or a button's caption that takes two lines
    // (and how many were looked at).
    static std::vector<std::string> overflowing(int* looked = nullptr) {
        std::vector<std::string> bad;
        int seen = 0;
        ui::forEachDrawn([&](GameObject& g, const Rect& r, float scale) {
            const Text* t = g.getComponent<Text>();
            if (!t || !t->enabled || t->text().empty()) return;
            ++seen;
            // A button's caption keeps to one line.
            const bool oneLine = g.name() == "Caption";
            const Vec2 one = ui::textSize(t->text(), t->fontSize * scale, t->bold, 1e9f);
            if (!ui::textFits(*t, r, scale) || (oneLine && one.x > r.width + 0.5f)) {
                const Vec2 need = oneLine ? one : ui::textSize(t->text(), t->fontSize * scale, t->bold, r.width);
                bad.push_back(g.transform().path() + " \"" + t->text() + "\" needs " + std::to_string(int(need.x)) + "x" +
                              std::to_string(int(need.y)) + " in " + describe(r));
            }
        });
        if (looked) *looked = seen;
        return bad;
    }
    void expectClean(const std::vector<GameObject*>& widgets, const std::string& where) {
        EXPECT_TRUE(overlaps(widgets).empty()) << where << ":\n" << ::testing::PrintToString(overlaps(widgets));
        EXPECT_TRUE(crowdingEdges(widgets).empty()) << where << ":\n" << ::testing::PrintToString(crowdingEdges(widgets));
        int looked = 0;
        EXPECT_TRUE(overflowing(&looked).empty()) << where << ":\n" << ::testing::PrintToString(overflowing());
        EXPECT_GE(looked, 4) << where << ": the screen shows (almost) no text";
    }
    static std::string name(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

    std::unique_ptr<adsdk::BannerView> m_banner;
    Size m_screen{1280, 720};
};

// The menu and garage hold text the most; they are checked again with DejaVu Sans standing in
// for a missing Roboto.
class UiLayoutFontTest : public UiLayoutTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        UiLayoutTest::SetUp();
        if (!IsSkipped() && std::string(GetParam()) == "dejavu") {
            namespace fs = std::filesystem;
            const fs::path sys = uiFontDir();
            for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
                if (!fs::exists(sys / "dejavu" / f)) GTEST_SKIP() << "no DejaVu Sans";
            std::random_device rd;
            m_fonts = fs::temp_directory_path() / ("kb_layout_fonts_" + std::to_string(rd()));
            fs::create_directories(m_fonts / "dejavu");
            for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) fs::copy_file(sys / "dejavu" / f, m_fonts / "dejavu" / f);
            settings::setString("ui.fontDir", m_fonts.string());
        }
    }
    void TearDown() override {
        UiLayoutTest::TearDown();
        if (!m_fonts.empty()) {
            settings::setString("ui.fontDir", "");
            std::filesystem::remove_all(m_fonts);
        }
    }
    std::filesystem::path m_fonts;
};

INSTANTIATE_TEST_SUITE_P(Fonts, UiLayoutFontTest, ::testing::Values("system", "dejavu"));

TEST_P(UiLayoutFontTest, MenuAndGarageAtEveryWindowSize) {
    if (ui::textSize("A", 20, false, 100).x <= 0) GTEST_SKIP() << "no UI font installed";
    prefs::setInt(game::keys::kPolicyCheck, 1).ignore();   // consent given: the menu as a returning player sees it
    load("Garage");
    MainMenu_handler* m = MainMenu_handler::instance;
    ASSERT_NE(m, nullptr);
    run(6.0f, 1.0f / 30.0f);   // past the start screen
    showBanner();
    GameObject* coins = at("Canvas/CoinBar");
    GameObject* banner = at("AdsOverlay/Banner");
    for (Size s : kSizes) {
        screen(s);
        frames(2, 1.0f / 60.0f);   // widgets step clear of the banner for this size
        std::vector<GameObject*> menu = children(at("Canvas/MainMenu"));
        menu.push_back(coins);
        menu.push_back(banner);
        expectClean(menu, "menu at " + name(s));
    }
    m->MenuToGarage();
    frames(1, 1.0f / 60.0f);
    // The interstitial that may follow is closed, as a player would.
    run(2.5f, 1.0f / 30.0f);
    if (GameObject* close = GameObject::find("AdsOverlay/Interstitial/Close")) ui::click(*close);
    run(1.5f, 1.0f / 30.0f);
    ASSERT_TRUE(active(m->GaragePanel));
    for (Size s : kSizes) {
        screen(s);
        for (size_t car = 0; car < m->cars.size(); ++car) {
            frames(2, 1.0f / 60.0f);
            std::vector<GameObject*> garage = children(m->GaragePanel.get());
            garage.push_back(coins);
            garage.push_back(banner);
            garage.push_back(m->InstructionText.get());
            expectClean(garage, "garage at " + name(s) + ", car " + std::to_string(car));
            m->Next();
        }
    }
    m->Quit();
    frames(1, 1.0f / 60.0f);
    for (Size s : kSizes) {
        screen(s);
        EXPECT_TRUE(overflowing().empty()) << "quit dialog at " << name(s) << ": " << ::testing::PrintToString(overflowing());
    }
}

// The line that tells the player progress cannot be saved sits in the menu like the rest.
TEST_F(UiLayoutTest, StoreNoticeFitsTheMenuAtEveryWindowSize) {
    if (ui::textSize("A", 20, false, 100).x <= 0) GTEST_SKIP() << "no UI font installed";
    std::ofstream(dataDir() / "file") << "x";
    EXPECT_FALSE(prefs::open((dataDir() / "file" / "kerbside").string()));
    load("Garage");
    run(6.0f, 1.0f / 30.0f);   // past the start screen
    showBanner();
    GameObject* notice = at("Canvas/MainMenu/StoreNotice");
    ASSERT_TRUE(notice && notice->activeInHierarchy());
    for (Size s : kSizes) {
        screen(s);
        frames(2, 1.0f / 60.0f);
        std::vector<GameObject*> menu = children(at("Canvas/MainMenu"));
        menu.push_back(at("Canvas/CoinBar"));
        menu.push_back(at("AdsOverlay/Banner"));
        expectClean(menu, "menu with the store notice at " + name(s));
    }
}

TEST_F(UiLayoutTest, ConsentPanelAndAdvertTestSceneAtEveryWindowSize) {
    if (ui::textSize("A", 20, false, 100).x <= 0) GTEST_SKIP() << "no UI font installed";
    load("Garage");   // a fresh install: the consent panel is up
    GameObject* panel = at("ConsentCanvas/ConsentPanel");
    ASSERT_TRUE(panel && panel->activeInHierarchy());
    GameObject* box = at("ConsentCanvas/ConsentPanel/Box");
    for (Size s : kSizes) {
        screen(s);
        for (bool managing : {false, true}) {
            at("ConsentCanvas/ConsentPanel/Box/SettingBar")->setActive(managing);
            std::vector<GameObject*> parts = children(box);
            // The two choice texts share one place and never show together.
            std::erase_if(parts, [](GameObject* g) { return g->name() == "DeclineText"; });
            expectClean(parts, "consent at " + name(s));
            // The whole box stays on screen.
            const Rect r = box->getComponent<UIRect>()->screenRect();
            EXPECT_GE(r.x, 0) << name(s);
            EXPECT_LE(r.x + r.width, float(s.w)) << name(s);
        }
    }
    load("AdTest");
    showBanner();
    for (Size s : kSizes) {
        screen(s);
        frames(1, 1.0f / 60.0f);
        std::vector<GameObject*> parts = children(at("AdTestCanvas"));
        parts.push_back(at("AdsOverlay/Banner"));
        expectClean(parts, "advert test at " + name(s));
    }
}

TEST_F(UiLayoutTest, HudAndDialogsAtEveryWindowSize) {
    if (ui::textSize("A", 20, false, 100).x <= 0) GTEST_SKIP() << "no UI font installed";
    load("GamePlay");
    GameManager* gm = GameManager::instance;
    ASSERT_NE(gm, nullptr);
    run(1.0f, 1.0f / 30.0f);
    if (GameObject* close = GameObject::find("AdsOverlay/Interstitial/Close")) ui::click(*close);
    showBanner();
    // Everything the HUD can show at once: the siren lamp, the stuck hint and the live stunt
    // figures, with long values.
    gm->SirenOffPng->setActive(true);
    gm->StuckHint->setActive(true);
    gm->bigAirText->setText("Big Air: 1234.56m");
    gm->Jumptext->setText("Jump: 1234.56m");
    GameObject* hud = gm->GamePlayPanel.get();
    std::vector<GameObject*> widgets;
    for (GameObject* g : children(hud))
        if (g->name() != "TouchControls") widgets.push_back(g);
    for (GameObject* pad : children(at("Canvas/HUD/TouchControls"))) widgets.push_back(pad);
    widgets.push_back(at("AdsOverlay/Banner"));
    for (Size s : kSizes) {
        screen(s);
        frames(2, 1.0f / 60.0f);
        expectClean(widgets, "HUD at " + name(s));
        // Touch targets stay big enough for a thumb: 36 points on the phone-sized window.
        if (s.w == 390)
            for (const char* b : {"Pause", "Camera", "Reset", "Sirens", "Garage"}) {
                const Rect r = at(std::string("Canvas/HUD/") + b)->getComponent<UIRect>()->screenRect();
                EXPECT_GE(std::min(r.width, r.height), 36.0f) << b;
            }
    }
    // The icon column shows the atlas's icons and keeps each button's label for the console.
    const std::string index = [] {
        std::ifstream in(settings::assetPath("ui/icons.json"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const Json icons = Json::parse(index, nullptr, false);
    ASSERT_TRUE(icons.is_object() && icons.contains("icons")) << "ui/icons.json";
    const std::tuple<const char*, const char*, const char*> column[] = {
        {"Pause", "pause", "PAUSE"}, {"Camera", "camera", "CAMERA"}, {"Reset", "reset", "RESET"},
        {"Sirens", "siren", "SIREN"}, {"Garage", "home", "HOME"}};
    for (const auto& [button, iconName, caption] : column) {
        GameObject* b = at(std::string("Canvas/HUD/") + button);
        ASSERT_NE(b, nullptr);
        const Image* img = b->transform().find("Icon")->gameObject().getComponent<Image>();
        ASSERT_TRUE(img && img->texture) << button;
        EXPECT_EQ(img->texture->assetPath(), "ui/icons.png") << button;
        const auto r = icons["icons"][iconName].get<std::vector<float>>();
        const float w = icons["size"][0].get<float>(), h = icons["size"][1].get<float>();
        EXPECT_NEAR(img->uvMin.x, r[0] / w, 1e-4f) << button;
        EXPECT_NEAR(img->uvMin.y, r[1] / h, 1e-4f) << button;
        EXPECT_NEAR(img->uvMax.x, (r[0] + r[2]) / w, 1e-4f) << button;
        EXPECT_NEAR(img->uvMax.y, (r[1] + r[3]) / h, 1e-4f) << button;
        const Text* label = b->transform().find("Caption")->gameObject().getComponent<Text>();
        EXPECT_EQ(label->text(), caption);
        EXPECT_FALSE(label->enabled) << button << ": the icon shows, not the word";
    }

    // The dialogs, one at a time, with the longest texts they show.
    Text* best[2] = {gm->HighScore->transform().child(0)->gameObject().getComponent<Text>(),
                     gm->HighScore->transform().child(1)->gameObject().getComponent<Text>()};
    best[0]->setText("Big Air:1234.56m");
    best[1]->setText("High Jump:1234.56m");
    for (GameObject* dialog : {gm->HighScore.get(), gm->PausePanel.get(), gm->QuitPanel.get(), gm->Fuel_Panel.get(),
                               gm->loading_advert_panel.get()}) {
        dialog->setActive(true);
        for (Size s : kSizes) {
            screen(s);
            EXPECT_TRUE(overflowing().empty()) << dialog->name() << " at " << name(s) << ": "
                                               << ::testing::PrintToString(overflowing());
        }
        dialog->setActive(false);
    }
}

}  // namespace
