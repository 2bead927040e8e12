// The generated showroom as a player sees it: at every window size, for every car on show and
// every turn of the turntable, the garage's captions, buttons and panels keep clear of the car
// (its drawn outline on screen, its mirrored copy aside); and the room round it is lit and
// closed, with the mirrored copy under the turntable's see-through top. Headless, on the real
// Garage scene.
#include "tests/game/game_fixture.h"

#include "game/MainMenu_handler.h"
#include "game/keys.h"
#include "world/LimitRenderDistance.h"

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace platform;
using gametest::GameTest;

namespace {

struct Size {
    int w, h;
};
// Landscape 16:9 at two resolutions, 4:3, a 16:9 portrait window, a wide phone held sideways.
const Size kSizes[] = {{1280, 720}, {1920, 1080}, {800, 600}, {720, 1280}, {2340, 1080}};

std::string describe(const Rect& r) {
    char b[96];
    std::snprintf(b, sizeof b, "(%.0f,%.0f %.0fx%.0f)", double(r.x), double(r.y), double(r.width), double(r.height));
    return b;
}

bool meet(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The car on screen: its drawn triangles (its mirrored copy left out), and the rectangle round them.
struct Outline {
    std::vector<Vec2> corners;   // three per triangle
    Rect box;
};
Outline outline(GameObject* car, const Camera& cam) {
    Outline out;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    std::vector<Transform*> open{&car->transform()};
    while (!open.empty()) {
        Transform* t = open.back();
        open.pop_back();
        if (t->gameObject().name() == "Reflection" || !t->gameObject().activeInHierarchy()) continue;
        for (Transform* c : t->children()) open.push_back(c);
        auto* r = t->gameObject().getComponent<MeshRenderer>();
        if (!r || !r->mesh) continue;
        const Mat4 m = t->localToWorldMatrix();
        std::vector<Vec2> screen;
        for (Vec3 p : r->mesh->positions()) {
            const Vec3 s = cam.worldToScreenPoint(m.transformPoint(p));
            screen.push_back({s.x, s.y});
            x0 = std::min(x0, s.x), x1 = std::max(x1, s.x), y0 = std::min(y0, s.y), y1 = std::max(y1, s.y);
        }
        for (uint32_t i : r->mesh->indices()) out.corners.push_back(screen[i]);
    }
    out.box = {x0, y0, x1 - x0, y1 - y0};
    return out;
}

// Whether a triangle and a rectangle share any point (separating axes: the rectangle's two and
// the triangle's three edges).
bool meet(const Vec2* t, const Rect& r) {
    const Vec2 q[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    auto apart = [&](Vec2 axis) {
        float a0 = 1e30f, a1 = -1e30f, b0 = 1e30f, b1 = -1e30f;
        for (int i = 0; i < 3; ++i) {
            const float d = t[i].x * axis.x + t[i].y * axis.y;
            a0 = std::min(a0, d), a1 = std::max(a1, d);
        }
        for (const Vec2& c : q) {
            const float d = c.x * axis.x + c.y * axis.y;
            b0 = std::min(b0, d), b1 = std::max(b1, d);
        }
        return a1 <= b0 || b1 <= a0;
    };
    if (apart({1, 0}) || apart({0, 1})) return false;
    for (int i = 0; i < 3; ++i) {
        const Vec2 e{t[(i + 1) % 3].x - t[i].x, t[(i + 1) % 3].y - t[i].y};
        if (apart({-e.y, e.x})) return false;
    }
    return true;
}
bool covers(const Rect& widget, const Outline& car) {
    if (!meet(widget, car.box)) return false;
    for (size_t i = 0; i + 2 < car.corners.size(); i += 3)
        if (meet(&car.corners[i], widget)) return true;
    return false;
}

class ShowroomTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (!std::filesystem::exists(SceneManager::scenePath("Garage"))) GTEST_SKIP() << "scene files not generated yet (kb_make_scenes)";
        settings::setNumber("adsdk.loadLatency", 0);
        prefs::setInt(game::keys::kPolicyCheck, 1).ignore();
        SceneManager::loadScene("Garage").ignore();
        frames(2, 1.0f / 60.0f);
        ASSERT_EQ(SceneManager::activeSceneName(), "Garage");
        menu = MainMenu_handler::instance;
        ASSERT_NE(menu, nullptr);
    }
    MainMenu_handler* menu = nullptr;
};

}  // namespace

