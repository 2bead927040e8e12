/*
 * Implements vectors, quaternions, colours, 4x4 matrices and scalar helpers. Methods take and
 * return angles in degrees and turn them into radians only around the trigonometry. Rotations
 * become matrices through toMatrix, which trs and the Euler readers use, and come back from three
 * axes through fromBasis, which lookRotation uses. Matrices act on column vectors, with
 * translation in column 3, so the rightmost factor of a matrix or quaternion product applies
 * first. Normalising a near-zero vector gives zero and a near-zero quaternion gives identity, and
 * several callers test for exactly those values.
 */
#include "platform/core/math.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <limits>

namespace platform {

// ---------------------------------------------------------------- Vec3

Vec3 Vec3::normalised() const {
    const float len = length();
    // A NaN length fails this comparison too, so it also ends in zero.
    if (len > 1e-5f) return *this / len;
    return zero();
}

Vec3 Vec3::lerp(Vec3 a, Vec3 b, float t) { return lerpUnclamped(a, b, mathf::clamp01(t)); }

Vec3 Vec3::moveTowards(Vec3 current, Vec3 target, float maxDelta) {
    const Vec3 d = target - current;
    const float dist = d.length();
    // Returning target itself avoids overshoot and rounding drift at the end. The zero test still
    // matters when maxDelta is negative, which otherwise steps away from the target: it keeps the
    // division below from being 0/0.
    if (dist <= maxDelta || dist == 0.0f) return target;
    return current + d / dist * maxDelta;
}

// Dividing by the squared length means onNormal need not be a unit vector: (3,4,0) onto (2,0,0)
// gives 6/4 = 1.5 times the normal, so (3,0,0).
Vec3 Vec3::project(Vec3 v, Vec3 onNormal) {
    const float sq = onNormal.sqrLength();
    if (sq < mathf::kEpsilon) return zero();
    return onNormal * (dot(v, onNormal) / sq);
}

Vec3 Vec3::projectOnPlane(Vec3 v, Vec3 planeNormal) { return v - project(v, planeNormal); }

float Vec3::angle(Vec3 from, Vec3 to) {
    const float denom = std::sqrt(from.sqrLength() * to.sqrLength());
    if (denom < 1e-15f) return 0.0f;
    // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN.
    const float c = mathf::clamp(dot(from, to) / denom, -1.0f, 1.0f);
    return std::acos(c) * kRad2Deg;
}

// The sign tells on which side of axis the cross product lies; axis need not be unit length.
// Turning from +x to +z about +y gives -90. A dot product of exactly zero counts as positive, so
// opposite vectors give 180, not -180.
float Vec3::signedAngle(Vec3 from, Vec3 to, Vec3 axis) {
    const float a = angle(from, to);
    const Vec3 c = cross(from, to);
    const float s = (axis.x * c.x + axis.y * c.y + axis.z * c.z) < 0.0f ? -1.0f : 1.0f;
    return a * s;
}

Vec3 Vec3::min(Vec3 a, Vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3 Vec3::max(Vec3 a, Vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

// ---------------------------------------------------------------- Quat

Quat Quat::angleAxis(float deg, Vec3 axis) {
    const Vec3 n = axis.normalised();
    if (n == Vec3::zero()) return identity();
    // A quaternion stores the half angle: 180 degrees about y gives about (0, 1, 0, 0).
    const float h = deg * kDeg2Rad * 0.5f;
    const float s = std::sin(h);
    return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quat Quat::euler(float xDeg, float yDeg, float zDeg) {
    // z first, then x, then y: the rightmost factor applies first.
    return angleAxis(yDeg, Vec3::up()) * angleAxis(xDeg, Vec3::right()) * angleAxis(zDeg, Vec3::forward());
}

// (a * b) turns by b first, then by a, so the order matters. The product is not renormalised, so
// rounding can build up over a long chain.
Quat Quat::operator*(Quat o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y + y * o.w + z * o.x - x * o.z,
            w * o.z + z * o.w + x * o.y - y * o.x,
            w * o.w - x * o.x - y * o.y - z * o.z};
}

// Expects a unit quaternion, since nothing here divides by its length.
Vec3 Quat::operator*(Vec3 v) const {
    // v' = v + 2w(q x v) + 2 q x (q x v)
    const Vec3 q{x, y, z};
    const Vec3 t = Vec3::cross(q, v) * 2.0f;
    return v + t * w + Vec3::cross(q, t);
}

// The conjugate divided by the squared length, so it undoes non-unit quaternions as well.
Quat Quat::inverse() const {
    const float n = x * x + y * y + z * z + w * w;
    if (n < mathf::kEpsilon) return identity();
    return {-x / n, -y / n, -z / n, w / n};
}

Quat Quat::normalised() const {
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    if (n < 1e-8f) return identity();
    return {x / n, y / n, z / n, w / n};
}

namespace {

// Rotation matrix element r[row][col] of a unit quaternion.
struct Rot3 {
    float r[3][3];
};

// Needs a unit quaternion; callers normalise first. Column n is the image of axis n: for 90
// degrees about y, yy and wy are 0.5, so the z column becomes (1, 0, 0).
Rot3 toMatrix(Quat q) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    Rot3 m{};
    m.r[0][0] = 1 - 2 * (yy + zz); m.r[0][1] = 2 * (xy - wz);     m.r[0][2] = 2 * (xz + wy);
    m.r[1][0] = 2 * (xy + wz);     m.r[1][1] = 1 - 2 * (xx + zz); m.r[1][2] = 2 * (yz - wx);
    m.r[2][0] = 2 * (xz - wy);     m.r[2][1] = 2 * (yz + wx);     m.r[2][2] = 1 - 2 * (xx + yy);
    return m;
}

// Expects three perpendicular unit vectors. In each branch s is four times the component recovered
// as 0.25 * s, and the other three are divided by it, so the branch is chosen to keep s well away
// from zero.
Quat fromBasis(Vec3 right, Vec3 up, Vec3 fwd) {
    // Columns are the images of x, y and z.
    const float m00 = right.x, m10 = right.y, m20 = right.z;
    const float m01 = up.x, m11 = up.y, m21 = up.z;
    const float m02 = fwd.x, m12 = fwd.y, m22 = fwd.z;
    const float trace = m00 + m11 + m22;
    Quat q;
    // The trace is 4w*w - 1, so a positive one means |w| is above 0.5. A half turn about y has
    // trace -1, which would make s zero here; it takes the m11 branch instead, where s = 4 and y =
    // 1.
    if (trace > 0) {
        const float s = std::sqrt(trace + 1.0f) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q.normalised();
}

float wrap360(float deg) {
    // fmod keeps the sign of its input, so -30 stays -30 and needs the added turn to become 330.
    float r = std::fmod(deg, 360.0f);
    if (r < 0) r += 360.0f;
    // A tiny negative such as -1e-6 plus 360 rounds to exactly 360 in a float; this keeps the
    // result below 360.
    if (r >= 360.0f) r -= 360.0f;
    return r;
}

}  // namespace

Vec3 Quat::eulerAngles() const {
    // For R = Ry * Rx * Rz: r12 = -sin(x), r02/r22 give y, r10/r11 give z.
    const Rot3 m = toMatrix(normalised());
    const float sx = mathf::clamp(-m.r[1][2], -1.0f, 1.0f);
    // cos(x) from the same row keeps full precision close to +-90 degrees of pitch.
    const float cx = std::sqrt(m.r[1][0] * m.r[1][0] + m.r[1][1] * m.r[1][1]);
    float ex, ey, ez;
    // r02 and r22 both carry cos(x) as a factor, so close to +-90 degrees of pitch their atan2
    // would be mostly rounding noise.
    if (cx > 1e-4f) {
        ex = std::atan2(sx, cx);
        ey = std::atan2(m.r[0][2], m.r[2][2]);
        ez = std::atan2(m.r[1][0], m.r[1][1]);
    } else {
        // Gimbal lock: put the whole turn into y.
        ex = sx > 0 ? kPi / 2 : -kPi / 2;
        // At the lock only a combination of y and z can be known. With z taken as 0, the first
        // column is (cos y, 0, -sin y), which gives y directly.
        ey = std::atan2(-m.r[2][0], m.r[0][0]);
        ez = 0;
    }
    // Each angle lands in [0, 360), so a pitch of -10 reads as 350.
    return {wrap360(ex * kRad2Deg), wrap360(ey * kRad2Deg), wrap360(ez * kRad2Deg)};
}

// Gives the y of eulerAngles without the work for x and z. A change to the threshold or the
// formulas there has to be made here too, or the two will disagree.
float Quat::eulerY() const {
    // The identity itself (all three parts +0, not -0, and w exactly 1: the rotation a
    // car levelled on flat ground is given) comes out of the steps below as +0.
    if (std::bit_cast<uint32_t>(x) == 0 && std::bit_cast<uint32_t>(y) == 0 && std::bit_cast<uint32_t>(z) == 0 &&
        w == 1.0f)
        return 0.0f;
    // The steps of eulerAngles that lead to y, in the same order.
    const Rot3 m = toMatrix(normalised());
    const float cx = std::sqrt(m.r[1][0] * m.r[1][0] + m.r[1][1] * m.r[1][1]);
    const float ey = cx > 1e-4f ? std::atan2(m.r[0][2], m.r[2][2]) : std::atan2(-m.r[2][0], m.r[0][0]);
    return wrap360(ey * kRad2Deg);
}

Quat Quat::yaw(float yDeg) {
    // angleAxis(0, right) and angleAxis(0, forward) are exactly identity(); the products
    // are kept, so the signs of the zero parts come out as euler's do.
    return angleAxis(yDeg, Vec3::up()) * identity() * identity();
}

// up is only a hint and need not be perpendicular to forward: right is built from it, then the
// true up from forward and right.
Quat Quat::lookRotation(Vec3 forward, Vec3 up) {
    const Vec3 f = forward.normalised();
    if (f == Vec3::zero()) return identity();
    Vec3 r = Vec3::cross(up, f).normalised();
    if (r == Vec3::zero()) {
        // up parallel to forward: pick any perpendicular right axis.
        r = Vec3::cross(std::fabs(f.y) < 0.99f ? Vec3::up() : Vec3::forward(), f).normalised();
    }
    // f and r are already perpendicular unit vectors, so their cross product needs no normalising.
    const Vec3 u = Vec3::cross(f, r);
    return fromBasis(r, u, f);
}

Quat Quat::fromToRotation(Vec3 from, Vec3 to) {
    // The same finite vector twice (a car levelled on flat ground) ends in one of the two
    // identities below; answered at once.
    if (from == to && std::isfinite(from.x + from.y + from.z)) return identity();
    const Vec3 a = from.normalised(), b = to.normalised();
    if (a == Vec3::zero() || b == Vec3::zero()) return identity();
    const float d = Vec3::dot(a, b);
    // This covers angles below about 0.08 degrees, so turns that small are dropped.
    if (d > 0.999999f) return identity();
    // Opposite vectors have no usable cross product, but a half turn about any axis perpendicular
    // to a will do.
    if (d < -0.999999f) {
        Vec3 axis = Vec3::cross(Vec3::right(), a);
        // When a itself lies along the x axis the first cross product vanishes, so y is used
        // instead.
        if (axis.sqrLength() < 1e-6f) axis = Vec3::cross(Vec3::up(), a);
        return angleAxis(180.0f, axis);
    }
    const Vec3 c = Vec3::cross(a, b);
    // The cross product has length sin(angle) and w is 1 + cos(angle); their ratio is tan(angle /
    // 2), so normalising yields the half-angle quaternion without trigonometry. At 90 degrees both
    // are 1 and become 0.7071.
    return Quat{c.x, c.y, c.z, 1.0f + d}.normalised();
}

Quat Quat::slerp(Quat a, Quat b, float t) {
    t = mathf::clamp01(t);
    float d = dot(a, b);
    // q and -q are the same rotation; negating one end picks the shorter way round.
    if (d < 0) { b = {-b.x, -b.y, -b.z, -b.w}; d = -d; }
    // For nearly equal rotations sin(th) approaches zero and the weights below would lose
    // precision; the straight blend is practically the same there.
    if (d > 0.9995f) return lerp(a, b, t);
    const float th = std::acos(d);
    const float s = std::sin(th);
    const float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
    return Quat{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb}.normalised();
}

// Blends the components and renormalises, so it follows the same arc as slerp but not at constant
// speed.
Quat Quat::lerp(Quat a, Quat b, float t) {
    t = mathf::clamp01(t);
    if (dot(a, b) < 0) b = {-b.x, -b.y, -b.z, -b.w};
    return Quat{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t}
        .normalised();
}

// The absolute value treats q and -q as equal, and the factor 2 is there because the dot product
// is the cosine of the half angle. Differences under about 0.16 degrees report as 0.
float Quat::angle(Quat a, Quat b) {
    const float d = std::min(std::fabs(dot(a.normalised(), b.normalised())), 1.0f);
    return d > 0.999999f ? 0.0f : std::acos(d) * 2.0f * kRad2Deg;
}

Quat Quat::rotateTowards(Quat from, Quat to, float maxDegrees) {
    const float a = angle(from, to);
    // Avoids dividing by zero and snaps the last small remainder, which angle reports as 0, onto
    // the target.
    if (a == 0.0f) return to;
    // The cap at 1 prevents overshoot. A negative maxDegrees is clamped to 0 by slerp, so it does
    // not turn away from the target.
    return slerp(from, to, std::min(1.0f, maxDegrees / a));
}

// ---------------------------------------------------------------- Color

Color Color::lerp(Color a, Color b, float t) {
    t = mathf::clamp01(t);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// ---------------------------------------------------------------- Mat4

Mat4 Mat4::trs(Vec3 t, Quat r, Vec3 s) {
    // Normalising keeps a non-unit quaternion from adding scale of its own.
    const Rot3 m = toMatrix(r.normalised());
    Mat4 o;
    for (int row = 0; row < 3; ++row) {
        // Scaling whole columns applies scale before rotation; translation comes last.
        o.at(row, 0) = m.r[row][0] * s.x;
        o.at(row, 1) = m.r[row][1] * s.y;
        o.at(row, 2) = m.r[row][2] * s.z;
        o.at(row, 3) = t[row];
    }
    o.at(3, 0) = o.at(3, 1) = o.at(3, 2) = 0;
    o.at(3, 3) = 1;
    return o;
}

Mat4 Mat4::perspective(float fovYDeg, float aspect, float zNear, float zFar) {
    // Camera looks along +z; depth maps zNear..zFar to -1..1.
    const float f = 1.0f / std::tan(fovYDeg * kDeg2Rad * 0.5f);
    Mat4 o;
    // Everything is cleared first because element (3,3) must be 0 here, unlike in ortho and view,
    // which rely on a default Mat4 for their bottom row.
    for (float& v : o.m) v = 0;
    o.at(0, 0) = f / aspect;
    o.at(1, 1) = f;
    // With zNear 1 and zFar 3 this is 2 and the next term is -3: z = 1 gives (2 - 3) / 1 = -1, and
    // z = 3 gives (6 - 3) / 3 = 1.
    o.at(2, 2) = (zFar + zNear) / (zFar - zNear);
    o.at(2, 3) = -2.0f * zFar * zNear / (zFar - zNear);
    // Copies view-space z into w, which transformPoint then divides by.
    o.at(3, 2) = 1.0f;
    return o;
}

// Maps each range linearly to -1..1: with l = 0 and r = 800, x = 800 gives 2 - 1 = 1. The bounds
// of a pair must differ. Elements not set here keep their default-constructed values.
Mat4 Mat4::ortho(float l, float r, float b, float t, float n, float f) {
    Mat4 o;
    o.at(0, 0) = 2 / (r - l);
    o.at(1, 1) = 2 / (t - b);
    o.at(2, 2) = 2 / (f - n);
    o.at(0, 3) = -(r + l) / (r - l);
    o.at(1, 3) = -(t + b) / (t - b);
    o.at(2, 3) = -(f + n) / (f - n);
    return o;
}

Mat4 Mat4::lookAt(Vec3 eye, Vec3 target, Vec3 up) { return view(eye, Quat::lookRotation(target - eye, up)); }

// The inverse of the camera's placement, written directly: the camera's axes become rows, which
// undoes a rotation, and the dot products move eye to the origin. An unrotated camera at z = -10
// sees the world origin at z = 10. q must be a unit quaternion.
Mat4 Mat4::view(Vec3 eye, Quat q) {
    const Vec3 r = q.right(), u = q.up(), f = q.forward();
    Mat4 o;
    o.at(0, 0) = r.x; o.at(0, 1) = r.y; o.at(0, 2) = r.z; o.at(0, 3) = -Vec3::dot(r, eye);
    o.at(1, 0) = u.x; o.at(1, 1) = u.y; o.at(1, 2) = u.z; o.at(1, 3) = -Vec3::dot(u, eye);
    o.at(2, 0) = f.x; o.at(2, 1) = f.y; o.at(2, 2) = f.z; o.at(2, 3) = -Vec3::dot(f, eye);
    return o;
}

Mat4 Mat4::operator*(const Mat4& b) const {
    Mat4 o;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += at(r, k) * b.at(k, c);
            o.at(r, c) = s;
        }
    return o;
}

Vec3 Mat4::transformPoint(Vec3 p) const {
    const float x = at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3);
    const float y = at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3);
    const float z = at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3);
    const float w = at(3, 0) * p.x + at(3, 1) * p.y + at(3, 2) * p.z + at(3, 3);
    // The divide is what gives perspective. A w of 0 has no finite image and comes back undivided;
    // a negative w, a point behind a perspective camera, comes out with x and y mirrored.
    if (w != 0.0f && w != 1.0f) return {x / w, y / w, z / w};
    return {x, y, z};
}

