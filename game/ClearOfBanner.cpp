/*
 * Each late update works out the shift that would clear the banner from where the probe sits
 * unshifted, then moves all followers by the change. `Applied` ties the steps together: lateUpdate
 * subtracts it from the probe's place, and shiftTo alone changes it, along with the followers.
 */
#include "game/ClearOfBanner.h"

#include "platform/scene/scene.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {
constexpr int kLookEveryFrames = 30;
}

GameObject* ClearOfBanner::banner() {
    if (GameObject* b = m_banner.get()) return b;
    if (Time::frameCount() < m_nextLook) return nullptr;
    m_nextLook = Time::frameCount() + kLookEveryFrames;
    m_banner = GameObject::find("AdsOverlay/Banner");
    return m_banner.get();
}

void ClearOfBanner::lateUpdate() {
    GameObject* probe = Probe.get();
    GameObject* banner = this->banner();
    auto* probeRect = probe ? probe->getComponent<UIRect>() : nullptr;
    auto* bannerRect = banner && banner->activeInHierarchy() ? banner->getComponent<UIRect>() : nullptr;
    Canvas* canvas = probe ? probe->getComponentInParent<Canvas>() : nullptr;
    if (!probeRect || !bannerRect || !canvas) {
        shiftTo(0);
        return;
    }
    const float scale = std::max(1e-3f, canvas->scaleFactor());
    Rect p = probeRect->screenRect();
    // Measuring from the unshifted place keeps the result steady; with the shifted one, a cleared
    // probe would go back under the banner on the next frame.
    p.y -= Applied * scale;   // where the probe sits unshifted
    const Rect b = bannerRect->screenRect();
    const bool across = p.x < b.x + b.width && b.x < p.x + p.width;
    const bool over = across && p.y < b.y + b.height && b.y < p.y + p.height;
    float want = 0;
    if (over) {
        const bool bannerAbove = b.y + b.height * 0.5f < p.y + p.height * 0.5f;
        // With scale 2, a banner from 0 to 100 and the probe's top at 60, the shift is 40 / 2 + 8
        // = 28.
        want = bannerAbove ? (b.y + b.height - p.y) / scale + Margin : -((p.y + p.height - b.y) / scale + Margin);
    }
    if (std::fabs(want - Applied) > 0.5f) shiftTo(want);
}

void ClearOfBanner::onDisable() { shiftTo(0); }

void ClearOfBanner::shiftTo(float shift) {
    const float d = shift - Applied;
    if (d == 0) return;
    for (const auto& f : Followers)
        if (GameObject* g = f.get())
            if (auto* r = g->getComponent<UIRect>()) r->shift({0, d});
    Applied = shift;
}

void ClearOfBanner::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("Probe", Probe);
    f("Followers", Followers);
    f("Margin", Margin);
    f("Applied", Applied);
}
