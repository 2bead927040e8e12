#include "car_mesh.h"

#include "platform/core/log.h"
#include "platform/render/render.h"
#include "tools/content/common/meshdata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace content::vehicle {

using namespace platform;

namespace {

// A triangle facing away from `inside`; slivers are dropped.
void tri(MeshData& md, Vec3 a, Vec3 b, Vec3 c, Vec3 inside) {
    Vec3 n = Vec3::cross(b - a, c - a);
    if (n.length() < 2e-7f) return;
    if (Vec3::dot(n, (a + b + c) * (1.0f / 3.0f) - inside) < 0) n = -n;
    md.triangle(a, b, c, n);
}
void quad(MeshData& md, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 inside) {
    tri(md, a, b, c, inside);
    tri(md, a, c, d, inside);
}

// Sections of a loft along z: each column is a closed ring of points (the same count in every
// column); the faces between two columns go to the part `partOf(edge, column)` chooses.
struct Column {
    float z;
    std::vector<Vec2> ring;   // (x, y)
};
template <class PartOf>
void loft(std::vector<MeshData>& parts, const std::vector<Column>& cols, PartOf partOf, int capPart) {
    auto P = [](const Column& c, size_t k) { return Vec3{c.ring[k].x, c.ring[k].y, c.z}; };
    auto centre = [&](const Column& c) {
        Vec2 s{};
        for (Vec2 p : c.ring) s = s + p;
        s = s * (1.0f / float(c.ring.size()));
        return Vec3{s.x, s.y, c.z};
    };
    for (size_t i = 0; i + 1 < cols.size(); ++i) {
        const Vec3 mid = (centre(cols[i]) + centre(cols[i + 1])) * 0.5f;
        const size_t n = cols[i].ring.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t k1 = (k + 1) % n;
            quad(parts[size_t(partOf(k, i))], P(cols[i], k), P(cols[i], k1), P(cols[i + 1], k1), P(cols[i + 1], k), mid);
        }
    }
    for (const Column* c : {&cols.front(), &cols.back()}) {
        const Vec3 in = centre(*c) + Vec3{0, 0, c == &cols.front() ? 1.0f : -1.0f};
        for (size_t k = 1; k + 1 < c->ring.size(); ++k) tri(parts[size_t(capPart)], P(*c, 0), P(*c, k), P(*c, k + 1), in);
    }
}

void box(MeshData& md, Vec3 centre, Vec3 size, Quat r = Quat::identity()) { md.box(centre, size, r); }

// A box whose twelve edges are cut by `bevel` (six faces, twelve strips, eight corners), turned
// by `r`: with the smoothed normals the strips shade as rounded edges.
void bevelBoxIn(MeshData& md, Vec3 centre, Vec3 size, float bevel, Quat r) {
    const Vec3 h = size * 0.5f;
    const float c = std::min({bevel, h.x * 0.45f, h.y * 0.45f, h.z * 0.45f});
    // The corner of signs (sx, sy, sz) has three points, one on each face it touches.
    auto P = [&](int axis, float sx, float sy, float sz) {
        Vec3 q{sx * (h.x - c), sy * (h.y - c), sz * (h.z - c)};
        if (axis == 0) q.x = sx * h.x;
        if (axis == 1) q.y = sy * h.y;
        if (axis == 2) q.z = sz * h.z;
        return centre + r * q;
    };
    for (float a : {-1.0f, 1.0f}) {
        quad(md, P(0, a, -1, -1), P(0, a, 1, -1), P(0, a, 1, 1), P(0, a, -1, 1), centre);
        quad(md, P(1, -1, a, -1), P(1, 1, a, -1), P(1, 1, a, 1), P(1, -1, a, 1), centre);
        quad(md, P(2, -1, -1, a), P(2, 1, -1, a), P(2, 1, 1, a), P(2, -1, 1, a), centre);
    }
    for (float a : {-1.0f, 1.0f})
        for (float b : {-1.0f, 1.0f}) {
            quad(md, P(0, a, b, -1), P(1, a, b, -1), P(1, a, b, 1), P(0, a, b, 1), centre);   // along z
            quad(md, P(0, a, -1, b), P(2, a, -1, b), P(2, a, 1, b), P(0, a, 1, b), centre);   // along y
            quad(md, P(1, -1, a, b), P(2, -1, a, b), P(2, 1, a, b), P(1, 1, a, b), centre);   // along x
        }
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
            for (float sz : {-1.0f, 1.0f}) tri(md, P(0, sx, sy, sz), P(1, sx, sy, sz), P(2, sx, sy, sz), centre);
}

