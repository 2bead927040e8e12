// The driver model's hands rig and its IK goals, on a real car controller (its steering input)
// and the renderer's animation pass, headless.
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/vehicle/vehicle.h"
#include "world/CarDriverHandler.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

constexpr float kDt = 1.0f / 60.0f;

struct WorldDriver : ::testing::Test {
    Engine engine;
    GameObject* car = nullptr;
    CarDriverHandler* driver = nullptr;
    Animator* animator = nullptr;
    Transform* hands = nullptr;

    void SetUp() override {
        Input::reset();
        engine.addSubsystem<PhysicsWorld>();
        engine.addSubsystem<Renderer>(nullptr);
        // A car that steers but stays put: kinematic body, four wheels, the controller.
        car = GameObject::create("Car");
        car->setActive(false);
        car->addComponent<RigidBody>()->setKinematic(true);
        auto* cc = car->addComponent<CarController>();
        Ref<WheelCollider>* slots[] = {&cc->wheelFrontLeft, &cc->wheelFrontRight, &cc->wheelRearLeft,
                                       &cc->wheelRearRight};
        const Vec3 at[] = {{-0.8f, 0.3f, 1.3f}, {0.8f, 0.3f, 1.3f}, {-0.8f, 0.3f, -1.3f}, {0.8f, 0.3f, -1.3f}};
        for (int i = 0; i < 4; ++i) {
            GameObject* w = GameObject::create("Wheel" + std::to_string(i));
            w->transform().setParent(&car->transform(), false);
            w->transform().setLocalPosition(at[i]);
            *slots[i] = w->addComponent<WheelCollider>();
        }
        // The driver sits in a seat under the car root, its rig under it.
        GameObject* seat = child("Seat", car, {0, 0.5f, 0});
        GameObject* model = child("Driver", seat, {});
        GameObject* rig = child("Hands", model, {0, 0.6f, 0.4f});
        rig->transform().setLocalRotation(Quat::euler(20, 0, 0));   // a tilted wheel
        hands = &rig->transform();
        animator = model->addComponent<Animator>();
        driver = model->addComponent<CarDriverHandler>();
        driver->hands = hands;
        car->setActive(true);
    }
    void TearDown() override { Input::reset(); }

    static GameObject* child(const char* name, GameObject* parent, Vec3 local) {
        GameObject* g = GameObject::create(name);
        g->transform().setParent(&parent->transform(), false);
        g->transform().setLocalPosition(local);
        return g;
    }
    float steer() const { return car->getComponent<CarController>()->steerInput(); }
    float zOffRest() const { return std::fabs(hands->localRotation().z - driver->startHandsRot.z); }
    void steerFor(float value, int frames) {
        Input::setAxisOverride("steer", value);
        engine.runFrames(frames, kDt);
    }
};

TEST_F(WorldDriver, RigTurnsAgainstTheSteeringHoldsAtTheLimitAndReturnsWhenCentred) {
    ASSERT_EQ(driver->carController.get(), car->getComponent<CarController>());
    ASSERT_EQ(driver->animator.get(), animator);
    const Quat rest = hands->localRotation();
    EXPECT_EQ(driver->startHandsRot.z, rest.z);

    // Full right: once the controller's steering passes 0.2, about 1.67 degrees a frame to the left.
    steerFor(1, 30);
    ASSERT_GT(steer(), 0.9f);
    EXPECT_NEAR(driver->rotateAmount, -1.6667f, 0.01f);
    const Vec3 axis = hands->forward();
    steerFor(1, 1);
    EXPECT_NEAR(Vec3::dot(hands->forward(), axis), 1.0f, 1e-4f);   // about its own forward axis

    // Past the limit it holds while the wheel stays turned. (The controller eases its steering,
    // so swapping sides always passes through the centred band, where the rig starts back.)
    steerFor(1, 60);
    EXPECT_GE(zOffRest(), driver->HandleTurnLimit);
    const Quat heldRot = hands->localRotation();
    steerFor(1, 20);
    EXPECT_LT(Quat::angle(hands->localRotation(), heldRot), 0.01f);

    // Centred: it eases back to rest.
    steerFor(0, 120);
    ASSERT_LE(std::fabs(steer()), 0.2f);
    EXPECT_LT(Quat::angle(hands->localRotation(), rest), 0.5f);

    steerFor(1, 40);
    EXPECT_GT(Quat::angle(hands->localRotation(), rest), 5.0f);
    EXPECT_TRUE(driver->callMethod("FncResetHandsRot"));
    EXPECT_LT(Quat::angle(hands->localRotation(), rest), 1e-3f);
}

TEST_F(WorldDriver, GoalsFollowThePointsOnlyWhileIkIsActive) {
    GameObject* rightHand = child("RightHandTarget", car, {0.3f, 1.1f, 0.8f});
    GameObject* leftFoot = child("LeftFootTarget", car, {-0.2f, 0.3f, 1.2f});
    rightHand->transform().setLocalRotation(Quat::euler(0, 30, 0));
    driver->IKPoints.RightHand = &rightHand->transform();
    driver->IKPoints.LeftFoot = &leftFoot->transform();
    const AvatarIKGoal all[] = {AvatarIKGoal::RightHand, AvatarIKGoal::LeftHand, AvatarIKGoal::RightFoot,
                                AvatarIKGoal::LeftFoot};

    driver->IkActive = true;
    engine.runFrames(1, kDt);
    for (AvatarIKGoal g : all) {   // every goal at full weight, the empty ones too
        EXPECT_EQ(animator->getIKPositionWeight(g), 1.0f);
        EXPECT_EQ(animator->getIKRotationWeight(g), 1.0f);
    }
    EXPECT_EQ(animator->getIKPosition(AvatarIKGoal::RightHand), rightHand->transform().position());
    EXPECT_LT(Quat::angle(animator->getIKRotation(AvatarIKGoal::RightHand), rightHand->transform().rotation()), 1e-3f);
    EXPECT_EQ(animator->getIKPosition(AvatarIKGoal::LeftFoot), leftFoot->transform().position());
    EXPECT_EQ(animator->getIKPosition(AvatarIKGoal::LeftHand), Vec3{});   // no point: no target

    driver->IkActive = false;   // the animation alone
    engine.runFrames(1, kDt);
    for (AvatarIKGoal g : all) {
        EXPECT_EQ(animator->getIKPositionWeight(g), 0.0f);
        EXPECT_EQ(animator->getIKRotationWeight(g), 0.0f);
    }

    driver->IkActive = true;   // a disabled animator is left alone
    animator->setEnabled(false);
    engine.runFrames(1, kDt);
    EXPECT_EQ(animator->getIKPositionWeight(AvatarIKGoal::RightHand), 0.0f);
}

}  // namespace
