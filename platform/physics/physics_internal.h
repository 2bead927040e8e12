// Internal to platform/physics, no stability promise: the Bullet side of the world,
// shared by the components (physics_components.cpp, wheel_collider.cpp) and the world
// itself: physics_world.cpp (the world and its step), physics_bodies.cpp (actors for
// bodies and colliders), physics_shapes.cpp (collision shapes), physics_queries.cpp
// (casts) and physics_contacts.cpp (contacts and triggers).
#pragma once

#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::physics_detail {

inline btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }
inline Vec3 vec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion bt(Quat q) { return {q.x, q.y, q.z, q.w}; }
inline Quat quat(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }

// Rotation freezes. Freezing all three axes holds the body's rotation as it was when
// frozen (a zero angular factor, the pose put back each sub-step). Freezing one or two
// axes freezes the body's OWN axes: a car frozen about its roll axis still pitches on a
// slope and yaws as it steers, whichever way it faces. Bullet's angular factor works on
// world axes only, so such a body has no inverse inertia about its frozen axes (contacts,
// wheels and torques turn it about the others only) and its angular velocity loses its
// frozen body-frame components before and after every sub-step.
inline bool freezesAllRotation(RigidbodyConstraints c) { return hasConstraint(c, RigidbodyConstraints::FreezeRotation); }
inline bool freezesBodyAxes(RigidbodyConstraints c) {
    return !freezesAllRotation(c) && (c & RigidbodyConstraints::FreezeRotation) != RigidbodyConstraints::None;
}
// 1 on the body axes that may turn, 0 on the frozen ones.
inline btVector3 turningBodyAxes(RigidbodyConstraints c) {
    using RC = RigidbodyConstraints;
    return {hasConstraint(c, RC::FreezeRotationX) ? 0.0f : 1.0f, hasConstraint(c, RC::FreezeRotationY) ? 0.0f : 1.0f,
            hasConstraint(c, RC::FreezeRotationZ) ? 0.0f : 1.0f};
}
// A world angular velocity without its components about the body's frozen axes.
inline btVector3 withoutFrozenBodyAxes(const btMatrix3x3& basis, const btVector3& w, RigidbodyConstraints c) {
    return basis * ((basis.transpose() * w) * turningBodyAxes(c));
}

struct Pose {
    Vec3 p;
    Quat q;
};

enum class ActorKind { Body, Static, Trigger };

// Triangles kept alive for a Bullet mesh shape.
struct TriangleData {
    std::vector<btScalar> vertices;
    std::vector<int> indices;
    std::unique_ptr<btTriangleIndexVertexArray> array;
};

struct Actor {
    ActorKind kind = ActorKind::Static;
    std::unique_ptr<btCollisionObject> object;       // a btRigidBody for bodies
    std::unique_ptr<btCollisionShape> shape;
    std::vector<std::unique_ptr<btCollisionShape>> childShapes;
    std::vector<std::unique_ptr<TriangleData>> meshes;
    RigidBody* body = nullptr;                       // Body actors
    Collider* collider = nullptr;                    // Static and Trigger actors
    std::vector<Collider*> children;                 // Body: compound child index -> collider
    GameObject* go = nullptr;                        // the body's or the collider's object
    bool inWorld = false;
    bool detect = true;                              // takes part in contacts and triggers
    uint64_t seenVersion = 0;                        // transform version we last matched
    Vec3 com;                                        // body: centre of mass in the object's frame
    Vec3 colliderOffset;                             // static/trigger: shape centre in the object's frame (scaled)
    // Kinematic move over the current step: from moveFrom to stepTo, on the way from
    // moveStart to moveTo, which code asked for; a move that covers several steps (a body
    // moved once a frame at a low frame rate) is spread over them, moveDone of its
    // moveSpan seconds done.
    bool moving = false;
    Pose moveFrom, moveTo, moveStart, stepTo;
    float moveSpan = 0, moveDone = 0;
    bool hasMoveTarget = false;                      // movePosition/moveRotation asked
    Pose moveTarget;
    Vec3 kinLinVel, kinAngVel;
    // When the last move was taken (simulation time) and the time it covered: code that
    // moves a body once a frame moves it over the whole frame, which at a low frame rate
    // holds several steps, and its speed is the move over that time, kept for the frame.
    double lastMoveTime = -1, lastMoveFrameTime = 0;   // simulation time, game time
    float lastMoveSpan = 0;
    // Forces over the current step (world), applied every sub-step.
    Vec3 force, torque;
    // Before the current sub-step (contact reports).
    Vec3 preLinVel, preAngVel, preCom;
    // Interpolation: object poses after the last two steps.
    Pose prevPose, currPose;
    bool hasPoses = false;
    // Freezes: pose held on frozen axes.
    Pose frozenPose;
    std::vector<WheelCollider*> wheels;
    Vec3 inertiaPerKg{0.1f, 0.1f, 0.1f};
    bool wasActive = false;
    bool nearDynamic = false;                        // kinematic: may touch a dynamic body in this step
    bool parked = false;                             // kinematic with collisions off: kept out of the Bullet world                        // kinematic: shares a broadphase pair with a dynamic body
    size_t index = 0;                                // in World::actors