// A closed ring (offsets along each station's `side` and `out` axes) swept along stations and
// capped at both ends: the lip of a wheel arch.
void sweepIn(MeshData& md, const std::vector<Station>& path, const std::vector<Vec2>& ring) {
    auto P = [&](const Station& st, Vec2 q) { return st.at + st.side * q.x + st.out * q.y; };
    Vec2 mid{};
    for (Vec2 q : ring) mid = mid + q * (1.0f / float(ring.size()));
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const Vec3 inside = (P(path[i], mid) + P(path[i + 1], mid)) * 0.5f;
        for (size_t k = 0; k < ring.size(); ++k) {
            const size_t k1 = (k + 1) % ring.size();
            quad(md, P(path[i], ring[k]), P(path[i], ring[k1]), P(path[i + 1], ring[k1]), P(path[i + 1], ring[k]), inside);
        }
    }
    for (size_t e : {size_t(0), path.size() - 1}) {
        const Station& st = path[e];
        const Station& next = path[e == 0 ? 1 : e - 1];
        const Vec3 inside = P(st, mid) + (P(next, mid) - P(st, mid)) * 0.5f;
        for (size_t k = 1; k + 1 < ring.size(); ++k) tri(md, P(st, ring[0]), P(st, ring[k]), P(st, ring[k + 1]), inside);
    }
}

// Smooth shading: each corner takes the area-weighted normal of the triangles meeting at its
// place whose faces turn less than `creaseDeg` from its own, so curved runs shade round while
// real edges (a side against the underside, a lamp against the body) stay sharp.
void smooth(MeshData& md, float creaseDeg) {
    using Key = std::array<float, 3>;
    std::map<Key, std::vector<size_t>> at;   // place -> triangles touching it
    const size_t tris = md.indices.size() / 3;
    std::vector<Vec3> face(tris);
    for (size_t t = 0; t < tris; ++t) {
        const Vec3 a = md.positions[size_t(md.indices[3 * t])], b = md.positions[size_t(md.indices[3 * t + 1])],
                   c = md.positions[size_t(md.indices[3 * t + 2])];
        Vec3 n = Vec3::cross(b - a, c - a);   // twice the area, along the normal
        if (Vec3::dot(n, md.normals[size_t(md.indices[3 * t])]) < 0) n = -n;
        face[t] = n;
        for (Vec3 p : {a, b, c}) at[Key{p.x, p.y, p.z}].push_back(t);
    }
    const float cosCrease = std::cos(creaseDeg * kPi / 180.0f);
    std::vector<Vec3> out(md.normals.size());
    for (size_t t = 0; t < tris; ++t) {
        const Vec3 own = face[t].normalised();
        for (int k = 0; k < 3; ++k) {
            const size_t v = size_t(md.indices[3 * t + size_t(k)]);
            const Vec3 p = md.positions[v];
            Vec3 sum{};
            for (size_t o : at[Key{p.x, p.y, p.z}])
                if (Vec3::dot(face[o].normalised(), own) >= cosCrease) sum = sum + face[o];
            out[v] = sum.length() > 1e-12f ? sum.normalised() : own;
        }
    }
    md.normals = std::move(out);
}

std::shared_ptr<Mesh> assemble(const std::vector<MeshData>& parts, Vec3 origin, float creaseDeg = 50.0f) {
    std::vector<Vec3> pos, nrm;
    std::vector<uint32_t> idx;
    std::vector<Mesh::SubMesh> subs;
    for (MeshData md : parts) {
        smooth(md, creaseDeg);
        // Corners that share a place and a normal within a part become one vertex.
        std::map<std::array<float, 6>, uint32_t> welded;
        Mesh::SubMesh sm{uint32_t(idx.size()), uint32_t(md.indices.size())};
        for (int i : md.indices) {
            const Vec3 p = md.positions[size_t(i)] - origin, n = md.normals[size_t(i)];
            auto [it, fresh] = welded.try_emplace(std::array<float, 6>{p.x, p.y, p.z, n.x, n.y, n.z}, uint32_t(pos.size()));
            if (fresh) {
                pos.push_back(p);
                nrm.push_back(n);
            }
            idx.push_back(it->second);
        }
        subs.push_back(sm);
    }
    auto mesh = Mesh::triangles(std::move(pos), std::move(idx), std::move(nrm));
    if (mesh) mesh->setSubMeshes(std::move(subs));
    return mesh;
}

float lerpKnots(const std::vector<Vec2>& knots, float u) {
    if (u <= knots.front().x) return knots.front().y;
    for (size_t i = 1; i < knots.size(); ++i)
        if (u <= knots[i].x) {
            const float t = (u - knots[i - 1].x) / std::max(1e-6f, knots[i].x - knots[i - 1].x);
            return knots[i - 1].y + (knots[i].y - knots[i - 1].y) * t;
        }
    return knots.back().y;
}

