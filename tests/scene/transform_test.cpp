// Local and world pose, re-parenting and the transform helpers.
#include "helpers.h"

#include "platform/core/log.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

void expectNear(Vec3 a, Vec3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

class TransformTest : public ::testing::Test {
protected:
    void SetUp() override { scenetest::registerTestComponents(); }
    Engine engine;
};

TEST_F(TransformTest, WorldPoseComposesParentPoseAndScale) {
    Transform& p = GameObject::create("P")->transform();
    Transform& c = GameObject::create("C")->transform();
    c.setParent(&p, false);
    p.setLocalPosition({10, 0, 0});
    p.setLocalRotation(Quat::euler(0, 90, 0));
    p.setLocalScale({2, 2, 2});
    c.setLocalPosition({0, 0, 1});
    expectNear(c.position(), {12, 0, 0});   // forward of the parent is +x, scaled by 2
    expectNear(c.forward(), Vec3::right());
    expectNear(c.lossyScale(), {2, 2, 2});
    expectNear(p.inverseTransformPoint(c.position()), {0, 0, 1});
    expectNear(p.transformDirection(Vec3::forward()), Vec3::right());
    expectNear(p.transformVector(Vec3::forward()), {2, 0, 0});
    expectNear(p.localToWorldMatrix().transformPoint({0, 0, 1}), {12, 0, 0});

    // Setting a world value under a parent stores the matching local value.
    c.setPosition({10, 4, 0});
    expectNear(c.localPosition(), {0, 2, 0});
    c.setRotation(Quat::identity());
    expectNear(c.forward(), Vec3::forward());
    expectNear(c.localEulerAngles(), {0, 270, 0}, 1e-3f);

    // Moving the parent moves the child and bumps its version.
    const uint64_t v = c.version();
    p.translate({0, 0, 1}, Space::World);
    EXPECT_GT(c.version(), v);
    expectNear(c.position(), {10, 4, 1});
}

// World poses are worked out when read; whatever was read or moved in between, a read
// gives the pose of the chain as it stands.
TEST_F(TransformTest, WorldPosesFollowEveryMoveWhateverWasReadInBetween) {
    Transform& a = GameObject::create("A")->transform();
    Transform& b = GameObject::create("B")->transform();
    Transform& c = GameObject::create("C")->transform();
    b.setParent(&a, false);
    c.setParent(&b, false);
    b.setLocalPosition({0, 1, 0});
    c.setLocalPosition({0, 0, 1});
    expectNear(c.position(), {0, 1, 1});

    a.setPosition({5, 0, 0});
    a.setPosition({6, 0, 0});   // twice, nothing read between
    expectNear(b.position(), {6, 1, 0});   // the middle one read, the leaf not
    a.setRotation(Quat::euler(0, 90, 0));
    b.setLocalPosition({0, 2, 0});
    expectNear(a.position(), {6, 0, 0});   // only the root read
    expectNear(c.position(), {7, 2, 0});
    c.setLocalPosition({0, 0, 2});
    a.setPosition({0, 0, 0});
    expectNear(c.position(), {2, 2, 0});

    // A leaf read while its parent is dirty, then the root moved again.
    b.setLocalPosition({0, 3, 0});
    expectNear(c.position(), {2, 3, 0});
    a.setPosition({1, 0, 0});
    expectNear(c.position(), {3, 3, 0});
}

TEST_F(TransformTest, ReparentingKeepsTheWorldPoseUnlessAskedNotTo) {
    Transform& a = GameObject::create("A")->transform();
    a.setPositionAndRotation({5, 1, -3}, Quat::euler(10, 45, 0));
    a.setLocalScale({1, 2, 1});
    Transform& b = GameObject::create("B")->transform();
    b.setPositionAndRotation({-2, 0, 7}, Quat::euler(0, -30, 20));
    Transform& x = GameObject::create("X")->transform();
    x.setPositionAndRotation({1, 2, 3}, Quat::euler(30, 60, 90));

    const Vec3 wp = x.position();
    const Quat wr = x.rotation();
    x.setParent(&a);
    expectNear(x.position(), wp);
    EXPECT_LT(Quat::angle(x.rotation(), wr), 0.05f);
    const uint64_t v = x.version();
    x.setParent(&b);
    EXPECT_GT(x.version(), v) << "a new parent is a change";
    expectNear(x.position(), wp);
    EXPECT_LT(Quat::angle(x.rotation(), wr), 0.05f);
    x.setParent(nullptr);
    expectNear(x.localPosition(), wp);
    EXPECT_EQ(x.parent(), nullptr);

    // worldPositionStays = false keeps the local values.
    x.setLocalPosition({0, 0, 1});
    x.setParent(&b, false);
    expectNear(x.localPosition(), {0, 0, 1});
    expectNear(x.position(), b.transformPoint({0, 0, 1}));
    EXPECT_EQ(b.childCount(), 1);
    EXPECT_EQ(b.child(0), &x);
    EXPECT_EQ(b.child(1), nullptr);
    EXPECT_EQ(x.siblingIndex(), 0);
    EXPECT_EQ(&x.root()->gameObject(), &b.gameObject());

    // A parent cannot go under its own descendant.
    log::Capture cap;
    b.setParent(&x);
    EXPECT_EQ(b.parent(), nullptr);
    EXPECT_EQ(cap.errors().size(), 1u);
}

TEST_F(TransformTest, RotateLookAtAndRotateAround) {
    Transform& t = GameObject::create("T")->transform();
    t.rotate({0, 90, 0});
    expectNear(t.forward(), Vec3::right());
    t.translate({0, 0, 2});   // along its own forward
    expectNear(t.position(), {2, 0, 0});
    t.lookAt({2, 0, -5});
    expectNear(t.forward(), Vec3::back());
    t.rotateAround(Vec3::zero(), Vec3::up(), 90);
    expectNear(t.position(), {0, 0, -2});
    expectNear(t.forward(), Vec3::left());
}

TEST_F(TransformTest, MovingUnderAnInactiveParentDeactivates) {
    struct Flag : Behaviour {
        int enables = 0, disables = 0;
        void onEnable() override { ++enables; }
        void onDisable() override { ++disables; }
    };
    GameObject* hidden = GameObject::create("Hidden");
    hidden->setActive(false);
    GameObject* g = GameObject::create("G");
    auto* f = g->addComponent<Flag>();
    g->transform().setParent(&hidden->transform());
    EXPECT_EQ(f->disables, 1);
    EXPECT_FALSE(f->isActiveAndEnabled());
    g->transform().setParent(nullptr);
    EXPECT_EQ(f->enables, 2);
    EXPECT_TRUE(f->isActiveAndEnabled());
}

}  // namespace