    btRigidBody* rigid() const { return static_cast<btRigidBody*>(object.get()); }
};

struct PairKey {
    uint64_t a = 0, b = 0;
    bool operator==(const PairKey&) const = default;
};
struct PairKeyHash {
    size_t operator()(const PairKey& k) const { return std::hash<uint64_t>()(k.a * 0x9E3779B97F4A7C15ull ^ k.b); }
};

struct PairState {
    Ref<Collider> a, b;
    bool trigger = false;
    // Contact data (a's view: normals point from b toward a).
    Vec3 relVelAB;            // velocity of b minus a at the first contact
    std::vector<ContactPoint> contacts;
};

// The world's sets are keyed by pointer, so their order is the heap's. Whatever is
// built from them (bodies added to the Bullet world, a car's wheel list, which the
// solver walks in order) is put in object-id order instead, so a run does not
// depend on where the allocator put things.
inline bool beforeById(const Object* a, const Object* b) {
    const ObjectId x = a->id(), y = b->id();
    return x.slot != y.slot ? x.slot < y.slot : x.gen < y.gen;
}
template <class T, class Set>
std::vector<T*> inIdOrder(const Set& set) {
    std::vector<T*> v(set.begin(), set.end());
    std::sort(v.begin(), v.end(), beforeById);
    return v;
}

// A collider of a body on its way into the body's compound shape (rebuildBody).
struct BodyPart {
    Collider* collider = nullptr;
    std::unique_ptr<btCollisionShape> shape;
    Vec3 pos;                                        // in the body's frame
    Quat rot;
    float volume = 0;
    Vec3 half;                                       // half extents (a sphere: its radius)
    bool sphere = false;
};

// What a rebuilt body keeps of the actor it had: its motion and the step's forces.
struct KeptMotion {
    Vec3 linVel, angVel;
    bool sleeping = false;
    float deactivation = 0;
    Vec3 force, torque;
};

struct World {
    explicit World(const PhysicsWorld::Config& cfg);
    ~World();

    PhysicsWorld::Config config;
    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfig;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btBroadphaseInterface> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    std::unique_ptr<btOverlapFilterCallback> filter;

    std::vector<std::unique_ptr<Actor>> actors;        // every actor taking part in the world
    std::vector<std::unique_ptr<Actor>> parkedActors;  // kinematic bodies with collisions off (not stepped)
    std::unordered_set<Collider*> dirtyColliders;
    std::unordered_set<RigidBody*> dirtyBodies;
    std::unordered_set<WheelCollider*> wheels;      // every attached wheel
    bool wheelsDirty = true;                        // every wheel's body is looked up again
    bool wheelsReversed = false;                    // the order wheels ran in the last step (they alternate)
    std::unordered_set<WheelCollider*> wheelsToResolve;   // these wheels' bodies are
    Vec3 gravity{0, -9.81f, 0};
    uint32_t layerMatrix[32];                       // bit j of entry i: layers i and j collide

    std::unordered_map<PairKey, PairState, PairKeyHash> touching;   // after the last step
    std::unordered_map<PairKey, PairState, PairKeyHash> stepPairs;  // being gathered
    std::vector<std::pair<btVector3, btVector3>> awakeBoxes;   // awake dynamic bodies' boxes, kept from step to step
    double simTime = 0;
    bool simTimeSet = false;
    float lastDt = 0.02f;

    // Registration from components.
    void colliderChanged(Collider* c);
    void bodyChanged(RigidBody* b);
    void colliderGone(Collider* c);
    void bodyGone(RigidBody* b);
    void wheelAdded(WheelCollider* w);
    void wheelGone(WheelCollider* w);

    // Brings Bullet in line with the components (structure only).
    void sync();
    void step(float dt);
    void interpolate();