// The side view of a style: body top along the length (u from -1 at the tail to 1 at the nose,
// as a share of the height above the sills) and where the cabin stands.
struct Profile {
    float belt;                        // share of the height from the sills to the roof
    std::vector<Vec2> top;             // (u, y as a share of the belt height above the sills)
    float rearBase, roofBack, roofFront, screenBase;   // u along the length
    float roofWidth = 0.8f;            // of the cabin's base width
    float glassFrom = -2;              // u behind which the cabin sides are panels, not windows
    bool roof = true;
};

Profile profileOf(BodyStyle s) {
    const std::vector<Vec2> saloon = {{-1, 0.84f}, {-0.9f, 1}, {0.55f, 0.98f}, {0.92f, 0.88f}, {1, 0.8f}};
    switch (s) {
    case BodyStyle::Saloon:
    case BodyStyle::Taxi: return {0.57f, saloon, -0.6f, -0.32f, 0.12f, 0.46f};
    case BodyStyle::Hatchback: return {0.60f, {{-1, 0.9f}, {-0.92f, 1}, {0.6f, 0.97f}, {0.93f, 0.86f}, {1, 0.78f}}, -0.94f, -0.8f, 0.12f, 0.5f};
    case BodyStyle::Estate: return {0.58f, saloon, -0.96f, -0.9f, 0.1f, 0.45f};
    case BodyStyle::Coupe: return {0.60f, saloon, -0.72f, -0.28f, 0.02f, 0.4f, 0.78f};
    case BodyStyle::Roadster: {
        Profile p{0.66f, saloon, 0.2f, 0.22f, 0.24f, 0.42f, 0.9f};
        p.roof = false;
        return p;
    }
    case BodyStyle::Pickup: return {0.60f, {{-1, 0.92f}, {-0.95f, 1}, {0.6f, 0.98f}, {0.92f, 0.9f}, {1, 0.82f}}, -0.12f, -0.08f, 0.22f, 0.5f};
    case BodyStyle::Muscle: return {0.63f, {{-1, 0.88f}, {-0.9f, 1}, {0.8f, 1.0f}, {1, 0.88f}}, -0.62f, -0.36f, -0.02f, 0.3f};
    case BodyStyle::Sports: return {0.55f, {{-1, 0.9f}, {-0.85f, 1}, {0.3f, 0.92f}, {0.85f, 0.7f}, {1, 0.58f}}, -0.62f, -0.3f, -0.02f, 0.38f, 0.72f};
    case BodyStyle::Van: return {0.53f, {{-1, 0.97f}, {-0.97f, 1}, {0.78f, 1}, {0.95f, 0.9f}, {1, 0.84f}}, -0.99f, -0.97f, 0.5f, 0.8f, 0.92f, 0.25f};
    }
    return {0.57f, saloon, -0.6f, -0.32f, 0.12f, 0.46f};
}

struct Frame {
    float hw, halfL, sill, beltY, roofY;
    Profile prof;
    float topAt(float z) const { return sill + (beltY - sill) * lerpKnots(prof.top, z / halfL); }
};

Frame frameOf(const CarShape& s) {
    Frame f;
    f.hw = s.width * 0.5f;
    f.halfL = s.length * 0.5f;
    f.sill = s.clearance;
    f.prof = profileOf(s.style);
    f.beltY = s.clearance + (s.height - s.clearance) * f.prof.belt;
    f.roofY = s.height;
    return f;
}

}  // namespace

float bodyTop(const CarShape& s, float z) { return frameOf(s).topAt(z); }

LampSpot lampSpot(const CarShape& s, bool head, bool right) {
    const Frame f = frameOf(s);
    const float x = (right ? 1.0f : -1.0f) * (f.hw - 0.3f);
    if (head) return {{x, f.topAt(f.halfL) - 0.09f, f.halfL - 0.01f}, {0.36f, 0.11f, 0.06f}};
    return {{x, f.topAt(-f.halfL) - 0.1f, -f.halfL + 0.01f}, {0.38f, 0.13f, 0.06f}};
}

