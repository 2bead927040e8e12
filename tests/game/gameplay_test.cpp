// The gameplay scene's controller: first frame, back key and dialogs, water
// respawn, driving-model switch, focus loss, and the fuel timeline with its
// advert refuels.
#include "game_fixture.h"

#include "ads/AdmobManager.h"
#include "common/layers.h"
#include "game/ClearOfBanner.h"
#include "game/CoinPickup.h"
#include "game/GameManager.h"
#include "game/WaterZone.h"
#include "traffic/TrafficLaneManager.h"
#include "platform/vehicle/vehicle.h"
#include "world/policeSirens.h"

using namespace platform;
using gametest::GameTest;

namespace {

// The scene is put together in two steps. build() wires everything while the controller object is
// still inactive, and startGame() activates it and runs one frame. A test that needs extra objects
// or fields, such as respawn points or marks, sets them between the two calls, and stored prefs go
// in before startGame().
class GameplayTest : public GameTest {
protected:
    // A gameplay scene with every wired object and one car template per entry.
    GameManager* build(int carTemplates = 2) {
        auto* canvas = object("Canvas");
        canvas->addComponent<Canvas>();
        // Created inactive, so the controller does not start with half its fields unset.
        // startGame() activates it once the wiring below is done.
        auto* ctrl = object("GameManager", nullptr, false);
        ctrl->addComponent<AudioSource>();
        gm = ctrl->addComponent<GameManager>();
        gm->GamePlayPanel = object("HUD", canvas, false);
        gm->QuitPanel = object("QuitPanel", canvas, false);
        gm->PausePanel = object("PausePanel", canvas, false);
        gm->Fuel_Panel = object("FuelPanel", canvas, false);
        // Creation order matters here: fuelChild() finds these by index, and the fuel tests read
        // children 2 and 3 as the buttons that appear when the refill ends. The panel's own gauge
        // is added further down, after these four.
        for (int i = 0; i < 4; ++i) object("FuelChild" + std::to_string(i), gm->Fuel_Panel.get());
        gm->VideoIconFor2xFuel = object("VideoIcon", gm->GamePlayPanel.get());
        gm->loading_advert_panel = object("AdvertLoading", canvas, false);
        gm->blackScreen = object("Black", canvas, false);
        gm->SirenOffPng = object("SirenIcon", gm->GamePlayPanel.get(), false);
        gm->HighScore = object("HighScore", canvas, false);
        text("BigAir", gm->HighScore.get());
        text("HighJump", gm->HighScore.get());
        gm->CashText = text("Cash", gm->GamePlayPanel.get());
        gm->bigAirText = text("BigAirLive", gm->GamePlayPanel.get());
        gm->Jumptext = text("JumpLive", gm->GamePlayPanel.get());
        gm->fill_Image = image("Fuel", gm->GamePlayPanel.get());
        gm->extraFuelFillImg = image("ExtraFuel", gm->GamePlayPanel.get());
        gm->extraFuelFillImg->setFillAmount(0);
        gm->fill_img_on_panel = image("PanelFuel", gm->Fuel_Panel.get());
        auto* cam = object("MainCamera");
        cam->addComponent<ChaseCamera>();
        gm->MainCamera = cam;
        auto* spawn = object("Spawn");
        // This pose is away from the origin and turned, so a car left at a default position would
        // fail the first-frame check.
        spawn->transform().setPosition({10, 0.5f, 5});
        spawn->transform().setEulerAngles({0, 90, 0});
        gm->PositionToCreatePlayer = &spawn->transform();
        gm->ObjForTraffic = object("TrafficAnchor");
        // A throwaway car is built, turned into a named template and destroyed, so no car is left
        // standing in the scene before the game starts. The names "test/car0", "test/car1" let a
        // test tell which template was chosen.
        for (int i = 0; i < carTemplates; ++i) {
            auto* car = GameObject::create("Car" + std::to_string(i));
            car->setTag("Player");
            auto* body = car->addComponent<RigidBody>();
            // Without gravity a car stays at the height a test gives it, which the position checks
            // with tolerances as small as 1e-3 rely on.
            body->setUseGravity(false);
            car->addComponent<BoxCollider>();
            car->addComponent<CarController>();
            gm->PlayerCars.push_back(templates::createFrom(*car, "test/car" + std::to_string(i)));
            destroy(car);
        }
        return gm;
    }
    // The first frame does the spawning and starts the fuel timer, so car(), controller() and the
    // HUD texts are meaningful only after this call.
    void startGame() {
        gm->gameObject().setActive(true);
        frames(1, 1.0f / 60.0f);
    }
    // Read afresh on each call because ChangeControl() replaces the car. A pointer kept by a test
    // refers to the old one after that.
    GameObject* car() const { return gm->CurrentPlayerVehicle.get(); }
    // Gives null when there is no car, so a test that has not yet asserted car() must allow for
    // that.
    CarController* controller() const { return car() ? car()->getComponent<CarController>() : nullptr; }
    ChaseCamera* camera() const { return gm->MainCamera->getComponent<ChaseCamera>(); }
    GameObject* fuelChild(int i) const { return &gm->Fuel_Panel->transform().child(i)->gameObject(); }

    GameManager* gm = nullptr;
};

// Both prefs are stored before the start, since the first frame reads them: index 1 of two
// templates must be picked, and sound 0 must mute the listener.
TEST_F(GameplayTest, FirstFrameSpawnsTheChosenCarAndShowsTheHud) {
    prefs::setInt("PlayerNo", 1).ignore();
    prefs::setInt("Sound", 0).ignore();
    build();
    // Capturing starts before the first frame because the line about the traffic manager is
    // written during it.
    log::Capture cap;
    startGame();
    EXPECT_EQ(GameManager::instance, gm);
    ASSERT_NE(car(), nullptr);
    EXPECT_EQ(gm->PlayerCarNo, 1);
    EXPECT_EQ(templates::nameOf(gm->PlayerCars[1].get()), "test/car1");
    EXPECT_NEAR((car()->transform().position() - Vec3{10, 0.5f, 5}).length(), 0.0f, 1e-3f);
    EXPECT_EQ(camera()->target.get(), &car()->transform());
    EXPECT_EQ(gm->ObjForTraffic->transform().parent(), &car()->transform());
    EXPECT_TRUE(active(gm->GamePlayPanel));
    EXPECT_EQ(gm->CashText->text(), "100");
    // No cash was stored beforehand, so 100 is the starting amount. The fallback of -1 shows that
    // it was really saved and not just displayed.
    EXPECT_EQ(prefs::getInt("Cash", -1), 100);
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);
    EXPECT_EQ(gm->Source.get(), gm->getComponent<AudioSource>());
    EXPECT_TRUE(gm->isInvoking("Timer_Start"));
    // This fixture has no traffic manager: an error line, and play goes on.
    EXPECT_TRUE(cap.containsSubstring("no traffic manager"));
}

