// The player's car: controller on four wheel colliders, chase camera, on-screen
// touch buttons and the global driving model.
//
// CarController reads the driving axes of platform/input each physics step:
// "throttle" (0..1), "brake" (0..1; reverses once the car is nearly stopped),
// "steer" (-1..1, + turns right) and "handbrake" (0..1, locks the rear wheels).
// The driving model is read when the car starts (the game re-creates the car
// to change it) and can be re-applied with applyDrivingModel():
//   Simulator   plain grip, rear-wheel drive, wide steering at speed; no help
//               beyond anti-lock brakes and a wheelspin limiter (a key brakes and
//               throttles all or nothing)
//   SemiArcade  all-wheel drive, more grip and downforce, traction control,
//               yaw stability, steering that narrows to what the tyres can use,
//               a handbrake that slows the rear without locking it
//   Drift       rear-wheel drive, loose rear grip that breaks away under power
//               and the handbrake, counter-steer help, spins held back
// Every model steers slower at speed; the brake key reverses once the car is
// (nearly) at rest, and the throttle brakes while reversing.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RigidBody;
class WheelCollider;
class AudioSource;

enum class DrivingModel { Simulator, SemiArcade, Drift };

namespace vehicle {
void setDrivingModel(DrivingModel m);
DrivingModel drivingModel();                    // default SemiArcade
const char* drivingModelName(DrivingModel m);   // "Simulator", "SemiArcade", "Drift"
}  // namespace vehicle

class CarController final : public Behaviour {
public:
    // Wiring (scene files: the same names). The wheel models are moved to the
    // wheels' poses every frame.
    Ref<WheelCollider> wheelFrontLeft, wheelFrontRight, wheelRearLeft, wheelRearRight;
    Ref<Transform> wheelModelFrontLeft, wheelModelFrontRight, wheelModelRearLeft, wheelModelRearRight;
    Ref<AudioSource> engineSound;           // looping engine clip; pitch and volume follow the revs

    // Tuning.
    float maxMotorTorque = 2200.0f;         // N*m over the driven wheels at low speed
    float maxBrakeTorque = 3500.0f;         // N*m per wheel
    float handbrakeTorque = 6000.0f;        // N*m per rear wheel
    float maxSteerAngle = 34.0f;            // degrees at rest
    float highSpeedSteerAngle = 9.0f;       // degrees at 180 km/h and above (any car)
    float steerSpeed = 3.5f;                // input units per second toward the key's value (at rest; slower at speed)
    float steerReturnSpeed = 6.0f;          // input units per second back to centre
    float topSpeedKmh = 190.0f;
    float reverseTopSpeedKmh = 40.0f;
    float downforce = 3.0f;                 // N per (m/s)^2
    Vec3 centerOfMassOffset{0, -0.35f, 0.05f};   // added to the body's computed centre of mass
    float idleRpm = 900.0f;
    float maxRpm = 7000.0f;
    bool engineOnAtStart = true;

    void startEngine();
    void stopEngine();                      // no drive; brakes held gently
    bool engineRunning() const { return m_engineRunning; }
    // Upright (no pitch or roll), heading +10 degrees about the vertical, 1 unit up, at rest.
    void resetCar();
    float steerInput() const { return m_steer; }     // -1..1, + right (smoothed input)
    float throttleInput() const { return m_throttle; }
    float brakeInput() const { return m_brake; }
    bool frontLeftWheelGrounded() const;
    WheelCollider* frontLeftWheel() const;
    std::array<WheelCollider*, 4> wheels() const;   // FL, FR, RL, RR (entries may be null)
    float speedKmh() const;                 // forward speed, negative when reversing
    float engineRpm() const { return m_rpm; }
    int gear() const { return m_gear; }     // -1 reverse, 1.. forward
    bool reversing() const { return m_reversing; }
    RigidBody* body() const;
    DrivingModel appliedModel() const { return m_model; }
    void applyDrivingModel();               // takes vehicle::drivingModel() now

