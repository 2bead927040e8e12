// The shipped smoke, fire and explosion templates driven by the real handler: smoke that
// is there from the first damage band and thickens, fire big enough to read from afar,
// and an explosion whose debris is bounded and comes to rest on the road.
#include "fixture.h"
#include "tools/content/traffic/TrafficContent.h"

namespace aicartest {
namespace {

struct ShippedEffects : OneCar {
    void SetUp() override {
        OneCar::SetUp();
        engine.addSubsystem<Renderer>();   // headless: it simulates the particles each frame
        for (auto [field, name] : {std::pair{&mgr->SmokeParticlesTemplate, "traffic/smoke"},
                                   std::pair{&mgr->FireParticlesTemplate, "traffic/fire"},
                                   std::pair{&mgr->ExplosionParticlesTemplate, "traffic/explosion"}}) {
            GameObject* tpl = templates::load(name);
            ASSERT_NE(tpl, nullptr) << name;
            *field = Ref<GameObject>(tpl);
        }
    }
    // Brings the car to `health` and lets its effects run for `seconds`.
    void damageTo(float health, float seconds) {
        h->DamageVehicle((h->VehicleHealth - health) * 100);
        engine.runFrames(int(seconds / kDt), kDt);
    }
    static int live(const std::vector<ParticleSystem*>& systems) {
        int n = 0;
        for (const ParticleSystem* ps : systems) n += ps->particleCount();
        return n;
    }
};

TEST_F(ShippedEffects, SmokeShowsFromTheFirstBandThickensAndIsNeverCutByItsCap) {
    // At 0.75 the handler asks for half a puff a second: the puffs must live long enough
    // to stand as a plume, and be big once they spread.
    damageTo(0.75f, 10);
    ParticleSystem* smoke = h->SmokeParticles.get();
    ASSERT_NE(smoke, nullptr);
    const int firstBand = smoke->particleCount();
    EXPECT_GE(firstBand, 3);
    EXPECT_GE(smoke->main.startSize * smoke->look.endSizeFactor, 4.0f);
    EXPECT_GE(smoke->main.startColor.a * smoke->look.tint.a, 0.6f);
    const Color light = smoke->main.startColor;

    // Lower down the band it is denser and darker.
    damageTo(0.3f, 10);
    EXPECT_GE(smoke->particleCount(), 2 * firstBand);
    EXPECT_LT(smoke->main.startColor.r, light.r);

    // At the explosion's rate (3 a second) the plume still fits in its system, so the cap
    // never thins it; and it rises out of the car, not from the road under it.
    smoke->emission.rateOverTime = 3;
    engine.runFrames(int(10 / kDt), kDt);
    EXPECT_LT(smoke->particleCount(), smoke->main.maxParticles);
    float lowest = 1e9f;
    for (const auto& p : smoke->particles()) lowest = std::min(lowest, p.position.y);
    EXPECT_GT(lowest, h->transform().position().y + 0.5f);
}

TEST_F(ShippedEffects, FireIsLargeAdditiveAndHoldsItsFlamesUpToTheExplosion) {
    damageTo(0, 3);
    ParticleSystem* fire = h->FireParticles.get();
    ASSERT_NE(fire, nullptr);
    EXPECT_EQ(fire->look.blend, ParticleBlend::Additive);
    EXPECT_EQ(fire->look.shape, ParticleShape::Flame);
    EXPECT_GE(fire->main.startSize, 1.5f);   // about 30 px tall at 30 m on a 720-line screen
    EXPECT_GE(fire->particleCount(), 5);
    // Its top rate, 7.5 a second at -0.5, fits in the system.
    fire->emission.rateOverTime = 7.5f;
    engine.runFrames(int(3 / kDt), kDt);
    EXPECT_LT(fire->particleCount(), fire->main.maxParticles);
}

TEST_F(ShippedEffects, TheExplosionThrowsABoundedBurstOfDebrisThatComesToRestOnTheRoad) {
    const float road = h->transform().position().y;
    damageTo(-0.5f, 0.1f);
    ASSERT_TRUE(h->IsDestroyed);
    GameObject* ex = h->Explosion.get();
    ASSERT_NE(ex, nullptr);
    const std::vector<ParticleSystem*> systems = ex->getComponentsInChildren<ParticleSystem>(true);
    int budget = 0;
    ParticleSystem* debris = nullptr;
    for (ParticleSystem* ps : systems) {
        budget += ps->main.maxParticles;
        if (ps->look.shape == ParticleShape::Chunk) debris = ps;
    }
    EXPECT_LE(budget, 120);   // the whole explosion, on a phone
    ASSERT_NE(debris, nullptr);
    // Dark chunks drawn with the other alpha particles: no draw of their own.
    EXPECT_EQ(debris->look.blend, ParticleBlend::Alpha);
    EXPECT_EQ(debris->particleCount(), traffic::kDebrisChunks);
    EXPECT_GT(live(systems), traffic::kDebrisChunks);

    // They fly out, fall and lie on the road around the wreck, not under it.
    float highest = road;
    for (int i = 0; i < 30; ++i) {
        engine.runFrames(2, kDt);
        for (const auto& p : debris->particles()) highest = std::max(highest, p.position.y);
    }
    EXPECT_GT(highest, road + 2);
    // Within 3 s of the blast (before the shortest-lived starts to fade) every chunk lies still.
    engine.runFrames(int(1.9f / kDt), kDt);
    ASSERT_EQ(debris->particleCount(), traffic::kDebrisChunks);
    float spread = 0;
    for (const auto& p : debris->particles()) {
        EXPECT_NEAR(p.position.y, road, 0.1f);
        EXPECT_EQ(p.velocity, Vec3::zero());
        spread = std::max(spread, (Vec3(p.position.x, 0, p.position.z) - Vec3(h->transform().position().x, 0, h->transform().position().z)).length());
    }
    EXPECT_GT(spread, 3.0f);
    // Then they go: nothing of the explosion lives on past its last chunk.
    engine.runFrames(int(4 / kDt), kDt);
    EXPECT_EQ(debris->particleCount(), 0);
}

}  // namespace
}  // namespace aicartest
