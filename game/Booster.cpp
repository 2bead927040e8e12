#include "game/Booster.h"

#include "game/GameManager.h"
#include "game/keys.h"
#include "game/ui_util.h"
#include "platform/core/log.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace platform;
namespace keys = game::keys;

std::string Booster::formatValue(float v) {
    // The largest float has 39 integer digits; with sign, point, decimal and terminator that takes
    // 43 of the 48 bytes.
    char buf[48];
    // "%04.1f" pads to two integer digits for values below 10; the sign goes in front of the padding.
    if (std::isnan(v)) return "00.0";
    // The width of 4 includes the point and the decimal: 3.14 gives "03.1", 12.34 gives "12.3" and
    // -3.14 gives "-03.1".
    std::snprintf(buf, sizeof buf, v < 0 ? "-%04.1f" : "%04.1f", double(std::fabs(v)));
    return buf;
}

void Booster::start() {
    controller = getComponent<RigidBody>();
    GameManager* gm = GameManager::instance;
    if (gm && gm->MainCamera) chaseCamera = gm->MainCamera->getComponent<ChaseCamera>();
    player = &transform();
    BigAir = prefs::getFloat(keys::kBigAir, 0);
    Highjump = prefs::getFloat(keys::kHighJump, 0);
    m_paidBigAir = BigAir;
    m_paidJump = Highjump;
    if (gm) {
        m_liftsSeen = gm->Lifts();
        bigAirText = gm->bigAirText;
        Jumptext = gm->Jumptext;
        GameObject* second = game::detail::child(gm->HighScore, 1);
        GameObject* first = game::detail::child(gm->HighScore, 0);
        highJumpText = second ? second->getComponent<Text>() : nullptr;
        highBigAirText = first ? first->getComponent<Text>() : nullptr;
    } else {
        log::error("Booster: no gameplay controller in the scene; stunts are measured but not shown");
    }
    // A car controller names its own front-left wheel; without one the wired wheel stays.
    if (auto* cc = getComponent<CarController>())
        if (WheelCollider* w = cc->frontLeftWheel()) frontWheel = w;
    if (ResetScore) {
        prefs::deleteKey(keys::kHighJump).ignore();
        prefs::deleteKey(keys::kBigAir).ignore();
    }
}

bool Booster::grounded() const {
    if (WheelCollider* w = frontWheel.get()) return w->isGrounded();
    if (auto* cc = getComponent<CarController>()) return cc->frontLeftWheelGrounded();
    return true;   // no wheel to ask: never airborne
}

void Booster::update() {
    // A lift since the last frame (the gameplay controller counts them): its drop is no jump.
    if (GameManager* gm = GameManager::instance; gm && gm->Lifts() != m_liftsSeen) {
        m_liftsSeen = gm->Lifts();
        NoteLift();
    }
    // A car made in this frame has not met the physics yet: its wheel's "in the air" is no
    // jump (the gameplay scene spawns the car on the road, so a start never scores).
    if (WheelCollider* w = frontWheel.get(); w && !w->hasBeenSimulated()) return;
    const bool wasGrounded = IsGounded;
    IsGounded = grounded();
    const float now = Time::time();
    if (IsGounded && !wasGrounded) m_groundedSince = now;
    if (!IsGounded) {
        if (m_lifted) {
            once = true;   // the lift's own spell: it ends at the landing, scoring nothing
            return;
        }
        if (!once) {
            m_spellBigAir = BigAir;
            m_spellJump = Highjump;
        }
        CheckStunts();
    } else if (once) {
        if (m_lifted) once = false;
        else StuntOff();
    } else if (m_lifted && now - std::max(m_liftedAt, m_groundedSince) >= kLiftSettleSeconds) {
        m_lifted = false;
    }
}

void Booster::NoteLift() {
    const bool scoring = once && !m_lifted;   // a jump under way that counts so far
    m_lifted = true;
    m_liftedAt = Time::time();
    if (!scoring) return;
    // It scores nothing either: the bests go back to what they were as it began.
    BigAir = m_spellBigAir;
    Highjump = m_spellJump;
    Jump = 0;
    game::detail::setText(bigAirText, "");
    game::detail::setText(Jumptext, "");
}

