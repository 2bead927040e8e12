// Stunt scoring on the player's car, with real physics deciding whether the
// front-left wheel touches the ground; and the shipped car under the gameplay
// controller, where resets and respawns lift it but never score.
#include "game_fixture.h"

#include "common/layers.h"
#include "game/Booster.h"
#include "game/GameManager.h"
#include "platform/physics/wheel_collider.h"

using namespace platform;
using gametest::GameTest;

namespace {

class StuntTest : public GameTest {
protected:
    static constexpr float kDt = 0.02f;   // one physics step per frame

    // A gameplay controller that only carries the HUD (its first frame never runs),
    // a ground slab with its top at y = 0, and a car held still by its constraints.
    void build(bool resetScore = false) {
        auto* ctrl = object("GameManager", nullptr, false);
        gm = ctrl->addComponent<GameManager>();
        gm->setEnabled(false);
        gm->bigAirText = text("BigAirLive", ctrl);
        gm->Jumptext = text("JumpLive", ctrl);
        gm->HighScore = object("HighScore", ctrl, false);
        panelBigAir = text("BigAir", gm->HighScore.get());
        panelJump = text("HighJump", gm->HighScore.get());
        auto* cam = object("MainCamera");
        chase = cam->addComponent<ChaseCamera>();
        gm->MainCamera = cam;
        ctrl->setActive(true);

        auto* ground = object("Ground");
        ground->setLayer(gamelayers::Road);
        ground->transform().setPosition({0, -0.5f, 0});
        ground->addComponent<BoxCollider>()->setSize({200, 1, 200});

        carObj = object("Car", nullptr, false);
        carObj->setLayer(gamelayers::Player);
        body = carObj->addComponent<RigidBody>();
        body->setMass(1200);
        body->setUseGravity(false);
        body->setConstraints(RigidbodyConstraints::FreezeAll);
        carObj->addComponent<BoxCollider>()->setSize({1, 0.2f, 2});
        auto* fl = object("FL", carObj);
        fl->setLayer(gamelayers::Player);
        fl->transform().setLocalPosition({-0.8f, 0, 1.2f});
        auto* wheel = fl->addComponent<WheelCollider>();
        booster = carObj->addComponent<Booster>();
        booster->frontWheel = wheel;
        booster->ResetScore = resetScore;
    }
    void place(float y) { carObj->transform().setPosition({0, y, 0}); }
    void start(float y) {
        place(y);
        carObj->setActive(true);
    }
    // `n` airborne frames at height y, then one frame on the ground.
    void jump(int n, float y) {
        place(y);
        frames(n, kDt);
        place(0.5f);
        frames(1, kDt);
    }

