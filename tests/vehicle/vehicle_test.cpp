// The player's car on a flat road: driving from the input axes, reset, engine,
// driving models, chase camera and touch buttons.
#include "platform/vehicle/vehicle.h"

#include "common/bindings.h"
#include "common/layers.h"
#include "platform/audio/audio.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "tools/content/vehicle/player_car.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace platform;

namespace {

// Fixture that rebuilds the engine, a physics world and a flat road for each test, so no object
// outlives its test. A test places a car with car(), holds the driving inputs with axes() and
// advances time with run(), then reads the controller, body or camera. Input and the driving model
// are set through static functions rather than on the engine, so they are put back at both ends.
class VehicleTest : public ::testing::Test {
protected:
    // Component types and layers are registered before any object is made, because the road, the
    // cars and the loaded template are built from them. The physics world is added before gravity
    // is set and before the road gets its collider.
    void SetUp() override {
        settings::setAssetsDir(KB_ASSETS_DIR);
        registerSceneComponents();
        registerPhysicsComponents();
        registerVehicleComponents();
        registerAudioComponents();
        registerRenderComponents();
        registerGameLayers();
        Input::reset();
        installGameBindings();
        vehicle::setDrivingModel(DrivingModel::SemiArcade);
        engine = std::make_unique<Engine>();
        engine->addSubsystem<PhysicsWorld>();
        Physics::setGravity({0, -9.81f, 0});
        GameObject* road = GameObject::create("Road");
        road->setLayer(gamelayers::Road);
        // The box is 1 high and centred at -0.5, so its top face lies at y = 0. Heights in the
        // tests are therefore heights above the road, which reaches 1000 units each way from the
        // origin.
        road->transform().setPosition({0, -0.5f, 0});
        road->addComponent<BoxCollider>()->setSize({2000, 1, 2000});
    }
    // The engine goes first, while input and driving model are still as the test left them.
    // Without the two resets, a held axis or another model would carry over into the next test.
    void TearDown() override {
        engine.reset();
        Input::reset();
        vehicle::setDrivingModel(DrivingModel::SemiArcade);
    }

