// The menu scene's controller: start screen and background load, back key,
// sound, messages, Play with its adverts, and the garage's three unlock routes.
#include "game_fixture.h"

#include "ads/AdmobManager.h"
#include "game/GarageCarInfo.h"
#include "game/MainMenu_handler.h"

#include <fstream>

using namespace platform;
using gametest::GameTest;

namespace {

// Tests follow one order: set the prefs and settings a case needs, call build() to wire the menu
// while it is still asleep, then startMenu() or openGarageAt() to wake it. Values stored before
// the wake are the ones the menu starts from.
class MenuTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The scene is reduced to one marker object, so a test learns whether the switch has
        // happened by looking for GameplayMarker.
        SceneManager::registerBuilder("GamePlay", [] { GameObject::create("GameplayMarker"); });
    }
    void TearDown() override {
        GameTest::TearDown();
        // The builder is registered by name with SceneManager, not with this object, so it has to
        // be taken out by hand or it would still be there for later tests.
        SceneManager::unregisterBuilder("GamePlay");
    }

    // A menu scene with every wired object; the handler wakes when `wake` is set.
    MainMenu_handler* build(int cars = 12) {
        auto* canvas = object("Canvas");
        canvas->addComponent<Canvas>();
        // Created inactive so that the handler does not wake while its fields are still empty;
        // wake() switches the object on once build() has filled them.
        auto* ctrl = object("Menu", nullptr, false);
        ctrl->addComponent<AudioSource>();
        m = ctrl->addComponent<MainMenu_handler>();
        m->Laoding_panel = object("Loading", canvas, false);
        m->MainMenu_Panel = object("MainMenu", canvas, false);
        m->GaragePanel = object("Garage", canvas, false);
        m->Quit_panel = object("Quit", canvas, false);
        m->startpanel = object("Start", canvas, false);
        // The garage's buttons are switched on themselves but sit under a hidden panel. While the
        // panel is hidden, tests must ask activeSelf() for a button's own state, because active()
        // also depends on the parents.
        m->buy_button = object("Buy", m->GaragePanel.get());
        m->car_select_button = object("Select", m->GaragePanel.get());
        m->VideoAdBtn = object("Video", m->GaragePanel.get());
        m->cpx = object("Cpx", m->GaragePanel.get());
        m->rate_to_unlock = object("Rate", m->GaragePanel.get());
        m->VideosToWatch = text("VideosToWatch", m->VideoAdBtn.get());
        m->VideosWatched = text("VideosWatched", m->VideoAdBtn.get());
        m->VideosFillImg = image("VideosFill", m->VideoAdBtn.get());
        m->SoundOn = object("SoundOn", canvas);
        m->loading_advert_panel = object("AdvertLoading", canvas, false);
        m->MainCamera = object("MainCamera");
        m->TestCamera = object("TestCamera");
        m->InstructionText = object("Message", canvas, false);
        auto* msg = object("Text", m->InstructionText.get());
        msgText = msg->addComponent<Text>();
        msg->addComponent<AnimatedText>();
        m->Cash_text = text("Cash", canvas);
        // The cars have no parent and start hidden, so a car found active was switched on by the
        // handler. Valid indices run from 0 to cars - 1, which is 0 to 11 by default.
        for (int i = 0; i < cars; ++i) m->cars.push_back(object("Car" + std::to_string(i), nullptr, false));
        return m;
    }
    void wake() { m->gameObject().setActive(true); }
    void startMenu() {
        wake();
        frames(1, 1.0f / 60.0f);
    }
    // Goes straight to a car without MenuToGarage(), so no advert comes first, and without
    // stepping there through Next(). The panel is shown before Vehical_lock() runs because the
    // video counts are filled in only while the garage is visible.
    void openGarageAt(int car) {
        startMenu();
        m->GaragePanel->setActive(true);
        m->Player_no = car;
        m->Vehical_lock();
    }
    // Zero latency and a fill of 1 are set before anything is requested, so that an advert is
    // ready within a few frames. The manager's object stays inactive until testAds is set. With
    // withInterstitial, the request gets three frames to complete; callers can confirm it with
    // IsInterstitialReady().
    AdmobManager* admob(bool withInterstitial) {
        settings::setNumber("adsdk.loadLatency", 0);
        settings::setNumber("adsdk.fill", 1);
        auto* g = object("AdmobManager", nullptr, false);
        auto* a = g->addComponent<AdmobManager>();
        a->testAds = true;
        g->setActive(true);
        frames(1, 1.0f / 60.0f);
        if (withInterstitial) {
            a->RequestInterstitial(false);
            frames(3, 1.0f / 60.0f);
        }
        return a;
    }

    MainMenu_handler* m = nullptr;
    Text* msgText = nullptr;
};

