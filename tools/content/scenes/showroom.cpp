#include "showroom.h"

#include "platform/core/log.h"
#include "platform/render/render.h"
#include "tools/content/common/meshdata.h"
#include "tools/content/vehicle/car_mesh.h"
#include "world/LimitRenderDistance.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace content::showroom {

using namespace platform;
namespace cv = content::vehicle;

namespace {

// The room's measures (metres): the camera stands near z = -7 looking toward +z at the turntable.
constexpr float kHalfWidth = 9.5f;     // side walls at x = +-9.5
constexpr float kBack = 7.5f;          // back wall
constexpr float kFront = -22.0f;       // the room runs on behind the camera
constexpr float kCeiling = 4.2f;
constexpr float kFloor = -0.1f;        // the turntable's top stands 0.1 m above the floor
constexpr float kHole = 3.4f;          // the floor stops at the turntable's rim
constexpr float kPitDepth = -2.3f;     // deep enough for the tallest car's mirrored copy
constexpr int kRound = 64;             // segments of the turntable's circles

// Materials of the room, in the order of its sub-meshes.
enum RoomPart { kFloorPart, kSeams, kBacking, kPanels, kSkirting, kDoor, kCeilingPart, kLights, kAccent, kRoomPartCount };

std::shared_ptr<Material> material(const std::string& name, Color c, float shininess, float reflectivity,
                                   Color emission = Color::black()) {
    static std::map<std::string, std::shared_ptr<Material>> made;
    auto& m = made[name];
    if (!m) {
        m = Material::create(c, name);
        m->shininess = shininess;
        m->reflectivity = reflectivity;
        m->emission = emission;
        m->transparent = c.a < 1.0f;
        if (Status saved = m->saveAsset("showroom/materials/" + name + ".json"); !saved) log::error(saved.error());
    }
    return m;
}

std::shared_ptr<Mesh> saved(const std::vector<MeshData>& parts, const std::string& name, Vec3 origin = Vec3::zero()) {
    // Flat faces stay flat; only the bevels of panels and rims round off.
    return cv::saved(cv::meshOf(parts, origin, 50.0f), "showroom/meshes/" + name + ".json");
}

GameObject* object(const std::string& name, GameObject* parent, Vec3 at, std::shared_ptr<Mesh> mesh,
                   std::vector<std::shared_ptr<Material>> materials) {
    GameObject* g = GameObject::create(name);
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(at);
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = std::move(mesh);
    r->setMaterials(std::move(materials));
    r->castShadows = false;   // the room lets the sun through to the car
    return g;
}

// A flat rectangle facing `n`, from its corners a-b-c-d in order round its edge.
void flat(MeshData& md, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) { md.quad(a, b, c, d, n); }

// The floor: a ring from the turntable's rim out to a 10 m square, then the rest of the room.
void floor(std::vector<MeshData>& p) {
    MeshData& f = p[kFloorPart];
    const Vec3 up = Vec3::up();
    const float sq = 5.0f;
    auto ray = [&](int k) {
        const float a = 2 * kPi * float(k % kRound) / float(kRound);
        return Vec2{std::sin(a), std::cos(a)};
    };
    for (int k = 0; k < kRound; ++k) {
        const Vec2 d0 = ray(k), d1 = ray(k + 1);
        const float t0 = sq / std::max(std::fabs(d0.x), std::fabs(d0.y)), t1 = sq / std::max(std::fabs(d1.x), std::fabs(d1.y));
        const Vec3 c0{d0.x * kHole, kFloor, d0.y * kHole}, c1{d1.x * kHole, kFloor, d1.y * kHole};
        Vec3 s0{d0.x * t0, kFloor, d0.y * t0}, s1{d1.x * t1, kFloor, d1.y * t1};
        flat(f, c0, c1, s1, s0, up);
        // A square corner between two rays: the triangle out to it.
        for (float cx : {-sq, sq})
            for (float cz : {-sq, sq}) {
                const float ac = std::atan2(cx, cz), a0 = std::atan2(d0.x, d0.y), a1 = std::atan2(d1.x, d1.y);
                auto between = [](float a, float lo, float hi) {
                    if (hi < lo) hi += 2 * kPi;
                    if (a < lo) a += 2 * kPi;
                    return a > lo && a < hi;
                };
                if (between(ac, a0, a1)) {
                    f.triangle(s0, Vec3{cx, kFloor, cz}, s1, up);
                }
            }
    }
    flat(f, {-kHalfWidth, kFloor, sq}, {kHalfWidth, kFloor, sq}, {kHalfWidth, kFloor, kBack}, {-kHalfWidth, kFloor, kBack}, up);
    flat(f, {-kHalfWidth, kFloor, kFront}, {kHalfWidth, kFloor, kFront}, {kHalfWidth, kFloor, -sq}, {-kHalfWidth, kFloor, -sq}, up);
    flat(f, {-kHalfWidth, kFloor, -sq}, {-sq, kFloor, -sq}, {-sq, kFloor, sq}, {-kHalfWidth, kFloor, sq}, up);
    flat(f, {sq, kFloor, -sq}, {kHalfWidth, kFloor, -sq}, {kHalfWidth, kFloor, sq}, {sq, kFloor, sq}, up);

    // Seams between 2 m tiles, stopping at the turntable.
    MeshData& s = p[kSeams];
    const float y = kFloor + 0.003f, hw = 0.015f;
    auto run = [&](bool alongZ, float c, float from, float to) {
        if (to - from < 0.05f) return;
        if (alongZ) flat(s, {c - hw, y, from}, {c + hw, y, from}, {c + hw, y, to}, {c - hw, y, to}, up);
        else flat(s, {from, y, c - hw}, {to, y, c - hw}, {to, y, c + hw}, {from, y, c + hw}, up);
    };
    const float clear = kHole + 0.02f;
    for (float c = -kHalfWidth + 0.5f; c < kHalfWidth; c += 2.0f) {   // lines along z at x = c
        if (std::fabs(c) < clear) {
            const float h = std::sqrt(clear * clear - c * c);
            run(true, c, kFront, -h);
            run(true, c, h, kBack);
        } else {
            run(true, c, kFront, kBack);
        }
    }
    for (float c = kBack - 1.5f; c > kFront; c -= 2.0f) {   // lines along x at z = c
        if (std::fabs(c) < clear) {
            const float h = std::sqrt(clear * clear - c * c);
            run(false, c, -kHalfWidth, -h);
            run(false, c, h, kHalfWidth);
        } else {
            run(false, c, -kHalfWidth, kHalfWidth);
        }
    }
}

// A wall in the plane through `origin` spanned by `along` (unit, horizontal) and up, facing
// `n`, from u = 0 to `length`: backing, a skirting with a gold line on it, raised panels in two
// rows, and every other gap a light strip. Openings (u ranges) keep panels and strips out.
void wall(std::vector<MeshData>& p, Vec3 origin, Vec3 along, float length, Vec3 n, const std::vector<Vec2>& openings,
          float panelWidth) {
    const Vec3 up = Vec3::up();
    auto at = [&](float u, float y, float out) { return origin + along * u + up * y + n * out; };
    flat(p[kBacking], at(0, kFloor, 0), at(length, kFloor, 0), at(length, kCeiling, 0), at(0, kCeiling, 0), n);
    const Quat turn = Quat::lookRotation(n, up);   // the boxes' z along the wall's normal
    auto slab = [&](RoomPart part, float u0, float u1, float y0, float y1, float depth, float bevel) {
        cv::bevelBox(p[part], at((u0 + u1) * 0.5f, (y0 + y1) * 0.5f, depth * 0.5f), {u1 - u0, y1 - y0, depth}, bevel, turn);
    };
    slab(kSkirting, 0, length, kFloor, 1.0f, 0.1f, 0.02f);
    slab(kAccent, 0, length, 1.0f, 1.05f, 0.06f, 0.01f);
    slab(kLights, 0, length, 3.92f, 4.0f, 0.07f, 0.02f);   // a cove strip along the top
    auto open = [&](float u0, float u1) {
        for (Vec2 o : openings)
            if (u1 > o.x && u0 < o.y) return false;
        return true;
    };
    int k = 0;
    for (float u = 0.3f; u + panelWidth <= length - 0.2f; u += panelWidth + 0.12f, ++k) {
        if (!open(u, u + panelWidth)) continue;
        slab(kPanels, u, u + panelWidth, 1.2f, 2.45f, 0.06f, 0.03f);
        slab(kPanels, u, u + panelWidth, 2.57f, 3.8f, 0.06f, 0.03f);
        const float gap = u + panelWidth + 0.06f;
        if (k % 2 == 1 && open(gap - 0.05f, gap + 0.05f) && gap < length - 0.3f) slab(kLights, gap - 0.025f, gap + 0.025f, 1.2f, 3.8f, 0.05f, 0.015f);
    }
}

GameObject* room(GameObject* parent) {
    std::vector<MeshData> p(kRoomPartCount);
    floor(p);
    // The back wall with a roller door behind the turntable, the side walls along the room.
    const float doorHalf = 3.1f, doorTop = 3.55f;
    wall(p, {-kHalfWidth, 0, kBack}, Vec3::right(), 2 * kHalfWidth, Vec3::back(), {{kHalfWidth - doorHalf - 0.3f, kHalfWidth + doorHalf + 0.3f}},
         1.9f);
    wall(p, {-kHalfWidth, 0, kFront}, Vec3::forward(), kBack - kFront, Vec3::right(), {}, 2.1f);
    wall(p, {kHalfWidth, 0, kBack}, Vec3::back(), kBack - kFront, Vec3::left(), {}, 2.1f);
    // The door: a frame, then slats across it.
    cv::bevelBox(p[kSkirting], {0, (kFloor + doorTop + 0.2f) * 0.5f, kBack - 0.09f}, {2 * doorHalf + 0.5f, doorTop + 0.2f - kFloor, 0.18f}, 0.04f);
    for (float y = kFloor + 0.02f; y + 0.22f <= doorTop; y += 0.24f)
        cv::bevelBox(p[kDoor], {0, y + 0.11f, kBack - 0.2f}, {2 * doorHalf, 0.22f, 0.05f}, 0.02f);
    cv::bevelBox(p[kLights], {0, doorTop + 0.32f, kBack - 0.12f}, {2 * doorHalf, 0.08f, 0.08f}, 0.02f);
    // The ceiling with rows of light panels.
    flat(p[kCeilingPart], {-kHalfWidth, kCeiling, kFront}, {kHalfWidth, kCeiling, kFront}, {kHalfWidth, kCeiling, kBack},
         {-kHalfWidth, kCeiling, kBack}, Vec3::down());
    for (float z = kBack - 1.6f; z > kFront + 1; z -= 3.2f)
        for (float x : {-5.5f, 0.0f, 5.5f}) cv::bevelBox(p[kLights], {x, kCeiling - 0.04f, z}, {2.6f, 0.08f, 0.55f}, 0.02f);
    // A ring of light hung over the turntable.
    std::vector<cv::Station> ring;
    for (int k = 0; k <= kRound; ++k) {
        const float a = 2 * kPi * float(k % kRound) / float(kRound);
        const Vec3 radial{std::sin(a), 0, std::cos(a)};
        ring.push_back({radial * 2.6f + Vec3{0, kCeiling - 0.45f, 0}, radial, Vec3::up()});
    }
    cv::sweep(p[kLights], ring, {{-0.06f, -0.03f}, {0.06f, -0.03f}, {0.06f, 0.03f}, {-0.06f, 0.03f}});
    for (float a : {45.0f, 135.0f, 225.0f, 315.0f}) {   // its hangers
        const float r = a * kPi / 180.0f;
        cv::bevelBox(p[kSkirting], {2.6f * std::sin(r), kCeiling - 0.2f, 2.6f * std::cos(r)}, {0.02f, 0.45f, 0.02f}, 0.005f);
    }
    std::vector<std::shared_ptr<Material>> mats = {
        material("floor", {0.13f, 0.14f, 0.16f, 1}, 0.7f, 0.3f),
        material("floor_seam", {0.06f, 0.065f, 0.075f, 1}, 0.2f, 0),
        material("wall", {0.16f, 0.18f, 0.23f, 1}, 0.1f, 0),
        material("wall_panel", {0.25f, 0.28f, 0.35f, 1}, 0.35f, 0.08f),
        material("skirting", {0.08f, 0.085f, 0.1f, 1}, 0.4f, 0.1f),
        material("roller_door", {0.27f, 0.29f, 0.33f, 1}, 0.5f, 0.12f),
        material("ceiling", {0.09f, 0.095f, 0.11f, 1}, 0, 0),
        material("light_panel", {1, 0.97f, 0.9f, 1}, 0, 0, {0.95f, 0.92f, 0.85f, 1}),
        material("accent", {0.98f, 0.75f, 0.15f, 1}, 0.4f, 0, {0.45f, 0.32f, 0.05f, 1}),
    };
    return object("Room", parent, {}, saved(p, "room"), mats);
}

// The dark well under the turntable: its wall faces inward, its floor up.
GameObject* pit(GameObject* parent) {
    std::vector<MeshData> p(1);
    const float r = kTableRadius;
    for (int k = 0; k < kRound; ++k) {
        const float a0 = 2 * kPi * float(k) / float(kRound), a1 = 2 * kPi * float((k + 1) % kRound) / float(kRound);
        const Vec3 d0{std::sin(a0), 0, std::cos(a0)}, d1{std::sin(a1), 0, std::cos(a1)};
        p[0].quad(d0 * r + Vec3{0, kFloor, 0}, d1 * r + Vec3{0, kFloor, 0}, d1 * r + Vec3{0, kPitDepth, 0}, d0 * r + Vec3{0, kPitDepth, 0},
                  -(d0 + d1).normalised());
        p[0].triangle(Vec3{0, kPitDepth, 0}, d0 * r + Vec3{0, kPitDepth, 0}, d1 * r + Vec3{0, kPitDepth, 0}, Vec3::up());
    }
    return object("Pit", parent, {}, saved(p, "pit"), {material("pit", {0.02f, 0.022f, 0.028f, 1}, 0, 0)});
}

}  // namespace

