// The game played with a gamepad alone, a real (virtual) one of SDL's: consent, the start
// screen, Play with its adverts, driving on the trigger, the camera and the reset on their
// buttons, B as the back key, the pause dialog on Start and home to the garage. The d-pad
// moves the menus' focus toward what a player would press next, as the screen shows it, and
// A presses it. No click, key, touch or axis of the console's is used.
#include "app/app.h"
#include "common/bindings.h"
#include "game/GameManager.h"
#include "game/MainMenu_handler.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"
#include "world/policeSirens.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

using namespace platform;
using Json = nlohmann::json;

namespace {

// The game's engine as the headless program builds it, with SDL's video up (its dummy driver,
// no window) so the input reads SDL's gamepads, and one virtual gamepad plugged in.
class PadPlay {
public:
    PadPlay() {
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        m_driver = driver ? driver : "";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        m_video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        EXPECT_TRUE(m_video) << SDL_GetError();
        Input::reset();
        installGameBindings();   // as the program does at start
        engine = std::make_unique<Engine>();
        app::addSubsystems(*engine, nullptr);
        console = std::make_unique<app::Console>(*engine);
    }
    ~PadPlay() {
        if (m_joy) SDL_JoystickClose(m_joy);
        if (m_index >= 0) SDL_JoystickDetachVirtual(m_index);
        console.reset();
        engine.reset();
        Input::reset();
        if (m_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (m_driver.empty()) unsetenv("SDL_VIDEODRIVER");
        else setenv("SDL_VIDEODRIVER", m_driver.c_str(), 1);
    }

    Json run(const std::string& line) {
        const std::string answer = console->execute(line);
        Json j = Json::parse(answer, nullptr, false);
        EXPECT_TRUE(j.value("ok", false)) << line << ": " << answer;
        return j;
    }
    void wait(float seconds) { run("seconds " + std::to_string(seconds)); }

    // Plugs the gamepad in once the input has brought up SDL's gamepads (at its first frame).
    bool plugIn() {
        m_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                            SDL_CONTROLLER_BUTTON_MAX, 0);
        if (m_index < 0) return false;
        m_joy = SDL_JoystickOpen(m_index);
        for (int i = 0; i < 5 && Input::gamepadCount() == 0; ++i) run("frames 1");
        return m_joy && Input::gamepadCount() == 1;
    }
    // A button pressed for one frame and let go, as a thumb does.
    void press(SDL_GameControllerButton b) {
        SDL_JoystickSetVirtualButton(m_joy, b, 1);
        SDL_JoystickUpdate();
        run("frames 1");
        SDL_JoystickSetVirtualButton(m_joy, b, 0);
        SDL_JoystickUpdate();
        run("frames 1");
    }
    void axis(SDL_GameControllerAxis a, float value) {
        SDL_JoystickSetVirtualAxis(m_joy, a, Sint16(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767)));
        SDL_JoystickUpdate();
    }

    static bool showing(const std::string& path) {
        GameObject* g = GameObject::find(path);
        return g && g->activeInHierarchy();
    }
    static std::string focusedPath() {
        GameObject* f = ui::focused();
        return ui::focusShown() && f ? f->transform().path() : std::string("nothing");
    }
    // The d-pad toward `path` until the ring is on it: each press the way the button lies
    // from the focused one, as the player sees the screen.
    void focusOn(const std::string& path) {
        SCOPED_TRACE("focus on " + path);
        GameObject* target = GameObject::find(path);
        ASSERT_NE(target, nullptr) << path << " is not showing";
        for (int i = 0; i < 12 && focusedPath() != path; ++i) {
            GameObject* f = ui::focused();
            if (!ui::focusShown() || !f) {
                press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);   // the first press shows the ring
                continue;
            }
            const Rect a = f->getComponent<UIRect>()->screenRect(), b = target->getComponent<UIRect>()->screenRect();
            const float dx = (b.x + b.width / 2) - (a.x + a.width / 2);
            const float dy = (b.y + b.height / 2) - (a.y + a.height / 2);
            using B = SDL_GameControllerButton;
            const B across = dx > 0 ? SDL_CONTROLLER_BUTTON_DPAD_RIGHT : SDL_CONTROLLER_BUTTON_DPAD_LEFT;
            const B down = dy > 0 ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_UP;
            press(std::fabs(dx) > std::fabs(dy) ? across : down);
        }
        ASSERT_EQ(focusedPath(), path);
    }
    // The focus onto `path`, and A.
    void choose(const std::string& path) {
        focusOn(path);
        press(SDL_CONTROLLER_BUTTON_A);
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<app::Console> console;

private:
    std::string m_driver;
    bool m_video = false;
    int m_index = -1;
    SDL_Joystick* m_joy = nullptr;
};

float turned(const Quat& from, const Quat& to) { return mathf::deltaAngle(from.eulerY(), to.eulerY()); }

