/*
 * Gives the traffic network's records their field lists, the car record its copy rules, and the
 * lane cache its curve evaluation. Each reflect hands a record's fields by name to a Fields
 * visitor, and the nested lists lead from map to roads, lanes and entries. A car's speed and road
 * flags are reached through a pointer that may lead into the manager's dense array, so copying and
 * reflecting both go through it.
 */
#include "traffic/TrafficTypes.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/audio/audio.h"
#include "platform/render/render.h"
#include "traffic/LaneBezierHandler.h"
#include "traffic/bridge.h"
#include "traffic/Bezier.h"

using namespace platform;

void JointLaneData::reflect(Fields& f) {
    f("RoadID", RoadID);
    f("LaneID", LaneID);
}

void AIVehicleLaneData::reflect(Fields& f) {
    f("VehicleID", VehicleID);
    f("VehicleProgress", VehicleProgress);
    f("VehicleSpeed", VehicleSpeed);
    f("CalculationMode", CalculationMode);
    f("TimeUntilNextProgressCheck", TimeUntilNextProgressCheck);
    f("TimeUntilNextDistanceCheck", TimeUntilNextDistanceCheck);
    f("TimeUntilHornCanBeUsedAgain", TimeUntilHornCanBeUsedAgain);
    f("LastBlockageReason", LastBlockageReason);
}

// CurveLength, Curve, LaneIndex and LinkOffset are left out because they are filled when the map
// is activated.
void TrafficLaneData::reflect(Fields& f) {
    f("StartLane", StartLane);
    f("EndLane", EndLane);
    f("Bezier", Bezier);
    // Must agree with the size of JointLanes: the flat link array is read by this count.
    f("JointLaneCount", JointLaneCount);
    f("RoadID", RoadID);
    f("WaitForClearIntersection", WaitForClearIntersection);
    f("DontWaitForThisLane", DontWaitForThisLane);
    f("ConflictLanes", ConflictLanes);
    f("JointLanes", JointLanes);
    f("TotalActiveAIVehicles", TotalActiveAIVehicles);
    f("TotalInactiveAIVehicles", TotalInactiveAIVehicles);
    f("ActiveAIVehicles", ActiveAIVehicles);
}

void TrafficRoadData::reflect(Fields& f) {
    f("RoadObj", RoadObj);
    f("LaneCount", LaneCount);
    // Zero or above marks an intersection road, where the spawner places no car.
    f("IntersectionID", IntersectionID);
    f("RoadClosed", RoadClosed);
    f("Lanes", Lanes);
}

void MapTrafficData::reflect(Fields& f) {
    // Random spawns draw a road below this count but are checked against RoadData's size, so with
    // 5 here and 4 records, a draw of 4 places nothing.
    f("RoadCount", RoadCount);
    f("RoadData", RoadData);
}

VehicleTrafficData::VehicleTrafficData(GameObject* InObj, std::vector<Ref<Transform>> InWheels, AudioSource* InHorn,
                                       RigidBody* InBody, AICarHandler* InHandler)
    : VehicleObj(InObj), Wheels(std::move(InWheels)), HornAudio(InHorn), CarHandler(InHandler) {
    VehicleRigidbody = traffic::bridge::bodyRef(InBody);
}

// A new record's hot state is its own (m_ownHot), which the assignment fills.
VehicleTrafficData::VehicleTrafficData(const VehicleTrafficData& o) { *this = o; }

// Copies the values but never the binding: a record bound to dense slot 7 still points at slot 7
// afterwards, and the slot holds the source's values.
VehicleTrafficData& VehicleTrafficData::operator=(const VehicleTrafficData& o) {
    if (this == &o) return *this;
    VehicleHotState* const keep = m_hot;
    const VehicleHotState values = *o.m_hot;
    TimeSinceLastValidRaycast = o.TimeSinceLastValidRaycast;
    LastYPoint = o.LastYPoint;
    RaycastYPoint = o.RaycastYPoint;
    LastYBezierPos = o.LastYBezierPos;
    RaycastUpVector = o.RaycastUpVector;
    LastTargetPosition = o.LastTargetPosition;
    LaneChangePositionOffset = o.LaneChangePositionOffset;
    VehicleObj = o.VehicleObj;
    VehicleRigidbody = o.VehicleRigidbody;
    Wheels = o.Wheels;
    HornAudio = o.HornAudio;
    FleeWhenHitChance = o.FleeWhenHitChance;
    CarHandler = o.CarHandler;
    *keep = values;   // assigning keeps where this record's state lives
    return *this;
}

// NextLink is not listed, so a newly made record filled from these fields keeps its initial -1, no
// link drawn yet.
void VehicleTrafficData::reflect(Fields& f) {
    f("VehicleObj", VehicleObj);
    traffic::bridge::reflectBodyRef(f, "VehicleRigidbody", VehicleRigidbody);
    f("Wheels", Wheels);
    f("HornAudio", HornAudio);
    // On a spawned car this is the dense array's slot, so the record must be bound to a live slot
    // here.
    f("Speed", m_hot->Speed);
    f("FleeWhenHitChance", FleeWhenHitChance);
    f("TimeSinceLastValidRaycast", TimeSinceLastValidRaycast);
    f("RaycastUpVector", RaycastUpVector);
    f("LastYPoint", LastYPoint);
    f("RaycastYPoint", RaycastYPoint);
    f("LastYBezierPos", LastYBezierPos);
    f("LastTargetPosition", LastTargetPosition);
    f("LaneChangePositionOffset", LaneChangePositionOffset);
    f("CarHandler", CarHandler);
    f("IsOnRoad", m_hot->IsOnRoad);
    f("IsChangingLane", m_hot->IsChangingLane);
    f("IsAllowedOffRoadMovement", m_hot->IsAllowedOffRoadMovement);
}

SparkData::SparkData(GameObject* InObj) : Obj(InObj) {
    // With a null object or no particle system, Particle stays null and nothing is stopped.
    ParticleSystem* ps = InObj ? InObj->getComponent<ParticleSystem>() : nullptr;
    Particle = Ref<ParticleSystem>(ps);
    if (ps) ps->stop(true);
}

void SparkData::reflect(Fields& f) {
    f("Obj", Obj);
    f("Particle", Particle);
}

// ---------------------------------------------------------------- lane curve cache

[[gnu::hot]] Vec3 LaneCurveCache::position(float t, bool useBezierCurve) const {
    // The exact ends skip the curve arithmetic, so they return the stored points without rounding.
    if (t == 0.0f) return P0;
    if (t == 1.0f) return P3;
    if (useBezierCurve && ControlPoints >= 2) return Bezier::GetPoint(P0, P1, P2, P3, t);
    if (useBezierCurve && ControlPoints == 1) return Bezier::GetPoint(P0, P1, P3, t);
    // Straight lanes, and callers that decline the curve, end here: from x = 0 to x = 10, t = 0.25
    // gives 2.5. t is not clamped, so 1.5 gives 15, beyond the end.
    return P0 + (P3 - P0) * t;
}

// Uses the handler's own rule, so the cache and the handler pick the same direction for a given t.
int LaneCurveCache::dirIndex(float t) { return LaneBezierHandler::directionIndex(t); }