GameObject* build(GameObject* showroom) {
    auto* look = showroom->addComponent<RenderSettings>();
    look->environment.fog = false;
    // What glossy surfaces mirror: the light panels above, the walls round the horizon.
    look->environment.skyColor = {0.95f, 0.93f, 0.88f, 1};
    look->environment.fogColor = {0.3f, 0.33f, 0.4f, 1};
    look->environment.ambientLight = {0.5f, 0.52f, 0.58f, 1};
    room(showroom);
    pit(showroom);

    // The turntable: a rim with a lit ring, and a glossy top the mirrored car shows through.
    const Vec3 at{0, -0.05f, 0};
    std::vector<MeshData> p(3);
    std::vector<cv::Station> circle;
    for (int k = 0; k <= kRound; ++k) {
        const float a = 2 * kPi * float(k % kRound) / float(kRound);
        const Vec3 radial{std::sin(a), 0, std::cos(a)};
        circle.push_back({radial * kTableRadius, radial, Vec3::up()});
    }
    cv::sweep(p[0], circle, {{0, kFloor}, {0.25f, kFloor}, {0.25f, 0.005f}, {0.21f, 0.035f}, {0.04f, 0.035f}, {0, 0.005f}});
    cv::sweep(p[1], circle, {{0.09f, 0.035f}, {0.17f, 0.035f}, {0.17f, 0.045f}, {0.09f, 0.045f}});
    for (int k = 0; k < kRound; ++k) {
        const float a0 = 2 * kPi * float(k) / float(kRound), a1 = 2 * kPi * float((k + 1) % kRound) / float(kRound);
        const float r = kTableRadius + 0.01f;
        p[2].triangle(Vec3::zero(), Vec3{std::sin(a0) * r, 0, std::cos(a0) * r}, Vec3{std::sin(a1) * r, 0, std::cos(a1) * r}, Vec3::up());
    }
    GameObject* table = object("Turntable", showroom, at, saved(p, "turntable", at),
                               {material("turntable_rim", {0.12f, 0.125f, 0.14f, 1}, 0.8f, 0.35f),
                                material("turntable_light", {0.8f, 0.92f, 1, 1}, 0, 0, {0.7f, 0.88f, 1, 1}),
                                material("turntable_top", {0.05f, 0.055f, 0.065f, 0.8f}, 0.9f, 0.45f)});
    // The turntable turns slowly with the car on show.
    table->addComponent<rotate>()->axis = Vec3{0, 14, 0};
    GameObject* cars = GameObject::create("Cars");
    cars->transform().setParent(&table->transform(), false);
    cars->transform().setLocalPosition({0, 0.05f, 0});
    return cars;
}

}  // namespace content::showroom