// Leaves out translation and w, so it suits directions and offsets. Scale still applies, so a unit
// vector may not stay one.
Vec3 Mat4::transformVector(Vec3 v) const {
    return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z,
            at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z,
            at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z};
}

Mat4 Mat4::inverse() const {
    // Gauss-Jordan on a copy; returns identity for a singular matrix.
    float a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = at(r, c);
            a[r][c + 4] = r == c ? 1.0f : 0.0f;
        }
    for (int c = 0; c < 4; ++c) {
        // Using the largest remaining entry of the column as pivot avoids dividing by a zero on
        // the diagonal and limits rounding error.
        int piv = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        // Callers cannot tell this from the inverse of a true identity. The limit is absolute, so
        // a matrix with extremely small scale also counts as singular.
        if (std::fabs(a[piv][c]) < 1e-12f) return identity();
        if (piv != c)
            for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[piv][k]);
        const float inv = 1.0f / a[c][c];
        for (int k = 0; k < 8; ++k) a[c][k] *= inv;
        // Clears the column above and below the pivot, so the left half ends as identity and the
        // right half as the inverse.
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const float f = a[r][c];
            if (f == 0.0f) continue;
            for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    Mat4 o;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) o.at(r, c) = a[r][c + 4];
    return o;
}

// ---------------------------------------------------------------- mathf