    void reflect(Fields& f) override;
    void awake() override;
    void start() override;
    void fixedUpdate() override;
    void update() override;

private:
    void applyModel(DrivingModel m);
    void updateEngineSound();
    // The parts of fixedUpdate (vehicle.cpp), in its order.
    struct Motion;
    struct Pedals;
    struct Drive;
    Motion readMotion(RigidBody& rb, const std::array<WheelCollider*, 4>& ws, float dt);
    float steerFrontWheels(const Motion& mo, float steerIn, const std::array<WheelCollider*, 4>& ws);   // degrees
    Drive chooseDrive(const Motion& mo, Pedals& in);   // forward or reverse
    void setTyreGrip(const std::array<WheelCollider*, 4>& ws, float handIn) const;
    void setWheelTorques(const std::array<WheelCollider*, 4>& ws, const Motion& mo, const Drive& d, float handIn) const;
    void calmTumbleInAir(RigidBody& rb, const std::array<WheelCollider*, 4>& ws, float dt) const;
    void applyAntiRoll(RigidBody& rb, const std::array<WheelCollider*, 4>& ws) const;
    void applyStability(RigidBody& rb, const Motion& mo, float steerDeg) const;
    void holdDriftSlide(RigidBody& rb, const Motion& mo) const;
    void updateRevs(const Motion& mo, float drive);

    bool m_engineRunning = false;
    bool m_started = false;
    float m_steer = 0;
    float m_throttle = 0;
    float m_brake = 0;
    float m_handbrake = 0;
    float m_rpm = 0;
    int m_gear = 1;
    bool m_reversing = false;
    DrivingModel m_model = DrivingModel::SemiArcade;
    // Model-dependent values set by applyModel.
    float m_frontDrive = 0.5f;              // share of torque on the front axle
    float m_tractionControl = 0;            // 0..1
    float m_stability = 0;                  // yaw damping, 0..1
    float m_counterSteer = 0;               // 0..1
    float m_gripFront = 1, m_gripRear = 1;
    float m_rearAsymptote = 0.75f;
    float m_modelDownforce = 1;
};

// Follows a target from behind. Modes cycle with nextMode():
//   0 Chase: behind and above (thirdPersonHeight), smooth
//   1 Far: further back and higher
//   2 Hood: on the bonnet, looking ahead (at the target's child "HoodView" when it has one)
//   3 Top: high above, looking down
// thirdPersonHeight is the camera's height above the target along world up;
// reversed-gravity zones set it to -1.7 (under the car) and back to 1.7.
// Disabled (setEnabled(false)) it stays where it is.
// The chase views swing round behind the car at a limited rate (after the way
// the car travels when it slides fast, and holding still while it tumbles), so a
// spin or a crash does not whip the view round; what stands between the car and the
// camera on obstacleMask's layers pulls it in front at once. A change of side of
// thirdPersonHeight (into or out of reversed gravity) moves the view round to the other side
// over about half a second instead of at once, so a car bobbing in and out of a zone's edge
// does not flap it from above to below.
// The fields frame a landscape screen; a narrower one is framed by framingFor.
class ChaseCamera final : public Behaviour {
public:
    Ref<Transform> target;
    float thirdPersonHeight = 1.7f;
    float distance = 6.0f;                  // behind the target in chase mode
    float farDistance = 11.0f;
    float farHeight = 4.0f;
    float lookHeight = 0.8f;                // aims this far above the target's origin
    float followSharpness = 8.0f;           // 1/s
    float fieldOfView = 62.0f;
    float headingSharpness = 4.0f;          // 1/s: how fast the view swings round behind the car
    float maxSwingSpeed = 220.0f;           // degrees per second at most
    float collisionRadius = 0.3f;           // of the sphere cast from the car to the camera
    // What that sphere cast stops at: the layers of the solid scenery a view must not go
    // through. By default the Default layer alone; a game names its own walls' layers.
    LayerMask obstacleMask = LayerMask(1) << layers::kDefault;
    int mode = 0;
    static constexpr int kModeCount = 4;
    static constexpr float kMinClearDistance = 3.0f;   // a wall nearer than this lifts the view
    static constexpr float kSideSharpness = 6.0f;      // 1/s: the swing between above and below the car
    static constexpr float kGroundClearance = 0.4f;    // metres the chase views keep above the ground under them

