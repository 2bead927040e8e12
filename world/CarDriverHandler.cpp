/*
 * Turns a hands rig from the car's steering value and pins the animated model's hands and feet to
 * target transforms. The references are gathered once at creation; each frame then steps the rig
 * or eases it back, while the animator's IK callback separately sets goal weights and poses.
 */
#include "world/CarDriverHandler.h"

#include "platform/render/render.h"
#include "platform/vehicle/vehicle.h"

#include <algorithm>
#include <cmath>

using namespace platform;

void IKPointsClass::reflect(Fields& f) {
    f("RightHand", RightHand);
    f("LeftHand", LeftHand);
    f("RightFoot", RightFoot);
    f("LeftFoot", LeftFoot);
}

void CarDriverHandler::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("Sensitivity", Sensitivity);
    f("HandleTurnLimit", HandleTurnLimit);
    f("IKPoints", IKPoints);
    f("IkActive", IkActive);
    f("animator", animator);
    f("hands", hands);
    f("startHandsRot", startHandsRot);
    f("rotateAmount", rotateAmount);
    f("carController", carController);
    f.method("FncResetHandsRot", &CarDriverHandler::FncResetHandsRot);
}

void CarDriverHandler::awake() {
    animator = getComponent<Animator>();
    if (Transform* h = hands.get()) startHandsRot = h->localRotation();
    Transform* root = transform().root();
    carController = root ? root->gameObject().getComponent<CarController>() : nullptr;
}

void CarDriverHandler::update() {
    CarController* cc = carController.get();
    Transform* h = hands.get();
    if (!cc || !h) return;
    const float s = cc->steerInput();
    const float dt = Time::deltaTime();
    // The limit compares the z components of quaternions, not degrees: from an identity rest pose,
    // 0.2 is about 23 degrees around z.
    if (s > kSteerDeadZone || s < -kSteerDeadZone) {
        // Past the limit the rig holds, whichever way the wheel is turned, until it is centred again.
        if (std::fabs(h->localRotation().z - startHandsRot.z) < HandleTurnLimit) {
            // With s = 1, Sensitivity 5 and dt = 0.02 the target is -10 and the factor 0.2, so
            // this frame's step is -2 degrees.
            rotateAmount = mathf::lerp(0.0f, s * Sensitivity * -2.0f, std::min(1.0f, dt * 10.0f));
            h->rotate(Vec3{0, 0, rotateAmount}, Space::Self);
        }
    } else {
        // Each frame covers a share of what remains, a tenth at dt = 0.02; the cap stops a long
        // frame from overshooting.
        h->setLocalRotation(Quat::lerp(h->localRotation(), startHandsRot, std::min(1.0f, dt * 5.0f)));
    }
}

void CarDriverHandler::FncResetHandsRot() {
    if (Transform* h = hands.get()) h->setLocalRotation(startHandsRot);
}

void CarDriverHandler::onAnimatorIK(int) {
    Animator* a = animator.get();
    if (!a || !a->enabled()) return;
    static constexpr AvatarIKGoal kGoals[] = {AvatarIKGoal::RightHand, AvatarIKGoal::LeftHand, AvatarIKGoal::RightFoot,
                                              AvatarIKGoal::LeftFoot};
    // Weights are written even when inactive, since the zero is what releases the limbs from their
    // targets.
    const float weight = IkActive ? 1.0f : 0.0f;
    for (AvatarIKGoal g : kGoals) {
        a->setIKPositionWeight(g, weight);
        a->setIKRotationWeight(g, weight);
    }
    if (!IkActive) return;
    // Same order as kGoals, because one index reads both.
    const Ref<Transform>* points[] = {&IKPoints.RightHand, &IKPoints.LeftHand, &IKPoints.RightFoot, &IKPoints.LeftFoot};
    for (size_t i = 0; i < 4; ++i)
        if (Transform* p = points[i]->get()) {
            a->setIKPosition(kGoals[i], p->position());
            a->setIKRotation(kGoals[i], p->rotation());
        }
}
