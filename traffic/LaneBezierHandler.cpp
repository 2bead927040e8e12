/*
 * Models one lane as a line, a quadratic or a cubic curve, depending on whether it has no, one, or
 * at least two control points. The transforms are the editable source, and their positions are
 * copied into CachedPoints, which the position, length and velocity queries read. A transform
 * moved directly is therefore not seen until UpdateCachedPoints runs, as awake and SetPoint make
 * it do. Length and directions have caches of their own that this refresh does not touch. The last
 * group of methods edits the transforms for authoring.
 */
#include "traffic/LaneBezierHandler.h"

#include "platform/core/log.h"
#include "traffic/Bezier.h"
#include "traffic/bridge.h"

#include <string>

using namespace platform;

namespace {
// An unset reference reads as the world origin, not as an error.
Vec3 posOf(const Ref<Transform>& t) {
    Transform* tr = t.get();
    return tr ? tr->position() : Vec3::zero();
}
}  // namespace

void LaneBezierHandler::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("EndPoint", EndPoint);
    f("IsStartPoint", IsStartPoint);
    f("BezierPoints", BezierPoints);
    f("JointLanes", JointLanes);
    f("IsIntersection", IsIntersection);
    f("WaitForClearIntersection", WaitForClearIntersection);
    f("DontWaitForThisLane", DontWaitForThisLane);
    // The cached values are exposed along with the settings because GetLength and GetDirection use
    // them as they stand; awake rebuilds only the points.
    f("CachedLength", CachedLength);
    f("CachedPoints", CachedPoints);
    f("CachedDir", CachedDir);
    f.method("SwapStartAndEndPositions", &LaneBezierHandler::SwapStartAndEndPositions);
    f.method("SnapPointsToRoadSurface", &LaneBezierHandler::SnapPointsToRoadSurface);
    f.method("AddBezierPoint", &LaneBezierHandler::AddBezierPoint);
    f.method("RemoveBezierPoint", &LaneBezierHandler::RemoveBezierPoint);
}

void LaneBezierHandler::awake() { UpdateCachedPoints(); }

// Index 0 is the start, 1 and 2 the controls and 3 the end. The index is not checked.
Vec3 LaneBezierHandler::GetPoint(int32_t i) const { return CachedPoints[size_t(i)]; }

void LaneBezierHandler::UpdateCachedPoints() {
    // A lane that is not a start point, or has no end, keeps whatever points it already had.
    if (!IsStartPoint || !EndPoint) return;
    CachedPoints[0] = transform().position();
    // The end stays in slot 3 even with fewer controls. A missing control is stored as zero, and
    // the queries skip its slot by looking at the size of BezierPoints.
    CachedPoints[1] = BezierPoints.size() >= 1 ? posOf(BezierPoints[0]) : Vec3::zero();
    CachedPoints[2] = BezierPoints.size() >= 2 ? posOf(BezierPoints[1]) : Vec3::zero();
    CachedPoints[3] = posOf(EndPoint);
}

void LaneBezierHandler::SetPoint(int32_t i, Vec3 NewPos) {
    Transform* target = nullptr;
    switch (i) {
        case 0: target = &transform(); break;
        case 1: target = BezierPoints.size() >= 1 ? BezierPoints[0].get() : nullptr; break;
        case 2: target = BezierPoints.size() >= 2 ? BezierPoints[1].get() : nullptr; break;
        case 3: target = EndPoint.get(); break;
        default: break;
    }
    if (target) target->setPosition(NewPos);
    // Refreshes all four points, since moving the start also carries along any points parented to
    // it. CachedLength keeps its old value, so call GetLength with ForceRegen after an edit.
    UpdateCachedPoints();
}

Vec3 LaneBezierHandler::GetPosition(float t, bool UseBezierCurve) const {
    const Vec3& p0 = CachedPoints[0];
    const Vec3& p3 = CachedPoints[3];
    // The exact ends are returned without rounding error. Elsewhere the curves clamp t, but the
    // straight line does not: t = 1.2 lands beyond the end.
    if (t == 0.0f) return p0;
    if (t == 1.0f) return p3;
    const size_t n = BezierPoints.size();
    if (UseBezierCurve && n >= 2) return Bezier::GetPoint(p0, CachedPoints[1], CachedPoints[2], p3, t);
    if (UseBezierCurve && n == 1) return Bezier::GetPoint(p0, CachedPoints[1], p3, t);
    return p0 + (p3 - p0) * t;
}

