// The cross-promotion manager: fetches the feed of banner slots and turns it into
// the main list (one banner per screen, in rotation) and the backscreen list (a few
// drawn at random), skipping games already installed unless too few are left and
// never promoting this game in the main list. Banner images go through the banner
// cache (memory here, files in crosspromo/banner_cache.h). Banner slots
// (CPX_Handler) poll it; the scene controllers call ResetMainBanners at panel changes.
//
// Empty address and bundle fields take the settings "crossPromo.feedURL" (else
// "crossPromo.feedHost" + "/ad/1.json"), "crossPromo.backscreenURL" (else the feed
// address) and "bundleId" at creation. "{assets}" in an address is the assets folder,
// so the shipped feed is read offline through file://. Image addresses may be
// relative to the feed's address (where it was fetched from, after redirects); a
// feed fetched from the web may only point at web images, never at files.
//
// Banner memory: an image larger than kBannerMaxSide a side, or whose pixels would
// decode to more than kBannerDecodeBytes, is refused before it is decoded (and never
// cached); pixels are decoded off the main thread (platform/net). The pixels of all
// banner textures the manager holds, its lists and its memory cache together, stay
// within kBannerMemoryBytes: past it, cached banners no list shows are let go first
// (their files stay, to be read again), and a banner that still does not fit is
// refused with an error line, its slot left with its placeholder.
#pragma once

#include "platform/net/net.h"
#include "platform/scene/scene.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Texture;
}

// One banner slot of a feed, as CPX_ParseFeed reads it: "slotid" (the screen digit
// second to last, the slot's label last), the advertised game's "adurl" and the
// banner's "imgurl". The feed's other keys are not kept.
struct CPX_Slot {
    std::string slotid, adurl, imgurl;
};

// One screen met in the feed and the labels of its slots that may be shown.
struct CPX_Grouping {
    int32_t ScreenID = 0;
    std::vector<std::string> SlotIDs;
};

class CPX_Manager : public platform::Behaviour {
public:
    using TexturePtr = std::shared_ptr<platform::Texture>;

    static CPX_Manager* Instance;    // the most recently created manager, or nullptr

    // ---- wired from the scene (settings)
    std::string BundleID;
    std::map<std::string, int32_t> CachedURLs;
    std::map<std::string, TexturePtr> CachedTextures;
    std::vector<int32_t> includedScreenIDs;
    std::string CPX_AdURL;
    std::string CPX_AdURL_Backscreen;
    std::vector<std::string> Main_BannerURLs;
    std::vector<std::string> Main_BannerImageURLs;
    std::vector<TexturePtr> Main_BannerTextures;
    int32_t Backscreen_AdLimit = 3;
    std::vector<std::string> Backscreen_BannerURLs;
    std::vector<std::string> Backscreen_BannerImageURLs;
    std::vector<TexturePtr> Backscreen_BannerTextures;
    std::vector<std::string> InstalledApps;
    bool UseCaching = true;
    bool DebugLogging = false;
    bool CacheCleanedThisSession = false;
    // The slots of the last feed read (main: in reverse feed order), kept until the manager goes.
    std::optional<std::vector<CPX_Slot>> BackscreenRootNode, MainRootNode;
    bool isAd1 = false, isAd2 = false, isAd3 = false, isAd4 = false, isAd5 = false;

    bool Main_CPXReady() const { return m_mainReady; }
    bool Backscreen_CPXReady() const { return m_backscreenReady; }
    float MainLastUpdated() const { return m_mainUpdated; }
    float BackscreenLastUpdated() const { return m_backscreenUpdated; }

    // bannerIndex counts from 1; outside the list: no texture, "".
    TexturePtr GetAdTexture(int32_t bannerIndex, bool isBackscreen);
    std::string GetAdURL(int32_t bannerIndex, bool isBackscreen);
    void ResetMainBanners();
    void ResetBackscreenBanners();
    void UpdateInstalledPackages();
    void ProcessRequest(const std::string& URL);

