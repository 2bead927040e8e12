// Keeps a group of HUD or menu widgets clear of the advert banner: when the banner's
// rectangle on screen overlaps `Probe` (in narrow and portrait windows the banner reaches
// the corners), every object in `Followers` moves by the same amount, down from a banner
// at the top or up from one at the bottom, and back once the banner no longer covers it.
#pragma once

#include "platform/scene/scene.h"

#include <vector>

class ClearOfBanner : public platform::Behaviour {
public:
    platform::Ref<platform::GameObject> Probe;                 // the widget that must stay clear
    std::vector<platform::Ref<platform::GameObject>> Followers;   // moved together (the probe among them)
    float Margin = 8.0f;                                       // reference pixels between the two
    float Applied = 0;                                         // the shift now, reference pixels (+ down)

    void lateUpdate() override;
    void onDisable() override;
    void reflect(platform::Fields& f) override;

private:
    void shiftTo(float shift);
    // The advert banner, found by path; looked for again only every few frames
    // while there is none, since a look-up walks the whole scene.
    platform::GameObject* banner();

    platform::Ref<platform::GameObject> m_banner;
    int m_nextLook = 0;
};
