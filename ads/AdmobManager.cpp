/*
 * Requests, shows and tears down the game's banner, interstitial and rewarded video through the ad
 * SDK. awake elects one manager and publishes it in instance; start initialises the SDK and hooks
 * the shared rewarded-video object; after that callers request an advert and later show it. Each
 * request is built by buildRequest, which reads the consent state at that moment. SDK events come
 * back through a weak token, and the handlers only log, except the rewarded one, which pays out
 * through rewardForCar or rewardForFuel.
 */
#include "ads/AdmobManager.h"

#include "ads/keys.h"
#include "platform/adsdk/adsdk.h"
#include "platform/core/log.h"
#include "platform/storage/prefs.h"

#include <functional>

namespace sdk = platform::adsdk;
namespace plog = platform::log;
namespace prefs = platform::prefs;
namespace keys = ads::keys;

AdmobManager* AdmobManager::instance = nullptr;
std::function<void()> AdmobManager::rewardForCar;
std::function<void()> AdmobManager::rewardForFuel;

namespace {
using Handler = void (AdmobManager::*)(const sdk::AdEventArgs&);

// An SDK event handler that reaches the manager through its weak token, so an
// event raised after the manager is gone goes nowhere.
std::function<void(const sdk::AdEventArgs&)> forward(const std::weak_ptr<AdmobManager*>& token, Handler fn) {
    // Two checks because the manager ends in two steps: onDestroy sets the pointer inside the
    // token to null, and the token itself expires when the object is freed. Between those moments
    // lock() still succeeds, and only the test of *p stops the call.
    return [token, fn](const sdk::AdEventArgs& a) {
        if (auto p = token.lock(); p && *p) ((*p)->*fn)(a);
    };
}
}  // namespace

AdmobManager::AdmobManager() : m_self(std::make_shared<AdmobManager*>(this)) {}

AdmobManager::~AdmobManager() {
    if (instance == this) instance = nullptr;
}

void AdmobManager::awake() {
    // The first manager wins. One that is already being destroyed does not count, so a new manager
    // can take over from it.
    if (instance && instance != this && !instance->isDestroying()) {
        // The manager from an earlier visit of the menu scene lives on.
        m_duplicate = true;
        // instance is left alone here, so callers keep using the survivor. m_duplicate makes start
        // return before it touches the SDK, should it still run on this object.
        platform::destroy(&gameObject());
        return;
    }
    instance = this;
    gameObject().dontDestroyOnLoad();
    // Read here as well as at start: another behaviour's start in the same first frame (the
    // menu asking for its interstitial) may come before ours, and its request must already
    // carry the player's stored choice.
    NpaValue = prefs::getInt(keys::kNpa, 0);
}

// The token is cleared before any advert is destroyed, so an event raised by those destroy calls
// no longer reaches a half-dismantled manager. The last test matters for a duplicate, whose
// teardown must not clear the survivor's instance.
void AdmobManager::onDestroy() {
    *m_self = nullptr;
    if (bannerView) bannerView->destroy();
    if (interstitial) interstitial->destroy();
    if (m_shownInterstitial) m_shownInterstitial->destroy();
    if (instance == this) instance = nullptr;
}

// A duplicate stops at once; otherwise its handlers would join the shared rewarded-video object
// beside the survivor's, and one video could be paid twice.
void AdmobManager::start() {
    if (m_duplicate) return;
    NpaValue = prefs::getInt(keys::kNpa, 0);
    sdk::MobileAds::initialize(testAds ? sdk::testids::kAppId : ANDROID_AppId);
    rewardBasedVideo = &sdk::RewardBasedVideoAd::Instance();

    // Handlers reach this manager through a weak token: the rewarded-video
    // object belongs to the SDK and outlives any one manager.
    auto on = [this](Handler fn) { return forward(m_self, fn); };
    rewardBasedVideo->OnAdLoaded.add(on(&AdmobManager::HandleRewardBasedVideoLoaded));
    rewardBasedVideo->OnAdFailedToLoad.add(on(&AdmobManager::HandleRewardBasedVideoFailedToLoad));
    rewardBasedVideo->OnAdOpening.add(on(&AdmobManager::HandleRewardBasedVideoOpened));
    rewardBasedVideo->OnAdStarted.add(on(&AdmobManager::HandleRewardBasedVideoStarted));
    // Added by hand because forward only fits handlers taking AdEventArgs, while this event passes
    // a Reward. The weak token and both checks are the same.
    rewardBasedVideo->OnAdRewarded.add([token = std::weak_ptr<AdmobManager*>(m_self)](const sdk::Reward& r) {
        if (auto p = token.lock(); p && *p) (*p)->HandleRewardBasedVideoRewarded(r);
    });
    rewardBasedVideo->OnAdClosed.add(on(&AdmobManager::HandleRewardBasedVideoClosed));
    rewardBasedVideo->OnAdLeavingApplication.add(on(&AdmobManager::HandleRewardBasedVideoLeftApplication));

    // Without stored consent no banner is asked for here; AdsPersonlize::Continue requests the
    // first one once the player confirms.
    if (prefs::getInt(keys::kYesPrivacy, 0) == 1 && loadBannerInStart) RequestBanner();
}