    // How the views frame a screen of `aspect` (width / height). Aspect 1 and wider: the
    // fields as they are. Narrower, the horizontal view of a square screen is kept: the vertical
    // field of view widens with the height (to kMaxFieldOfView at most), and the chase views
    // pull back, rise and aim ahead of the car, all the way by a 9:16 portrait screen, so the
    // car sits low in the picture with the road ahead above it instead of filling the middle.
    struct Framing {
        float fieldOfView = 0;          // vertical, degrees, of the chase, far and top views
        float hoodFieldOfView = 0;      // of the bonnet view
        float distance = 0, height = 0; // chase view: behind, and above along world up (below under reversed gravity)
        float farDistance = 0, farHeight = 0;
        float lookAhead = 0;            // the chase views aim this far ahead of the car
    };
    Framing framingFor(float aspect) const;
    static constexpr float kMaxFieldOfView = 80.0f;
    static constexpr float kPortraitPullBack = 1.5f;   // metres further back at 9:16
    static constexpr float kPortraitLift = 2.6f;       // metres higher at 9:16
    static constexpr float kPortraitLookAhead = 8.0f;  // metres ahead at 9:16

    void setTarget(Transform* t);
    void nextMode();
    // Moves at once to the current mode's spot (after a target change or a reset).
    void snap();

    void reflect(Fields& f) override;
    void start() override;
    void lateUpdate() override;

private:
    bool placeFor(float dt, bool instant);
    Vec3 viewDirection(Transform& t, float dt, bool instant);
    Vec3 clearOfObstacles(Vec3 from, Vec3 to) const;
    Vec3 m_velocity;
    float m_yaw = 0;                        // of the chase views, degrees
    float m_side = 1;                       // -1 under the car .. 1 above it, easing to thirdPersonHeight's sign
    bool m_snapped = false;
};

// On-screen driving buttons. Each button is a UI object; while the pointer (or a
// touch) is held on it, its axis reads 1 through Input::setVirtualAxis:
// throttle, brake, steer -1 (left) / +1 (right), handbrake. The methods with an
// argument set a button by name (buttons, the console). findVehicles() finds the
// cars in the scene again (after the game re-creates the car).
// The player's size and opacity for them (settings input.touchScale and input.touchOpacity,
// the options menu's) apply each frame: each button grows or shrinks about its centre and
// its images and texts fade, from the look the scene gave them.
class TouchButtons final : public Behaviour {
public:
    Ref<GameObject> throttleButton, brakeButton, leftButton, rightButton, handbrakeButton;

    void findVehicles();
    const std::vector<Ref<CarController>>& vehicles() const { return m_vehicles; }
    void setThrottle(bool down);
    void setBrake(bool down);
    void setLeft(bool down);
    void setRight(bool down);
    void setHandbrake(bool down);

    void reflect(Fields& f) override;
    void start() override;
    void update() override;
    void onDisable() override;

private:
    void publish();
    void applyLook();
    std::vector<Ref<CarController>> m_vehicles;
    // Each button's placement and its graphics' opacity as the scene made them, taken once.
    struct Look {
        Vec2 offsetMin, offsetMax, portraitOffsetMin, portraitOffsetMax;
        std::vector<std::pair<Ref<GameObject>, float>> alphas;
    };
    std::vector<Look> m_looks;
    float m_lookScale = 1, m_lookOpacity = 1;
    bool m_held[5] = {};       // from pointer and touches this frame
    bool m_pressed[5] = {};    // from the set* calls
};

// Registers CarController, ChaseCamera and TouchButtons.
void registerVehicleComponents();

}  // namespace platform
