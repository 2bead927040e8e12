// The curve of one lane, on the lane's start object: a straight line, a
// quadratic or a cubic Bezier curve through cached world points. Everything the
// traffic passes ask comes from the caches saved with the scene (points, length,
// six sampled directions); the authoring operations move the scene objects.
#pragma once

#include "platform/scene/scene.h"

#include <array>
#include <cstdint>
#include <vector>

class LaneBezierHandler : public platform::Behaviour {
public:
    platform::Ref<platform::Transform> EndPoint;
    bool IsStartPoint = false;
    std::vector<platform::Ref<platform::Transform>> BezierPoints;   // only the first two are used
    std::vector<platform::Ref<platform::Transform>> JointLanes;     // authoring links
    bool IsIntersection = false;
    bool WaitForClearIntersection = false;
    bool DontWaitForThisLane = false;
    float CachedLength = 0;
    std::array<platform::Vec3, 4> CachedPoints{};
    // Lane direction at t = 0, 0.2, 0.4, 0.6, 0.8, 1 (forward along travel); authored, never
    // computed at run time. Public so the content tool can write it.
    std::array<platform::Quat, 6> CachedDir{platform::Quat(0, 0, 0, 0), platform::Quat(0, 0, 0, 0),
                                            platform::Quat(0, 0, 0, 0), platform::Quat(0, 0, 0, 0),
                                            platform::Quat(0, 0, 0, 0), platform::Quat(0, 0, 0, 0)};

    platform::Vec3 GetPoint(int32_t i) const;
    void SetPoint(int32_t i, platform::Vec3 NewPos);
    platform::Vec3 GetPosition(float t, bool UseBezierCurve = true) const;
    float GetLength(int32_t Accuracy = 10, bool ForceRegen = false);
    platform::Vec3 GetVelocity(float t) const;
    platform::Quat GetDirection(float t) const;

    void SwapStartAndEndPositions();
    void SnapPointsToRoadSurface();
    void AddBezierPoint();
    void RemoveBezierPoint(int32_t PointID);

    // Number of control points that shape the curve (0, 1 or 2 or more).
    int32_t controlPointCount() const { return int32_t(BezierPoints.size()); }
    // Index into CachedDir for progress t (halves go to the even neighbour).
    static int32_t directionIndex(float t);

    void awake() override;
    void reflect(platform::Fields& f) override;

private:
    void UpdateCachedPoints();
};
