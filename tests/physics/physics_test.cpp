// Rigid bodies, casts, contacts and triggers on the real Bullet world, driven by the engine's frames.
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"

#include "common/layers.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Records what the engine tells a behaviour about contacts and triggers.
class Recorder final : public Behaviour {
public:
    // A copy of what the tests compare, since the Collision is only lent to the callback. Of the
    // contact points it keeps the count and the first normal.
    struct Hit {
        std::string other;
        Vec3 relativeVelocity;
        size_t contacts = 0;
        Vec3 normal;
    };
    // Entries are appended in the order the callbacks arrive and are not cleared, so the sizes
    // count contact starts and ends over the whole test.
    std::vector<Hit> enters, exits;
    std::vector<std::string> triggerEnters, triggerExits;   // the other collider's tag

    void onCollisionEnter(const Collision& c) override {
        // The first normal is read only if there is a contact point; otherwise a default vector
        // stands in for it.
        enters.push_back({c.gameObject->name(), c.relativeVelocity, c.contacts.size(),
                          c.contacts.empty() ? Vec3() : c.contacts[0].normal});
    }
    void onCollisionExit(const Collision& c) override { exits.push_back({c.gameObject->name(), c.relativeVelocity, 0, {}}); }
    // The tag comes from the object that holds the collider, which may be a child of the object
    // with the body.
    void onTriggerEnter(Collider& other) override { triggerEnters.push_back(other.gameObject().tag()); }
    void onTriggerExit(Collider& other) override { triggerExits.push_back(other.gameObject().tag()); }
};

// Moves its object by its transform in each physics step.
class Mover final : public Behaviour {
public:
    Vec3 velocity;
    // Time::deltaTime() is the length of the physics step here, so velocity is in units per
    // second: 5 along x for 2 s moves the object by 10.
    void fixedUpdate() override { transform().translate(velocity * Time::deltaTime(), Space::World); }
};

// Moves its object by its transform once a frame, as the traffic places its cars.
class FrameMover final : public Behaviour {
public:
    Vec3 velocity;
    void update() override { transform().translate(velocity * Time::deltaTime(), Space::World); }
};

class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Component types and layers are registered before a scene is built, because scene files
        // name components by type and the helpers use the game layers. Gravity is set through a
        // static call, so it is put to a known value for each test.
        registerSceneComponents();
        registerPhysicsComponents();
        registerGameLayers();
        engine = std::make_unique<Engine>();
        world = engine->addSubsystem<PhysicsWorld>();
        Physics::setGravity({0, -9.81f, 0});
    }
    void TearDown() override {
        // The engine goes first and takes its objects and subsystems with it; world must not be
        // used after this until SetUp has filled it again.
        engine.reset();
        Physics::setGravity({0, -9.81f, 0});
    }

    // A static road slab whose top is at y = 0.
    GameObject* road(bool asMesh = false, float size = 100) {
        GameObject* g = GameObject::create("Road");
        g->setLayer(gamelayers::Road);
        if (asMesh) {
            auto* m = g->addComponent<MeshCollider>();
            const float h = size / 2;
            // Both triangles are wound so that their normals point up: for 0, 2, 1 the edges (2h,
            // 0, 2h) and (2h, 0, 0) have a cross product along +y. The quad itself lies at y = 0,
            // so it needs no offset.
            m->setTriangles({{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}}, {0, 2, 1, 0, 3, 2});
        } else {
            // The slab is 1 thick and centred at -0.5, which puts its top at 0.
            g->transform().setPosition({0, -0.5f, 0});
            g->addComponent<BoxCollider>()->setSize({size, 1, size});
        }
        return g;
    }
    GameObject* box(const std::string& name, Vec3 pos, Vec3 size, bool body, float mass = 1.0f) {
        // pos is the centre of the box. Without a body the collider is static and mass is not
        // used.
        GameObject* g = GameObject::create(name);
        g->transform().setPosition(pos);
        g->addComponent<BoxCollider>()->setSize(size);
        if (body) g->addComponent<RigidBody>()->setMass(mass);
        return g;
    }
    // Runs whole frames of 1/60 s. Rounding keeps a product such as 0.05 * 60 from losing a frame
    // when it lands just below a whole number; that run is 3 frames.
    void run(float seconds) { engine->runFrames(int(std::lround(seconds * 60.0f)), 1.0f / 60.0f); }

    std::unique_ptr<Engine> engine;
    PhysicsWorld* world = nullptr;
};

TEST_F(PhysicsTest, DroppedBodyComesToRestOnTheRoad) {
    // restHeight is the height of the centre at rest: half of the default unit box, or the
    // sphere's radius.
    struct Case {
        const char* name;
        bool meshRoad;
        bool sphere;
        float restHeight;
    };
    for (const Case& c : {Case{"box on slab", false, false, 0.5f}, Case{"sphere on mesh", true, true, 0.4f},
                          Case{"box on mesh", true, false, 0.5f}}) {
        SCOPED_TRACE(c.name);
        GameObject* r = road(c.meshRoad);
        GameObject* g = GameObject::create("Drop");
        g->transform().setPosition({1, 6, 2});
        if (c.sphere) g->addComponent<SphereCollider>()->setRadius(0.4f);
        else g->addComponent<BoxCollider>();
        auto* rb = g->addComponent<RigidBody>();
        rb->setMass(5);
        // The box falls 5.5 m, which takes sqrt(2 * 5.5 / 9.81), about 1.06 s, and leaves almost 3
        // s to settle.
        run(4);
        EXPECT_NEAR(g->transform().position().y, c.restHeight, 0.03f);
        EXPECT_NEAR(g->transform().position().x, 1.0f, 0.05f);
        EXPECT_LT(rb->velocity().length(), 0.05f);
        destroy(r);
        destroy(g);
        // Some frames pass after the destroys so that the old road and body are gone before the
        // next case builds at the same place.
        run(0.1f);
    }
}