namespace {

// A lamp at `spot`: a dark housing and, standing proud of it on the side it faces (+z or -z),
// a lens with rounded edges that carries the lamp material.
void lamp(MeshData& lens, MeshData& housing, const LampSpot& spot, float facing) {
    const Vec3 sz = spot.size;
    bevelBox(housing, spot.centre, {sz.x * 1.1f, sz.y * 1.22f, sz.z}, 0.02f);
    bevelBox(lens, spot.centre + Vec3{0, 0, facing * sz.z * 0.2f}, {sz.x, sz.y, sz.z * 0.8f}, std::min(0.035f, sz.y * 0.3f));
}

// A cross-section of the body: the sill tucked under, a straight side up to the shoulder, a
// two-step round into the top. Edge 4 is the top, edge 9 the underside.
std::vector<Vec2> bodyRing(float hw, float bottom, float top, float bevel) {
    const float round = top - bevel * 0.5f;
    bottom = std::min(bottom, round - 0.03f);
    const float shoulder = std::clamp(top - bevel * 1.8f, bottom + 0.012f, round - 0.012f);
    const float lower = bottom + (shoulder - bottom) * 0.35f;
    const float tuck = hw - std::min(0.035f, hw * 0.04f);
    return {{-tuck, bottom}, {-hw, lower}, {-hw, shoulder}, {-hw + bevel * 0.4f, round}, {-hw + bevel * 1.3f, top},
            {hw - bevel * 1.3f, top}, {hw - bevel * 0.4f, round}, {hw, shoulder}, {hw, lower}, {tuck, bottom}};
}
constexpr size_t kRingTop = 4, kRingUnder = 9;

// The body; `light` is the low-detail variant: half the sections along the length, five over
// each arch instead of seven, coarser arch lips, and no door mirrors, seams or handles.
std::shared_ptr<Mesh> buildBody(const CarShape& s, Vec3 origin, bool lamps, bool light) {
    const Frame f = frameOf(s);
    std::vector<MeshData> parts(kBodyPartCount);
    const float archR = s.wheelRadius + 0.05f;
    const float bevel = std::min(0.11f, f.hw * 0.12f);

    // Columns: evenly along the length, close samples over each arch, and two near either end
    // so the corners round off in plan.
    std::vector<float> zs;
    const int along = light ? 5 : 10;
    for (int i = 0; i <= along; ++i) zs.push_back(-f.halfL + s.length * float(i) / float(along));
    const std::vector<float> overArch = light ? std::vector<float>{-3, -1.5f, 0, 1.5f, 3} : std::vector<float>{-3, -2, -1, 0, 1, 2, 3};
    for (float axle : {s.axleFront, s.axleRear})
        for (float k : overArch) zs.push_back(axle + archR * k / 3.0f);
    for (float end : {-1.0f, 1.0f})
        for (float in : light ? std::vector<float>{0.12f} : std::vector<float>{0.05f, 0.16f}) zs.push_back(end * (f.halfL - in));
    std::sort(zs.begin(), zs.end());
    zs.erase(std::unique(zs.begin(), zs.end(), [](float a, float b) { return std::fabs(a - b) < 0.02f; }), zs.end());
    zs.front() = -f.halfL;
    zs.back() = f.halfL;

    std::vector<Column> cols;
    for (float z : zs) {
        const float top = f.topAt(z);
        float bottom = f.sill;
        for (float axle : {s.axleFront, s.axleRear}) {
            const float d = z - axle;
            if (std::fabs(d) < archR) bottom = std::max(bottom, s.wheelRadius + std::sqrt(archR * archR - d * d));
        }
        // Rounded corners in plan: the ends draw in.
        const float endness = std::max(0.0f, (std::fabs(z) - (f.halfL - 0.4f)) / 0.4f);
        const float hw = f.hw * (1.0f - 0.1f * endness * endness);
        cols.push_back({z, bodyRing(hw, bottom, top, bevel)});
    }
    // The sills' underside and arch liners are trim; so is the top under the cabin (the floor
    // and dashboard seen through the windows).
    const float cabinFrom = f.prof.rearBase * f.halfL, cabinTo = f.prof.screenBase * f.halfL;
    loft(parts, cols,
         [&](size_t edge, size_t col) {
             if (edge == kRingUnder) return kBodyTrim;
             const bool underCabin = cols[col].z >= cabinFrom - 1e-4f && cols[col + 1].z <= cabinTo + 1e-4f;
             return edge == kRingTop && underCabin ? kBodyTrim : kBodyPaint;
         },
         kBodyPaint);

    // A lip round each wheel arch, standing a little proud of the side.
    const int lipSteps = light ? 4 : 9;
    for (float axle : {s.axleFront, s.axleRear})
        for (float x : {-1.0f, 1.0f}) {
            std::vector<Station> path;
            for (int i = 0; i <= lipSteps; ++i) {
                const float a = kPi * float(i) / float(lipSteps);
                const Vec3 radial{0, std::sin(a), std::cos(a)};
                path.push_back({Vec3{x * f.hw, s.wheelRadius, axle} + radial * archR, Vec3{x, 0, 0}, radial});
            }
            sweep(parts[kBodyPaint], path, {{-0.04f, 0.005f}, {0.018f, 0.005f}, {0.03f, 0.035f}, {0.012f, 0.07f}, {-0.04f, 0.07f}});
        }

    // Bumpers, grille, lamps, plates and mirrors.
    const float bumperY = f.sill + 0.13f;
    const float frontTop = f.topAt(f.halfL);
    for (float side : {1.0f, -1.0f}) {
        const float zEnd = side * f.halfL;
        bevelBox(parts[kBodyTrim], {0, bumperY, zEnd - side * 0.04f}, {s.width * 0.9f, 0.2f, 0.18f}, 0.07f);
        box(parts[kBodyPlate], {0, bumperY + 0.01f, zEnd + side * 0.055f}, {0.52f, 0.12f, 0.02f});
    }
    const float grilleTop = frontTop - 0.1f;
    if (grilleTop - (bumperY + 0.1f) > 0.06f) {
        const float gh = grilleTop - bumperY - 0.1f, gy = (grilleTop + bumperY + 0.1f) * 0.5f;
        bevelBox(parts[kBodyTrim], {0, gy, f.halfL}, {s.width * 0.42f, gh, 0.04f}, 0.015f);
        if (!light)   // slats across the grille, in the paint
            for (float k : {-0.25f, 0.25f}) box(parts[kBodyPaint], {0, gy + gh * k, f.halfL + 0.022f}, {s.width * 0.4f, 0.018f, 0.01f});
    }
    for (float x : {-1.0f, 1.0f}) {
        const LampSpot h = lampSpot(s, true, x > 0), t = lampSpot(s, false, x > 0);
        // The lamps' housings are the body's; their lenses are too unless lamps are objects of their own.
        MeshData spare;
        lamp(lamps ? parts[kBodyHeadLamp] : spare, parts[kBodyTrim], h, 1.0f);
        lamp(lamps ? parts[kBodyTailLamp] : spare, parts[kBodyTrim], t, -1.0f);
        const float mz = f.halfL * f.prof.screenBase - 0.1f;
        if (f.prof.roof && !light)
            bevelBox(parts[kBodyPaint], {x * (f.hw + 0.06f), f.topAt(mz) + 0.1f, mz}, {0.12f, 0.1f, 0.16f}, 0.03f);
        if (light) continue;
        // A seam at either end of the front door and a handle behind it, a sill strip between the arches.
        const float doorFront = cabinTo - 0.05f, doorRear = std::max(cabinFrom + 0.1f, doorFront - 1.15f);
        const float beltDown = f.topAt(doorFront) - bevel * 1.9f;
        for (float z : {doorFront, doorRear}) {
            const float top = std::min(beltDown, f.topAt(z) - bevel * 1.9f), base = f.sill + 0.1f;
            if (top - base > 0.1f) box(parts[kBodyTrim], {x * (f.hw + 0.004f), (top + base) * 0.5f, z}, {0.012f, top - base, 0.012f});
        }
        if (beltDown - f.sill > 0.3f)
            bevelBox(parts[kBodyTrim], {x * (f.hw + 0.01f), beltDown - 0.07f, doorRear + 0.18f}, {0.03f, 0.035f, 0.16f}, 0.01f);
        const float sillFrom = s.axleRear + archR + 0.08f, sillTo = s.axleFront - archR - 0.08f;
        if (sillTo - sillFrom > 0.3f)
            bevelBox(parts[kBodyTrim], {x * (f.hw - 0.005f), f.sill + 0.05f, (sillFrom + sillTo) * 0.5f}, {0.05f, 0.09f, sillTo - sillFrom},
                     0.015f);
    }
    if (f.prof.roof) {
        // The headliner under the roof, seen from below through the windows (the roof's own
        // faces only show from above).
        const Profile& pr = f.prof;
        const float baseHw = f.hw - bevel - 0.02f, topHw = baseHw * pr.roofWidth;
        const float z0 = pr.roofBack * f.halfL, z1 = pr.roofFront * f.halfL;
        box(parts[kBodyTrim], {0, f.roofY - 0.04f, (z0 + z1) * 0.5f}, {2 * topHw - 0.08f, 0.02f, z1 - z0 - 0.06f});
    }
    if (s.seats) {
        // Front seats (cushion and back, a headrest) either side, a bench behind where the cabin
        // reaches back far enough, in the trim.
        const Vec3 hip = driverSeat(s);
        const float seatW = std::min(0.5f, f.hw * 0.55f);
        auto seat = [&](float x, float z, float width, bool headrest) {
            bevelBox(parts[kBodyTrim], {x, hip.y - 0.06f, z}, {width, 0.12f, 0.5f}, 0.03f);
            const Quat lean = Quat::euler(-12, 0, 0);
            bevelBox(parts[kBodyTrim], Vec3{x, hip.y + 0.28f, z - 0.27f}, {width, 0.6f, 0.1f}, 0.03f, lean);
            if (headrest && !light) bevelBox(parts[kBodyTrim], Vec3{x, hip.y + 0.66f, z - 0.35f}, {width * 0.55f, 0.16f, 0.08f}, 0.03f, lean);
        };
        seat(hip.x, hip.z, seatW, true);
        seat(-hip.x, hip.z, seatW, true);
        const float benchZ = hip.z - 0.85f;
        if (benchZ - 0.4f > f.prof.rearBase * f.halfL) seat(0, benchZ, 2 * (f.hw - bevel - 0.1f), false);
    }
    if (s.style == BodyStyle::Pickup)   // the bed's floor between its sides
        box(parts[kBodyTrim], {0, f.topAt(-f.halfL * 0.55f) + 0.005f, -f.halfL * 0.55f}, {s.width - 2 * bevel - 0.12f, 0.02f, f.halfL * 0.8f});
    return assemble(parts, origin);
}

// The cabin; the low-detail variant leaves out the pillars. Its section rounds into the roof:
// edges 0 and 4 are the sides, 1 to 3 the roof (or the screens), 5 the base.
std::shared_ptr<Mesh> buildCabin(const CarShape& s, Vec3 origin, bool light) {
    const Frame f = frameOf(s);
    const Profile& p = f.prof;
    std::vector<MeshData> parts(kCabinPartCount);
    const float bevel = std::min(0.11f, f.hw * 0.12f);
    const float baseHw = f.hw - bevel - 0.02f;
    const float topHw = baseHw * p.roofWidth;
    const float us[4] = {p.rearBase, p.roofBack, p.roofFront, p.screenBase};
    std::vector<Column> cols;
    for (int i = 0; i < 4; ++i) {
        const float z = us[i] * f.halfL;
        const float yb = f.topAt(z) - 0.02f;
        float yt = (i == 0 || i == 3) ? yb + 0.03f : f.roofY;
        if (!p.roof) yt = (i == 0 || i == 3) ? yb + 0.03f : f.beltY + (f.roofY - f.beltY) * 0.55f;
        const float tw = (i == 0 || i == 3) ? baseHw : topHw;
        const float r = std::min({0.07f, (yt - yb) * 0.35f, tw * 0.2f});
        cols.push_back({z, {{-baseHw, yb}, {-tw, yt - r}, {-tw + r, yt}, {tw - r, yt}, {tw, yt - r}, {baseHw, yb}}});
    }
    loft(parts, cols,
         [&](size_t edge, size_t col) {
             const bool sloped = col != 1;   // windscreen and rear window
             if (edge >= 1 && edge <= 3) return (sloped || !p.roof) ? kCabinGlass : kCabinPaint;
             if (edge == 5) return kCabinPaint;
             // Sides: windows, except a panel van's load bay.
             return us[col + 1] <= p.glassFrom + 1e-4f ? kCabinPaint : kCabinGlass;
         },
         kCabinPaint);
    if (p.roof && !light) {
        // Pillars between windscreen and side windows, and behind the doors, in paint.
        for (float x : {-1.0f, 1.0f})
            for (int i : {1, 2}) {
                const float z = us[i] * f.halfL;
                const Vec3 a{x * baseHw, f.topAt(z), z}, b{x * topHw, f.roofY, z};
                const Vec3 c = (a + b) * 0.5f;
                const float len = (b - a).length() - 0.08f;   // stays under the roof's rounded edge
                bevelBox(parts[kCabinPaint], c + Vec3{x * 0.012f, -0.02f, 0}, {0.04f, len, 0.1f}, 0.012f,
                         Quat::fromToRotation(Vec3::up(), (b - a).normalised()));
            }
        // A centre pillar behind the front door where the cabin is long enough for two.
        const float front = us[2] * f.halfL, back = us[1] * f.halfL;
        if (front - back > 1.1f)
            for (float x : {-1.0f, 1.0f}) {
                const float z = front - 0.95f;
                const Vec3 a{x * baseHw, f.topAt(z), z}, b{x * topHw, f.roofY, z};
                const float len = (b - a).length() - 0.08f;
                bevelBox(parts[kCabinPaint], (a + b) * 0.5f + Vec3{x * 0.012f, -0.02f, 0}, {0.04f, len, 0.09f}, 0.012f,
                         Quat::fromToRotation(Vec3::up(), (b - a).normalised()));
            }
    }
    return assemble(parts, origin);
}

// The light wheel: an eight-sided tyre (tread and flat sidewalls) closed by a shallow cone on
// either face as the rim; no hub, no spokes.
std::shared_ptr<Mesh> lightWheel(float r, float width) {
    std::vector<MeshData> parts(kWheelPartCount);
    const float hw = width * 0.5f, rimR = r * 0.62f;
    const int seg = 8;
    auto P = [](float radius, float y, int k) {
        const float a = 2 * kPi * float(k % seg) / float(seg);   // the last point is the first one exactly
        return Vec3{radius * std::cos(a), y, radius * std::sin(a)};
    };
    for (int k = 0; k < seg; ++k) {
        const Vec3 inside = P(r * 0.8f, 0, k) * 0.5f + P(r * 0.8f, 0, k + 1) * 0.5f;
        quad(parts[kWheelTyre], P(r, -hw, k), P(r, hw, k), P(r, hw, k + 1), P(r, -hw, k + 1), inside);
        for (float side : {-1.0f, 1.0f}) {
            quad(parts[kWheelTyre], P(rimR, side * hw, k), P(r, side * hw, k), P(r, side * hw, k + 1), P(rimR, side * hw, k + 1),
                 inside);
            tri(parts[kWheelRim], Vec3{0, side * hw * 0.7f, 0}, P(rimR, side * hw, k), P(rimR, side * hw, k + 1), Vec3::zero());
        }
    }
    return assemble(parts, Vec3::zero());
}

// The wheel at full detail: a rounded tyre, a dished rim, a hub and spokes.
std::shared_ptr<Mesh> fullWheel(float r, float width) {
    std::vector<MeshData> parts(kWheelPartCount);
    const float hw = width * 0.5f, rimR = r * 0.62f, ch = std::min(0.05f, r * 0.15f);
    const int seg = 14;
    auto revolve = [&](MeshData& md, const std::vector<Vec2>& prof) {   // (radius, y), a closed loop
        Vec2 c{};
        for (Vec2 q : prof) c = c + q;
        c = c * (1.0f / float(prof.size()));
        for (int sIdx = 0; sIdx < seg; ++sIdx) {
            // The last segment ends on the first one's angle exactly, so the seam closes.
            const float a0 = 2 * kPi * float(sIdx) / float(seg), a1 = 2 * kPi * float((sIdx + 1) % seg) / float(seg);
            auto P = [&](Vec2 q, float a) { return Vec3{q.x * std::cos(a), q.y, q.x * std::sin(a)}; };
            for (size_t k = 0; k < prof.size(); ++k) {
                const Vec2 q0 = prof[k], q1 = prof[(k + 1) % prof.size()];
                const float am = 2 * kPi * (float(sIdx) + 0.5f) / float(seg);
                quad(md, P(q0, a0), P(q1, a0), P(q1, a1), P(q0, a1), P(c, am));
            }
        }
    };
    revolve(parts[kWheelTyre], {{rimR, -hw}, {r - ch, -hw}, {r, 0}, {r - ch, hw}, {rimR, hw}});
    // The rim: a dished disc (the axis points sit a little inside, so no face collapses), a hub
    // and five spokes on either face.
    revolve(parts[kWheelRim], {{0.02f, -hw * 0.55f}, {rimR, -hw * 0.85f}, {rimR, hw * 0.85f}, {0.02f, hw * 0.55f}});
    // A hub through the middle and two bars across each face: four spokes a side.
    parts[kWheelRim].cylinder({0, -hw * 0.5f - 0.04f, 0}, rimR * 0.28f, hw + 0.08f, 6);
    for (float side : {-1.0f, 1.0f})
        for (int k = 0; k < 2; ++k) {
            const Quat q = Quat::angleAxis(90.0f * float(k) + 45.0f, Vec3::up());
            box(parts[kWheelRim], {0, side * hw * 0.68f, 0}, {rimR * 1.9f, 0.025f, rimR * 0.2f}, q);
        }
    return assemble(parts, Vec3::zero());
}

std::shared_ptr<Mesh> withLowDetail(std::shared_ptr<Mesh> full, std::shared_ptr<Mesh> light) {
    if (full && light)
        if (Status set = full->setLowDetail(std::move(light)); !set) log::error(set.error());
    return full;
}

}  // namespace

