// Physical props through the real engine, headless: real Bullet bodies and the
// null renderer's visibility callbacks from a real camera.
#include "common/layers.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "world/UnfreezeManager.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Checks how a crate moves between hidden, frozen and knocked loose as the registry, the camera
// and a moving car act on it. The fixture builds the world; each test then adds crates, has the
// registry collect and show them, and may send a car at one. Frames must run between a change and
// its check, because contacts and visibility come from the physics and render passes. The crate's
// HasTriggered flag ties the tests together: it decides whether re-enabling resets the crate and
// what leaving the view switches off.
constexpr float kDt = 1.0f / 60.0f;

// Drives a car forward with an engine's bounded push (up to 10 m/s), as the player holding the throttle would.
struct Throttle : Behaviour {
    // Set by car() after the component is added; fixedUpdate does nothing while it is empty.
    Ref<RigidBody> body;
    void fixedUpdate() override {
        // Only forward speed is compared, so a car slowed by a hit is pushed up to 10 m/s again.
        // Acceleration mode ignores mass: the 1200 kg car gains 8 m/s each second.
        if (body && body->velocity().z < 10) body->addForce({0, 0, 8}, ForceMode::Acceleration);
    }
};

struct WorldProps : ::testing::Test {
    Engine engine;
    GameObject* camera = nullptr;
    UnfreezeManager* registry = nullptr;

    void SetUp() override {
        // Comes first, since prop() puts each crate on a game layer.
        registerGameLayers();
        engine.addSubsystem<PhysicsWorld>();
        engine.addSubsystem<Renderer>();
        camera = GameObject::create("Main Camera");
        camera->setTag("MainCamera");
        // With no rotation the camera looks along +z, so crates near the origin start in view.
        camera->transform().setPosition({0, 2, -12});
        camera->addComponent<Camera>();
        GameObject* ground = GameObject::create("Ground");
        // The box is 1 m thick and centred at -0.5, which puts its top face at y = 0.
        ground->transform().setPosition({0, -0.5f, 0});
        ground->addComponent<BoxCollider>()->setSize({200, 1, 200});
        registry = GameObject::create("Props")->addComponent<UnfreezeManager>();
    }

    // A 1 m crate standing on the ground; its behaviour wakes once everything is on it.
    UnfreezeOnCollision* prop(Vec3 at, bool underRegistry = true, bool active = true) {
        GameObject* g = GameObject::create("Crate");
        // Inactive while it is assembled, so the behaviour cannot wake before the renderer,
        // collider and body exist. With `active` false it stays that way and never wakes.
        g->setActive(false);
        g->setLayer(gamelayers::Prop);
        if (underRegistry) g->transform().setParent(&registry->transform());
        g->transform().setPositionAndRotation(at, Quat::euler(0, 30, 0));
        g->addComponent<MeshRenderer>()->mesh = Mesh::box();
        g->addComponent<BoxCollider>();
        g->addComponent<RigidBody>()->setMass(20);
        auto* p = g->addComponent<UnfreezeOnCollision>();
        g->setActive(active);
        return p;
    }

    // A car-sized body driving at the crate at 10 m/s; `tag` goes on the object carrying its collider.
    RigidBody* car(const char* tag, Vec3 at) {
        GameObject* g = GameObject::create(tag);
        g->setTag(tag);
        g->transform().setPosition(at);
        g->addComponent<BoxCollider>()->setSize({1.8f, 1.0f, 4.0f});
        auto* body = g->addComponent<RigidBody>();
        body->setMass(1200);
        // Without gravity the car needs no wheels: centred at y = 0.6 and 1 m high, it glides 0.1
        // m above the ground.
        body->setUseGravity(false);
        body->setVelocity({0, 0, 10});
        g->addComponent<Throttle>()->body = body;
        return body;
    }

    static void expectFrozen(UnfreezeOnCollision* p) {
        RigidBody* b = p->SelfRigidbody.get();
        // A failed ASSERT leaves only this helper, before the null body is used; the calling test
        // carries on.
        ASSERT_TRUE(b);
        EXPECT_FALSE(p->HasTriggered);
        EXPECT_EQ(b->constraints(), RigidbodyConstraints::FreezeAll);
        EXPECT_FALSE(b->useGravity());
    }
};

}  // namespace