class GamepadPlay : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("kb_pad_" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(prefs::open(dir.string()));
        app::registerAllComponents();
        ASSERT_TRUE(settings::load(settings::assetPath("settings.json")));
        if (!std::filesystem::exists(SceneManager::scenePath("Garage")))
            GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
        settings::setNumber("adsdk.loadLatency", 0);
        settings::setNumber("adsdk.videoSeconds", 1);
        settings::setString("crossPromo.cacheDir", (dir / "banners").string());
    }
    void TearDown() override {
        prefs::close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(GamepadPlay, FromTheStartScreenToDrivingAndBackToTheGarageWithAGamepadAlone) {
    PadPlay play;
    play.run("load Garage");
    ASSERT_TRUE(play.plugIn()) << SDL_GetError();
    ASSERT_TRUE(PadPlay::showing("ConsentCanvas/ConsentPanel"));
    play.choose("ConsentCanvas/ConsentPanel/Box/Continue");
    EXPECT_EQ(prefs::getInt("PolicyCheck"), 1);
    play.wait(5.2f);
    ASSERT_TRUE(PadPlay::showing("Canvas/MainMenu"));

    // B is the back key: the quit dialog opens on No, and B closes it again.
    play.press(SDL_CONTROLLER_BUTTON_B);
    ASSERT_TRUE(PadPlay::showing("Canvas/QuitPanel"));
    EXPECT_EQ(PadPlay::focusedPath(), "Canvas/QuitPanel/Box/No");
    play.press(SDL_CONTROLLER_BUTTON_B);
    EXPECT_FALSE(PadPlay::showing("Canvas/QuitPanel"));

    // Play, and A on whatever advert comes before the drive (its skip or close button).
    play.choose("Canvas/MainMenu/Play");
    for (int i = 0; i < 60 && SceneManager::activeSceneName() != "GamePlay"; ++i) {
        if (PadPlay::showing("AdsOverlay/Video/Skip")) play.choose("AdsOverlay/Video/Skip");
        else if (PadPlay::showing("AdsOverlay/Interstitial/Close")) play.choose("AdsOverlay/Interstitial/Close");
        else play.wait(0.25f);
    }
    ASSERT_EQ(SceneManager::activeSceneName(), "GamePlay");
    ASSERT_NE(GameManager::instance, nullptr);
    play.wait(1.0f);   // the car settles on its wheels
    GameObject* car = GameManager::instance->CurrentPlayerVehicle.get();
    ASSERT_NE(car, nullptr);

    // The right trigger drives off; the HUD's buttons take no focus meanwhile.
    const Vec3 start = car->transform().position();
    const Quat heading = car->transform().rotation();
    play.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    play.wait(2.0f);
    play.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -1);   // let go (the trigger's raw rest)
    EXPECT_GT(Vec3::dot(car->transform().position() - start, heading.forward()), 4.0f) << "drove ahead";
    EXPECT_EQ(PadPlay::focusedPath(), "nothing");

    // Y the next camera, X the reset (upright, turned 10 degrees).
    auto* cam = GameManager::instance->MainCamera->getComponent<ChaseCamera>();
    ASSERT_NE(cam, nullptr);
    const int mode = cam->mode;
    play.press(SDL_CONTROLLER_BUTTON_Y);
    EXPECT_EQ(cam->mode, (mode + 1) % ChaseCamera::kModeCount);
    play.wait(1.0f);
    const Quat beforeReset = car->transform().rotation();
    play.press(SDL_CONTROLLER_BUTTON_X);
    EXPECT_NEAR(turned(beforeReset, car->transform().rotation()), 10.0f, 3.0f);

    // B opens the quit dialog with the focus on No; A on No goes back to driving.
    play.press(SDL_CONTROLLER_BUTTON_B);
    ASSERT_TRUE(PadPlay::showing("Canvas/QuitPanel"));
    EXPECT_EQ(Time::timeScale(), 0.0f);
    EXPECT_EQ(PadPlay::focusedPath(), "Canvas/QuitPanel/Box/No");
    play.press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_FALSE(PadPlay::showing("Canvas/QuitPanel"));
    EXPECT_EQ(Time::timeScale(), 1.0f);

    // Start pauses; from the pause dialog home to the garage.
    play.press(SDL_CONTROLLER_BUTTON_START);
    ASSERT_TRUE(PadPlay::showing("Canvas/PausePanel"));
    EXPECT_EQ(Time::timeScale(), 0.0f);
    EXPECT_EQ(PadPlay::focusedPath(), "Canvas/PausePanel/Box/Resume");
    play.choose("Canvas/PausePanel/Box/Garage");
    play.run("frames 2");
    EXPECT_EQ(SceneManager::activeSceneName(), "Garage");
    EXPECT_NE(MainMenu_handler::instance, nullptr);
}

// The left shoulder is the HUD's siren button: on the police car it switches the sirens and
// their icon off and on again.
TEST_F(GamepadPlay, TheLeftShoulderSwitchesThePoliceCarsSirens) {
    prefs::setInt("PlayerNo", 5).ignore();   // the police car, in garage order
    PadPlay play;
    play.run("load GamePlay");
    ASSERT_TRUE(play.plugIn()) << SDL_GetError();
    play.wait(0.5f);
    ASSERT_NE(GameManager::instance, nullptr);
    GameObject* car = GameManager::instance->CurrentPlayerVehicle.get();
    ASSERT_TRUE(car && car->getComponentInChildren<policeSirens>(true)) << "car 5 is the police car";
    GameObject* icon = GameManager::instance->SirenOffPng.get();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->activeSelf()) << "a police car starts with its sirens on";
    play.press(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_FALSE(icon->activeSelf());
    play.press(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_TRUE(icon->activeSelf());
}
