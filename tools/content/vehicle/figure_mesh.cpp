#include "figure_mesh.h"

#include "car_mesh.h"

#include "platform/core/log.h"
#include "platform/render/render.h"
#include "tools/content/common/meshdata.h"

#include <cmath>
#include <vector>

namespace content::vehicle {

using namespace platform;

namespace {

// A limb from a to b: a bevelled box of this thickness along the segment.
void limb(MeshData& md, Vec3 a, Vec3 b, float thick) {
    const Vec3 d = b - a;
    const float len = d.length();
    if (len < 1e-3f) return;
    bevelBox(md, (a + b) * 0.5f, {thick, len + thick * 0.6f, thick}, thick * 0.3f, Quat::fromToRotation(Vec3::up(), d / len));
}

// A ring about `axis` through `centre` (the steering wheel's rim).
void ring(MeshData& md, Vec3 centre, Quat turn, float radius, float thick, int steps) {
    std::vector<Station> path;
    for (int k = 0; k <= steps; ++k) {
        const float a = 2 * kPi * float(k % steps) / float(steps);
        const Vec3 radial = turn * Vec3{std::sin(a), std::cos(a), 0};
        path.push_back({centre + radial * radius, radial, turn * Vec3::forward()});
    }
    const float h = thick * 0.5f;
    sweep(md, path, {{-h, -h}, {h, -h}, {h, h}, {-h, h}});
}

std::shared_ptr<Mesh> build(bool light) {
    std::vector<MeshData> parts(kFigurePartCount);
    MeshData &skin = parts[kFigureSkin], &clothes = parts[kFigureClothes], &dark = parts[kFigureDark];
    const Quat lean = Quat::euler(-10, 0, 0);   // leaning back into the seat
    // Torso and shoulders, the head on its neck.
    bevelBox(clothes, {0, 0.3f, -0.06f}, {0.38f, 0.5f, 0.22f}, light ? 0.04f : 0.07f, lean);
    const Vec3 head{0, 0.72f, -0.04f};
    if (light) {
        bevelBox(skin, head, {0.2f, 0.24f, 0.22f}, 0.06f);
        bevelBox(dark, head + Vec3{0, 0.09f, -0.02f}, {0.21f, 0.08f, 0.22f}, 0.03f);
    } else {
        bevelBox(skin, head + Vec3{0, -0.13f, 0.01f}, {0.09f, 0.08f, 0.09f}, 0.02f);   // neck
        bevelBox(skin, head, {0.19f, 0.23f, 0.21f}, 0.075f);
        bevelBox(dark, head + Vec3{0, 0.095f, -0.025f}, {0.205f, 0.07f, 0.2f}, 0.03f);   // hair
        bevelBox(dark, head + Vec3{0, 0.02f, -0.085f}, {0.2f, 0.14f, 0.06f}, 0.025f);
    }
    // Arms to the wheel, the legs forward to the pedals.
    const Vec3 wheel{0, 0.42f, 0.42f};
    const Quat wheelTurn = Quat::euler(-25, 0, 0);   // its top toward the driver
    for (float x : {-1.0f, 1.0f}) {
        const Vec3 shoulder{x * 0.19f, 0.5f, -0.1f}, elbow{x * 0.24f, 0.3f, 0.14f};
        const Vec3 hand = wheel + wheelTurn * Vec3{x * 0.17f, 0.02f, 0};
        limb(clothes, shoulder, elbow, 0.09f);
        limb(clothes, elbow, hand, 0.08f);
        bevelBox(skin, hand, {0.07f, 0.09f, 0.07f}, 0.025f);
        const Vec3 hip{x * 0.1f, 0.06f, 0.0f}, knee{x * 0.12f, 0.16f, 0.44f}, foot{x * 0.12f, -0.22f, 0.7f};
        limb(dark, hip, knee, 0.13f);
        limb(dark, knee, foot, 0.11f);
    }
    ring(dark, wheel, wheelTurn, 0.18f, 0.035f, light ? 8 : 16);
    if (!light) limb(dark, wheel, wheel + wheelTurn * Vec3{0, 0, 0.18f}, 0.05f);   // the column
    return meshOf(parts, Vec3::zero(), 40.0f);
}

}  // namespace

std::shared_ptr<Mesh> seatedFigureMesh() {
    auto full = build(false);
    if (full)
        if (Status set = full->setLowDetail(build(true)); !set) log::error(set.error());
    return full;
}

}  // namespace content::vehicle
