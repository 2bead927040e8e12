// A banner slot: the image widget on its own object shows banner `bannerID` of the
// manager's main list (or backscreen list), refreshes after every re-selection, stays
// invisible until it has a texture, and opens the banner's address when clicked
// (through the device's opener: web and store addresses only, no shell).
//
// A slot without a banner image (no feed, a failed or refused image, the blank
// placeholder of a screen whose image is not loaded) takes no tap: its Button is not
// interactable and a click opens nothing, so what shows is the tile beneath it (the
// panel's placeholder, "MORE GAMES") and a tap on it does nothing.
#pragma once

#include "platform/scene/scene.h"

#include <cstdint>

namespace platform {
class Button;
class Image;
}

class CPX_Handler : public platform::Behaviour {
public:
    // ---- wired from the scene (settings)
    int32_t bannerID = 1;        // position in its list, counting from 1
    bool backscreen_ad = false;

    void FncBtnPress();

    void awake() override;
    void start() override;
    void update() override;
    void reflect(platform::Fields& f) override;

    bool hasTexture() const { return textureSet; }
    // Whether the slot shows a banner's image (and so takes taps).
    bool showsBanner() const;

private:
    void LoadTexture();
    bool listReady() const;
    float listUpdated() const;
    void takeTapsWhenShowingABanner();

    bool textureSet = false;
    float LastUpdated = 0;
    platform::Ref<platform::Image> TextureCpx;
    platform::Ref<platform::Button> m_button;
};
