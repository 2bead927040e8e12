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

std::shared_ptr<Mesh> assemble(const std::vector<MeshData>& parts, Vec3 origin) {
    std::vector<Vec3> pos, nrm;
    std::vector<uint32_t> idx;
    std::vector<Mesh::SubMesh> subs;
    for (const MeshData& md : parts) {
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

// The body; `light` is the low-detail variant: half the sections along the length, five over
// each arch instead of seven, and no door mirrors.
std::shared_ptr<Mesh> buildBody(const CarShape& s, Vec3 origin, bool lamps, bool light) {
    const Frame f = frameOf(s);
    std::vector<MeshData> parts(kBodyPartCount);
    const float archR = s.wheelRadius + 0.05f;
    const float bevel = std::min(0.08f, f.hw * 0.1f);

    // Columns: evenly along the length, plus close samples over each arch.
    std::vector<float> zs;
    const int along = light ? 5 : 10;
    for (int i = 0; i <= along; ++i) zs.push_back(-f.halfL + s.length * float(i) / float(along));
    const std::vector<float> overArch = light ? std::vector<float>{-3, -1.5f, 0, 1.5f, 3} : std::vector<float>{-3, -2, -1, 0, 1, 2, 3};
    for (float axle : {s.axleFront, s.axleRear})
        for (float k : overArch) zs.push_back(axle + archR * k / 3.0f);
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
        bottom = std::min(bottom, top - bevel - 0.02f);   // the side keeps some height over the arch
        // Rounded corners in plan: the ends draw in a little.
        const float endness = std::max(0.0f, (std::fabs(z) - (f.halfL - 0.35f)) / 0.35f);
        const float hw = f.hw * (1.0f - 0.07f * endness * endness);
        cols.push_back({z, {{-hw, bottom}, {-hw, top - bevel}, {-hw + bevel, top}, {hw - bevel, top}, {hw, top - bevel}, {hw, bottom}}});
    }
    // The sills' underside and arch liners are trim; so is the top under the cabin (the floor
    // and dashboard seen through the windows).
    const float cabinFrom = f.prof.rearBase * f.halfL, cabinTo = f.prof.screenBase * f.halfL;
    loft(parts, cols,
         [&](size_t edge, size_t col) {
             if (edge == 5) return kBodyTrim;
             const bool underCabin = cols[col].z >= cabinFrom - 1e-4f && cols[col + 1].z <= cabinTo + 1e-4f;
             return edge == 2 && underCabin ? kBodyTrim : kBodyPaint;
         },
         kBodyPaint);

    // Bumpers, grille, lamps, plates and mirrors.
    const float bumperY = f.sill + 0.13f;
    const float frontTop = f.topAt(f.halfL);
    for (float side : {1.0f, -1.0f}) {
        const float zEnd = side * f.halfL;
        box(parts[kBodyTrim], {0, bumperY, zEnd - side * 0.04f}, {s.width * 0.97f, 0.2f, 0.18f});
        box(parts[kBodyPlate], {0, bumperY + 0.01f, zEnd + side * 0.055f}, {0.52f, 0.12f, 0.02f});
    }
    const float grilleTop = frontTop - 0.1f;
    if (grilleTop - (bumperY + 0.1f) > 0.06f)
        box(parts[kBodyTrim], {0, (grilleTop + bumperY + 0.1f) * 0.5f, f.halfL}, {s.width * 0.42f, grilleTop - bumperY - 0.1f, 0.04f});
    for (float x : {-1.0f, 1.0f}) {
        if (lamps) {
            const LampSpot h = lampSpot(s, true, x > 0), t = lampSpot(s, false, x > 0);
            box(parts[kBodyHeadLamp], h.centre, h.size);
            box(parts[kBodyTailLamp], t.centre, t.size);
        }
        const float mz = f.halfL * f.prof.screenBase - 0.1f;
        if (f.prof.roof && !light)
            box(parts[kBodyPaint], {x * (f.hw + 0.06f), f.topAt(mz) + 0.1f, mz}, {0.12f, 0.1f, 0.16f});
    }
    if (s.style == BodyStyle::Pickup)   // the bed's floor between its sides
        box(parts[kBodyTrim], {0, f.topAt(-f.halfL * 0.55f) + 0.005f, -f.halfL * 0.55f}, {s.width - 2 * bevel - 0.12f, 0.02f, f.halfL * 0.8f});
    return assemble(parts, origin);
}

// The cabin; the low-detail variant leaves out the pillars.
std::shared_ptr<Mesh> buildCabin(const CarShape& s, Vec3 origin, bool light) {
    const Frame f = frameOf(s);
    const Profile& p = f.prof;
    std::vector<MeshData> parts(kCabinPartCount);
    const float bevel = std::min(0.08f, f.hw * 0.1f);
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
        cols.push_back({z, {{-baseHw, yb}, {-tw, yt}, {tw, yt}, {baseHw, yb}}});
    }
    loft(parts, cols,
         [&](size_t edge, size_t col) {
             const bool sloped = col != 1;   // windscreen and rear window
             if (edge == 1) return (sloped || !p.roof) ? kCabinGlass : kCabinPaint;
             if (edge == 3) return kCabinPaint;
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
                const float len = (b - a).length() - 0.04f;   // stays under the roof's edge
                box(parts[kCabinPaint], c + Vec3{x * 0.012f, 0, 0}, {0.035f, len, 0.09f},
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
    const int seg = 8;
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

std::shared_ptr<Mesh> wheelMesh(float r, float width) {
    return withLowDetail(fullWheel(r, width), lightWheel(r, width));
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