TEST_F(MenuTest, FreshInstallStartsWithHundredCoinsCarZeroAndSoundOn) {
    build();
    startMenu();
    EXPECT_EQ(m->Cash_text->text(), "100");
    EXPECT_EQ(m->Player_no, 0);
    EXPECT_TRUE(active(m->cars[0]));
    EXPECT_FALSE(active(m->cars[1]));
    EXPECT_TRUE(m->car_select_button->activeSelf());   // the garage itself is still hidden
    EXPECT_FALSE(m->buy_button->activeSelf());
    EXPECT_FALSE(m->VideoAdBtn->activeSelf());
    EXPECT_TRUE(active(m->SoundOn));
    EXPECT_FLOAT_EQ(AudioListener::volume(), 1.0f);
    EXPECT_FALSE(active(m->rate_to_unlock));
    EXPECT_EQ(device::sleepTimeout(), device::kNeverSleep);
    EXPECT_TRUE(active(m->MainCamera));
    EXPECT_FALSE(active(m->TestCamera));
}

TEST_F(MenuTest, StoredCarOutsideTheListFallsBackToCarZeroWithAnError) {
    // The list holds cars 0 to 11, so 40 is well past its end. It is stored before the wake
    // because the menu picks its first car as it starts.
    prefs::setInt("PlayerNo", 40).ignore();
    build();
    log::Capture cap;
    startMenu();
    EXPECT_EQ(m->Player_no, 0);
    EXPECT_TRUE(active(m->cars[0]));
    EXPECT_FALSE(cap.errors().empty());
}

TEST_F(MenuTest, StartScreenHoldsFiveSecondsWhileTheGameplaySceneLoadsBehind) {
    Time::setTimeScale(0);   // left paused by the gameplay scene
    build();
    startMenu();
    EXPECT_FLOAT_EQ(Time::timeScale(), 1.0f);
    EXPECT_TRUE(active(m->startpanel));
    EXPECT_FALSE(active(m->MainMenu_Panel));
    EXPECT_EQ(m->async, nullptr);

    pressBack();   // nothing on the start screen
    EXPECT_FALSE(active(m->Quit_panel));

    // The load did not exist after the first frame and does by half a second, so it starts behind
    // the start screen. With allowSceneActivation false, it cannot replace the menu even when it
    // is ready.
    run(0.5f);
    ASSERT_NE(m->async, nullptr);
    EXPECT_FALSE(m->async->allowSceneActivation);
    run(3.0f);
    EXPECT_TRUE(active(m->startpanel));
    // The waits add up to 0.5 + 3.0 + 1.5 = 5 seconds. The start panel was still up at 3.5 and
    // must be gone now.
    run(1.5f);
    EXPECT_FALSE(active(m->startpanel));
    EXPECT_TRUE(active(m->MainMenu_Panel));
    // Held back: the menu is still the scene.
    EXPECT_NE(GameObject::find("Menu"), nullptr);
    EXPECT_EQ(GameObject::find("GameplayMarker"), nullptr);
}

