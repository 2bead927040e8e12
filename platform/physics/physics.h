// Rigid bodies, colliders, layers, ray and sphere casts, contacts and triggers.
//
// The PhysicsWorld subsystem owns a Bullet world. Components register
// themselves with it; changes are picked up lazily (before the next step or
// the next query), so they cost nothing until then.
//
//  - A RigidBody makes its object and every child object (down to the next
//    RigidBody) one body: their non-trigger colliders form its shape. A
//    collider with no RigidBody above it is static.
//  - Kinematic bodies follow their transforms (or movePosition/moveRotation);
//    the move is spread over the step, so they push dynamic bodies with the
//    velocity of the move. A jump of more than kTeleportDistance in one step
//    is a teleport (no push).
//  - Dynamic bodies write their pose back to their transform after each step
//    (with `interpolate` on, a pose between the last two steps is written after
//    the update phase, so cameras move smoothly). Setting a dynamic body's
//    transform from code teleports the body there.
//  - Each 0.02 s step runs as several Bullet sub-steps (Config::subSteps).
//  - Contacts: onCollisionEnter once per touching pair of colliders (a pair
//    touches while a contact point has negative separation), onCollisionExit
//    when it stops; triggers: onTriggerEnter/Exit once per pair. At least one
//    side must be a rigid body (a trigger attached to a body counts). Callbacks
//    go to active, enabled behaviours on the collider's object and on the
//    body's object, after the step.
//  - Queries (raycast, sphereCast) see poses as of the last step, plus every
//    collider added or changed since. Triggers are skipped unless asked for.
//
// Units: metres, seconds, kilograms; angular velocities in radians per second
// (world axes); torques in N*m. Conventions of platform/core/math.h.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RigidBody;
class Collider;
class WheelCollider;
class PhysicsWorld;

namespace physics_detail {
struct Actor;   // a Bullet collision object (body or static/trigger collider); physics_internal.h
struct World;   // the Bullet world; physics_internal.h
}  // namespace physics_detail

// ---------------------------------------------------------------- enums

enum class ForceMode {
    Force,            // N, over the step (mass matters)
    Acceleration,     // m/s^2, over the step (mass ignored)
    Impulse,          // N*s, at once
    VelocityChange,   // m/s, at once (mass ignored)
};

// Freezes of a body's motion along world axes; combine with |.
enum class RigidbodyConstraints : uint32_t {
    None = 0,
    FreezePositionX = 1u << 1,
    FreezePositionY = 1u << 2,
    FreezePositionZ = 1u << 3,
    FreezeRotationX = 1u << 4,
    FreezeRotationY = 1u << 5,
    FreezeRotationZ = 1u << 6,
    FreezePosition = (1u << 1) | (1u << 2) | (1u << 3),
    FreezeRotation = (1u << 4) | (1u << 5) | (1u << 6),
    FreezeAll = FreezePosition | FreezeRotation,
};
constexpr RigidbodyConstraints operator|(RigidbodyConstraints a, RigidbodyConstraints b) {
    return RigidbodyConstraints(uint32_t(a) | uint32_t(b));
}
constexpr RigidbodyConstraints operator&(RigidbodyConstraints a, RigidbodyConstraints b) {
    return RigidbodyConstraints(uint32_t(a) & uint32_t(b));
}
constexpr RigidbodyConstraints operator~(RigidbodyConstraints a) {
    return RigidbodyConstraints(~uint32_t(a) & uint32_t(RigidbodyConstraints::FreezeAll));
}
// True when every flag of `flags` is set in `c`.
constexpr bool hasConstraint(RigidbodyConstraints c, RigidbodyConstraints flags) {
    return (uint32_t(c) & uint32_t(flags)) == uint32_t(flags);
}

// ---------------------------------------------------------------- reports

struct ContactPoint {
    Vec3 point;                       // world position of the contact
    Vec3 normal;                      // unit, pointing from the other collider toward this one
    float separation = 0;             // negative while penetrating
    Collider* thisCollider = nullptr;
    Collider* otherCollider = nullptr;
};