    GameManager* gm = nullptr;
    ChaseCamera* chase = nullptr;
    Text* panelBigAir = nullptr;
    Text* panelJump = nullptr;
    GameObject* carObj = nullptr;
    RigidBody* body = nullptr;
    Booster* booster = nullptr;
};

TEST(StuntFormat, TwoIntegerDigitsAndOneDecimal) {
    const std::pair<float, const char*> cases[] = {
        {5.26f, "05.3"}, {6.0f, "06.0"}, {0.0f, "00.0"}, {12.34f, "12.3"}, {99.96f, "100.0"}, {-1.25f, "-01.2"}};
    for (auto [v, want] : cases) EXPECT_EQ(Booster::formatValue(v), want) << v;
}

TEST_F(StuntTest, ThirtyAirborneFramesAtFiveMetresThenTheNewBestPanel) {
    build();
    start(5.26f);
    frames(30, kDt);
    EXPECT_FALSE(booster->IsGounded);
    EXPECT_TRUE(booster->once);
    EXPECT_EQ(gm->bigAirText->text(), "Big Air: 05.3m");
    EXPECT_EQ(gm->Jumptext->text(), "Jump: 06.0m");

    place(0.5f);
    frames(1, kDt);
    EXPECT_TRUE(booster->IsGounded);
    EXPECT_FALSE(booster->once);
    EXPECT_EQ(gm->bigAirText->text(), "");
    EXPECT_EQ(gm->Jumptext->text(), "");
    EXPECT_FLOAT_EQ(booster->Jump, 0.0f);
    EXPECT_TRUE(active(gm->HighScore));
    EXPECT_EQ(panelJump->text(), "High Jump:06.0m");
    EXPECT_EQ(panelBigAir->text(), "Big Air:05.3m");
    EXPECT_FALSE(prefs::hasKey("BigAir"));   // written when the panel goes, not at the landing

    run(2.02f, kDt);
    EXPECT_FALSE(active(gm->HighScore));
    EXPECT_FLOAT_EQ(prefs::getFloat("BigAir"), 5.26f);
    EXPECT_NEAR(prefs::getFloat("HighJump"), 6.0f, 1e-4f);
}

TEST_F(StuntTest, LandingThatBeatsNothingShowsNoPanelAndWritesNothing) {
    prefs::setFloat("BigAir", 10.0f).ignore();
    prefs::setFloat("HighJump", 10.0f).ignore();
    build();
    start(0.5f);
    frames(1, kDt);
    jump(5, 3.0f);
    EXPECT_FALSE(active(gm->HighScore));
    EXPECT_EQ(gm->bigAirText->text(), "");   // never above the best height
    EXPECT_FLOAT_EQ(prefs::getFloat("BigAir"), 10.0f);
    EXPECT_FLOAT_EQ(prefs::getFloat("HighJump"), 10.0f);
    EXPECT_FALSE(booster->isInvoking("OffHighScore"));
}

TEST_F(StuntTest, BeatingOnlyTheHeightShowsBothTextsWithTheOldJumpBest) {
    prefs::setFloat("BigAir", 1.0f).ignore();
    prefs::setFloat("HighJump", 50.0f).ignore();
    build();
    start(0.5f);
    frames(1, kDt);
    jump(5, 3.0f);
    EXPECT_TRUE(active(gm->HighScore));
    EXPECT_EQ(panelBigAir->text(), "Big Air:03.0m");
    EXPECT_EQ(panelJump->text(), "High Jump:50.0m");
}

TEST_F(StuntTest, SecondLandingWithinTwoSecondsShowsThePanelAgainAndBothWrite) {
    build();
    start(0.5f);
    frames(1, kDt);
    jump(10, 2.0f);   // new best: 2 m, jump 2.0
    ASSERT_TRUE(active(gm->HighScore));
    run(1.0f, kDt);
    jump(20, 4.0f);   // store not yet written, so again a new best: 4 m, jump 4.0
    EXPECT_TRUE(active(gm->HighScore));
    EXPECT_EQ(panelJump->text(), "High Jump:04.0m");
    run(0.62f, kDt);   // the first OffHighScore: hides and writes the values of now
    EXPECT_FALSE(active(gm->HighScore));
    EXPECT_FLOAT_EQ(prefs::getFloat("BigAir"), 4.0f);
    EXPECT_TRUE(booster->isInvoking("OffHighScore"));
    run(2.0f, kDt);
    EXPECT_FALSE(booster->isInvoking("OffHighScore"));
    EXPECT_NEAR(prefs::getFloat("HighJump"), 4.0f, 1e-4f);
}

// Each best beaten pays through UpdateCash once: a second landing on the panel of the same
// values pays nothing more, a later jump that beats only one best pays for that one.
TEST_F(StuntTest, NewBestsPayCoinsOncePerBeatenValue) {
    build();
    start(0.5f);
    frames(1, kDt);
    ASSERT_EQ(GameManager::instance, gm);
    jump(10, 2.0f);   // both bests
    EXPECT_EQ(prefs::getInt("Cash", 0), 100 + 2 * Booster::kRecordCoins);
    run(0.5f, kDt);
    jump(3, 1.0f);    // beats nothing, but the store is not written yet: the panel again
    EXPECT_TRUE(active(gm->HighScore));
    EXPECT_EQ(prefs::getInt("Cash", 0), 100 + 2 * Booster::kRecordCoins);
    run(2.5f, kDt);
    jump(20, 1.0f);   // only the jump best
    EXPECT_EQ(prefs::getInt("Cash", 0), 100 + 3 * Booster::kRecordCoins);
}

TEST_F(StuntTest, ResetScoreDeletesTheStoreButKeepsTheRunsValues) {
    prefs::setFloat("BigAir", 10.0f).ignore();
    prefs::setFloat("HighJump", 10.0f).ignore();
    build(true);
    start(0.5f);
    frames(1, kDt);
    EXPECT_FALSE(prefs::hasKey("BigAir"));
    EXPECT_FALSE(prefs::hasKey("HighJump"));
    EXPECT_FLOAT_EQ(booster->BigAir, 10.0f);
    EXPECT_FLOAT_EQ(booster->Highjump, 10.0f);
    jump(5, 3.0f);   // beats nothing, but the store reads 0 now
    EXPECT_TRUE(active(gm->HighScore));
    EXPECT_EQ(panelBigAir->text(), "Big Air:10.0m");
}

TEST_F(StuntTest, BoostersPushAlongTheMotionAndGravityZonesReverseGravity) {
    build();
    body->setConstraints(RigidbodyConstraints::None);
    start(3.0f);
    frames(1, kDt);
    auto* pad = object("Pad");
    pad->setTag("Booster");
    auto* padCol = pad->addComponent<BoxCollider>();
    padCol->setTrigger(true);

    booster->onTriggerEnter(*padCol);   // at rest: nothing
    EXPECT_NEAR(body->velocity().length(), 0.0f, 1e-4f);
    body->setVelocity({3, 0, 4});
    booster->onTriggerEnter(*padCol);
    Vec3 v = body->velocity();
    EXPECT_NEAR(v.x, 3 + 6.0f, 1e-3f);
    EXPECT_NEAR(v.z, 4 + 8.0f, 1e-3f);

    auto* zone = object("Zone");
    zone->setTag("GravityTrigger");
    auto* zoneCol = zone->addComponent<BoxCollider>();
    zoneCol->setTrigger(true);
    Physics::setGravity({0, -3, 0});
    booster->onTriggerEnter(*zoneCol);
    EXPECT_EQ(Physics::gravity().y, 8.0f);
    EXPECT_FLOAT_EQ(chase->thirdPersonHeight, -1.7f);
    booster->onTriggerExit(*padCol);   // other zones: nothing
    EXPECT_EQ(Physics::gravity().y, 8.0f);
    booster->onTriggerExit(*zoneCol);
    EXPECT_FLOAT_EQ(Physics::gravity().y, -9.81f);   // whatever it was before
    EXPECT_FLOAT_EQ(chase->thirdPersonHeight, 1.7f);
}

// The shipped hatch, spawned by a gameplay controller on a wide road with a kicker ramp off to
// the side, on a fresh install (no bests stored, 100 coins). A respawn point stands 0.6 m over
// the road behind the start, as the city's do.
class LiftTest : public GameTest {
protected:
    static constexpr float kDt = 1.0f / 60.0f;
    static constexpr float kRampX = 40.0f;

