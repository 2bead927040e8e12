// Adverts through the real engine, headless: the advert manager, the consent
// panel and the advert test buttons over the desktop SDK, with a real store
// in a temporary folder and loads that fill at once.
#include "game/register.h"
#include "ads/AdmobManager.h"
#include "ads/AdmobTestCall.h"
#include "ads/AdsPersonlize.h"
#include "game/GameManager.h"
#include "game/MainMenu_handler.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace platform;
namespace sdk = platform::adsdk;

namespace {

// Runs each test against its own engine, advert subsystem and store folder, with the request log
// cleared and the rewarded video put back to its first state, since both live outside the engine.
// The usual order in a test is to store any consent first, create the manager, run frames so that
// it starts, make requests, and run frames again so that their events arrive. What was asked of
// the SDK is read from the log as text lines.
class AdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = false;
        // gtest builds a new fixture for each test, so only a static flag can limit component
        // registration to once per process.
        if (!registered) {
            game::registerAllComponents();
            registered = true;
        }
        // The process id and test name keep parallel runs and neighbouring tests out of each
        // other's store. The folder is still removed first, because a killed run may have left one
        // under the same name.
        dir = std::filesystem::temp_directory_path() /
              ("kb-ads-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(prefs::open(dir.string()));
        // These are set again for each test because some tests change them: one raises the latency
        // to 100, another drops the fill to 0.
        settings::setNumber("adsdk.loadLatency", 0);
        settings::setNumber("adsdk.fill", 1);
        settings::setNumber("adsdk.videoSeconds", 5);
        sdk::RewardBasedVideoAd::Instance().resetForTests();
        sdk::clearRequestLog();
        engine = std::make_unique<Engine>();
        ads = engine->addSubsystem<sdk::AdsSystem>();
    }
    void TearDown() override {
        // The engine goes first, so whatever its destruction runs still finds the video instance,
        // the open store and the folder.
        engine.reset();
        sdk::RewardBasedVideoAd::Instance().resetForTests();
        prefs::close();
        std::filesystem::remove_all(dir);
    }

    // The fields are filled in after addComponent but before any frame runs, so the manager's
    // start already sees them. Each unit id is different, so a log line shows which one a request
    // picked.
    AdmobManager* makeManager(bool testAds = false, bool bannerAtStart = true) {
        GameObject* g = GameObject::create("AdmobManager");
        auto* m = g->addComponent<AdmobManager>();
        m->ANDROID_AppId = "app-1";
        m->ANDROID_BannerId = "unit-banner";
        m->ANDROID_InterstitialId = "unit-inter";
        m->ANDROID_RewardedId_Fuel = "unit-fuel";
        m->ANDROID_RewardedId_Vehicle = "unit-vehicle";
        m->testAds = testAds;
        m->loadBannerInStart = bannerAtStart;
        return m;
    }

    // Runs frames (start, then deliveries of the desktop SDK's events).
    void frames(int n = 2) { engine->runFrames(n); }

    // Returns copies of the log lines that begin with the kind, oldest first. The result is a
    // snapshot, so a test must call this again after making more requests.
    static std::vector<std::string> requests(std::string_view kind) {
        std::vector<std::string> out;
        for (const auto& r : sdk::requestLog())
            if (r.rfind(kind, 0) == 0) out.push_back(r);
        return out;
    }

    std::filesystem::path dir;
    std::unique_ptr<Engine> engine;
    sdk::AdsSystem* ads = nullptr;
};

// A plain substring match. Where a pattern ends in a space, as in "unit=unit-fuel ", the value
// must end there too, so a longer id with the same beginning does not pass.
bool has(const std::string& line, std::string_view part) { return line.find(part) != std::string::npos; }

