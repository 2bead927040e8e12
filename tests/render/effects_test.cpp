// Particle emission and play/stop, the two-bone solver and the animator's IK pass.
#include "render_fixture.h"

#include <cmath>

using namespace platform;
using rendertest::RenderFixture;

namespace {
ParticleSystem* makeSystem(const char* name, Transform* parent = nullptr) {
    // Made inactive so that playOnAwake is off before the object goes live.
    auto* go = GameObject::create(name);
    go->setActive(false);
    if (parent) go->transform().setParent(parent, false);
    auto* ps = go->addComponent<ParticleSystem>();
    ps->main.playOnAwake = false;
    ps->main.startLifetime = 10;
    ps->emission.rateOverTime = 0;
    go->setActive(true);
    return ps;
}
}  // namespace

TEST_F(RenderFixture, ParticleRateBurstAndLifetime) {
    ParticleSystem* ps = makeSystem("Smoke");
    ps->emission.rateOverTime = 20;
    ps->emission.bursts = {{0.0f, 5}, {0.5f, 7}};
    ps->main.duration = 1;
    ps->play();
    EXPECT_EQ(ps->particleCount(), 0);
    engine.runFrames(27, 1.0f / 60);   // 0.45 s
    EXPECT_NEAR(ps->particleCount(), 5 + 9, 1);
    engine.runFrames(30, 1.0f / 60);   // 0.95 s: the second burst is out
    EXPECT_NEAR(ps->particleCount(), 5 + 7 + 19, 1);

    // Stop: emission ends, live particles finish their lives.
    ps->stop();
    EXPECT_FALSE(ps->isPlaying());
    const int alive = ps->particleCount();
    engine.runFrames(60, 1.0f / 60);
    EXPECT_EQ(ps->particleCount(), alive);
    ps->main.startLifetime = 0.1f;
    ps->clear();
    ps->emit(3);
    EXPECT_EQ(ps->particleCount(), 3);
    engine.runFrames(10, 1.0f / 60);   // 0.167 s > 1.2 x 0.1 s
    EXPECT_EQ(ps->particleCount(), 0);
    EXPECT_FALSE(ps->isAlive());
}

TEST_F(RenderFixture, ParticleCapAndNonLoopingEnd) {
    ParticleSystem* ps = makeSystem("Sparks");
    ps->main.maxParticles = 8;
    ps->main.loop = false;
    ps->main.duration = 0.2f;
    ps->emission.bursts = {{0.0f, 50}};
    ps->play();
    frame();
    EXPECT_EQ(ps->particleCount(), 8);
    // A one-shot asked to play again while it plays starts over: its burst fires again.
    ps->main.maxParticles = 100;
    ps->play();
    frame();
    EXPECT_EQ(ps->particleCount(), 58);
    engine.runFrames(20, 1.0f / 60);
    EXPECT_FALSE(ps->isPlaying());     // one cycle, then done
    EXPECT_TRUE(ps->isAlive());        // its particles still fly
}

TEST_F(RenderFixture, PlayAndStopReachChildrenWhenAsked) {
    ParticleSystem* fire = makeSystem("Fire");
    ParticleSystem* embers = makeSystem("Embers", &fire->transform());
    fire->play(false);
    EXPECT_TRUE(fire->isPlaying());
    EXPECT_FALSE(embers->isPlaying());
    fire->play();
    EXPECT_TRUE(embers->isPlaying());
    fire->stop(false);
    EXPECT_TRUE(embers->isPlaying());
    fire->stop();
    EXPECT_FALSE(embers->isPlaying());
}

TEST_F(RenderFixture, PlayOnAwakeStartsWhenTheCopyGoesLive) {
    auto* go = GameObject::create("Explosion");
    go->setActive(false);
    auto* ps = go->addComponent<ParticleSystem>();
    EXPECT_FALSE(ps->isPlaying());
    go->setActive(true);
    EXPECT_TRUE(ps->isPlaying());
}

namespace {
struct Arm {
    Transform *shoulder, *elbow, *hand;
};
// Shoulder at the origin, elbow 1 m along +x bent slightly up, hand 1 m further.
Arm makeArm() {
    auto* s = GameObject::create("Shoulder");
    auto* e = GameObject::create("Elbow");
    auto* h = GameObject::create("Hand");
    e->transform().setParent(&s->transform(), false);
    h->transform().setParent(&e->transform(), false);
    e->transform().setLocalPosition({1, 0, 0});
    h->transform().setLocalPosition({1, 0, 0});
    e->transform().setLocalEulerAngles({0, 0, -20});
    return {&s->transform(), &e->transform(), &h->transform()};
}
}  // namespace

TEST_F(RenderFixture, TwoBoneSolverReachesOrStretchesToward) {
    struct Case { Vec3 target; float expectDist; };
    const Case cases[] = {
        {{1.2f, 0.8f, 0.3f}, 0.0f},   // reachable: the hand gets there
        {{0.3f, 0.2f, 0.0f}, 0.0f},   // close in: a deep bend
        {{5, 0, 0}, 3.0f},            // too far: straight toward it, 2 m of reach
    };
    for (const Case& c : cases) {
        Arm a = makeArm();
        solveTwoBoneIK(*a.shoulder, *a.elbow, *a.hand, c.target);
        EXPECT_NEAR(Vec3::distance(a.hand->position(), c.target), c.expectDist, 2e-3f) << c.target.x;
        // Bones keep their lengths.
        EXPECT_NEAR(Vec3::distance(a.shoulder->position(), a.elbow->position()), 1.0f, 1e-3f);
        EXPECT_NEAR(Vec3::distance(a.elbow->position(), a.hand->position()), 1.0f, 1e-3f);
    }
}

class PinLeftHand : public Behaviour {
public:
    Vec3 target{1.2f, 0.8f, 0.3f};
    float weight = 1;
    int passes = 0;
    void onAnimatorIK(int layer) override {
        ++passes;
        EXPECT_EQ(layer, 0);
        auto* a = getComponent<Animator>();
        a->setIKPosition(AvatarIKGoal::LeftHand, target);
        a->setIKPositionWeight(AvatarIKGoal::LeftHand, weight);
    }
};

TEST_F(RenderFixture, AnimatorPassPinsGoalsAndWeightZeroLetsGo) {
    Arm arm = makeArm();
    const Vec3 rest = arm.hand->position();
    auto* rig = arm.shoulder->gameObject().addComponent<Animator>();
    rig->limbs[int(AvatarIKGoal::LeftHand)] = {arm.shoulder, arm.elbow, arm.hand};
    auto* pin = arm.shoulder->gameObject().addComponent<PinLeftHand>();

    frame();
    EXPECT_EQ(pin->passes, 1);
    EXPECT_NEAR(Vec3::distance(arm.hand->position(), pin->target), 0.0f, 2e-3f);

    pin->weight = 0;
    frame();
    EXPECT_NEAR(Vec3::distance(arm.hand->position(), rest), 0.0f, 1e-4f);

    rig->setEnabled(false);   // a disabled animator runs no pass
    frame();
    EXPECT_EQ(pin->passes, 2);
    rig->setIKPositionWeight(AvatarIKGoal::RightFoot, 7);
    EXPECT_EQ(rig->getIKPositionWeight(AvatarIKGoal::RightFoot), 1.0f);
}
