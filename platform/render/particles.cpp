// Particle systems: emission (rate and bursts), simulation with an optional floor, play/stop
// with children.
#include "platform/render/backend.h"
#include "platform/render/effects.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// splitmix64: each system has its own stream so runs repeat exactly.
float rand01(uint64_t& s) {
    // The caller's state advances by a fixed step; the mixing below works on a copy, so it never
    // feeds back into the sequence.
    s += 0x9e3779b97f4a7c15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and never
    // rounds up to 1.
    return float(z >> 40) / float(1ull << 24);
}

template <class Fn>
void forSelfAndChildren(ParticleSystem& self, bool withChildren, Fn fn) {
    if (!withChildren) {
        fn(self);
        return;
    }
    // Self gets no separate call here, so this relies on the returned list containing it.
    for (ParticleSystem* ps : self.gameObject().getComponentsInChildren<ParticleSystem>(true)) fn(*ps);
}
}  // namespace

void ParticleSystem::Burst::reflect(Fields& f) {
    f("time", time);
    f("count", count);
}
void ParticleSystem::MainModule::reflect(Fields& f) {
    f("duration", duration);
    f("loop", loop);
    f("startLifetime", startLifetime);
    f("startSpeed", startSpeed);
    f("startSpeedSpread", startSpeedSpread);
    f("startSize", startSize);
    f("startColor", startColor);
    f("gravityModifier", gravityModifier);
    f("maxParticles", maxParticles);
    f("playOnAwake", playOnAwake);
    f("floorBelow", floorBelow);
}
void ParticleSystem::EmissionModule::reflect(Fields& f) {
    f("enabled", enabled);
    f("rateOverTime", rateOverTime);
    f("bursts", bursts);
}
void ParticleSystem::ShapeModule::reflect(Fields& f) {
    f("angle", angle);
    f("radius", radius);
    f("offset", offset);
}
void ParticleSystem::LookModule::reflect(Fields& f) {
    f("blend", blend);
    f("endSizeFactor", endSizeFactor);
    f("endColor", endColor);
    f("drag", drag);
    f("shape", shape);
    f("tint", tint);
    f("fadeFrom", fadeFrom);
    f("sizeSpread", sizeSpread);
    f("spin", spin);
}

// Settings alone are listed; the clock, play flags, emission debt and live particles are not.
void ParticleSystem::reflect(Fields& f) {
    Component::reflect(f);
    f("main", main);
    f("emission", emission);
    f("shape", shape);
    f("look", look);
}

void ParticleSystem::onAttach() {
    detail::registry<ParticleSystem>().push_back(this);
    // A distinct stream per system (its id is unique among live objects).
    m_rng ^= (uint64_t(id().slot) << 32) ^ id().gen;
    m_seedRng ^= (uint64_t(id().gen) << 32) ^ id().slot;
}
void ParticleSystem::onDetach() { detail::unregister(this); }

void ParticleSystem::onActiveChanged(bool activeAndEnabled) {
    // Becoming active restarts the clock but keeps existing particles. Becoming inactive changes
    // nothing here.
    if (activeAndEnabled && main.playOnAwake) {
        m_playing = true;
        m_emitting = true;
        m_time = 0;
        m_emitDebt = 0;
    }
}

void ParticleSystem::play(bool withChildren) {
    forSelfAndChildren(*this, withChildren, [](ParticleSystem& ps) {
        // A looping system that is already playing carries on; a one-shot effect (sparks,
        // explosions) asked again starts over, bursts included.
        if (ps.m_playing && ps.m_emitting && ps.main.loop) return;
        // Particles already in flight stay, so a restarted one-shot adds to them.
        ps.m_playing = true;
        ps.m_emitting = true;
        ps.m_time = 0;
        ps.m_emitDebt = 0;
    });
}

// Ends emission only: simulate still ages and moves the living particles. The clock is not a
// resume point, since play sets it back to 0.
void ParticleSystem::stop(bool withChildren) {
    forSelfAndChildren(*this, withChildren, [](ParticleSystem& ps) {
        ps.m_playing = false;
        ps.m_emitting = false;
    });
}

// The play flags are untouched, so a playing system goes on emitting.
void ParticleSystem::clear(bool withChildren) {
    forSelfAndChildren(*this, withChildren, [](ParticleSystem& ps) { ps.m_particles.clear(); });
}