TEST_F(AdsTest, TestAdsUseTheTestUnitsExceptTheCustomBanner) {
    // The start banner is switched off so that banners[0] is the first explicit request below.
    AdmobManager* m = makeManager(true, false);
    frames();
    EXPECT_EQ(sdk::MobileAds::appId(), sdk::testids::kAppId);

    m->RequestBanner();
    m->RequestBanner(sdk::AdSize::leaderboard(), sdk::AdPosition::Bottom, true);
    m->RequestInterstitial(false);
    m->RequestRewardedVideo("Fuel");
    // Fractions are cut off, not rounded: 320.9 by 50.7 is requested as 320x50 and the position
    // 10.6, 20.2 as 10,20. Rounding would give 321x51 and 11,20. This overload also keeps the
    // configured unit although testAds is on.
    m->RequestBanner(Vec2{320.9f, 50.7f}, Vec2{10.6f, 20.2f});

    auto banners = requests("banner");
    ASSERT_EQ(banners.size(), 3u);
    EXPECT_TRUE(has(banners[0], std::string("unit=") + sdk::testids::kBanner));
    EXPECT_TRUE(has(banners[1], std::string("unit=") + sdk::testids::kBanner));
    EXPECT_TRUE(has(banners[1], "size=728x90"));
    EXPECT_TRUE(has(banners[2], "unit=unit-banner "));
    EXPECT_TRUE(has(banners[2], "size=320x50 "));
    EXPECT_TRUE(has(banners[2], "custom 10,20"));
    EXPECT_TRUE(has(requests("interstitial").at(0), std::string("unit=") + sdk::testids::kInterstitial));
    EXPECT_TRUE(has(requests("rewarded").at(0), std::string("unit=") + sdk::testids::kRewardedVideo));
}

TEST_F(AdsTest, NoBannerBeforeConsentAndConsentReachesEveryLaterRequest) {
    // First run: no consent yet, so no banner at start; interstitials still load, and
    // non-personalised until the player has answered (even with a stray "npa" of 0 stored).
    prefs::setInt("npa", 0).ignore();
    AdmobManager* m = makeManager();
    GameObject* panel = GameObject::create("Consent");
    auto* consent = panel->addComponent<AdsPersonlize>();
    frames();
    EXPECT_TRUE(requests("banner").empty());
    m->RequestInterstitial(false);
    m->RequestRewardedVideo("Fuel");
    EXPECT_TRUE(has(requests("interstitial").at(0), "npa=1"));
    EXPECT_TRUE(has(requests("rewarded").at(0), "npa=1"));
    EXPECT_TRUE(panel->activeSelf());

    // Non-personalised, then personalised, then non-personalised again: the last pick wins.
    consent->UnPersonalisedadsSet();
    consent->PersonalisedadsSet();
    consent->UnPersonalisedadsSet();
    consent->Continue();
    EXPECT_FALSE(panel->activeSelf());
    EXPECT_EQ(prefs::getInt("npa"), 1);
    EXPECT_EQ(prefs::getInt("PolicyCheck"), 1);
    EXPECT_EQ(prefs::getInt("yesprivacy"), 1);
    ASSERT_EQ(requests("banner").size(), 1u);
    EXPECT_TRUE(has(requests("banner")[0], "npa=1"));

    m->RequestInterstitial(false);
    m->RequestRewardedVideo("Vehicle");
    EXPECT_TRUE(has(requests("interstitial").back(), "npa=1"));
    EXPECT_TRUE(has(requests("rewarded").back(), "npa=1"));
}

TEST_F(AdsTest, ConfirmedConsentHidesThePanelAndBannerLoadsAtStart) {
    prefs::setInt("PolicyCheck", 1).ignore();
    prefs::setInt("yesprivacy", 1).ignore();
    prefs::setInt("npa", 1).ignore();
    makeManager();
    GameObject* panel = GameObject::create("Consent");
    panel->addComponent<AdsPersonlize>();
    EXPECT_FALSE(panel->activeSelf());
    frames();
    ASSERT_EQ(requests("banner").size(), 1u);
    EXPECT_TRUE(has(requests("banner")[0], "npa=1"));
}

TEST_F(AdsTest, ARequestBeforeTheManagerStartsCarriesTheStoredChoice) {
    // In the menu's first frame the menu controller's start may run before the manager's.
    prefs::setInt("npa", 1).ignore();
    AdmobManager* m = makeManager();
    m->RequestInterstitial(false);
    EXPECT_TRUE(has(requests("interstitial").at(0), "npa=1"));
}

TEST_F(AdsTest, ContinueWithoutAChoiceIsPersonalised) {
    AdmobManager* m = makeManager();
    GameObject* panel = GameObject::create("Consent");
    auto* consent = panel->addComponent<AdsPersonlize>();
    frames();
    m->RequestInterstitial(false);
    EXPECT_TRUE(has(requests("interstitial").back(), "npa=1"));
    consent->Continue();
    // The default of 5 tells a stored 0 from a missing key.
    EXPECT_EQ(prefs::getInt("npa", 5), 0);
    // The running manager takes the new value too, so its next requests change from npa=1 to npa=0
    // without a restart.
    EXPECT_EQ(m->NpaValue, 0);
    EXPECT_TRUE(has(requests("banner").at(0), "npa=0"));
    m->RequestInterstitial(false);
    EXPECT_TRUE(has(requests("interstitial").back(), "npa=0"));
}

