// Shared set-up of the game-flow tests: the real engine run headless, a real
// store file in a fresh temporary folder, the desktop advert SDK, and small
// scenes built in code.
#pragma once

#include "common/bindings.h"
#include "game/register.h"
#include "game/session.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"
#include "platform/input/input.h"
#include "platform/nav/nav.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace gametest {

inline void registerAllOnce() {
    static const bool done = [] {
        game::registerAllComponents();
        return true;
    }();
    (void)done;
}

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerAllOnce();
        std::random_device rd;
        m_dir = std::filesystem::temp_directory_path() / ("kb_game_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
        ASSERT_TRUE(platform::prefs::open(m_dir.string()));
        platform::settings::clear();
        platform::settings::setString("store.gamePage", "https://play.example.com/store/apps/details?id=com.kerbside.game");
        platform::settings::setString("store.developerPage", "https://play.example.com/store/apps/developer?id=Kerbside");
        // No video of the second service unless a test asks for one.
        platform::settings::setBool("videoAds.ready", false);
        platform::settings::setBool("videoAds.fail", false);
        // The shipped offline feed, and a banner cache inside the test's own folder.
        platform::settings::setString("crossPromo.feedHost", "file://{assets}/crosspromo");
        platform::settings::setString("crossPromo.cacheDir", (m_dir / "banners").string());
        platform::device::clearLastOpenedURL();
        platform::Input::reset();
        installGameBindings();
        game::session::reset();
        platform::vehicle::setDrivingModel(platform::DrivingModel::SemiArcade);

        engine = std::make_unique<platform::Engine>();
        // The headless game's subsystems, in the game's order.
        engine->addSubsystem<platform::InputSystem>(platform::InputSystem::Config{false});
        engine->addSubsystem<platform::PhysicsWorld>();
        engine->addSubsystem<platform::adsdk::AdsSystem>();
        engine->addSubsystem<platform::AudioSystem>(platform::AudioSystem::Config{platform::AudioSystem::Device::None});
        engine->addSubsystem<platform::Renderer>(nullptr);
        engine->addSubsystem<platform::UiSystem>();
        platform::Time::setTimeScale(1);
        platform::AudioListener::setVolume(1);
    }

    void TearDown() override {
        engine.reset();
        platform::Time::setTimeScale(1);
        platform::prefs::close();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Runs frames of `dt` seconds until `seconds` of game time have passed.
    void run(float seconds, float dt = 0.25f) { engine->runFrames(int(seconds / dt + 0.5f), dt); }
    void frames(int n, float dt = 0.25f) { engine->runFrames(n, dt); }
    void pressBack() {
        platform::Input::simulateKey(platform::Key::Escape);
        engine->runFrames(1, 1.0f / 60.0f);   // the key goes down in this frame
    }

    // ---- scene building
    static platform::GameObject* object(const std::string& name, platform::GameObject* parent = nullptr,
                                        bool active = true) {
        auto* g = platform::GameObject::create(name);
        if (parent) g->transform().setParent(&parent->transform(), false);
        g->setActive(active);
        return g;
    }
    static platform::Text* text(const std::string& name, platform::GameObject* parent) {
        return object(name, parent)->addComponent<platform::Text>();
    }
    static platform::Image* image(const std::string& name, platform::GameObject* parent) {
        auto* img = object(name, parent)->addComponent<platform::Image>();
        img->fillMethod = platform::FillMethod::Horizontal;
        return img;
    }
    static bool active(const platform::Ref<platform::GameObject>& g) { return g && g->activeInHierarchy(); }

    std::unique_ptr<platform::Engine> engine;
    // The test's own temporary folder (the store lives in it; removed at tear-down).
    const std::filesystem::path& dataDir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

}  // namespace gametest