TEST_F(PhysicsTest, RaysAndSphereCastsHonourMasksAndSkipTriggers) {
    road();
    box("Obstacle", {0, 3, 0}, {2, 1, 2}, false)->setLayer(gamelayers::Obstacle);
    GameObject* zone = box("Zone", {0, 6, 0}, {4, 1, 4}, false);
    zone->getComponent<BoxCollider>()->setTrigger(true);
    box("Hidden", {0, 8, 0}, {4, 1, 4}, false)->setLayer(gamelayers::IgnoreRaycast);
    // Beside the ray's line: only a fat sphere meets it.
    box("Side", {1.4f, 1, 5}, {1, 1, 1}, false)->setLayer(gamelayers::Obstacle);

    // Going down from y = 10 the ray meets the tops of Hidden at 8.5, Zone at 6.5, Obstacle at 3.5
    // and the road at 0. By default it skips the first for its layer and the second as a trigger,
    // so the hit is at distance 10 - 3.5 = 6.5.
    const Vec3 from{0, 10, 0};
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50));
    EXPECT_EQ(hit.gameObject()->name(), "Obstacle");
    EXPECT_NEAR(hit.distance, 6.5f, 1e-3f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);

    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50, layers::getMask({"Road"})));
    EXPECT_EQ(hit.gameObject()->name(), "Road");
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-3f);

    // The last argument lets triggers count. Hidden is nearer still, but the default mask keeps
    // leaving it out; only the kAll mask below finds it.
    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50, Physics::kDefaultRaycastLayers, true));
    EXPECT_EQ(hit.gameObject()->name(), "Zone");
    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50, layers::kAll));
    EXPECT_EQ(hit.gameObject()->name(), "Hidden");

    EXPECT_FALSE(Physics::raycast(from, Vec3::down(), hit, 6.0f)) << "too short to reach the obstacle";
    EXPECT_FALSE(Physics::raycast(from, Vec3::down(), hit, 50, layers::getMask({"Prop", "Water"})));

    // Sphere casts along z at height 1: the ray passes the side box, a 1 m sphere does not.
    const Vec3 low{0, 1, 0};
    EXPECT_FALSE(Physics::raycast(low, Vec3::forward(), hit, 15, layers::getMask({"Obstacle"})));
    // The side box has its near edge at x = 0.9, z = 4.5. A sphere of radius 1 moving along x = 0
    // touches it sqrt(1 - 0.81), about 0.44, before that z, so the distance is near 4.06.
    ASSERT_TRUE(Physics::sphereCast(low, 1.0f, Vec3::forward(), hit, 15, layers::getMask({"Obstacle"})));
    EXPECT_EQ(hit.gameObject()->name(), "Side");
    EXPECT_GT(hit.distance, 3.0f);
    EXPECT_LT(hit.distance, 4.6f);
    EXPECT_FALSE(Physics::sphereCast(low, 1.0f, Vec3::forward(), hit, 15, layers::getMask({"Road", "AI"})))
        << "the sphere starts touching the road, which does not count";
    // A sphere cast down is stopped by the trigger only when asked.
    ASSERT_TRUE(Physics::sphereCast({0, 7.5f, 0}, 0.5f, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.gameObject()->name(), "Obstacle");
    ASSERT_TRUE(Physics::sphereCast({0, 7.5f, 0}, 0.5f, Vec3::down(), hit, 20, Physics::kDefaultRaycastLayers, true));
    EXPECT_EQ(hit.gameObject()->name(), "Zone");

    // A disabled collider is gone for casts too.
    GameObject::find("Obstacle")->getComponent<BoxCollider>()->setEnabled(false);
    // No frame runs between the switch and this cast: disabling a collider has to take effect for
    // casts at once.
    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50));
    EXPECT_EQ(hit.gameObject()->name(), "Road");
}

TEST_F(PhysicsTest, RaysPassBodiesByTheLayersOfTheirColliders) {
    road();
    // A traffic-like body on the AI layer with two child colliders: the shell on AI and a
    // skid plate below it on Road.
    GameObject* car = GameObject::create("Car");
    car->setLayer(gamelayers::AI);
    car->transform().setPosition({0, 2, 0});
    // Kinematic, so the car stays at y = 2 while the rays are cast.
    car->addComponent<RigidBody>()->setKinematic(true);
    GameObject* shell = GameObject::create("Shell");
    shell->setLayer(gamelayers::AI);
    shell->transform().setParent(&car->transform(), false);
    shell->addComponent<BoxCollider>()->setSize({2, 1, 4});
    // The plate keeps the default layer at first and is moved to Road further down, so that one
    // body is tested both without and with a collider on the road mask.
    GameObject* plate = GameObject::create("Plate");
    plate->transform().setParent(&car->transform(), false);
    plate->transform().setLocalPosition({0, -1, 0});
    plate->addComponent<BoxCollider>()->setSize({2, 0.2f, 4});
    run(0.05f);

    const Vec3 from{0, 10, 0};
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50, layers::getMask({"AI"})));
    EXPECT_EQ(hit.gameObject()->name(), "Shell");
    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50, layers::getMask({"Road"})));
    EXPECT_EQ(hit.gameObject()->name(), "Road") << "the plate is on Default, so a road ray passes the whole car";

    plate->setLayer(gamelayers::Road);
    // Again without a frame in between: the layer change must reach the body's cast filter at
    // once. The plate's top is at 2 - 1 + 0.1 = 1.1.
    ASSERT_TRUE(Physics::raycast(from, Vec3::down(), hit, 50, layers::getMask({"Road"})));
    EXPECT_EQ(hit.gameObject()->name(), "Plate") << "a body with one collider on the mask is still cast against";
    EXPECT_NEAR(hit.point.y, 1.1f, 1e-3f);
}

