#include "world/BodyPaint.h"

#include "platform/render/render.h"

using namespace platform;

namespace {
unsigned g_nextPaint = 0;
}

void BodyPaint::awake() {
    if (Paints.empty()) return;
    // Steps of 3 reach every colour of a palette whose size 3 does not divide, neighbours apart.
    const std::shared_ptr<Material>& paint = Paints[(g_nextPaint++ * 3u) % Paints.size()];
    if (!paint) return;
    for (MeshRenderer* r : {Body.get(), Cabin.get()}) {
        if (!r || r->materials().empty()) continue;
        auto mats = r->materials();
        mats[0] = paint;
        r->setMaterials(std::move(mats));
    }
}

void BodyPaint::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("Body", Body);
    f("Cabin", Cabin);
    f("Paints", Paints);
}
