// The physical driving of a struck car: the bearing and steering of
// AIInputCalculation, the vision fan, the reversing timeline, brakes and wheels,
// and the hand-over back to the lane (with the mends for a path of one corner, a
// published list without a waypoint, and the wait for a lane under the car).
#include "fixture.h"
#include "common/layers.h"

namespace aicartest {
namespace {

struct Driving : OneCar {
    void SetUp() override {
        OneCar::SetUp();
        engine.runFrames(1, kDt);   // the operations read the frame's step time
        h->transform().setPosition({0, 0, 0});
        body->setPosition({0, 0, 0});
        h->RaycastHitDistance.assign(4, -1.0f);
    }
    void face(float yaw) { h->transform().setEulerAngles({0, yaw, 0}); }
};

TEST_F(Driving, BearingSteersTowardTheTargetAndThrottleFallsWithSteeringAtSpeed) {
    struct Case {
        float yaw;
        Vec3 target;
        float speed, steer, throttle;
    };
    const Case cases[] = {
        {0, {0, 0, 10}, 0, 0, 1},              // straight ahead
        {0, {10, 0, 0}, 0, 1, 1},              // right: full lock
        {0, {-10, 0, 0}, 0, -1, 1},            // left
        {0, {10 * 0.17365f, 0, 10 * 0.98481f}, 0, 0.5f, 1},   // 10 degrees right of a 20 degree lock
        {90, {0, 0, 10}, 0, -1, 1},            // facing +x, the target lies to the left
        {90, {10, 0, 0}, 20, 0, 1},
        {0, {0, 0, -10}, 0, 1, 1},             // behind: 180 degrees, full lock
        {0, {10, 0, 0}, 40, 1, 0},             // full lock at half the top speed: no throttle
        {0, {10, 0, 0}, 60, 1, -0.5f},         // faster: braking
        {0, {0, 0, 10}, 90, 0, 0},             // above the top speed: never throttle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.target.x << "," << c.target.z << " at " << c.speed);
        face(c.yaw);
        h->Inputs = {};
        h->Inputs.Speed = c.speed;
        float d = 0;
        h->AIInputCalculation({0, 0, 0}, c.target, d);
        EXPECT_NEAR(d, 10, 1e-3f);
        EXPECT_NEAR(h->Inputs.InputHorizontal, c.steer, 2e-3f);
        EXPECT_NEAR(h->Inputs.InputAcceleration, c.throttle, 2e-3f);
    }
}

TEST_F(Driving, TheVisionFanSlowsForTheCentreRayAndSteersAwayFromTheSides) {
    struct Case {
        std::vector<float> rays;   // -40, -20, 0, +20 degrees
        float speedFactor, horizontal;
        bool blocked;
    };
    const Case cases[] = {
        {{-1, -1, -1, -1}, 1, 0, false},
        {{5, -1, -1, -1}, 1, 0.1f, false},       // far left ray: +0.1
        {{-1, 5, -1, -1}, 1, 0.6f, false},       // near left ray: +0.6
        {{-1, -1, -1, 5}, 1, -0.6f, false},      // right ray: -0.6
        {{-1, -1, 12, -1}, 0.3f, -0.15f, false}, // centre at 12 m: slower, pushed to its lean (left)
        {{-1, -1, 5, -1}, 0.1f, -0.208f, true},  // 3.75-7.5 m: factor 0 (0.1 after the clamp), blocked
        {{-1, -1, 2, -1}, 0.1f, -0.233f, true},  // nearer: negative before the clamp
    };
    face(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rays[0] << "," << c.rays[1] << "," << c.rays[2] << "," << c.rays[3]);
        h->Inputs = {};
        h->Inputs.Speed = 20;
        h->RaycastHitDistance = c.rays;
        float d = 0;
        h->AIInputCalculation({0, 0, 0}, {0, 0, 10}, d);
        EXPECT_NEAR(h->Inputs.RaycastSpeedAdjustment, c.speedFactor, 2e-3f);
        EXPECT_NEAR(h->Inputs.RaycastHorizontalAdjustment, c.horizontal, 2e-3f);
        EXPECT_EQ(h->Inputs.WantToReverseTimer > 0, c.blocked);
    }
}

TEST_F(Driving, ABlockedCarReversesAfterTwoSecondsForFiveMoreAndThenCoolsDown) {
    face(0);
    h->Inputs = {};
    h->Inputs.InputAcceleration = 1;   // wants to go, is not moving: blocked
    float d = 0;
    const Vec3 target{3, 0, 10};
    int ticks = 0;
    while (!h->Inputs.WantToReverse && ticks < 1000) {
        h->AIInputCalculation({0, 0, 0}, target, d);
        ++ticks;
    }
    EXPECT_NEAR(ticks * kDt, 2.0f, 0.02f);
    EXPECT_EQ(h->Inputs.WantToReverseTimer, 5.0f);
    EXPECT_EQ(h->Inputs.InputAcceleration, -0.2f);
    EXPECT_LT(h->Inputs.InputHorizontal, 0);   // the target is to the right: wheels turned the other way
    // Backing off (the body rolling back at 5 mph), no longer blocked (no throttle
    // demand): the timer runs down over 5 s.
    body->setKinematic(false);
    body->setVelocity(h->transform().forward() * -2.2f);
    ticks = 0;
    while (h->Inputs.WantToReverse && ticks < 1000) {
        h->AIInputCalculation({0, 0, 0}, target, d);
        ++ticks;
    }
    EXPECT_NEAR(ticks * kDt, 5.0f, 0.05f);
    EXPECT_EQ(h->Inputs.WantToReverseTimer, -8.0f);
    EXPECT_GT(h->Inputs.InputHorizontal, 0);
    // Unblocked, the cooldown relaxes toward 0 by the step time.
    h->AIInputCalculation({0, 0, 0}, target, d);
    EXPECT_NEAR(h->Inputs.WantToReverseTimer, -8.0f + kDt, 1e-4f);
}

// A reverse that does not get the car moving (its back against a wall) ends after a
// second, without the cool-down: blocked ahead still, it reverses again 2 s later.
TEST_F(Driving, AReverseThatDoesNotMoveTheCarEndsAfterASecondWithoutTheCoolDown) {
    face(0);
    body->setKinematic(false);
    body->setVelocity({});
    h->Inputs = {};
    const Vec3 target{3, 0, 10};
    float d = 0;
    auto ticksUntil = [&](bool reversing) {
        int ticks = 0;
        while (h->Inputs.WantToReverse != reversing && ticks < 1000) {
            h->Inputs.InputAcceleration = std::max(h->Inputs.InputAcceleration, 0.1f);   // pressing on: blocked
            h->AIInputCalculation({0, 0, 0}, target, d);
            ++ticks;
        }
        return ticks * kDt;
    };
    EXPECT_NEAR(ticksUntil(true), 2.0f, 0.02f);
    EXPECT_NEAR(ticksUntil(false), AICarHandler::kStuckReverseSeconds, 0.02f);
    EXPECT_EQ(h->Inputs.WantToReverseTimer, 0.0f);
    EXPECT_NEAR(ticksUntil(true), 2.0f, 0.02f);
}

// Runs a struck car's driving in the engine's frame toward a point ahead, as the handler
// does for a car on its way back: the inputs and the vehicle step each frame, the wheels
// each physics step.
class ToTarget final : public Behaviour {
public:
    AICarHandler* h = nullptr;
    Vec3 target;
    void update() override {
        float d = 0;
        h->AIInputCalculation(h->transform().position(), target, d);
        h->UpdateVehicle();
    }
    void fixedUpdate() override { h->TrafficAIFixedUpdate(); }
};

// A car against a wall backs out of it after two seconds, for five, and never faster
// backward than its MaxReverseSpeed; with the shipped hatchback's mass, grip, wheels and
// force (the lightest template, so the quickest to reverse).
TEST_F(Driving, ACarBackingOutOfABlockageStaysUnderItsReverseSpeed) {
    mgr->TrafficActionWhenHit = AH::SmartAIDynamicallyRejoin;
    player->transform().setPosition({5, 0, 0});   // near: the manager drives it
    GameObject* ground = GameObject::create("Ground");
    ground->setLayer(gamelayers::Road);
    ground->transform().setPosition({0, -0.5f, 0});
    ground->addComponent<BoxCollider>()->setSize({200, 1, 200});
    GameObject* wall = GameObject::create("Wall");
    wall->transform().setPosition({0, 1, 3.5f});
    wall->addComponent<BoxCollider>()->setSize({6, 2, 1});
    body->setMass(1100);
    h->Config.ForceAmount = 5500;
    h->Config.MaxSpeed = 45;
    h->Config.ForwardStiffness = 1.4f;
    h->Config.SidewaysStiffness = 1.8f;
    for (const auto& w : h->Config.FrontWheels) w->radius = 0.34f, w->suspensionDistance = 0.25f;
    for (const auto& w : h->Config.RearWheels) w->radius = 0.34f, w->suspensionDistance = 0.25f;
    EXPECT_EQ(h->Config.MaxReverseSpeed, 15.0f);
    h->TimeSinceLastImpact = 1;
    h->DebugBringOffRoad();
    ASSERT_FALSE(car(id).IsOnRoad());
    h->transform().setPositionAndRotation({0, 0.6f, 0}, Quat::identity());
    body->setPosition({0, 0.6f, 0});
    body->setVelocity({});
    h->Inputs = {};
    h->Inputs.InputAcceleration = 1;
    auto* drive = h->gameObject().addComponent<ToTarget>();
    drive->h = h;
    drive->target = {0, 0, 200};
    float backwardMax = 0;
    bool reversed = false;
    for (int f = 0; f < int(9 / kDt); ++f) {
        engine.runFrames(1, kDt);
        reversed |= h->Inputs.WantToReverse;
        backwardMax = std::max(backwardMax, -Vec3::dot(body->velocity(), h->transform().forward()) * 2.23694f);
    }
    EXPECT_TRUE(reversed);
    EXPECT_GT(backwardMax, 10.0f) << "it backed out";
    EXPECT_LE(backwardMax, h->Config.MaxReverseSpeed + 1.0f);
    destroy(wall);
    destroy(ground);
}

TEST_F(Driving, BrakesTorqueSteeringAndFrictionReachTheWheels) {
    AICarVehicleConfig& c = h->Config;
    AICarInputs& in = h->Inputs;
    // Braking against the motion: brake on, Slip down to 0.35 (stiffer tyres).
    in = {};
    in.Speed = 20;
    in.InputAcceleration = -0.5f;
    in.InputHorizontal = 1;
    c.Slip = 1;
    body->setKinematic(false);
    h->UpdateVehicle();
    EXPECT_EQ(in.InputBrake, 1.0f);
    EXPECT_EQ(c.Slip, 0.35f);
    EXPECT_FALSE(in.IsHandbrakeActive);
    EXPECT_NEAR(in.WantedRPM, -0.5f * 5500 * 0.1f, 1e-2f);
    for (int i = 0; i < 60; ++i) h->UpdateFrontWheels();
    for (const auto& w : c.FrontWheels) {
        EXPECT_NEAR(w->steerAngle, 18.0f, 1e-3f);   // the steering factor stays at 0.9
        EXPECT_EQ(w->brakeTorque, 5500.0f);
        EXPECT_NEAR(w->forwardFriction.stiffness, c.ForwardStiffness / 0.35f, 1e-4f);
    }
    // The rear wheels: the first takes the demand, braking zeroes it for the next.
    in.WantedRPM = -275;
    h->UpdateRearWheels();
    EXPECT_EQ(c.RearWheels[0]->motorTorque, -275.0f);
    EXPECT_EQ(c.RearWheels[1]->motorTorque, 0.0f);
    EXPECT_NEAR(c.Slip, 0.35f + (1 - 0.35f) * 0.002f * 2, 1e-4f);   // creeps back toward 1
    // Full reverse demand at speed: the handbrake locks the rear wheels only.
    in.InputAcceleration = -1;
    in.Speed = 40;
    h->UpdateVehicle();
    EXPECT_TRUE(in.IsHandbrakeActive);
    h->UpdateFrontWheels();
    EXPECT_EQ(c.FrontWheels[0]->brakeTorque, 0.0f);
    // Drag relaxes toward 1 and scales the body's drag.
    c.Drag = 3;
    h->UpdateVehicle();
    EXPECT_NEAR(body->drag(), 3 * c.RigidbodyDrag, 1e-5f);
    EXPECT_LT(c.Drag, 3.0f);
}

TEST_F(Driving, TheVisionFanSweepsOneSphereCastPerTick) {
    face(0);
    h->RaycastHitDistance.clear();
    h->CurRaycastId = 0;
    // A wall 8 m ahead on the obstacle layer; only the centre ray (0 degrees) meets it.
    GameObject* wall = GameObject::create("Wall");
    wall->setLayer(gamelayers::Obstacle);
    wall->addComponent<BoxCollider>()->setSize({3, 3, 1});
    wall->transform().setPosition({0, 0, 9.5f});
    mgr->ObstacleLayer = 1u << gamelayers::Obstacle;
    engine.runFrames(1, kDt);
    h->transform().setPosition({0, 0, 0});
    for (int i = 0; i < 4; ++i) h->UpdateRaycasts();
    ASSERT_EQ(h->RaycastHitDistance.size(), 4u);
    EXPECT_EQ(h->CurRaycastId, 0);
    EXPECT_EQ(h->RaycastHitDistance[0], -1.0f);
    EXPECT_EQ(h->RaycastHitDistance[1], -1.0f);
    EXPECT_NEAR(h->RaycastHitDistance[2], 8.0f, 0.1f);
    EXPECT_EQ(h->RaycastHitDistance[3], -1.0f);
}

struct HandOver : Driving {
    void SetUp() override {
        Driving::SetUp();
        mgr->TrafficActionWhenHit = AH::SmartAIDynamicallyRejoin;
        h->TimeSinceLastImpact = 1;
        h->DebugBringOffRoad();
        ASSERT_FALSE(car(id).IsOnRoad());
        h->SetHazardsActive(true);
        car(id).LastTargetPosition = {0, 0, 400};   // its entry, far away
    }
    void expectOnLane() {
        EXPECT_TRUE(car(id).IsOnRoad());
        EXPECT_TRUE(body->isKinematic());
        EXPECT_FALSE(h->IsHazardsActive);
        EXPECT_FALSE(h->CacheIsWheelColliderActive);
        EXPECT_FALSE(h->PathData.HasPathGenerated);
        EXPECT_EQ(h->TimeSinceLastImpact, 0.1f);
    }
};

TEST_F(HandOver, WithoutAPathTheInputsStayAndAReachedDestinationPutsTheCarBack) {
    h->Inputs.InputAcceleration = 0.4f;
    h->UpdateAIInputs();
    EXPECT_EQ(h->Inputs.InputAcceleration, 0.4f);   // rolls on
    EXPECT_FALSE(car(id).IsOnRoad());
    h->PathData.HasPathGenerated = true;
    h->PathData.HasReachedDestination = true;
    h->UpdateAIInputs();
    expectOnLane();
}

TEST_F(HandOver, APublishedListWithoutAWaypointIsNotFollowed) {
    h->PathData.HasPathGenerated = true;
    h->PathData.GeneratedPath.clear();
    h->Inputs.InputHorizontal = 0.3f;
    h->UpdateAIInputs();
    EXPECT_FALSE(car(id).IsOnRoad());
    EXPECT_FALSE(h->PathData.Path.has_value());
    EXPECT_EQ(h->Inputs.InputHorizontal, 0.3f);
}

TEST_F(HandOver, APathOfOneCornerIsPassedOnTheWayAndSteeredAtOnTheLastWaypoint) {
    AICarVehicleData& d = h->PathData;
    d.HasPathGenerated = true;
    d.GeneratedPath = {{0, 0, 100}, {0, 0, 200}};
    d.CurPathId = 0;
    d.Path = NavMeshPath{};
    d.Path->status = NavMeshPathStatus::Complete;
    d.Path->corners = {{0, 0, 100}};
    d.CornerId = 1;
    h->UpdateAIInputs();   // on waypoint 0: go on to the next one
    EXPECT_EQ(d.CurPathId, 1);
    EXPECT_FALSE(d.Path.has_value());
    d.Path = NavMeshPath{};
    d.Path->status = NavMeshPathStatus::Complete;
    d.Path->corners = {{0, 0, 200}};
    d.CornerId = 1;
    h->Inputs.InputHorizontal = 0.7f;
    h->UpdateAIInputs();   // on the last: the car steers at the waypoint itself, straight ahead
    EXPECT_FALSE(d.HasReachedDestination);
    EXPECT_FALSE(car(id).IsOnRoad());
    EXPECT_NEAR(h->Inputs.InputHorizontal, 0.0f, 1e-3f);
}

// Within reach of its entry or of its plan's end, a car with no lane under it drives on
// (it asks for a lane place each tick); after kHandBackPatience seconds it asks for its
// last place, and the manager's answer after its pass hands it back: at the lane point
// beside it when one lies within LanePlaceLastReach (its entry had driven on 400 m), at
// its entry's place when none does.
TEST_F(HandOver, WithinReachWithoutALaneUnderItTheCarDrivesOnThenGoesToTheNearestLanePlace) {
    struct Case {
        float x;      // the car beside the lane along z at x = 0
        bool beside;  // handed back beside it, not at its entry
    };
    for (const Case& c : {Case{20, false}, Case{5, true}}) {
        SCOPED_TRACE(c.x);
        if (car(id).IsOnRoad()) {
            h->TimeSinceLastImpact = 1;
            h->DebugBringOffRoad();
            car(id).LastTargetPosition = {0, 0, 400};
        }
        h->SecondsWithinReach = 0;
        // Its entry has driven on to 400 m meanwhile.
        for (TrafficRoadData& r : mgr->ActiveMapTrafficData->RoadData)
            for (TrafficLaneData& l : r.Lanes)
                for (AIVehicleLaneData& e : l.ActiveAIVehicles)
                    if (e.VehicleID == int32_t(id)) e.VehicleProgress = 0.4f;
        h->transform().setPosition({c.x, 0, 0});
        body->setPosition({c.x, 0, 0});
        AICarVehicleData& d = h->PathData;
        d.HasPathGenerated = true;
        d.HasReachedDestination = false;
        d.GeneratedPath = {{c.x, 0, 10}};   // the plan's end 10 m ahead, the mesh path to it known
        d.Path = NavMeshPath{};
        d.Path->status = NavMeshPathStatus::Complete;
        d.Path->corners = {{c.x, 0, 0}, {c.x, 0, 10}};
        d.CornerId = 1;
        h->SecondsOffLane = 5;
        int ticks = 0;
        while (h->SecondsWithinReach < AICarHandler::kHandBackPatience && ticks < 2000) {
            h->UpdateAIInputs();
            ++ticks;
        }
        EXPECT_NEAR(ticks * kDt, AICarHandler::kHandBackPatience, 0.05f);
        EXPECT_FALSE(car(id).IsOnRoad()) << "only the manager's answer hands it back";
        body->setPosition({c.x, 0, 0});
        mgr->RunFrameWork(kDt);
        expectOnLane();
        EXPECT_TRUE(d.HasReachedDestination);
        const Vec3 at = car(id).LastTargetPosition;
        if (c.beside) EXPECT_LT(Vec2(at.x, at.z).length(), 1.5f) << at.x << " " << at.z;
        else EXPECT_GT(at.z, 100.0f) << "at its entry's place";
    }
}

// A burning car (health at or below 0) is never handed back by the handler, however it
// would have been reached; a damaged car that is not burning is.
TEST_F(HandOver, ABurningCarIsNotHandedBackToItsLane) {
    struct Case {
        const char* how;
        float health;
        bool back;
    };
    const Case cases[] = {{"flag", 0.1f, true},  {"flag", 0.0f, false},  {"entry", 0.1f, true},
                          {"entry", -0.2f, false}, {"waypoint", 0.1f, true}, {"waypoint", 0.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " at health " + std::to_string(c.health));
        h->ResetVehicle();
        h->VehicleHealth = c.health;
        h->TimeSinceLastImpact = 1;
        h->DebugBringOffRoad();
        ASSERT_FALSE(car(id).IsOnRoad());
        AICarVehicleData& d = h->PathData;
        d.HasPathGenerated = true;
        d.HasReachedDestination = std::string(c.how) == "flag";
        d.GeneratedPath = {{0, 0, 300}};
        d.Path.reset();
        car(id).LastTargetPosition = {0, 0, 400};
        if (std::string(c.how) == "entry") car(id).LastTargetPosition = {2, 0, 0};   // its entry beside it
        if (std::string(c.how) == "waypoint") d.GeneratedPath = {{0, 0, 10}};     // the plan's end within reach
        // Within reach with no lane under it, a car that is not burning waits out its
        // patience before it goes to its entry's place.
        const int ticks = std::string(c.how) == "flag" ? 1 : int(AICarHandler::kHandBackPatience / kDt) + 2;
        for (int t = 0; t < ticks && !car(id).IsOnRoad(); ++t) h->UpdateAIInputs();
        EXPECT_EQ(car(id).IsOnRoad(), c.back);
        if (c.back) expectOnLane();
        else EXPECT_FALSE(body->isKinematic());
    }
}

TEST_F(HandOver, CornersAdvanceWithinReachButNeverOnTheLastWaypoint) {
    AICarVehicleData& d = h->PathData;
    d.HasPathGenerated = true;
    d.GeneratedPath = {{0, 0, 100}, {0, 0, 300}};
    d.Path = NavMeshPath{};
    d.Path->status = NavMeshPathStatus::Complete;
    d.Path->corners = {{0, 0, 0}, {0, 0, 10}, {0, 0, 100}};
    d.CornerId = 1;
    h->UpdateAIInputs();   // 10 m from corner 1, within the 15 m reach
    EXPECT_EQ(d.CornerId, 2);
    h->UpdateAIInputs();   // 100 m from corner 2: steers at it
    EXPECT_EQ(d.CornerId, 2);
    h->transform().setPosition({0, 0, 95});
    body->setPosition({0, 0, 95});
    h->UpdateAIInputs();   // past the last corner of waypoint 0's path: the next waypoint
    EXPECT_EQ(d.CurPathId, 1);
    EXPECT_FALSE(d.Path.has_value());
    // On the last waypoint the corner stays however near it is.
    d.Path = NavMeshPath{};
    d.Path->status = NavMeshPathStatus::Complete;
    d.Path->corners = {{0, 0, 95}, {0, 0, 100}, {0, 0, 300}};
    d.CornerId = 1;
    h->UpdateAIInputs();
    EXPECT_EQ(d.CornerId, 1);
    // Within reach of the last waypoint itself (the lane position planned for) it drives on
    // toward it, as no lane runs under it here.
    h->transform().setPosition({0, 0, 290});
    body->setPosition({0, 0, 290});
    h->UpdateAIInputs();
    EXPECT_FALSE(car(id).IsOnRoad());
    EXPECT_GT(h->SecondsWithinReach, 0.0f);
}

}  // namespace
}  // namespace aicartest
