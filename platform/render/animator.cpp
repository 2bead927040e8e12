// The animator's IK goals, the onAnimatorIK pass and a two-bone limb solver.
#include "platform/render/backend.h"
#include "platform/render/effects.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
int goalIndex(AvatarIKGoal g) { return std::clamp(int(g), 0, 3); }
float clampWeight(float w) { return std::isfinite(w) ? std::clamp(w, 0.0f, 1.0f) : 0.0f; }
}  // namespace

void Animator::Limb::reflect(Fields& f) {
    f("upper", upper);
    f("lower", lower);
    f("end", end);
}

void Animator::reflect(Fields& f) {
    Component::reflect(f);
    f("enabled", m_enabled);
    f("limbs", limbs);
}

void Animator::onAttach() { detail::registry<Animator>().push_back(this); }
void Animator::onDetach() { detail::unregister(this); }

void Animator::setIKPosition(AvatarIKGoal g, Vec3 p) { m_goals[size_t(goalIndex(g))].position = p; }
void Animator::setIKRotation(AvatarIKGoal g, Quat q) { m_goals[size_t(goalIndex(g))].rotation = q.normalised(); }
void Animator::setIKPositionWeight(AvatarIKGoal g, float w) { m_goals[size_t(goalIndex(g))].positionWeight = clampWeight(w); }
void Animator::setIKRotationWeight(AvatarIKGoal g, float w) { m_goals[size_t(goalIndex(g))].rotationWeight = clampWeight(w); }
Vec3 Animator::getIKPosition(AvatarIKGoal g) const { return m_goals[size_t(goalIndex(g))].position; }
Quat Animator::getIKRotation(AvatarIKGoal g) const { return m_goals[size_t(goalIndex(g))].rotation; }
float Animator::getIKPositionWeight(AvatarIKGoal g) const { return m_goals[size_t(goalIndex(g))].positionWeight; }
float Animator::getIKRotationWeight(AvatarIKGoal g) const { return m_goals[size_t(goalIndex(g))].rotationWeight; }

void Animator::runIKPass() {
    // With no animation clips the "animated" pose is the rest pose: put the limbs back to it
    // so a goal whose weight drops to 0 lets its limb go.
    if (!m_restTaken) {
        for (size_t i = 0; i < 4; ++i) {
            const Limb& l = limbs[i];
            m_rest[i][0] = l.upper ? l.upper->localRotation() : Quat::identity();
            m_rest[i][1] = l.lower ? l.lower->localRotation() : Quat::identity();
            m_rest[i][2] = l.end ? l.end->localRotation() : Quat::identity();
        }
        m_restTaken = true;
    } else {
        for (size_t i = 0; i < 4; ++i) {
            const Limb& l = limbs[i];
            if (l.upper) l.upper->setLocalRotation(m_rest[i][0]);
            if (l.lower) l.lower->setLocalRotation(m_rest[i][1]);
            if (l.end) l.end->setLocalRotation(m_rest[i][2]);
        }
    }

    // Behaviours set their goals now; they may disable this animator or destroy things.
    // The handle list is borrowed from a pool kept between passes (every car's driver runs one
    // each frame); a pass started from inside a callback finds the pool empty and makes its own.
    const Ref<Animator> self(this);
    static std::vector<Ref<Behaviour>> pool;
    std::vector<Ref<Behaviour>> behaviours;
    behaviours.swap(pool);
    behaviours.clear();
    for (const auto& c : gameObject().components())
        if (auto* b = dynamic_cast<Behaviour*>(c.get())) behaviours.emplace_back(b);
    for (const Ref<Behaviour>& b : behaviours)
        if (Behaviour* bp = b.get(); bp && bp->isActiveAndEnabled()) bp->onAnimatorIK(0);
    pool.swap(behaviours);
    if (!self || !m_enabled) return;

    for (size_t i = 0; i < 4; ++i) {
        const Limb& l = limbs[i];
        const Goal& g = m_goals[i];
        if (l.upper && l.lower && l.end && g.positionWeight > 0)
            solveTwoBoneIK(*l.upper, *l.lower, *l.end, g.position, g.positionWeight);
        if (l.end && g.rotationWeight > 0)
            l.end->setRotation(Quat::slerp(l.end->rotation(), g.rotation, g.rotationWeight));
    }
}

void solveTwoBoneIK(Transform& upper, Transform& lower, Transform& end, Vec3 target, float weight) {
    weight = clampWeight(weight);
    if (weight <= 0) return;
    const Vec3 a = upper.position(), b = lower.position(), c = end.position();
    const float l1 = (b - a).length(), l2 = (c - b).length();
    if (l1 < 1e-5f || l2 < 1e-5f) return;
    const Vec3 goal = Vec3::lerpUnclamped(c, target, weight);
    Vec3 toGoal = goal - a;
    float d = toGoal.length();
    const float minReach = std::fabs(l1 - l2) + 1e-4f, maxReach = l1 + l2 - 1e-4f;
    if (d < 1e-5f) return;
    const Vec3 dir = toGoal / d;
    d = std::clamp(d, minReach, maxReach);

    // The bend keeps the side the joint already points to (the pole), else any perpendicular.
    Vec3 pole = Vec3::projectOnPlane(b - a, dir);
    if (pole.sqrLength() < 1e-8f) pole = Vec3::projectOnPlane(upper.rotation() * Vec3::up(), dir);
    if (pole.sqrLength() < 1e-8f) pole = Vec3::projectOnPlane(Vec3::right(), dir);
    if (pole.sqrLength() < 1e-8f) pole = Vec3::projectOnPlane(Vec3::forward(), dir);
    pole = pole.normalised();

    // Law of cosines for the angle at the root, then the elbow's new place.
    const float cosA = std::clamp((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d), -1.0f, 1.0f);
    const float sinA = std::sqrt(std::max(0.0f, 1 - cosA * cosA));
    const Vec3 newB = a + dir * (l1 * cosA) + pole * (l1 * sinA);

    upper.setRotation((Quat::fromToRotation(b - a, newB - a) * upper.rotation()).normalised());
    const Vec3 b2 = lower.position(), c2 = end.position();
    const Vec3 reach = a + dir * d;
    lower.setRotation((Quat::fromToRotation(c2 - b2, reach - b2) * lower.rotation()).normalised());
}

}  // namespace platform
