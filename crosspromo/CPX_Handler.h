// A banner slot: the image widget on its own object shows banner `bannerID` of the
// manager's main list (or backscreen list), refreshes after every re-selection, stays
// invisible until it has a texture, and opens the banner's address when clicked
// (through the device's opener: web and store addresses only, no shell).
#pragma once

#include "platform/scene/scene.h"

#include <cstdint>

namespace platform {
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

private:
    void LoadTexture();
    bool listReady() const;
    float listUpdated() const;

    bool textureSet = false;
    float LastUpdated = 0;
    platform::Ref<platform::Image> TextureCpx;
};
