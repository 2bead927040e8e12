// The real scene files: what a fresh install sees in both scenes, every
// button wired to a method that exists, and the loop menu -> game -> menu.
#include "game_fixture.h"

#include "common/layers.h"
#include "crosspromo/CPX_Handler.h"
#include "crosspromo/CPX_Manager.h"
#include "game/CoinPickup.h"
#include "game/GameManager.h"
#include "game/MainMenu_handler.h"
#include "platform/vehicle/vehicle.h"
#include "traffic/TrafficLaneManager.h"
#include "world/CarDriverHandler.h"
#include "world/LimitRenderDistance.h"
#include "world/UnfreezeManager.h"
#include "world/policeSirens.h"

#include <filesystem>

using namespace platform;
using gametest::GameTest;

namespace {

class SceneFilesTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (!std::filesystem::exists(SceneManager::scenePath("Garage")) ||
            !std::filesystem::exists(SceneManager::scenePath("GamePlay")))
            GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
    }
    void load(const char* name) {
        SceneManager::loadScene(name).ignore();
        frames(1, 1.0f / 60.0f);   // the load at this frame's end
        ASSERT_EQ(SceneManager::activeSceneName(), name);
        frames(1, 1.0f / 60.0f);   // the scene's first frame
    }
    // Every button calls a method that its target's component has.
    static std::vector<std::string> unboundButtons() {
        std::vector<std::string> bad;
        for (Button* b : GameObject::findObjectsOfType<Button>(true)) {
            const std::string where = b->transform().path();
            if (b->onClick.empty()) bad.push_back(where + ": no call");
            for (const ButtonCall& c : b->onClick) {
                Component* comp = c.target ? c.target->getComponent(c.component) : nullptr;
                if (!comp) bad.push_back(where + ": no " + c.component);
                else if (!hasMethod(*comp, c.method)) bad.push_back(where + ": no method " + c.method);
            }
        }
        return bad;
    }
};

TEST_F(SceneFilesTest, GarageOnAFreshInstall) {
    log::Capture cap;
    load("Garage");
    MainMenu_handler* m = MainMenu_handler::instance;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Cash_text->text(), "100");
    ASSERT_EQ(m->cars.size(), 12u);
    EXPECT_TRUE(active(m->cars[0]));
    for (size_t i = 1; i < m->cars.size(); ++i) EXPECT_FALSE(active(m->cars[i])) << i;
    EXPECT_TRUE(active(m->startpanel));
    EXPECT_TRUE(unboundButtons().empty()) << ::testing::PrintToString(unboundButtons());
    ASSERT_NE(m->InstructionText->transform().child(0), nullptr);
    EXPECT_NE(m->InstructionText->transform().child(0)->gameObject().getComponent<AnimatedText>(), nullptr);
    EXPECT_TRUE(cap.errors().empty()) << ::testing::PrintToString(cap.errors());
    // The car on show turns on its turntable.
    const Quat before = m->cars[0]->transform().rotation();
    run(1.0f, 1.0f / 60.0f);
    EXPECT_LT(std::fabs(Quat::dot(before, m->cars[0]->transform().rotation())), 0.9999f);
}

TEST_F(SceneFilesTest, GamePlayOnAFreshInstall) {
    log::Capture cap;
    load("GamePlay");
    GameManager* gm = GameManager::instance;
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->CashText->text(), "100");
    ASSERT_EQ(gm->PlayerCars.size(), 12u);
    int police = 0;
    for (const auto& t : gm->PlayerCars) {
        ASSERT_TRUE(t);
        if (t->getComponentInChildren<policeSirens>(true)) ++police;
        bool propWaker = false;   // only a collider tagged so frees a prop
        for (Collider* c : t->getComponentsInChildren<Collider>(true)) propWaker |= c->compareTag("PlayerCollider");
        EXPECT_TRUE(propWaker) << t->name();
    }
    EXPECT_EQ(police, 1);
    // Props: listed, shown by the first frame, still frozen.
    ASSERT_TRUE(UnfreezeManager::Instance);
    ASSERT_FALSE(UnfreezeManager::Instance->UnfreezeRigidbodies.empty());
    for (const auto& p : UnfreezeManager::Instance->UnfreezeRigidbodies) {
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->HasTriggered);
        EXPECT_TRUE(p->getComponent<MeshRenderer>()->enabled()) << p->name();
    }
    ASSERT_NE(gm->CurrentPlayerVehicle.get(), nullptr);
    EXPECT_TRUE(active(gm->GamePlayPanel));
    ASSERT_GE(gm->Fuel_Panel->transform().childCount(), 4);
    for (int i : {2, 3})
        EXPECT_NE(gm->Fuel_Panel->transform().child(i)->gameObject().getComponent<Button>(), nullptr) << i;
    ASSERT_EQ(gm->HighScore->transform().childCount() >= 2, true);
    EXPECT_NE(gm->HighScore->transform().child(1)->gameObject().getComponent<Text>(), nullptr);
    EXPECT_FALSE(gm->Respawn_Objects.empty());
    EXPECT_TRUE(unboundButtons().empty()) << ::testing::PrintToString(unboundButtons());
    if (TrafficLaneManager::Instance) {
        EXPECT_EQ(TrafficLaneManager::Instance->TotalAIVehicles, 50);
    }
}