// Reads the consent flag afresh for each request, so a confirmation counts from the next request
// on. With NpaValue 0 the extra is "1" while yesprivacy is 0 and becomes "0" once it is 1.
sdk::AdRequest AdmobManager::buildRequest() const {
    // Until the player has answered the consent panel nothing may be personalised.
    const int32_t npa = prefs::getInt(keys::kYesPrivacy, 0) == 1 ? NpaValue : 1;
    return sdk::AdRequest::Builder().addExtra("npa", std::to_string(npa)).build();
}

// ---------------------------------------------------------------- banners

void AdmobManager::registerBannerHandlers() {
    auto on = [this](Handler fn) { return forward(m_self, fn); };
    bannerView->OnAdLoaded.add(on(&AdmobManager::HandleAdLoaded));
    bannerView->OnAdFailedToLoad.add(on(&AdmobManager::HandleAdFailedToLoad));
    bannerView->OnAdOpening.add(on(&AdmobManager::HandleAdOpened));
    bannerView->OnAdClosed.add(on(&AdmobManager::HandleAdClosed));
    bannerView->OnAdLeavingApplication.add(on(&AdmobManager::HandleAdLeftApplication));
}

// Takes ownership of the view. Each RequestBanner form calls DestroyBannerAd first, so no live
// view is overwritten here. Handlers go on before loadAd so that no load event can come before
// there is anyone to hear it.
void AdmobManager::newBanner(std::unique_ptr<sdk::BannerView> view, bool hide) {
    bannerView = std::move(view);
    registerBannerHandlers();
    bannerView->loadAd(buildRequest());
    if (hide) bannerView->hide();
}

// The settings form: size and position come from scene values, and one outside the known range is
// logged and replaced (320x50, top) so that a banner is still requested.
void AdmobManager::RequestBanner() {
    DestroyBannerAd();   // the old view goes before the new one is made
    sdk::AdSize size;
    switch (bannerAdsize) {
        case BannerAdSizes::StandardBanner_320x50: size = sdk::AdSize::banner(); break;
        // The SDK names no size for this setting; the setting's own name says 320x100.
        case BannerAdSizes::LargeBanner_320x100: size = sdk::AdSize::largeBanner(); break;
        case BannerAdSizes::IABMediumRectangle_300x250: size = sdk::AdSize::mediumRectangle(); break;
        case BannerAdSizes::IABBanner_468x60: size = sdk::AdSize::iabBanner(); break;
        case BannerAdSizes::Leaderboard_728x90: size = sdk::AdSize::leaderboard(); break;
        case BannerAdSizes::SmartBanner: size = sdk::AdSize::smartBanner(); break;
        default:
            plog::error("AdmobManager: unknown banner size " + std::to_string(int(bannerAdsize)) + "; using 320x50");
            size = sdk::AdSize::banner();
            break;
    }
    sdk::AdPosition position = sdk::AdPosition::Top;
    if (bannerAdPosition >= 0 && bannerAdPosition <= 6) position = sdk::AdPosition(bannerAdPosition);
    else plog::error("AdmobManager: unknown banner position " + std::to_string(bannerAdPosition) + "; using top");
    newBanner(std::make_unique<sdk::BannerView>(testAds ? sdk::testids::kBanner : ANDROID_BannerId, size, position),
              false);
}

void AdmobManager::RequestBanner(platform::Vec2 custom_BannerSize, platform::Vec2 custom_BannerPos) {
    DestroyBannerAd();
    // Truncated toward zero; this form always uses the configured unit.
    const sdk::AdSize size{int(custom_BannerSize.x), int(custom_BannerSize.y), false};
    newBanner(std::make_unique<sdk::BannerView>(ANDROID_BannerId, size, int(custom_BannerPos.x),
                                                int(custom_BannerPos.y)),
              false);
}

