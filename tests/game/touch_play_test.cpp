// The whole loop played with fingers alone, on a portrait phone screen, through the automation
// console's `touch` (no click, key or axis): consent, the start screen, the garage behind its
// advert, Play with its adverts, driving and steering on the on-screen pads, the pause dialog
// and back to the garage. Each finger lands on the middle of what it means to press, as the
// picture shows it, and the console says what was under it.
#include "app/app.h"
#include "game/GameManager.h"
#include "game/MainMenu_handler.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <string>

using namespace platform;
using Json = nlohmann::json;

namespace {

class TouchPlay {
public:
    explicit TouchPlay(app::Console& console) : m_console(console) {}

    Json run(const std::string& line) {
        const std::string answer = m_console.execute(line);
        Json j = Json::parse(answer, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << answer;
        EXPECT_TRUE(j.value("ok", false)) << line << ": " << answer;
        return j;
    }
    // The middle of the object at `path` on the screen (it must be showing).
    static Vec2 middleOf(const std::string& path) {
        GameObject* g = GameObject::find(path);
        EXPECT_NE(g, nullptr) << path << " is not showing";
        const UIRect* r = g ? g->getComponent<UIRect>() : nullptr;
        if (!r) return {};
        const Rect rect = r->screenRect();
        return {rect.x + rect.width / 2, rect.y + rect.height / 2};
    }
    // A finger comes down (or moves, or lifts) on the middle of `path`; the console must find
    // that object (or one inside it) under the finger.
    void finger(const std::string& action, int id, const std::string& path) {
        const Vec2 at = middleOf(path);
        const Json j = run("touch " + action + " " + std::to_string(id) + " " + std::to_string(at.x) + " " + std::to_string(at.y));
        const std::string over = j["over"].is_string() ? j["over"].get<std::string>() : std::string("nothing");
        EXPECT_EQ(over.rfind(path, 0), 0u) << "the finger on " << path << " is over " << over;
    }
    // Down, a frame, up, a frame: a tap as a quick thumb makes it.
    void tap(const std::string& path) {
        SCOPED_TRACE("tap " + path);
        finger("down", 1, path);
        run("frames 1");
        finger("up", 1, path);
        run("frames 1");
    }
    void wait(float seconds) { run("seconds " + std::to_string(seconds)); }
    static bool showing(const std::string& path) {
        GameObject* g = GameObject::find(path);
        return g && g->activeInHierarchy();
    }

private:
    app::Console& m_console;
};

// Degrees the car turned about the vertical from `from` (+ right).
float turned(const Quat& from, const Quat& to) { return mathf::deltaAngle(from.eulerY(), to.eulerY()); }

TEST(TouchPlay, FromTheStartScreenToDrivingAndBackWithFingersAlone) {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("kb_touch_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(prefs::open(dir.string()));
    app::registerAllComponents();
    ASSERT_TRUE(settings::load(settings::assetPath("settings.json")));
    if (!std::filesystem::exists(SceneManager::scenePath("Garage")))
        GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
    settings::setNumber("adsdk.loadLatency", 0);
    settings::setNumber("adsdk.videoSeconds", 1);
    Input::reset();
    {
        Engine engine;
        app::addSubsystems(engine, nullptr);
        engine.subsystem<Renderer>()->setHeadlessScreenSize(720, 1280);   // a phone held upright
        app::Console console(engine);
        TouchPlay play(console);

        play.run("load Garage");
        ASSERT_TRUE(TouchPlay::showing("ConsentCanvas/ConsentPanel"));
        play.tap("ConsentCanvas/ConsentPanel/Box/Continue");
        EXPECT_EQ(prefs::getInt("PolicyCheck"), 1);
        EXPECT_FALSE(TouchPlay::showing("ConsentCanvas/ConsentPanel"));
        play.wait(5.2f);
        ASSERT_TRUE(TouchPlay::showing("Canvas/MainMenu"));

        // The garage, behind an interstitial closed with a finger.
        play.tap("Canvas/MainMenu/Garage");
        EXPECT_TRUE(TouchPlay::showing("Canvas/GaragePanel"));
        play.wait(2.2f);
        ASSERT_TRUE(TouchPlay::showing("AdsOverlay/Interstitial"));
        play.tap("AdsOverlay/Interstitial/Close");
        play.wait(2.5f);
        EXPECT_FALSE(TouchPlay::showing("Canvas/AdvertLoading"));
        play.tap("Canvas/GaragePanel/Next");
        ASSERT_NE(MainMenu_handler::instance, nullptr);
        EXPECT_EQ(MainMenu_handler::instance->Player_no, 1);
        play.tap("Canvas/GaragePanel/Previous");
        EXPECT_EQ(MainMenu_handler::instance->Player_no, 0);

        // Play: the video service's video, skipped, then the interstitial, then the game.
        play.tap("Canvas/GaragePanel/Play");
        play.wait(0.5f);
        ASSERT_TRUE(TouchPlay::showing("AdsOverlay/Video/Skip"));
        play.tap("AdsOverlay/Video/Skip");
        play.wait(2.3f);
        ASSERT_TRUE(TouchPlay::showing("AdsOverlay/Interstitial"));
        play.tap("AdsOverlay/Interstitial/Close");
        play.wait(2.0f);
        ASSERT_EQ(SceneManager::activeSceneName(), "GamePlay");
        ASSERT_NE(GameManager::instance, nullptr);
        play.wait(1.0f);   // the car settles on its wheels
        GameObject* car = GameManager::instance->CurrentPlayerVehicle.get();
        ASSERT_NE(car, nullptr);

        // A thumb held on GAS: the car drives off ahead.
        const Vec3 start = car->transform().position();
        const Quat startHeading = car->transform().rotation();
        play.finger("down", 1, "Canvas/HUD/TouchControls/Throttle");
        play.wait(2.0f);
        const Vec3 driven = car->transform().position();
        EXPECT_GT(Vec3::dot(driven - start, startHeading.forward()), 4.0f) << "drove ahead";
        EXPECT_LT(std::fabs(turned(startHeading, car->transform().rotation())), 5.0f) << "straight on";
        // The other thumb on the right arrow, GAS still held: it turns right.
        const Quat beforeTurn = car->transform().rotation();
        play.finger("down", 2, "Canvas/HUD/TouchControls/Right");
        play.wait(1.5f);
        EXPECT_GT(turned(beforeTurn, car->transform().rotation()), 10.0f) << "turned right";
        EXPECT_GT(Vec3::distance(car->transform().position(), driven), 4.0f) << "kept going";
        play.finger("up", 2, "Canvas/HUD/TouchControls/Right");
        play.finger("up", 1, "Canvas/HUD/TouchControls/Throttle");
        play.run("frames 2");
        EXPECT_EQ(Input::getAxis("throttle"), 0.0f);
        EXPECT_EQ(Input::getAxis("steer"), 0.0f);

        // The pause dialog, and from it home to the garage.
        play.tap("Canvas/HUD/Pause");
        ASSERT_TRUE(TouchPlay::showing("Canvas/PausePanel"));
        EXPECT_EQ(Time::timeScale(), 0.0f);
        play.tap("Canvas/PausePanel/Box/Garage");
        play.run("frames 2");
        EXPECT_EQ(SceneManager::activeSceneName(), "Garage");
        EXPECT_NE(MainMenu_handler::instance, nullptr);
        EXPECT_EQ(Time::timeScale(), 1.0f);
    }
    Input::reset();
    prefs::close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