    // Helpers.
    static bool liveObject(const GameObject& g);
    static bool colliderLive(const Collider& c);
    static bool bodyLive(const RigidBody& b);
    static RigidBody* owningBody(const Collider& c);
    void destroyActor(Actor*& slot);
    void moveActor(Actor& a, bool toParked);           // between actors and parkedActors
    void addToWorld(Actor& a);
    void removeFromWorld(Actor& a);
    void rebuildStatic(Collider& c);
    void rebuildBody(RigidBody& b);
    // The parts of rebuildBody, in the order it runs them.
    KeptMotion takeMotionOf(RigidBody& b);             // and the old actor goes
    std::vector<BodyPart> makeBodyParts(RigidBody& b, Actor& a, Vec3 bodyPos, Quat bodyRot, float& totalVolume);
    static Vec3 centreOfMass(const RigidBody& b, const std::vector<BodyPart>& parts, float totalVolume);
    void buildCompound(Actor& a, RigidBody& b, std::vector<BodyPart>& parts, float totalVolume);   // and the inertia
    void makeRigidBody(Actor& a, RigidBody& b, const std::vector<BodyPart>& parts, Vec3 bodyPos, Quat bodyRot);
    void refreshBodyFlags(RigidBody& b);
    void collectBodyColliders(Transform& t, RigidBody& b, std::vector<Collider*>& out);
    std::unique_ptr<btCollisionShape> makeShape(Collider& c, Vec3 scale, Actor& owner, bool dynamicBody, Vec3& offset,
                                                float& volume, Vec3& halfExtents);
    Pose objectPose(const Actor& a) const;             // the body's object pose from Bullet
    void setObjectPose(Actor& a, const Pose& p);        // teleports
    btTransform bodyTransformFor(const Actor& a, const Pose& objectPoseIn) const;
    bool layersCollide(int a, int b) const { return (layerMatrix[a & 31] >> (b & 31)) & 1u; }
    bool pairAllowed(const Actor* a, const Actor* b) const;
    int actorLayer(const Actor& a, int child) const;
    Collider* actorCollider(const Actor& a, int child) const;

    // The parts of step(), in the order it runs them (physics_world.cpp).
    void relistChangedWheels();                        // the wheels whose body came, went or changed
    void relistAllWheels();                            // every wheel looks its body up again
    void markKinematicsNearDynamic();                  // from the broadphase's pairs
    void takeChangesBeforeStep(Actor& a, float dt);    // moved transforms, targets, wheel places
    void markKinematicsMovingIntoDynamic();            // and those whose step's move may reach one
    void planKinematicMove(Actor& a, float dt);        // the move spread over the step, or a teleport
    void spreadKinematicMove(Actor& a, float dt);      // this step's share of a move over several
    void takeDynamicTeleport(Actor& a);                // a dynamic body moved by code jumps there
    void placeWheels(Actor& a);                        // each wheel's place in its body's frame
    void subStep(float h, float frac, bool first);     // frac: of the step done at its end
    void moveKinematicInSubStep(Actor& a, float frac, bool first);
    void pushDynamicInSubStep(Actor& a);               // wakes it for forces, applies them
    void writeBackPoses();                             // bodies' poses to their transforms
    void gatherContacts();
    void dispatchEvents();
    void simulateWheels(float h);
    // wheel_collider.cpp: the ray and the suspension force (nothing applied yet), then
    // the suspension impulse, then the tyre impulses.
    void wheelSuspension(WheelCollider& wheel, Actor& body, float h);
    void wheelApplySuspension(WheelCollider& wheel, Actor& body, float h);
    void wheelTyre(WheelCollider& wheel, Actor& body, float h);
    Vec3 groundVelocity(const Actor* ground, Vec3 point) const;
    void applyFreezes(Actor& a);

    int awakeBodies() const;
};

// physics_components.cpp: the world of the live PhysicsWorld (null when none), and
// the layer matrix set through Physics::ignoreLayerCollision, for a new world.
World* currentWorld();
void copyLayerMatrix(uint32_t (&out)[32]);

// Bullet's ray test against convex shapes is iterative and loses centimetres on big
// boxes; for a box (or a box inside a compound) this finds the exact entry point.
// Returns false (values untouched) for other shapes or a ray starting inside.
bool exactBoxHit(const btCollisionObject* o, int child, const btVector3& from, const btVector3& to, btScalar& fraction,
                 btVector3& normal);

}  // namespace platform::physics_detail

namespace platform {
struct WheelCollider::SimState {
    RigidBody* body = nullptr;
    float spin = 0;              // rad/s
    float spinAngle = 0;         // degrees
    Vec3 localPos;               // wheel origin in the body object's frame (center included)
    Quat localRot;
    bool hasHit = false;
    WheelHit hit;
    // Between the phases of one sub-step.
    bool contact = false;
    float fs = 0, load = 0;
    Vec3 up, point, normal;
    Quat frame;
    physics_detail::Actor* ground = nullptr;
    uint64_t layoutVersion = 0;
    // The actor whose wheel list holds this wheel (set when the lists are rebuilt,
    // cleared when that actor goes), so a wheel leaves its list without a search.
    physics_detail::Actor* owner = nullptr;
};
}  // namespace platform
