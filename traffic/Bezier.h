// Quadratic and cubic Bezier curves: points, first derivatives and lengths.
#pragma once

#include "platform/core/math.h"

#include <cstdint>

class Bezier {
public:
    // t is clamped to 0..1.
    static platform::Vec3 GetPoint(platform::Vec3 p0, platform::Vec3 p1, platform::Vec3 p2, float t);
    // t is not clamped.
    static platform::Vec3 GetFirstDerivative(platform::Vec3 p0, platform::Vec3 p1, platform::Vec3 p2, float t);
    // t is clamped to 0..1.
    static platform::Vec3 GetPoint(platform::Vec3 p0, platform::Vec3 p1, platform::Vec3 p2, platform::Vec3 p3,
                                   float t);
    // t is clamped to 0..1.
    static platform::Vec3 GetFirstDerivative(platform::Vec3 p0, platform::Vec3 p1, platform::Vec3 p2,
                                             platform::Vec3 p3, float t);
    // Sum of the chords between Accuracy samples from t = 0 to t = 1; an Accuracy of 1 or
    // less logs "GetLength accuracy must be higher than 1!" and gives 0.
    static float GetLength(platform::Vec3 p0, platform::Vec3 p1, platform::Vec3 p2, int32_t Accuracy = 10);
    static float GetLength(platform::Vec3 p0, platform::Vec3 p1, platform::Vec3 p2, platform::Vec3 p3,
                           int32_t Accuracy = 10);
};
