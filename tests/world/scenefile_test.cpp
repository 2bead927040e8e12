// The world behaviours as the scene files wire them: by type and field name.
#include "common/layers.h"
#include "platform/audio/audio.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"
#include "world/UnfreezeManager.h"
#include "world/policeSirens.h"
#include "world/register.h"

#include <gtest/gtest.h>

using namespace platform;

// Builds a small scene from inline JSON and follows the names in it to live objects: component
// types, fields, object paths and finally methods. The types are registered first, because the
// load looks them up by name; then an engine gets physics, audio and rendering, and the JSON is
// loaded. The checks take the two roots in file order. The method calls at the end change the
// state just checked, so they have to stay last.
TEST(WorldSceneFiles, SirensAndPropsLoadByName) {
    // The static initialiser runs once per process, so repeating the test in one run does not
    // register the types again.
    static const bool registered = [] {
        registerSceneComponents();
        registerGameLayers();
        registerPhysicsComponents();
        registerRenderComponents();
        registerAudioComponents();
        game::registerWorldComponents();
        return true;
    }();
    (void)registered;
    Engine engine;
    engine.addSubsystem<PhysicsWorld>();
    engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
    engine.addSubsystem<Renderer>();

    // Paths start at a root's name, and both lists point at children that come later in the text,
    // so a reference cannot be resolved while its own component is being read.
    const Json doc = Json::parse(R"({ "objects": [
      { "name": "Police", "components": [
          { "type": "AudioSource", "fields": { "clip": "sounds/siren.wav", "loop": true, "playOnAwake": false } },
          { "type": "policeSirens", "fields": { "vehicleID": 6, "brightness": 0.7, "Sirens": ["Police/L0", "Police/L1"] } } ],
        "children": [
          { "name": "L0", "components": [ { "type": "LensFlare", "fields": { "brightness": 0 } } ] },
          { "name": "L1", "components": [ { "type": "LensFlare", "fields": { "brightness": 0.7 } } ] } ] },
      { "name": "Props", "components": [
          { "type": "UnfreezeManager", "fields": { "UnfreezeRigidbodies": ["Props/Crate"] } } ],
        "children": [
          { "name": "Crate", "transform": { "position": [2, 0.5, 3] }, "components": [
              { "type": "MeshRenderer", "fields": { "mesh": "builtin:box" } },
              { "type": "BoxCollider" },
              { "type": "RigidBody" },
              { "type": "UnfreezeOnCollision" } ] } ] } ] })");
    std::string error;
    const auto roots = scenefile::loadJson(doc, "world fixture", &error);
    ASSERT_EQ(roots.size(), 2u) << error;

    auto* sirens = roots[0]->getComponent<policeSirens>();
    ASSERT_TRUE(sirens);
    EXPECT_EQ(policeSirens::Instance.get(), sirens);
    EXPECT_EQ(sirens->vehicleID, 6);
    EXPECT_FLOAT_EQ(sirens->brightness, 0.7f);
    ASSERT_EQ(sirens->Sirens.size(), 2u);
    EXPECT_EQ(sirens->Sirens[1]->gameObject().name(), "L1");
    // The JSON sets neither SirenTimer nor sirenAudio: the component makes one timer per light and
    // finds the AudioSource on its own object.
    EXPECT_EQ(sirens->SirenTimer.size(), 2u);
    EXPECT_EQ(sirens->sirenAudio.get(), roots[0]->getComponent<AudioSource>());
    EXPECT_TRUE(sirens->moop_enabled);

    auto* registry = roots[1]->getComponent<UnfreezeManager>();
    ASSERT_TRUE(registry);
    EXPECT_EQ(UnfreezeManager::Instance.get(), registry);
    ASSERT_EQ(registry->UnfreezeRigidbodies.size(), 1u);
    UnfreezeOnCollision* crate = registry->UnfreezeRigidbodies[0].get();
    ASSERT_TRUE(crate && crate->SelfRigidbody && crate->SelfRenderer && crate->SelfCollider);
    EXPECT_EQ(crate->SpawnPosition, (Vec3{2, 0.5f, 3}));
    // Nothing in the JSON hides or freezes the crate; that happens during the load.
    EXPECT_FALSE(crate->SelfRenderer->enabled());
    EXPECT_EQ(crate->SelfRigidbody->constraints(), RigidbodyConstraints::FreezeAll);

    // Buttons and the console reach the operations by name.
    EXPECT_TRUE(registry->callMethod("ShowAllPhysicalObjects"));
    EXPECT_TRUE(crate->SelfRenderer->enabled());
    EXPECT_TRUE(sirens->callMethod("AlarmSet"));
    EXPECT_FALSE(sirens->moop_enabled);
    EXPECT_FALSE(sirens->Sirens[0]->gameObject().activeSelf());
}
