/*
 * Compares the renderer's sky with the last applied state and rewrites the child flares only on a
 * change; no current renderer counts as day.
 */
#include "world/StreetLamps.h"

#include "platform/render/render.h"

using namespace platform;

void StreetLamps::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("DuskBrightness", DuskBrightness);
}

void StreetLamps::start() { m_set = false; }

void StreetLamps::update() {
    const Renderer* r = Renderer::current();
    const bool dusk = r && r->sky() == SkyPreset::Dusk;
    // After start() m_set is false, forcing one write even when dusk matches m_lit.
    if (!m_set || dusk != m_lit) light(dusk);
}

void StreetLamps::light(bool on) {
    m_lit = on;
    m_set = true;
    const float b = on ? DuskBrightness : 0.0f;
    Transform& t = transform();
    for (int i = 0; i < t.childCount(); ++i)
        if (auto* flare = t.child(i)->gameObject().getComponent<LensFlare>()) flare->brightness = b;
}