TEST_F(MenuTest, BackKeyWalksGarageMenuAndQuitDialog) {
    build();
    startMenu();
    // Five seconds take the menu past the start screen, where the back key does nothing. With no
    // advert manager in the scene, the garage then opens at once.
    run(5.0f);
    m->MenuToGarage();
    ASSERT_TRUE(active(m->GaragePanel));

    pressBack();   // garage -> menu
    EXPECT_FALSE(active(m->GaragePanel));
    EXPECT_TRUE(active(m->MainMenu_Panel));

    pressBack();   // menu -> quit dialog
    EXPECT_TRUE(active(m->Quit_panel));
    EXPECT_FALSE(active(m->MainMenu_Panel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 0.0f);

    pressBack();   // dialog -> menu
    EXPECT_FALSE(active(m->Quit_panel));
    EXPECT_TRUE(active(m->MainMenu_Panel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 1.0f);

    m->Laoding_panel->setActive(true);   // loading: back does nothing
    pressBack();
    EXPECT_FALSE(active(m->Quit_panel));

    m->Laoding_panel->setActive(false);
    // The key is not used here: the dialog is opened and confirmed through the methods directly,
    // and one frame passes before the quit request is checked.
    m->Quit();
    m->Quit_Yes();
    frames(1);
    EXPECT_TRUE(engine->quitRequested());
}

TEST_F(MenuTest, SoundToggleStoresAndAppliesAtOnce) {
    build();
    startMenu();
    m->SoundSetting();
    EXPECT_EQ(prefs::getInt("Sound", 1), 0);
    EXPECT_FALSE(active(m->SoundOn));
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);
    m->SoundSetting();
    EXPECT_EQ(prefs::getInt("Sound", 1), 1);
    EXPECT_TRUE(active(m->SoundOn));
    EXPECT_FLOAT_EQ(AudioListener::volume(), 1.0f);

    prefs::setInt("Sound", 5).ignore();   // anything but 1 is off, and the toggle stores 0
    m->SoundStatus();
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);
    m->SoundSetting();
    EXPECT_EQ(prefs::getInt("Sound", 1), 0);
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);
}

TEST_F(MenuTest, SecondMessageReplacesTheFirstForItsFullThreeSeconds) {
    build();
    startMenu();
    m->ShowMessage("first");
    run(2.0f);
    m->ShowMessage("second");
    EXPECT_EQ(msgText->text(), "second");
    run(2.0f);   // the first message's time-out would have ended here
    EXPECT_TRUE(active(m->InstructionText));
    // This makes three seconds since the second message and five since the first. Had the first
    // one's timer survived, it would have hidden the panel one second after the second message
    // appeared.
    run(1.0f);
    EXPECT_FALSE(active(m->InstructionText));
}

TEST_F(MenuTest, StorePagesComeFromTheSettings) {
    build();
    startMenu();
    m->Rate_us();
    EXPECT_EQ(device::lastOpenedURL(), "https://play.example.com/store/apps/details?id=com.kerbside.game");
    // Opening the rating page also leaves FuelTank at 10. The garage's rating route has the same
    // side effect, so the two must stay in step.
    EXPECT_EQ(prefs::getInt("FuelTank"), 10);
    m->MoreGames();
    EXPECT_EQ(device::lastOpenedURL(), "https://play.example.com/store/apps/developer?id=Kerbside");
}

// ---------------------------------------------------------------- Play and its adverts

TEST_F(MenuTest, PlayWithoutAnyAdvertEntersAtOnceAndStoresTheCarShown) {
    build();
    startMenu();
    run(5.0f);
    m->Next();
    m->Next();   // car 2, locked: Play still stores it
    m->OnClick_Play();
    EXPECT_EQ(prefs::getInt("PlayerNo"), 2);
    EXPECT_TRUE(active(m->Laoding_panel));
    // The load began during the five seconds of waiting. Play only has to release it, and the next
    // few frames carry out the switch and destroy the menu, which clears the static instance.
    ASSERT_NE(m->async, nullptr);
    EXPECT_TRUE(m->async->allowSceneActivation);
    frames(4, 1.0f / 60.0f);
    EXPECT_NE(GameObject::find("GameplayMarker"), nullptr);
    EXPECT_EQ(MainMenu_handler::instance, nullptr);
}

