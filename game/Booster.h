// Stunt scoring on the player's car: counts airborne frames and the height
// reached, shows them live on the gameplay HUD, keeps the best values in the
// store ("BigAir", "HighJump") and shows the new-best panel for two seconds
// after a landing that beat a best. Also reacts to trigger zones tagged
// "Booster" (a 10 m/s push along the motion) and "GravityTrigger" (gravity
// reversed while inside).
//
// A reset, a put-back on the lane or the water respawn lifts or moves the car
// (the gameplay controller counts each one; update() sees the count change and
// calls NoteLift): the airborne spell that begins with it, or is under way when
// it comes, scores nothing, so no record, no text and no coins; the hold ends
// once the car has stood on its wheels a little while.
//
// Sits on every drivable car template next to the rigid body and the car
// controller; reads the gameplay controller through GameManager::instance.
#pragma once

#include "platform/scene/scene.h"

#include <cstdint>
#include <string>

namespace platform {
class RigidBody;
class ChaseCamera;
class Text;
class WheelCollider;
}  // namespace platform

class Booster : public platform::Behaviour {
public:
    // ---- fields (most are taken on the first frame)
    platform::Ref<platform::RigidBody> controller;
    platform::Ref<platform::ChaseCamera> chaseCamera;
    bool once = false;                         // a jump is in progress
    bool IsGounded = false;                    // front-left wheel on the ground this frame
    platform::Ref<platform::Transform> player;
    float BigAir = 0;                          // best height, metres of world height
    float Jump = 0;                            // jump value of the current jump
    float Highjump = 0;                        // best jump value
    platform::Ref<platform::Text> bigAirText;
    platform::Ref<platform::Text> Jumptext;
    platform::Ref<platform::Text> highBigAirText;
    platform::Ref<platform::Text> highJumpText;
    platform::Ref<platform::WheelCollider> frontWheel;
    bool ResetScore = false;                   // delete the stored bests on the first frame

    void StuntOff();
    void OffHighScore();
    void CheckStunts();
    // The car was just lifted or moved by a reset or a respawn.
    void NoteLift();

    void start() override;
    void update() override;
    void onTriggerEnter(platform::Collider& other) override;
    void onTriggerExit(platform::Collider& other) override;
    void reflect(platform::Fields& f) override;

    // ---- our own helpers
    static constexpr float kJumpPerFrame = 0.2f;
    static constexpr float kBoostSpeed = 10.0f;        // m/s
    static constexpr float kCameraHeightNormal = 1.7f;
    static constexpr float kCameraHeightReversed = -1.7f;
    // Coins paid through the gameplay controller's UpdateCash for each best beaten (big
    // air, jump), once per new value however often the panel shows it.
    static constexpr int32_t kRecordCoins = 50;
    // Scaled seconds on the ground, without a break, that end the hold of a lift (the drop
    // after a reset lands and may bounce the wheel off the road once or twice first).
    static constexpr float kLiftSettleSeconds = 0.5f;
    // "00.0": at least two integer digits, one decimal (5.26 -> "05.3").
    static std::string formatValue(float v);

private:
    bool grounded() const;
    void payRecords();
    float m_paidBigAir = 0, m_paidJump = 0;   // bests already paid for
    float m_spellBigAir = 0, m_spellJump = 0; // the bests as the spell under way began
    bool m_lifted = false;                    // a lift holds: airborne frames score nothing
    float m_liftedAt = 0;                     // scaled seconds
    float m_groundedSince = 0;                // scaled seconds; start of the current ground run
    int m_liftsSeen = 0;                      // the gameplay controller's count of lifts, as last read
};

static_assert(requires(Booster b) { b.IsGounded; b.Highjump; b.ResetScore; b.StuntOff(); b.OffHighScore(); });