namespace mathf {

// NaN fails both comparisons and passes through unchanged.
float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
float clamp01(float v) { return clamp(v, 0.0f, 1.0f); }
float lerp(float a, float b, float t) { return a + (b - a) * clamp01(t); }

// Also works with a above b: from 10 to 0, v = 4 gives -6 / -10 = 0.6.
float inverseLerp(float a, float b, float v) {
    if (a == b) return 0.0f;
    return clamp01((v - a) / (b - a));
}

float moveTowards(float current, float target, float maxDelta) {
    if (std::fabs(target - current) <= maxDelta) return target;
    return current + sign(target - current) * maxDelta;
}

// floor, unlike fmod, wraps negatives upwards: -30 with length 360 gives 330. The clamp catches
// rounding at the edges, so the result can equal length. length must be positive.
float repeat(float t, float length) {
    return clamp(t - std::floor(t / length) * length, 0.0f, length);
}

// Folds a period of twice the length: t = 7 with length 5 gives 5 - |7 - 5| = 3.
float pingPong(float t, float length) {
    t = repeat(t, length * 2.0f);
    return length - std::fabs(t - length);
}

// The shortest signed turn, from above -180 up to 180: 350 to 10 gives 20, and 10 to 350 gives
// -20.
float deltaAngle(float current, float target) {
    float d = repeat(target - current, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    return d;
}

float moveTowardsAngle(float current, float target, float maxDelta) {
    const float d = deltaAngle(current, target);
    if (-maxDelta < d && d < maxDelta) return target;
    // Heads for current + d, not target, to take the short way: from 350 towards 10 with a step of
    // 5 it aims at 370 and gives 355. The result is not wrapped; a step of exactly 20 would return
    // 370.
    return moveTowards(current, current + d, maxDelta);
}

// Takes the shorter way and does not wrap the result: 350 to 10 at 0.5 gives 360.
float lerpAngle(float a, float b, float t) {
    float d = repeat(b - a, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    return a + d * clamp01(t);
}

// t is the blend factor, not a value between from and to. The cubic has zero slope at both ends; t
// = 0.25 becomes 0.15625.
float smoothStep(float from, float to, float t) {
    t = clamp01(t);
    t = -2.0f * t * t * t + 3.0f * t * t;
    return to * t + from * (1.0f - t);
}

// Follows target like a critically damped spring. velocity is state the caller keeps and passes
// back on each call; resetting it between calls loses the smooth motion.
float smoothDamp(float current, float target, float& velocity, float smoothTime, float maxSpeed, float deltaTime) {
    smoothTime = std::max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    const float e = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = current - target;
    const float original = target;
    const float maxChange = maxSpeed * smoothTime;
    // Limiting the distance the spring feels is what enforces maxSpeed. target is then moved to
    // match, which is why the real one is kept in original.
    change = clamp(change, -maxChange, maxChange);
    target = current - change;
    const float temp = (velocity + omega * change) * deltaTime;
    velocity = (velocity - omega * temp) * e;
    float out = target + (change + temp) * e;
    // Both sides agree when the step has passed the real target, so the value is pinned there.
    if ((original - current > 0.0f) == (out > original)) {
        out = original;
        velocity = (out - original) / deltaTime;
    }
    return out;
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The caller's rounding mode is put
// back afterwards.
float round(float v) {
    // nearbyint honours the current rounding mode; pin it to nearest-even.
    const int old = std::fegetround();
    if (old != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    const float r = std::nearbyint(v);
    if (old != FE_TONEAREST) std::fesetround(old);
    return r;
}

int roundToInt(float v) {
    // Saturate: converting a float outside int's range (or NaN) is undefined.
    const float r = round(v);
    if (std::isnan(r)) return 0;
    // 2^31 is exact as a float while the largest int is not, so the bound is tested with >=
    // against the power of two.
    if (r >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// The tolerance grows with the larger magnitude, about 0.001 at 1000, and the kEpsilon term sets a
// floor for values near zero.
bool approximately(float a, float b) {
    return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), kEpsilon * 8.0f);
}

// Zero counts as positive, so the result is never 0.
float sign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

}  // namespace mathf
}  // namespace platform