    void SetUp() override {
        GameTest::SetUp();
        Physics::setGravity({0, -9.81f, 0});
        auto* ctrl = object("GameManager", nullptr, false);
        gm = ctrl->addComponent<GameManager>();
        gm->GamePlayPanel = object("HUD");
        gm->bigAirText = text("BigAirLive", gm->GamePlayPanel.get());
        gm->Jumptext = text("JumpLive", gm->GamePlayPanel.get());
        gm->CashText = text("Cash", gm->GamePlayPanel.get());
        gm->HighScore = object("HighScore", nullptr, false);
        text("BigAir", gm->HighScore.get());
        text("HighJump", gm->HighScore.get());
        gm->blackScreen = object("Black", nullptr, false);
        auto* cam = object("MainCamera");
        cam->addComponent<ChaseCamera>();
        gm->MainCamera = cam;
        auto* spawn = object("Spawn");
        spawn->transform().setPosition({0, 0.05f, 0});
        gm->PositionToCreatePlayer = &spawn->transform();
        auto* point = object("RespawnPoint");
        point->transform().setPosition({0, 0.6f, -40});
        gm->Respawn_Objects.emplace_back(point);
        GameObject* hatch = templates::load("cars/hatch");
        ASSERT_NE(hatch, nullptr);
        gm->PlayerCars.emplace_back(hatch);

        auto* road = object("Road");
        road->setLayer(gamelayers::Road);
        road->transform().setPosition({0, -0.5f, 0});
        road->addComponent<BoxCollider>()->setSize({800, 1, 800});
        // A slab 10 m long tilted 12 degrees: its top rises from the road to about 2 m, toward +z.
        auto* ramp = object("Ramp");
        ramp->setLayer(gamelayers::Road);
        ramp->transform().setPositionAndRotation({kRampX, 0.84f, 60}, Quat::euler(-12, 0, 0));
        ramp->addComponent<BoxCollider>()->setSize({6, 0.4f, 10});

        ctrl->setActive(true);
        frames(1, kDt);
        ASSERT_NE(gm->CurrentPlayerVehicle.get(), nullptr);
        stunts = gm->CurrentPlayerVehicle->getComponent<Booster>();
        ASSERT_NE(stunts, nullptr);
        watch(1.5f);   // settles on its wheels
        seen = {};
    }
    void TearDown() override {
        Input::clearAxisOverrides();
        GameTest::TearDown();
    }

