// The street coins' mesh: a closed, rimmed disc of radius 1 whose sunk faces each carry a raised
// star, standing proud of the face but not of the rim, and whose rim shades round.
#include "platform/render/render.h"
#include "tools/content/scenes/coin_mesh.h"
#include "tools/content/vehicle/car_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;
using namespace content::coins;

namespace {

// The positions of one sub-mesh's triangles as a mesh of their own.
std::shared_ptr<Mesh> part(const Mesh& m, size_t index) {
    std::vector<Vec3> pos;
    std::vector<uint32_t> idx;
    const auto& sm = m.subMeshes().at(index);
    for (uint32_t i = 0; i < sm.indexCount; ++i) {
        pos.push_back(m.positions()[m.indices()[sm.firstIndex + i]]);
        idx.push_back(i);
    }
    return Mesh::triangles(pos, idx);
}

}  // namespace

TEST(CoinMesh, RimmedDiscWithARaisedStarOnEitherFace) {
    const auto coin = coinMesh();
    ASSERT_TRUE(coin);
    ASSERT_EQ(coin->subMeshes().size(), size_t(kCoinPartCount));
    EXPECT_TRUE(content::vehicle::isNonDegenerate(*coin));
    const auto body = part(*coin, kCoinBody), stars = part(*coin, kCoinStar);
    EXPECT_TRUE(content::vehicle::isClosed(*body));
    const Bounds b = coin->bounds();
    EXPECT_NEAR(b.max.x, 1.0f, 1e-3f);
    EXPECT_NEAR(b.max.y - b.min.y, kCoinThickness, 1e-3f);
    // The rim stands higher than the face at the middle; the stars rise from the face on both
    // sides but stay below the rim, inside it.
    float faceAtMiddle = 0, starTop = -1, starBottom = 1, starReach = 0;
    for (const Vec3& p : body->positions())
        if (std::hypot(p.x, p.z) < 1e-4f) faceAtMiddle = std::max(faceAtMiddle, p.y);
    for (const Vec3& p : stars->positions()) {
        starTop = std::max(starTop, p.y);
        starBottom = std::min(starBottom, p.y);
        starReach = std::max(starReach, std::hypot(p.x, p.z));
    }
    EXPECT_GT(b.max.y, faceAtMiddle + 0.03f);
    EXPECT_GT(starTop, faceAtMiddle + 0.02f);
    EXPECT_LT(starTop, b.max.y);
    EXPECT_NEAR(starBottom, -starTop, 1e-4f);
    EXPECT_LT(starReach, 0.75f);
    // The rim's corners share their normals round its rounded edge.
    int rounded = 0;
    for (size_t i = 0; i < coin->positions().size(); ++i) {
        const Vec3 p = coin->positions()[i], n = coin->normals()[i];
        if (std::hypot(p.x, p.z) > 0.85f && std::fabs(n.y) > 0.2f && std::fabs(n.y) < 0.95f) ++rounded;
    }
    EXPECT_GT(rounded, 40);
}
