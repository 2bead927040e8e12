// Effects drawn or posed in the render phase: billboard particles (ParticleSystem),
// glows (LensFlare) and the inverse kinematics of a rig's limbs (Animator). Particles
// and IK run in shared code, so headless runs simulate them exactly as windowed ones.
//
// Units: metres, degrees, seconds; colours are 0..1.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <array>
#include <cstdint>
#include <vector>

namespace platform {

enum class ParticleBlend { Alpha, Additive };
// The outline each particle is drawn with: a soft round blot, a lumpy puff of smoke lit from
// above, a flame that narrows upward with a bright core, or a hard-edged chunk of debris.
enum class ParticleShape { Soft, Puff, Flame, Chunk };

// Billboard particles emitted from a cone along the object's forward (+z) axis.
// Simulated on scaled time in the render phase, in world space.
class ParticleSystem final : public Component {
public:
    struct Burst {
        float time = 0;                    // seconds after play
        int count = 10;
        void reflect(Fields& f);
    };
    struct MainModule {
        float duration = 5.0f;             // one emission cycle
        bool loop = true;
        float startLifetime = 5.0f;
        float startSpeed = 5.0f;
        float startSpeedSpread = 0.0f;     // each particle's speed: start speed times 1 +- this [0..1]
        float startSize = 1.0f;
        Color startColor = Color::white();
        float gravityModifier = 0.0f;      // times 9.81 m/s^2 downwards
        int maxParticles = 1000;
        bool playOnAwake = true;
        // Metres below the point a particle is emitted from where a flat floor stops it: it
        // bounces low and comes to rest there (debris on the road). Negative: no floor.
        float floorBelow = -1.0f;
        void reflect(Fields& f);
    };
    struct EmissionModule {
        bool enabled = true;
        float rateOverTime = 10.0f;        // particles per second
        std::vector<Burst> bursts;
        void reflect(Fields& f);
    };
    struct ShapeModule {
        float angle = 25.0f;               // cone half-angle, degrees
        float radius = 0.5f;               // emission disc radius
        Vec3 offset;                       // centre of the disc in the object's own axes (metres)
        void reflect(Fields& f);
    };
    struct LookModule {
        ParticleBlend blend = ParticleBlend::Alpha;
        float endSizeFactor = 1.0f;        // size at death = start size * this
        Color endColor{1, 1, 1, 0};        // multiplied with the start colour at death (fades out)
        float drag = 0.0f;                 // velocity damping per second
        ParticleShape shape = ParticleShape::Soft;
        // Multiplied with the start colour over the whole life, so a colour set from outside
        // (a damaged car's smoke goes from white to grey) keeps this system's own shade.
        Color tint = Color::white();
        float fadeFrom = 0.0f;             // fraction of its life a particle keeps its start colour [0..1)
        float sizeSpread = 0.0f;           // each particle's size: times 1 +- this [0..1]
        float spin = 0.0f;                 // most degrees per second a particle turns (either way)
        void reflect(Fields& f);
    };

    MainModule main;
    EmissionModule emission;
    ShapeModule shape;
    LookModule look;

    // Starts this system, and those on child objects when asked. A looping system that is
    // playing carries on; a non-looping one starts its cycle over (bursts fire again).
    void play(bool withChildren = true);
    // Stops emitting; live particles finish their lives.
    void stop(bool withChildren = true);
    void clear(bool withChildren = true);  // removes live particles
    void emit(int count);                  // immediately, even when stopped
    bool isPlaying() const { return m_playing; }
    bool isEmitting() const { return m_playing && m_emitting; }
    bool isAlive() const { return m_playing || !m_particles.empty(); }
    int particleCount() const { return int(m_particles.size()); }

    struct Particle {
        Vec3 position, velocity;
        Color color;
        float size = 1, age = 0, lifetime = 1;
        float seed = 0;                    // 0..1, fixed per particle: its spread of size, turn and outline
        float floorY = -1e30f;             // world height it rests on (see MainModule::floorBelow)
    };
    const std::vector<Particle>& particles() const { return m_particles; }
    // Advances by dt seconds (the Renderer calls it each frame with the scaled delta).
    void simulate(float dt);

    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;
    void onActiveChanged(bool activeAndEnabled) override;

private:
    void spawn(int n);
    std::vector<Particle> m_particles;
    bool m_playing = false;
    bool m_emitting = false;
    float m_time = 0;                      // within the current cycle
    float m_emitDebt = 0;
    uint64_t m_rng = 0x9e3779b97f4a7c15ull;
    // The particles' seeds come from a stream of their own, so systems that use no spread
    // draw the same emission numbers as before.
    uint64_t m_seedRng = 0x2545f4914f6cdd1dull;
};

// A glowing billboard at the object's position; brightness 0 draws nothing.
class LensFlare final : public Component {
public:
    float brightness = 1.0f;
    Color color = Color::white();
    float size = 1.0f;                     // world size of the glow at brightness 1
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;

private:
    bool m_enabled = true;
};

enum class AvatarIKGoal { LeftHand = 0, RightHand = 1, LeftFoot = 2, RightFoot = 3 };

// Poses a rig's four limbs. Each frame in the animation phase it puts the limb bones back to
// their rest pose, calls onAnimatorIK(0) on the enabled behaviours of its object, then bends
// each limb with a two-bone solver toward its goal by the goal's weights.
class Animator final : public Component {
public:
    // The three bones of a limb (shoulder/hip, elbow/knee, hand/foot); any may be empty.
    struct Limb {
        Ref<Transform> upper, lower, end;
        void reflect(Fields& f);
    };
    std::array<Limb, 4> limbs;             // indexed by AvatarIKGoal

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }

    void setIKPosition(AvatarIKGoal goal, Vec3 worldPosition);
    void setIKRotation(AvatarIKGoal goal, Quat worldRotation);
    void setIKPositionWeight(AvatarIKGoal goal, float weight);   // clamped to 0..1
    void setIKRotationWeight(AvatarIKGoal goal, float weight);
    Vec3 getIKPosition(AvatarIKGoal goal) const;
    Quat getIKRotation(AvatarIKGoal goal) const;
    float getIKPositionWeight(AvatarIKGoal goal) const;
    float getIKRotationWeight(AvatarIKGoal goal) const;

    // One animation pass (the Renderer calls it in the animate phase).
    void runIKPass();

    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;

private:
    struct Goal { Vec3 position; Quat rotation; float positionWeight = 0, rotationWeight = 0; };
    std::array<Goal, 4> m_goals{};
    std::array<std::array<Quat, 3>, 4> m_rest{};
    bool m_restTaken = false;
    bool m_enabled = true;
};

// Solves a two-bone chain in world space: turns `upper` and `lower` so that `end` reaches
// `target` as closely as the bone lengths allow, bending in the plane the chain already has.
void solveTwoBoneIK(Transform& upper, Transform& lower, Transform& end, Vec3 target, float weight = 1.0f);

}  // namespace platform