    // Builds a car without visuals, and without an engine clip unless sound is asked for. The pose
    // is set after building, so the whole car moves with its root; yaw is in degrees, and 0 faces
    // +z.
    content::vehicle::BuiltCar car(Vec3 at = {}, float yaw = 0, bool sound = false) {
        content::vehicle::PlayerCarDesign design;
        design.visuals = false;
        if (!sound) design.engineClip.clear();
        auto built = content::vehicle::buildPlayerCar(design);
        built.root->transform().setPositionAndRotation(at, Quat::euler(0, yaw, 0));
        return built;
    }
    // Steps whole frames of 1/60 s: 0.05 s is 3 frames and 1.5 s is 90. Rounding matters for
    // run(1.0f / 60.0f), where a product just under 1 would otherwise be cut to no frames at all.
    void run(float seconds) { engine->runFrames(int(std::lround(seconds * 60.0f)), 1.0f / 60.0f); }
    // The overrides stay in force over later run() calls until they are set again or input is
    // reset. Leaving out the handbrake releases it, since its default of 0 is written too.
    void axes(float throttle, float brake, float steer, float handbrake = 0) {
        Input::setAxisOverride("throttle", throttle);
        Input::setAxisOverride("brake", brake);
        Input::setAxisOverride("steer", steer);
        Input::setAxisOverride("handbrake", handbrake);
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(VehicleTest, AcceleratesBrakesReversesAndSteersRightInEveryModel) {
    for (DrivingModel m : {DrivingModel::Simulator, DrivingModel::SemiArcade, DrivingModel::Drift}) {
        SCOPED_TRACE(vehicle::drivingModelName(m));
        // The model has to be set before the car is made, because a car keeps the model it was
        // created under.
        vehicle::setDrivingModel(m);
        auto c = car({0, 0.05f, 0});
        CarController& cc = *c.controller;
        Transform& t = c.root->transform();
        axes(0, 0, 0);
        // The car starts 0.05 above the road, so it gets a second to drop and settle before its
        // rest speed is read.
        run(1);
        EXPECT_TRUE(cc.frontLeftWheelGrounded());
        EXPECT_EQ(cc.appliedModel(), m);
        EXPECT_NEAR(cc.speedKmh(), 0.0f, 0.5f) << "at rest on its wheels";

        axes(1, 0, 0);
        run(4);
        EXPECT_GT(cc.speedKmh(), 60.0f);
        EXPECT_GT(t.position().z, 25.0f);
        EXPECT_NEAR(t.position().x, 0.0f, 0.3f) << "straight ahead when not steering";
        EXPECT_GT(cc.engineRpm(), cc.idleRpm);

        // Steering right turns toward +x when facing +z.
        axes(0.5f, 0, 1);
        run(1.5f);
        EXPECT_GT(cc.steerInput(), 0.9f);
        EXPECT_GT(t.position().x, 2.0f);
        const float yaw = t.eulerAngles().y;
        EXPECT_GT(yaw, 10.0f);
        // The upper bound rules out a left turn: a yaw of -10 reported as 350 would pass the lower
        // bound alone.
        EXPECT_LT(yaw, 180.0f);

        // Braking stops it; holding the brake then backs it up.
        axes(0, 1, 0);
        // -1 means "not stopped yet". The loop ends at the first frame below 1 m/s or after 400
        // frames, about 6.7 s, and the assertion below tells the two apart.
        float stoppedAfter = -1;
        for (int i = 0; i < 400 && stoppedAfter < 0; ++i) {
            run(1.0f / 60.0f);
            // The length of the whole velocity is used, so a car still sliding sideways doesn't
            // count as stopped.
            if (c.body->velocity().length() < 1.0f) stoppedAfter = float(i) / 60.0f;
        }
        ASSERT_GE(stoppedAfter, 0.0f) << "never stopped";
        EXPECT_LT(stoppedAfter, 4.5f);
        // The brake is still held from above, and holding it is what makes the car back up.
        run(2);
        EXPECT_TRUE(cc.reversing());
        EXPECT_LT(cc.speedKmh(), -3.0f);
        // reverseTopSpeedKmh is a positive size while speedKmh() is negative in reverse, hence the
        // sign. The extra 2 km/h allows a small overshoot.
        EXPECT_GT(cc.speedKmh(), -cc.reverseTopSpeedKmh - 2.0f);

        axes(0, 0, 0);
        // The car is removed and a few frames are run before the next model's car is placed on the
        // same spot.
        destroy(c.root);
        run(0.1f);
    }
}

// Full lock at 90 km/h for 3 s, then the steering let go: the car may slide (drifting,
// widely) but never spins round or rolls, and it runs straight again soon after.
TEST_F(VehicleTest, FullLockAtSpeedNeitherSpinsNorRollsInAnyModel) {
    for (DrivingModel m : {DrivingModel::Simulator, DrivingModel::SemiArcade, DrivingModel::Drift}) {
        SCOPED_TRACE(vehicle::drivingModelName(m));
        vehicle::setDrivingModel(m);
        auto c = car({0, 0.05f, 0});
        axes(1, 0, 0);
        // Runs up to 900 frames, 15 s, but stops at the first frame at 90 km/h so that each model
        // enters the turn at about the same speed. The assertion ends the test if that speed is
        // never reached.
        for (int i = 0; i < 900 && c.controller->speedKmh() < 90; ++i) run(1.0f / 60.0f);
        ASSERT_GE(c.controller->speedKmh(), 90.0f);
        axes(0.3f, 0, 1);
        float worstSlide = 0, lowestUp = 1;
        for (int i = 0; i < 180; ++i) {
            run(1.0f / 60.0f);
            const Vec3 v = c.body->velocity();
            const Transform& t = c.root->transform();
            // The slide is the angle between the car's heading and its motion: 3 m/s sideways with
            // 10 m/s forward gives about 17 degrees. atan2 keeps the sign of the forward part, so
            // a car travelling backwards reads over 90 and breaks both limits.
            worstSlide = std::max(worstSlide, std::abs(std::atan2(Vec3::dot(v, t.right()), Vec3::dot(v, t.forward()))) * kRad2Deg);
            // up().y is the cosine of the tilt: 1 when level, and the limit of 0.95 is about 18
            // degrees.
            lowestUp = std::min(lowestUp, t.up().y);
        }
        EXPECT_LT(worstSlide, m == DrivingModel::Drift ? 70.0f : 25.0f) << "spun round";
        EXPECT_GT(lowestUp, 0.95f) << "rolled";
        EXPECT_GT(c.controller->speedKmh(), 25.0f) << "still going forward";
        axes(0, 0, 0);
        run(2);
        // Only the turning about the world's vertical counts; pitch and roll as the springs settle
        // are left out.
        EXPECT_LT(std::abs(Vec3::dot(c.body->angularVelocity(), Vec3::up())), 0.15f) << "straight again";
        destroy(c.root);
        run(0.1f);
    }
}

// Off a 15 degree ramp at 80 km/h: the lip must not send the nose down; it lands level.
TEST_F(VehicleTest, RampJumpLandsOnItsWheels) {
    GameObject* ramp = GameObject::create("Ramp");
    ramp->setLayer(gamelayers::Road);
    // Pitching by -15 raises the far end. The centre height cancels the drop of the 6 unit half
    // length, 1.55, so the near top edge comes out at about y = -0.02, almost flush with the road.
    // The far lip is about 3.1 high, near z = 125.7.
    ramp->transform().setPositionAndRotation({0, 6 * std::sin(15 * kDeg2Rad) - 0.5f, 120}, Quat::euler(-15, 0, 0));
    ramp->addComponent<BoxCollider>()->setSize({6, 1, 12});
    auto c = car({0, 0.05f, 0});
    Transform& t = c.root->transform();
    float noseDown = 0, airborne = 0;
    for (int i = 0; i < 600; ++i) {
        // Full throttle below 80 km/h and none above it holds the speed near 80, so the jump is
        // about the same however quickly the car accelerates.
        axes(c.controller->speedKmh() < 80 ? 1.0f : 0.0f, 0, 0);
        run(1.0f / 60.0f);
        const bool grounded = std::any_of(c.wheels.begin(), c.wheels.end(), [](WheelCollider* w) { return w->isGrounded(); });
        // Beyond z = 126 the car is past the lip, so the short drop at the start and any hop on
        // the ramp are not counted as the jump.
        if (!grounded && t.position().z > 126) {
            airborne += 1.0f / 60.0f;
            // The sign is turned so that nose down is positive. The clamp keeps a component
            // rounded slightly past 1 from making asin return NaN.
            noseDown = std::max(noseDown, -std::asin(std::clamp(t.forward().y, -1.0f, 1.0f)) * kRad2Deg);
        }
    }
    EXPECT_GT(airborne, 0.8f) << "it jumped";
    EXPECT_LT(noseDown, 12.0f) << "nose-dived";
    // Read after all 600 frames, 10 s, so this is the attitude after landing; 0.98 allows about 11
    // degrees of tilt.
    EXPECT_GT(t.up().y, 0.98f);
    EXPECT_TRUE(c.controller->frontLeftWheelGrounded());
}

TEST_F(VehicleTest, ResetStandsTheCarUprightTurnedTenDegreesAndOneUnitHigher) {
    struct Case {
        Vec3 euler;
        float heading;
    };
    // The heading is the yaw plus ten, wrapped to a full turn: 355 gives 5. It labels the trace,
    // while the checks below start from the yaw measured just before the reset. The cases cover a
    // moderate tilt, a near vertical pitch and a car on its roof.
    for (const Case& k : {Case{{30, 50, 20}, 60}, Case{{-80, 355, 170}, 5}, Case{{0, 0, 180}, 10}}) {
        SCOPED_TRACE(k.heading);
        auto c = car({5, 3, 7});
        c.root->transform().setRotation(Quat::euler(k.euler));
        run(0.2f);
        // Taken after the fall and directly before the reset, because the car has moved since it
        // was placed and the reset works from where it is now.
        const Vec3 before = c.root->transform().position();
        // The heading about the vertical of a tilted car is its yaw.
        const float yawBefore = c.root->transform().eulerAngles().y;
        // A known velocity is given so that the zero expected after the reset shows that the reset
        // cleared it.
        c.body->setVelocity({3, -2, 1});
        c.controller->resetCar();
        const Transform& t = c.root->transform();
        const Vec3 e = t.eulerAngles();
        // deltaAngle compares round the circle, so 359.9999 counts as next to 0; a plain
        // difference would be almost 360.
        EXPECT_NEAR(mathf::deltaAngle(0, e.x), 0.0f, 1e-3f);
        EXPECT_NEAR(mathf::deltaAngle(0, e.z), 0.0f, 1e-3f);
        EXPECT_NEAR(mathf::deltaAngle(yawBefore + 10, e.y), 0.0f, 1e-3f);
        EXPECT_NEAR(t.position().y, before.y + 1, 1e-4f);
        EXPECT_NEAR(t.position().x, before.x, 1e-4f);
        EXPECT_EQ(c.body->velocity(), Vec3::zero());
        EXPECT_NEAR(t.up().y, 1.0f, 1e-5f);
        // The body stays where the reset put it (it then falls from there).
        run(1.0f / 60.0f);
        // Height isn't checked here, as gravity has already acted for a frame.
        EXPECT_NEAR(t.position().x, before.x, 1e-3f);
        EXPECT_NEAR(t.up().y, 1.0f, 1e-3f);
        destroy(c.root);
        run(0.1f);
    }
}

TEST_F(VehicleTest, EngineStopHoldsTheCarAndTheSoundFollowsTheRevs) {
    auto c = car({}, 0, true);
    CarController& cc = *c.controller;
    run(1);
    ASSERT_TRUE(cc.engineRunning());
    AudioSource* src = cc.engineSound.get();
    ASSERT_NE(src, nullptr);
    // The pitch is read after a second of idling with no throttle, as the base for the comparison
    // once the car is driving.
    const float idlePitch = src->pitch;

    cc.stopEngine();
    // Full throttle stays held from here on, so the car drives off as soon as startEngine() is
    // called, without another axes() call.
    axes(1, 0, 0);
    run(2);
    EXPECT_FALSE(cc.engineRunning());
    EXPECT_LT(std::abs(cc.speedKmh()), 1.0f) << "no drive without the engine";

    cc.startEngine();
    run(3);
    EXPECT_GT(cc.speedKmh(), 40.0f);
    EXPECT_GT(src->pitch, idlePitch + 0.2f);

    // Off the ground the front-left wheel reports no contact.
    c.body->setPosition({0, 6, c.root->transform().position().z});
    // A tenth of a second of free fall is only about 5 cm, so the car is still close to 6 up when
    // the contact is read.
    run(0.1f);
    EXPECT_FALSE(cc.frontLeftWheelGrounded());
}

TEST_F(VehicleTest, DriftModelLetsTheRearSlideMoreThanSemiArcade) {
    // Gives the greatest sideways speed in the second after the turn begins. Both models get a
    // fresh car and the same four second run-up, so the two results can be compared.
    auto slideOf = [&](DrivingModel m) {
        vehicle::setDrivingModel(m);
        auto c = car({0, 0.05f, 0});
        axes(1, 0, 0);
        run(4);
        // Hard right with the handbrake, then look at the sideways speed.
        axes(0.3f, 0, 1, 1);
        float worst = 0;
        for (int i = 0; i < 60; ++i) {
            run(1.0f / 60.0f);
            const Vec3 v = c.body->velocity();
            worst = std::max(worst, std::abs(Vec3::dot(v, c.root->transform().right())));
        }
        // This also lets go of the handbrake, which would otherwise still be held when the next
        // model's car sets off.
        axes(0, 0, 0);
        destroy(c.root);
        run(0.1f);
        return worst;
    };
    const float arcade = slideOf(DrivingModel::SemiArcade);
    const float drift = slideOf(DrivingModel::Drift);
    EXPECT_GT(drift, arcade * 1.3f) << "arcade " << arcade << " drift " << drift;
    // An absolute floor beside the ratio: if both cars hardly slid, 0.13 against 0.09 would pass
    // the ratio alone.
    EXPECT_GT(drift, 2.0f);
}

TEST_F(VehicleTest, DrivingModelIsTakenWhenTheCarIsCreated) {
    vehicle::setDrivingModel(DrivingModel::Drift);
    auto first = car({0, 0, 0});
    run(0.1f);
    vehicle::setDrivingModel(DrivingModel::Simulator);
    auto second = car({10, 0, 0});
    // Frames are run after the model has changed, so the first car has had the chance to pick up
    // the new one and must not have done so.
    run(0.1f);
    EXPECT_EQ(first.controller->appliedModel(), DrivingModel::Drift);
    EXPECT_EQ(second.controller->appliedModel(), DrivingModel::Simulator);
    EXPECT_EQ(vehicle::drivingModel(), DrivingModel::Simulator);
    EXPECT_STREQ(vehicle::drivingModelName(DrivingModel::SemiArcade), "SemiArcade");
}

TEST_F(VehicleTest, ChaseCameraFollowsCyclesModesAndTakesTheHeight) {
    auto c = car({0, 0, 0});
    GameObject* camObj = GameObject::create("MainCamera");
    auto* cam = camObj->addComponent<ChaseCamera>();
    cam->setTarget(&c.root->transform());
    run(1);
    const Vec3 tp = c.root->transform().position();
    Transform& ct = camObj->transform();
    // The car faces +z, so behind it means a smaller z.
    EXPECT_NEAR(ct.position().z, tp.z - cam->distance, 0.3f) << "behind the car";
    EXPECT_NEAR(ct.position().y, tp.y + 1.7f, 0.2f);
    EXPECT_GT(ct.forward().z, 0.8f) << "looking ahead at the car";

    // A negative height asks for the view below the car; the sign carries the side and the size
    // carries the distance.
    cam->thirdPersonHeight = -1.7f;
    run(1);
    EXPECT_LT(ct.position().y, tp.y - 1.4f) << "under the car in reversed gravity";
    cam->thirdPersonHeight = 1.7f;

    int seen[ChaseCamera::kModeCount] = {};
    // Two full rounds must show each mode exactly twice, so none is skipped or repeated, and must
    // end on mode 0 again.
    for (int i = 0; i < ChaseCamera::kModeCount * 2; ++i) {
        cam->nextMode();
        ++seen[cam->mode];
        run(0.5f);
    }
    for (int n : seen) EXPECT_EQ(n, 2);
    EXPECT_EQ(cam->mode, 0);

    // Disabled, it stays put while the car moves.
    cam->setEnabled(false);
    const Vec3 held = ct.position();
    c.body->setPosition({30, 0.1f, 30});
    run(0.5f);
    EXPECT_EQ(ct.position(), held);
    cam->setEnabled(true);
    run(1);
    // The expected place is the car's new position with the usual offsets: 0.1 + 1.7 = 1.8 up, and
    // distance behind along z.
    EXPECT_LT(Vec3::distance(ct.position(), {30, 1.8f, 30 - cam->distance}), 1.0f);
}

// With the game's mask: walls, the ground's blocks and ramps pull the view in; a lamp post,
// a prop or a trigger zone between the car and the camera leaves it where it is.
TEST_F(VehicleTest, ChaseCameraComesInFrontOfWallsButNotOfTheCarThePavementOrThinFurniture) {
    auto c = car({0, 0, 0});
    GameObject* camObj = GameObject::create("MainCamera");
    auto* cam = camObj->addComponent<ChaseCamera>();
    cam->obstacleMask = gamelayers::ChaseCameraObstacles;
    cam->setTarget(&c.root->transform());
    run(1);
    Transform& ct = camObj->transform();
    // The clear position is checked first, with the mask already set, because each case below is
    // judged against it.
    EXPECT_NEAR(ct.position().z, -cam->distance, 0.3f) << "clear: the car's own body and the road do not pull it in";

    struct Case {
        const char* name;
        int layer;
        Vec3 size;
        bool pullsIn;
    };
    // Apart from the lamp post the boxes are all the same size, so the layer alone decides: the
    // bench is as broad as the building and still must not pull the view in.
    for (const Case& k : {Case{"Building", gamelayers::Obstacle, {10, 4, 0.5f}, true},
                          Case{"Wall", gamelayers::Default, {10, 4, 0.5f}, true},
                          Case{"Ramp", gamelayers::Road, {10, 4, 0.5f}, true},
                          Case{"Lamp post", gamelayers::Furniture, {0.24f, 6.5f, 0.24f}, false},
                          Case{"Bench", gamelayers::Furniture, {10, 4, 0.5f}, false},
                          Case{"Bush", gamelayers::Prop, {10, 4, 0.5f}, false},
                          Case{"Gravity zone", gamelayers::Trigger, {10, 4, 0.5f}, false}}) {
        SCOPED_TRACE(k.name);
        GameObject* wall = GameObject::create(k.name);
        wall->setLayer(k.layer);
        // With a thickness of 0.5 the box spans z from -4.25 to -3.75, and the face towards the
        // car is at -3.75. It stands between the car at the origin and the camera's clear
        // position.
        wall->transform().setPosition({0, 2, -4});
        wall->addComponent<BoxCollider>()->setSize(k.size);
        // Only three frames, so the view has to come in almost immediately; the way back out below
        // is given two seconds.
        run(0.05f);
        if (k.pullsIn) {
            EXPECT_GT(ct.position().z, -3.75f) << "in front of it at once";
            EXPECT_LT(ct.position().z, 0.0f) << "still behind the car";
        } else {
            EXPECT_LT(ct.position().z, -cam->distance + 0.3f);
        }
        destroy(wall);
        // The view must be fully back before the next case, which relies on starting from the
        // clear position.
        run(2);
        EXPECT_NEAR(ct.position().z, -cam->distance, 0.3f) << "back out once it is gone";
    }
}

TEST_F(VehicleTest, ChaseCameraSwingsRoundAtALimitedRate) {
    auto c = car({0, 0, 0});
    GameObject* camObj = GameObject::create("MainCamera");
    auto* cam = camObj->addComponent<ChaseCamera>();
    cam->setTarget(&c.root->transform());
    run(1);
    // The car is spun round in one step, as in a crash: the view follows it round, not at once.
    c.body->setRotation(Quat::euler(0, 180, 0));
    run(0.25f);
    const Vec3 p = camObj->transform().position();
    // The car is at the origin, so negative z is the side the camera was on before the turn. The
    // settled place is the mirror of it, at +distance.
    EXPECT_LT(p.z, -1.0f) << "still mostly on the old side after a quarter second";
    run(3);
    EXPECT_NEAR(camObj->transform().position().z, cam->distance, 0.5f) << "settled behind the turned car";
}

// Into reversed gravity the view swings round under the car over a fraction of a second, never
// in one jump, and stays above the road while the car is still on it; a car bobbing in and out
// of a zone's edge (the height flipping every few frames) does not shake it.
TEST_F(VehicleTest, ChaseCameraSwingsUnderTheCarSmoothlyAndStaysAboveTheRoad) {
    auto c = car({0, 0, 0});
    GameObject* camObj = GameObject::create("MainCamera");
    auto* cam = camObj->addComponent<ChaseCamera>();
    cam->obstacleMask = gamelayers::ChaseCameraObstacles;
    cam->setTarget(&c.root->transform());
    run(1);
    Transform& ct = camObj->transform();
    // Runs frame by frame and keeps the longest single camera move and the lowest camera height.
    // Both go in by reference, so they add up over several calls until the caller resets them.
    auto step = [&](int frames, float& biggest, float& lowest) {
        for (int i = 0; i < frames; ++i) {
            const Vec3 before = ct.position();
            run(1.0f / 60.0f);
            biggest = std::max(biggest, Vec3::distance(before, ct.position()));
            lowest = std::min(lowest, ct.position().y);
        }
    };
    float biggest = 0, lowest = 1e9f;
    cam->thirdPersonHeight = -1.7f;
    step(6, biggest, lowest);
    EXPECT_GT(ct.position().y, 0.5f) << "still on its way round after a tenth of a second";
    step(90, biggest, lowest);
    // 0.25 in one frame is 15 units a second; a direct switch from 1.7 above to 1.7 below would be
    // 3.4 in one frame.
    EXPECT_LT(biggest, 0.25f) << "no jump in any frame";
    EXPECT_GT(lowest, 0.0f) << "never under the road the car stands on";

    // Lifted well clear of the road, as reversed gravity lifts it: the view settles under it.
    c.body->setUseGravity(false);
    // With gravity off and the velocity cleared, the car hangs at this height, so the view has a
    // still target to settle under.
    c.body->setPosition({0, 6, 0});
    c.body->setVelocity({});
    run(2);
    const Vec3 tp = c.root->transform().position();
    EXPECT_LT(ct.position().y, tp.y - 1.4f);
    EXPECT_NEAR(ct.position().z, tp.z - cam->distance, 0.5f);
    EXPECT_GT(ct.forward().y, 0.0f) << "looking up at the car";

    // Bobbing at the zone's edge: the height flips every five frames for two seconds.
    biggest = 0;
    // 24 rounds of 5 frames make the two seconds. Even rounds ask for the view above and odd ones
    // below, so the first round already flips the height left over from before.
    for (int i = 0; i < 24; ++i) {
        cam->thirdPersonHeight = i % 2 ? -1.7f : 1.7f;
        step(5, biggest, lowest);
    }
    EXPECT_LT(biggest, 0.25f);
    // Either height held steadily would put the camera 1.7 from the car's level, so staying within
    // 1 shows that it followed neither side.
    EXPECT_LT(std::fabs(ct.position().y - tp.y), 1.0f) << "held level with the car, not flapping";
    EXPECT_GT(Vec3::dot(ct.forward(), Vec3::forward()), 0.9f) << "still looking along the car, not flipped";
}

// No view from under the car in a jump, from inside its body at a wall, or through its bonnet.
TEST_F(VehicleTest, ChaseCameraStaysAboveAJumpOverTheCarAtAWallAndOnItsBonnetViewPoint) {
    auto c = car({0, 0, 0});
    GameObject* camObj = GameObject::create("MainCamera");
    auto* cam = camObj->addComponent<ChaseCamera>();
    cam->setTarget(&c.root->transform());
    run(1);
    Transform& ct = camObj->transform();
    // Thrown up at 15 m/s: the lagging height never lets the camera drop below the car.
    c.body->setVelocity({0, 15, 6});
    float lowest = 1e9f;
    // At 15 m/s the car climbs for about 1.53 s under this gravity, so these 90 frames cover
    // nearly the whole rise, when a lagging camera falls furthest behind.
    for (int i = 0; i < 90; ++i) {
        run(1.0f / 60.0f);
        lowest = std::min(lowest, ct.position().y - c.root->transform().position().y);
    }
    // The camera may lag, but by no more than half its height: with a height of 1.7 it stays at
    // least 0.85 above the car.
    EXPECT_GE(lowest, cam->thirdPersonHeight * 0.5f - 1e-3f);
    // The car has to be down and at rest again before the wall is placed relative to it.
    run(3);

    // A wall right behind the car: the view rises over the car instead of sinking into it.
    cam->obstacleMask = gamelayers::ChaseCameraObstacles;
    const Vec3 tp = c.root->transform().position();
    GameObject* wall = GameObject::create("Wall");
    wall->setLayer(gamelayers::Obstacle);
    // The centre is 2.6 behind the car and the half thickness 0.25, so the near face is 2.35
    // behind, the limit used below.
    wall->transform().setPosition(tp + Vec3{0, 2, -2.6f});
    wall->addComponent<BoxCollider>()->setSize({10, 4, 0.5f});
    run(0.05f);
    EXPECT_GT(ct.position().z, tp.z - 2.35f);
    // Higher than the usual 1.7, so the view must have risen and not merely moved closer.
    EXPECT_GT(ct.position().y, tp.y + 1.9f) << "above the roof";
    destroy(wall);
    run(1);

    // The bonnet view takes the car's own view point when it has one.
    GameObject* hood = GameObject::create("HoodView");
    hood->transform().setParent(&c.root->transform(), false);
    // The point is given in the car's own space, so it moves and turns with the car.
    hood->transform().setLocalPosition({0, 1.2f, 1.6f});
    while (cam->mode != 2) cam->nextMode();
    run(0.1f);
    EXPECT_LT(Vec3::distance(ct.position(), hood->transform().position()), 1e-3f);
    // A dot product of 0.999 allows about 2.6 degrees between the two directions.
    EXPECT_GT(Vec3::dot(ct.forward(), c.root->transform().forward()), 0.999f);
}

// A narrow screen widens the view and pulls it back and up, aiming ahead of the car; a
// landscape (or square) one keeps the fields as they are, and the change starts from them.
TEST_F(VehicleTest, ChaseCameraFramingFollowsTheScreensShape) {
    // No engine object or target is needed here: framingFor() is asked directly for the framing at
    // a given width to height ratio.
    ChaseCamera cam;
    // Turns a vertical field of view into the horizontal one by scaling the tangent of the half
    // angle: 60 degrees at 9:16 gives tan 30 x 0.5625 = 0.325, or about 36 degrees across.
    auto horizontalFov = [](float vfov, float aspect) {
        return 2.0f * std::atan(std::tan(vfov * 0.5f * kDeg2Rad) * aspect) * kRad2Deg;
    };
    // Ratios of 1 and above must leave the fields untouched, and so must 0 and -1, which are no
    // real screen shape.
    for (float aspect : {16.0f / 9.0f, 4.0f / 3.0f, 1.0f, 0.0f, -1.0f}) {
        SCOPED_TRACE(aspect);
        const ChaseCamera::Framing f = cam.framingFor(aspect);
        EXPECT_EQ(f.fieldOfView, cam.fieldOfView);
        EXPECT_EQ(f.hoodFieldOfView, cam.fieldOfView + 8.0f);
        EXPECT_EQ(f.distance, cam.distance);
        EXPECT_EQ(f.height, cam.thirdPersonHeight);
        EXPECT_EQ(f.farDistance, cam.farDistance);
        EXPECT_EQ(f.farHeight, cam.farHeight);
        EXPECT_EQ(f.lookAhead, 0.0f);
    }
    // Just below square the framing may differ only slightly, so a window resized across 1 shows
    // no jump.
    const ChaseCamera::Framing nearlySquare = cam.framingFor(0.999f);
    EXPECT_NEAR(nearlySquare.fieldOfView, cam.fieldOfView, 0.1f);
    EXPECT_NEAR(nearlySquare.distance, cam.distance, 0.01f);
    EXPECT_NEAR(nearlySquare.lookAhead, 0.0f, 0.02f);

    // Starting from the square values and going ever narrower, each step must pull back further
    // and higher than the one before.
    float lastFov = cam.fieldOfView, lastDistance = cam.distance, lastHeight = cam.thirdPersonHeight;
    for (float aspect : {0.9f, 0.75f, 9.0f / 16.0f}) {
        SCOPED_TRACE(aspect);
        const ChaseCamera::Framing f = cam.framingFor(aspect);
        // The small allowance lets the field of view stay level once it has reached its cap, while
        // distance and height must still grow.
        EXPECT_GT(f.fieldOfView, lastFov - 1e-4f);
        EXPECT_LE(f.fieldOfView, ChaseCamera::kMaxFieldOfView);
        // As much across as a square screen shows, or as much as the cap allows.
        EXPECT_TRUE(horizontalFov(f.fieldOfView, aspect) >= cam.fieldOfView - 0.01f ||
                    f.fieldOfView == ChaseCamera::kMaxFieldOfView);
        EXPECT_GT(f.distance, lastDistance);
        EXPECT_GT(f.height, lastHeight);
        EXPECT_GT(f.lookAhead, 0.0f);
        lastFov = f.fieldOfView;
        lastDistance = f.distance;
        lastHeight = f.height;
    }
    // The second screen is narrower, about 0.46 against 0.56. Distance and height must have
    // stopped growing by then.
    const ChaseCamera::Framing portrait = cam.framingFor(9.0f / 16.0f), taller = cam.framingFor(9.0f / 19.5f);
    EXPECT_GT(horizontalFov(portrait.fieldOfView, 9.0f / 16.0f), horizontalFov(cam.fieldOfView, 9.0f / 16.0f) + 10.0f);
    EXPECT_EQ(taller.distance, portrait.distance) << "all the way by 9:16";
    EXPECT_EQ(taller.height, portrait.height);
    EXPECT_EQ(taller.fieldOfView, ChaseCamera::kMaxFieldOfView);
    // Under reversed gravity the view goes further below the car, not above it.
    cam.thirdPersonHeight = -1.7f;
    EXPECT_LT(cam.framingFor(9.0f / 16.0f).height, -1.7f - 1.0f);
    // farHeight itself stays positive; the framing turns it below the car when thirdPersonHeight
    // is negative.
    EXPECT_LT(cam.framingFor(9.0f / 16.0f).farHeight, -cam.farHeight - 1.0f);
}

// On a 720x1280 screen the car sits low and narrow in the picture, with the road ahead showing
// over its roof; on 1280x720 the view is as it always was.
TEST_F(VehicleTest, ChaseCameraShowsTheRoadAheadOnAPortraitScreen) {
    // Only this test adds a renderer; it supplies the screen size, which is set by hand below and
    // changed while the camera is running.
    Renderer* renderer = engine->addSubsystem<Renderer>(nullptr);
    auto c = car({0, 0, 0});
    GameObject* camObj = GameObject::create("MainCamera");
    Camera* lens = camObj->addComponent<Camera>();
    auto* cam = camObj->addComponent<ChaseCamera>();
    cam->setTarget(&c.root->transform());
    // Points on and ahead of the car in screen terms: x and y in pixels with y growing downwards,
    // and z positive in front of the lens.
    struct Seen {
        Vec3 middle, left, right, roof, ahead;
    };
    auto look = [&] {
        const Vec3 tp = c.root->transform().position();
        auto at = [&](Vec3 p) { return lens->worldToScreenPoint(tp + p); };
        // Offsets are along the world's axes, which fit the car because it faces +z. Left and
        // right are 0.9 from its middle.
        return Seen{at({0, 0.6f, 0}), at({-0.9f, 0.6f, 0}), at({0.9f, 0.6f, 0}), at({0, 1.45f, 0}), at({0, 0, 25})};
    };

    renderer->setHeadlessScreenSize(1280, 720);
    run(1);
    EXPECT_NEAR(camObj->transform().position().z, -cam->distance, 0.3f);
    EXPECT_NEAR(camObj->transform().position().y, 1.7f, 0.2f);
    EXPECT_EQ(lens->fieldOfView, cam->fieldOfView);

    renderer->setHeadlessScreenSize(720, 1280);
    run(2);
    const Seen s = look();
    // The car's middle must lie between 768 and about 998 pixels down a screen 1280 high.
    EXPECT_GT(s.middle.y, 0.6f * 1280) << "low in the picture, not in its middle";
    EXPECT_LT(s.middle.y, 0.78f * 1280) << "above the driving pads";
    EXPECT_NEAR(s.middle.x, 360, 2.0f);
    EXPECT_LT(s.right.x - s.left.x, 0.3f * 720) << "a narrow car, not one that fills the width";
    // Checked first, since screen coordinates of a point behind the lens would say nothing about
    // where it appears.
    EXPECT_GT(s.ahead.z, 0.0f);
    // A smaller y is higher up, so the road point must be at least 64 pixels above the roof.
    EXPECT_LT(s.ahead.y, s.roof.y - 0.05f * 1280) << "the road 25 m ahead shows over the roof";
    EXPECT_GT(s.ahead.y, 0.2f * 1280) << "below the top of the screen";
    EXPECT_GT(lens->fieldOfView, cam->fieldOfView);
}

TEST_F(VehicleTest, TouchButtonsFeedTheDrivingAxes) {
    auto c = car();
    GameObject* ui = GameObject::create("MobileButtons");
    auto* tb = ui->addComponent<TouchButtons>();
    run(0.1f);
    tb->findVehicles();
    ASSERT_EQ(tb->vehicles().size(), 1u);
    EXPECT_EQ(tb->vehicles()[0].get(), c.controller);

    tb->setThrottle(true);
    tb->setLeft(true);
    run(0.1f);
    EXPECT_EQ(Input::getAxis("throttle"), 1.0f);
    EXPECT_EQ(Input::getAxis("steer"), -1.0f);
    tb->setRight(true);
    run(0.05f);
    EXPECT_EQ(Input::getAxis("steer"), 0.0f) << "both sides cancel";
    tb->setLeft(false);
    tb->setHandbrake(true);
    run(0.05f);
    EXPECT_EQ(Input::getAxis("steer"), 1.0f);
    EXPECT_EQ(Input::getAxis("handbrake"), 1.0f);
    run(1);
    EXPECT_GT(c.controller->steerInput(), 0.9f);

    tb->setEnabled(false);
    // No frame is run in between, so disabling has to let go of the axes itself rather than on a
    // later update.
    EXPECT_EQ(Input::getAxis("throttle"), 0.0f) << "released when the buttons go away";
    EXPECT_EQ(Input::getAxis("steer"), 0.0f);

    // A re-created car is found again.
    destroy(c.root);
    run(0.1f);
    auto again = car({5, 0, 0});
    run(0.1f);
    // The search works while the buttons are disabled, and the list must hold the new car alone,
    // not the destroyed one as well.
    tb->findVehicles();
    ASSERT_EQ(tb->vehicles().size(), 1u);
    EXPECT_EQ(tb->vehicles()[0].get(), again.controller);
}

TEST_F(VehicleTest, ShippedPlayerCarTemplateDrives) {
    // Loading relies on the assets folder and the component types that SetUp() has registered.
    GameObject* tmpl = templates::load("player/car");
    ASSERT_NE(tmpl, nullptr) << "assets/templates/player/car.json";
    GameObject* g = instantiate(tmpl, Vec3{0, 0.05f, 0}, Quat::identity());
    ASSERT_NE(g, nullptr);
    auto* cc = g->getComponent<CarController>();
    ASSERT_NE(cc, nullptr);
    for (WheelCollider* w : cc->wheels()) ASSERT_NE(w, nullptr) << "wheel references survive the copy";
    // The wheel must belong to the instance; a reference still pointing into the template would
    // not be null either.
    EXPECT_TRUE(cc->wheels()[0]->transform().isChildOf(&g->transform()));
    run(1);
    EXPECT_TRUE(cc->frontLeftWheelGrounded());
    EXPECT_NEAR(g->transform().position().y, 0.0f, 0.05f) << "rests on its wheels at ground level";
    axes(1, 0, 0);
    run(2);
    EXPECT_GT(cc->speedKmh(), 25.0f);
    // The wheel models follow the wheels.
    Vec3 p;
    Quat q;
    cc->wheels()[0]->getWorldPose(p, q);
    // The model need not match the wheel's pose exactly, only stay within half a unit of it after
    // driving.
    EXPECT_LT(Vec3::distance(cc->wheelModelFrontLeft->position(), p), 0.5f);
}

TEST_F(VehicleTest, HeldPointerOnAButtonDrives) {
    registerUiComponents();
    // Added here only, because this test drives through a pointer press and not through axis
    // overrides.
    engine->addSubsystem<InputSystem>();
    GameObject* canvas = GameObject::create("Canvas");
    canvas->addComponent<Canvas>();
    canvas->addComponent<UIRect>()->setStretch();
    GameObject* gas = GameObject::create("Gas");
    gas->transform().setParent(&canvas->transform(), false);
    auto* rect = gas->addComponent<UIRect>();
    rect->setBox({0.9f, 0.8f}, {}, {120, 120});
    GameObject* ui = GameObject::create("MobileButtons");
    auto* tb = ui->addComponent<TouchButtons>();
    tb->throttleButton = gas;
    // A few frames are run before the button's screen rectangle is read; the assertion then makes
    // sure it has a width, so that the point below lies within it.
    run(0.1f);
    const Rect r = rect->screenRect();
    ASSERT_GT(r.width, 0.0f);
    const Vec2 inside{r.x + r.width / 2, r.y + r.height / 2};

    Input::simulatePointer(inside, true);
    run(0.1f);
    EXPECT_EQ(Input::getAxis("throttle"), 1.0f);
    // The pointer is still down but 50 pixels beyond the corner, so holding the press is not
    // enough to keep the throttle.
    Input::simulatePointer({r.x - 50, r.y - 50}, true);
    run(0.1f);
    EXPECT_EQ(Input::getAxis("throttle"), 0.0f) << "dragged off the button";
    // Back over the button but no longer pressed: being above it must not drive either.
    Input::simulatePointer(inside, false);
    run(0.1f);
    EXPECT_EQ(Input::getAxis("throttle"), 0.0f) << "released";
}

}  // namespace