// A full-screen advert holds the game still as a phone does: game time and sound stop
// while it covers the screen and come back as they were; a new request while an
// interstitial is shown leaves it on screen until the player closes it.
TEST_F(AdsTest, AFullScreenAdvertHoldsTheGameAndAReloadNeverRemovesIt) {
    AdmobManager* m = makeManager();
    frames();
    Time::setTimeScale(1);
    // A volume other than 1 shows that the old value is restored, not merely reset to full.
    AudioListener::setVolume(0.8f);
    m->RequestInterstitial(false);
    frames();
    ASSERT_TRUE(m->IsInterstitialReady());
    m->ShowInterstitial();
    frames();
    EXPECT_TRUE(sdk::fullScreenShowing());
    EXPECT_EQ(Time::timeScale(), 0.0f);
    EXPECT_EQ(AudioListener::volume(), 0.0f);
    const float t0 = Time::time();
    // Game time stands still over these 30 frames, yet frames go on running, and that is what lets
    // the SDK deliver loads and the close event while an advert is up.
    frames(30);
    EXPECT_EQ(Time::time(), t0);

    log::Capture cap;
    m->RequestInterstitial(false);   // the garage's reload, a second after the show
    frames(200);                     // more than three seconds of frames
    EXPECT_TRUE(sdk::fullScreenShowing());
    GameObject* overlay = GameObject::find("AdsOverlay");
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->transform().find("Interstitial"), nullptr);
    EXPECT_TRUE(overlay->transform().find("Interstitial")->gameObject().activeInHierarchy());
    EXPECT_TRUE(m->IsInterstitialReady());   // the new one loaded behind it
    ASSERT_TRUE(ui::click("AdsOverlay/Interstitial/Close").ok);
    frames();
    // The closed advert is the one shown before the reload. Its event must still reach the
    // manager, and exactly once, although a newer interstitial is already waiting.
    EXPECT_EQ(cap.count("HandleInterstitialClosed event received"), 1);
    EXPECT_FALSE(sdk::fullScreenShowing());
    EXPECT_EQ(Time::timeScale(), 1.0f);
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.8f);
    AudioListener::setVolume(1);

    // A rewarded video holds it the same way, and a pause the game chose stays a pause.
    m->RequestRewardedVideo("Fuel");
    frames();
    // The pause is set before the video opens, so the scale to return to is 0. Code that always
    // went back to 1 would fail the check below.
    Time::setTimeScale(0);
    m->ShowRewardBasedVideo();
    frames();
    EXPECT_TRUE(sdk::fullScreenShowing());
    // Ends the video at once instead of running frames for its five seconds.
    sdk::RewardBasedVideoAd::Instance().finish();
    frames();
    EXPECT_FALSE(sdk::fullScreenShowing());
    EXPECT_EQ(Time::timeScale(), 0.0f);
    Time::setTimeScale(1);
}

TEST_F(AdsTest, ASecondBannerReplacesTheFirstAndOnlyTheNewOneRaisesEvents) {
    AdmobManager* m = makeManager();
    frames();
    log::Capture cap;
    // No frame runs between the two requests, so the first view is destroyed before its loaded
    // event is delivered. A late event from it would make the count below 2. Without stored
    // consent the manager adds no banner of its own at start, so the log holds just these two.
    m->RequestBanner();
    ASSERT_NE(m->bannerViewForTests(), nullptr);
    m->RequestBanner();   // the first view is destroyed here; the new one may reuse its address
    ASSERT_NE(m->bannerViewForTests(), nullptr);
    EXPECT_EQ(requests("banner").size(), 2u);
    frames();
    EXPECT_EQ(cap.count("HandleAdLoaded event received"), 1);

    m->DestroyBannerAd();
    EXPECT_EQ(m->bannerViewForTests(), nullptr);
    m->ShowBannerAd();   // no view: nothing happens
    m->HideBannerAd();
    // Still two: showing without a view does not request a new banner.
    EXPECT_EQ(requests("banner").size(), 2u);
}

TEST_F(AdsTest, LargeBannerSettingRequests320x100) {
    AdmobManager* m = makeManager();
    m->bannerAdsize = AdmobManager::BannerAdSizes::LargeBanner_320x100;
    // The position is a plain number, and 1 comes out as bottom in the request.
    m->bannerAdPosition = 1;
    frames();
    m->RequestBanner();
    EXPECT_TRUE(has(requests("banner").at(0), "size=320x100 position=bottom"));
}

