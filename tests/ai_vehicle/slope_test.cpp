// A struck car frozen about its roll axis, as the traffic templates are, driven by the
// handler's own driving step on a slope in each of the four headings: it pitches with
// the slope and turns with its steering, whichever way it faces.
#include "fixture.h"

#include <cmath>

namespace aicartest {
namespace {

constexpr float kDegToRad = 3.14159265f / 180;

// Runs the handler's driving in the engine's frame as the manager does for a car off
// its lane: the vehicle step each frame, the wheels each physics step.
class Driver final : public Behaviour {
public:
    AICarHandler* h = nullptr;
    void update() override { h->UpdateVehicle(); }
    void fixedUpdate() override { h->TrafficAIFixedUpdate(); }
};

struct Slope : OneCar {
    // A slab whose surface climbs `deg` along `yaw`, under the car's place on its lane.
    GameObject* slope(float yaw, float deg) {
        GameObject* g = GameObject::create("Slope");
        g->setLayer(gamelayers::Road);
        g->transform().setPositionAndRotation({0, -0.5f, 500}, Quat::euler(0, yaw, 0) * Quat::euler(-deg, 0, 0));
        g->addComponent<BoxCollider>()->setSize({80, 1, 80});
        return g;
    }
    void drive() { engine.runFrames(1, kDt); }
};

TEST_F(Slope, ACarFrozenAboutItsRollAxisPitchesAndSteersInEveryHeading) {
    const float slopeDeg = 8;
    body->setConstraints(RigidbodyConstraints::FreezeRotationZ);
    h->gameObject().addComponent<Driver>()->h = h;
    mgr->TrafficActionWhenHit = AH::SmartAIDynamicallyRejoin;
    for (float yaw : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE("heading " + std::to_string(int(yaw)));
        GameObject* ground = slope(yaw + 180, slopeDeg);   // it faces down the slope
        const Vec3 groundUp = ground->transform().rotation() * Vec3::up();
        Transform& t = h->transform();
        // Off its lane and physical, struck from its left, then left to settle.
        t.setPositionAndRotation({0, 1.5f, 500}, Quat::euler(0, yaw, 0));
        body->setKinematic(false);
        body->setUseGravity(true);
        body->setDetectCollisions(true);
        body->setVelocity({});
        body->setAngularVelocity({});
        h->SetWheelCollidersActive(true);
        body->addForce(t.right() * 4.0f, ForceMode::VelocityChange);
        h->Inputs = {};
        for (int f = 0; f < 90; ++f) {
            drive();
        }
        EXPECT_GT(Vec3::dot(t.up(), groundUp), std::cos(2 * kDegToRad)) << "sits on the slope";
        EXPECT_GT(std::abs(t.forward().y), std::sin((slopeDeg - 2) * kDegToRad)) << "pitched with it";

        // Full throttle and full right lock for two seconds: it turns (16 degrees).
        const Vec3 before = t.forward();
        for (int f = 0; f < 120; ++f) {
            h->Inputs.InputAcceleration = 1;
            h->Inputs.InputHorizontal = 1;
            drive();
        }
        const float turned = Vec3::angle(Vec3(before.x, 0, before.z), Vec3(t.forward().x, 0, t.forward().z));
        EXPECT_GT(turned, 10.0f) << "steered";
        EXPECT_GT(Vec3::dot(t.up(), groundUp), std::cos(5 * kDegToRad)) << "still on its wheels";
        destroy(ground);
    }
}

}  // namespace
}  // namespace aicartest
