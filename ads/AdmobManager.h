// The game's one owner of the advertising SDK: the banner view, the
// interstitial and the single rewarded-video object. Lives in the menu scene
// and survives every later scene load; a later duplicate destroys itself.
// Every request carries the extra "npa" with NpaValue ("0" or "1"); before the
// player has answered the consent panel ("yesprivacy" not 1) it is always "1".
#pragma once

#include "platform/scene/scene.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::adsdk {
class BannerView;
class InterstitialAd;
class RewardBasedVideoAd;
struct AdSize;
struct AdRequest;
struct AdEventArgs;
struct Reward;
enum class AdPosition;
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

    // ---- wired from the scene (settings)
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
    int32_t bannerAdPosition = 0;      // top, bottom, top-left, top-right, bottom-left, bottom-right, centre
    bool loadBannerInStart = false;
    bool testAds = false;

    static AdmobManager* instance;     // the live manager, or nullptr

    // Where a finished rewarded video pays: the garage and the gameplay
    // controllers set these when they wake and clear them when they go, so a
    // reward with no controller alive does nothing.
    static std::function<void()> rewardForCar;
    static std::function<void()> rewardForFuel;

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

    // SDK event handlers.
    void HandleAdLoaded(const platform::adsdk::AdEventArgs& args);
    void HandleAdFailedToLoad(const platform::adsdk::AdEventArgs& args);
    void HandleAdOpened(const platform::adsdk::AdEventArgs& args);
    void HandleAdClosed(const platform::adsdk::AdEventArgs& args);
    void HandleAdLeftApplication(const platform::adsdk::AdEventArgs& args);
    void HandleInterstitialLoaded(const platform::adsdk::AdEventArgs& args);
    void HandleInterstitialFailedToLoad(const platform::adsdk::AdEventArgs& args);
    void HandleInterstitialOpened(const platform::adsdk::AdEventArgs& args);
    void HandleInterstitialClosed(const platform::adsdk::AdEventArgs& args);
    void HandleInterstitialLeftApplication(const platform::adsdk::AdEventArgs& args);
    void HandleRewardBasedVideoLoaded(const platform::adsdk::AdEventArgs& args);
    void HandleRewardBasedVideoFailedToLoad(const platform::adsdk::AdEventArgs& args);
    void HandleRewardBasedVideoOpened(const platform::adsdk::AdEventArgs& args);
    void HandleRewardBasedVideoStarted(const platform::adsdk::AdEventArgs& args);
    void HandleRewardBasedVideoClosed(const platform::adsdk::AdEventArgs& args);
    void HandleRewardBasedVideoRewarded(const platform::adsdk::Reward& args);
    void HandleRewardBasedVideoLeftApplication(const platform::adsdk::AdEventArgs& args);

    AdmobManager();
    ~AdmobManager() override;
    void awake() override;
    void start() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;

    // ---- ours: what the console and tests read
    platform::adsdk::BannerView* bannerViewForTests() const { return bannerView.get(); }
    platform::adsdk::InterstitialAd* interstitialForTests() const { return interstitial.get(); }
    const std::string& rewardedAdUnit() const { return adUnitId; }

private:
    platform::adsdk::AdRequest buildRequest() const;
    void registerBannerHandlers();
    void newBanner(std::unique_ptr<platform::adsdk::BannerView> view, bool hide);
    // Handlers hold this token weakly, so none reaches a destroyed manager.
    std::shared_ptr<AdmobManager*> m_self;

    std::unique_ptr<platform::adsdk::BannerView> bannerView;
    std::unique_ptr<platform::adsdk::InterstitialAd> interstitial;
    // An interstitial replaced by a new request while it was on screen, kept until it closes.
    std::unique_ptr<platform::adsdk::InterstitialAd> m_shownInterstitial;
    platform::adsdk::RewardBasedVideoAd* rewardBasedVideo = nullptr;
    std::string adUnitId;
    bool m_duplicate = false;
};

static_assert(requires(AdmobManager m) {
    m.NpaValue; m.loadBannerInStart; m.testAds; m.RequestInterstitial(false); m.IsInterstitialReady();
});
