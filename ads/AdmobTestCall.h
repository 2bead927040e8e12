// The advert test scene's buttons: one advert manager call each, then a way out.
#pragma once

#include "platform/scene/scene.h"

#include <string>

class AdmobTestCall : public platform::Behaviour {
public:
    std::string sceneToLoad;

    void LoadInterstitial();
    void ShowInterstitial();
    void LoadBanner();
    void ShowBanner();
    void HideBanner();
    void DestroyBanner();
    void ShowRewardedVideo();
    void LoadRewardedBasedVideo();
    void SceneLoad();

    void reflect(platform::Fields& f) override;
};