// What a behaviour is told about a contact with another collider.
struct Collision {
    GameObject* gameObject = nullptr;  // the other side's body object, or its collider's object when static
    Collider* collider = nullptr;      // the other collider
    RigidBody* rigidbody = nullptr;    // the other collider's body, or nullptr (static)
    Vec3 relativeVelocity;             // other's velocity minus own, at the first contact, just before impact
    std::vector<ContactPoint> contacts;  // may be empty on exit
    Transform* transform() const;      // gameObject's transform
};

struct RaycastHit {
    Vec3 point;
    Vec3 normal;
    float distance = 0;
    Collider* collider = nullptr;
    GameObject* gameObject() const;     // the collider's object (nullptr when no hit)
    Transform* transform() const;
    RigidBody* rigidbody() const;       // the collider's body, or nullptr
};

// ---------------------------------------------------------------- colliders

// Base of every collider. Not a behaviour: enabled is its own flag.
class Collider : public Component {
public:
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool isTrigger() const { return m_isTrigger; }
    void setTrigger(bool on);
    // The body this collider belongs to (nearest RigidBody on it or above it), or nullptr.
    RigidBody* attachedRigidbody() const;
    // Surface: Coulomb friction (default 0.6) and restitution (0..1, default 0).
    float friction() const { return m_friction; }
    void setFriction(float f);
    float bounciness() const { return m_bounciness; }
    void setBounciness(float b);

    // Fields: "enabled", "isTrigger", "friction", "bounciness".
    void reflect(Fields& f) override;
    void onFieldsLoaded() override;
    void onAttach() override;
    void onActiveChanged(bool activeAndEnabled) override;
    void onDetach() override;

    // Internal: the world's record of this collider.
    physics_detail::Actor* actor() const { return m_actor; }
    ~Collider() override;

protected:
    Collider() = default;
    // Tells the world that the shape or flags changed.
    void changed();

private:
    friend struct physics_detail::World;
    friend class PhysicsWorld;
    bool m_enabled = true;
    bool m_isTrigger = false;
    float m_friction = 0.6f;
    float m_bounciness = 0.0f;
    physics_detail::Actor* m_actor = nullptr;      // own actor (static or trigger), or nullptr
    RigidBody* m_ownerBody = nullptr;              // body whose compound holds this collider
    int m_childIndex = -1;                         // index in that compound
    bool m_attached = false;                       // on a live object (between onAttach and onDetach)
};

// A box: `center` in the object's local space, `size` full extents (scaled by the object's scale).
class BoxCollider final : public Collider {
public:
    Vec3 center() const { return m_center; }
    void setCenter(Vec3 c);
    Vec3 size() const { return m_size; }
    void setSize(Vec3 s);
    // Fields: the base's, "center", "size".
    void reflect(Fields& f) override;

private:
    Vec3 m_center;
    Vec3 m_size = Vec3::one();
};

// A sphere: `center` local, `radius` scaled by the largest scale component.
class SphereCollider final : public Collider {
public:
    Vec3 center() const { return m_center; }
    void setCenter(Vec3 c);
    float radius() const { return m_radius; }
    void setRadius(float r);
    // Fields: the base's, "center", "radius".
    void reflect(Fields& f) override;

private:
    Vec3 m_center;
    float m_radius = 0.5f;
};

// Static triangles in the object's local space (scaled by its scale): either
// given directly (vertices + indices, three per triangle, normals by winding
// are not needed) or read from a mesh asset: a Wavefront OBJ file under
// assets/ ("city/meshes/roads_0.obj": v and f lines; polygons are fanned).
// Meant for static scenery and kinematic bodies; on a dynamic body it is
// skipped with an error line.
class MeshCollider final : public Collider {
public:
    const std::string& mesh() const { return m_mesh; }
    void setMesh(std::string_view assetPath);                  // "" clears it
    void setTriangles(std::vector<Vec3> vertices, std::vector<int> indices);
    const std::vector<Vec3>& vertices() const { return m_vertices; }
    const std::vector<int>& indices() const { return m_indices; }
    // Fields: the base's, "mesh" (asset path; wins when set), "vertices", "indices".
    void reflect(Fields& f) override;

private:
    std::string m_mesh;
    std::vector<Vec3> m_vertices;
    std::vector<int> m_indices;
};