std::shared_ptr<Mesh> bodyMesh(const CarShape& s, Vec3 origin, bool lamps) {
    return withLowDetail(buildBody(s, origin, lamps, false), buildBody(s, origin, lamps, true));
}

std::shared_ptr<Mesh> cabinMesh(const CarShape& s, Vec3 origin) {
    return withLowDetail(buildCabin(s, origin, false), buildCabin(s, origin, true));
}

std::shared_ptr<Mesh> cabinPartMesh(const CarShape& s, Vec3 origin, CabinPart part) {
    // The part's triangles of a built mesh, as a mesh of one sub-mesh.
    auto only = [part](const std::shared_ptr<Mesh>& m) -> std::shared_ptr<Mesh> {
        if (!m) return nullptr;
        const Mesh::SubMesh sm = m->subMeshes().at(size_t(part));
        std::map<uint32_t, uint32_t> kept;
        std::vector<Vec3> pos, nrm;
        std::vector<uint32_t> idx;
        for (uint32_t i = sm.firstIndex; i < sm.firstIndex + sm.indexCount; ++i) {
            const uint32_t v = m->indices()[i];
            auto [it, fresh] = kept.try_emplace(v, uint32_t(pos.size()));
            if (fresh) {
                pos.push_back(m->positions()[v]);
                nrm.push_back(m->normals()[v]);
            }
            idx.push_back(it->second);
        }
        return Mesh::triangles(std::move(pos), std::move(idx), std::move(nrm));
    };
    return withLowDetail(only(buildCabin(s, origin, false)), only(buildCabin(s, origin, true)));
}

