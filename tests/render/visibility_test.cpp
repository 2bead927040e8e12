// Visibility callbacks from camera frusta, per-layer cull distances and renderer state.
#include "render_fixture.h"

using namespace platform;
using rendertest::RenderFixture;
using rendertest::VisibilityLog;
using Calls = std::vector<std::string>;

TEST_F(RenderFixture, CallbacksFollowTheFrustumBothWays) {
    makeCamera();
    VisibilityLog* box = makeBox({0, 0, 10});
    auto* r = box->getComponent<MeshRenderer>();
    EXPECT_FALSE(r->isVisible());

    frame();
    EXPECT_EQ(box->calls, Calls{"visible"});
    EXPECT_TRUE(r->isVisible());
    frame();   // no change, no call
    EXPECT_EQ(box->calls, Calls{"visible"});

    box->transform().setPosition({0, 0, -10});   // behind the camera
    frame();
    EXPECT_EQ(box->calls, (Calls{"visible", "invisible"}));
    EXPECT_FALSE(r->isVisible());

    box->transform().setPosition({40, 0, 10});   // far off to the side (60 degree field of view)
    frame();
    EXPECT_EQ(box->calls.size(), 2u);

    box->transform().setPosition({5, 0, 10});    // back in view
    frame();
    EXPECT_EQ(box->calls, (Calls{"visible", "invisible", "visible"}));
}

TEST_F(RenderFixture, LayerCullDistanceActsAsThatLayersFarPlane) {
    Camera* cam = makeCamera({}, 300);
    cam->layerCullDistances[8] = 40;
    VisibilityLog* onLayer = makeBox({0, 0, 30}, 8, "Prop");
    VisibilityLog* other = makeBox({1, 0, 30}, 0, "Other");
    frame();
    EXPECT_EQ(onLayer->calls, Calls{"visible"});

    onLayer->transform().setPosition({0, 0, 60});
    other->transform().setPosition({1, 0, 60});
    frame();
    EXPECT_EQ(onLayer->calls, (Calls{"visible", "invisible"}));
    EXPECT_EQ(other->calls, Calls{"visible"});   // layer 0 keeps the far plane

    cam->layerCullDistances[8] = 0;              // back to the far plane
    frame();
    EXPECT_EQ(onLayer->calls, (Calls{"visible", "invisible", "visible"}));
}

// Where a box 0.5 m deep in each direction counts as seen, for a camera whose far plane is 300.
TEST_F(RenderFixture, CullDistanceTable) {
    struct Case { float cull; float z; bool visible; };
    const Case cases[] = {
        {0, 299, true},       // 0 means the far plane
        {0, 301, false},
        {40, 39, true},
        {40, 40.4f, true},    // the near face is still inside
        {40, 41, false},
        {5000, 301, false},   // a distance beyond the far plane acts as the far plane
        {-5, 100, true},      // negative counts as unset
    };
    Camera* cam = makeCamera({}, 300);
    VisibilityLog* box = makeBox({0, 0, 1}, 9);
    auto* r = box->getComponent<MeshRenderer>();
    for (const Case& c : cases) {
        cam->layerCullDistances[9] = c.cull;
        box->transform().setPosition({0, 0, c.z});
        frame();
        EXPECT_EQ(r->isVisible(), c.visible) << "cull " << c.cull << " at z " << c.z;
    }
}

TEST_F(RenderFixture, DisabledOrInactiveRenderersAreInvisible) {
    makeCamera();
    VisibilityLog* box = makeBox({0, 0, 10});
    auto* r = box->getComponent<MeshRenderer>();
    frame();
    r->setEnabled(false);
    frame();
    EXPECT_EQ(box->calls, (Calls{"visible", "invisible"}));
    r->setEnabled(true);
    frame();
    EXPECT_EQ(box->calls, (Calls{"visible", "invisible", "visible"}));

    // Inactive: the state drops, but inactive behaviours get no calls.
    box->gameObject().setActive(false);
    frame();
    EXPECT_FALSE(r->isVisible());
    EXPECT_EQ(box->calls.size(), 3u);
    box->gameObject().setActive(true);
    frame();
    EXPECT_EQ(box->calls.back(), "visible");
    EXPECT_EQ(box->calls.size(), 4u);
}

TEST_F(RenderFixture, AnyCameraMakesItVisibleAndMasksExclude) {
    Camera* front = makeCamera();
    Camera* back = makeCamera({0, 0, 20});
    back->transform().setEulerAngles({0, 180, 0});   // looks along -z, toward the origin
    VisibilityLog* box = makeBox({0, 0, -5}, 3);      // behind the first camera, in front of the second
    frame();
    EXPECT_EQ(box->calls, Calls{"visible"});

    back->cullingMask = ~(1u << 3);
    frame();
    EXPECT_EQ(box->calls, (Calls{"visible", "invisible"}));

    back->setEnabled(false);
    front->transform().setEulerAngles({0, 180, 0});
    frame();
    EXPECT_EQ(box->calls, (Calls{"visible", "invisible", "visible"}));
}

TEST_F(RenderFixture, NoCameraNothingVisible) {
    VisibilityLog* box = makeBox({0, 0, 10});
    frame();
    EXPECT_TRUE(box->calls.empty());
    EXPECT_EQ(renderer->stats().renderers, 1);
    EXPECT_EQ(renderer->stats().visible, 0);
}

// A behaviour that hides its own renderer when it appears: the change shows next frame.
class HideOnSight : public Behaviour {
public:
    int seen = 0, lost = 0;
    void onBecameVisible() override {
        ++seen;
        getComponent<MeshRenderer>()->setEnabled(false);
    }
    void onBecameInvisible() override { ++lost; }
};

TEST_F(RenderFixture, CallbacksMayChangeRenderers) {
    makeCamera();
    auto* go = GameObject::create("Prop");
    go->transform().setPosition({0, 0, 10});
    go->addComponent<MeshRenderer>()->mesh = Mesh::box();
    auto* h = go->addComponent<HideOnSight>();
    frame();
    EXPECT_EQ(h->seen, 1);
    EXPECT_EQ(h->lost, 0);
    frame();
    EXPECT_EQ(h->lost, 1);
}
