// The street lamps' flares: lit at dusk only, following the renderer's sky as it changes.
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "world/StreetLamps.h"
#include "world/register.h"

#include <gtest/gtest.h>

using namespace platform;

// Takes the renderer's sky from its starting state to dusk and then to day, running one frame at
// each stage because StreetLamps sets the brightness of the flares parented under it during a
// frame.
TEST(WorldStreetLamps, FlaresGlowAtDuskAndAreDarkByDay) {
    registerSceneComponents();
    registerRenderComponents();
    game::registerWorldComponents();
    Engine engine;
    Renderer* renderer = engine.addSubsystem<Renderer>();
    GameObject* lamps = GameObject::create("LampGlow");
    auto* glow = lamps->addComponent<StreetLamps>();
    std::vector<LensFlare*> flares;
    for (int i = 0; i < 3; ++i) {
        GameObject* l = GameObject::create("Lamp");
        l->transform().setParent(&lamps->transform(), false);
        flares.push_back(l->addComponent<LensFlare>());   // brightness 1 as made
    }
    auto all = [&](float b) {
        for (LensFlare* f : flares) EXPECT_FLOAT_EQ(f->brightness, b);
    };
    engine.runFrames(1);
    EXPECT_FALSE(glow->lit());
    // The flares start at 1, so this first check passes only if StreetLamps has darkened them, not
    // because they were dark already.
    all(0);
    renderer->setSky(SkyPreset::Dusk);
    engine.runFrames(1);
    EXPECT_TRUE(glow->lit());
    all(glow->DuskBrightness);
    renderer->setSky(SkyPreset::Day);
    engine.runFrames(1);
    all(0);
}