TEST_F(MenuTest, PlayBeforeTheBackgroundLoadStartsItFirst) {
    build();
    startMenu();
    // Only one frame has passed, so the background load has not begun and async is still null.
    // Play must create it and allow activation in the same call, or the player would wait on a
    // load that nobody releases.
    m->OnClick_Play();
    ASSERT_NE(m->async, nullptr);
    EXPECT_TRUE(m->async->allowSceneActivation);
}

TEST_F(MenuTest, AGameplaySceneThatCannotLoadLeavesThePlayerInTheMenu) {
    // A broken scene file: refused while the menu is up, and again when Play starts it afresh.
    SceneManager::unregisterBuilder("GamePlay");
    const std::string assets = settings::assetsDir();
    settings::setAssetsDir(dataDir().string());
    std::filesystem::create_directories(dataDir() / "scenes");
    std::ofstream(dataDir() / "scenes" / "GamePlay.json") << "{ not a scene";
    build();
    log::Capture cap;
    startMenu();
    run(5.0f);
    ASSERT_NE(m->async, nullptr);
    EXPECT_TRUE(m->async->failed());
    EXPECT_EQ(m->async->code(), Code::BadData) << m->async->error();

    // Play meets a load that has already failed and makes a new attempt, which fails as well. The
    // loading panel must come down again and the same handler must still be in charge, otherwise
    // the player would be stuck behind the panel.
    m->OnClick_Play();
    frames(4, 1.0f / 60.0f);
    EXPECT_FALSE(active(m->Laoding_panel));
    EXPECT_TRUE(active(m->MainMenu_Panel));
    EXPECT_EQ(MainMenu_handler::instance, m);
    EXPECT_GE(cap.count("MainMenu_handler: the gameplay scene could not be loaded; staying in the menu"), 1);
    pressBack();   // the menu answers the back key again
    EXPECT_TRUE(active(m->Quit_panel));
    settings::setAssetsDir(assets);
}

TEST_F(MenuTest, FinishedOrSkippedVideoIsFollowedByTheInterstitialThenTheGame) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipped" : "finished");
        // The framework has already run SetUp() once and will run TearDown() once more after the
        // body. Tearing down first keeps the calls paired and gives each pass a fresh scene and
        // prefs.
        TearDown();
        SetUp();
        settings::setBool("videoAds.ready", true);
        build();
        AdmobManager* ads = admob(true);
        ASSERT_TRUE(ads->IsInterstitialReady());
        startMenu();
        run(5.0f);
        log::Capture cap;
        m->OnClick_Play();
        EXPECT_EQ(prefs::getInt("home", -1), 0);
        EXPECT_TRUE(active(m->loading_advert_panel));
        run(0.25f);
        ASSERT_TRUE(adsdk::videoservice::isShowing());
        if (skip) adsdk::videoservice::skip();
        else adsdk::videoservice::finish();
        frames(2, 1.0f / 60.0f);
        // A finished video is treated just like a skipped one on this route: neither gives an
        // award, and both lead on to the interstitial.
        EXPECT_TRUE(cap.contains(std::string("No award given. Result was :: ") + (skip ? "Skipped" : "Finished")));
        EXPECT_FALSE(m->async->allowSceneActivation);   // the interstitial comes first
        // The wait before the interstitial is bracketed: after two short frames and 2 seconds the
        // load is still held, and one further step of 0.25 seconds brings the advert up. A change
        // to that delay has to be matched here.
        run(2.0f);
        EXPECT_FALSE(m->async->allowSceneActivation);
        frames(1, 0.25f);
        // The interstitial holds the menu until the player closes it.
        ASSERT_TRUE(adsdk::fullScreenShowing());
        run(3.0f);
        EXPECT_FALSE(m->async->allowSceneActivation);
        ASSERT_TRUE(ui::click("AdsOverlay/Interstitial/Close").ok);
        frames(6, 0.25f);   // 1 s: the load is let go, and the menu gives way to the game
        EXPECT_NE(GameObject::find("GameplayMarker"), nullptr);
    }
}

