#include "traffic/Bezier.h"

#include "platform/core/log.h"

using platform::Vec3;

Vec3 Bezier::GetPoint(Vec3 p0, Vec3 p1, Vec3 p2, float t) {
    t = platform::mathf::clamp01(t);
    const float u = 1 - t;
    return p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t);
}

Vec3 Bezier::GetFirstDerivative(Vec3 p0, Vec3 p1, Vec3 p2, float t) {
    return (p1 - p0) * (2 * (1 - t)) + (p2 - p1) * (2 * t);
}

Vec3 Bezier::GetPoint(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t) {
    t = platform::mathf::clamp01(t);
    const float u = 1 - t;
    return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

Vec3 Bezier::GetFirstDerivative(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t) {
    t = platform::mathf::clamp01(t);
    const float u = 1 - t;
    return (p1 - p0) * (3 * u * u) + (p2 - p1) * (6 * u * t) + (p3 - p2) * (3 * t * t);
}

// Accuracy counts points, not pieces: 10 gives 9 chords. Chords cut corners, so a low value
// underestimates a bent curve, and 2 gives the straight distance.
float Bezier::GetLength(Vec3 p0, Vec3 p1, Vec3 p2, int32_t Accuracy) {
    if (Accuracy <= 1) {
        platform::log::error("GetLength accuracy must be higher than 1!");
        return 0;
    }
    float length = 0;
    Vec3 prev = GetPoint(p0, p1, p2, 0.0f);
    for (int32_t i = 1; i < Accuracy; ++i) {
        const Vec3 p = GetPoint(p0, p1, p2, float(i) / float(Accuracy - 1));
        length += (p - prev).length();
        prev = p;
    }
    return length;
}

float Bezier::GetLength(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, int32_t Accuracy) {
    if (Accuracy <= 1) {
        platform::log::error("GetLength accuracy must be higher than 1!");
        return 0;
    }
    float length = 0;
    Vec3 prev = GetPoint(p0, p1, p2, p3, 0.0f);
    for (int32_t i = 1; i < Accuracy; ++i) {
        const Vec3 p = GetPoint(p0, p1, p2, p3, float(i) / float(Accuracy - 1));
        length += (p - prev).length();
        prev = p;
    }
    return length;
}
