// The car on show in the real garage scene: on a portrait phone screen every car, at every turn of
// the turntable, fits between the screen's edges, under the title and above the arrows; on a
// landscape screen the menu camera stays where the scene placed it.
#include "game_fixture.h"

#include "game/MainMenu_handler.h"
#include "game/showroom_view.h"

#include <algorithm>
#include <filesystem>

using namespace platform;
using gametest::GameTest;

namespace {

class ShowroomTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (!std::filesystem::exists(SceneManager::scenePath("Garage")))
            GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
    }
    void screen(int w, int h) { engine->subsystem<Renderer>()->setHeadlessScreenSize(w, h); }
    void load() {
        SceneManager::loadScene("Garage").ignore();
        frames(1, 1.0f / 60.0f);   // the load, at this frame's end
        ASSERT_EQ(SceneManager::activeSceneName(), "Garage");
        m = MainMenu_handler::instance;
        ASSERT_NE(m, nullptr);
        camera = m->MainCamera.get();
        ASSERT_NE(camera, nullptr);
        lens = camera->getComponent<Camera>();
        ASSERT_NE(lens, nullptr);
    }
    static Rect rectOf(const char* path) {
        GameObject* g = GameObject::findIncludingInactive(path);
        EXPECT_NE(g, nullptr) << path;
        return g ? g->getComponent<UIRect>()->screenRect() : Rect{};
    }
    // The box on screen round every corner of every mesh of the car on show.
    Rect carOnScreen() const {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        GameObject* car = m->cars[size_t(m->Player_no)].get();
        for (MeshRenderer* r : car->getComponentsInChildren<MeshRenderer>()) {
            if (!r->mesh) continue;
            for (Vec3 p : r->mesh->positions()) {
                const Vec3 s = lens->worldToScreenPoint(r->transform().transformPoint(p));
                EXPECT_GT(s.z, 0.0f);
                x0 = std::min(x0, s.x);
                x1 = std::max(x1, s.x);
                y0 = std::min(y0, s.y);
                y1 = std::max(y1, s.y);
            }
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }

    MainMenu_handler* m = nullptr;
    GameObject* camera = nullptr;
    Camera* lens = nullptr;
};

TEST_F(ShowroomTest, EveryCarFitsAPortraitScreenAtEveryTurn) {
    screen(720, 1280);
    load();
    m->MenuToGarage();
    frames(1, 1.0f / 60.0f);
    const Rect title = rectOf("Canvas/GaragePanel/Title"), previous = rectOf("Canvas/GaragePanel/Previous"),
               next = rectOf("Canvas/GaragePanel/Next");
    Transform& turntable = GameObject::find("Showroom/Turntable")->transform();
    float widest = 0;
    for (size_t car = 0; car < m->cars.size(); ++car) {
        for (int angle = 0; angle < 360; angle += 30) {
            SCOPED_TRACE("car " + std::to_string(car) + " turned " + std::to_string(angle));
            turntable.setRotation(Quat::euler(0, float(angle), 0));
            frames(1, 1.0f / 60.0f);
            const Rect r = carOnScreen();
            EXPECT_GT(r.x, 0.03f * 720);
            EXPECT_LT(r.x + r.width, 0.97f * 720);
            EXPECT_GT(r.y, title.y + title.height) << "under the title";
            EXPECT_LT(r.y + r.height, std::min(previous.y, next.y)) << "above the arrows";
            widest = std::max(widest, r.width);
        }
        m->Next();
    }
    EXPECT_GT(widest, 0.5f * 720) << "a car across half the screen at least, not a speck";
    EXPECT_GT(lens->fieldOfView, 50.0f);
}

// Landscape: the view the scene placed, exactly. Turned to portrait and back, it follows.
TEST_F(ShowroomTest, ALandscapeScreenKeepsTheViewTheScenePlaced) {
    screen(1280, 720);
    load();
    const Vec3 placedAt = camera->transform().position();
    const Quat placedTurn = camera->transform().rotation();
    const float placedFov = lens->fieldOfView;
    frames(3, 1.0f / 60.0f);
    EXPECT_EQ(camera->transform().position(), placedAt);
    EXPECT_EQ(camera->transform().rotation(), placedTurn);
    EXPECT_EQ(lens->fieldOfView, placedFov);

    screen(720, 1280);
    frames(1, 1.0f / 60.0f);
    EXPECT_GT(Vec3::distance(camera->transform().position(), {0, game::kShowroomCarMiddle, 0}),
              Vec3::distance(placedAt, {0, game::kShowroomCarMiddle, 0}) + 0.5f)
        << "further back";
    EXPECT_GT(lens->fieldOfView, placedFov);
    screen(1280, 720);
    frames(1, 1.0f / 60.0f);
    EXPECT_EQ(camera->transform().position(), placedAt);
    EXPECT_EQ(camera->transform().rotation(), placedTurn);
    EXPECT_EQ(lens->fieldOfView, placedFov);

    // The view the rule makes changes smoothly from a square screen on.
    const game::ShowroomView placed{placedAt, placedTurn, placedFov};
    const game::ShowroomView square = game::showroomView(placed, {0, game::kShowroomCarMiddle, 0}, 0.999f);
    EXPECT_LT(Vec3::distance(square.position, placedAt), 0.02f);
    EXPECT_GT(std::fabs(Quat::dot(square.rotation, placedTurn)), 0.99999f);
    EXPECT_NEAR(square.fieldOfView, placedFov, 0.1f);
}

}  // namespace
