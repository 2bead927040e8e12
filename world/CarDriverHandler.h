// The driver model inside a car: its hands and feet are pinned to four target
// points through the animator's inverse-kinematics pass, and the `hands` rig
// (steering wheel and hands) turns with the player's steering, within a limit;
// with the steering centred (within +-0.2) it eases back to its rest pose.
//
// Sits on the animated driver model; reads the steering of the car controller
// on the root of its hierarchy. Without a controller it does nothing each
// frame; without an enabled animator its IK pass does nothing.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

namespace platform {
class Animator;
class CarController;
}  // namespace platform

// The four IK targets; any may be empty (that goal keeps weight 1 but gets no target).
struct IKPointsClass {
    platform::Ref<platform::Transform> RightHand, LeftHand, RightFoot, LeftFoot;

    void reflect(platform::Fields& f);
};

class CarDriverHandler : public platform::Behaviour {
public:
    float Sensitivity = 5.0f;                           // turning gain of the hands rig
    float HandleTurnLimit = 0.2f;                       // largest |z - rest z| of the rig's local rotation
    IKPointsClass IKPoints;
    bool IkActive = false;                              // pin hands and feet to the targets
    platform::Ref<platform::Animator> animator;         // taken at creation
    platform::Ref<platform::Transform> hands;           // the rig that turns with the steering
    platform::Quat startHandsRot;                       // rest: the rig's local rotation at creation
    float rotateAmount = 0;                             // the last turning step, degrees
    platform::Ref<platform::CarController> carController;   // on the hierarchy's root, taken at creation

    // Puts the rig back to its rest rotation at once.
    void FncResetHandsRot();

    void reflect(platform::Fields& f) override;
    void awake() override;
    void update() override;
    void onAnimatorIK(int layer) override;

    static constexpr float kSteerDeadZone = 0.2f;   // steering within this counts as centred
};

static_assert(requires(CarDriverHandler d) {
    d.Sensitivity; d.HandleTurnLimit; d.IKPoints.RightHand; d.IkActive; d.animator; d.hands; d.startHandsRot;
    d.rotateAmount; d.carController; d.FncResetHandsRot();
});