// The sum is clamped to the int32 range instead of wrapping round, which would turn a rich
// player's balance negative. Both the stored value and the text on the HUD must show the clamped
// result.
TEST_F(GameplayTest, CashSaturatesAtBothEndsOfItsRange) {
    build();
    startGame();
    struct Case {
        int32_t cash, amount, after;
    };
    // In the second case MAX - 5 plus 10 would pass the top by 5 and stays at MAX. In the fifth,
    // MIN + 3 plus MIN is far below the bottom and stays at MIN. The third and sixth show that
    // sums inside the range are exact, even when they start at the limit.
    for (const Case& c : {Case{INT32_MAX, 1, INT32_MAX}, Case{INT32_MAX - 5, 10, INT32_MAX}, Case{INT32_MAX, -1, INT32_MAX - 1},
                          Case{INT32_MIN, -1, INT32_MIN}, Case{INT32_MIN + 3, INT32_MIN, INT32_MIN}, Case{100, 50, 150},
                          Case{0, INT32_MAX, INT32_MAX}}) {
        // The balance is written straight to prefs, so UpdateCash() has to start from the stored
        // value and not from a copy kept since the first frame.
        prefs::setInt("Cash", c.cash).ignore();
        gm->UpdateCash(c.amount);
        EXPECT_EQ(prefs::getInt("Cash", 0), c.after) << c.cash << " + " << c.amount;
        EXPECT_EQ(gm->CashText->text(), std::to_string(c.after));
    }
}

// With two templates the valid indices are 0 and 1, so a stored 7 cannot be used. The game starts
// with car 0 and the log names the rejected value.
TEST_F(GameplayTest, StoredCarOutsideTheTemplatesFallsBackToCarZero) {
    prefs::setInt("PlayerNo", 7).ignore();
    build(2);
    log::Capture cap;
    startGame();
    EXPECT_EQ(gm->PlayerCarNo, 0);
    ASSERT_NE(car(), nullptr);
    EXPECT_TRUE(cap.containsSubstring("PlayerNo 7"));
}

