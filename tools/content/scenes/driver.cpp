/*
 * Builds a seated figure as a tree of plain nodes under the car: visible parts get a box, sphere
 * or cylinder mesh, and the limbs are chains of three nested bones. buildDriver scales the
 * figure's offsets and mesh sizes by one factor taken from the car's height, then hands the four
 * limbs to the Animator and the steering rig with its grips and pedals to the CarDriverHandler.
 * The targets must exist before the handler is wired, since it receives pointers to their
 * transforms. Nothing is kept here; the caller gets the root node, already attached to the car.
 */
#include "driver.h"

#include "cars.h"

#include "platform/render/render.h"
#include "world/CarDriverHandler.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace content::cars {

using namespace platform;

namespace {

const Color kSkin{0.86f, 0.68f, 0.54f, 1};
const Color kShirt{0.2f, 0.3f, 0.55f, 1};
const Color kTrousers{0.15f, 0.15f, 0.18f, 1};
const Color kWheel{0.06f, 0.06f, 0.07f, 1};

GameObject* node(const std::string& name, GameObject* parent, Vec3 local, int layer) {
    GameObject* g = GameObject::create(name);
    g->setLayer(layer);
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(local);
    return g;
}

void looks(GameObject* g, const std::string& mesh, Color c) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = Mesh::loadAsset(mesh);
    r->setMaterial(paint(c));
    r->castShadows = false;
}

std::string box(float x, float y, float z) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "builtin:box(%.3f,%.3f,%.3f)", double(x), double(y), double(z));
    return buf;
}

// A bone segment's looks: a box from the bone's origin to `to` (in the bone's space).
void segment(GameObject* bone, Vec3 to, float thick, Color c, int layer) {
    const float len = to.length();
    // Two coinciding joints would give a zero length, and the division by len below would yield no
    // usable direction.
    if (len < 1e-3f) return;
    GameObject* s = node("Segment", bone, to * 0.5f, layer);
    // The up hint must not run along the bone, or the look rotation is undefined; a segment within
    // about 18 degrees of vertical (|y| above 0.95) takes forward instead.
    s->transform().setLocalRotation(Quat::lookRotation(to / len, std::abs(to.y / len) > 0.95f ? Vec3::forward() : Vec3::up()));
    looks(s, box(thick, thick, len), c);
}

// Three bones (upper > lower > end) at `root`, `mid` and `end` (driver space); returns the limb.
Animator::Limb limb(GameObject* driver, const std::string& side, const char* names[3], Vec3 root, Vec3 mid,
                    Vec3 end, float thick, Color c, int layer) {
    // The joints arrive in driver space but each bone hangs from the one before, so the offsets
    // are differences. At scale 1 the left elbow sits at (-0.22, 0.18, 0.2) - (-0.19, 0.36, 0) =
    // (-0.03, -0.18, 0.2) from its shoulder. This holds because the bones are created unrotated.
    GameObject* upper = node(names[0] + side, driver, root, layer);
    GameObject* lower = node(names[1] + side, upper, mid - root, layer);
    GameObject* tip = node(names[2] + side, lower, end - mid, layer);
    segment(upper, mid - root, thick, c, layer);
    segment(lower, end - mid, thick * 0.9f, c, layer);
    Animator::Limb out;
    out.upper = &upper->transform();
    out.lower = &lower->transform();
    out.end = &tip->transform();
    return out;
}

}  // namespace

GameObject* buildDriver(GameObject* car, Vec3 size, int layer) {
    const float w = size.x, h = size.y, l = size.z;
    // Sized to the cabin: a 1.4 m tall car takes the figure at full size.
    const float s = std::clamp(h / 1.4f, 0.7f, 1.2f);
    // For a body 1.8 m wide and 1.4 m high this puts the figure's origin 0.40 m left of the centre
    // line and 0.78 m above the ground.
    GameObject* driver = node("Driver", car, {-w * 0.22f, 0.22f + h * 0.4f, -l * 0.14f}, layer);
    const Vec3 S{s, s, s};
    auto at = [&](float x, float y, float z) { return Vec3{x * S.x, y * S.y, z * S.z}; };

    looks(node("Torso", driver, at(0, 0.2f, 0), layer), box(0.36f * s, 0.4f * s, 0.2f * s), kShirt);
    looks(node("Head", driver, at(0, 0.5f, 0.02f), layer), "builtin:sphere(" + std::to_string(0.1f * s) + ",8)", kSkin);
    looks(node("Lap", driver, at(0, 0.0f, 0.12f), layer), box(0.34f * s, 0.14f * s, 0.3f * s), kTrousers);

    // The steering rig in front of the chest, tilted toward the driver; the hands grip it.
    GameObject* rig = node("SteeringRig", driver, at(0, 0.3f, 0.42f), layer);
    rig->transform().setLocalRotation(Quat::euler(20, 0, 0));
    GameObject* wheel = node("Wheel", rig, {}, layer);
    wheel->transform().setLocalRotation(Quat::euler(90, 0, 0));
    looks(wheel, "builtin:cylinder(" + std::to_string(0.18f * s) + "," + std::to_string(0.03f * s) + ",12)", kWheel);
    // The grips hang from the rig, not from the wheel mesh, so the wheel's own quarter turn does
    // not move them. At 0.16 they lie just inside the 0.18 rim.
    GameObject* gripL = node("GripL", rig, at(-0.16f, 0, 0), layer);
    GameObject* gripR = node("GripR", rig, at(0.16f, 0, 0), layer);
    GameObject* pedalL = node("PedalL", driver, at(-0.1f, -0.12f, 0.78f), layer);
    GameObject* pedalR = node("PedalR", driver, at(0.1f, -0.12f, 0.78f), layer);

    auto* animator = driver->addComponent<Animator>();
    const char* arm[3] = {"Shoulder", "Elbow", "Hand"};
    const char* leg[3] = {"Hip", "Knee", "Foot"};
    animator->limbs[size_t(AvatarIKGoal::LeftHand)] =
        limb(driver, "L", arm, at(-0.19f, 0.36f, 0), at(-0.22f, 0.18f, 0.2f), at(-0.17f, 0.28f, 0.38f), 0.08f * s, kShirt, layer);
    animator->limbs[size_t(AvatarIKGoal::RightHand)] =
        limb(driver, "R", arm, at(0.19f, 0.36f, 0), at(0.22f, 0.18f, 0.2f), at(0.17f, 0.28f, 0.38f), 0.08f * s, kShirt, layer);
    animator->limbs[size_t(AvatarIKGoal::LeftFoot)] =
        limb(driver, "L", leg, at(-0.1f, 0, 0.12f), at(-0.1f, 0.16f, 0.45f), at(-0.1f, -0.1f, 0.74f), 0.11f * s, kTrousers, layer);
    animator->limbs[size_t(AvatarIKGoal::RightFoot)] =
        limb(driver, "R", leg, at(0.1f, 0, 0.12f), at(0.1f, 0.16f, 0.45f), at(0.1f, -0.1f, 0.74f), 0.11f * s, kTrousers, layer);

    auto* handler = driver->addComponent<CarDriverHandler>();
    handler->IkActive = true;
    handler->hands = &rig->transform();
    handler->IKPoints.LeftHand = &gripL->transform();
    handler->IKPoints.RightHand = &gripR->transform();
    handler->IKPoints.LeftFoot = &pedalL->transform();
    handler->IKPoints.RightFoot = &pedalR->transform();
    return driver;
}

}  // namespace content::cars
