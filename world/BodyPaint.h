// Gives a traffic car one of a palette of body colours when it wakes: the paint slot (0) of its
// body and cabin renderers takes the next colour of the palette, so a street of copies of one
// template shows several colours. The choice walks the palette in a fixed order (no random
// numbers are drawn, so a seeded run plays the same). Added before the car's handler, which
// keeps the body's materials it finds at its own wake.
#pragma once

#include "platform/scene/scene.h"

#include <memory>
#include <vector>

namespace platform {
class Material;
class MeshRenderer;
}  // namespace platform

class BodyPaint : public platform::Behaviour {
public:
    platform::Ref<platform::MeshRenderer> Body, Cabin;
    std::vector<std::shared_ptr<platform::Material>> Paints;

    void awake() override;
    void reflect(platform::Fields& f) override;
};