// The shipped offline feed fills the menu and garage slots and the quit dialog's backscreen
// row; the menu's panel changes rotate the menu banner.
TEST_F(SceneFilesTest, MenuBannersFromTheOfflineFeedRotateAtPanelChanges) {
    log::Capture cap;
    load("Garage");
    run(5.0f);   // past the start screen: the menu shows
    CPX_Manager* cpx = CPX_Manager::Instance;
    ASSERT_NE(cpx, nullptr);
    for (int i = 0; i < 600 && !(cpx->Main_CPXReady() && cpx->Backscreen_CPXReady()); ++i) frames(1, 1.0f / 60.0f);
    ASSERT_TRUE(cpx->Main_CPXReady());
    ASSERT_TRUE(cpx->Backscreen_CPXReady());
    frames(2, 1.0f / 60.0f);
    auto slot = [](const char* path) {
        GameObject* g = GameObject::findIncludingInactive(path);
        return g ? g->getComponent<CPX_Handler>() : nullptr;
    };
    CPX_Handler* menu = slot("Canvas/MainMenu/CrossPromo/Banner");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->hasTexture());
    EXPECT_NE(slot("Canvas/QuitPanel/Backscreen1/Banner"), nullptr);
    EXPECT_EQ(cpx->Backscreen_BannerTextures.size(), 3u);
    // Screen 2 (the garage) has one showable game: this game's own slot is never shown.
    ASSERT_EQ(cpx->Main_BannerURLs.size(), 4u);
    for (const std::string& u : cpx->Main_BannerURLs) EXPECT_EQ(u.find("com.kerbside.drive"), std::string::npos) << u;
    const std::string first = cpx->GetAdURL(1, false);
    MainMenu_handler::instance->MenuToGarage();
    frames(3, 1.0f / 60.0f);
    MainMenu_handler::instance->GarageToMenu();
    frames(3, 1.0f / 60.0f);
    EXPECT_EQ(cpx->GetAdURL(1, false), first);   // two steps round a screen of two games
    MainMenu_handler::instance->MenuToGarage();
    frames(3, 1.0f / 60.0f);
    EXPECT_NE(cpx->GetAdURL(1, false), first);
    EXPECT_EQ(prefs::getInt("CPX_ADSlot_0", -1), 0);   // positions 1, 0, 1, 0 after the first selection and three resets
    EXPECT_TRUE(cap.errors().empty()) << ::testing::PrintToString(cap.errors());
}

// Every drivable car carries its driver: an Animator with four limbs, the IK on, targets on
// the steering rig and the pedals; and a bonnet view point ahead of the cabin.
TEST_F(SceneFilesTest, EveryDrivableCarCarriesItsDriver) {
    load("GamePlay");
    GameManager* gm = GameManager::instance;
    ASSERT_NE(gm, nullptr);
    for (const auto& t : gm->PlayerCars) {
        ASSERT_TRUE(t);
        SCOPED_TRACE(t->name());
        auto* driver = t->getComponentInChildren<CarDriverHandler>(true);
        ASSERT_NE(driver, nullptr);
        EXPECT_TRUE(driver->IkActive);
        EXPECT_TRUE(driver->hands);
        EXPECT_TRUE(driver->IKPoints.LeftHand && driver->IKPoints.RightHand && driver->IKPoints.LeftFoot &&
                    driver->IKPoints.RightFoot);
        EXPECT_TRUE(driver->IKPoints.LeftHand->isChildOf(driver->hands.get()));   // the grips turn with the wheel
        auto* animator = driver->getComponent<Animator>();
        ASSERT_NE(animator, nullptr);
        for (const auto& limb : animator->limbs) EXPECT_TRUE(limb.upper && limb.lower && limb.end);
        EXPECT_NE(t->transform().find("HoodView"), nullptr);
    }
    // The spawned car's driver runs: its controller found, its grips the hands' goals.
    auto* driver = gm->CurrentPlayerVehicle->getComponentInChildren<CarDriverHandler>();
    ASSERT_NE(driver, nullptr);
    frames(2, 1.0f / 60.0f);
    EXPECT_TRUE(driver->carController);
    EXPECT_LT(Vec3::distance(driver->animator->getIKPosition(AvatarIKGoal::LeftHand),
                             driver->IKPoints.LeftHand->position()), 1e-3f);
}