TEST_F(AdsTest, RewardedVideoUnitsAndTheDoubleRequestWhenNothingIsLoaded) {
    settings::setNumber("adsdk.loadLatency", 100);   // nothing completes during the test
    AdmobManager* m = makeManager();
    frames();
    m->RequestRewardedVideo("Fuel");
    // A name the manager does not know falls back to the fuel unit.
    m->RequestRewardedVideo("Something else");
    auto r = requests("rewarded");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(has(r[1], "unit=unit-fuel "));

    // Showing with nothing loaded requests the vehicle unit and then the fuel unit, in that order,
    // so the log grows from 2 to 4 lines and no video opens.
    m->ShowRewardBasedVideo();
    r = requests("rewarded");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(has(r[2], "unit=unit-vehicle "));
    EXPECT_TRUE(has(r[3], "unit=unit-fuel "));
    EXPECT_FALSE(sdk::RewardBasedVideoAd::Instance().isShowing());
}

TEST_F(AdsTest, InterstitialLifecycleAndEventLines) {
    AdmobManager* m = makeManager();
    frames();
    log::Capture cap;
    EXPECT_FALSE(m->IsInterstitialReady());
    m->ShowInterstitial();                         // none loaded: nothing
    m->RequestInterstitial(false);
    frames();
    EXPECT_TRUE(cap.contains("HandleInterstitialLoaded event received"));
    ASSERT_TRUE(m->IsInterstitialReady());
    m->ShowInterstitial();
    frames();
    EXPECT_TRUE(cap.contains("HandleInterstitialOpened event received"));
    EXPECT_TRUE(m->interstitialForTests()->isShowing());
    // The player closes it with the overlay's button.
    ASSERT_TRUE(ui::click("AdsOverlay/Interstitial/Close").ok);
    frames();
    EXPECT_TRUE(cap.contains("HandleInterstitialClosed event received"));
    // A loaded interstitial serves one showing; after the close a new request is needed.
    EXPECT_FALSE(m->IsInterstitialReady());

    // The fill must be 0 before the request is made and its result delivered, so that this load
    // ends in the failure event.
    settings::setNumber("adsdk.fill", 0);
    m->RequestInterstitial(false);
    frames();
    EXPECT_TRUE(cap.contains("HandleInterstitialFailedToLoad event received with message: No fill"));
}

TEST_F(AdsTest, RewardIsRoutedByTheFlagsCarFirst) {
    AdmobManager* m = makeManager();
    // A bare gameplay controller that never starts: only its reward path is used here.
    GameObject* gm = GameObject::create("GameManager");
    gm->setActive(false);
    GameManager::instance = gm->addComponent<GameManager>();
    GameManager::connectHooks();
    frames();
    auto& video = sdk::RewardBasedVideoAd::Instance();

    auto watch = [&] {
        m->RequestRewardedVideo("Fuel");
        frames();
        ASSERT_TRUE(video.isLoaded());
        m->ShowRewardBasedVideo();
        frames();
        ASSERT_TRUE(video.isShowing());
        video.finish();
        frames();
    };

    // Both flags set: the car reward wins, and with no garage alive nothing is paid.
    prefs::setInt("AdForCar", 1).ignore();
    prefs::setInt("AdForFuel", 1).ignore();
    watch();
    EXPECT_EQ(prefs::getInt("TotalVideosWatched"), 0);

    prefs::setInt("AdForCar", 0).ignore();
    watch();
    EXPECT_EQ(prefs::getInt("TotalVideosWatched"), 1);

    // Skipping pays nothing.
    m->RequestRewardedVideo("Fuel");
    frames();
    m->ShowRewardBasedVideo();
    frames();
    ASSERT_TRUE(ui::click("AdsOverlay/Video/Skip").ok);
    frames();
    EXPECT_EQ(prefs::getInt("TotalVideosWatched"), 1);
    GameManager::instance = nullptr;
}

TEST_F(AdsTest, ALaterManagerDestroysItselfAndTheFirstSurvivesLoads) {
    AdmobManager* first = makeManager();
    frames();
    SceneManager::registerBuilder("AdsEmpty", [] { GameObject::create("Nothing"); });
    SceneManager::registerBuilder("AdsAgain", [this] { makeManager(); });
    SceneManager::loadScene("AdsAgain").ignore();
    frames(3);
    EXPECT_EQ(AdmobManager::instance, first);
    EXPECT_EQ(GameObject::findObjectsOfType<AdmobManager>().size(), 1u);
    SceneManager::loadScene("AdsEmpty").ignore();
    frames(2);
    EXPECT_EQ(AdmobManager::instance, first);
}