    void awake() override;
    void start() override;
    void update() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;

    // The prefixes whose installed packages are looked up.
    static constexpr const char* kPackagePrefixes[2] = {"com.lunagrove.", "com.kelvan."};
    // Banner caps: the largest side a slot shows, what one banner may decode to (a
    // 1024 x 1024 RGBA image at 16 bits a sample), and the pixels of every banner
    // texture held at once (eight banners of the largest size).
    static constexpr int kBannerMaxSide = 1024;
    static constexpr size_t kBannerDecodeBytes = size_t(8) << 20;
    static constexpr size_t kBannerMemoryBytes = size_t(32) << 20;

    // Whether the texture is a banner's image: not null, not the blank placeholder.
    bool IsBanner(const TexturePtr& texture) const { return texture && texture != m_placeholder; }
    // Whether that banner of the list has an image to show (no log lines; a slot asks it
    // before it takes a tap).
    bool HasAdBanner(int32_t bannerIndex, bool isBackscreen) const;
    // The pixels, in bytes, of the banner textures held now (lists and memory cache).
    size_t BannerBytes() const;

private:
    platform::Routine FetchMainBanners(std::vector<bool> SkipInstalledCheck);
    platform::Routine FetchBackscreenBanners(bool SkipInstalledCheck);
    platform::Routine processRequest(std::string url);
    void OnCPXComplete();
    bool NeedToDownload(const std::string& URL, int32_t TimeStamp);
    void SetCachedTexture(const std::string& URL, int32_t TimeStamp, TexturePtr DLTexture);
    void CleanOldCacheData();
    void DebugLog(const std::string&) {}   // the manager's diagnostics are silent

    // One banner image load (the cache's steps); begin() may hand out a fetch to wait for.
    struct ImageLoad {
        std::string address, identity, localName;
        int32_t timestamp = 0;
        bool needToRewrite = false, fileExists = false, fromMemory = false;
        int attempt = 0;
        std::shared_ptr<platform::net::Fetch> fetch;   // wwwJSON
        TexturePtr texture;
    };
    ImageLoad beginLoad(const std::string& address, bool backscreen, int attempt);
    // False when the same load must be repeated (an unreadable cache file was deleted).
    bool finishLoad(ImageLoad& load, bool backscreen);

    std::shared_ptr<platform::net::Fetch> fetchTracked(const std::string& url, platform::net::BodyKind kind);
    // The texture of a decoded banner, within the memory bound; nullptr, with an error line, when it does not fit.
    TexturePtr bannerTexture(platform::net::DecodedImage image, const std::string& identity, const char* which);
    bool installed(const std::string& adurl) const;
    std::string feedAddress(const std::string& configured, const char* setting) const;
public:
    const std::string& feedURL() const { return m_feedURL; }
    const std::string& backscreenURL() const { return m_backscreenURL; }
private:
    std::string resolveImage(const std::string& imgurl, const std::string& feed) const;

    std::string m_feedURL, m_backscreenURL, m_bundleID;   // in use: the fields, or the settings for empty ones
    std::string m_mainBase, m_backscreenBase;              // where each feed came from, after redirects
    TexturePtr m_placeholder;                              // the blank banner of positions without an image
    bool m_mainReady = false, m_backscreenReady = false;
    float m_mainUpdated = 0, m_backscreenUpdated = 0;
    std::vector<std::weak_ptr<platform::net::Fetch>> m_fetches;   // cancelled when the manager goes
};

// Parses a feed body: its "slots" array with string "slotid" (two characters or more,
// the second-to-last a digit 1..9), "adurl" and "imgurl" in every slot, into `out` in
// feed order. False, with the reason, for anything else.
bool CPX_ParseFeed(const std::string& body, std::vector<CPX_Slot>& out, std::string& reason);
