/*
 * Wraps the physics calls the traffic code needs in small free functions, so that the physics
 * headers are included here and callers can work with bodies and wheels through references and
 * pointers. The functions keep no state of their own.
 */
#include "traffic/bridge.h"

#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"

using namespace platform;

namespace traffic::bridge {

Ref<RigidBody> bodyRef(RigidBody* body) { return Ref<RigidBody>(body); }
RigidBody* findBody(const GameObject& obj) { return obj.getComponent<RigidBody>(); }
RigidBody* addBody(GameObject& obj) { return obj.addComponent<RigidBody>(); }

void reflectBodyRef(Fields& f, std::string_view name, Ref<RigidBody>& ref) { f(name, ref); }
void reflectWheelRefs(Fields& f, std::string_view name, std::vector<Ref<WheelCollider>>& refs) { f(name, refs); }

void setBodyState(RigidBody& body, bool interpolate, bool kinematic, bool gravity, bool detectCollisions) {
    body.setInterpolate(interpolate);
    body.setKinematic(kinematic);
    body.setUseGravity(gravity);
    body.setDetectCollisions(detectCollisions);
}

// Leaves interpolation and collision detection as they are, unlike setBodyState, which sets all
// four.
void setKinematicGravity(RigidBody& body, bool kinematic, bool gravity) {
    body.setKinematic(kinematic);
    body.setUseGravity(gravity);
}

void setInterpolate(RigidBody& body, bool on) { body.setInterpolate(on); }
void setDetectCollisions(RigidBody& body, bool on) { body.setDetectCollisions(on); }
// Works on the current mass, so calls compound: 1000 scaled by 0.5 twice becomes 250.
void scaleMass(RigidBody& body, float factor) { body.setMass(body.mass() * factor); }
// Also cumulative: the offset is added to the present centre, so a repeated call shifts it again.
void addToCenterOfMass(RigidBody& body, Vec3 offset) { body.setCenterOfMass(body.centerOfMass() + offset); }

// Writes both positions so that the body and its transform agree at once; rotation and velocities
// are untouched.
void moveBodyTo(RigidBody& body, Vec3 p) {
    body.setPosition(p);
    body.transform().setPosition(p);
}

Vec3 velocity(const RigidBody& body) { return body.velocity(); }
Vec3 angularVelocity(const RigidBody& body) { return body.angularVelocity(); }
void setVelocities(RigidBody& body, Vec3 v, Vec3 w) {
    body.setVelocity(v);
    body.setAngularVelocity(w);
}

WheelCollider* wheel(const Ref<WheelCollider>& ref) { return ref.get(); }
void setWheelEnabled(WheelCollider& w, bool on) { w.setEnabled(on); }
Transform& wheelTransform(WheelCollider& w) { return w.transform(); }

bool raycast(Vec3 origin, Vec3 dir, float maxDistance, LayerMask mask, Vec3& point, Vec3& normal) {
    RaycastHit hit;
    // On a miss, point and normal keep the caller's values, so they are meaningful only after a
    // true result.
    if (!Physics::raycast(origin, dir, hit, maxDistance, mask, false)) return false;
    point = hit.point;
    normal = hit.normal;
    return true;
}

}  // namespace traffic::bridge
