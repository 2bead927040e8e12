// Generated car meshes: every body style, cabin and wheel is a closed surface with no sliver
// triangles, the parts the materials expect are there, and the body keeps to the car's outline.
#include "platform/render/render.h"
#include "tools/content/vehicle/car_mesh.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace content::vehicle;

namespace {

const BodyStyle kStyles[] = {BodyStyle::Saloon, BodyStyle::Hatchback, BodyStyle::Estate, BodyStyle::Coupe, BodyStyle::Roadster,
                             BodyStyle::Pickup, BodyStyle::Muscle,    BodyStyle::Sports, BodyStyle::Van,   BodyStyle::Taxi};

CarShape shapeFor(BodyStyle style) {
    CarShape s;
    s.style = style;
    s.width = 1.8f;
    s.length = style == BodyStyle::Van ? 5.0f : 4.4f;
    s.height = style == BodyStyle::Van ? 2.1f : 1.4f;
    s.axleFront = s.length * 0.5f - 0.8f;
    s.axleRear = -s.axleFront;
    return s;
}

size_t trianglesOf(const Mesh& m, size_t part) { return m.subMeshes().at(part).indexCount / 3; }

}  // namespace

TEST(CarMesh, EveryStyleIsClosedAndWhole) {
    for (BodyStyle style : kStyles) {
        SCOPED_TRACE(int(style));
        const CarShape s = shapeFor(style);
        const auto body = bodyMesh(s, Vec3::zero());
        const auto cabin = cabinMesh(s, Vec3::zero());
        ASSERT_TRUE(body && cabin);
        EXPECT_TRUE(isClosed(*body));
        EXPECT_TRUE(isClosed(*cabin));
        EXPECT_TRUE(isNonDegenerate(*body));
        EXPECT_TRUE(isNonDegenerate(*cabin));
        ASSERT_EQ(body->subMeshes().size(), size_t(kBodyPartCount));
        ASSERT_EQ(cabin->subMeshes().size(), size_t(kCabinPartCount));
        for (size_t part = 0; part < size_t(kBodyPartCount); ++part) EXPECT_GT(trianglesOf(*body, part), 0u) << part;
        EXPECT_GT(trianglesOf(*cabin, kCabinGlass), 0u);
        // Inside the outline: the arches let the wheels show, the roof is the car's height.
        const Bounds b = body->bounds();
        const float across = b.max.x - b.min.x;   // the body, and the mirrors where there is a roof
        EXPECT_GE(across, s.width * 0.97f);
        EXPECT_LE(across, s.width + 0.25f);
        EXPECT_LE(b.max.y, s.height);
        EXPECT_GE(b.min.y, s.clearance - 0.01f);
        EXPECT_LE(cabin->bounds().max.y, s.height + 1e-3f);
        const Bounds all{Vec3::min(b.min, cabin->bounds().min), Vec3::max(b.max, cabin->bounds().max)};
        EXPECT_NEAR(all.max.z - all.min.z, s.length + 0.11f, 0.05f);   // plates stand proud of the bumpers
    }
}

TEST(CarMesh, ArchesClearTheWheelsAndLampsCanStayOut) {
    const CarShape s = shapeFor(BodyStyle::Saloon);
    const auto body = bodyMesh(s, Vec3::zero());
    // No body point lies inside the space the front wheel turns in.
    for (const Vec3& p : body->positions()) {
        const float dz = p.z - s.axleFront, dy = p.y - s.wheelRadius;
        if (std::fabs(p.x) < s.width * 0.5f - 0.05f) continue;   // bumpers and grille are across the middle
        EXPECT_GT(dz * dz + dy * dy, s.wheelRadius * s.wheelRadius) << p.x << " " << p.y << " " << p.z;
    }
    const auto bare = bodyMesh(s, Vec3::zero(), false);
    EXPECT_EQ(trianglesOf(*bare, kBodyHeadLamp), 0u);
    EXPECT_EQ(trianglesOf(*bare, kBodyTailLamp), 0u);
    EXPECT_TRUE(isClosed(*bare));
    // The origin moves the mesh, nothing else.
    const auto moved = bodyMesh(s, {0, 0.5f, 0});
    EXPECT_NEAR(moved->bounds().min.y, body->bounds().min.y - 0.5f, 1e-4f);
}

TEST(CarMesh, WheelAndRoofBlockAreClosed) {
    const auto wheel = wheelMesh(0.36f, 0.26f);
    ASSERT_TRUE(wheel);
    EXPECT_TRUE(isNonDegenerate(*wheel));
    EXPECT_GT(trianglesOf(*wheel, kWheelRim), 0u);
    EXPECT_NEAR(wheel->bounds().max.x, 0.36f, 1e-3f);
    EXPECT_NEAR(wheel->bounds().max.y - wheel->bounds().min.y, 0.26f + 0.05f, 0.06f);
    // The tyre alone is a closed ring.
    std::vector<Vec3> pos;
    std::vector<uint32_t> idx;
    const auto& tyre = wheel->subMeshes()[kWheelTyre];
    for (uint32_t i = 0; i < tyre.indexCount; ++i) {
        pos.push_back(wheel->positions()[wheel->indices()[tyre.firstIndex + i]]);
        idx.push_back(i);
    }
    EXPECT_TRUE(isClosed(*Mesh::triangles(pos, idx)));
    const auto block = roofBlockMesh({0.7f, 0.2f, 0.3f});
    EXPECT_TRUE(isClosed(*block));
    EXPECT_TRUE(isNonDegenerate(*block));
}

