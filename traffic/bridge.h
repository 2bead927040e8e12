// The traffic code's few calls into the physics module, in one place.
// Internal to traffic/ and ai_vehicle/; no stability promise.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <string_view>

namespace platform {
class RigidBody;
class WheelCollider;
}  // namespace platform

namespace traffic::bridge {

platform::Ref<platform::RigidBody> bodyRef(platform::RigidBody* body);
platform::RigidBody* findBody(const platform::GameObject& obj);
platform::RigidBody* addBody(platform::GameObject& obj);
void reflectBodyRef(platform::Fields& f, std::string_view name, platform::Ref<platform::RigidBody>& ref);
void reflectWheelRefs(platform::Fields& f, std::string_view name,
                      std::vector<platform::Ref<platform::WheelCollider>>& refs);

// The body state the calculation modes set.
void setBodyState(platform::RigidBody& body, bool interpolate, bool kinematic, bool gravity, bool detectCollisions);
void setKinematicGravity(platform::RigidBody& body, bool kinematic, bool gravity);
void setInterpolate(platform::RigidBody& body, bool on);
void setDetectCollisions(platform::RigidBody& body, bool on);
void scaleMass(platform::RigidBody& body, float factor);
void addToCenterOfMass(platform::RigidBody& body, platform::Vec3 offset);
// Moves the body and its object to p at once.
void moveBodyTo(platform::RigidBody& body, platform::Vec3 p);
platform::Vec3 velocity(const platform::RigidBody& body);
platform::Vec3 angularVelocity(const platform::RigidBody& body);
void setVelocities(platform::RigidBody& body, platform::Vec3 v, platform::Vec3 w);

platform::WheelCollider* wheel(const platform::Ref<platform::WheelCollider>& ref);
void setWheelEnabled(platform::WheelCollider& wheel, bool on);
platform::Transform& wheelTransform(platform::WheelCollider& wheel);

// A ray against the layers of `mask` (triggers ignored).
bool raycast(platform::Vec3 origin, platform::Vec3 dir, float maxDistance, platform::LayerMask mask,
             platform::Vec3& point, platform::Vec3& normal);

}  // namespace traffic::bridge