// ---------------------------------------------------------------- rigid body

class RigidBody final : public Component {
public:
    RigidBody();
    ~RigidBody() override;

    float mass() const { return m_mass; }            // kg, default 1 (> 0)
    void setMass(float kg);
    float drag() const { return m_drag; }            // linear damping per second, default 0
    void setDrag(float d);
    float angularDrag() const { return m_angularDrag; }   // default 0.05
    void setAngularDrag(float d);

    Vec3 velocity() const;                           // m/s (a kinematic body: its move's velocity)
    void setVelocity(Vec3 v);                        // wakes the body
    Vec3 angularVelocity() const;                    // rad/s, world axes
    void setAngularVelocity(Vec3 w);
    float maxAngularVelocity() const { return m_maxAngularVelocity; }   // rad/s, default 50
    void setMaxAngularVelocity(float w) { m_maxAngularVelocity = w; }

    bool isKinematic() const { return m_kinematic; }
    void setKinematic(bool on);
    bool useGravity() const { return m_useGravity; }
    void setUseGravity(bool on);                     // wakes the body when turned on
    bool interpolate() const { return m_interpolate; }
    void setInterpolate(bool on) { m_interpolate = on; }
    // Off: the body neither touches nor triggers anything. A dynamic body still falls and
    // casts still find it; a kinematic one leaves the world altogether until collisions
    // or dynamics come back (casts do not see it, and it costs nothing: parked traffic).
    bool detectCollisions() const { return m_detectCollisions; }
    void setDetectCollisions(bool on);

    RigidbodyConstraints constraints() const { return m_constraints; }
    void setConstraints(RigidbodyConstraints c);     // wakes the body

    // Local to the object; computed from the colliders until set.
    Vec3 centerOfMass() const;
    void setCenterOfMass(Vec3 local);
    void resetCenterOfMass();
    Vec3 worldCenterOfMass() const;

    void sleep();                                    // stops it until touched, woken or pushed
    void wakeUp();
    bool isSleeping() const;

    // Kept for the scene's sake; the solver uses the world's iteration count.
    int solverIterations() const { return m_solverIterations; }
    void setSolverIterations(int n) { m_solverIterations = n < 1 ? 1 : n; }
    int solverVelocityIterations() const { return m_solverVelocityIterations; }
    void setSolverVelocityIterations(int n) { m_solverVelocityIterations = n < 1 ? 1 : n; }

    // The body's own pose (its object's origin; not interpolated). Setting it teleports.
    Vec3 position() const;
    Quat rotation() const;
    void setPosition(Vec3 p);
    void setRotation(Quat q);
    // Moves a kinematic body there over the next step (it pushes what it meets);
    // a dynamic body is moved there at the next step.
    void movePosition(Vec3 p);
    void moveRotation(Quat q);

    void addForce(Vec3 force, ForceMode mode = ForceMode::Force);
    void addRelativeForce(Vec3 localForce, ForceMode mode = ForceMode::Force);
    void addForceAtPosition(Vec3 force, Vec3 worldPoint, ForceMode mode = ForceMode::Force);
    void addTorque(Vec3 torque, ForceMode mode = ForceMode::Force);
    void addRelativeTorque(Vec3 localTorque, ForceMode mode = ForceMode::Force);
    Vec3 getPointVelocity(Vec3 worldPoint) const;
    Vec3 getRelativePointVelocity(Vec3 localPoint) const;

    // Fields: "mass", "drag", "angularDrag", "isKinematic", "useGravity", "interpolate",
    // "detectCollisions", "constraints" (bit flags), "centerOfMass" (with
    // "automaticCenterOfMass"), "solverIterations", "solverVelocityIterations".
    void reflect(Fields& f) override;
    void onFieldsLoaded() override;
    void onAttach() override;
    void onActiveChanged(bool activeAndEnabled) override;
    void onDetach() override;