Vec3 driverSeat(const CarShape& s) {
    const Frame f = frameOf(s);
    // Under the front of the roof, the shoulders behind the windscreen; low in the body.
    const float z = f.prof.roofFront * f.halfL - 0.3f;
    const float y = f.sill + std::min(0.32f, (f.beltY - f.sill) * 0.55f) + (s.style == BodyStyle::Van ? 0.25f : 0.0f);
    return {-f.hw * 0.45f, y, z};
}

std::shared_ptr<Mesh> wheelMesh(float r, float width) {
    return withLowDetail(fullWheel(r, width), lightWheel(r, width));
}

std::shared_ptr<Mesh> lampMesh(Vec3 size, bool head) {
    std::vector<MeshData> parts(1);
    MeshData housing;   // the body carries it
    lamp(parts[0], housing, LampSpot{Vec3::zero(), size}, head ? 1.0f : -1.0f);
    return assemble(parts, Vec3::zero());
}

std::shared_ptr<Mesh> roofBlockMesh(Vec3 size) {
    std::vector<MeshData> parts(2);
    const float hx = size.x * 0.5f, hz = size.z * 0.5f, b = std::min(size.y * 0.3f, 0.05f);
    std::vector<Column> cols;
    for (float z : {-hz, hz})
        cols.push_back({z, {{-hx, -size.y * 0.5f}, {-hx, size.y * 0.5f - b}, {-hx + b, size.y * 0.5f}, {hx - b, size.y * 0.5f},
                            {hx, size.y * 0.5f - b}, {hx, -size.y * 0.5f}}});
    loft(parts, cols, [](size_t, size_t) { return 0; }, 1);   // housing; the faces at either end light up
    return assemble(parts, Vec3::zero());
}

