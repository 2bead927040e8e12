// The street lamps' glow: a lens flare at each lamp head, below it in the scene, lit only while
// the renderer draws the dusk sky (render.sky=dusk) and dark by day, when a flare at every lamp
// would read as a row of white blots. Checked every frame, so a change of the sky shows at once.
#pragma once

#include "platform/scene/scene.h"

class StreetLamps : public platform::Behaviour {
public:
    float DuskBrightness = 0.9f;   // of each flare at dusk; 0 by day

    void reflect(platform::Fields& f) override;
    void start() override;
    void update() override;

    bool lit() const { return m_lit; }

private:
    void light(bool on);
    bool m_lit = false;
    bool m_set = false;
};