TEST_F(WorldProps, HiddenAndFrozenUntilTheRegistryShowsThem) {
    UnfreezeOnCollision* listed = prop({0, 0.5f, 0});
    UnfreezeOnCollision* inactive = prop({3, 0.5f, 0}, true, false);
    UnfreezeOnCollision* stray = prop({-3, 0.5f, 0}, false);
    engine.runFrames(2, kDt);

    EXPECT_EQ(UnfreezeManager::Instance.get(), registry);
    ASSERT_TRUE(listed->SelfRenderer && listed->SelfCollider && listed->SelfRigidbody);
    EXPECT_FALSE(listed->SelfRenderer->enabled());
    EXPECT_FALSE(stray->SelfRenderer->enabled());
    expectFrozen(listed);
    RigidBody* body = listed->SelfRigidbody.get();
    EXPECT_EQ(body->solverIterations(), 1);
    EXPECT_EQ(body->solverVelocityIterations(), 1);
    EXPECT_TRUE(body->isSleeping());
    EXPECT_EQ(listed->SpawnPosition, (Vec3{0, 0.5f, 0}));
    EXPECT_NEAR(Quat::angle(listed->SpawnRotation, Quat::euler(0, 30, 0)), 0, 0.01f);

    registry->PopulateList();
    // Three crates exist, but one is inactive and one is not parented to the registry, so a single
    // entry remains.
    ASSERT_EQ(registry->UnfreezeRigidbodies.size(), 1u) << "active children only";
    EXPECT_EQ(registry->UnfreezeRigidbodies[0].get(), listed);
    (void)inactive;

    registry->ShowAllPhysicalObjects();
    // Visibility is worked out while rendering, so frames must pass before isVisible() can report
    // the shown crate.
    engine.runFrames(2, kDt);
    EXPECT_TRUE(listed->SelfRenderer->enabled());
    EXPECT_TRUE(listed->SelfRenderer->isVisible());
    EXPECT_FALSE(stray->SelfRenderer->enabled()) << "a prop the registry does not list stays hidden";
    expectFrozen(listed);

    registry->HideAllPhysicalObjects();
    EXPECT_FALSE(listed->SelfRenderer->enabled());
    expectFrozen(listed);

    // A destroyed prop in the list is skipped.
    destroy(&listed->gameObject());
    // The frame lets the destruction finish. The list is not rebuilt, so both calls below meet the
    // dead entry, and getting through them is the check.
    engine.frame(kDt);
    registry->ShowAllPhysicalObjects();
    registry->HideAllPhysicalObjects();
}

TEST_F(WorldProps, OnlyThePlayersColliderSetsAPropFree) {
    struct Case { const char* tag; bool flies; };
    // Each pass builds its own crate and car and destroys both at the end, so no case meets
    // leftovers from the one before.
    for (Case c : {Case{"TrafficCar", false}, Case{"Untagged", false}, Case{"PlayerCollider", true}}) {
        SCOPED_TRACE(c.tag);
        UnfreezeOnCollision* p = prop({0, 0.5f, 0});
        registry->PopulateList();
        registry->ShowAllPhysicalObjects();
        RigidBody* hitter = car(c.tag, {0, 0.6f, -4});
        // 90 frames are 1.5 s. The car's nose starts at z = -2, less than 1.5 m from the crate, so
        // contact comes early.
        engine.runFrames(90, kDt);

        const Vec3 moved = p->transform().position() - p->SpawnPosition;
        EXPECT_EQ(p->HasTriggered, c.flies);
        if (c.flies) {
            RigidBody* b = p->SelfRigidbody.get();
            EXPECT_EQ(b->constraints(), RigidbodyConstraints::None);
            EXPECT_TRUE(b->useGravity());
            EXPECT_TRUE(b->interpolate());
            EXPECT_GT(moved.length(), 1.0f) << "the crate was knocked away";
        } else {
            expectFrozen(p);
            EXPECT_LT(moved.length(), 0.01f);
            // Unhindered at 10 m/s, the car would go from z = -4 to about z = 11.
            EXPECT_LT(hitter->transform().position().z, 0.0f) << "the frozen crate stopped the car";
        }
        destroy(&p->gameObject());
        destroy(&hitter->gameObject());
        engine.frame(kDt);
    }
}