TEST_F(MenuTest, FailedVideoKeepsTheMenuWithTheAdvertPanelHidden) {
    settings::setBool("videoAds.ready", true);
    settings::setBool("videoAds.fail", true);
    build();
    startMenu();
    run(5.0f);
    log::Capture cap;
    m->OnClick_Play();
    // A failed video ends the attempt: both panels are hidden, the load stays held and the result
    // handler never logs. One second would be too short to rule out a later interstitial, but no
    // advert manager is built here either.
    run(1.0f);
    EXPECT_FALSE(active(m->loading_advert_panel));
    EXPECT_FALSE(active(m->Laoding_panel));
    EXPECT_FALSE(m->async->allowSceneActivation);
    EXPECT_FALSE(cap.containsSubstring("No award given"));
}

TEST_F(MenuTest, GarageWithAnInterstitialReadyShowsItBehindTheAdvertPanel) {
    build();
    AdmobManager* ads = admob(true);
    startMenu();
    run(5.0f);
    m->MenuToGarage();
    EXPECT_TRUE(active(m->loading_advert_panel));
    // Readiness is used up when the advert is shown, so a false answer here means that it is on
    // screen and not that it failed to load.
    run(2.25f);
    EXPECT_FALSE(ads->IsInterstitialReady());   // shown
    // The menu is held under it: the garage's waits and its reload wait for the close,
    // so the advert stays until the player closes it.
    run(4.0f);
    EXPECT_TRUE(adsdk::fullScreenShowing());
    EXPECT_TRUE(active(m->loading_advert_panel));
    log::Capture cap;
    ASSERT_TRUE(ui::click("AdsOverlay/Interstitial/Close").ok);
    run(2.5f);
    EXPECT_TRUE(cap.contains("HandleInterstitialClosed event received"));
    EXPECT_FALSE(active(m->loading_advert_panel));
    EXPECT_EQ(Time::timeScale(), 1.0f);
}

// ---------------------------------------------------------------- garage

TEST_F(MenuTest, GarageOpenedOnAStoredLockedCarShowsTheVideoCounts) {
    // The lock check of the first frame runs while the garage is hidden; opening it fills them.
    prefs::setInt("PlayerNo", 3).ignore();
    // The stored total is shared by all cars, while the goal belongs to the car: car 3 needs 30,
    // so 7 gives "7/30" and a bar filled to about 0.233.
    prefs::setInt("TotalVideosWatched", 7).ignore();
    build();
    startMenu();
    run(5.0f);
    EXPECT_EQ(m->VideosWatched->text(), "");
    m->MenuToGarage();
    EXPECT_TRUE(active(m->VideoAdBtn));
    EXPECT_EQ(m->VideosWatched->text(), "7/30");
    EXPECT_EQ(m->VideosToWatch->text(), "You can unlock this car by watching 30 videos");
    EXPECT_NEAR(m->VideosFillImg->fillAmount(), 7.0f / 30.0f, 1e-4f);
    EXPECT_FALSE(active(m->cpx));
}