TEST_F(PhysicsTest, OneContactStartPerTouchingPairWithTheImpactVelocity) {
    GameObject* ground = road();
    auto* groundRec = ground->addComponent<Recorder>();
    // The boxes are 1 high, so their undersides start 3 m and 5 m above the road. The different
    // heights make A land first, which the check of the ground's first entry relies on.
    GameObject* a = box("A", {0, 3.5f, 0}, {1, 1, 1}, true, 2);
    GameObject* b = box("B", {5, 5.5f, 0}, {1, 1, 1}, true, 2);
    auto* ra = a->addComponent<Recorder>();
    auto* rbRec = b->addComponent<Recorder>();
    run(3);
    // Each falling box touched the ground once; it lies there since.
    ASSERT_EQ(ra->enters.size(), 1u);
    ASSERT_EQ(rbRec->enters.size(), 1u);
    EXPECT_EQ(groundRec->enters.size(), 2u);
    EXPECT_TRUE(ra->exits.empty());
    EXPECT_EQ(ra->enters[0].other, "Road");
    // Falling 3 m: about sqrt(2 g h) = 7.67 m/s; the ground moves up relative to the box.
    EXPECT_NEAR(ra->enters[0].relativeVelocity.y, std::sqrt(2 * 9.81f * 3.0f), 0.35f);
    EXPECT_NEAR(rbRec->enters[0].relativeVelocity.y, std::sqrt(2 * 9.81f * 5.0f), 0.35f);
    EXPECT_NEAR(ra->enters[0].relativeVelocity.x, 0.0f, 0.05f);
    EXPECT_GE(ra->enters[0].contacts, 1u);
    EXPECT_NEAR(ra->enters[0].normal.y, 1.0f, 0.05f) << "normals point from the other toward us";
    // The ground sees the same impact from its side.
    EXPECT_LT(groundRec->enters[0].relativeVelocity.y, -7.0f);

    // Lifted off, the pair ends once.
    a->getComponent<RigidBody>()->setPosition({0, 20, 0});
    run(0.1f);
    ASSERT_EQ(ra->exits.size(), 1u);
    EXPECT_EQ(ra->exits[0].other, "Road");
    // The second fall is 19.5 m and takes about 2 s, so A lands again within this run. B has not
    // moved and must not report anew.
    run(3);
    EXPECT_EQ(ra->enters.size(), 2u);
    EXPECT_EQ(rbRec->enters.size(), 1u);
}

TEST_F(PhysicsTest, TriggersReportEnterAndExitWithTags) {
    GameObject* booster = box("BoosterZone", {0, 0, 10}, {4, 4, 2}, false);
    booster->setTag("Booster");
    booster->getComponent<BoxCollider>()->setTrigger(true);
    auto* zoneRec = booster->addComponent<Recorder>();
    GameObject* gravity = box("GravityZone", {0, 0, 20}, {4, 4, 2}, false);
    gravity->setTag("GravityTrigger");
    gravity->getComponent<BoxCollider>()->setTrigger(true);

    // A car-like body whose collider sits on a child object.
    GameObject* car = GameObject::create("Car");
    auto* body = car->addComponent<RigidBody>();
    body->setUseGravity(false);
    // The collider and its tag are on the child while the body and the recorder are on the parent.
    // The parent must get the callbacks, and the zone must see the child's tag.
    GameObject* shell = GameObject::create("Shell");
    shell->setTag("PlayerCollider");
    shell->transform().setParent(&car->transform(), false);
    shell->addComponent<BoxCollider>();
    auto* carRec = car->addComponent<Recorder>();
    run(0.05f);
    // At 10 m/s for 3 s the car goes from z = 0 to 30, right through the zones at 9 to 11 and 19
    // to 21. With gravity off it stays at their height, and both exits happen before the run ends.
    body->setVelocity({0, 0, 10});
    run(3);

    EXPECT_EQ(carRec->triggerEnters, (std::vector<std::string>{"Booster", "GravityTrigger"}));
    EXPECT_EQ(carRec->triggerExits, (std::vector<std::string>{"Booster", "GravityTrigger"}));
    EXPECT_EQ(zoneRec->triggerEnters, (std::vector<std::string>{"PlayerCollider"}));
    EXPECT_EQ(zoneRec->triggerExits, (std::vector<std::string>{"PlayerCollider"}));
    EXPECT_TRUE(carRec->enters.empty()) << "a trigger is not a contact";
    EXPECT_NEAR(body->velocity().z, 10.0f, 0.05f) << "triggers do not push";
}

TEST_F(PhysicsTest, FreezesHoldTheBodyAndLiftingThemLetsGravityAct) {
    road();
    GameObject* prop = box("Prop", {0, 4, 0}, {1, 1, 1}, true, 3);
    auto* rb = prop->getComponent<RigidBody>();
    rb->setConstraints(RigidbodyConstraints::FreezeAll);
    run(1);
    EXPECT_NEAR(prop->transform().position().y, 4.0f, 1e-4f);
    // This would give 50 m/s and carry a free body 25 m in the half second that follows.
    rb->addForce({0, 0, 50}, ForceMode::VelocityChange);
    run(0.5f);
    EXPECT_NEAR(prop->transform().position().z, 0.0f, 1e-4f) << "frozen axes ignore pushes";

    // Only height frozen: it slides sideways at its height.
    rb->setConstraints(RigidbodyConstraints::FreezePositionY | RigidbodyConstraints::FreezeRotation);
    // 2 m/s for one second gives x = 2; gravity is still on, so only the frozen height keeps the
    // prop at 4.
    rb->setVelocity({2, 0, 0});
    run(1);
    EXPECT_NEAR(prop->transform().position().y, 4.0f, 1e-3f);
    EXPECT_NEAR(prop->transform().position().x, 2.0f, 0.1f);

    rb->setConstraints(RigidbodyConstraints::None);
    // Clears the sideways speed so that the body starts its fall from rest. The 3.5 m down to the
    // road take about 0.85 s.
    rb->setVelocity({});
    run(2);
    EXPECT_NEAR(prop->transform().position().y, 0.5f, 0.03f) << "fell onto the road";
    EXPECT_EQ(rb->constraints(), RigidbodyConstraints::None);
}

TEST_F(PhysicsTest, SleepingBodyWaitsUntilWokenAndGravityCanBeReversed) {
    GameObject* g = box("Sleeper", {0, 5, 0}, {1, 1, 1}, true);
    auto* rb = g->getComponent<RigidBody>();
    // Put to sleep in mid-air before the first step: with nothing under it, any step that woke it
    // would show as a fall.
    rb->sleep();
    run(1);
    EXPECT_TRUE(rb->isSleeping());
    EXPECT_NEAR(g->transform().position().y, 5.0f, 1e-5f);
    rb->wakeUp();
    Physics::setGravity({0, 8, 0});
    // One second at 8 m/s² upward gives a speed of 8 and a rise of 4, from y = 5 to about 9.
    run(1);
    EXPECT_FALSE(rb->isSleeping());
    EXPECT_NEAR(rb->velocity().y, 8.0f, 0.2f);
    EXPECT_GT(g->transform().position().y, 8.5f);
    EXPECT_EQ(Physics::gravity().y, 8.0f);
    // A new scene starts with normal gravity again.
    world->onSceneLoaded("Next");
    EXPECT_EQ(Physics::gravity(), Vec3(0, -9.81f, 0));
}

