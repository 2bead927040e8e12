// The real scene files: what a fresh install sees in both scenes, every
// button wired to a method that exists, and the loop menu -> game -> menu.
#include "game_fixture.h"

#include "game/GameManager.h"
#include "game/MainMenu_handler.h"
#include "traffic/TrafficLaneManager.h"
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
        SceneManager::loadScene(name);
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

TEST_F(SceneFilesTest, MenuToGameAndBack) {
    load("Garage");
    run(5.0f);
    ASSERT_TRUE(ui::click("Canvas/MainMenu/Play").ok);
    for (int i = 0; i < 600 && SceneManager::activeSceneName() != "GamePlay"; ++i) frames(1, 1.0f / 60.0f);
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