    physics_detail::Actor* actor() const { return m_actor; }

private:
    friend struct physics_detail::World;
    friend class PhysicsWorld;
    void changed();
    void pushFlags();

    float m_mass = 1.0f;
    float m_drag = 0.0f;
    float m_angularDrag = 0.05f;
    float m_maxAngularVelocity = 50.0f;
    bool m_kinematic = false;
    bool m_useGravity = true;
    bool m_interpolate = false;
    bool m_detectCollisions = true;
    RigidbodyConstraints m_constraints = RigidbodyConstraints::None;
    bool m_autoCenterOfMass = true;
    Vec3 m_centerOfMass;
    int m_solverIterations = 6;
    int m_solverVelocityIterations = 1;
    // Values asked for before the body exists in the world.
    Vec3 m_pendingVelocity;
    Vec3 m_pendingAngularVelocity;
    bool m_pendingSleep = false;
    bool m_attached = false;
    physics_detail::Actor* m_actor = nullptr;
};

// ---------------------------------------------------------------- queries

struct Physics {
    // Every layer except "Ignore Raycast".
    static constexpr LayerMask kDefaultRaycastLayers = ~(1u << layers::kIgnoreRaycast);

    // Closest hit along a ray; dir need not be unit. False (hit untouched) when nothing is hit.
    static bool raycast(Vec3 origin, Vec3 dir, RaycastHit& hit, float maxDistance = 1e6f,
                        LayerMask mask = kDefaultRaycastLayers, bool hitTriggers = false);
    // Every hit along a ray, nearest first.
    static std::vector<RaycastHit> raycastAll(Vec3 origin, Vec3 dir, float maxDistance = 1e6f,
                                              LayerMask mask = kDefaultRaycastLayers, bool hitTriggers = false);
    // A sphere swept along dir: the first collider it meets (colliders it starts inside are
    // not reported). hit.distance is how far the centre travelled.
    static bool sphereCast(Vec3 origin, float radius, Vec3 dir, RaycastHit& hit, float maxDistance = 1e6f,
                           LayerMask mask = kDefaultRaycastLayers, bool hitTriggers = false);
    // Colliders overlapping a sphere.
    static std::vector<Collider*> overlapSphere(Vec3 center, float radius, LayerMask mask = kDefaultRaycastLayers,
                                                bool hitTriggers = false);

    static Vec3 gravity();                      // default (0, -9.81, 0)
    static void setGravity(Vec3 g);             // acts on every body that uses gravity

    // Layer collision matrix: every pair collides until ignored.
    static void ignoreLayerCollision(int layerA, int layerB, bool ignore = true);
    static bool getIgnoreLayerCollision(int layerA, int layerB);
};

// ---------------------------------------------------------------- the world

class PhysicsWorld final : public Subsystem {
public:
    struct Config {
        int subSteps = 4;                 // Bullet sub-steps per fixed step
        int solverIterations = 10;
        Vec3 gravity{0, -9.81f, 0};
    };
    static constexpr float kTeleportDistance = 2.0f;   // metres per step (100 m/s at 0.02 s)

    explicit PhysicsWorld(Config config);
    PhysicsWorld();
    ~PhysicsWorld() override;

    static PhysicsWorld* current();       // the live world, or nullptr

    void fixedStep(float dt) override;
    void afterUpdate() override;          // interpolated poses
    void onObjectDestroyed(GameObject& obj) override;
    // A new scene starts with the configured gravity (a zone that reversed it may
    // have gone with the old scene).
    void onSceneLoaded(const std::string& name) override;

    // Counts for tests and benchmarks.
    int bodyCount() const;
    int colliderObjectCount() const;      // static and trigger collision objects
    int awakeBodyCount() const;
    const Config& config() const { return m_config; }

    physics_detail::World& impl() { return *m_world; }

private:
    Config m_config;
    std::unique_ptr<physics_detail::World> m_world;
};

// Registers RigidBody, BoxCollider, SphereCollider, MeshCollider and WheelCollider.
void registerPhysicsComponents();

}  // namespace platform