// With Hide set the banner is loaded but kept out of sight until ShowBannerAd.
void AdmobManager::RequestBanner(const sdk::AdSize& BannerSize, sdk::AdPosition BannerPos, bool Hide) {
    DestroyBannerAd();
    newBanner(std::make_unique<sdk::BannerView>(testAds ? sdk::testids::kBanner : ANDROID_BannerId, BannerSize,
                                                BannerPos),
              Hide);
}

void AdmobManager::ShowBannerAd() {
    if (bannerView) bannerView->show();
}

void AdmobManager::HideBannerAd() {
    if (bannerView) bannerView->hide();
}

// Dropping the pointer after destroy turns ShowBannerAd and HideBannerAd into no-ops until the
// next request.
void AdmobManager::DestroyBannerAd() {
    if (!bannerView) return;
    bannerView->destroy();
    bannerView.reset();
}

// ---------------------------------------------------------------- interstitials

void AdmobManager::RequestInterstitial(bool showInstantly) {
    // A parked interstitial that has since closed is freed first, which empties the slot the next
    // step may need.
    if (m_shownInterstitial && !m_shownInterstitial->isShowing()) {
        m_shownInterstitial->destroy();
        m_shownInterstitial.reset();
    }
    if (interstitial && interstitial->isShowing() && !m_shownInterstitial) {
        // Still on screen: kept until a later request finds it closed, so the player
        // closes it and its Closed event still comes.
        m_shownInterstitial = std::move(interstitial);
    } else if (interstitial) {
        interstitial->destroy();
        interstitial.reset();
    }
    // By now interstitial is empty whichever branch ran: moved to m_shownInterstitial, destroyed,
    // or never there. Handlers are attached before loadAd for the same reason as in newBanner.
    interstitial = std::make_unique<sdk::InterstitialAd>(testAds ? sdk::testids::kInterstitial : ANDROID_InterstitialId);
    auto on = [this](Handler fn) { return forward(m_self, fn); };
    interstitial->OnAdLoaded.add(on(&AdmobManager::HandleInterstitialLoaded));
    interstitial->OnAdFailedToLoad.add(on(&AdmobManager::HandleInterstitialFailedToLoad));
    interstitial->OnAdOpening.add(on(&AdmobManager::HandleInterstitialOpened));
    interstitial->OnAdClosed.add(on(&AdmobManager::HandleInterstitialClosed));
    interstitial->OnAdLeavingApplication.add(on(&AdmobManager::HandleInterstitialLeftApplication));
    interstitial->loadAd(buildRequest());
    if (showInstantly) interstitial->show();
}

bool AdmobManager::IsInterstitialReady() { return interstitial && interstitial->isLoaded(); }

// Does nothing when no interstitial has finished loading, and does not ask for one either; the
// caller must have used RequestInterstitial earlier.
void AdmobManager::ShowInterstitial() {
    if (interstitial && interstitial->isLoaded()) interstitial->show();
}

// ---------------------------------------------------------------- rewarded videos

void AdmobManager::RequestRewardedVideo(std::string videoFor) {
    // Other text leaves adUnitId as the previous call set it, or empty if there was none. testAds
    // overrides whichever unit was picked.
    if (videoFor == "Vehicle") adUnitId = ANDROID_RewardedId_Vehicle;
    else if (videoFor == "Fuel") adUnitId = ANDROID_RewardedId_Fuel;
    if (testAds) adUnitId = sdk::testids::kRewardedVideo;
    // Makes the call work before start has run, which is where the pointer is normally filled.
    if (!rewardBasedVideo) rewardBasedVideo = &sdk::RewardBasedVideoAd::Instance();
    rewardBasedVideo->loadAd(buildRequest(), adUnitId);
}

void AdmobManager::ShowRewardBasedVideo() {
    if (!rewardBasedVideo) rewardBasedVideo = &sdk::RewardBasedVideoAd::Instance();
    if (rewardBasedVideo->isLoaded()) {
        rewardBasedVideo->show();
        return;
    }
    RequestRewardedVideo("Vehicle");
    RequestRewardedVideo("Fuel");
}

// ---------------------------------------------------------------- handlers

