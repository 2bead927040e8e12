// Per-layer drawing distances for a camera, and constant spinners.
//
// LimitRenderDistance sits on a camera: at creation it gives every rendering
// layer named in RenderLimitData its own cull distance, so objects on that
// layer are not drawn beyond it even when the camera's far plane lies further
// out. Layers without an entry draw to the far plane (distance 0). An entry
// whose layer name names no layer is skipped with an error line.
//
// rotate spins its object by `axis` degrees per second about its own axes,
// each frame after animation, on scaled time (spinners stop while paused).
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <string>
#include <vector>

namespace platform {
class Camera;
}  // namespace platform

// One layer's drawing distance.
struct LayerRenderLimitData {
    std::string LayerName;
    float RenderDistance = 200.0f;   // metres

    void reflect(platform::Fields& f);
};

class LimitRenderDistance : public platform::Behaviour {
public:
    platform::Ref<platform::Camera> SelfCamera;           // taken at creation
    std::vector<LayerRenderLimitData> RenderLimitData;    // later entries for a layer win

    void reflect(platform::Fields& f) override;
    void awake() override;
};

class rotate : public platform::Behaviour {
public:
    platform::Vec3 axis;   // degrees per second about the object's own x, y and z

    void reflect(platform::Fields& f) override;
    void start() override;
    void lateUpdate() override;

private:
    bool m_started = false;   // the first frame only starts the spin
};

static_assert(requires(LimitRenderDistance l, rotate r, LayerRenderLimitData d) {
    l.SelfCamera; l.RenderLimitData; r.axis; d.LayerName; d.RenderDistance;
});
