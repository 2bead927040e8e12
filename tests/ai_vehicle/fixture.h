// One traffic car on a long straight lane near the player point, with the manager's
// effect templates, hit source and clips, for the handler's own operations.
#pragma once

#include "common/layers.h"
#include "tests/traffic/fixture.h"

namespace aicartest {

using namespace platform;
using namespace traffictest;
using AH = TrafficLaneManager::ActionWhenHit;

// The scene object serves only as a model: the template is made from it first, then it is
// destroyed, so callers get the template alone.
inline GameObject* effectTemplate(const char* name) {
    GameObject* g = GameObject::create(name);
    g->addComponent<ParticleSystem>()->main.playOnAwake = true;
    GameObject* tpl = templates::createFrom(*g, std::string("test/") + name);
    destroy(g);
    return tpl;
}

// `h` and `body` are plain pointers into the spawned car, taken at the end of SetUp; they own
// nothing and must not be used once that car is gone.
struct OneCar : Traffic {
    int id = -1;
    AICarHandler* h = nullptr;
    RigidBody* body = nullptr;

    void SetUp() override {
        Traffic::SetUp();
        mgr->SmokeParticlesTemplate = Ref<GameObject>(effectTemplate("smoke"));
        mgr->FireParticlesTemplate = Ref<GameObject>(effectTemplate("fire"));
        mgr->ExplosionParticlesTemplate = Ref<GameObject>(effectTemplate("explosion"));
        mgr->BurntMaterial = Material::create(Color::black(), "burnt");
        auto* src = GameObject::create("HitSource")->addComponent<AudioSource>();
        src->playOnAwake = false;
        mgr->HitSource = Ref<AudioSource>(src);
        // 2205 mono samples at 22050 Hz last 0.1 s; the two hit clips differ in sample value and
        // name, so a test can tell them apart.
        mgr->SmallHitSound = AudioClip::fromSamples(std::vector<int16_t>(2205, 100), 1, 22050, "small");
        mgr->BigHitSound = AudioClip::fromSamples(std::vector<int16_t>(2205, 200), 1, 22050, "big");
        // A layer mask, not a layer index, hence the shift.
        mgr->PlayerLayer = 1u << gamelayers::Player;
        GameObject* spark = GameObject::create("spark");
        spark->addComponent<ParticleSystem>();
        mgr->HitParticle = Ref<GameObject>(templates::createFrom(*spark, "test/spark"));
        destroy(spark);
        mgr->CreateSparkPool();
        const int r = road();
        lane(r, {0, 0, 0}, {0, 0, 1000});
        activate();
        // Halfway along the 1000 m lane is z = 500, so the car spawned at 0.5 stands about 5 m to
        // the side of the player.
        player->transform().setPosition({5, 0, 500});
        id = spawnAt(r, 0, 0.5f);
        frames(1);   // near: mode 0, kinematic on its lane
        h = car(id).CarHandler.get();
        body = car(id).VehicleRigidbody.get();
        // A fatal failure here leaves SetUp at once, before `h` is dereferenced below, and gtest
        // then skips the test body.
        ASSERT_NE(h, nullptr);
        ASSERT_NE(body, nullptr);
        auto* burn = child(&h->gameObject(), "Burning")->addComponent<AudioSource>();
        burn->playOnAwake = false;
        burn->loop = true;
        // One second of sound, looped.
        burn->clip = AudioClip::fromSamples(std::vector<int16_t>(22050, 50), 1, 22050, "burn");
        h->BurningAudioSource = Ref<AudioSource>(burn);
    }

    // A contact report from `other` at relative speed `speed`, with one point unless told.
    static Collision report(GameObject* other, float speed, bool withPoint = true, Vec3 point = {1, 2, 3}) {
        Collision c;
        c.gameObject = other;
        // All along z, so the vector's length is the size of `speed`.
        c.relativeVelocity = {0, 0, speed};
        if (withPoint) {
            ContactPoint p;
            p.point = point;
            c.contacts.push_back(p);
        }
        return c;
    }
};

}  // namespace aicartest
