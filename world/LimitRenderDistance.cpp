/*
 * Holds two unrelated behaviours. One turns a list of named layers into a camera's table of cull
 * distances, once, at creation, so later edits to the list have no effect; the other adds a small
 * rotation to its object in its late updates.
 */
#include "world/LimitRenderDistance.h"

#include "platform/core/log.h"
#include "platform/render/render.h"

#include <array>

void LayerRenderLimitData::reflect(platform::Fields& f) {
    f("LayerName", LayerName);
    f("RenderDistance", RenderDistance);
}

void LimitRenderDistance::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("SelfCamera", SelfCamera);
    f("RenderLimitData", RenderLimitData);
}

void LimitRenderDistance::awake() {
    SelfCamera = getComponent<platform::Camera>();
    platform::Camera* cam = SelfCamera.get();
    if (!cam) {
        platform::log::error("LimitRenderDistance was not attached to a camera!");
        return;
    }
    std::array<float, 32> distances{};
    for (const LayerRenderLimitData& entry : RenderLimitData) {
        const int layer = platform::layers::nameToLayer(entry.LayerName);
        // The index is checked against the table's 32 slots before use, so a bad entry costs only
        // itself.
        if (layer < 0 || layer >= int(distances.size())) {
            platform::log::error("LimitRenderDistance on '" + transform().path() + "': no layer named \"" +
                                 entry.LayerName + "\"; entry skipped");
            continue;
        }
        distances[size_t(layer)] = entry.RenderDistance;
    }
    cam->layerCullDistances = distances;
}

void rotate::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("axis", axis);
}

void rotate::start() { m_started = false; }

void rotate::lateUpdate() {
    if (!m_started) {   // nothing happens on the first frame
        m_started = true;
        return;
    }
    // With axis.y = 90 and dt = 0.02 this frame adds 1.8 degrees around y.
    transform().rotate(axis * platform::Time::deltaTime(), platform::Space::Self);
}