TEST_F(PhysicsTest, KinematicBodyMovedByItsTransformPushesADynamicOne) {
    road();
    GameObject* pusher = box("Pusher", {-3, 1, 0}, {1, 2, 2}, true, 1);
    auto* kin = pusher->getComponent<RigidBody>();
    kin->setKinematic(true);
    GameObject* crate = box("Crate", {0, 0.5f, 0}, {1, 1, 1}, true, 1);
    auto* crateRec = crate->addComponent<Recorder>();
    // Lets the crate settle on the road first, so that its later movement comes from the pusher
    // alone.
    run(0.5f);
    ASSERT_NEAR(crate->transform().position().x, 0.0f, 1e-3f);
    // 5 m/s along +x, moved by its transform every physics step.
    pusher->addComponent<Mover>()->velocity = {5, 0, 0};
    // The pusher covers 10 m, from -3 to 7, with its front face half a metre ahead at 7.5. The
    // crate, half a metre deep from its centre, is therefore at about 8 or beyond.
    run(2);
    EXPECT_NEAR(kin->velocity().x, 5.0f, 0.1f);
    EXPECT_NEAR(pusher->transform().position().x, 7.0f, 1e-3f) << "a kinematic body goes exactly where it is put";
    EXPECT_GT(crate->transform().position().x, 7.4f) << "the crate was pushed ahead";
    ASSERT_FALSE(crateRec->enters.empty());
    bool fromPusher = false;
    // The crate also records its contact with the road, so the pusher is looked up by name; if it
    // touched more than once, the last contact decides. Its 5 m/s against a crate at rest gives a
    // relative velocity of +5.
    for (auto& e : crateRec->enters)
        if (e.other == "Pusher") fromPusher = std::abs(e.relativeVelocity.x - 5.0f) < 0.5f;
    EXPECT_TRUE(fromPusher) << "the push is reported with the pusher's speed";

    // A jump is a teleport: nothing gets flung.
    destroy(pusher->getComponent<Mover>());
    run(0.1f);
    pusher->transform().setPosition({-40, 1, 0});
    run(0.1f);
    EXPECT_LT(kin->velocity().length(), 1e-3f);
}

TEST_F(PhysicsTest, KinematicBodyMovedOnceAFrameKeepsItsSpeedAtLowFrameRates) {
    // At 10 frames a second a frame holds five physics steps and the body's move of the
    // frame is taken in the first: over that one step it read as five times its speed,
    // and a body turned dynamic, or hit, then left at that speed.
    struct Case {
        float frame;
        float lo, hi;   // what velocity() may read after any frame (2 or 3 steps a frame at 0.05 s)
    };
    for (const Case& c : {Case{0.1f, 9.5f, 10.5f}, Case{0.05f, 7.5f, 15.5f}}) {
        SCOPED_TRACE(c.frame);
        GameObject* ground = road();
        GameObject* g = box("Mover", {0, 0.6f, 0}, {1, 1, 1}, true, 1);
        auto* rb = g->getComponent<RigidBody>();
        rb->setKinematic(true);
        rb->setUseGravity(false);
        g->addComponent<FrameMover>()->velocity = {10, 0, 0};
        // A crate in its way is pushed on at a sub-step's share of the frame's move, not the
        // whole move in one step or sub-step (that threw it at 200 m/s): twice the speed at
        // most, as off a wall coming at it.
        GameObject* pushed = box("Pushed", {5, 0.5f, 0}, {1, 1, 1}, true, 1);
        const int frames = int(std::lround(1.0f / c.frame));
        float lo = 1e9f, hi = 0;
        for (int k = 0; k < frames; ++k) {
            engine->runFrames(1, c.frame);
            if (k < 2) continue;
            lo = std::min(lo, rb->velocity().x);
            hi = std::max(hi, rb->velocity().x);
        }
        EXPECT_GE(lo, c.lo);
        EXPECT_LE(hi, c.hi);
        EXPECT_LT(pushed->getComponent<RigidBody>()->velocity().length(), 2.2f * c.hi);
        destroy(pushed);
        // Turned dynamic between frames (as a struck traffic car is), it leaves at its speed.
        g->getComponent<FrameMover>()->velocity = Vec3::zero();
        rb->setKinematic(false);
        engine->runFrames(1, c.frame);
        EXPECT_GT(rb->velocity().x, c.lo - 0.5f);
        EXPECT_LT(rb->velocity().x, c.hi + 0.5f) << "it leaves with the speed it was moved at";
        destroy(g);
        destroy(ground);
        engine->runFrames(1, c.frame);
    }
}

TEST_F(PhysicsTest, BodiesAddedAtRunTimeAndSwitchesOfCollision) {
    road();
    GameObject* g = box("Late", {0, 3, 0}, {1, 1, 1}, false);
    run(0.5f);
    EXPECT_NEAR(g->transform().position().y, 3.0f, 1e-5f) << "a bare collider is static";
    auto* rb = g->addComponent<RigidBody>();
    run(2);
    EXPECT_NEAR(g->transform().position().y, 0.5f, 0.03f);
    // Only the rigid body is counted; the static road is not.
    EXPECT_EQ(world->bodyCount(), 1);

    rb->setDetectCollisions(false);
    // From 0.5 a second of free fall ends near -4.4, well below the slab.
    run(1);
    EXPECT_LT(g->transform().position().y, -2.0f) << "without collisions it falls through";
    RaycastHit hit;
    // The ray starts at the underside of the slab and points away from it, so what it hits is the
    // fallen box.
    EXPECT_TRUE(Physics::raycast({0, -1, 0}, Vec3::down(), hit, 100)) << "casts still see it";

    rb->setUseGravity(false);
    rb->setVelocity({});
    const float y = g->transform().position().y;
    run(1);
    EXPECT_NEAR(g->transform().position().y, y, 1e-3f);

    // Only the component is destroyed. The object and its collider stay, and the collider must go
    // back to being static where it is.
    destroy(rb);
    run(0.1f);
    EXPECT_EQ(world->bodyCount(), 0);
    EXPECT_TRUE(Physics::raycast({0, -1, 0}, Vec3::down(), hit, 100)) << "its collider is static again";
}