// Works whether or not the system is playing; a negative count becomes 0, and the particle cap
// still applies.
void ParticleSystem::emit(int count) { spawn(std::max(0, count)); }

void ParticleSystem::spawn(int n) {
    const int room = std::max(0, main.maxParticles) - int(m_particles.size());
    n = std::min(n, room);
    if (n <= 0) return;
    const Transform& t = transform();
    const Vec3 origin = t.position();
    const Quat rot = t.rotation();
    const Vec3 scale = t.lossyScale();
    const float s = std::max({std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z), 1e-3f});
    const float tanA = std::tan(std::clamp(shape.angle, 0.0f, 89.0f) * kDeg2Rad);
    const float speedSpread = std::clamp(main.startSpeedSpread, 0.0f, 1.0f);
    const Vec3 centre = origin + rot * (shape.offset * s);
    const float floorY = main.floorBelow >= 0 ? centre.y - main.floorBelow * s : -1e30f;
    for (int i = 0; i < n; ++i) {
        const float a = rand01(m_rng) * 2 * kPi;
        const float r = std::sqrt(rand01(m_rng));
        // A point on the emission disc and a direction through the cone, local +z forward.
        const Vec3 disc{std::cos(a) * r * shape.radius, std::sin(a) * r * shape.radius, 0};
        const Vec3 dir = Vec3{std::cos(a) * r * tanA, std::sin(a) * r * tanA, 1}.normalised();
        Particle p;
        p.seed = rand01(m_seedRng);
        p.position = centre + rot * (disc * s);
        // The speed's spread comes from the seeds' stream, so the emission stream stays as it was.
        const float speed = main.startSpeed * (1 + speedSpread * (2 * rand01(m_seedRng) - 1));
        p.velocity = rot * dir * speed;
        p.floorY = floorY;
        p.color = main.startColor;
        p.size = main.startSize * s;
        p.lifetime = std::max(0.01f, main.startLifetime * (0.8f + 0.4f * rand01(m_rng)));
        m_particles.push_back(p);
    }
}

void ParticleSystem::simulate(float dt) {
    if (dt <= 0) return;
    // Age and move what lives.
    const float g = 9.81f * main.gravityModifier;
    const float damp = look.drag > 0 ? std::exp(-look.drag * dt) : 1.0f;
    size_t out = 0;
    for (size_t i = 0; i < m_particles.size(); ++i) {
        Particle p = m_particles[i];
        p.age += dt;
        if (p.age >= p.lifetime) continue;
        p.velocity.y -= g * dt;
        p.velocity *= damp;
        p.position += p.velocity * dt;
        if (p.position.y < p.floorY) {
            // On the floor: a low bounce or two, slower along it each time, then it lies there.
            p.position.y = p.floorY;
            if (p.velocity.y < -1.5f) {
                p.velocity.y *= -0.25f;
                p.velocity.x *= 0.5f;
                p.velocity.z *= 0.5f;
            } else {
                p.velocity = Vec3::zero();
            }
        }
        m_particles[out++] = p;
    }
    m_particles.resize(out);

    if (!m_playing) return;
    const float cycle = std::max(0.01f, main.duration);
    float remaining = dt;
    while (remaining > 0 && m_playing) {
        const float step = std::min(remaining, cycle - m_time);
        const float from = m_time, to = m_time + step;
        if (m_emitting && emission.enabled) {
            // A burst fires in the step that reaches its time ([from, to)).
            for (const Burst& b : emission.bursts)
                if (b.time >= from && b.time < to) spawn(b.count);
            m_emitDebt += std::max(0.0f, emission.rateOverTime) * step;
            // No step spawns more than the system holds (spawn stops at maxParticles), so a
            // rate too large for an int (or infinite) reads as "full" and is converted safely.
            m_emitDebt = std::min(m_emitDebt, float(std::max(0, main.maxParticles)));
            const int whole = int(m_emitDebt);
            m_emitDebt -= float(whole);
            spawn(whole);
        }
        m_time = to;
        remaining -= step;
        if (m_time >= cycle - 1e-6f) {
            if (main.loop) {
                m_time = 0;
            } else {
                m_emitting = false;
                m_playing = false;
            }
        }
    }
}

}  // namespace platform
