#include "coin_mesh.h"

#include "platform/render/render.h"
#include "tools/content/common/meshdata.h"
#include "tools/content/vehicle/car_mesh.h"

#include <cmath>
#include <vector>

namespace content::coins {

using namespace platform;

namespace {

constexpr int kSegments = 40;      // round the coin; the reeding takes every other one in
constexpr float kFace = kCoinFace;
constexpr float kStarTop = 0.105f; // the stars' raised top

Vec3 at(float r, float y, int k) {
    const float a = 2 * kPi * float(k % kSegments) / float(kSegments);
    return {r * std::sin(a), y, r * std::cos(a)};
}

// The coin's section (radius, height) from the middle of the front face round the edge to the
// middle of the back face, turned about y. The reeded band alternates its radius per segment.
void body(MeshData& md) {
    const float h = kCoinThickness * 0.5f;
    struct Ring {
        float r, y;
        bool reeded;
    };
    const std::vector<Ring> section = {
        {0.76f, kFace, false},  {0.8f, h - 0.005f, false}, {0.9f, h, false},       {0.97f, h - 0.03f, false},
        {1.0f, h - 0.06f, true}, {1.0f, -h + 0.06f, true}, {0.97f, -h + 0.03f, false}, {0.9f, -h, false},
        {0.8f, -h + 0.005f, false}, {0.76f, -kFace, false},
    };
    auto radius = [](const Ring& ring, int k) { return ring.reeded && k % 2 == 1 ? ring.r - 0.012f : ring.r; };
    for (int k = 0; k < kSegments; ++k) {
        for (size_t i = 0; i + 1 < section.size(); ++i) {
            const Ring &a = section[i], &b = section[i + 1];
            const Vec3 p0 = at(radius(a, k), a.y, k), p1 = at(radius(a, k + 1), a.y, k + 1);
            const Vec3 q0 = at(radius(b, k), b.y, k), q1 = at(radius(b, k + 1), b.y, k + 1);
            // The section runs clockwise in (radius, height): its outward normal is (-dy, dr).
            const Vec3 radial = (at(1.0f, 0, k) + at(1.0f, 0, k + 1)).normalised();
            const Vec3 n = radial * (a.y - b.y) + Vec3::up() * (b.r - a.r);
            md.quad(p0, p1, q1, q0, n);
        }
        // The sunk faces, out to the rim.
        const float r = section.front().r;
        md.triangle({0, kFace, 0}, at(r, kFace, k), at(r, kFace, k + 1), Vec3::up());
        md.triangle({0, -kFace, 0}, at(r, -kFace, k), at(r, -kFace, k + 1), Vec3::down());
    }
}

// A five-pointed star standing on a face (side +1 or -1): a flat top and sloped sides.
void star(MeshData& md, float side) {
    const int points = 5;
    auto corner = [&](int i, float scale, float y) {
        const float a = kPi * float(i) / float(points);   // ten corners, outer and inner in turn
        const float r = (i % 2 == 0 ? 0.56f : 0.24f) * scale;
        return Vec3{r * std::sin(a), y * side, r * std::cos(a)};
    };
    const Vec3 up = Vec3::up() * side;
    for (int i = 0; i < 2 * points; ++i) {
        const Vec3 t0 = corner(i, 0.8f, kStarTop), t1 = corner(i + 1, 0.8f, kStarTop);
        const Vec3 b0 = corner(i, 1.0f, kFace - 0.002f), b1 = corner(i + 1, 1.0f, kFace - 0.002f);
        md.triangle(Vec3{0, kStarTop * side, 0}, t0, t1, up);
        // The slope faces away from the star's middle and up.
        const Vec3 edge = (b0 + b1) * 0.5f;
        Vec3 n = Vec3::cross(t1 - b0, b1 - b0);
        if (Vec3::dot(n, Vec3{edge.x, 0, edge.z} + up * 0.5f) < 0) n = -n;
        md.quad(b0, b1, t1, t0, n);
    }
}

}  // namespace

std::shared_ptr<Mesh> coinMesh() {
    std::vector<MeshData> parts(1);
    body(parts[0]);
    for (float side : {1.0f, -1.0f}) star(parts[0], side);
    return content::vehicle::meshOf(parts, Vec3::zero(), 40.0f);
}

}  // namespace content::coins