// The light variants drawn at low quality: still closed and whole, with every part the materials
// expect (the lamps still glow), much lighter, and the same size as the full meshes.
TEST(CarMesh, LowDetailVariantsAreWholeLighterAndTheSameSize) {
    auto checkLight = [](const Mesh& full, float atMostShare) {
        ASSERT_TRUE(full.lowDetail());
        const Mesh& light = *full.lowDetail();
        EXPECT_EQ(light.subMeshes().size(), full.subMeshes().size());
        for (size_t part = 0; part < full.subMeshes().size(); ++part)
            EXPECT_EQ(trianglesOf(light, part) > 0, trianglesOf(full, part) > 0) << part;
        EXPECT_TRUE(isClosed(light));
        EXPECT_TRUE(isNonDegenerate(light));
        EXPECT_LE(float(light.positions().size()), float(full.positions().size()) * atMostShare);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(light.bounds().min[axis], full.bounds().min[axis], 0.2f) << axis;
            EXPECT_NEAR(light.bounds().max[axis], full.bounds().max[axis], 0.2f) << axis;
        }
    };
    for (BodyStyle style : kStyles) {
        SCOPED_TRACE(int(style));
        const CarShape s = shapeFor(style);
        checkLight(*bodyMesh(s, Vec3::zero()), 0.8f);
        checkLight(*cabinMesh(s, Vec3::zero()), style == BodyStyle::Roadster ? 1.0f : 0.5f);   // a roadster has no pillars to leave out
    }
    const auto wheel = wheelMesh(0.36f, 0.26f);
    checkLight(*wheel, 0.35f);   // tyre and rim close each other up
    EXPECT_NEAR(wheel->lowDetail()->bounds().max.x, 0.36f, 1e-3f);
}

TEST(CarMesh, ChecksCatchOpenAndSliverMeshes) {
    const auto open = Mesh::triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    EXPECT_FALSE(isClosed(*open));
    const auto sliver = Mesh::triangles({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}}, {0, 1, 2, 0, 1, 3});
    EXPECT_FALSE(isNonDegenerate(*sliver));
    EXPECT_TRUE(isClosed(*Mesh::box()));
}

// Smooth shading with crisp edges: no corner's normal turns more than the crease (50 degrees)
// from its own face, so boxes, bumpers and the sills' edge stay sharp; and most of the paint's
// corners take their neighbours' normals, so the body's rounded runs shade round.
TEST(CarMesh, BodiesShadeRoundWithCrispEdges) {
    auto check = [](const Mesh& m, int roundPart, float roundShare) {
        const auto& p = m.positions();
        const auto& n = m.normals();
        for (size_t part = 0; part < m.subMeshes().size(); ++part) {
            const auto& sm = m.subMeshes()[part];
            int corners = 0, rounded = 0;
            for (uint32_t t = sm.firstIndex; t + 2 < sm.firstIndex + sm.indexCount; t += 3) {
                const uint32_t i[3] = {m.indices()[t], m.indices()[t + 1], m.indices()[t + 2]};
                const Vec3 face = Vec3::cross(p[i[1]] - p[i[0]], p[i[2]] - p[i[0]]).normalised();
                for (uint32_t v : i) {
                    const float c = std::fabs(Vec3::dot(face, n[v]));   // the winding's sign is the renderer's business
                    EXPECT_GT(c, std::cos(50.5f * kPi / 180.0f)) << "part " << part;
                    ++corners;
                    if (c < std::cos(2.0f * kPi / 180.0f)) ++rounded;
                }
            }
            if (int(part) == roundPart) {
                EXPECT_GT(float(rounded), float(corners) * roundShare) << "part " << part;
            }
        }
    };
    for (BodyStyle style : {BodyStyle::Saloon, BodyStyle::Sports, BodyStyle::Van}) {
        SCOPED_TRACE(int(style));
        const CarShape s = shapeFor(style);
        check(*bodyMesh(s, Vec3::zero()), kBodyPaint, 0.3f);
        check(*cabinMesh(s, Vec3::zero()), -1, 0);
    }
    check(*wheelMesh(0.36f, 0.26f), kWheelTyre, 0.5f);   // the tread runs round
}

TEST(CarMesh, LampsAreClosedLensesInTheBodysHousings) {
    for (bool head : {true, false}) {
        const Vec3 size{0.36f, 0.11f, 0.06f};
        const auto lens = lampMesh(size, head);
        ASSERT_TRUE(lens);
        EXPECT_TRUE(isClosed(*lens));
        EXPECT_TRUE(isNonDegenerate(*lens));
        // The lens stands proud toward the side the lamp faces.
        const Bounds b = lens->bounds();
        EXPECT_NEAR(head ? b.max.z : -b.min.z, size.z * 0.6f, 0.005f);
        EXPECT_NEAR(b.max.x - b.min.x, size.x, 0.005f);
    }
    // The body frames every lamp spot with a housing in its trim, lenses or not.
    const CarShape s = shapeFor(BodyStyle::Saloon);
    for (bool lamps : {true, false}) {
        const auto body = bodyMesh(s, Vec3::zero(), lamps);
        const auto& trim = body->subMeshes()[kBodyTrim];
        for (bool headLamp : {true, false})
            for (bool right : {true, false}) {
                const LampSpot spot = lampSpot(s, headLamp, right);
                int around = 0;
                for (uint32_t i = trim.firstIndex; i < trim.firstIndex + trim.indexCount; ++i) {
                    const Vec3 p = body->positions()[body->indices()[i]] - spot.centre;
                    if (std::fabs(p.x) <= spot.size.x * 0.56f && std::fabs(p.y) <= spot.size.y * 0.62f && std::fabs(p.z) <= spot.size.z * 0.51f)
                        ++around;
                }
                EXPECT_GT(around, 20) << lamps << headLamp << right;
            }
    }
}