float LaneBezierHandler::GetLength(int32_t Accuracy, bool ForceRegen) {
    // A stored length wins and Accuracy is then ignored. Zero counts as not computed, so a lane of
    // no length is measured on each call.
    if (CachedLength > 0 && !ForceRegen) return CachedLength;
    const size_t n = BezierPoints.size();
    float length;
    if (n >= 2) length = Bezier::GetLength(CachedPoints[0], CachedPoints[1], CachedPoints[2], CachedPoints[3], Accuracy);
    else if (n == 1) length = Bezier::GetLength(CachedPoints[0], CachedPoints[1], CachedPoints[3], Accuracy);
    else length = (CachedPoints[3] - CachedPoints[0]).length();
    CachedLength = length;
    return length;
}

// The result is not a unit vector, and on a straight lane it is the same for every t.
Vec3 LaneBezierHandler::GetVelocity(float t) const {
    const size_t n = BezierPoints.size();
    if (n >= 2) return Bezier::GetFirstDerivative(CachedPoints[0], CachedPoints[1], CachedPoints[2], CachedPoints[3], t);
    if (n == 1) return Bezier::GetFirstDerivative(CachedPoints[0], CachedPoints[1], CachedPoints[3], t);
    return CachedPoints[3] - CachedPoints[0];
}

int32_t LaneBezierHandler::directionIndex(float t) {
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    // mathf::roundToInt(t * 5) by comparisons: halves go to the even neighbour, NaN to 0.
    // Every near car asks this each step; the rounding-mode round trip cost more than the rest.
    const float v = t * 5.0f;
    // Counts the thresholds passed: t = 0.62 gives v = 3.1, which passes three, so the index is 3.
    // The clamp above keeps the result within 0..5.
    return int32_t(v > 0.5f) + int32_t(v >= 1.5f) + int32_t(v > 2.5f) + int32_t(v >= 3.5f) + int32_t(v > 4.5f);
}

// Picks the nearest of six stored rotations without blending, so the direction changes in steps
// along the lane.
Quat LaneBezierHandler::GetDirection(float t) const { return CachedDir[size_t(directionIndex(t))]; }

// ---------------------------------------------------------------- authoring

void LaneBezierHandler::SnapPointsToRoadSurface() {
    const LayerMask road = layers::getMask({"Road"});
    auto snap = [road](Transform& t) {
        Vec3 point, normal;
        // The ray starts 10 units above the point, so a point slightly under the road is still
        // lifted onto it. On a miss the point stays where it is.
        if (traffic::bridge::raycast(t.position() + Vec3(0, 10, 0), Vec3::down(), 1000.0f, road, point, normal)) {
            t.setPosition(point);
            log::info(t.gameObject().name() + " snapped to road surface!");
        } else {
            log::info("Could not find any valid surfaces below " + t.gameObject().name() + " to snap to!");
        }
    };
    // The start goes first because points parented to it move with it; snapping it later would
    // pull them off the road again.
    snap(transform());
    if (Transform* e = EndPoint.get()) snap(*e);
    if (BezierPoints.size() >= 2)
        if (Transform* c = BezierPoints[1].get()) snap(*c);
    if (BezierPoints.size() >= 1)
        if (Transform* c = BezierPoints[0].get()) snap(*c);
}

void LaneBezierHandler::AddBezierPoint() {
    const int n = int(BezierPoints.size()) + 1;
    GameObject* point = GameObject::create("Bezier " + std::to_string(n - 1));
    // Placed on the lane as it was before this point is added: the first lands at t = 0.333 and
    // the second at 0.666. It is parented afterwards with its world position kept.
    point->transform().setPosition(GetPosition(float(n) * 0.333f, true));
    point->transform().setParent(&transform(), true);
    BezierPoints.push_back(Ref<Transform>(&point->transform()));
}

void LaneBezierHandler::RemoveBezierPoint(int32_t PointID) {
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (PointID < 0 || size_t(PointID) >= BezierPoints.size()) {
        log::error("RemoveBezierPoint: no control point " + std::to_string(PointID) + " on " + gameObject().name());
        return;
    }
    if (Transform* t = BezierPoints[size_t(PointID)].get()) destroy(&t->gameObject());
    // Later controls move down one place, so after removing 0 the former point 1 answers to index
    // 0.
    BezierPoints.erase(BezierPoints.begin() + PointID);
}

void LaneBezierHandler::SwapStartAndEndPositions() {
    Transform* end = EndPoint.get();
    if (!end) return;
    Transform& start = transform();
    // The end and controls are detached first, keeping their world positions; otherwise moving the
    // start would drag them along.
    end->setParent(nullptr, true);
    for (auto& c : BezierPoints)
        if (Transform* t = c.get()) t->setParent(nullptr, true);
    const Vec3 s = start.position();
    start.setPosition(end->position());
    end->setPosition(s);
    // The end becomes a child of the start here, whatever its parent was before.
    end->setParent(&start, true);
    for (auto& c : BezierPoints)
        if (Transform* t = c.get()) t->setParent(&start, true);
}