TEST_F(PhysicsTest, SettersAndFieldsRejectBadValues) {
    GameObject* g = box("B", {0, 0, 0}, {1, 1, 1}, true, 2);
    auto* rb = g->getComponent<RigidBody>();
    // Collects logged errors from here on. Each bad call must add exactly one and leave the old
    // value in place.
    log::Capture cap;
    rb->setMass(-1);
    EXPECT_EQ(rb->mass(), 2.0f);
    EXPECT_EQ(cap.errors().size(), 1u);
    Physics::ignoreLayerCollision(40, 1);
    EXPECT_EQ(cap.errors().size(), 2u);
    RaycastHit hit;
    EXPECT_FALSE(Physics::raycast({0, 5, 0}, Vec3::zero(), hit, 10)) << "no direction, no hit";
    // Centre of mass follows the colliders until set.
    g->getComponent<BoxCollider>()->setCenter({0, 1, 0});
    // Read without a frame in between, so the centre is worked out from the moved collider on the
    // spot. Once set by hand, the given value wins over the colliders.
    EXPECT_NEAR(rb->centerOfMass().y, 1.0f, 1e-5f);
    rb->setCenterOfMass({0, -0.5f, 0});
    EXPECT_NEAR(rb->centerOfMass().y, -0.5f, 1e-5f);
    EXPECT_NEAR(rb->worldCenterOfMass().y, -0.5f, 1e-5f);
}

TEST_F(PhysicsTest, LayerMatrixSeparatesLayers) {
    road();
    GameObject* g = box("Ghost", {0, 2, 0}, {1, 1, 1}, true);
    g->setLayer(gamelayers::Prop);
    Physics::ignoreLayerCollision(gamelayers::Prop, gamelayers::Road, true);
    // Passing through the road, the box falls about 4.9 m in a second, from 2 to near -2.9;
    // stopped by it, its centre would rest at 0.5.
    run(1);
    EXPECT_LT(g->transform().position().y, -1.0f);
    // The pair is switched back by the test itself, because TearDown resets gravity but not the
    // layer matrix.
    Physics::ignoreLayerCollision(gamelayers::Prop, gamelayers::Road, false);
    EXPECT_FALSE(Physics::getIgnoreLayerCollision(gamelayers::Prop, gamelayers::Road));
}

TEST_F(PhysicsTest, CollidersFromFilesAndTemplates) {
    // A road mesh from an OBJ file: a 20 x 20 quad at height 2, written as one polygon.
    // Mesh paths name files under the assets folder: the file sits in a scratch one.
    const std::string oldAssets = settings::assetsDir();
    settings::setAssetsDir(std::filesystem::temp_directory_path().string());
    const std::string obj = "kb_physics_quad.obj";
    {
        // The inner scope closes the file before the loader opens it.
        std::ofstream f(settings::assetPath(obj));
        // The face lists its corners as 1, 4, 3, 2, which winds it with the normal up, in
        // agreement with the vn line.
        f << "# quad\nv -10 2 -10\nv 10 2 -10\nv 10 2 10\nv -10 2 10\nvn 0 1 0\nf 1//1 4//1 3//1 2//1\n";
    }
    Json doc = Json::parse(R"({"objects": [{"name": "Quad", "layer": 8, "components": [
        {"type": "MeshCollider", "fields": {"mesh": ")" + obj + R"("}}]}]})");
    std::string err;
    auto roots = scenefile::loadJson(doc, "quad", &err);
    ASSERT_EQ(roots.size(), 1u) << err;
    RaycastHit hit;
    // Layer 8 in the scene text is the one the Road mask selects, so this cast also proves that
    // the layer was read.
    ASSERT_TRUE(Physics::raycast({3, 10, -4}, Vec3::down(), hit, 50, layers::getMask({"Road"})));
    EXPECT_NEAR(hit.point.y, 2.0f, 1e-4f);
    EXPECT_EQ(hit.gameObject()->name(), "Quad");
    settings::setAssetsDir(oldAssets);

    // A refused file leaves nothing behind in the world.
    Json bad = Json::parse(R"({"objects": [
        {"name": "Good", "components": [{"type": "BoxCollider", "fields": {"size": [3, 3, 3]}}]},
        {"name": "Bad", "components": [{"type": "SphereCollider", "fields": {"noSuchField": 1}}]}]})");
    log::Capture cap;
    // One unknown field refuses the whole document: no roots come back, although the first object
    // would load on its own.
    EXPECT_TRUE(scenefile::loadJson(bad, "bad", &err).empty());
    run(0.2f);
    EXPECT_FALSE(Physics::raycast({0, 20, 0}, Vec3::down(), hit, 15, layers::kAll)) << "only the quad far below";

    // A body kept as a template and copied keeps its settings and falls as a body.
    GameObject* proto = box("Proto", {0, 0, 0}, {1, 1, 1}, true, 7);
    proto->getComponent<RigidBody>()->setDrag(0.5f);
    GameObject* tmpl = templates::createFrom(*proto, "tests/proto");
    // The template has to be independent of its source, which is destroyed right after this.
    destroy(proto);
    run(0.05f);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(world->bodyCount(), 0) << "templates do not take part";
    GameObject* copy = instantiate(tmpl, Vec3{0, 8, 0}, Quat::identity());
    ASSERT_NE(copy, nullptr);
    auto* rb = copy->getComponent<RigidBody>();
    EXPECT_EQ(rb->mass(), 7.0f);
    EXPECT_EQ(rb->drag(), 0.5f);
    // The copy's underside starts at 7.5 and the quad is at 2, so it falls 5.5 m, in a little over
    // a second even with the drag. Its centre comes to rest at 2 + 0.5.
    run(2);
    EXPECT_NEAR(copy->transform().position().y, 2.5f, 0.05f) << "landed on the quad";
    std::filesystem::remove(obj);
}

TEST_F(PhysicsTest, InterpolatedBodiesShowAPoseBetweenSteps) {
    GameObject* smooth = box("Smooth", {0, 50, 0}, {1, 1, 1}, true);
    GameObject* plain = box("Plain", {5, 50, 0}, {1, 1, 1}, true);
    auto* rs = smooth->getComponent<RigidBody>();
    auto* rp = plain->getComponent<RigidBody>();
    rs->setInterpolate(true);
    // Builds up speed first: at about 9.8 m/s a body moves 0.2 m per step, so a blended pose is
    // easy to tell from the body's own.
    run(1);
    int between = 0;
    for (int i = 0; i < 30; ++i) {
        engine->runFrames(1, 1.0f / 60.0f);
        // The transform holds the pose that is shown, the rigid body the pose of the last step.
        // Both boxes fall, so being behind means being higher. Frames of 1/60 s are shorter than
        // the 0.02 s step, so many of them fall between two steps.
        const float shown = smooth->transform().position().y;
        const float body = rs->position().y;
        const float stepMove = std::abs(rs->velocity().y) * 0.02f + 1e-4f;
        EXPECT_GE(shown, body - 1e-4f) << "it shows where the body was, not ahead";
        EXPECT_LE(shown - body, stepMove) << "at most one step behind";
        // Adds 1 for each frame in which the shown pose clearly trails the body.
        between += shown > body + 1e-3f;
        EXPECT_NEAR(plain->transform().position().y, rp->position().y, 1e-5f);
    }
    EXPECT_GT(between, 5) << "frames between steps show blended poses";
}

