/*
 * Holds the player's advert choice in memory until it is confirmed. The two Set methods change
 * only npaTempValue and the visible bars and texts. Continue writes the value to the preferences,
 * hides the panel and passes the value to the live AdmobManager, if there is one.
 */
#include "ads/AdsPersonlize.h"

#include "ads/AdmobManager.h"
#include "ads/keys.h"
#include "platform/device/device.h"
#include "platform/storage/prefs.h"

namespace prefs = platform::prefs;
namespace keys = ads::keys;

namespace {
void setActive(const platform::Ref<platform::GameObject>& obj, bool on) {
    if (obj) obj->setActive(on);
}
}  // namespace

void AdsPersonlize::awake() {
    // Shown until the player has confirmed it once.
    if (prefs::getInt(keys::kPolicyCheck, 0) != 0) gameObject().setActive(false);
}

void AdsPersonlize::PersonalisedadsSet() {
    setActive(Unpersonlisedbar, false);
    setActive(Personlisedbar, true);
    setActive(AcceptText, true);
    setActive(DeclineText, false);
    npaTempValue = 0;
}

void AdsPersonlize::UnPersonalisedadsSet() {
    setActive(Unpersonlisedbar, true);
    setActive(Personlisedbar, false);
    setActive(AcceptText, false);
    setActive(DeclineText, true);
    npaTempValue = 1;
}

void AdsPersonlize::Manage() {
    if (!settingBar) return;
    settingBar->setActive(!settingBar->activeSelf());
}

void AdsPersonlize::OnClickPrivacyPolicy() { platform::device::openURL(StorePrivacyPolicyLink).ignore(); }

// Confirming without picking an option stores npaTempValue's initial 0, which means personalised.
void AdsPersonlize::Continue() {
    prefs::setInt(keys::kNpa, npaTempValue).ignore();
    gameObject().setActive(false);
    prefs::setInt(keys::kPolicyCheck, 1).ignore();
    // Must come before RequestBanner: until this key reads 1, requests carry npa "1", so a choice
    // of 0 would go out as 1.
    prefs::setInt(keys::kYesPrivacy, 1).ignore();
    if (AdmobManager* ads = AdmobManager::instance) {
        // Set before the banner request, which carries this value. With no manager alive, the
        // choice is kept in the preferences alone.
        ads->NpaValue = npaTempValue;
        ads->RequestBanner();
    }
}

void AdsPersonlize::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("Personlisedbar", Personlisedbar);
    f("Unpersonlisedbar", Unpersonlisedbar);
    f("AcceptText", AcceptText);
    f("DeclineText", DeclineText);
    f("settingBar", settingBar);
    f("StorePrivacyPolicyLink", StorePrivacyPolicyLink);
    f.method("Manage", &AdsPersonlize::Manage);
    f.method("Continue", &AdsPersonlize::Continue);
    f.method("PersonalisedadsSet", &AdsPersonlize::PersonalisedadsSet);
    f.method("UnPersonalisedadsSet", &AdsPersonlize::UnPersonalisedadsSet);
    f.method("OnClickPrivacyPolicy", &AdsPersonlize::OnClickPrivacyPolicy);
}
