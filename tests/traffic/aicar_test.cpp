// The AI car's set-up, detachment from its lane, wheel colliders, reset and
// the return to the lane of a struck car once it is far away.
#include "fixture.h"

namespace traffictest {
namespace {

using AH = TrafficLaneManager::ActionWhenHit;

// Holds one car half-way along a straight lane of 1000 units running towards +z. The raw pointers
// are borrowed from the car's record, and SetUp fetches them anew for each test.
struct AICar : Traffic {
    int id = -1;
    AICarHandler* h = nullptr;
    RigidBody* body = nullptr;

    // The order matters: the lane has to exist before the map is activated, and the map has to be
    // active before a car is spawned. Progress 0.5 of 1000 units is z = 500, so the player stands
    // 5 units beside the car before the first frame measures how far away it is.
    void SetUp() override {
        Traffic::SetUp();
        const int r = road();
        lane(r, {0, 0, 0}, {0, 0, 1000});
        activate();
        player->transform().setPosition({5, 0, 500});
        id = spawnAt(r, 0, 0.5f);
        frames(1);   // near: mode 0, kinematic on its lane
        h = car(id).CarHandler.get();
        body = car(id).VehicleRigidbody.get();
        ASSERT_NE(h, nullptr);
        ASSERT_NE(body, nullptr);
    }
};

TEST_F(AICar, SetupWiresTheRecordBodyHazardsAndSavedMaterials) {
    EXPECT_EQ(h->SelfVehicleData, &car(id));
    EXPECT_EQ(h->SelfRigidbody.get(), body);
    auto* ref = car(id).VehicleObj->getComponent<VehicleRefData>();
    EXPECT_EQ(h->HazardsActiveTransform.get(), ref->HazardLightsOn.get());
    EXPECT_EQ(h->HazardsDisabledTrasform.get(), ref->HazardLightsOff.get());
    EXPECT_EQ(h->HazardsActivePos, Vec3(0, 1, -2));
    EXPECT_EQ(h->Config.FrontWheelsInitalRotations.size(), 2u);
    EXPECT_EQ(h->Config.RearWheelsInitialRotations.size(), 2u);
    ASSERT_EQ(h->VehicleBodyMaterials.size(), 1u);
    EXPECT_EQ(h->VehicleBodyMaterials[0]->name(), "paint");
    EXPECT_EQ(ref->ColliderObj->name(), "Collider");
    EXPECT_TRUE(body->isKinematic());
    EXPECT_FALSE(h->CacheIsWheelColliderActive);   // on its lane the wheels are off
}

TEST_F(AICar, DetachFollowsTheManagersActionWhenHit) {
    struct Case {
        AH action;
        bool onRoad, kinematic, gravity, hazards, interpolate;
    };
    const Case cases[] = {
        {AH::NothingIgnoreCollisions, true, true, false, false, true},
        {AH::StopBecomePhysical, false, false, true, true, false},
        {AH::SmartAIDynamicallyRejoin, false, false, true, false, true},
    };
    // Every case starts from the same on-lane state, set back by hand, because the case before may
    // have left the car detached with its wheels on.
    for (const Case& c : cases) {
        car(id).SetIsOnRoad(true);
        body->setKinematic(true);
        body->setUseGravity(false);
        body->setInterpolate(true);
        h->SetHazardsActive(false);
        h->SetWheelCollidersActive(false);
        mgr->TrafficActionWhenHit = c.action;
        h->DetachVehicleFromRails();
        const int n = int(c.action);
        EXPECT_EQ(car(id).IsOnRoad(), c.onRoad) << n;
        EXPECT_EQ(body->isKinematic(), c.kinematic) << n;
        EXPECT_EQ(body->useGravity(), c.gravity) << n;
        EXPECT_EQ(h->IsHazardsActive, c.hazards) << n;
        EXPECT_EQ(body->interpolate(), c.interpolate) << n;
        EXPECT_EQ(h->CacheIsWheelColliderActive, !c.onRoad) << n;
        EXPECT_EQ(h->Config.FrontWheels[0]->enabled(), !c.onRoad) << n;
    }
    log::Capture cap;
    // The last case left the car on its lane or off it depending on the table, so it is put back
    // first; an action value with no handling of its own must log and leave it there.
    car(id).SetIsOnRoad(true);
    mgr->TrafficActionWhenHit = AH(7);
    h->DetachVehicleFromRails();
    EXPECT_TRUE(cap.contains("This TrafficLaneManager action when hit does is not setup on how to handle a collision!"));
    EXPECT_TRUE(car(id).IsOnRoad());

    h->IsDestroyed = true;   // a destroyed car stays as it is
    // This action took the car off its lane in the table above, so staying on it now shows that
    // the destroyed flag stops the detachment.
    mgr->TrafficActionWhenHit = AH::StopBecomePhysical;
    h->DetachVehicleFromRails();
    EXPECT_TRUE(car(id).IsOnRoad());
}

TEST_F(AICar, WheelCollidersFollowTheCacheOnlyWhenItChanges) {
    // A fresh handler's cache is on, so asking for on changes nothing.
    for (auto& w : h->Config.RearWheels) w->setEnabled(false);
    // The colliders were just switched off directly, so with the cache saying on, a request for on
    // returns without touching them.
    h->CacheIsWheelColliderActive = true;
    h->SetWheelCollidersActive(true);
    EXPECT_FALSE(h->Config.RearWheels[0]->enabled());
    h->SetWheelCollidersActive(false);
    for (auto& w : h->Config.FrontWheels) EXPECT_FALSE(w->enabled());
    h->SetWheelCollidersActive(true);
    for (auto& w : h->Config.FrontWheels) EXPECT_TRUE(w->enabled());
    for (auto& w : h->Config.RearWheels) EXPECT_TRUE(w->enabled());
}

TEST_F(AICar, ResetRestoresMaterialsOnlyForADestroyedCar) {
    MeshRenderer* r = h->VehicleBodyRenderer.get();
    const auto burnt = Material::create(Color::black(), "burnt");
    GameObject* smoke = child(car(id).VehicleObj.get(), "Smoke");
    h->SmokeParticles = Ref<ParticleSystem>(smoke->addComponent<ParticleSystem>());
    r->setMaterials({burnt});
    h->VehicleHealth = 0.2f;
    h->SetHazardsActive(true);
    h->ResetVehicle();
    EXPECT_EQ(r->materials()[0], burnt);   // never destroyed: materials stay
    EXPECT_EQ(h->VehicleHealth, 1.0f);
    EXPECT_FALSE(h->IsHazardsActive);
    // The two objects trade places: the lit one moves to the disabled position and the unlit one
    // to the position where the light shows.
    EXPECT_EQ(h->HazardsActiveTransform->localPosition(), h->HazardsDisabledPos);
    EXPECT_EQ(h->HazardsDisabledTrasform->localPosition(), h->HazardsActivePos);
    EXPECT_TRUE(smoke->isDestroying());

    // Setting the flag by hand is enough: the reset clears it and puts back the "paint" material
    // saved at set-up.
    h->IsDestroyed = true;
    h->ResetVehicle();
    EXPECT_FALSE(h->IsDestroyed);
    EXPECT_EQ(r->materials()[0]->name(), "paint");
}

TEST_F(AICar, TicksBlinkHazardsBurnDownAndFreezeADestroyedCar) {
    engine.runFrames(1);   // the ticks read the frame's step time
    h->SetHazardsActive(true);
    EXPECT_EQ(h->HazardsActiveTransform->localPosition(), h->HazardsActivePos);
    h->VehicleHealth = 0;
    for (int i = 0; i < 70; ++i) h->TrafficAIUpdate();   // outside a frame the step time is the frame delta
    EXPECT_LT(h->VehicleHealth, 0.0f);
    EXPECT_TRUE(h->HazardsCurrentlyActive || h->TimeSinceHazardsChanged > 0);

    h->IsDestroyed = true;
    // The throttle starts above zero so that the zero read afterwards proves the destroyed tick
    // overwrote it. Health must stay exactly equal, as a destroyed car stops burning down.
    h->Inputs.InputAcceleration = 0.7f;
    const float health = h->VehicleHealth;
    h->TrafficAIUpdate();
    EXPECT_EQ(h->Inputs.InputAcceleration, 0.0f);
    EXPECT_EQ(h->Inputs.InputBrake, 1.0f);
    EXPECT_TRUE(h->Inputs.IsHandbrakeActive);
    EXPECT_EQ(h->VehicleHealth, health);

    log::Capture cap;
    h->RestorePlayerVelocity();
    EXPECT_TRUE(cap.contains("Developer notice! Call RestorePlayerVelocity in your vehicle script here!"));
    // The result is the angle turned by half a circle and brought into -180 to 180: 725 is 5 after
    // two full turns, and 5 - 180 = -175.
    EXPECT_FLOAT_EQ(h->FixDegrees(30), -150.0f);
    EXPECT_FLOAT_EQ(h->FixDegrees(-30), 150.0f);
    EXPECT_FLOAT_EQ(h->FixDegrees(725), -175.0f);
}

TEST_F(AICar, AStruckCarThatBecomesFarReappearsOnItsLaneRepaired) {
    mgr->TrafficActionWhenHit = AH::StopBecomePhysical;
    const float struckAt = entry(id)->VehicleProgress;
    h->DetachVehicleFromRails();
    h->VehicleHealth = 0.3f;
    // Sixty frames of 1/60 s use up one second of the distance check's five.
    frames(60);
    EXPECT_FALSE(car(id).IsOnRoad());
    EXPECT_EQ(entry(id)->VehicleProgress, struckAt);   // frozen while physical
    // The car was struck near z = 500, so the player is now about 3500 units away, but the car
    // stays detached until the running check expires.
    player->transform().setPosition({5, 0, -3000});
    int steps = 0;
    while (!car(id).IsOnRoad() && steps < 400) {   // the 5 s distance check of mode 0 runs out
        frames(1);
        ++steps;
    }
    EXPECT_TRUE(car(id).IsOnRoad());
    // Five seconds less the one already spent leaves about 240 steps. The cap of 400 steps, about
    // 6.7 s, ends the loop if the car does not return.
    EXPECT_NEAR(steps * kDt, 4.0f, 0.1f);
    EXPECT_EQ(h->VehicleHealth, 1.0f);
    EXPECT_TRUE(body->isKinematic());
    EXPECT_FALSE(body->useGravity());
    EXPECT_EQ(entry(id)->CalculationMode, 3);
    // It returns at the progress where it was struck, not where physics left the body.
    EXPECT_EQ(entry(id)->VehicleProgress, struckAt);
    frames(30);   // and drives on from there
    EXPECT_GT(entry(id)->VehicleProgress, struckAt);
}

}  // namespace
}  // namespace traffictest