void bevelBox(MeshData& md, Vec3 centre, Vec3 size, float bevel, Quat rotation) { bevelBoxIn(md, centre, size, bevel, rotation); }
void sweep(MeshData& md, const std::vector<Station>& path, const std::vector<Vec2>& ring) { sweepIn(md, path, ring); }
std::shared_ptr<Mesh> meshOf(const std::vector<MeshData>& parts, Vec3 origin, float creaseDeg) { return assemble(parts, origin, creaseDeg); }

std::shared_ptr<Mesh> saved(std::shared_ptr<Mesh> mesh, const std::string& path) {
    static std::map<std::string, std::shared_ptr<Mesh>> made;
    auto& m = made[path];
    if (!m && mesh) {
        if (Status saved = mesh->saveAsset(path); !saved) log::error("car meshes: could not write " + path + ": " + saved.error());
        m = std::move(mesh);
    }
    return m;
}

bool isClosed(const Mesh& mesh) {
    using Key = std::tuple<float, float, float>;
    auto key = [&](uint32_t i) {
        const Vec3 p = mesh.positions()[i];
        return Key{p.x, p.y, p.z};
    };
    std::map<std::pair<Key, Key>, int> edges;
    const auto& idx = mesh.indices();
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            Key a = key(idx[t + size_t(e)]), b = key(idx[t + size_t((e + 1) % 3)]);
            if (b < a) std::swap(a, b);
            ++edges[{a, b}];
        }
    for (const auto& [e, n] : edges)
        if (n != 2) return false;
    return !edges.empty();
}

bool isNonDegenerate(const Mesh& mesh, float minArea) {
    const auto& p = mesh.positions();
    const auto& n = mesh.normals();
    for (const Vec3& v : p)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    for (const Vec3& v : n)
        if (std::fabs(v.length() - 1.0f) > 1e-3f) return false;
    const auto& idx = mesh.indices();
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        const Vec3 a = p[idx[t]], b = p[idx[t + 1]], c = p[idx[t + 2]];
        if (Vec3::cross(b - a, c - a).length() * 0.5f < minArea) return false;
    }
    return !idx.empty();
}

}  // namespace content::vehicle