TEST_F(PhysicsTest, AFrozenPropOutOfViewAndBackSleepsAgain) {
    road();
    GameObject* prop = box("Prop", {0, 0.5f, 3}, {1, 1, 1}, true, 5);
    auto* rb = prop->getComponent<RigidBody>();
    auto* col = prop->getComponent<BoxCollider>();
    rb->setUseGravity(false);
    rb->setConstraints(RigidbodyConstraints::FreezeAll);
    rb->sleep();
    // Frozen, weightless and asleep, resting exactly on the road: this is the state the prop has
    // to find again at the end.
    run(0.2f);
    ASSERT_TRUE(rb->isSleeping());
    // Out of view: no collisions, collider off, kinematic. A ray passes through.
    rb->setDetectCollisions(false);
    col->setEnabled(false);
    rb->setKinematic(true);
    run(0.2f);
    RaycastHit hit;
    // Were the prop still there, the ray would stop at its top at y = 1 before reaching the road.
    ASSERT_TRUE(Physics::raycast({0, 5, 3}, Vec3::down(), hit, 10));
    EXPECT_EQ(hit.gameObject()->name(), "Road");
    // Back in view.
    rb->setDetectCollisions(true);
    col->setEnabled(true);
    rb->setKinematic(false);
    // Each of the three switches may wake the body. It gets half a second to fall asleep again
    // without having moved.
    run(0.5f);
    EXPECT_TRUE(rb->isSleeping()) << "an unmoving prop costs nothing again";
    EXPECT_NEAR(prop->transform().position().y, 0.5f, 1e-4f);
    ASSERT_TRUE(Physics::raycast({0, 5, 3}, Vec3::down(), hit, 10));
    EXPECT_EQ(hit.gameObject()->name(), "Prop");
}

TEST_F(PhysicsTest, KinematicBodiesWithoutCollisionsWaitOutsideTheWorld) {
    // Far traffic: many kinematic cars parked at one point with collisions off.
    std::vector<RigidBody*> parked;
    for (int i = 0; i < 400; ++i) {
        // All the boxes overlap at one point. If they took part in the world they would form 400 *
        // 399 / 2 = 79800 touching pairs.
        GameObject* g = box("Parked", {0, -10000, 0}, {2, 1.5f, 4.5f}, true, 1200);
        auto* rb = g->getComponent<RigidBody>();
        rb->setKinematic(true);
        rb->setDetectCollisions(false);
        parked.push_back(rb);
    }
    run(0.1f);
    EXPECT_EQ(world->bodyCount(), 400);
    RaycastHit hit;
    // Unlike a dynamic body with collisions off, which casts still see, a kinematic one is out of
    // reach for casts too, even with every layer in the mask.
    EXPECT_FALSE(Physics::raycast({0, -9990, 0}, Vec3::down(), hit, 50, layers::kAll));

    // One comes back near the player: it is where its transform was put meanwhile.
    RigidBody* back = parked[7];
    back->transform().setPosition({30, 1, 30});
    run(0.05f);
    // The ray follows without a frame, so this call itself must put the body back into the world
    // at its present transform. The top of the box is at 1 + 1.5 / 2 = 1.75.
    back->setDetectCollisions(true);
    ASSERT_TRUE(Physics::raycast({30, 10, 30}, Vec3::down(), hit, 20, layers::kAll));
    EXPECT_EQ(hit.rigidbody(), back);
    EXPECT_NEAR(hit.point.y, 1.75f, 1e-3f);
    EXPECT_EQ(back->position(), Vec3(30, 1, 30));
    run(0.1f);
    EXPECT_LT(back->velocity().length(), 1e-3f) << "coming back is not a push";

    // Made dynamic it falls, whatever its collision flag; a wheel it lost while parked is gone.
    RigidBody* dropped = parked[8];
    // The wheel joins and leaves while the body is outside the world. When the body becomes
    // dynamic, it must not come back with a reference to the destroyed wheel.
    GameObject* wheel = GameObject::create("Wheel");
    wheel->transform().setParent(&dropped->transform(), false);
    wheel->addComponent<WheelCollider>();
    run(0.05f);
    destroy(wheel);
    run(0.05f);
    dropped->transform().setPosition({-30, 5, 0});
    dropped->setKinematic(false);
    // Collisions are still off here. Half a second of falling is about 1.2 m, from 5 to near 3.8.
    run(0.5f);
    EXPECT_LT(dropped->transform().position().y, 4.0f);
}

// ---------------------------------------------------------------- wheels

class WheelTest : public PhysicsTest {
protected:
    // A 1000 kg chassis with four wheels, facing +z.
    GameObject* chassis(float y = 1.0f) {
        GameObject* car = GameObject::create("Chassis");
        car->transform().setPosition({0, y, 0});
        auto* rb = car->addComponent<RigidBody>();
        rb->setMass(1000);
        GameObject* shell = GameObject::create("Shell");
        shell->transform().setParent(&car->transform(), false);
        // The shell is raised so that its underside is 0.05 above the chassis origin; the car then
        // stands on its wheels and not on the shell.
        shell->transform().setLocalPosition({0, 0.3f, 0});
        shell->addComponent<BoxCollider>()->setSize({1.6f, 0.5f, 4});
        // Wheels 0 and 1 are the front pair and 2 and 3 the rear pair, with the left one (-x)
        // first. The tests steer by these indexes.
        const Vec3 spots[4] = {{-0.8f, 0, 1.3f}, {0.8f, 0, 1.3f}, {-0.8f, 0, -1.3f}, {0.8f, 0, -1.3f}};
        for (int i = 0; i < 4; ++i) {
            GameObject* w = GameObject::create("Wheel" + std::to_string(i));
            w->transform().setParent(&car->transform(), false);
            w->transform().setLocalPosition(spots[i]);
            wheels[i] = w->addComponent<WheelCollider>();
        }
        return car;
    }
    // Holds the wheels of the car built last: each call of chassis() overwrites it, so a test with
    // two cars has to copy the pointers in between.
    WheelCollider* wheels[4] = {};
};