// The prices behind the table are 1000 for car 1, 2000 for car 3 and 6000 for car 11. So 2500
// coins buy car 3 and leave 500, while 5999 do not buy car 11 and stay untouched.
TEST_F(MenuTest, BuyingIsRefusedBelowThePriceAndExactAtIt) {
    struct Case {
        int car, cash;
        bool bought;
        int cashAfter;
    };
    // The lowest int guards the order of the arithmetic: the price must be compared with the cash
    // before it is subtracted, since INT32_MIN - 1000 would overflow.
    const Case cases[] = {{1, 100, false, 100}, {1, 999, false, 999}, {1, 1000, true, 0},
                          {3, 2500, true, 500}, {11, 6000, true, 0},   {11, 5999, false, 5999},
                          // the ends of the coin count
                          {1, INT32_MAX, true, INT32_MAX - 1000}, {1, INT32_MIN, false, INT32_MIN}, {1, -1, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("car " + std::to_string(c.car) + " with " + std::to_string(c.cash));
        TearDown();
        SetUp();
        // A cash of 100 is left unstored on purpose, so that this case runs on the default a new
        // player gets. The read after the purchase needs the same default of 100.
        if (c.cash != 100) prefs::setInt("Cash", c.cash).ignore();
        build();
        openGarageAt(c.car);
        m->Purchase_vehical();
        EXPECT_EQ(prefs::getInt("Cash", 100), c.cashAfter);
        EXPECT_EQ(m->Cash_text->text(), std::to_string(c.cashAfter));
        // Keys count from one while cars count from zero, so car 1 is stored under buyCar2 and car
        // 11 under buyCar12.
        EXPECT_EQ(prefs::getInt("buyCar" + std::to_string(c.car + 1)), c.bought ? 1 : 0);
        EXPECT_EQ(msgText->text(), c.bought ? "Player car unlocked" : "You don't have enough coins");
        if (c.bought) {
            EXPECT_FALSE(m->buy_button->activeSelf());
            EXPECT_TRUE(m->car_select_button->activeSelf());
        }
    }
}

TEST_F(MenuTest, LockedCarShowsItsPriceAndVideoProgress) {
    prefs::setInt("TotalVideosWatched", 7).ignore();
    build();
    openGarageAt(3);
    EXPECT_TRUE(active(m->buy_button));
    EXPECT_TRUE(active(m->VideoAdBtn));
    EXPECT_FALSE(active(m->car_select_button));
    EXPECT_FALSE(active(m->cpx));
    EXPECT_EQ(msgText->text(), "Get 2000 coins to unlock this car");
    EXPECT_EQ(m->VideosToWatch->text(), "You can unlock this car by watching 30 videos");
    EXPECT_EQ(m->VideosWatched->text(), "7/30");
    EXPECT_NEAR(m->VideosFillImg->fillAmount(), 7.0f / 30.0f, 1e-5f);
    run(3.0f);
    EXPECT_FALSE(active(m->InstructionText));
}

TEST_F(MenuTest, ThirtiethVideoUnlocksCarThree) {
    prefs::setInt("TotalVideosWatched", 29).ignore();
    build();
    openGarageAt(3);
    EXPECT_TRUE(active(m->VideoAdBtn));
    EXPECT_EQ(m->VideosWatched->text(), "29/30");
    EXPECT_NEAR(m->VideosFillImg->fillAmount(), 29.0f / 30.0f, 1e-5f);

    m->WatchRewardVideoAD();
    EXPECT_EQ(prefs::getInt("AdForCar"), 1);
    EXPECT_EQ(prefs::getInt("AdForFuel"), 0);
    // The reward is given by hand, without playing a video. It raises the stored total from 29 to
    // 30 and repeats the lock check, which now finds the goal met and swaps the buy and video
    // buttons for the select button.
    m->RewardForCar();
    EXPECT_EQ(prefs::getInt("TotalVideosWatched"), 30);
    EXPECT_TRUE(active(m->car_select_button));
    EXPECT_FALSE(active(m->VideoAdBtn));
    EXPECT_FALSE(active(m->buy_button));
    EXPECT_EQ(m->VideosWatched->text(), "30");   // the lock check only rewrites it while the button shows
}

TEST_F(MenuTest, BrowsingWrapsAndSkipsTheLockCheckPastIndexNine) {
    build();
    openGarageAt(9);   // locked
    ASSERT_TRUE(active(m->VideoAdBtn));
    // The lock check does not run for this car, so the video button still shows the state car 9
    // left behind. Only the buy button is hidden outright.
    m->Next();         // 10: buy hidden, the others stay as they were
    EXPECT_EQ(m->Player_no, 10);
    EXPECT_FALSE(m->buy_button->activeSelf());
    EXPECT_TRUE(active(m->VideoAdBtn));
    EXPECT_FALSE(active(m->car_select_button));
    m->Next();
    m->Next();         // last -> first
    EXPECT_EQ(m->Player_no, 0);
    EXPECT_TRUE(active(m->cars[0]));
    EXPECT_FALSE(active(m->cars[11]));
    m->Previous();     // first -> last
    EXPECT_EQ(m->Player_no, 11);
    EXPECT_TRUE(active(m->cars[11]));
    EXPECT_FALSE(active(m->cars[0]));
}

TEST_F(MenuTest, RatingOfferShowsOnlyForTheLockedSecondCar) {
    build();
    startMenu();
    EXPECT_FALSE(m->rate_to_unlock->activeSelf());   // hidden on the first frame
    m->GaragePanel->setActive(true);
    m->Next();
    EXPECT_TRUE(active(m->rate_to_unlock));
    m->Next();
    EXPECT_FALSE(active(m->rate_to_unlock));
    // The steps so far went from car 0 to 1, to 2 and now back to 1, the only one with the offer.
    // After the rating, going to 2 and back makes the check run again, so the offer must stay away
    // because of the stored unlock.
    m->Previous();
    m->Rate_game_to_unlock_bike();
    EXPECT_FALSE(active(m->rate_to_unlock));
    m->Next();
    m->Previous();   // unlocked now: no offer
    EXPECT_FALSE(active(m->rate_to_unlock));
    EXPECT_TRUE(active(m->car_select_button));
}

TEST_F(MenuTest, RatingUnlocksCarOneWhateverIsShown) {
    build();
    openGarageAt(4);
    m->Rate_game_to_unlock_bike();
    // The unlock is written for car 1, not for the one on display: buyCar5 is the key of car 4 and
    // stays at 0.
    EXPECT_EQ(prefs::getInt("buyCar2"), 1);
    EXPECT_EQ(prefs::getInt("buyCar5"), 0);
    EXPECT_EQ(prefs::getInt("FuelTank"), 10);
    EXPECT_EQ(device::lastOpenedURL(), "https://play.example.com/store/apps/details?id=com.kerbside.game");
    EXPECT_TRUE(active(m->car_select_button));
    EXPECT_FALSE(active(m->buy_button));
    EXPECT_EQ(msgText->text(), "Player car unlocked");
    // Three steps back lead from car 4 through 3 and 2 to car 1, where the lock check reads the
    // key stored above.
    m->Previous();
    m->Previous();
    m->Previous();   // car 1 is unlocked now
    EXPECT_EQ(m->Player_no, 1);
    EXPECT_TRUE(active(m->car_select_button));
    EXPECT_FALSE(active(m->VideoAdBtn));
}

}  // namespace

