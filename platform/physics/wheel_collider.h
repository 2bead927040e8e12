// A wheel with suspension and tyre friction, for cars driven by physics.
//
// A WheelCollider sits on a child object of a RigidBody. Its object's origin
// (plus `center`) is the wheel's centre with the suspension fully compressed;
// the suspension extends up to `suspensionDistance` down along the body's up
// axis. Each physics sub-step the wheel casts a ray down (length
// suspensionDistance + radius, ignoring its own body and triggers, hitting the
// layers its object's layer collides with) and pushes the body with:
//  - a suspension force spring * (compression - targetPosition * suspensionDistance)
//    + damper * compression speed, never pulling;
//  - tyre forces along the wheel's forward and sideways directions in the ground
//    plane, limited by the friction curves times the wheel's load; the combined
//    force is held inside the friction ellipse, so a wheel that spins or locks
//    loses side grip.
// Motor torque drives and brake torque stops the wheel (never reversing it).
// steerAngle turns the wheel about the body's up axis: + turns right (toward +x
// when facing +z). A disabled wheel, or one on a kinematic body, does nothing
// and is not grounded.
#pragma once

#include "platform/core/math.h"
#include "platform/physics/physics.h"
#include "platform/scene/scene.h"

namespace platform {

// Grip as a function of slip: rising from (0, 0) to the extremum, then falling to the
// asymptote and flat beyond. Values are force per unit of load (a friction
// coefficient), all multiplied by stiffness.
// Forward slip is the slip ratio (wheel surface speed - ground speed) / ground speed;
// sideways slip is the slip angle in radians.
struct WheelFrictionCurve {
    float extremumSlip = 0.4f;
    float extremumValue = 1.0f;
    float asymptoteSlip = 0.8f;
    float asymptoteValue = 0.5f;
    float stiffness = 1.0f;

    // Grip coefficient at this slip (either sign), stiffness included.
    float evaluate(float slip) const;
    static WheelFrictionCurve forwardDefault() { return {0.4f, 1.0f, 0.8f, 0.5f, 1.0f}; }
    static WheelFrictionCurve sidewaysDefault() { return {0.2f, 1.0f, 0.5f, 0.75f, 1.0f}; }
    void reflect(Fields& f);
};

struct WheelHit {
    Vec3 point;                     // contact point on the ground
    Vec3 normal;                    // ground normal
    Vec3 forwardDir;                // wheel's rolling direction on the ground
    Vec3 sidewaysDir;               // to the wheel's right on the ground
    float force = 0;                // suspension force, N
    float forwardSlip = 0;
    float sidewaysSlip = 0;
    Collider* collider = nullptr;   // what the wheel stands on
};

class WheelCollider final : public Component {
public:
    WheelCollider();
    ~WheelCollider() override;

    // Settings (scene files: the same names).
    Vec3 center;                          // local offset of the wheel centre
    float radius = 0.35f;                 // m
    float suspensionDistance = 0.3f;      // m of travel
    float spring = 35000.0f;              // N/m
    float damper = 4500.0f;               // N*s/m
    float targetPosition = 0.5f;          // rest point along the travel, 0 extended .. 1 compressed
    float mass = 20.0f;                   // kg (spin inertia 0.5 * mass * radius^2)
    float wheelDampingRate = 0.25f;       // spin damping while free
    float forceAppPointDistance = 0.0f;   // tyre forces act this far above the contact point
    WheelFrictionCurve forwardFriction = WheelFrictionCurve::forwardDefault();
    WheelFrictionCurve sidewaysFriction = WheelFrictionCurve::sidewaysDefault();

    // Inputs, read every sub-step.
    float motorTorque = 0;                // N*m, + drives forward
    float brakeTorque = 0;                // N*m, >= 0
    float steerAngle = 0;                 // degrees, + turns right

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);

    bool isGrounded() const { return m_grounded; }
    // Whether a physics step has cast this wheel's ray yet: before that, isGrounded() says
    // nothing about the ground (a car made in this frame reads as airborne).
    bool hasBeenSimulated() const { return m_simulated; }
    // False (hit untouched) when the wheel is in the air.
    bool getGroundHit(WheelHit& hit) const;
    // Centre and rotation of the visible wheel: suspension travel, steering and spin.
    void getWorldPose(Vec3& position, Quat& rotation) const;
    float rpm() const;                     // spin, revolutions per minute (+ rolling forward)
    // Load carried by this wheel's spring at rest share (mass of the body / wheels), kg.
    float sprungMass() const { return m_sprungMass; }
    // Current suspension compression, 0 (extended) .. suspensionDistance.
    float compression() const { return m_compression; }
    RigidBody* attachedRigidbody() const;

    // Fields: the settings above plus "enabled".
    void reflect(Fields& f) override;
    void onAttach() override;
    void onActiveChanged(bool activeAndEnabled) override;
    void onDetach() override;

    // Internal state, advanced by the physics world each sub-step.
    struct SimState;
    SimState& sim() { return *m_sim; }

private:
    friend struct physics_detail::World;
    friend class PhysicsWorld;
    bool m_enabled = true;
    bool m_attached = false;
    bool m_grounded = false;
    bool m_simulated = false;
    float m_compression = 0;
    float m_sprungMass = 0;
    std::unique_ptr<SimState> m_sim;
};

}  // namespace platform