TEST_F(WheelTest, SuspensionCarriesTheCarAtItsRestHeight) {
    road();
    GameObject* car = chassis();
    run(3);
    // Each wheel carries a quarter: compression = rest point + m g / 4 k.
    const WheelCollider& w = *wheels[0];
    // Compression counts from the fully extended wheel. The spring pushes from targetPosition on,
    // so a load of 1000 * 9.81 / 4 = 2452.5 N adds that force divided by the spring rate.
    const float expected = w.targetPosition * w.suspensionDistance + 1000 * 9.81f / 4 / w.spring;
    WheelHit hit;
    for (WheelCollider* wc : wheels) {
        ASSERT_TRUE(wc->isGrounded());
        ASSERT_TRUE(wc->getGroundHit(hit));
        EXPECT_NEAR(hit.force, 1000 * 9.81f / 4, 60.0f);
        EXPECT_NEAR(wc->compression(), expected, 0.01f);
        EXPECT_EQ(hit.collider->gameObject().name(), "Road");
    }
    // The wheel model sits on the road.
    Vec3 p;
    Quat q;
    wheels[0]->getWorldPose(p, q);
    EXPECT_NEAR(p.y, w.radius, 0.01f);
    // The chassis origin is above the road by the radius plus the part of the travel that is not
    // compressed.
    EXPECT_NEAR(car->transform().position().y, w.radius + w.suspensionDistance - expected, 0.01f);
    EXPECT_LT(car->getComponent<RigidBody>()->velocity().length(), 0.02f);

    // Disabled wheels drop it onto its shell.
    for (WheelCollider* wc : wheels) wc->setEnabled(false);
    run(1);
    EXPECT_FALSE(wheels[0]->isGrounded());
    EXPECT_FALSE(wheels[0]->getGroundHit(hit));
    // The shell's underside is 0.05 above the origin, so resting on it puts the car at about
    // -0.05.
    EXPECT_LT(car->transform().position().y, 0.1f);
}

TEST_F(WheelTest, WheelsLeaveTheirCarInAnyOrder) {
    // A wheel leaves only its own car's list: lost wheels and lost bodies in any order.
    road(false, 200);
    GameObject* a = chassis();
    WheelCollider* aw[4];
    std::copy(std::begin(wheels), std::end(wheels), aw);
    GameObject* b = chassis();
    // Moved aside before the first frame, since both cars are built at the same spot.
    b->transform().setPosition({10, 1, 0});
    WheelCollider* bw[4];
    std::copy(std::begin(wheels), std::end(wheels), bw);
    run(0.5f);
    // Each wheel carries the car's mass divided by the wheels now in its list: 1000 / 4 here, then
    // 1000 / 3, 1000 / 2 and 1000 / 3 again as wheels leave and return.
    EXPECT_NEAR(bw[0]->sprungMass(), 250.0f, 1e-3f);

    destroy(&bw[3]->gameObject());   // B on three wheels
    run(0.5f);
    EXPECT_NEAR(bw[0]->sprungMass(), 1000.0f / 3, 1e-2f);
    bw[2]->gameObject().setActive(false);   // a wheel switched off leaves the list, and comes back
    run(0.1f);
    EXPECT_NEAR(bw[0]->sprungMass(), 500.0f, 1e-2f);
    bw[2]->gameObject().setActive(true);
    run(0.1f);
    EXPECT_NEAR(bw[0]->sprungMass(), 1000.0f / 3, 1e-2f);

    // Only the body component goes. The wheels of A live on without one, and the list of B must
    // not notice.
    destroy(a->getComponent<RigidBody>());   // A's wheels lose their body, then one of them goes
    run(0.1f);
    destroy(&aw[0]->gameObject());
    run(0.1f);
    EXPECT_EQ(aw[1]->attachedRigidbody(), nullptr);
    EXPECT_NEAR(bw[0]->sprungMass(), 1000.0f / 3, 1e-2f);

    // A car and its wheels gone in one frame, wheels and body in either order.
    destroy(&bw[0]->gameObject());
    destroy(b);
    destroy(&aw[2]->gameObject());
    destroy(a);
    run(0.1f);
    EXPECT_EQ(world->bodyCount(), 0);
}

TEST_F(WheelTest, ARunGivesTheSamePosesWhateverTheHeapLooksLike) {
    // The same scene in two fresh worlds, the second with its objects allocated between
    // blocks of other memory: two cars driving into each other and a stack of boxes. The
    // order bodies enter the world and wheels are solved in must follow neither their
    // addresses nor anything an earlier world left behind.
    auto play = [&](bool spaced) {
        // Replaces the engine and the world by new ones, also for the first run, so that both runs
        // begin alike.
        TearDown();
        SetUp();
        road(false, 400);
        // The blocks are held until the run is over, so the objects made in between stay at
        // different distances in memory. Their sizes range from 40 to 622 bytes.
        std::vector<std::unique_ptr<char[]>> spacers;
        auto space = [&](int i) {
            if (spaced) spacers.emplace_back(new char[size_t(40 + 97 * (i % 7))]);
        };
        std::vector<GameObject*> things;
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 5 + 3 * c; ++i) space(i);
            GameObject* car = chassis();
            // The second car stands 14 m ahead, turned round and 0.6 to the side, so the two meet
            // head-on but off centre.
            car->transform().setPosition({c * 0.6f, 1, c * 14.0f});
            car->transform().setRotation(Quat::euler(0, c * 180.0f, 0));
            // Torque and steering are set before the next chassis() call replaces the wheel
            // pointers.
            for (WheelCollider* wc : wheels) wc->motorTorque = 600;
            wheels[0]->steerAngle = wheels[1]->steerAngle = 4;
            things.push_back(car);
        }
        for (int i = 0; i < 6; ++i) {
            space(i * 3);
            things.push_back(box("Box" + std::to_string(i), {3.0f, 0.5f + i, 7.0f}, {1, 1, 1}, true, 50));
        }
        run(3.0f + 1.0f / 60.0f);
        std::vector<float> out;
        // The poses are copied out as plain numbers, seven per object, because the next run
        // destroys the objects.
        for (GameObject* g : things) {
            const Vec3 p = g->transform().position();
            const Quat q = g->transform().rotation();
            out.insert(out.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
        }
        return out;
    };
    const std::vector<float> a = play(false);
    const std::vector<float> b = play(true);
    ASSERT_EQ(a.size(), b.size());
    // Compared exactly and not within a tolerance: a different order of solving may show only in
    // the last bits.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "value " << i;
}