// The garage's card follows the car on display: name and the three bars, empty past the lists.
TEST_F(MenuTest, GarageCardShowsTheNameAndFiguresOfTheCarOnDisplay) {
    build();
    auto* cardObj = object("CarInfo", m->GaragePanel.get());
    auto* card = cardObj->addComponent<GarageCarInfo>();
    // The lists are parallel and share the car's index. They hold two entries for twelve cars, so
    // car 2 is the first one past their end and must give an empty name and empty bars, not the
    // previous car's figures.
    card->Names = {"HATCH", "COUPE"};
    card->TopSpeed = {0.6f, 0.7f};
    card->Acceleration = {0.4f, 0.5f};
    card->Handling = {0.9f, 0.8f};
    card->NameText = text("Name", cardObj);
    card->TopSpeedBar = image("Speed", cardObj);
    card->AccelerationBar = image("Accel", cardObj);
    card->HandlingBar = image("Handling", cardObj);
    openGarageAt(0);
    // The card is checked only after a frame has run, here and after each Next(), which gives it
    // the chance to catch up with Player_no.
    frames(1, 1.0f / 60.0f);
    EXPECT_EQ(card->NameText->text(), "HATCH");
    EXPECT_FLOAT_EQ(card->TopSpeedBar->fillAmount(), 0.6f);
    m->Next();
    frames(1, 1.0f / 60.0f);
    EXPECT_EQ(m->Player_no, 1);
    EXPECT_EQ(card->NameText->text(), "COUPE");
    EXPECT_FLOAT_EQ(card->AccelerationBar->fillAmount(), 0.5f);
    EXPECT_FLOAT_EQ(card->HandlingBar->fillAmount(), 0.8f);
    m->Next();
    frames(1, 1.0f / 60.0f);
    EXPECT_EQ(card->NameText->text(), "");
    EXPECT_FLOAT_EQ(card->TopSpeedBar->fillAmount(), 0.0f);
}
