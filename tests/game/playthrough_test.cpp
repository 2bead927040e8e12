// A scripted play-through with the automation console, from a fresh data
// folder: consent, start screen, garage with its adverts, unlocking by coins
// and by videos, Play, driving, the pause dialog, and back to the garage with
// everything persisted.
#include "app/app.h"
#include "platform/adsdk/adsdk.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"
#include "platform/input/input.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using Json = nlohmann::json;

struct Step {
    const char* command;
    const char* expect;   // JSON object whose members the answer must carry ("" = only ok)
};

TEST(Playthrough, FreshInstallThroughTheWholeLoop) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("kb_play_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::prefs::open(dir.string()));
    app::registerAllComponents();
    ASSERT_TRUE(platform::settings::load(platform::settings::assetPath("settings.json")));
    if (!std::filesystem::exists(platform::SceneManager::scenePath("Garage")))
        GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
    // Adverts fill at once and the rewarded video lasts one second, so the run stays short.
    platform::settings::setNumber("adsdk.loadLatency", 0);
    platform::settings::setNumber("adsdk.videoSeconds", 1);
    platform::Input::reset();

    {
        platform::Engine engine;
        app::addSubsystems(engine, nullptr);
        app::Console console(engine);
        const Step steps[] = {
            {"load Garage", R"({"scene": "Garage"})"},
            {"get Canvas/CoinBar/Cash text", R"({"text": "100"})"},
            {"get Canvas/StartPanel active", R"({"active": true})"},
            {"key Escape", ""},
            {"frames 2", ""},
            {"get Canvas/QuitPanel active", R"({"active": false})"},
            {"click ConsentCanvas/ConsentPanel/Box/Continue", ""},
            {"prefs get-int PolicyCheck", R"({"value": 1})"},
            {"seconds 5.2", ""},
            {"get Canvas/MainMenu active", R"({"active": true})"},
            // The garage, behind an interstitial.
            {"click Canvas/MainMenu/Garage", ""},
            {"get Canvas/AdvertLoading active", R"({"active": true})"},
            {"seconds 2.2", ""},
            {"get AdsOverlay/Interstitial active", R"({"active": true})"},
            {"click AdsOverlay/Interstitial/Close", ""},
            // The garage was held under it; its waits and the advert reload come after the close.
            {"seconds 2.5", ""},
            {"get Canvas/AdvertLoading active", R"({"active": false})"},
            // Car 1: refused with 100 coins, bought with 1000.
            {"click Canvas/GaragePanel/Next", ""},
            {"get Canvas/GaragePanel/Buy active", R"({"active": true})"},
            {"get Canvas/Message/Text text", R"({"text": "Get 1000 coins to unlock this car"})"},
            {"click Canvas/GaragePanel/Buy", ""},
            {"get Canvas/Message/Text text", R"({"text": "You don't have enough coins"})"},
            {"prefs set-int Cash 1000", ""},
            {"click Canvas/GaragePanel/Buy", ""},
            {"get Canvas/CoinBar/Cash text", R"({"text": "0"})"},
            {"prefs get-int buyCar2", R"({"value": 1})"},
            // Car 2 by videos: the twentieth one unlocks it.
            {"click Canvas/GaragePanel/Next", ""},
            {"prefs set-int TotalVideosWatched 19", ""},
            {"click Canvas/GaragePanel/Next", ""},
            {"click Canvas/GaragePanel/Previous", ""},
            {"get Canvas/GaragePanel/VideoUnlock/VideosWatched text", R"({"text": "19/20"})"},
            {"click Canvas/GaragePanel/VideoUnlock", ""},
            {"seconds 1.5", ""},
            {"click AdsOverlay/Video/Close", ""},
            {"frames 3", ""},
            {"prefs get-int TotalVideosWatched", R"({"value": 20})"},
            {"get Canvas/GaragePanel/Select active", R"({"active": true})"},
            // Play: the video service's video, skipped, then the game.
            {"click Canvas/GaragePanel/Play", ""},
            {"prefs get-int PlayerNo", R"({"value": 2})"},
            {"seconds 0.5", ""},
            {"click AdsOverlay/Video/Skip", ""},
            {"seconds 2.3", ""},   // the interstitial follows the skipped video
            {"get AdsOverlay/Interstitial active", R"({"active": true})"},
            {"click AdsOverlay/Interstitial/Close", ""},
            {"seconds 2", ""},
            {"get @GameManager active", R"({"active": true})"},
            {"get Canvas/HUD/CoinBar/Cash text", R"({"text": "0"})"},
            // Drive a little, pause, and go home.
            {"axis throttle 1", ""},
            {"seconds 2", ""},
            {"axis throttle off", ""},
            // Into the water: fade, respawn at a point by the pond, drive on.
            {"call @GameManager GameManager.DroppedIntoWater", ""},
            {"field @GameManager GameManager.respawingOnce", R"({"value": true})"},
            {"seconds 2.5", ""},
            {"get Canvas/BlackScreen active", R"({"active": true})"},
            {"seconds 2.5", ""},
            {"get Canvas/BlackScreen active", R"({"active": false})"},
            {"field @GameManager GameManager.respawingOnce", R"({"value": false})"},
            // The fuel window, refuelled through the video and the interstitial.
            // (Opened by hand, the fuel timer still ticks while the gauge refills, so allow a little more.)
            {"call @GameManager GameManager.FuelEndWindow", ""},
            {"get Canvas/FuelPanel/Refuel active", R"({"active": false})"},
            {"seconds 5.6", ""},
            {"get Canvas/FuelPanel/Refuel active", R"({"active": true})"},
            {"click Canvas/FuelPanel/RefuelAdvert", ""},
            {"seconds 0.5", ""},
            {"click AdsOverlay/Video/Skip", ""},
            {"seconds 1.2", ""},
            {"get AdsOverlay/Interstitial active", R"({"active": true})"},
            {"click AdsOverlay/Interstitial/Close", ""},
            {"seconds 1", ""},
            {"get Canvas/FuelPanel active", R"({"active": false})"},
            {"get Canvas/HUD active", R"({"active": true})"},
            {"field @GameManager GameManager.count", R"({"value": 120})"},
            {"key Escape", ""},
            {"frames 2", ""},
            {"get Canvas/QuitPanel active", R"({"active": true})"},
            {"key Escape", ""},
            {"frames 2", ""},
            {"get Canvas/QuitPanel active", R"({"active": false})"},
            {"click Canvas/HUD/Pause", ""},
            {"get Canvas/PausePanel active", R"({"active": true})"},
            {"click Canvas/PausePanel/Box/Garage", ""},
            {"frames 3", ""},
            // The start scored nothing; the two seconds of driving took the street coin ahead
            // (15), and the water respawn's lift is no jump, so it set no best and paid nothing.
            {"get Canvas/CoinBar/Cash text", R"({"text": "15"})"},
            {"prefs get-int buyCar2", R"({"value": 1})"},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.command);
            std::string answer = console.execute(s.command);
            Json j = Json::parse(answer, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << answer;
            ASSERT_TRUE(j.value("ok", false)) << answer;
            if (*s.expect) {
                Json want = Json::parse(s.expect);
                for (auto it = want.begin(); it != want.end(); ++it) EXPECT_EQ(j[it.key()], it.value()) << answer;
            }
        }
    }
    platform::prefs::close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A data folder the store cannot use: each console write answers why it is not kept and
// where, reads give the defaults, and the player is told in the main menu, once a run.
TEST(Playthrough, AStoreThatCannotBeOpenedIsToldInTheMenuOnce) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("kb_play_unsaved_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    const std::string data = (dir / "file" / "kerbside").string();
    EXPECT_FALSE(platform::prefs::open(data));
    app::registerAllComponents();
    ASSERT_TRUE(platform::settings::load(platform::settings::assetPath("settings.json")));
    if (!std::filesystem::exists(platform::SceneManager::scenePath("Garage")))
        GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
    platform::Input::reset();
    const std::string notice = "Progress cannot be saved: " + data + " cannot be created";
    {
        platform::Engine engine;
        app::addSubsystems(engine, nullptr);
        app::Console console(engine);
        auto run = [&](const std::string& command) {
            const Json j = Json::parse(console.execute(command), nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << command;
            return j;
        };
        for (const char* write : {"prefs set-int Cash 500", "prefs set-float BigAir 3", "prefs delete Cash"}) {
            SCOPED_TRACE(write);
            const Json j = run(write);
            EXPECT_FALSE(j.value("ok", true)) << j.dump();
            EXPECT_EQ(j.value("code", ""), "unavailable") << j.dump();
            EXPECT_NE(j.value("error", "").find(data + " cannot be created"), std::string::npos) << j.dump();
        }
        EXPECT_EQ(run("prefs get-int Cash 100")["value"], 100);
        for (const char* step : {"load Garage", "seconds 5.2"}) ASSERT_TRUE(run(step).value("ok", false)) << step;
        EXPECT_EQ(run("get Canvas/MainMenu active")["active"], true);
        EXPECT_EQ(run("get Canvas/MainMenu/StoreNotice active")["active"], true);
        EXPECT_EQ(run("get Canvas/MainMenu/StoreNotice text")["text"], notice);
        // Told once: the menu of the next visit carries no notice.
        for (const char* step : {"load Garage", "seconds 5.2"}) ASSERT_TRUE(run(step).value("ok", false)) << step;
        EXPECT_EQ(run("get Canvas/MainMenu active")["active"], true);
        EXPECT_FALSE(run("get Canvas/MainMenu/StoreNotice active").value("ok", true));
    }
    platform::prefs::close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