TEST_F(WheelTest, TorqueDrivesBrakesStopAndSteeringTurnsRight) {
    road(false, 400);
    GameObject* car = chassis();
    auto* rb = car->getComponent<RigidBody>();
    // Lets the car settle on its suspension before any torque is applied.
    run(1);
    for (WheelCollider* wc : wheels) wc->motorTorque = 400;
    run(3);
    const float v = rb->velocity().z;
    EXPECT_GT(v, 5.0f);
    EXPECT_NEAR(rb->velocity().x, 0.0f, 0.05f) << "straight on";
    EXPECT_GT(wheels[2]->rpm(), 0.0f);
    // A rolling wheel turns v / radius radians per second; times 60 / 2 pi gives turns per minute.
    // The margin allows for the slip of a driven wheel.
    EXPECT_NEAR(wheels[2]->rpm(), v / wheels[2]->radius * 60 / (2 * kPi), 30.0f);

    // Steering right: the car turns toward +x.
    wheels[0]->steerAngle = wheels[1]->steerAngle = 20;
    run(1.5f);
    EXPECT_GT(rb->velocity().x, 1.0f);
    EXPECT_GT(car->transform().eulerAngles().y, 5.0f);
    // The upper bound tells right from left: a small left turn would read as just under 360
    // degrees or as a negative angle.
    EXPECT_LT(car->transform().eulerAngles().y, 180.0f);

    wheels[0]->steerAngle = wheels[1]->steerAngle = 0;
    for (WheelCollider* wc : wheels) {
        wc->motorTorque = 0;
        wc->brakeTorque = 1500;
    }
    run(4);
    EXPECT_LT(rb->velocity().length(), 0.05f);
    // The second check catches a brake that overshoots: its torque must fade at standstill and not
    // push the car the other way.
    run(1);
    EXPECT_LT(rb->velocity().length(), 0.05f) << "brakes hold; they never drive it backwards";
}

TEST_F(WheelTest, FrictionCurveShape) {
    // The curve starts at 0, peaks at extremumSlip, falls to asymptoteValue and stays there; a
    // slip of 2 is on that flat end. The sign of the slip does not matter.
    const WheelFrictionCurve c = WheelFrictionCurve::sidewaysDefault();
    EXPECT_EQ(c.evaluate(0), 0.0f);
    EXPECT_NEAR(c.evaluate(c.extremumSlip), c.extremumValue, 1e-6f);
    EXPECT_NEAR(c.evaluate(-c.extremumSlip), c.extremumValue, 1e-6f);
    EXPECT_NEAR(c.evaluate(2.0f), c.asymptoteValue, 1e-6f);
    EXPECT_GT(c.evaluate(c.extremumSlip), c.evaluate(c.asymptoteSlip));
    WheelFrictionCurve stiff = c;
    stiff.stiffness = 2;
    // Stiffness scales the resulting value and not the slip, so twice the stiffness gives twice
    // the grip at the same slip.
    EXPECT_NEAR(stiff.evaluate(0.1f), 2 * c.evaluate(0.1f), 1e-6f);
}

}  // namespace


// A body frozen about its roll axis (its own z) keeps pitch and yaw whichever way it
// faces: it settles flush on a slope that rises ahead of it, a yaw torque turns it and
// a roll torque does not tip it.
TEST_F(PhysicsTest, RollFreezeIsAboutTheBodysOwnAxisInEveryHeading) {
    const float slopeDeg = 10.0f;
    for (float heading : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE("heading " + std::to_string(int(heading)));
        const Quat yaw = Quat::euler(0, heading, 0);
        // A slab tilted about the car's pitch axis: its surface climbs along the heading.
        GameObject* slope = GameObject::create("Slope");
        slope->setLayer(gamelayers::Road);
        slope->transform().setPositionAndRotation({0, -0.5f, 0}, yaw * Quat::euler(-slopeDeg, 0, 0));
        slope->addComponent<BoxCollider>()->setSize({60, 1, 60});
        const Vec3 slopeUp = slope->transform().rotation() * Vec3::up();

        GameObject* car = box("Car", {0, 2.5f, 0}, {1.8f, 1.2f, 4.2f}, true, 1200);
        car->transform().setRotation(yaw);
        auto* rb = car->getComponent<RigidBody>();
        rb->setConstraints(RigidbodyConstraints::FreezeRotationZ);
        run(3);
        const Transform& t = car->transform();
        EXPECT_GT(Vec3::dot(t.rotation() * Vec3::up(), slopeUp), std::cos(0.5f * 3.14159265f / 180))
            << "lies flush on the slope";
        EXPECT_NEAR(std::abs((t.rotation() * Vec3::forward()).y), std::sin(slopeDeg * 3.14159265f / 180), 0.01f)
            << "pitched up the slope";
        EXPECT_NEAR((t.rotation() * Vec3::right()).y, 0.0f, 0.01f) << "not rolled";

        // Yaw and roll torques for half a second: it turns, and stays upright about its own z.
        const Vec3 forwardBefore = t.rotation() * Vec3::forward();
        for (int i = 0; i < 30; ++i) {
            rb->addRelativeTorque({0, 20, 0}, ForceMode::Acceleration);
            rb->addRelativeTorque({0, 0, 40}, ForceMode::Acceleration);
            run(1.0f / 60);
        }
        const Vec3 forwardAfter = t.rotation() * Vec3::forward();
        EXPECT_LT(Vec3::dot(forwardBefore, forwardAfter), std::cos(10.0f * 3.14159265f / 180)) << "yawed";
        EXPECT_GT(Vec3::dot(t.rotation() * Vec3::up(), slopeUp), std::cos(1.0f * 3.14159265f / 180))
            << "a roll torque does not lift it off the slope";
        EXPECT_NEAR(Vec3::dot(rb->angularVelocity(), t.rotation() * Vec3::forward()), 0.0f, 1e-3f);
        destroy(car);
        destroy(slope);
        run(0.1f);
    }
}