// The states are visited in one run, and each part must leave the game driving again for the next
// part to start from.
TEST_F(GameplayTest, BackKeyInEveryState) {
    build();
    startGame();
    // Driving -> quit dialog -> driving.
    pressBack();
    EXPECT_TRUE(active(gm->QuitPanel));
    EXPECT_FALSE(active(gm->GamePlayPanel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 0.0f);
    // The quit dialog stops time and mutes the sound together, so closing it has to bring back
    // both.
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);
    pressBack();
    EXPECT_FALSE(active(gm->QuitPanel));
    EXPECT_TRUE(active(gm->GamePlayPanel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 1.0f);
    EXPECT_FLOAT_EQ(AudioListener::volume(), 1.0f);

    // Paused -> driving, volume from "Sound".
    prefs::setInt("Sound", 0).ignore();
    // "Sound" was changed after the start, so the silence after resuming shows that the pref is
    // read again at that moment, not remembered from the first frame.
    gm->Pause_Resume();
    EXPECT_TRUE(active(gm->PausePanel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 0.0f);
    pressBack();
    EXPECT_FALSE(active(gm->PausePanel));
    EXPECT_TRUE(active(gm->GamePlayPanel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 1.0f);
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);

    // Advert panel up: nothing.
    gm->loading_advert_panel->setActive(true);
    // With the advert panel up the key must open no dialog. The time scale of 1 confirms that
    // nothing was paused behind it either.
    pressBack();
    EXPECT_FALSE(active(gm->QuitPanel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 1.0f);
    gm->loading_advert_panel->setActive(false);

    // Fuel window (HUD hidden): nothing.
    gm->GamePlayPanel->setActive(false);
    // The fuel window is imitated by hand, HUD off and panel on, which saves running the tank dry.
    gm->Fuel_Panel->setActive(true);
    pressBack();
    EXPECT_FALSE(active(gm->QuitPanel));
    EXPECT_FALSE(active(gm->PausePanel));
}

// "Open" shows the dialog, "Rate" opens the store page and leaves the dialog up, an unknown word
// changes nothing, and "Yes" asks the engine to quit. Time stays stopped as long as the dialog is
// open.
TEST_F(GameplayTest, QuitDialogCommands) {
    build();
    startGame();
    gm->Quit("Open");
    gm->Quit("Rate");
    EXPECT_EQ(device::lastOpenedURL(), "https://play.example.com/store/apps/details?id=com.kerbside.game");
    EXPECT_TRUE(active(gm->QuitPanel));
    gm->Quit("Maybe");   // only the click
    EXPECT_TRUE(active(gm->QuitPanel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 0.0f);
    gm->Quit("Yes");
    frames(1);
    EXPECT_TRUE(engine->quitRequested());
}

TEST_F(GameplayTest, GarageFromThePauseDialogLeavesTimeStopped) {
    SceneManager::registerBuilder("Garage", [] { GameObject::create("GarageMarker"); });
    build();
    startGame();
    gm->Pause_Resume();
    gm->BackToHome();
    // The scene changes during this frame and the controller goes with it, so gm must not be used
    // from here on. The static instance pointer is checked instead.
    frames(1);
    EXPECT_NE(GameObject::find("GarageMarker"), nullptr);
    EXPECT_EQ(GameManager::instance, nullptr);
    // Leaving from the pause dialog does not restore the time scale. The garage scene therefore
    // begins at 0, and code there cannot count on scaled time running.
    EXPECT_FLOAT_EQ(Time::timeScale(), 0.0f);
    // The registration is global and would otherwise still be there for the tests that follow.
    SceneManager::unregisterBuilder("Garage");
}

TEST_F(GameplayTest, FocusLossPausesOnlyWhileDriving) {
    build();
    startGame();
    Input::simulateFocus(false);
    frames(1);
    EXPECT_TRUE(active(gm->PausePanel));
    // Getting the focus back does not resume the game. The pause dialog stays up, so the
    // Pause_Resume() call below is what returns to driving.
    Input::simulateFocus(true);
    frames(1);
    gm->Pause_Resume();
    gm->Quit("Open");
    Input::simulateFocus(false);
    frames(1);
    EXPECT_FALSE(active(gm->PausePanel));   // the quit dialog stays as it is
    EXPECT_TRUE(active(gm->QuitPanel));
}

TEST_F(GameplayTest, DesktopKeysActOnlyWhileDriving) {
    build();
    startGame();
    // Input is read during a frame, so a simulated key has no effect until one has run.
    auto press = [&](Key k) {
        Input::simulateKey(k);
        frames(1);
    };
    const int mode = camera()->mode;
    press(Key::C);
    // Compared with the earlier mode and not with a number, so the test does not depend on how
    // many modes there are or which one is first.
    EXPECT_NE(camera()->mode, mode);
    const Vec3 before = car()->transform().position();
    press(Key::R);
    // A single reset lifts the car by one unit. The tolerance leaves room for movement during the
    // frame that handles the key.
    EXPECT_NEAR(car()->transform().position().y, before.y + 1.0f, 0.1f);

    press(Key::P);
    EXPECT_TRUE(active(gm->PausePanel));
    const int pausedMode = camera()->mode;
    press(Key::C);                         // paused: the camera stays
    EXPECT_EQ(camera()->mode, pausedMode);
    // The same key closes the pause dialog, so unlike C it must still be handled while time is
    // stopped.
    press(Key::P);
    EXPECT_FALSE(active(gm->PausePanel));
    EXPECT_FLOAT_EQ(Time::timeScale(), 1.0f);

    gm->Quit("Open");
    press(Key::P);                         // the quit dialog is not paused over
    EXPECT_FALSE(active(gm->PausePanel));
    EXPECT_TRUE(active(gm->QuitPanel));
}

// ---------------------------------------------------------------- camera, model, car

TEST_F(GameplayTest, ChangeControlRecreatesTheCarInPlaceAndKeepsTheAnchor) {
    struct Case {
        const char* name;
        DrivingModel expect;
    };
    // Each name is paired with the model expected after the switch. The cases run in order on one
    // scene, so every one starts from the car and model that the previous one left.
    const Case cases[] = {{"Arcade", DrivingModel::SemiArcade}, {"Drift", DrivingModel::Drift},
                          {"Simulator", DrivingModel::Simulator}, {"Rally", DrivingModel::Simulator}};
    build();
    startGame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept to show that a new car was made. It may be examined until the next frame runs,
        // while the old object is only marked for destruction.
        GameObject* old = car();
        old->transform().setPosition({30, 1, -4});
        gm->ChangeControl(c.name);
        EXPECT_EQ(vehicle::drivingModel(), c.expect);
        ASSERT_NE(car(), nullptr);
        EXPECT_NE(car(), old);
        EXPECT_TRUE(old->isDestroying());
        EXPECT_NEAR((car()->transform().position() - Vec3{30, 1, -4}).length(), 0.0f, 1e-3f);
        // The traffic anchor hangs under the car, so it has to be moved to the new one before the
        // old one is destroyed, or it would go with it. The camera target needs the same care.
        EXPECT_EQ(gm->ObjForTraffic->transform().parent(), &car()->transform());
        EXPECT_EQ(camera()->target.get(), &car()->transform());
        // The new controller takes up the model in its own first frame, so appliedModel() is not
        // compared until one has run.
        frames(1);
        EXPECT_EQ(controller()->appliedModel(), c.expect);
    }
}

TEST_F(GameplayTest, CameraModeAndDrivingModelLastForTheSession) {
    build();
    startGame();
    gm->ChangeCamera();
    gm->ChangeCamera();
    gm->ChangeControl("Drift");
    // Copied into a local because the camera is torn down with the scene before the value is
    // needed again.
    int mode = camera()->mode;
    EXPECT_EQ(mode, 2);
    vehicle::setDrivingModel(DrivingModel::SemiArcade);   // as if something reset it

    // The scene again, as after a trip to the garage.
    TearDown();
    // The fixture starts again from nothing, so the two session values are put back by hand. What
    // is tested from here is that a starting scene takes its camera and driving model from them.
    SetUp();
    game::session::setCameraMode(mode);
    game::session::setDrivingModel(int(DrivingModel::Drift));
    build();
    startGame();
    EXPECT_EQ(camera()->mode, 2);
    EXPECT_EQ(vehicle::drivingModel(), DrivingModel::Drift);
}

// ---------------------------------------------------------------- water respawn

TEST_F(GameplayTest, WaterRespawnPicksTheNearestPointAndIgnoresASecondEvent) {
    build();
    // Two points at the same distance from (0,0,0): the earlier one wins; a third farther away.
    for (Vec3 p : {Vec3{0, 0, 20}, Vec3{20, 0, 0}, Vec3{0, 0, 30}, Vec3{50, 0, 0}}) {
        // Seen from the origin the four distances are 20, 20, 30 and 50. The list order decides
        // between the first two, so the car must end at z = 20 and not at x = 20.
        auto* pt = object("Respawn");
        pt->transform().setPosition(p);
        gm->Respawn_Objects.push_back(pt);
    }
    startGame();
    car()->transform().setPosition({0, 0, 0});
    gm->DroppedIntoWater();
    // This flag is set for the whole sequence and turns away a second event. The camera and the
    // engine stop at once, before any waiting.
    EXPECT_TRUE(gm->respawingOnce);
    EXPECT_FALSE(camera()->enabled());
    EXPECT_FALSE(controller()->engineRunning());
    gm->DroppedIntoWater();   // ignored
    // The sequence in game seconds: the screen is black by 2, the car has been moved and the
    // camera is back by 3, and by 4.5 the black screen is gone, the engine runs and the flag is
    // cleared.
    run(2.0f);
    EXPECT_TRUE(active(gm->blackScreen));
    run(1.0f);
    // Moved to the first of the two nearest points, then reset (1 unit up).
    EXPECT_NEAR(car()->transform().position().x, 0.0f, 1e-3f);
    EXPECT_NEAR(car()->transform().position().z, 20.0f, 1e-3f);
    EXPECT_EQ(gm->Dist.size(), 4u);   // one entry per point, not a fixed six
    EXPECT_FLOAT_EQ(gm->Dist[0], 20.0f);
    EXPECT_TRUE(camera()->enabled());
    // The car is already back on land but the flag is still set, so an event arriving during the
    // last part is ignored too.
    EXPECT_TRUE(gm->respawingOnce);
    run(1.5f);
    EXPECT_FALSE(active(gm->blackScreen));
    EXPECT_FALSE(gm->respawingOnce);
    EXPECT_TRUE(controller()->engineRunning());

    // The next event starts a new respawn; the list is intact.
    car()->transform().setPosition({45, 0, 0});
    // From x = 45 the point at x = 50 is 5 away and the one at x = 20 is 25 away, so the fourth
    // point wins. This also needs the distances to be worked out anew and not left from the first
    // respawn.
    gm->DroppedIntoWater();
    EXPECT_TRUE(gm->respawingOnce);
    run(4.5f);
    EXPECT_NEAR(car()->transform().position().x, 50.0f, 1e-3f);
    EXPECT_EQ(gm->Respawn_Objects.size(), 4u);
}

TEST_F(GameplayTest, WaterRespawnFacesAlongThePointsRoad) {
    build();
    auto* pt = object("Respawn");
    pt->transform().setPosition({40, 0, 0});
    pt->transform().setEulerAngles({0, -90, 0});
    gm->Respawn_Objects.push_back(pt);
    startGame();
    // The car's heading of 33 degrees matches neither the point's -90 nor zero, so a respawn that
    // kept or merely cleared the rotation would fail.
    car()->transform().setEulerAngles({0, 33, 0});
    gm->DroppedIntoWater();
    // Long enough for the move, which comes before 3 seconds, but short of the end of the
    // sequence.
    run(3.25f);
    // The reset's own 10 degrees included, the car faces the point's way.
    EXPECT_NEAR(Vec3::dot(car()->transform().forward(), pt->transform().forward()), 1.0f, 1e-3f);
    // The point lies at height 0 and the reset adds one unit, which gives 1.
    EXPECT_NEAR(car()->transform().position().y, 1.0f, 1e-2f);
}

// While the camera stands still (the water respawn, a dry tank) a car rolling back into it
// pushes it away, looking at the car: the view is never from inside the body.
TEST_F(GameplayTest, AStillCameraStepsBackFromACarRollingIntoIt) {
    build();
    startGame();
    // A water event is the quickest way to a camera that stands still while the car can still be
    // moved.
    gm->DroppedIntoWater();
    ASSERT_FALSE(camera()->enabled());
    // Puts the car almost under the camera: sideways they are about 0.54 apart, the root of 0.25 +
    // 0.04.
    car()->transform().setPosition(gm->MainCamera->transform().position() + Vec3{0.5f, -1.0f, 0.2f});
    frames(1, 1.0f / 60.0f);
    Vec3 d = gm->MainCamera->transform().position() - car()->transform().position();
    // The clearance is measured on the ground plane, so height is dropped. Otherwise a camera
    // straight above the car would count as clear.
    d.y = 0;
    EXPECT_GE(d.length(), GameManager::kStillCameraClearance - 1e-3f);
    // A dot product above 0.5 means the camera looks within 60 degrees of the direction to the
    // car.
    EXPECT_GT(Vec3::dot(gm->MainCamera->transform().forward(), -d.normalised()), 0.5f);
}

// R once rights the car (as before); R again within two seconds puts it on the nearest lane
// point, or, with no traffic network, the nearest respawn point facing its way. A car that
// gets nowhere for a few seconds shows the hint.
TEST_F(GameplayTest, SecondResetWithinTwoSecondsMovesTheCarAndAStuckCarShowsTheHint) {
    build();
    // build() leaves this field unset, so it is wired here before the first frame.
    gm->StuckHint = object("StuckHint", gm->GamePlayPanel.get(), false);
    // From the spawn at (10, 0.5, 5) the first point is about 50 away and the second about 35, so
    // the second reset must choose the second one, although it comes later in the list.
    for (Vec3 p : {Vec3{60, 0.5f, 0}, Vec3{-25, 0.5f, 8}}) {
        auto* pt = object("Respawn");
        pt->transform().setPosition(p);
        pt->transform().setEulerAngles({0, 180, 0});
        gm->Respawn_Objects.push_back(pt);
    }
    startGame();
    auto press = [&] {
        Input::simulateKey(Key::R);
        frames(1, 1.0f / 60.0f);
    };
    EXPECT_FALSE(active(gm->StuckHint));
    run(4.5f, 1.0f / 30.0f);   // waiting at rest is not being stuck
    EXPECT_FALSE(active(gm->StuckHint));
    // The hint needs throttle as well as standing still. The override is set back to 0 afterwards,
    // so the engine does not push the car while positions are compared.
    Input::setAxisOverride("throttle", 1);
    run(4.5f, 1.0f / 30.0f);   // 4.5 s of throttle without getting anywhere
    EXPECT_TRUE(active(gm->StuckHint));
    Input::setAxisOverride("throttle", 0);

    const Vec3 start = car()->transform().position();
    press();
    EXPECT_NEAR(car()->transform().position().y, start.y + 1.0f, 0.05f);   // a plain reset
    // One second keeps the second press inside the two-second window. The 2.5 seconds further down
    // fall outside it.
    run(1.0f, 1.0f / 30.0f);
    press();
    EXPECT_NEAR(car()->transform().position().x, -25.0f, 1e-2f);
    EXPECT_NEAR(car()->transform().position().z, 8.0f, 1e-2f);
    // The points are turned by 180 degrees, so facing along them means looking down negative z.
    EXPECT_NEAR(Vec3::dot(car()->transform().forward(), Vec3{0, 0, -1}), 1.0f, 1e-3f);
    EXPECT_FALSE(active(gm->StuckHint));
    // A third press, and one 2.5 s after a reset, are plain resets again.
    const Vec3 moved = car()->transform().position();
    // The move uses up the pair of presses. If it did not, a third quick press would move the car
    // again instead of righting it.
    press();
    EXPECT_NEAR(car()->transform().position().x, moved.x, 1e-2f);
    run(2.5f, 1.0f / 30.0f);
    press();
    EXPECT_NEAR(car()->transform().position().x, moved.x, 1e-2f);
}

// In a portrait window a top banner reaches the HUD's corners: the coin bar and the widgets
// that go with it step down clear of it, and back when the banner goes.
TEST_F(GameplayTest, WidgetsStepClearOfTheBannerInANarrowWindow) {
    // No GameManager is built here, since the component works from the canvases alone. At 720 wide
    // the right-anchored coin bar comes under the centred banner.
    engine->subsystem<Renderer>()->setHeadlessScreenSize(720, 1280);
    auto* overlay = object("AdsOverlay");
    overlay->addComponent<Canvas>()->sortingOrder = 1000;
    auto* banner = object("Banner", overlay);
    banner->addComponent<UIRect>()->setBox({0.5f, 0}, {0, 25}, {320, 50});
    auto* hud = object("HUD");
    hud->addComponent<Canvas>();
    auto* coins = object("CoinBar", hud);
    coins->addComponent<UIRect>()->setBox({1, 0}, {-130, 40}, {220, 56});
    auto* below = object("Pause", hud);
    below->addComponent<UIRect>()->setBox({1, 0}, {-50, 110}, {70, 60});
    auto* clear = coins->addComponent<ClearOfBanner>();
    clear->Probe = coins;
    // The probe is the widget tested against the banner, and the followers are the ones that get
    // moved. The coin bar is in both roles, so it moves down together with the button below it.
    clear->Followers = {Ref<GameObject>(coins), Ref<GameObject>(below)};
    // Taken before the first frame as the unshifted position that later checks compare against.
    const float pauseTop = below->getComponent<UIRect>()->screenRect().y;
    frames(1, 1.0f / 60.0f);
    const Rect c = coins->getComponent<UIRect>()->screenRect(), b = banner->getComponent<UIRect>()->screenRect();
    EXPECT_GE(c.y, b.y + b.height);
    // Applied is in canvas units and screenRect() in screen pixels, so the shift is multiplied by
    // the canvas scale before comparing.
    EXPECT_NEAR(below->getComponent<UIRect>()->screenRect().y - pauseTop, clear->Applied * hud->getComponent<Canvas>()->scaleFactor(), 0.5f);
    EXPECT_GT(clear->Applied, 0.0f);

    banner->setActive(false);
    frames(1, 1.0f / 60.0f);
    // The shift must come back to exactly 0. A leftover would add up each time a banner came and
    // went.
    EXPECT_EQ(clear->Applied, 0.0f);
    EXPECT_NEAR(below->getComponent<UIRect>()->screenRect().y, pauseTop, 1e-3f);
    // A wide window: the banner sits between the corners and nothing moves.
    engine->subsystem<Renderer>()->setHeadlessScreenSize(1280, 720);
    banner->setActive(true);
    frames(1, 1.0f / 60.0f);
    EXPECT_EQ(clear->Applied, 0.0f);
}

TEST_F(GameplayTest, TheDrivingModelInUseIsMarked) {
    build();
    // The index ties a mark to its model: 0 is the simulator, 1 semi-arcade and 2 drift. The marks
    // are created active, so the first frame has to switch off those not in use.
    for (int i = 0; i < 3; ++i) gm->DrivingModelMarks.emplace_back(object("Mark" + std::to_string(i), gm->GamePlayPanel.get()));
    startGame();
    EXPECT_FALSE(active(gm->DrivingModelMarks[0]));
    EXPECT_TRUE(active(gm->DrivingModelMarks[1]));   // semi-arcade, the package's default
    gm->ChangeControl("Drift");
    EXPECT_FALSE(active(gm->DrivingModelMarks[1]));
    EXPECT_TRUE(active(gm->DrivingModelMarks[2]));
    gm->ChangeControl("Simulator");
    EXPECT_TRUE(active(gm->DrivingModelMarks[0]));
    EXPECT_FALSE(active(gm->DrivingModelMarks[2]));
}

TEST_F(GameplayTest, CoinsPayThePlayersCarOnceAndComeBackAfterAWhile) {
    build();
    // Inactive until Visual is set, so the pickup does not start without the object it hides.
    auto* coinObj = object("Coin", nullptr, false);
    coinObj->transform().setPosition({100, 0, 0});
    coinObj->addComponent<BoxCollider>()->setTrigger(true);
    auto* look = object("Visual", coinObj);
    auto* coin = coinObj->addComponent<CoinPickup>();
    coin->Visual = look;
    coinObj->setActive(true);
    // A traffic car through it first: nothing.
    auto* other = object("Traffic");
    // It has a body and a collider like the player's car, so it does touch the trigger. Only the
    // kind of car differs, and the cash must stay at the starting 100.
    other->addComponent<RigidBody>()->setUseGravity(false);
    other->addComponent<BoxCollider>();
    other->transform().setPosition({100, 0, 0});
    startGame();
    frames(3, 0.02f);
    EXPECT_EQ(prefs::getInt("Cash", 0), 100);
    destroy(other);
    // Lets the destroyed car leave the trigger before the player's car comes to the same place.
    frames(1, 0.02f);

    car()->transform().setPosition({100, 0, 0});
    frames(3, 0.02f);
    // The value is read from a default-made pickup so that this line follows a change of the
    // default. The plain 110 and 120 below assume it is 10.
    EXPECT_EQ(prefs::getInt("Cash", 0), 100 + CoinPickup().Value);
    EXPECT_EQ(gm->CashText->text(), std::to_string(100 + CoinPickup().Value));
    EXPECT_FALSE(active(coin->Visual));
    car()->transform().setPosition({0, 0, 0});
    // The car leaves and comes back so that it enters the trigger afresh. Had it stayed inside,
    // the lack of a second payment would show nothing.
    frames(3, 0.02f);
    car()->transform().setPosition({100, 0, 0});
    frames(3, 0.02f);
    EXPECT_EQ(prefs::getInt("Cash", 0), 110);   // taken: pays nothing until it is back

    car()->transform().setPosition({0, 0, 0});
    // The wait is counted from the pickup and some frames have passed since, so this full interval
    // is enough to bring the coin back.
    run(coin->RespawnSeconds);
    EXPECT_TRUE(active(coin->Visual));
    car()->transform().setPosition({100, 0, 0});
    frames(3, 0.02f);
    EXPECT_EQ(prefs::getInt("Cash", 0), 120);
}

TEST_F(GameplayTest, WaterZoneStartsTheRespawnOnlyForThePlayersCar) {
    build();
    auto* pt = object("Respawn");
    pt->transform().setPosition({0, 0.5f, 100});
    gm->Respawn_Objects.push_back(pt);
    auto* water = object("Water");
    water->setLayer(gamelayers::Water);
    water->transform().setPosition({0, -5, 0});
    auto* box = water->addComponent<BoxCollider>();
    // The box reaches from -7 to -3 in height and 20 to each side. The spawn at (10, 0.5, 5) is
    // over the water but above it, so the start itself sets nothing off.
    box->setSize({40, 4, 40});
    box->setTrigger(true);
    water->addComponent<WaterZone>();
    startGame();

    // A loose crate falls in first: nothing happens.
    auto* crate = object("Crate");
    crate->transform().setPosition({5, -5, 5});
    // This body keeps its gravity, but in 0.06 seconds it falls about 2 cm and is still well
    // inside the zone.
    crate->addComponent<RigidBody>();
    crate->addComponent<BoxCollider>();
    frames(3, 0.02f);
    EXPECT_FALSE(gm->respawingOnce);

    car()->transform().setPosition({0, -5, 0});
    frames(3, 0.02f);
    EXPECT_TRUE(gm->respawingOnce);
    EXPECT_FALSE(camera()->enabled());
}

TEST_F(GameplayTest, TrafficSpawnLoopIsBoundedOnAMapWithNoRoom) {
    auto* traffic = object("Traffic");
    // A loop that ran until enough cars were placed would not end on this map. The number of
    // attempts is limited, and the log reports how many cars came out of it.
    traffic->addComponent<TrafficLaneManager>();   // no roads at all: every attempt places nothing
    build();
    log::Capture cap;
    startGame();   // the first frame ends
    EXPECT_EQ(TrafficLaneManager::Instance->TotalAIVehicles, 0);
    EXPECT_TRUE(cap.containsSubstring("0 traffic cars placed in " + std::to_string(GameManager::kMaxSpawnAttempts)));
    // Giving up on traffic must not stop the rest of the first frame, such as hanging the anchor
    // on the car.
    EXPECT_EQ(gm->ObjForTraffic->transform().parent(), &car()->transform());
}

TEST_F(GameplayTest, RespawnWaitsStandStillWhilePaused) {
    build();
    auto* pt = object("Respawn");
    gm->Respawn_Objects.push_back(pt);
    startGame();
    gm->DroppedIntoWater();
    run(1.0f);
    gm->Pause_Resume();
    // The five seconds pass at time scale 0. One second before the pause and one after it make up
    // the two that the black screen needs, so waits measured in real time would fail here.
    run(5.0f);
    EXPECT_FALSE(active(gm->blackScreen));
    gm->Pause_Resume();
    run(1.0f);
    EXPECT_TRUE(active(gm->blackScreen));
}

// ---------------------------------------------------------------- fuel

TEST_F(GameplayTest, FuelTimelineDryAtTick121WindowTwoSecondsLaterButtonsFiveAfterThat) {
    build();
    startGame();
    run(60.0f);
    // One tick a second counts down from 120.
    EXPECT_EQ(gm->count, 60);
    run(60.0f);   // 120 ticks
    EXPECT_EQ(gm->count, 0);
    // 1.008 over 120 ticks is 0.0084 a tick. After 119 ticks 0.0004 is left, and the 120th takes
    // the gauge just below zero, yet the car still drives until the next tick.
    EXPECT_LE(gm->fill_Image->fillAmount(), 0.0f);   // 1.008 taken from a full gauge
    EXPECT_TRUE(active(gm->GamePlayPanel));
    run(1.0f);    // tick 121: dry
    EXPECT_FALSE(active(gm->GamePlayPanel));
    EXPECT_FALSE(camera()->enabled());
    EXPECT_FALSE(controller()->engineRunning());
    // The timer is stopped, so the count cannot go below zero while the window is up.
    EXPECT_FALSE(gm->isInvoking("Timer_Start"));
    EXPECT_FALSE(active(gm->Fuel_Panel));
    run(2.0f);
    EXPECT_TRUE(active(gm->Fuel_Panel));
    EXPECT_TRUE(gm->Fill_fuel_start);
    EXPECT_FALSE(fuelChild(2)->activeSelf());
    EXPECT_FALSE(fuelChild(3)->activeSelf());
    // The refill takes 5 seconds from the window's opening. At 4.75 the buttons are still hidden,
    // and the panel's gauge shows the same amount as the HUD's gauge.
    run(4.75f);
    EXPECT_FALSE(fuelChild(2)->activeSelf());
    EXPECT_NEAR(gm->fill_img_on_panel->fillAmount(), gm->fill_Image->fillAmount(), 1e-6f);
    run(0.5f);
    EXPECT_TRUE(fuelChild(2)->activeSelf());
    EXPECT_TRUE(fuelChild(3)->activeSelf());
    EXPECT_FALSE(gm->Fill_fuel_start);
    EXPECT_FLOAT_EQ(gm->fill_Image->fillAmount(), 1.0f);

    // Undoes what running dry did: the HUD, the camera and the engine come back and the count is
    // 120 again. The check a second later shows that the timer was restarted as well.
    gm->OnClickFuelFill();
    EXPECT_FALSE(active(gm->Fuel_Panel));
    EXPECT_TRUE(active(gm->GamePlayPanel));
    EXPECT_TRUE(camera()->enabled());
    EXPECT_TRUE(controller()->engineRunning());
    EXPECT_EQ(gm->count, 120);
    run(1.0f);
    EXPECT_EQ(gm->count, 119);
}

TEST_F(GameplayTest, PauseStopsTheFuelFromDraining) {
    build();
    startGame();
    run(10.0f);
    gm->Pause_Resume();
    run(30.0f);
    // Ten seconds of driving take 10, the thirty paused ones take nothing and ten more give 100,
    // so the drain follows game time.
    EXPECT_EQ(gm->count, 110);
    gm->Pause_Resume();
    run(10.0f);
    EXPECT_EQ(gm->count, 100);
}

TEST_F(GameplayTest, RewardGivesAnExtraTankAndTheCarRunsDry242TicksLater) {
    build();
    startGame();
    // The extra half second puts the reward between two ticks, so the counts below do not depend
    // on which comes first at a whole second.
    run(30.5f);
    gm->RewardForFuel();
    EXPECT_TRUE(gm->ExtraFueling);
    EXPECT_EQ(gm->count, 120);
    EXPECT_FALSE(active(gm->VideoIconFor2xFuel));
    EXPECT_FLOAT_EQ(gm->fill_Image->fillAmount(), 1.0f);
    EXPECT_EQ(prefs::getInt("TotalVideosWatched"), 1);   // counts towards car unlocks

    // A second extra tank cannot be taken while one drains: only the click.
    gm->WatchRewardVideoAD();
    // Still 0, so no video was asked for. The same call at the end of this test sets it to 1,
    // because the extra tank is empty by then.
    EXPECT_EQ(prefs::getInt("AdForFuel"), 0);

    run(120.0f);   // 120 ticks of extra tank
    EXPECT_TRUE(gm->ExtraFueling);
    EXPECT_EQ(gm->count, 0);
    EXPECT_FLOAT_EQ(gm->fill_Image->fillAmount(), 1.0f);   // the main gauge waits
    // A tank takes 121 ticks: 120 to count down to zero and one more to act on it. Two tanks make
    // 242, which is when the car stops.
    run(1.0f);     // 121st: the main tank starts a fresh 120
    EXPECT_FALSE(gm->ExtraFueling);
    EXPECT_EQ(gm->count, 120);
    EXPECT_FLOAT_EQ(gm->extraFuelFillImg->fillAmount(), 0.0f);
    EXPECT_TRUE(active(gm->VideoIconFor2xFuel));
    run(120.0f);
    EXPECT_TRUE(active(gm->GamePlayPanel));
    run(1.0f);     // tick 242 after the reward
    EXPECT_FALSE(active(gm->GamePlayPanel));

    gm->WatchRewardVideoAD();   // no extra tank now: asks for a video
    EXPECT_EQ(prefs::getInt("AdForCar"), 0);
    EXPECT_EQ(prefs::getInt("AdForFuel"), 1);
}

class FuelAdvertTest : public GameplayTest {
protected:
    // Runs the tank dry and the window to its buttons.
    void toFuelWindow() {
        // Settings such as "videoAds.ready" and any AdmobManager are set up by the tests before
        // calling this.
        adsdk::videoservice::initialize("1000001", true);   // the menu scene does this in the game
        build();
        startGame();
        // 121 ticks to run dry, 2 seconds until the window opens, and 5 for the refill with a
        // quarter to spare.
        run(121.0f + 2.0f + 5.25f);
        ASSERT_TRUE(fuelChild(2)->activeSelf());
    }
    void endVideo(adsdk::videoservice::ShowResult how) {
        // The video does not appear in the same instant as the request. The check after the wait
        // makes sure there is one to finish or skip.
        run(0.25f);
        ASSERT_TRUE(adsdk::videoservice::isShowing());
        if (how == adsdk::videoservice::ShowResult::Skipped) adsdk::videoservice::skip();
        else adsdk::videoservice::finish();
        // Gives the result time to reach the game before the caller looks at the panels.
        frames(2, 1.0f / 60.0f);
    }
};

// Neither a ready video nor an interstitial source is set up here, so the player gets the fuel
// without waiting for an advert.
TEST_F(FuelAdvertTest, NoAdvertAtAllRefuelsAtOnce) {
    toFuelWindow();
    gm->FuelAD();
    EXPECT_FALSE(active(gm->Fuel_Panel));
    EXPECT_TRUE(active(gm->GamePlayPanel));
    EXPECT_EQ(gm->count, 120);
}

TEST_F(FuelAdvertTest, FinishedOrSkippedVideoRefuelsFailedDoesNot) {
    using R = adsdk::videoservice::ShowResult;
    for (R how : {R::Finished, R::Skipped}) {
        SCOPED_TRACE(adsdk::videoservice::toString(how));
        // The fixture has already been set up once when the loop begins, so every pass tears it
        // down first and starts with its own scene. Settings go in after SetUp() for that reason.
        TearDown();
        SetUp();
        settings::setBool("videoAds.ready", true);
        toFuelWindow();
        log::Capture cap;
        gm->FuelAD();
        // This pref is 1 while the request is under way and must be 0 again once the result has
        // been handled.
        EXPECT_EQ(prefs::getInt("ONCLICK"), 1);
        EXPECT_EQ(prefs::getInt("home", -1), 0);
        EXPECT_TRUE(active(gm->loading_advert_panel));
        endVideo(how);
        EXPECT_FALSE(active(gm->Fuel_Panel));
        EXPECT_TRUE(active(gm->GamePlayPanel));
        EXPECT_FALSE(active(gm->loading_advert_panel));
        EXPECT_EQ(prefs::getInt("ONCLICK"), 0);
        EXPECT_EQ(cap.contains("asadddd"), how == R::Skipped);
        // This line is logged for both results, including a finished video, although the refuel is
        // given each time. It says nothing about whether the player got the fuel.
        EXPECT_TRUE(cap.contains(std::string("No award given. Result was :: ") + adsdk::videoservice::toString(how)));
    }

    TearDown();
    SetUp();
    settings::setBool("videoAds.ready", true);
    // The service still reports a video as ready, so FuelAD() chooses it and the failure comes
    // afterwards. The loading panel must close and the fuel window stay, leaving the player its
    // buttons.
    settings::setBool("videoAds.fail", true);
    toFuelWindow();
    gm->FuelAD();
    run(1.0f);
    EXPECT_TRUE(active(gm->Fuel_Panel));
    EXPECT_FALSE(active(gm->loading_advert_panel));
    EXPECT_FALSE(active(gm->GamePlayPanel));
}

TEST_F(FuelAdvertTest, VideoThenInterstitialThenRefuel) {
    settings::setBool("videoAds.ready", true);
    // With no load delay the interstitial requested on the first frame is there long before the
    // tank is dry.
    settings::setNumber("adsdk.loadLatency", 0);
    auto* g = object("AdmobManager", nullptr, false);
    auto* ads = g->addComponent<AdmobManager>();
    // Set while the object is inactive, because the manager starts when it is activated.
    ads->testAds = true;
    g->setActive(true);
    toFuelWindow();
    ASSERT_TRUE(ads->IsInterstitialReady());   // asked for on the first frame
    gm->FuelAD();
    endVideo(adsdk::videoservice::ShowResult::Finished);
    EXPECT_TRUE(active(gm->loading_advert_panel));   // the interstitial's wait
    EXPECT_TRUE(active(gm->Fuel_Panel));
    run(1.0f);
    EXPECT_FALSE(ads->IsInterstitialReady());        // shown
    // The game is held under it: the refuel waits for the player to close it.
    const int before = gm->count;
    // The overlay holds the time scale at 0, so these three seconds bring neither a tick nor the
    // refuel. Closing it lets the remaining wait run out.
    run(3.0f);
    EXPECT_TRUE(active(gm->Fuel_Panel));
    EXPECT_EQ(gm->count, before);
    EXPECT_EQ(Time::timeScale(), 0.0f);
    ASSERT_TRUE(ui::click("AdsOverlay/Interstitial/Close").ok);
    run(1.25f);
    EXPECT_FALSE(active(gm->Fuel_Panel));
    EXPECT_FALSE(active(gm->loading_advert_panel));
    EXPECT_EQ(gm->count, 120);
}

// A tap on the fuel video offer while no video has loaded shows that it is loading, and the
// offer reads as before once the video is there.
TEST_F(FuelAdvertTest, VideoOfferShowsALoadingStateUntilTheVideoLoads) {
    // The video advert is a singleton that outlives the scene. It is reset here and again at the
    // end so that a loaded video does not pass from one test to another.
    adsdk::RewardBasedVideoAd::Instance().resetForTests();
    settings::setNumber("adsdk.loadLatency", 1.0);
    auto* g = object("AdmobManager", nullptr, false);
    auto* ads = g->addComponent<AdmobManager>();
    ads->testAds = true;
    g->setActive(true);
    build();
    // The caption goes under the video icon before the start, and the controller changes its text
    // while a video loads.
    Text* caption = text("Caption", gm->VideoIconFor2xFuel.get());
    caption->setText("2x FUEL (VIDEO)");
    startGame();
    ASSERT_FALSE(adsdk::RewardBasedVideoAd::Instance().isLoaded());
    gm->WatchRewardVideoAD();
    EXPECT_EQ(caption->text(), GameManager::kVideoLoadingCaption);
    gm->WatchRewardVideoAD();   // a second tap while it loads keeps the offer's own caption to come back to
    // Half a second has passed of a load that takes one. The four frames below bring it to one and
    // a half, by which time the caption must be the old one.
    frames(2, 0.25f);
    EXPECT_EQ(caption->text(), GameManager::kVideoLoadingCaption);
    frames(4, 0.25f);
    EXPECT_TRUE(adsdk::RewardBasedVideoAd::Instance().isLoaded());
    EXPECT_EQ(caption->text(), "2x FUEL (VIDEO)");
    gm->WatchRewardVideoAD();   // loaded: it plays
    frames(1, 0.25f);
    EXPECT_TRUE(adsdk::RewardBasedVideoAd::Instance().isShowing());
    EXPECT_EQ(caption->text(), "2x FUEL (VIDEO)");
    adsdk::RewardBasedVideoAd::Instance().finish();
    frames(2, 0.25f);
    adsdk::RewardBasedVideoAd::Instance().resetForTests();
}

TEST_F(GameplayTest, InterstitialIsRequestedWithSixtySecondsLeftOnlyWhenNoneIsLoaded) {
    // The "fill" setting decides whether a request is answered with an advert. With 1 the request
    // made at the start leaves one loaded, and with 0 none is there when the count reaches 60.
    for (bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "one loaded" : "none loaded");
        TearDown();
        SetUp();
        settings::setNumber("adsdk.loadLatency", 0);
        settings::setNumber("adsdk.fill", filled ? 1 : 0);
        auto* g = object("AdmobManager", nullptr, false);
        g->addComponent<AdmobManager>()->testAds = false;
        g->setActive(true);
        build();
        startGame();
        run(59.0f);
        run(0.75f);
        // Capturing starts at 59.75 seconds, so the answer to the request made at the start is not
        // counted. The half second after it takes in the 60th tick.
        log::Capture cap;
        run(0.5f);    // count reaches 60
        EXPECT_EQ(gm->count, 60);
        // Requests are counted by their answers, which come without delay here. The failure line
        // ends in a varying message, so lines are matched by how they begin.
        const std::string answer = filled ? "HandleInterstitialLoaded event received"
                                          : "HandleInterstitialFailedToLoad event received with message: ";
        int requests = 0;
        for (const auto& l : cap.lines())
            if (l.text.rfind(answer, 0) == 0) ++requests;
        EXPECT_EQ(requests, filled ? 0 : 1);
    }
}

}  // namespace
