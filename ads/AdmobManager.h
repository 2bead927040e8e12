// The game's one owner of the advertising SDK: the banner view, the
// interstitial and the single rewarded-video object. Lives in the menu scene
// and survives every later scene load; a later duplicate destroys itself.
#pragma once

#include "platform/scene/scene.h"

#include <string>

namespace platform::adsdk {
class BannerView;
class InterstitialAd;
class RewardBasedVideoAd;
struct AdSize;
enum class AdPosition;
struct AdEventArgs;
}  // namespace platform::adsdk

class AdmobManager : public platform::Behaviour {
public:
    enum class BannerAdSizes : int32_t {
        StandardBanner_320x50 = 0,
        LargeBanner_320x100 = 1,
        IABMediumRectangle_300x250 = 2,
        IABBanner_468x60 = 3,
        Leaderboard_728x90 = 4,
        SmartBanner = 5,
    };

    // ---- wired from the scene
    std::string ANDROID_AppId;
    std::string ANDROID_BannerId;
    std::string ANDROID_InterstitialId;
    std::string ANDROID_RewardedId_Fuel;
    std::string ANDROID_RewardedId_Vehicle;
    std::string IOS_AppId;
    std::string IOS_BannerId;
    std::string IOS_InterstitialId;
    std::string IOS_RewardedId;
    BannerAdSizes bannerAdsize = BannerAdSizes::StandardBanner_320x50;
    int bannerAdPosition = 0;          // top, bottom, top-left, top-right, bottom-left, bottom-right, centre
    bool loadBannerInStart = false;
    bool testAds = false;

    static AdmobManager* instance;     // the live manager, or nullptr

    // Personalisation choice sent with every request: 0 personalised, 1 not.
    int32_t NpaValue = 0;

    void RequestBanner();
    void RequestBanner(platform::Vec2 custom_BannerSize, platform::Vec2 custom_BannerPos);
    void RequestBanner(const platform::adsdk::AdSize& BannerSize, platform::adsdk::AdPosition BannerPos, bool Hide);
    void ShowBannerAd();
    void HideBannerAd();
    void DestroyBannerAd();
    void RequestInterstitial(bool showInstantly);
    bool IsInterstitialReady();
    void ShowInterstitial();
    void RequestRewardedVideo(std::string videoFor);
    void ShowRewardBasedVideo();

    void awake() override;
    void start() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;
};
