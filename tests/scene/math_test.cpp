// The rotation conventions and scalar helpers every module relies on.
#include "platform/core/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace platform;

namespace {

void expectNear(Vec3 a, Vec3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

struct RotCase {
    const char* what;
    Vec3 euler;
    Vec3 in;
    Vec3 out;
};

TEST(Rotation, EulerConventions) {
    const RotCase cases[] = {
        {"yaw +90 turns forward to the right", {0, 90, 0}, Vec3::forward(), Vec3::right()},
        {"yaw +90 turns right to back", {0, 90, 0}, Vec3::right(), Vec3::back()},
        {"pitch +90 turns forward down", {90, 0, 0}, Vec3::forward(), Vec3::down()},
        {"roll +90 turns right up", {0, 0, 90}, Vec3::right(), Vec3::up()},
        // z first, then x, then y: roll takes right to up, which the yaw leaves alone.
        {"roll before yaw", {0, 90, 90}, Vec3::right(), Vec3::up()},
        // Pitch before yaw: forward goes down first and stays down.
        {"pitch before yaw", {90, 90, 0}, Vec3::forward(), Vec3::down()},
        // Roll before pitch: up goes to left, which the pitch leaves alone.
        {"roll before pitch", {90, 0, 90}, Vec3::up(), Vec3::left()},
        {"yaw -90 turns forward left", {0, -90, 0}, Vec3::forward(), Vec3::left()},
        {"half turn", {0, 180, 0}, Vec3::forward(), Vec3::back()},
    };
    for (const RotCase& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(Quat::euler(c.euler) * c.in, c.out);
    }
    const Quat q = Quat::euler(30, 40, 50);
    expectNear(q.forward(), q * Vec3::forward());
    const Quat composed = Quat::angleAxis(40, Vec3::up()) * Quat::angleAxis(30, Vec3::right()) *
                          Quat::angleAxis(50, Vec3::forward());
    EXPECT_LT(Quat::angle(q, composed), 0.01f);
}

TEST(Rotation, EulerAnglesRoundTripInZeroTo360) {
    const Vec3 cases[] = {{0, 0, 0},     {10, 20, 30},   {-10, -20, -30}, {80, 170, 5},
                          {0, 359, 0},   {45, 0, 180},   {270, 90, 0},    {89.5f, 10, 20},
                          {-89.5f, 200, 300}, {90, 30, 0}, {-90, 0, 0}};
    for (Vec3 e : cases) {
        SCOPED_TRACE(::testing::Message() << e.x << "," << e.y << "," << e.z);
        const Quat q = Quat::euler(e);
        const Vec3 back = q.eulerAngles();
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(back[i], 0.0f);
            EXPECT_LT(back[i], 360.0f);
        }
        EXPECT_LT(Quat::angle(Quat::euler(back), q), 0.05f);
    }
    expectNear(Quat::euler(10, 20, 30).eulerAngles(), {10, 20, 30}, 1e-3f);
    expectNear(Quat::euler(-10, 0, 0).eulerAngles(), {350, 0, 0}, 1e-3f);
}

// The yaw shortcuts are used where results must not move by a bit: eulerY is the
// float eulerAngles().y gives and yaw(d) the quaternion euler(0, d, 0) gives, zero signs
// included, over ordinary turns, the gimbal-lock branch, unnormalised and zero-part inputs
// and the identity with the quaternions next to it.
TEST(Rotation, YawShortcutsGiveTheSameBits) {
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    const Quat qs[] = {Quat::identity(),          Quat::euler(10, 20, 30),       Quat::euler(-10, -200, 5),
                       Quat::euler(90, 30, 0),    Quat::euler(-90, 10, 40),      Quat::euler(0, 180, 0),
                       Quat::euler(0, -0.0f, 0),  Quat{0, -0.0f, 0, -1},         Quat{0.1f, 2.0f, -0.3f, 0.5f},
                       Quat{-0.0f, 0.7f, -0.0f, -0.7f}, Quat{0, 1, 0, 0},
                       // next to the identity: zero parts of either sign, w not 1
                       Quat{-0.0f, -0.0f, 0, 1},  Quat{0, -0.0f, 0, 1},          Quat{-0.0f, 0, -0.0f, 1},
                       Quat{0, 0, 0, 2},          Quat{0, 0, 0, -1},             Quat{1e-30f, 0, 0, 1}};
    for (const Quat& q : qs) {
        SCOPED_TRACE(::testing::Message() << q.x << "," << q.y << "," << q.z << "," << q.w);
        EXPECT_EQ(bits(q.eulerY()), bits(q.eulerAngles().y));
    }
    const float yaws[] = {0.0f, -0.0f, 1e-7f, -1e-7f, 0.5f, -37.25f, 90, 179.99f, -180, 360, 1234.5f};
    for (const float d : yaws) {
        SCOPED_TRACE(d);
        const Quat a = Quat::yaw(d), b = Quat::euler(0, d, 0);
        EXPECT_EQ(bits(a.x), bits(b.x));
        EXPECT_EQ(bits(a.y), bits(b.y));
        EXPECT_EQ(bits(a.z), bits(b.z));
        EXPECT_EQ(bits(a.w), bits(b.w));
    }
    // The same vector twice is the identity itself, as the general steps give it; zero
    // parts of either sign and vectors too short to have a direction included.
    const Vec3 same[][2] = {{Vec3::up(), Vec3::up()},           {{-0.0f, 1, 0}, {0, 1, -0.0f}},
                            {{3, -4, 12}, {3, -4, 12}},         {{1e-7f, 0, 0}, {1e-7f, 0, 0}},
                            {{1e30f, 1e30f, 0}, {1e30f, 1e30f, 0}}, {{0, 0, 0}, {-0.0f, 0, 0}}};
    for (const auto& p : same) {
        const Quat q = Quat::fromToRotation(p[0], p[1]);
        EXPECT_EQ(bits(q.x), 0u);
        EXPECT_EQ(bits(q.y), 0u);
        EXPECT_EQ(bits(q.z), 0u);
        EXPECT_EQ(q.w, 1.0f);
    }
}

TEST(Rotation, LookRotation) {
    EXPECT_LT(Quat::angle(Quat::lookRotation(Vec3::right()), Quat::euler(0, 90, 0)), 0.01f);
    EXPECT_LT(Quat::angle(Quat::lookRotation(Vec3::forward()), Quat::identity()), 0.01f);
    EXPECT_LT(Quat::angle(Quat::lookRotation(Vec3::down()), Quat::euler(90, 0, 0)), 0.01f);
    const Vec3 dir = Vec3(1, 2, 3).normalised();
    const Quat q = Quat::lookRotation(dir);
    expectNear(q.forward(), dir);
    EXPECT_NEAR(Vec3::dot(q.right(), Vec3::up()), 0.0f, 1e-5f);   // no roll
    EXPECT_GT(q.up().y, 0.0f);
    // Degenerate input: a zero forward gives identity; up parallel to forward still gives that forward.
    EXPECT_EQ(Quat::lookRotation(Vec3::zero()), Quat::identity());
    expectNear(Quat::lookRotation(Vec3::up()).forward(), Vec3::up());
}

TEST(Mathf, RoundsHalvesToEven) {
    const std::pair<float, float> cases[] = {{0.5f, 0},  {1.5f, 2},  {2.5f, 2},   {3.5f, 4},  {-0.5f, 0},
                                             {-1.5f, -2}, {-2.5f, -2}, {2.4f, 2}, {2.6f, 3}, {-2.6f, -3}};
    for (auto [in, out] : cases) {
        EXPECT_EQ(mathf::round(in), out) << in;
        EXPECT_EQ(mathf::roundToInt(in), int(out)) << in;
    }
    // Out of range values saturate instead of overflowing the int.
    EXPECT_EQ(mathf::roundToInt(1e20f), std::numeric_limits<int>::max());
    EXPECT_EQ(mathf::roundToInt(-1e20f), std::numeric_limits<int>::min());
    EXPECT_EQ(mathf::roundToInt(std::nanf("")), 0);
}

TEST(Mathf, AnglesTakeTheShortWay) {
    EXPECT_FLOAT_EQ(mathf::deltaAngle(10, 350), -20);
    EXPECT_FLOAT_EQ(mathf::deltaAngle(350, 10), 20);
    EXPECT_FLOAT_EQ(mathf::deltaAngle(0, 180), 180);    // (-180, 180]
    EXPECT_FLOAT_EQ(mathf::deltaAngle(0, -180), 180);
    EXPECT_FLOAT_EQ(mathf::deltaAngle(0, 540), 180);
    EXPECT_FLOAT_EQ(mathf::deltaAngle(720, 30), 30);
    EXPECT_FLOAT_EQ(mathf::moveTowardsAngle(350, 10, 5), 355);
    EXPECT_FLOAT_EQ(mathf::moveTowardsAngle(350, 10, 50), 10);
    EXPECT_FLOAT_EQ(mathf::lerpAngle(350, 10, 0.5f), 360);
    EXPECT_FLOAT_EQ(mathf::lerpAngle(350, 10, 2.0f), 370);   // fraction clamped: 350 + 20
    EXPECT_FLOAT_EQ(mathf::repeat(-1, 360), 359);
    EXPECT_FLOAT_EQ(mathf::lerp(0, 10, 2), 10);
    EXPECT_FLOAT_EQ(mathf::lerpUnclamped(0, 10, 2), 20);
    EXPECT_FLOAT_EQ(mathf::inverseLerp(5, 5, 7), 0);
    EXPECT_FLOAT_EQ(mathf::moveTowards(0, 10, 3), 3);
    EXPECT_FLOAT_EQ(mathf::moveTowards(0, -10, 30), -10);
    EXPECT_EQ(Vec3(1e-6f, 0, 0).normalised(), Vec3::zero());
    expectNear(Vec3(0, 3, 4).normalised(), {0, 0.6f, 0.8f});
}

}  // namespace
