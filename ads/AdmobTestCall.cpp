/*
 * Offers advert operations as parameterless methods, registered by name in reflect so that scene
 * buttons can reach them. An advert press goes through withManager, which looks up the live
 * AdmobManager at that moment and hands it to a small lambda. Only sceneToLoad is kept here;
 * banner, interstitial and video state stays with the manager.
 */
#include "ads/AdmobTestCall.h"

#include "ads/AdmobManager.h"
#include "platform/scene/scenes.h"

namespace {
// Each button acts on the live manager; with none alive it does nothing.
template <class F>
void withManager(F&& fn) {
    if (AdmobManager* m = AdmobManager::instance) fn(*m);
}
}  // namespace

// False asks for a load without showing at once, so the advert appears through a separate
// ShowInterstitial call.
void AdmobTestCall::LoadInterstitial() { withManager([](AdmobManager& m) { m.RequestInterstitial(false); }); }
void AdmobTestCall::ShowInterstitial() { withManager([](AdmobManager& m) { m.ShowInterstitial(); }); }
void AdmobTestCall::LoadBanner() { withManager([](AdmobManager& m) { m.RequestBanner(); }); }
void AdmobTestCall::ShowBanner() { withManager([](AdmobManager& m) { m.ShowBannerAd(); }); }
void AdmobTestCall::HideBanner() { withManager([](AdmobManager& m) { m.HideBannerAd(); }); }
void AdmobTestCall::DestroyBanner() { withManager([](AdmobManager& m) { m.DestroyBannerAd(); }); }
void AdmobTestCall::ShowRewardedVideo() { withManager([](AdmobManager& m) { m.ShowRewardBasedVideo(); }); }
void AdmobTestCall::LoadRewardedBasedVideo() {}
// Does not go through withManager, so leaving the scene needs no live manager; the result of the
// load is dropped.
void AdmobTestCall::SceneLoad() { platform::SceneManager::loadScene(sceneToLoad).ignore(); }

void AdmobTestCall::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("sceneToLoad", sceneToLoad);
    f.method("LoadInterstitial", &AdmobTestCall::LoadInterstitial);
    f.method("ShowInterstitial", &AdmobTestCall::ShowInterstitial);
    f.method("LoadBanner", &AdmobTestCall::LoadBanner);
    f.method("ShowBanner", &AdmobTestCall::ShowBanner);
    f.method("HideBanner", &AdmobTestCall::HideBanner);
    f.method("DestroyBanner", &AdmobTestCall::DestroyBanner);
    f.method("ShowRewardedVideo", &AdmobTestCall::ShowRewardedVideo);
    f.method("LoadRewardedBasedVideo", &AdmobTestCall::LoadRewardedBasedVideo);
    f.method("SceneLoad", &AdmobTestCall::SceneLoad);
}