TEST_F(ShowroomTest, CaptionsKeepClearOfTheCarAtEveryWindowSizeAndTurn) {
    GameObject* table = GameObject::find("Showroom/Turntable");
    ASSERT_NE(table, nullptr);
    table->getComponent<rotate>()->axis = Vec3::zero();   // the test turns it
    int looked = 0;
    // Every widget of `panel` (and the coins, and the message strip when it is up) against the
    // car on show, turned a step at a time. `show(car)` puts car `car` on the turntable.
    auto check = [&](const char* screen, GameObject* panel, const std::function<void(size_t)>& show) {
        std::vector<GameObject*> widgets;
        for (Transform* t : panel->transform().children()) widgets.push_back(&t->gameObject());
        widgets.push_back(GameObject::find("Canvas/CoinBar"));
        widgets.push_back(menu->InstructionText.get());
        for (Size s : kSizes) {
            engine->subsystem<Renderer>()->setHeadlessScreenSize(s.w, s.h);
            for (size_t car = 0; car < menu->cars.size(); ++car) {
                show(car);
                frames(2, 1.0f / 60.0f);
                const Camera* cam = Camera::main();
                ASSERT_NE(cam, nullptr);
                for (int turn = 0; turn < 360; turn += 30) {
                    table->transform().setLocalEulerAngles({0, float(turn), 0});
                    const Outline body = outline(menu->cars[car].get(), *cam);
                    ASSERT_GT(body.box.width, 20.0f);
                    for (GameObject* w : widgets) {
                        if (!w || !w->activeInHierarchy()) continue;
                        const auto* r = w->getComponent<UIRect>();
                        if (!r) continue;
                        ++looked;
                        EXPECT_FALSE(covers(r->screenRect(), body))
                            << screen << ": " << w->transform().path() << " " << describe(r->screenRect()) << " covers car "
                            << car << " " << describe(body.box) << " at " << s.w << "x" << s.h << ", turned " << turn;
                    }
                }
            }
        }
    };
    // The main menu shows the car the player drives, any of them.
    run(6.0f, 1.0f / 30.0f);   // past the start screen
    ASSERT_TRUE(active(menu->MainMenu_Panel));
    check("menu", menu->MainMenu_Panel.get(), [&](size_t car) {
        for (size_t i = 0; i < menu->cars.size(); ++i) menu->cars[i]->setActive(i == car);
    });
    menu->cars.back()->setActive(false);
    menu->cars.front()->setActive(true);
    // The garage, stepping through the cars; the message a locked car brings stays up for a few
    // seconds, so it counts all that time.
    menu->MenuToGarage();
    run(2.5f, 1.0f / 30.0f);
    if (GameObject* close = GameObject::find("AdsOverlay/Interstitial/Close")) ui::click(*close);
    run(1.5f, 1.0f / 30.0f);
    ASSERT_TRUE(active(menu->GaragePanel));
    size_t shown = 0;
    check("garage", menu->GaragePanel.get(), [&](size_t car) {
        while (shown != car) {
            menu->Next();
            shown = (shown + 1) % menu->cars.size();
        }
        if (menu->buy_button && menu->buy_button->activeSelf()) menu->InstructionText->setActive(true);
    });
    EXPECT_GT(looked, 2000);
}

// Each car's mirrored copy is the car turned upside down about the turntable's top, which the car
// stands on; the top lets it through (a see-through, glossy surface) over the dark well it stands
// in, and the floor leaves that well open.
TEST_F(ShowroomTest, TheMirroredCopyHangsUnderTheCarInTheTurntablesTop) {
    GameObject* table = GameObject::find("Showroom/Turntable");
    ASSERT_NE(table, nullptr);
    // World bounds of the meshes under `root`; `carOnly` leaves its mirrored copy out.
    auto boundsOf = [](GameObject* root, bool carOnly) {
        Bounds b{Vec3{1e9f, 1e9f, 1e9f}, Vec3{-1e9f, -1e9f, -1e9f}};
        std::vector<Transform*> open{&root->transform()};
        while (!open.empty()) {
            Transform* t = open.back();
            open.pop_back();
            if (carOnly && t->gameObject().name() == "Reflection") continue;
            for (Transform* c : t->children()) open.push_back(c);
            auto* r = t->gameObject().getComponent<MeshRenderer>();
            if (!r || !r->mesh) continue;
            const Bounds w = r->worldBounds();
            b.min = Vec3::min(b.min, w.min);
            b.max = Vec3::max(b.max, w.max);
        }
        return b;
    };
    const float top = 0;   // the turntable's top, where the cars stand
    for (const Ref<GameObject>& held : menu->cars) {
        GameObject* car = held.get();
        car->setActive(true);
        GameObject* mirror = &car->transform().find("Reflection")->gameObject();
        ASSERT_NE(mirror, nullptr) << car->name();
        const Bounds real = boundsOf(car, true), copy = boundsOf(mirror, false);
        SCOPED_TRACE(car->name());
        EXPECT_NEAR(real.min.y, top, 0.02f);                    // standing on the top
        EXPECT_NEAR(copy.max.y, top, 0.02f);                    // hanging from it
        EXPECT_NEAR(copy.min.y, top - (real.max.y - top), 0.05f);
        EXPECT_NEAR(copy.min.x, real.min.x, 0.02f);
        EXPECT_NEAR(copy.max.z, real.max.z, 0.02f);
        EXPECT_GT(copy.min.y, -2.3f);                           // inside the well
        car->setActive(false);
    }
    const auto* surface = table->getComponent<MeshRenderer>();
    ASSERT_NE(surface, nullptr);
    bool seeThrough = false;
    for (const auto& m : surface->materials()) seeThrough = seeThrough || (m->transparent && m->color.a < 0.9f && m->reflectivity > 0);
    EXPECT_TRUE(seeThrough);
    // No floor under the turntable's top.
    const auto* room = GameObject::find("Showroom/Room")->getComponent<MeshRenderer>();
    const Mesh& mesh = *room->mesh;
    const auto& floor = mesh.subMeshes().at(0);
    for (uint32_t i = floor.firstIndex; i < floor.firstIndex + floor.indexCount; ++i) {
        const Vec3 p = mesh.positions()[mesh.indices()[i]];
        EXPECT_GE(p.x * p.x + p.z * p.z, 3.2f * 3.2f - 1e-3f) << p.x << "," << p.z;
    }
}
