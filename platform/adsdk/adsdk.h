// The advertising SDK and the second video-advert service as they behave on
// the desktop build.
//
// Nothing here reaches a network. A load request completes after a latency
// with a fill or a failure, decided by settings, so tests can make every path
// happen deterministically:
//   adsdk.loadLatency   seconds of real time before a load completes  [0.3]
//   adsdk.fill          chance 0..1 that a load fills                 [1]
//   adsdk.videoSeconds  length of a rewarded video, real seconds      [5]
//   adsdk.seed          seed of the fill draws                        [1]
//   videoAds.ready      the video service has a video ready           [true]
//   videoAds.fail       the video service's show fails                [false]
// Every event is queued and delivered on the main thread by AdsSystem, in the
// order raised. Shown adverts are scene objects (kept across loads) under a
// top-most canvas "AdsOverlay": a banner strip, a full-screen interstitial
// with a close button, a video with a countdown, a skip button and, at the
// end, a close button.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::adsdk {

// Identifiers the SDK publishes for testing; requests with them always fill
// with test adverts and never count as real impressions.
namespace testids {
inline constexpr const char* kAppId = "test-app~0000000000";
inline constexpr const char* kBanner = "test-unit/banner";
inline constexpr const char* kInterstitial = "test-unit/interstitial";
inline constexpr const char* kRewardedVideo = "test-unit/rewarded-video";
}  // namespace testids

// A list of handlers called in the order they were added.
template <class... Args>
class Event {
public:
    void add(std::function<void(Args...)> fn) { m_handlers.push_back(std::move(fn)); }
    void raise(Args... args) const {
        const auto copy = m_handlers;   // a handler may add more
        for (const auto& h : copy) h(args...);
    }
    size_t count() const { return m_handlers.size(); }
    void clear() { m_handlers.clear(); }

private:
    std::vector<std::function<void(Args...)>> m_handlers;
};

struct AdSize {
    int width = 320;
    int height = 50;
    bool smart = false;                   // full screen width
    static AdSize banner() { return {320, 50, false}; }
    static AdSize largeBanner() { return {320, 100, false}; }
    static AdSize mediumRectangle() { return {300, 250, false}; }
    static AdSize iabBanner() { return {468, 60, false}; }
    static AdSize leaderboard() { return {728, 90, false}; }
    static AdSize smartBanner() { return {0, 50, true}; }
    std::string describe() const;         // "320x50", "smart"
};

// Standard positions, in this order (0..6); Custom places the view at x, y.
enum class AdPosition { Top = 0, Bottom, TopLeft, TopRight, BottomLeft, BottomRight, Center, Custom };

struct AdRequest {
    std::map<std::string, std::string> extras;

    class Builder {
    public:
        Builder& addExtra(std::string key, std::string value) {
            m_extras[std::move(key)] = std::move(value);
            return *this;
        }
        AdRequest build() const { return AdRequest{m_extras}; }

    private:
        std::map<std::string, std::string> m_extras;
    };
    std::string describeExtras() const;   // "npa=1"
};

struct AdEventArgs {
    std::string message;                  // failed-to-load only
};

struct Reward {
    std::string type = "coins";
    double amount = 1;
};

class MobileAds {
public:
    static void initialize(const std::string& appId);
    static bool initialized();
    static const std::string& appId();
};

class BannerView {
public:
    BannerView(std::string adUnitId, AdSize size, AdPosition position);
    BannerView(std::string adUnitId, AdSize size, int x, int y);
    ~BannerView();
    BannerView(const BannerView&) = delete;
    BannerView& operator=(const BannerView&) = delete;

    void loadAd(const AdRequest& request);
    void show();
    void hide();
    void destroy();                       // no events after this

    const std::string& adUnitId() const { return m_unit; }
    AdSize size() const { return m_size; }
    AdPosition position() const { return m_position; }
    Vec2 customPosition() const { return m_custom; }
    bool loaded() const { return m_loaded; }
    bool visible() const { return m_visible; }
    bool destroyed() const { return m_destroyed; }
    const AdRequest& lastRequest() const { return m_request; }

