// The street coins' mesh: a rimmed disc of radius 1 whose sunk faces each carry a raised star,
// standing proud of the face but not of the rim, and whose rim shades round.
#include "platform/render/render.h"
#include "tools/content/scenes/coin_mesh.h"
#include "tools/content/vehicle/car_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;
using namespace content::coins;

TEST(CoinMesh, RimmedDiscWithARaisedStarOnEitherFace) {
    const auto coin = coinMesh();
    ASSERT_TRUE(coin);
    ASSERT_EQ(coin->subMeshes().size(), 1u);   // one draw for every coin in view
    EXPECT_TRUE(content::vehicle::isNonDegenerate(*coin));
    const Bounds b = coin->bounds();
    EXPECT_NEAR(b.max.x, 1.0f, 1e-3f);
    EXPECT_NEAR(b.max.y - b.min.y, kCoinThickness, 1e-3f);
    // The rim stands higher than the face at the middle; the stars rise from the face on both
    // sides but stay below the rim, inside it.
    // (The stars are what stands above the face inside the rim.)
    const float faceAtMiddle = kCoinFace;
    float starTop = -1, starBottom = 1, starReach = 0;
    for (const Vec3& p : coin->positions()) {
        const float r = std::hypot(p.x, p.z);
        if (r > 0.7f || std::fabs(p.y) <= kCoinFace + 1e-4f) continue;
        starTop = std::max(starTop, p.y);
        starBottom = std::min(starBottom, p.y);
        starReach = std::max(starReach, r);
    }
    EXPECT_GT(b.max.y, faceAtMiddle + 0.03f);
    EXPECT_GT(starTop, faceAtMiddle + 0.02f);
    EXPECT_LT(starTop, b.max.y);
    EXPECT_NEAR(starBottom, -starTop, 1e-4f);
    EXPECT_GT(starReach, 0.4f);   // the stars fill most of the face
    // The rim's corners share their normals round its rounded edge.
    int rounded = 0;
    for (size_t i = 0; i < coin->positions().size(); ++i) {
        const Vec3 p = coin->positions()[i], n = coin->normals()[i];
        if (std::hypot(p.x, p.z) > 0.85f && std::fabs(n.y) > 0.2f && std::fabs(n.y) < 0.95f) ++rounded;
    }
    EXPECT_GT(rounded, 40);
}