void AdmobManager::HandleAdLoaded(const sdk::AdEventArgs&) { plog::info("HandleAdLoaded event received"); }
// The failure is only logged: the view is kept, and this class asks for nothing new until
// RequestBanner is called again.
void AdmobManager::HandleAdFailedToLoad(const sdk::AdEventArgs& a) {
    plog::info("HandleFailedToReceiveAd event received with message: " + a.message);
}
void AdmobManager::HandleAdOpened(const sdk::AdEventArgs&) { plog::info("HandleAdOpened event received"); }
void AdmobManager::HandleAdClosed(const sdk::AdEventArgs&) { plog::info("HandleAdClosed event received"); }
void AdmobManager::HandleAdLeftApplication(const sdk::AdEventArgs&) {
    plog::info("HandleAdLeftApplication event received");
}
void AdmobManager::HandleInterstitialLoaded(const sdk::AdEventArgs&) {
    plog::info("HandleInterstitialLoaded event received");
}
void AdmobManager::HandleInterstitialFailedToLoad(const sdk::AdEventArgs& a) {
    plog::info("HandleInterstitialFailedToLoad event received with message: " + a.message);
}
void AdmobManager::HandleInterstitialOpened(const sdk::AdEventArgs&) {
    plog::info("HandleInterstitialOpened event received");
}
void AdmobManager::HandleInterstitialClosed(const sdk::AdEventArgs&) {
    plog::info("HandleInterstitialClosed event received");
}
void AdmobManager::HandleInterstitialLeftApplication(const sdk::AdEventArgs&) {
    plog::info("HandleInterstitialLeftApplication event received");
}
void AdmobManager::HandleRewardBasedVideoLoaded(const sdk::AdEventArgs&) {
    plog::info("HandleRewardBasedVideoLoaded event received");
}
void AdmobManager::HandleRewardBasedVideoFailedToLoad(const sdk::AdEventArgs& a) {
    plog::info("HandleRewardBasedVideoFailedToLoad event received with message: " + a.message);
}
void AdmobManager::HandleRewardBasedVideoOpened(const sdk::AdEventArgs&) {
    plog::info("HandleRewardBasedVideoOpened event received");
}
void AdmobManager::HandleRewardBasedVideoStarted(const sdk::AdEventArgs&) {
    plog::info("HandleRewardBasedVideoStarted event received");
}
void AdmobManager::HandleRewardBasedVideoClosed(const sdk::AdEventArgs&) {
    plog::info("HandleRewardBasedVideoClosed event received");
}
void AdmobManager::HandleRewardBasedVideoLeftApplication(const sdk::AdEventArgs&) {
    plog::info("HandleRewardBasedVideoLeftApplication event received");
}

// Which reward is due is read from the stored flags when the video pays, not when it was
// requested, so the flag has to be set by then. With both flags at 1 the car is paid and the fuel
// is not. An unset callback makes the payout a no-op. The flags are not cleared here.
void AdmobManager::HandleRewardBasedVideoRewarded(const sdk::Reward&) {
    // The car reward is tested first; the reward's type and amount are not used.
    if (prefs::getInt(keys::kAdForCar, 0) == 1) {
        if (rewardForCar) rewardForCar();
    } else if (prefs::getInt(keys::kAdForFuel, 0) == 1) {
        if (rewardForFuel) rewardForFuel();
    }
}

// The strings are the names the scene's settings and calls go by, so renaming a member must not
// change its string unless the scene data changes too.
void AdmobManager::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("ANDROID_AppId", ANDROID_AppId);
    f("ANDROID_BannerId", ANDROID_BannerId);
    f("ANDROID_InterstitialId", ANDROID_InterstitialId);
    f("ANDROID_RewardedId_Fuel", ANDROID_RewardedId_Fuel);
    f("ANDROID_RewardedId_Vehicle", ANDROID_RewardedId_Vehicle);
    f("IOS_AppId", IOS_AppId);
    f("IOS_BannerId", IOS_BannerId);
    f("IOS_InterstitialId", IOS_InterstitialId);
    f("IOS_RewardedId", IOS_RewardedId);
    f("bannerAdsize", bannerAdsize);
    f("bannerAdPosition", bannerAdPosition);
    f("loadBannerInStart", loadBannerInStart);
    f("testAds", testAds);
    f("NpaValue", NpaValue);
    // RequestBanner has three overloads; the cast picks the one without arguments.
    f.method("RequestBanner", static_cast<void (AdmobManager::*)()>(&AdmobManager::RequestBanner));
    f.method("ShowBannerAd", &AdmobManager::ShowBannerAd);
    f.method("HideBannerAd", &AdmobManager::HideBannerAd);
    f.method("DestroyBannerAd", &AdmobManager::DestroyBannerAd);
    f.method("RequestInterstitial", &AdmobManager::RequestInterstitial);
    f.method("ShowInterstitial", &AdmobManager::ShowInterstitial);
    f.method("RequestRewardedVideo", &AdmobManager::RequestRewardedVideo);
    f.method("ShowRewardBasedVideo", &AdmobManager::ShowRewardBasedVideo);
}
