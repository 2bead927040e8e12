// Content helpers through the real engine: objects built in code, saved with
// the scene writer, read back, and their generated mesh colliding in Bullet.
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scenes.h"
#include "tools/content/common/objects.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;
namespace fs = std::filesystem;

TEST(ContentObjects, BuiltObjectsSaveLoadAndCollide) {
    const fs::path assets = fs::temp_directory_path() / ("kb_content_objects_" + std::to_string(::getpid()));
    fs::remove_all(assets);
    fs::create_directories(assets);
    content::ToolEngine tool(assets.string());
    tool.engine().addSubsystem<PhysicsWorld>();

    GameObject* ramp = content::makeObject("Ramp", nullptr, {3, 0, 10}, {0, 90, 0}, "Road", "Stunt");
    content::MeshData m;
    m.wedge({}, 5, 12, 2.4f);   // rises toward +z: after the 90 degree turn, toward +x
    auto mesh = content::saveMesh(m, "stunts/meshes/ramp.obj");
    ASSERT_NE(mesh, nullptr);
    content::addMesh(*ramp, mesh, content::material("stunts/materials/ramp.json", {1, 0.5f, 0.1f, 1}), false);
    content::addMeshCollider(*ramp, "stunts/meshes/ramp.obj");
    GameObject* pad = content::makeObject("Pad", &ramp->transform(), {0, 0, -10}, {}, "Trigger", "Booster");
    content::addBox(*pad, {0, 1, 0}, {4, 2, 3}, true);
    {
        log::Capture cap;
        content::makeObject("Odd", nullptr, {}, {}, "NoSuchLayer");
        EXPECT_TRUE(cap.containsSubstring("NoSuchLayer"));
    }

    ASSERT_TRUE(scenefile::save((assets / "stunts/stunts.json").string(), {ramp}));
    destroy(ramp);
    tool.engine().runFrames(1);
    std::string error;
    const auto roots = scenefile::load("stunts/stunts.json", &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(roots.size(), 1u);
    GameObject* back = roots[0];
    EXPECT_EQ(back->layer(), layers::nameToLayer("Road"));
    EXPECT_EQ(back->tag(), "Stunt");
    auto* r = back->getComponent<MeshRenderer>();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->mesh, nullptr);
    EXPECT_EQ(r->mesh->assetPath(), "stunts/meshes/ramp.obj");
    ASSERT_NE(r->material(), nullptr);
    EXPECT_EQ(r->material()->color, Color(1, 0.5f, 0.1f, 1));
    EXPECT_FALSE(r->castShadows);
    GameObject* backPad = GameObject::find("Ramp/Pad");
    ASSERT_NE(backPad, nullptr);
    ASSERT_NE(backPad->getComponent<BoxCollider>(), nullptr);
    EXPECT_TRUE(backPad->getComponent<BoxCollider>()->isTrigger());
    EXPECT_EQ(backPad->getComponent<BoxCollider>()->size(), Vec3(4, 2, 3));

    // The ramp turned 90 degrees rises toward +x: half way up at its centre, near full at the top end.
    tool.engine().runFrames(1);
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycast({3, 10, 10}, Vec3::down(), hit, 20));
    EXPECT_NEAR(hit.point.y, 1.2f, 0.02f);
    ASSERT_TRUE(Physics::raycast({8.5f, 10, 10}, Vec3::down(), hit, 20));
    EXPECT_NEAR(hit.point.y, 2.4f * 11.5f / 12, 0.02f);
    EXPECT_GT(hit.normal.y, 0.9f);
    EXPECT_LT(hit.normal.x, 0);   // the slope faces back down the run
    fs::remove_all(assets);
}