    struct Seen {
        bool airborne = false, liveText = false, panel = false;
    };
    // Runs frames, noting whether the car left the ground and whether any stunt text showed.
    void watch(float seconds) {
        for (int i = 0; i < int(seconds / kDt + 0.5f); ++i) {
            frames(1, kDt);
            seen.airborne = seen.airborne || !stunts->IsGounded;
            seen.liveText = seen.liveText || !gm->bigAirText->text().empty() || !gm->Jumptext->text().empty();
            seen.panel = seen.panel || active(gm->HighScore);
        }
    }
    void pressR() {
        Input::simulateKey(Key::R);
        watch(kDt);
    }
    Transform& car() const { return gm->CurrentPlayerVehicle->transform(); }
    void expectNothingScored(const char* what) {
        EXPECT_TRUE(seen.airborne) << what << ": the car never left the road, so this shows nothing";
        EXPECT_FALSE(seen.liveText) << what;
        EXPECT_FALSE(seen.panel) << what;
        EXPECT_FALSE(prefs::hasKey("BigAir")) << what;
        EXPECT_FALSE(prefs::hasKey("HighJump")) << what;
        EXPECT_EQ(prefs::getInt("Cash", 0), 100) << what;
        EXPECT_FLOAT_EQ(stunts->BigAir, 0.0f) << what;
        EXPECT_FLOAT_EQ(stunts->Highjump, 0.0f) << what;
    }
    // Lined up 60 m before the ramp and driven at it, flat out.
    void driveAtTheRamp() {
        car().setPositionAndRotation({kRampX, 0.05f, 0}, Quat{});
        watch(0.5f);
        Input::setAxisOverride("throttle", 1);
    }

    GameManager* gm = nullptr;
    Booster* stunts = nullptr;
    Seen seen;
};

TEST_F(LiftTest, ResetStandingStillOrWhileDrivingScoresNothing) {
    pressR();   // standing still: up 1 m, and down again
    watch(3.0f);
    expectNothingScored("R standing still");

    seen = {};
    Input::setAxisOverride("throttle", 1);
    watch(3.0f);
    ASSERT_GT(gm->CurrentPlayerVehicle->getComponent<CarController>()->speedKmh(), 30.0f);
    pressR();   // at speed: stopped, up 1 m, and down again while the throttle stays on
    watch(3.0f);
    expectNothingScored("R while driving");
}

TEST_F(LiftTest, SecondResetAndTheWaterRespawnScoreNothing) {
    pressR();
    watch(0.5f);
    pressR();   // within two seconds: onto the respawn point, 0.6 m over the road
    watch(3.0f);
    EXPECT_LT(Vec3::distance(car().position(), {0, 0, -40}), 2.0f);
    expectNothingScored("R, R");

    seen = {};
    car().setPosition({0, 0.05f, 30});
    watch(1.0f);
    gm->DroppedIntoWater();   // 3 s later onto the point, then the reset's 1 m lift
    watch(6.0f);
    EXPECT_FALSE(gm->respawingOnce);
    EXPECT_LT(Vec3::distance(car().position(), {0, 0, -40}), 3.0f);
    expectNothingScored("water respawn");
}

TEST_F(LiftTest, ARealJumpAfterAResetStillScoresAndAResetInTheAirCancelsIt) {
    pressR();
    watch(3.0f);
    expectNothingScored("R");

    seen = {};
    driveAtTheRamp();
    watch(10.0f);
    ASSERT_TRUE(seen.airborne);
    EXPECT_TRUE(seen.liveText);
    EXPECT_TRUE(seen.panel);
    EXPECT_GT(stunts->BigAir, 1.0f);
    EXPECT_GT(stunts->Highjump, 1.0f);
    EXPECT_EQ(prefs::getInt("Cash", 0), 100 + 2 * Booster::kRecordCoins);
    EXPECT_FLOAT_EQ(prefs::getFloat("BigAir"), stunts->BigAir);   // written as the panel went
    const float bigAir = stunts->BigAir, jump = stunts->Highjump;

    // The same ramp again, harder after a run-up, but R while in the air: that flight counts
    // for nothing and the bests stay those of the first jump.
    Input::setAxisOverride("throttle", 0);
    car().setPositionAndRotation({kRampX, 0.05f, -60}, Quat{});
    watch(1.0f);
    seen = {};
    Input::setAxisOverride("throttle", 1);
    for (int i = 0; i < 900 && stunts->IsGounded; ++i) watch(kDt);   // up to the ramp's lip
    ASSERT_FALSE(stunts->IsGounded);
    watch(0.2f);
    Input::setAxisOverride("throttle", 0);
    pressR();
    EXPECT_EQ(gm->bigAirText->text(), "");
    EXPECT_EQ(gm->Jumptext->text(), "");
    seen = {};
    watch(4.0f);
    EXPECT_FALSE(seen.liveText);
    EXPECT_FALSE(seen.panel);
    EXPECT_FLOAT_EQ(stunts->BigAir, bigAir);
    EXPECT_FLOAT_EQ(stunts->Highjump, jump);
    EXPECT_EQ(prefs::getInt("Cash", 0), 100 + 2 * Booster::kRecordCoins);
}

}  // namespace
