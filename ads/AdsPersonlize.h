// The consent panel: personalised or non-personalised adverts, chosen once.
// Shown while "PolicyCheck" reads 0; confirming stores the choice, hands it to
// the advert manager and asks for the first banner.
#pragma once

#include "platform/scene/scene.h"

#include <cstdint>
#include <string>

class AdsPersonlize : public platform::Behaviour {
public:
    // ---- wired from the scene
    platform::Ref<platform::GameObject> Personlisedbar;
    platform::Ref<platform::GameObject> Unpersonlisedbar;
    platform::Ref<platform::GameObject> AcceptText;
    platform::Ref<platform::GameObject> DeclineText;
    platform::Ref<platform::GameObject> settingBar;
    std::string StorePrivacyPolicyLink;

    void Manage();
    void Continue();
    void PersonalisedadsSet();
    void UnPersonalisedadsSet();
    void OnClickPrivacyPolicy();

    void awake() override;
    void reflect(platform::Fields& f) override;

    int32_t pendingChoice() const { return npaTempValue; }

private:
    int32_t npaTempValue = 0;
};

static_assert(requires(AdsPersonlize p) { p.Continue(); p.Manage(); p.StorePrivacyPolicyLink; });