// What a new player meets: a start that scores nothing, coins along the road ahead, small
// things drawn nearer than buildings; R twice puts a car stranded off the road back on a lane.
TEST_F(SceneFilesTest, TheFirstSecondsOfADrive) {
    load("GamePlay");
    GameManager* gm = GameManager::instance;
    ASSERT_NE(gm, nullptr);
    run(3.0f, 1.0f / 60.0f);
    EXPECT_FALSE(active(gm->HighScore));
    EXPECT_FALSE(prefs::hasKey("HighJump"));
    EXPECT_EQ(prefs::getInt("Cash", 100), 100);
    int coins = 0;
    for (CoinPickup* c : GameObject::findObjectsOfType<CoinPickup>()) coins += c->Visual ? 1 : 0;
    EXPECT_GE(coins, 40);
    auto* limits = gm->MainCamera->getComponent<LimitRenderDistance>();
    ASSERT_NE(limits, nullptr);
    auto* cam = gm->MainCamera->getComponent<Camera>();
    const float furniture = cam->layerCullDistances[size_t(layers::nameToLayer("Furniture"))];
    EXPECT_GT(furniture, 0.0f);
    EXPECT_LT(furniture, cam->farClipPlane);
    EXPECT_EQ(cam->layerCullDistances[size_t(gamelayers::Obstacle)], 0.0f);   // buildings: the far plane
    // The chase camera keeps in front of solid blocks only; the traffic's own eyes see the furniture.
    EXPECT_EQ(gm->MainCamera->getComponent<ChaseCamera>()->obstacleMask, gamelayers::ChaseCameraObstacles);
    ASSERT_NE(TrafficLaneManager::Instance, nullptr);
    EXPECT_EQ(TrafficLaneManager::Instance->ObstacleLayer, gamelayers::AIVisionObstacles);

    // Stranded 9 m off the road, turned across it: R, R.
    GameObject* car = gm->CurrentPlayerVehicle.get();
    const Vec3 onRoad = car->transform().position();
    car->transform().setPositionAndRotation(onRoad + car->transform().right() * 9.0f + Vec3{0, 0.3f, 0},
                                            car->transform().rotation() * Quat::euler(0, 75, 0));
    frames(1, 1.0f / 60.0f);
    Input::simulateKey(Key::R);
    frames(1, 1.0f / 60.0f);
    Input::simulateKey(Key::R);
    frames(1, 1.0f / 60.0f);
    run(1.0f, 1.0f / 60.0f);
    // On a lane point near where it was, facing along the lane.
    float laneDist = 1e9f;
    Vec3 laneDir;
    for (const TrafficRoadData& road : TrafficLaneManager::Instance->ActiveMapTrafficData->RoadData)
        for (const TrafficLaneData& lane : road.Lanes)
            for (int i = 0; i < 100; ++i) {
                const Vec3 a = lane.Curve.position(float(i) / 100), b = lane.Curve.position(float(i + 1) / 100);
                Vec3 d = car->transform().position() - a;
                d.y = 0;
                if (d.length() < laneDist) {
                    laneDist = d.length();
                    laneDir = (b - a).normalised();
                }
            }
    EXPECT_LT(laneDist, 1.5f);
    EXPECT_GT(Vec3::dot(car->transform().forward(), laneDir), 0.95f);
    EXPECT_LT(Vec3::distance(car->transform().position(), onRoad), 25.0f);
}

// The shipped police template, spawned by the gameplay scene: its siren sounds a second in,
// with no button pressed, and it has one countdown per light.
TEST_F(SceneFilesTest, PoliceCarSoundsItsSirenFromTheStart) {
    prefs::setInt("PlayerNo", 5).ignore();
    load("GamePlay");
    GameManager* gm = GameManager::instance;
    ASSERT_NE(gm, nullptr);
    ASSERT_TRUE(gm->CurrentPlayerVehicle);
    auto* sirens = gm->CurrentPlayerVehicle->getComponentInChildren<policeSirens>();
    ASSERT_NE(sirens, nullptr);
    EXPECT_EQ(policeSirens::Instance.get(), sirens);
    EXPECT_EQ(sirens->SirenTimer.size(), sirens->Sirens.size());
    ASSERT_TRUE(sirens->sirenAudio);
    EXPECT_TRUE(sirens->sirenAudio->enabled());
    EXPECT_TRUE(active(gm->SirenOffPng));
    run(1.25f, 1.0f / 60.0f);
    EXPECT_TRUE(sirens->sirenAudio->isPlaying());
}

TEST_F(SceneFilesTest, MenuToGameAndBack) {
    load("Garage");
    run(5.0f);
    ASSERT_TRUE(ui::click("Canvas/MainMenu/Play").ok);
    for (int i = 0; i < 600 && SceneManager::activeSceneName() != "GamePlay"; ++i) {
        if (adsdk::fullScreenShowing()) ui::click("AdsOverlay/Interstitial/Close");   // the player closes it
        frames(1, 1.0f / 60.0f);
    }
    ASSERT_EQ(SceneManager::activeSceneName(), "GamePlay");
    frames(2, 1.0f / 60.0f);
    ASSERT_NE(GameManager::instance, nullptr);
    GameManager::instance->Pause_Resume();
    GameManager::instance->BackToHome();
    frames(2, 1.0f / 60.0f);
    EXPECT_EQ(SceneManager::activeSceneName(), "Garage");
    EXPECT_FLOAT_EQ(Time::timeScale(), 1.0f);   // the garage undoes the pause
}

}  // namespace