TEST_F(AdsTest, TestSceneButtonsActOnTheLatestBanner) {
    AdmobManager* m = makeManager();
    GameObject* g = GameObject::create("AdTest");
    auto* t = g->addComponent<AdmobTestCall>();
    frames();
    t->ShowBanner();                 // before any LoadBanner: nothing
    t->HideBanner();
    t->DestroyBanner();
    EXPECT_EQ(m->bannerViewForTests(), nullptr);
    t->LoadBanner();
    frames();
    ASSERT_NE(m->bannerViewForTests(), nullptr);
    EXPECT_TRUE(m->bannerViewForTests()->visible());
    // Hiding keeps the view and only changes its visibility, so ShowBanner can bring it back;
    // after DestroyBanner there is no view until the next load.
    t->HideBanner();
    EXPECT_FALSE(m->bannerViewForTests()->visible());
    t->ShowBanner();
    EXPECT_TRUE(m->bannerViewForTests()->visible());
    t->DestroyBanner();
    EXPECT_EQ(m->bannerViewForTests(), nullptr);

    // The video button: first press asks for two videos, a later one shows the loaded video.
    t->ShowRewardedVideo();
    EXPECT_EQ(requests("rewarded").size(), 2u);
    frames();
    t->ShowRewardedVideo();
    frames();
    EXPECT_TRUE(sdk::RewardBasedVideoAd::Instance().isShowing());
}

TEST_F(AdsTest, TheAdvertFilesLoadAndTheirButtonsAreWired) {
    settings::setAssetsDir(KB_ASSETS_DIR);
    std::string error;
    auto consent = scenefile::load("ads/ConsentPanel.json", &error);
    ASSERT_EQ(consent.size(), 1u) << error;
    SceneManager::loadScene("AdTest").ignore();
    frames(3);
    ASSERT_NE(AdmobManager::instance, nullptr);
    ASSERT_TRUE(ui::click("AdTestCanvas/LoadBanner").ok);
    ASSERT_TRUE(ui::click("AdTestCanvas/LoadInterstitial").ok);
    frames();
    EXPECT_EQ(requests("banner").size(), 1u);
    EXPECT_TRUE(AdmobManager::instance->IsInterstitialReady());
    ASSERT_TRUE(ui::click("AdTestCanvas/ShowInterstitial").ok);
    frames();
    EXPECT_TRUE(AdmobManager::instance->interstitialForTests()->isShowing());
}

}  // namespace

// The debug overlays (the frame-time panel, the traffic view) keep clear of the banner: the
// renderer's free area is the screen below a banner at the top, above one at the bottom, and all
// of it once the banner is hidden or gone.
TEST_F(AdsTest, TheDebugOverlaysKeepClearOfTheBanner) {
    Renderer* renderer = engine->addSubsystem<Renderer>();
    engine->addSubsystem<UiSystem>();
    const float w = float(renderer->screenWidth()), h = float(renderer->screenHeight());
    Vec2 lo, hi;
    auto expectWhole = [&] {
        renderer->overlayFreeArea(lo, hi);
        EXPECT_EQ(lo, Vec2(0, 0));
        EXPECT_EQ(hi, Vec2(w, h));
    };
    frames();
    expectWhole();
    for (sdk::AdPosition at : {sdk::AdPosition::Top, sdk::AdPosition::Bottom, sdk::AdPosition::TopRight}) {
        SCOPED_TRACE(int(at));
        sdk::BannerView banner("unit-banner", sdk::AdSize::banner(), at);
        banner.loadAd(sdk::AdRequest{});
        frames();
        ASSERT_TRUE(banner.loaded() && banner.visible());
        GameObject* shown = GameObject::find("AdsOverlay/Banner");
        ASSERT_TRUE(shown && shown->activeInHierarchy());
        const Rect r = shown->getComponent<UIRect>()->screenRect();
        ASSERT_GT(r.height, 10.0f);
        renderer->overlayFreeArea(lo, hi);
        if (at == sdk::AdPosition::Bottom) {
            EXPECT_EQ(lo, Vec2(0, 0));
            EXPECT_FLOAT_EQ(hi.y, r.y);
        } else {
            EXPECT_FLOAT_EQ(lo.y, r.y + r.height);
            EXPECT_EQ(hi, Vec2(w, h));
        }
        banner.hide();
        frames();
        expectWhole();
        banner.show();
        frames();
        banner.destroy();
        frames();
        expectWhole();
    }
}