    Event<const AdEventArgs&> OnAdLoaded, OnAdFailedToLoad, OnAdOpening, OnAdClosed, OnAdLeavingApplication;

private:
    friend class AdsSystem;
    std::string m_unit;
    AdSize m_size;
    AdPosition m_position;
    Vec2 m_custom;
    AdRequest m_request;
    bool m_loaded = false, m_visible = false, m_destroyed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class InterstitialAd {
public:
    explicit InterstitialAd(std::string adUnitId);
    ~InterstitialAd();
    InterstitialAd(const InterstitialAd&) = delete;
    InterstitialAd& operator=(const InterstitialAd&) = delete;

    void loadAd(const AdRequest& request);
    // Shows it full screen when loaded; a show asked for before the load completes
    // happens as soon as it does (as the SDK does for "show straight after load").
    void show();
    bool isLoaded() const { return m_loaded; }
    bool isShowing() const { return m_showing; }
    void close();                         // the player's close button
    void destroy();

    const std::string& adUnitId() const { return m_unit; }
    const AdRequest& lastRequest() const { return m_request; }

    Event<const AdEventArgs&> OnAdLoaded, OnAdFailedToLoad, OnAdOpening, OnAdClosed, OnAdLeavingApplication;

private:
    friend class AdsSystem;
    std::string m_unit;
    AdRequest m_request;
    bool m_loaded = false, m_showing = false, m_destroyed = false, m_showWhenLoaded = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The SDK's one rewarded-video object.
class RewardBasedVideoAd {
public:
    static RewardBasedVideoAd& Instance();

    void loadAd(const AdRequest& request, const std::string& adUnitId);
    bool isLoaded() const { return m_loaded; }
    void show();
    bool isShowing() const { return m_showing; }
    float secondsLeft() const;            // of the countdown while showing
    void skip();                          // closes without the reward
    void finish();                        // plays to the end at once (tests, the console)
    void close();                         // the close button after the end

    const std::string& adUnitId() const { return m_unit; }
    const AdRequest& lastRequest() const { return m_request; }
    int loadRequests() const { return m_loadRequests; }

    Event<const AdEventArgs&> OnAdLoaded, OnAdFailedToLoad, OnAdOpening, OnAdStarted, OnAdClosed,
        OnAdLeavingApplication;
    Event<const Reward&> OnAdRewarded;

    void resetForTests();                 // forgets handlers and state

private:
    friend class AdsSystem;
    RewardBasedVideoAd() = default;
    std::string m_unit;
    AdRequest m_request;
    bool m_loaded = false, m_showing = false, m_ended = false, m_loading = false;
    float m_endsAt = 0;
    int m_loadRequests = 0;
};

// The second video-advert service.
namespace videoservice {
enum class ShowResult { Failed = 0, Skipped = 1, Finished = 2 };
const char* toString(ShowResult r);       // "Failed", "Skipped", "Finished"
void initialize(const std::string& gameId, bool testMode);
bool isInitialized();
bool isReady();
// Shows a video; the handler gets the result on the main thread once it ends.
void show(std::function<void(ShowResult)> handler);
bool isShowing();
void skip();
void finish();
}  // namespace videoservice

// Drives loads, countdowns and event delivery; builds and updates the overlay objects.
class AdsSystem final : public Subsystem {
public:
    AdsSystem();
    ~AdsSystem() override;
    void beginFrame() override;
    void onSceneLoaded(const std::string& name) override;

    // Runs pending work at once (tests that do not run frames).
    void pump();

private:
    void holdUnderAdvert();
};

// Whether an interstitial, a rewarded video or the video service's video covers the
// screen. While one does, the game is held as a phone holds an app under an advert:
// the time scale and the listener volume are 0, and come back when it is gone.
bool fullScreenShowing();

// Registers the overlay's behaviour (AdsOverlay) with the component registry.
void registerAdsdkComponents();

// The requests the SDK took, oldest first ("banner unit=... size=320x50 npa=1"), for tests;
// only the newest few hundred are kept.
const std::vector<std::string>& requestLog();
void clearRequestLog();

}  // namespace platform::adsdk
