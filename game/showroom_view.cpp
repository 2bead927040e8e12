#include "game/showroom_view.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace game {

ShowroomView showroomView(const ShowroomView& placed, Vec3 focus, float aspect) {
    if (!(aspect > 0) || aspect >= 1.0f) return placed;
    const Vec3 back = placed.position - focus;
    const float placedDistance = back.length();
    if (placedDistance < 1e-3f) return placed;
    const float tanPlaced = std::tan(placed.fieldOfView * 0.5f * kDeg2Rad);

    ShowroomView v;
    // As much across as a square screen shows, up to the cap; the rest by backing away.
    const float keep = 2.0f * std::atan(tanPlaced / aspect) * kRad2Deg;
    v.fieldOfView = std::max(placed.fieldOfView, std::min(keep, kMaxShowroomFieldOfView));
    const float tanNow = std::tan(v.fieldOfView * 0.5f * kDeg2Rad);
    const float distance = std::max(placedDistance, placedDistance * tanPlaced / (tanNow * aspect));
    v.position = focus + back / placedDistance * distance;

    // How far above the middle the placed view shows the car (a share of the half-height), and
    // how far this screen shows it: from that at a square screen to kPortraitCarRise at 9:16.
    const Vec3 toFocus = (focus - v.position).normalised();
    const float focusPitch = std::asin(std::clamp(toFocus.y, -1.0f, 1.0f));
    const float placedPitch = std::asin(std::clamp(placed.rotation.forward().y, -1.0f, 1.0f));
    const float placedRise = std::tan(focusPitch - placedPitch) / tanPlaced;
    const float portrait = mathf::clamp01((1.0f - aspect) / (1.0f - 9.0f / 16.0f));
    const float rise = mathf::lerp(placedRise, kPortraitCarRise, portrait);
    // Looking that much lower than at the car puts the car that much above the middle.
    const float pitch = focusPitch - std::atan(rise * tanNow);
    Vec3 level{toFocus.x, 0, toFocus.z};
    level = level.normalised();
    if (level == Vec3::zero()) level = Vec3(placed.rotation.forward().x, 0, placed.rotation.forward().z).normalised();
    const Vec3 look = level * std::cos(pitch) + Vec3::up() * std::sin(pitch);
    v.rotation = Quat::lookRotation(look, Vec3::up());
    return v;
}

}  // namespace game
