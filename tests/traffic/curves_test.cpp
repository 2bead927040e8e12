// Lane curves: the Bezier formulas, lengths, positions and the sampled directions.
#include "fixture.h"
#include "common/layers.h"
#include "traffic/Bezier.h"

#include <cmath>
#include <vector>

namespace traffictest {
namespace {

// Checks lane curves at two levels: the plain Bezier functions against values worked out by hand,
// and LaneBezierHandler objects made by makeLaneObject against those same functions. The handler
// tests go on to the rounding that picks a baked direction, the cached length, and edits that add,
// remove, swap or snap points. Vectors are compared one component at a time within a tolerance, so
// a failure names the axis that is off.
void expectNear(Vec3 a, Vec3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(BezierMath, PointsAndDerivativesFollowTheStandardFormulas) {
    const Vec3 p0{0, 0, 0}, p1{0, 0, 10}, p2{10, 0, 10}, p3{10, 0, 20};
    // Quadratic at t = 0.25: u = 0.75 -> 0.5625 p0 + 0.375 p1 + 0.0625 p2.
    expectNear(Bezier::GetPoint(p0, p1, p2, 0.25f), Vec3(0.625f, 0, 4.375f));
    // Cubic at t = 0.5: (p0 + 3 p1 + 3 p2 + p3) / 8.
    expectNear(Bezier::GetPoint(p0, p1, p2, p3, 0.5f), Vec3(5, 0, 10));
    // Points clamp t; the quadratic derivative does not.
    expectNear(Bezier::GetPoint(p0, p1, p2, 1.5f), p2);
    expectNear(Bezier::GetPoint(p0, p1, p2, p3, -1.0f), p0);
    expectNear(Bezier::GetFirstDerivative(p0, p1, p2, 2.0f), (p1 - p0) * -2.0f + (p2 - p1) * 4.0f);
    // The cubic derivative does clamp: t = 2 gives the slope at t = 1, three times the last leg,
    // (0, 0, 30).
    expectNear(Bezier::GetFirstDerivative(p0, p1, p2, p3, 2.0f), (p3 - p2) * 3.0f);
    expectNear(Bezier::GetFirstDerivative(p0, p1, p2, p3, 0.0f), (p1 - p0) * 3.0f);
}

TEST(BezierMath, LengthIsTheSumOfChordsBetweenAccuracySamples) {
    const Vec3 p0{0, 0, 0}, p1{0, 0, 10}, p2{10, 0, 10}, p3{10, 0, 20};
    float expected = 0;
    // Accuracy counts samples, not chords: 10 samples lie at t = 0, 1/9 and so on up to 1, and
    // leave 9 chords to add.
    for (int i = 1; i < 10; ++i)
        expected += (Bezier::GetPoint(p0, p1, p2, p3, i / 9.0f) - Bezier::GetPoint(p0, p1, p2, p3, (i - 1) / 9.0f)).length();
    EXPECT_NEAR(Bezier::GetLength(p0, p1, p2, p3, 10), expected, 1e-4f);
    EXPECT_NEAR(Bezier::GetLength(p0, p1, p3, 2), (p3 - p0).length(), 1e-5f);   // two samples: the chord

    log::Capture cap;
    EXPECT_EQ(Bezier::GetLength(p0, p1, p2, 1), 0.0f);
    EXPECT_EQ(Bezier::GetLength(p0, p1, p2, p3, 0), 0.0f);
    EXPECT_EQ(cap.count("GetLength accuracy must be higher than 1!"), 2);
}

using LaneCurves = Traffic;

TEST_F(LaneCurves, PositionsAtTheEndsAreExactAndBeyondThemCurvesClampWhileChordsExtrapolate) {
    LaneBezierHandler* straight = traffic::makeLaneObject(nullptr, "S", {1, 2, 3}, {1, 2, 13});
    LaneBezierHandler* curved = traffic::makeLaneObject(nullptr, "C", {0, 0, 0}, {10, 0, 10}, {{0, 0, 10}});
    for (bool use : {true, false}) {
        EXPECT_EQ(curved->GetPosition(0, use), Vec3(0, 0, 0));
        EXPECT_EQ(curved->GetPosition(1, use), Vec3(10, 0, 10));
    }
    // Past the end the curve stays at its last point, while the chord runs on: 1.5 times (10, 0,
    // 10) is (15, 0, 15).
    expectNear(curved->GetPosition(1.5f, true), {10, 0, 10});
    expectNear(curved->GetPosition(1.5f, false), {15, 0, 15});
    // A lane without control points runs on even when the curve is asked for: z = 3 + 1.5 * 10 =
    // 18.
    expectNear(straight->GetPosition(1.5f, true), {1, 2, 18});
    expectNear(curved->GetPosition(0.5f, true), Bezier::GetPoint({0, 0, 0}, {0, 0, 10}, {10, 0, 10}, 0.5f));
}

TEST_F(LaneCurves, ThreeControlPointsMakeTheCubicOfTheFirstTwo) {
    // The third control point lies far off at (50, 0, 50), so using it would pull the position
    // away from the expected (5, 0, 10).
    LaneBezierHandler* h = traffic::makeLaneObject(nullptr, "C3", {0, 0, 0}, {10, 0, 20}, {{0, 0, 10}, {10, 0, 10}, {50, 0, 50}});
    expectNear(h->GetPosition(0.5f), Bezier::GetPoint({0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 20}, 0.5f));
    expectNear(h->GetVelocity(0.3f), Bezier::GetFirstDerivative({0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 20}, 0.3f));
}

TEST_F(LaneCurves, DirectionIndexRoundsHalvesToEven) {
    LaneBezierHandler* h = traffic::makeLaneObject(nullptr, "D", {0, 0, 0}, {0, 0, 10});
    for (int i = 0; i < 6; ++i) h->CachedDir[size_t(i)] = Quat::euler(0, float(i) * 10, 0);
    // Here 0.3 * 5 = 1.5 goes up to 2 but 0.5 * 5 = 2.5 goes down to 2, the even neighbour.
    // Progress outside 0 to 1 is clamped first, so 7 gives 5.
    const struct { float t; int index; } cases[] = {{0.1f, 0}, {0.3f, 2}, {0.5f, 2}, {0.9f, 4}, {1.0f, 5},
                                                    {-3.0f, 0}, {7.0f, 5}, {0.25f, 1}, {0.45f, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(LaneBezierHandler::directionIndex(c.t), c.index) << "t = " << c.t;
        EXPECT_EQ(h->GetDirection(c.t), h->CachedDir[size_t(c.index)]) << "t = " << c.t;
    }
}

// The index is worked out by comparisons; it must agree with rounding t * 5 to the
// nearest (halves to even) for every progress, most of all next to the half-way points.
TEST_F(LaneCurves, DirectionIndexAgreesWithRoundingEverywhere) {
    // Both comparisons are false for NaN, so it reaches roundToInt unclamped, and directionIndex
    // must give the same result for it.
    auto rounded = [](float t) { return mathf::roundToInt((t < 0 ? 0 : (t > 1 ? 1 : t)) * 5.0f); };
    std::vector<float> ts = {std::nanf(""), -0.0f, 0.0f, 1.0f, -1e30f, 1e30f, INFINITY, -INFINITY};
    for (int i = 0; i <= 100000; ++i) ts.push_back(float(i) / 100000.0f);
    for (const float half : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
        float up = half, down = half;
        // Steps through the 64 nearest floats on each side of a half-way point, where a slightly
        // wrong comparison bound would show.
        for (int k = 0; k < 64; ++k) {
            ts.push_back(up = std::nextafter(up, 2.0f));
            ts.push_back(down = std::nextafter(down, -1.0f));
        }
        ts.push_back(half);
    }
    for (const float t : ts) ASSERT_EQ(LaneBezierHandler::directionIndex(t), rounded(t)) << "t = " << t;
}

TEST_F(LaneCurves, LengthIsCachedUntilForcedAndBakedDirectionsFollowTravel) {
    LaneBezierHandler* h = traffic::makeLaneObject(nullptr, "L", {0, 0, 0}, {0, 0, 30});
    EXPECT_NEAR(h->GetLength(), 30.0f, 1e-4f);
    // Index 3 is the end point. Moving it leaves the cached 30 in place, so a caller that moves
    // points must force a new measurement to get 50.
    h->SetPoint(3, {0, 0, 50});
    EXPECT_EQ(h->GetPoint(3), Vec3(0, 0, 50));
    EXPECT_NEAR(h->GetLength(10, false), 30.0f, 1e-4f);
    EXPECT_NEAR(h->GetLength(10, true), 50.0f, 1e-4f);
    h->SetPoint(7, {9, 9, 9});   // moves nothing
    EXPECT_EQ(h->GetPoint(3), Vec3(0, 0, 50));

    // A left turn from +z to -x: the baked directions start forward and end facing -x.
    LaneBezierHandler* turn = traffic::makeLaneObject(nullptr, "T", {0, 0, 0}, {-10, 0, 10}, {{0, 0, 5}, {-5, 0, 10}});
    expectNear(turn->CachedDir[0] * Vec3::forward(), {0, 0, 1});
    expectNear(turn->CachedDir[5] * Vec3::forward(), {-1, 0, 0});
    expectNear(turn->CachedDir[3] * Vec3::up(), {0, 1, 0});
}

TEST_F(LaneCurves, AuthoringAddsRemovesAndSwapsPoints) {
    LaneBezierHandler* h = traffic::makeLaneObject(nullptr, "A", {0, 0, 0}, {0, 0, 30});
    h->AddBezierPoint();
    h->AddBezierPoint();
    ASSERT_EQ(h->BezierPoints.size(), 2u);
    EXPECT_EQ(h->BezierPoints[0]->gameObject().name(), "Bezier 0");
    EXPECT_EQ(h->BezierPoints[1]->gameObject().name(), "Bezier 1");
    // The first point lands at 0.333 of the 30-unit lane: 9.99, not 10, and the tolerance of 1e-4
    // tells them apart.
    expectNear(h->BezierPoints[0]->position(), {0, 0, 9.99f});
    EXPECT_TRUE(h->BezierPoints[1]->isChildOf(&h->transform()));
    h->RemoveBezierPoint(0);
    ASSERT_EQ(h->BezierPoints.size(), 1u);
    // Removal closes the gap but renames nothing: the point now at index 0 is still called Bezier
    // 1.
    EXPECT_EQ(h->BezierPoints[0]->gameObject().name(), "Bezier 1");

    // The control point hangs under the lane's transform, whose own position is the start, so the
    // swap has to keep it in place in the world while its parent moves.
    const Vec3 control = h->BezierPoints[0]->position();
    h->SwapStartAndEndPositions();
    expectNear(h->transform().position(), {0, 0, 30});
    expectNear(h->EndPoint->position(), {0, 0, 0});
    expectNear(h->BezierPoints[0]->position(), control);
    EXPECT_TRUE(h->EndPoint->isChildOf(&h->transform()));
}

TEST_F(LaneCurves, SnappingDropsPointsOntoTheRoadLayerOrSaysWhyNot) {
    GameObject* ground = GameObject::create("Ground");
    ground->setLayer(gamelayers::Road);
    ground->transform().setPosition({0, 1.5f, 0});
    ground->addComponent<BoxCollider>()->setSize({20, 1, 20});
    engine.runFrames(1);
    // The box top is at 1.5 + 0.5 = 2 and the box reaches z = 10, so the start at z = 0 has ground
    // below it and the end at z = 50 has none.
    LaneBezierHandler* h = traffic::makeLaneObject(nullptr, "Snap", {0, 5, 0}, {0, 5, 50});
    log::Capture cap;
    h->SnapPointsToRoadSurface();
    EXPECT_NEAR(h->transform().position().y, 2.0f, 1e-3f);
    EXPECT_TRUE(cap.contains("Snap snapped to road surface!"));
    EXPECT_TRUE(cap.contains("Could not find any valid surfaces below End to snap to!"));
}

}  // namespace
}  // namespace traffictest