TEST_F(WorldProps, EnablingAgainPutsAKnockedPropBackOnlyIfItWasHit) {
    UnfreezeOnCollision* knocked = prop({0, 0.5f, 0});
    UnfreezeOnCollision* untouched = prop({6, 0.5f, 0});
    registry->PopulateList();
    registry->ShowAllPhysicalObjects();
    car("PlayerCollider", {0, 0.6f, -4});
    engine.runFrames(90, kDt);
    ASSERT_TRUE(knocked->HasTriggered);
    ASSERT_GT(Vec3::distance(knocked->transform().position(), knocked->SpawnPosition), 1.0f);

    // Switching the component off and on runs its enable step again, and HasTriggered is set at
    // this point, so the crate returns to its spawn pose.
    knocked->setEnabled(false);
    knocked->setEnabled(true);
    // Half a second of simulation would reveal any speed left over from the hit.
    engine.runFrames(30, kDt);
    expectFrozen(knocked);
    EXPECT_LT(Vec3::distance(knocked->transform().position(), knocked->SpawnPosition), 0.01f);
    EXPECT_NEAR(Quat::angle(knocked->transform().rotation(), knocked->SpawnRotation), 0, 0.5f);

    // Never hit: enabling leaves it wherever it stands.
    untouched->SelfRigidbody->setPosition({6, 0.5f, 3});
    // Body and transform are both moved, so neither still holds the old place when the crate is
    // enabled again.
    untouched->transform().setPosition({6, 0.5f, 3});
    // Here the whole object is toggled, not just the component. A reset would put the crate 3 m
    // away, back at z = 0.
    untouched->gameObject().setActive(false);
    untouched->gameObject().setActive(true);
    engine.runFrames(2, kDt);
    EXPECT_LT(Vec3::distance(untouched->transform().position(), {6, 0.5f, 3}), 0.01f);
    expectFrozen(untouched);
}

TEST_F(WorldProps, OutOfViewPropsLoseTheirColliderAndCannotBeHit) {
    UnfreezeOnCollision* p = prop({0, 0.5f, 0});
    registry->PopulateList();
    registry->ShowAllPhysicalObjects();
    engine.runFrames(2, kDt);
    ASSERT_TRUE(p->SelfRenderer->isVisible());

    camera->transform().setEulerAngles({0, 180, 0});   // look away
    engine.runFrames(2, kDt);
    ASSERT_FALSE(p->SelfRenderer->isVisible());
    RigidBody* b = p->SelfRigidbody.get();
    EXPECT_FALSE(p->SelfCollider->enabled());
    EXPECT_TRUE(b->isKinematic());
    EXPECT_FALSE(b->detectCollisions());

    RigidBody* player = car("PlayerCollider", {0, 0.6f, -4});
    engine.runFrames(90, kDt);
    EXPECT_FALSE(p->HasTriggered);
    // The crate stands at z = 0, so passing z = 5 means that nothing held the car.
    EXPECT_GT(player->transform().position().z, 5.0f) << "the car drove through the sleeping crate";
    destroy(&player->gameObject());

    camera->transform().setEulerAngles({0, 0, 0});
    engine.runFrames(2, kDt);
    EXPECT_TRUE(p->SelfCollider->enabled());
    EXPECT_FALSE(b->isKinematic());
    EXPECT_TRUE(b->detectCollisions());
    // Coming back into view restores collider and body but does not count as a hit.
    expectFrozen(p);

    // A knocked prop only trades interpolation as it leaves and re-enters the view.
    player = car("PlayerCollider", {0, 0.6f, -4});
    // 40 frames are about 0.67 s, enough for the car to cover the short gap and strike.
    engine.runFrames(40, kDt);
    ASSERT_TRUE(p->HasTriggered);
    destroy(&player->gameObject());
    // Stopping the crate keeps it near the spot from which the camera is placed next.
    b->setVelocity({0, 0, 0});
    // The camera follows the crate to where it landed, 12 m behind and 2 m above, so yaw alone
    // decides whether it is in view.
    camera->transform().setPosition(p->transform().position() + Vec3{0, 2, -12});
    camera->transform().setEulerAngles({0, 180, 0});
    engine.runFrames(2, kDt);
    EXPECT_FALSE(b->interpolate());
    // Unlike a frozen crate, a loose one keeps its collider and stays dynamic out of view, so it
    // can go on moving and colliding.
    EXPECT_TRUE(p->SelfCollider->enabled());
    EXPECT_FALSE(b->isKinematic());
    camera->transform().setEulerAngles({0, 0, 0});
    engine.runFrames(2, kDt);
    EXPECT_TRUE(b->interpolate());
}