void Booster::CheckStunts() {
    // This is the plain y position; the level of the ground below is not subtracted.
    float height = player ? player->position().y : transform().position().y;
    if (height > BigAir) {
        BigAir = height;
        game::detail::setText(bigAirText, "Big Air: " + formatValue(BigAir) + "m");
    }
    // Jump grows by a fixed step per airborne frame, so it counts frames rather than distance, and
    // StuntOff sets it back to 0.
    Jump += kJumpPerFrame;
    game::detail::setText(Jumptext, "Jump: " + formatValue(Jump) + "m");
    if (Jump > Highjump) Highjump = Jump;
    once = true;
}

void Booster::StuntOff() {
    game::detail::setText(bigAirText, "");
    game::detail::setText(Jumptext, "");
    Jump = 0;
    // Exact comparison works because an unbeaten record still holds the value that start read from
    // the same key.
    if (Highjump == prefs::getFloat(keys::kHighJump, 0) && BigAir == prefs::getFloat(keys::kBigAir, 0)) {
        once = false;
        return;
    }
    game::detail::setText(highJumpText, "High Jump:" + formatValue(Highjump) + "m");
    game::detail::setText(highBigAirText, "Big Air:" + formatValue(BigAir) + "m");
    if (GameManager* gm = GameManager::instance) game::detail::show(gm->HighScore, true);
    invoke("OffHighScore", 2.0f);
    once = false;
    payRecords();
}

void Booster::payRecords() {
    int32_t coins = 0;
    if (BigAir > m_paidBigAir) coins += kRecordCoins;
    if (Highjump > m_paidJump) coins += kRecordCoins;
    // Raising the marks here stops a second payment when the car lands again before OffHighScore
    // has saved. With marks 10 and 2, landing with 12 and 2 pays kRecordCoins once; beating both
    // pays it twice.
    m_paidBigAir = std::max(m_paidBigAir, BigAir);
    m_paidJump = std::max(m_paidJump, Highjump);
    if (coins > 0)
        if (GameManager* gm = GameManager::instance) gm->UpdateCash(coins);
}

void Booster::OffHighScore() {
    if (GameManager* gm = GameManager::instance) game::detail::show(gm->HighScore, false);
    prefs::setFloat(keys::kBigAir, BigAir).ignore();
    prefs::setFloat(keys::kHighJump, Highjump).ignore();
}

void Booster::onTriggerEnter(Collider& other) {
    if (other.compareTag("Booster")) {
        RigidBody* rb = controller.get();
        if (!rb) return;
        // Only the direction of travel counts: velocity (3,0,4) normalises to (0.6,0,0.8), so a
        // slow car gets as strong a push as a fast one.
        Vec3 v = rb->velocity();
        // A car at rest normalises to zero and gets no push.
        rb->addForce(v.normalised() * kBoostSpeed, ForceMode::VelocityChange);
    } else if (other.compareTag("GravityTrigger")) {
        Physics::setGravity(Vec3{0, 8, 0});
        if (ChaseCamera* cam = chaseCamera.get()) cam->thirdPersonHeight = kCameraHeightReversed;
    }
}

void Booster::onTriggerExit(Collider& other) {
    if (!other.compareTag("GravityTrigger")) return;
    // Fixed values are put back, not the ones in force on entry, so a change to the normal gravity
    // or camera height must be made here too.
    Physics::setGravity(Vec3{0, -9.81f, 0});
    if (ChaseCamera* cam = chaseCamera.get()) cam->thirdPersonHeight = kCameraHeightNormal;
}

void Booster::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("controller", controller);
    f("chaseCamera", chaseCamera);
    f("once", once);
    f("IsGounded", IsGounded);
    f("player", player);
    f("BigAir", BigAir);
    f("Jump", Jump);
    f("Highjump", Highjump);
    f("bigAirText", bigAirText);
    f("Jumptext", Jumptext);
    f("highBigAirText", highBigAirText);
    f("highJumpText", highJumpText);
    f("frontWheel", frontWheel);
    f("ResetScore", ResetScore);
    f.method("StuntOff", &Booster::StuntOff);
    f.method("OffHighScore", &Booster::OffHighScore);
    f.method("CheckStunts", &Booster::CheckStunts);
    f.method("NoteLift", &Booster::NoteLift);
}
