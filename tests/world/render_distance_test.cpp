// Per-layer drawing distances and spinners, wired from scene files by type and field name.
#include "platform/core/log.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"
#include "world/LimitRenderDistance.h"
#include "world/register.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

// Builds small scenes from JSON text to check LimitRenderDistance, which fills a camera's
// per-layer cull distances from layer names, and the `rotate` spinner, which turns an object over
// scaled time. The component types have to be registered before a load, because the loader finds
// them by type name. cameraWith() writes the document, loads it and keeps the root objects in
// `roots`, so that a test can inspect the camera and then destroy the objects. A cull distance of
// 0 marks a layer with no limit of its own.
struct WorldRenderDistance : ::testing::Test {
    void SetUp() override {
        // A function's static is initialised once, so the registration is not repeated when
        // SetUp() runs for the next test.
        static const bool registered = [] {
            registerSceneComponents();
            registerRenderComponents();
            game::registerWorldComponents();
            return true;
        }();
        (void)registered;
    }
    // The time scale is global, and the spinner test leaves it at 0.
    void TearDown() override { Time::setTimeScale(1); }

    // One object with a camera (when asked) and LimitRenderDistance over `limits` (a JSON list).
    Camera* cameraWith(const std::string& limits, bool withCamera = true) {
        // The comma belongs to the camera text, so the component list stays valid JSON when the
        // camera is left out.
        const std::string camera = withCamera ? R"({ "type": "Camera" },)" : "";
        const Json doc = Json::parse(R"({ "objects": [ { "name": "Cam", "components": [ )" + camera +
                                     R"({ "type": "LimitRenderDistance", "fields": { "RenderLimitData": )" + limits +
                                     " } } ] } ] }");
        std::string error;
        roots = scenefile::loadJson(doc, "render distance fixture", &error);
        EXPECT_EQ(roots.size(), 1u) << error;
        // Null after a failed load and also when no camera was asked for, so a caller that needs
        // the camera must check it.
        return roots.empty() ? nullptr : roots[0]->getComponent<Camera>();
    }

    Engine engine;
    // Replaced by each load, so objects have to be destroyed through this list before the next
    // one.
    std::vector<GameObject*> roots;
};

TEST_F(WorldRenderDistance, NamedLayersGetTheirDistancesAndTheRestDrawToTheFarPlane) {
    struct Case {
        const char* what;
        const char* limits;
        float water, ui;   // expected distances of layers "Water" (4) and "UI" (5)
        size_t errors;
    };
    const Case cases[] = {
        {"no entries", "[]", 0, 0, 0},
        {"one layer", R"([{"LayerName": "Water", "RenderDistance": 80}])", 80, 0, 0},
        {"default distance", R"([{"LayerName": "UI"}])", 0, 200, 0},
        {"the later entry wins", R"([{"LayerName": "Water", "RenderDistance": 80}, {"LayerName": "Water", "RenderDistance": 30}])",
         30, 0, 0},
        {"an unknown layer is skipped", R"([{"LayerName": "NoSuchLayer", "RenderDistance": 5}, {"LayerName": "UI", "RenderDistance": 60}])",
         0, 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened inside the loop so that each case counts only its own error lines.
        log::Capture cap;
        Camera* cam = cameraWith(c.limits);
        ASSERT_NE(cam, nullptr);
        EXPECT_FLOAT_EQ(cam->layerCullDistances[4], c.water);
        EXPECT_FLOAT_EQ(cam->layerCullDistances[5], c.ui);
        float others = 0;
        // Absolute values are added so that a negative distance could not cancel a positive one; a
        // sum of 0 shows that the other 30 layers were left alone.
        for (size_t l = 0; l < 32; ++l)
            if (l != 4 && l != 5) others += std::fabs(cam->layerCullDistances[l]);
        EXPECT_EQ(others, 0.0f);
        EXPECT_EQ(cap.errors().size(), c.errors);
        for (GameObject* r : roots) destroy(r);
        engine.frame(0.01f);
    }

    // The null returned here is expected and ignored; what counts is that the message is logged
    // exactly once.
    log::Capture cap;
    cameraWith(R"([{"LayerName": "Water", "RenderDistance": 80}])", false);
    EXPECT_EQ(cap.count("LimitRenderDistance was not attached to a camera!"), 1);
}

TEST_F(WorldRenderDistance, SpinnerTurnsAboutItsOwnAxesOnScaledTimeFromTheSecondFrame) {
    // The 90 degree roll lays the sign's up axis on its side, so turning about its own up axis and
    // turning about the world's give different results.
    const Json doc = Json::parse(R"({ "objects": [ { "name": "Sign", "transform": { "rotation": [0, 0, 90] },
        "components": [ { "type": "rotate", "fields": { "axis": [0, 90, 0] } } ] } ] })");
    std::string error;
    roots = scenefile::loadJson(doc, "spinner fixture", &error);
    ASSERT_EQ(roots.size(), 1u) << error;
    Transform& t = roots[0]->transform();
    const Quat rest = t.rotation();

    engine.frame(0.25f);   // the first frame only starts it
    EXPECT_LT(Quat::angle(t.rotation(), rest), 0.01f);
    engine.runFrames(4, 0.25f);   // one second: a quarter turn about its own up axis
    // 90 degrees a second over 0.25 s is 22.5 degrees a frame, and four frames make 90.
    EXPECT_NEAR(Quat::angle(t.rotation(), rest), 90.0f, 0.05f);
    EXPECT_NEAR(Vec3::dot(t.up(), rest * Vec3::up()), 1.0f, 1e-4f);   // the spin axis stays put

    Time::setTimeScale(0);   // paused: the spinner stands still
    const Quat paused = t.rotation();
    // At normal time scale these four frames would add another 90 degrees.
    engine.runFrames(4, 0.25f);
    EXPECT_LT(Quat::angle(t.rotation(), paused), 0.01f);
}

}  // namespace
