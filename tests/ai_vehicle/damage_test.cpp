// Contacts (the time gate, sparks, clips and volumes, player damage, detaching), the
// health bands with their smoke, fire, burning sound and explosion, the burn-down, a
// wreck's flames dying down and the reset that ends them.
#include "fixture.h"
#include "common/layers.h"

namespace aicartest {
namespace {

using Damage = OneCar;

TEST_F(Damage, ContactsSoundSparkDamageAndDetachByLayerAndSpeed) {
    GameObject* playerCar = GameObject::create("PlayerCar");
    playerCar->setLayer(gamelayers::Player);
    GameObject* wall = GameObject::create("Wall");
    wall->setLayer(gamelayers::Obstacle);
    struct Case {
        GameObject* other;
        float speed;
        bool spark, big;
        float volume, health;
    };
    const Case cases[] = {
        {wall, 5, false, false, 1.0f / 3, 1},          // not the player: sound only, no damage
        {wall, 3, false, false, 0.3f, 1},              // the small clip never below 0.3
        {playerCar, 9.99f, false, false, 0.666f, 0.9001f},
        {playerCar, 25, true, false, 1, 0.75f},         // spark from 10 m/s; small clip capped at 1
        {playerCar, 30, true, true, 0.75f, 0.7f},       // the big clip from 30 m/s
        {playerCar, 100, true, true, 2, 0},             // capped at 2; an intact car down to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        h->ResetVehicle();
        car(id).SetIsOnRoad(true);
        mgr->TrafficActionWhenHit = AH::StopBecomePhysical;
        h->TimeSinceLastImpact = 1;
        const int spark = mgr->SparkID;
        log::Capture cap;
        const Collision r = report(c.other, c.speed);
        h->OnContact(&r);
        EXPECT_EQ(mgr->SparkID != spark, c.spark);
        EXPECT_EQ(AICarHandler::IsBigHit(c.speed), c.big);
        EXPECT_NEAR(AICarHandler::HitVolume(c.speed), c.volume, 1e-3f);
        EXPECT_NEAR(h->VehicleHealth, c.health, 1e-3f);
        EXPECT_EQ(mgr->HitSource->transform().position(), Vec3(1, 2, 3));
        EXPECT_GE(mgr->HitSource->pitch, 0.9f);
        EXPECT_LE(mgr->HitSource->pitch, 1.1f);
        EXPECT_FALSE(car(id).IsOnRoad());   // any accepted contact takes it off its lane
        EXPECT_EQ(h->TimeSinceLastImpact, 0.0f);
        EXPECT_EQ(cap.contains("Developer notice! Call RestorePlayerVelocity in your vehicle script here!"),
                  c.other == playerCar);
    }
    // An intact car at 0 health smokes and burns at once.
    EXPECT_TRUE(h->SmokeParticles.get());
    EXPECT_TRUE(h->FireParticles.get());
}

TEST_F(Damage, TheGateIgnoresContactsWithinATenthOfASecondAndOnADestroyedCar) {
    GameObject* playerCar = GameObject::create("PlayerCar");
    playerCar->setLayer(gamelayers::Player);
    mgr->TrafficActionWhenHit = AH::NothingIgnoreCollisions;   // stays on its lane, still hurt
    engine.runFrames(1, kDt);
    h->TimeSinceLastImpact = 1;
    const Collision r = report(playerCar, 20);
    h->OnContact(&r);
    EXPECT_NEAR(h->VehicleHealth, 0.8f, 1e-5f);
    EXPECT_TRUE(car(id).IsOnRoad());
    // 5 ticks of 1/60 s: 0.083 s, still gated; two more open it.
    for (int i = 0; i < 5; ++i) h->TrafficAIUpdate();
    const int spark = mgr->SparkID;
    h->OnContact(&r);
    EXPECT_NEAR(h->VehicleHealth, 0.8f, 1e-5f);
    EXPECT_EQ(mgr->SparkID, spark);
    h->TrafficAIUpdate();
    h->TrafficAIUpdate();
    h->OnContact(&r);
    EXPECT_NEAR(h->VehicleHealth, 0.6f, 1e-5f);

    // A report without a contact point sounds where the car is.
    h->TimeSinceLastImpact = 1;
    const Collision bare = report(playerCar, 5, false);
    h->OnContact(&bare);
    EXPECT_EQ(mgr->HitSource->transform().position(), h->transform().position());

    h->IsDestroyed = true;
    h->TimeSinceLastImpact = 1;
    const float health = h->VehicleHealth;
    h->OnContact(&r);
    EXPECT_EQ(h->VehicleHealth, health);
    EXPECT_EQ(h->TimeSinceLastImpact, 1.0f);
    // Damage still lowers a destroyed car's health, and nothing else.
    h->DamageVehicle(50);
    EXPECT_NEAR(h->VehicleHealth, health - 0.5f, 1e-5f);
}

TEST_F(Damage, HealthBandsShowSmokeThenFireAndSoundThenTheExplosion) {
    struct Case {
        float health;
        bool smoke;
        float smokeRate, grey;
        bool fire;
        float fireRate;
        bool burning, destroyed;
    };
    const Case cases[] = {
        {0.9f, false, 0, 0, false, 0, false, false},
        {0.75f, true, 0.5f, 0.875f, false, 0, false, false},
        {0.2f, true, 1.6f, 0.6f, false, 0, false, false},
        {0.0f, true, 2, 0.5f, true, 5, true, false},
        {-0.5f, true, 3, 0.5f, true, 7.5f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health);
        h->ResetVehicle();
        if (AudioSource* b = h->BurningAudioSource.get()) b->stop();
        h->VehicleHealth = c.health;
        h->UpdateVehicleStatus();
        ParticleSystem* smoke = h->SmokeParticles.get();
        ASSERT_EQ(smoke != nullptr, c.smoke);
        if (smoke) {
            EXPECT_EQ(&smoke->transform().parent()->gameObject(), &h->gameObject());
            EXPECT_EQ(smoke->transform().localEulerAngles().x, 270.0f);
            EXPECT_NEAR(smoke->emission.rateOverTime, c.smokeRate, 1e-4f);
            EXPECT_NEAR(smoke->main.startColor.r, c.grey, 1e-4f);
        }
        ParticleSystem* fire = h->FireParticles.get();
        ASSERT_EQ(fire != nullptr, c.fire);
        if (fire) {
            EXPECT_NEAR(fire->emission.rateOverTime, c.fireRate, 1e-4f);
            EXPECT_EQ(fire->transform().localPosition(), Vec3(0, 1.5f, 0));
            EXPECT_NEAR(h->BurningAudioSource->volume, 1 - c.health, 1e-5f);
        }
        EXPECT_EQ(h->BurningAudioSource->isPlaying(), c.burning);
        EXPECT_EQ(h->IsDestroyed, c.destroyed);
        EXPECT_EQ(h->Explosion.get() != nullptr, c.destroyed);
        EXPECT_EQ(h->VehicleBodyRenderer->materials()[0] == mgr->BurntMaterial, c.destroyed);
    }
    // The same effect objects are kept while health falls further.
    h->ResetVehicle();
    h->VehicleHealth = 0.5f;
    h->UpdateVehicleStatus();
    ParticleSystem* smoke = h->SmokeParticles.get();
    h->VehicleHealth = 0.4f;
    h->UpdateVehicleStatus();
    EXPECT_EQ(h->SmokeParticles.get(), smoke);
}

TEST_F(Damage, ABurningCarBurnsDownAndExplodesAboutTenSecondsLater) {
    engine.runFrames(1, kDt);
    h->VehicleHealth = 0;
    h->UpdateVehicleStatus();
    int ticks = 0;
    while (!h->IsDestroyed && ticks < 2000) {
        h->TrafficAIUpdate();
        ++ticks;
    }
    EXPECT_NEAR(ticks * kDt, 10.0f, 0.05f);
    EXPECT_TRUE(h->Explosion.get());
    // Destroyed: the inputs are forced and health no longer burns down.
    const float health = h->VehicleHealth;
    for (int i = 0; i < 30; ++i) h->TrafficAIUpdate();
    EXPECT_EQ(h->VehicleHealth, health);
    EXPECT_EQ(h->Inputs.InputBrake, 1.0f);
    // Repaired: effects gone, materials back.
    GameObject* ex = h->Explosion.get();
    h->ResetVehicle();
    EXPECT_TRUE(ex->isDestroying());
    EXPECT_EQ(h->VehicleBodyRenderer->materials()[0]->name(), "paint");
}

TEST_F(Damage, AWreckOnItsLaneMovesOnItsFlamesDieDownAndAResetEndsFireAndSound) {
    engine.runFrames(1, kDt);
    h->DamageVehicle(150);   // health -0.5: fire at 7.5 per second, burning, exploded
    ASSERT_TRUE(h->IsDestroyed);
    ParticleSystem* fire = h->FireParticles.get();
    ASSERT_TRUE(fire);
    EXPECT_NEAR(fire->emission.rateOverTime, 7.5f, 1e-4f);
    EXPECT_TRUE(h->BurningAudioSource->isPlaying());
    // Destroyed on its lane, it moves on with its lane.
    const float progress = entry(id)->VehicleProgress;
    frames(30);
    EXPECT_TRUE(car(id).IsOnRoad());
    EXPECT_GT(entry(id)->VehicleProgress, progress);
    // The flames ease down over 20 s of ticks to a smoulder, and stay there.
    for (int i = 0; i < int(10 / kDt); ++i) h->TrafficAIUpdate();
    EXPECT_LT(fire->emission.rateOverTime, 5.0f);
    EXPECT_GT(fire->emission.rateOverTime, AICarHandler::kSmoulderRate + 1);
    for (int i = 0; i < int(12 / kDt); ++i) h->TrafficAIUpdate();
    EXPECT_NEAR(fire->emission.rateOverTime, AICarHandler::kSmoulderRate, 1e-4f);
    // A reset repairs the car: the smoke, fire and explosion go and the burning loop stops.
    GameObject* flames = &fire->gameObject();
    GameObject* smoke = &h->SmokeParticles->gameObject();
    h->ResetVehicle();
    EXPECT_TRUE(flames->isDestroying());
    EXPECT_TRUE(smoke->isDestroying());
    EXPECT_FALSE(h->FireParticles.get());
    EXPECT_FALSE(h->Explosion.get());
    EXPECT_FALSE(h->BurningAudioSource->isPlaying());
    EXPECT_FALSE(h->IsDestroyed);
}

TEST_F(Damage, WithoutTemplatesNoEffectIsShownAndTheCarIsNeverDestroyed) {
    mgr->SmokeParticlesTemplate = {};
    mgr->FireParticlesTemplate = {};
    mgr->ExplosionParticlesTemplate = {};
    h->VehicleHealth = -3;
    h->UpdateVehicleStatus();
    EXPECT_FALSE(h->SmokeParticles.get());
    EXPECT_FALSE(h->FireParticles.get());
    EXPECT_FALSE(h->IsDestroyed);
    // A weapon attack damages five-fold and detaches.
    h->VehicleHealth = 1;
    mgr->TrafficActionWhenHit = AH::StopBecomePhysical;
    h->OnWeaponAttack(4);
    EXPECT_NEAR(h->VehicleHealth, 0.8f, 1e-5f);
    EXPECT_FALSE(car(id).IsOnRoad());
    EXPECT_TRUE(h->IsHazardsActive);
}

}  // namespace
}  // namespace aicartest
