/*
 * Simulates an advert SDK inside the game: banners, interstitials, a rewarded video and a separate
 * video service. Calls on them set flags, log, and put loads or events into one shared State.
 * AdsSystem::beginFrame() then completes due loads, ends videos whose time is up, delivers the
 * queued events, makes the overlay match, and stops or restores game time and sound. Banners and
 * interstitials register by raw pointer and lend a shared flag by which work for a dead owner is
 * dropped. No lock guards the state, so the calls belong on one thread.
 */
#include "platform/adsdk/adsdk.h"

#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::adsdk {

// Apart from the seed, these are read each time they are needed, so a change made while the game
// runs takes effect at the next load, draw or show.
const settings::Declare kSettings{
    settings::floatKey("adsdk.loadLatency", 0.3, 0, 3600, "seconds the simulated advert service takes to answer a load"),
    settings::floatKey("adsdk.videoSeconds", 5, 0, 3600, "seconds a simulated video advert plays"),
    settings::intKey("adsdk.seed", 1, 0, 9223372036854775807LL, "seed of the simulated service's fill draws"),
    settings::floatKey("adsdk.fill", 1, 0, 1, "share of simulated advert loads that are filled"),
    settings::boolKey("videoAds.ready", true, "the simulated video service has a video ready"),
    settings::boolKey("videoAds.fail", false, "the simulated video service fails every show"),
};

namespace {

// One queued delivery: runs only while its owner is alive.
struct Pending {
    std::weak_ptr<bool> alive;       // empty for the rewarded video and the video service
    // Tells work that has no owner from work whose owner is gone. In both cases `alive` has
    // expired, but only guarded work is dropped for it.
    bool guarded = false;
    std::function<void()> fire;
};

// A load that completes at `due` (real seconds).
struct Load {
    float due = 0;
    std::weak_ptr<bool> alive;
    bool guarded = false;
    std::function<void(bool filled)> complete;
};

// One record for the one video the service can show at a time. `endsAt` has a meaning only while
// `showing` is true, and the handler stays here until end() takes it out.
struct VideoService {
    bool initialized = false;
    bool testMode = false;
    std::string gameId;
    bool showing = false;
    float endsAt = 0;
    std::function<void(videoservice::ShowResult)> handler;
};

struct State {
    std::vector<Pending> events;
    std::vector<Load> loads;
    std::vector<BannerView*> banners;        // live views, oldest first
    std::vector<InterstitialAd*> interstitials;
    std::vector<std::string> requests;
    bool initialized = false;
    std::string appId;
    Random rng{1};
    bool rngSeeded = false;
    VideoService video;
    Ref<GameObject> overlay;
    // The game held still under a full-screen advert: what the advert took away.
    bool holding = false;
    // What to put back after the advert; these hold the game's own values only while `holding` is
    // true.
    float heldTimeScale = 1, heldVolume = 1;
};

State& S() {
    static State s;
    return s;
}

// Real time, because holdUnderAdvert() sets the time scale to 0 under a video; a clock that
// followed it would stand still and the video would not end.
float now() { return Time::realtimeSinceStartup(); }

float latency() { return float(settings::getFloat("adsdk.loadLatency")); }
float videoSeconds() { return float(settings::getFloat("adsdk.videoSeconds")); }

bool drawFill() {
    State& s = S();
    if (!s.rngSeeded) {
        s.rng.reseed(uint64_t(settings::getInt("adsdk.seed")));
        s.rngSeeded = true;
    }
    const float fill = float(settings::getFloat("adsdk.fill"));
    if (fill >= 1.0f) return true;
    if (fill <= 0.0f) return false;
    return s.rng.value() < fill;
}

// Does not call `fire` itself: pump() does, so a game handler never runs inside the show() or
// close() that led to it. Given `alive`, the entry keeps only a weak reference and does not
// prolong the flag's life.
void queue(std::function<void()> fire, const std::shared_ptr<bool>& alive = nullptr) {
    Pending p;
    p.fire = std::move(fire);
    if (alive) {
        p.alive = alive;
        p.guarded = true;
    }
    S().events.push_back(std::move(p));
}

// The due time is fixed now: a load asked for at 10 s with a latency of 0.3 completes in the first
// pass at or after 10.3 s. Whether it is filled is not drawn until then.
void scheduleLoad(std::function<void(bool)> complete, const std::shared_ptr<bool>& alive = nullptr) {
    Load l;
    l.due = now() + latency();
    l.complete = std::move(complete);
    if (alive) {
        l.alive = alive;
        l.guarded = true;
    }
    S().loads.push_back(std::move(l));
}

void logRequest(const std::string& line) {
    // Tests read the recent requests; a long session keeps only the newest.
    constexpr size_t kKeep = 512;
    auto& r = S().requests;
    // At 512 lines the oldest 256 go in one step, leaving 257 with the new one, so the shift of
    // the whole list is paid once in 256 requests and not on each.
    if (r.size() >= kKeep) r.erase(r.begin(), r.begin() + kKeep / 2);
    r.push_back(line);
    log::info("adsdk: " + line);
}

const char* positionName(AdPosition p) {
    switch (p) {
        case AdPosition::Top: return "top";
        case AdPosition::Bottom: return "bottom";
        case AdPosition::TopLeft: return "top-left";
        case AdPosition::TopRight: return "top-right";
        case AdPosition::BottomLeft: return "bottom-left";
        case AdPosition::BottomRight: return "bottom-right";
        case AdPosition::Center: return "centre";
        case AdPosition::Custom: return "custom";
    }
    return "?";
}

// ---------------------------------------------------------------- overlay objects

GameObject* child(GameObject* parent, const char* name) {
    // syncOverlay() uses the result without a check, so the names it asks for must match those
    // that ensureOverlay() creates.
    Transform* t = parent->transform().find(name);
    return t ? &t->gameObject() : nullptr;
}

GameObject* makeWidget(GameObject* parent, const char* name) {
    GameObject* g = GameObject::create(name);
    g->setLayer(5);
    g->transform().setParent(&parent->transform(), false);
    g->addComponent<UIRect>();
    return g;
}

void addText(GameObject* g, const char* text, float size) {
    auto* t = g->addComponent<Text>();
    t->setText(text);
    t->fontSize = size;
    t->color = Color::white();
}

// The click is bound by name: the component "AdsOverlay" on `target`, and a method that
// AdsOverlay::reflect() has to list. The compiler does not catch a rename on one side only.
void addButton(GameObject* g, GameObject* target, const char* method, Color colour) {
    auto* img = g->addComponent<Image>();
    img->color = colour;
    auto* b = g->addComponent<Button>();
    ButtonCall call;
    call.target = Ref<GameObject>(target);
    call.component = "AdsOverlay";
    call.method = method;
    b->onClick.push_back(call);
}

}  // namespace

// The behaviour behind the overlay's buttons.
class AdsOverlay final : public Behaviour {
public:
    // Closes each interstitial that is showing, as one overlay part stands for them all. close()
    // only queues its event, so no handler can change the list while it is walked.
    void CloseInterstitial() {
        for (InterstitialAd* ad : S().interstitials)
            if (ad->isShowing()) ad->close();
    }
    // One Skip button serves both video sources, so each is asked whether it is the one on screen.
    void SkipVideo() {
        if (RewardBasedVideoAd::Instance().isShowing()) RewardBasedVideoAd::Instance().skip();
        if (videoservice::isShowing()) videoservice::skip();
    }
    // Only the rewarded video waits to be closed; the video service is taken down by pump() when
    // its time is up.
    void CloseVideo() { RewardBasedVideoAd::Instance().close(); }
    void reflect(Fields& f) override {
        Behaviour::reflect(f);
        f.method("CloseInterstitial", &AdsOverlay::CloseInterstitial);
        f.method("SkipVideo", &AdsOverlay::SkipVideo);
        f.method("CloseVideo", &AdsOverlay::CloseVideo);
    }
};

namespace {

// Builds the overlay once and returns the same object while the reference resolves; after the
// object has been destroyed, the next call builds it anew. The banner, interstitial and video
// parts start inactive and syncOverlay() decides what is seen. The root is kept across scene
// loads, so an advert can outlast the scene that opened it.
GameObject* ensureOverlay() {
    State& s = S();
    if (GameObject* g = s.overlay.get()) return g;
    GameObject* root = GameObject::create("AdsOverlay");
    root->setLayer(5);
    auto* canvas = root->addComponent<Canvas>();
    canvas->sortingOrder = 1000;
    // Sized by the screen's shorter side, as the game's own canvases are, so a banner takes the
    // same share of the height in either orientation and on wide screens.
    canvas->matchShorterSide = true;
    root->addComponent<AdsOverlay>();
    root->dontDestroyOnLoad();

    // The test adverts show a made-up product's pictures (drawn by the UI art tool); without
    // them, a plain strip and screen say what they are.
    auto picture = [](const char* path) -> std::shared_ptr<Texture> {
        auto t = Texture::tryLoad(path);
        return t ? *t : nullptr;
    };
    GameObject* banner = makeWidget(root, "Banner");
    auto* bannerImg = banner->addComponent<Image>();
    bannerImg->texture = picture("ads/test_banner.png");
    bannerImg->color = bannerImg->texture ? Color::white() : Color(0.95f, 0.8f, 0.2f, 1);
    addText(makeWidget(banner, "Label"), "Advert", 18);
    child(banner, "Label")->getComponent<Text>()->color = Color(0.1f, 0.1f, 0.12f, 1);
    child(banner, "Label")->getComponent<Text>()->enabled = !bannerImg->texture;
    child(banner, "Label")->getComponent<UIRect>()->setStretch();
    banner->setActive(false);

    GameObject* inter = makeWidget(root, "Interstitial");
    inter->getComponent<UIRect>()->setStretch();
    inter->addComponent<Image>()->color = Color(0.03f, 0.16f, 0.27f, 1);
    GameObject* art = makeWidget(inter, "Picture");
    art->getComponent<UIRect>()->setBox({0.5f, 0.5f}, {0, 0}, {600, 600});
    auto* artImg = art->addComponent<Image>();
    artImg->texture = picture("ads/test_interstitial.png");
    // Keeps the picture out of the pointer's ray tests, so a press on it falls to the full-screen
    // background behind.
    artImg->raycastTarget = false;
    artImg->enabled = artImg->texture != nullptr;
    GameObject* interLabel = makeWidget(inter, "Label");
    interLabel->getComponent<UIRect>()->setBox({0.5f, 0.45f}, {0, 0}, {900, 120});
    addText(interLabel, "Test advert", 48);
    interLabel->getComponent<Text>()->enabled = !artImg->texture;
    GameObject* close = makeWidget(inter, "Close");
    close->getComponent<UIRect>()->setBox({1, 0}, {-50, 50}, {64, 64});
    addButton(close, root, "CloseInterstitial", Color(0, 0, 0, 0.55f));
    close->getComponent<Image>()->cornerRadius = 32;
    addText(makeWidget(close, "X"), "X", 30);
    child(close, "X")->getComponent<UIRect>()->setStretch();
    child(close, "X")->getComponent<Text>()->bold = true;
    inter->setActive(false);

    GameObject* video = makeWidget(root, "Video");
    video->getComponent<UIRect>()->setStretch();
    video->addComponent<Image>()->color = Color(0.03f, 0.16f, 0.27f, 1);
    GameObject* film = makeWidget(video, "Picture");
    film->getComponent<UIRect>()->setBox({0.5f, 0.5f}, {0, 0}, {560, 560});
    auto* filmImg = film->addComponent<Image>();
    // Shares the interstitial's texture instead of loading it again. When that is null, this image
    // is disabled and the plain background remains.
    filmImg->texture = artImg->texture;
    filmImg->raycastTarget = false;
    filmImg->enabled = filmImg->texture != nullptr;
    GameObject* count = makeWidget(video, "Countdown");
    count->getComponent<UIRect>()->setBox({0, 0}, {190, 50}, {340, 56});
    auto* countBack = count->addComponent<Image>();
    countBack->color = Color(0, 0, 0, 0.55f);
    countBack->cornerRadius = 28;
    countBack->raycastTarget = false;
    addText(count, "", 26);
    GameObject* skip = makeWidget(video, "Skip");
    skip->getComponent<UIRect>()->setBox({1, 1}, {-110, -60}, {180, 64});
    addButton(skip, root, "SkipVideo", Color(0, 0, 0, 0.6f));
    skip->getComponent<Image>()->cornerRadius = 32;
    addText(makeWidget(skip, "Label"), "Skip", 28);
    child(skip, "Label")->getComponent<UIRect>()->setStretch();
    child(skip, "Label")->getComponent<Text>()->bold = true;
    GameObject* vclose = makeWidget(video, "Close");
    vclose->getComponent<UIRect>()->setBox({1, 0}, {-50, 50}, {64, 64});
    addButton(vclose, root, "CloseVideo", Color(0, 0, 0, 0.55f));
    vclose->getComponent<Image>()->cornerRadius = 32;
    addText(makeWidget(vclose, "X"), "X", 30);
    child(vclose, "X")->getComponent<UIRect>()->setStretch();
    child(vclose, "X")->getComponent<Text>()->bold = true;
    // Hidden until the rewarded video has run out; syncOverlay() then shows it in place of Skip.
    vclose->setActive(false);
    video->setActive(false);

    s.overlay = Ref<GameObject>(root);
    return root;
}

// Anchors run from {0, 0} at the top left to {1, 1} at the bottom right, y grows downwards, and
// the position is that of the box's middle, hence the half sizes. A 320x50 banner at the bottom
// right gets anchor {1, 1} and offset {-160, -25}, which puts its edges on the screen's edges.
void placeBanner(GameObject* g, const BannerView& b) {
    auto* r = g->getComponent<UIRect>();
    const AdSize sz = b.size();
    // A smart size ignores `width` and is laid out 1280 units wide; the height comes from the size
    // in both cases.
    const float w = sz.smart ? 1280.0f : float(sz.width);
    const float h = float(sz.height);
    Vec2 anchor{0.5f, 0.0f};
    Vec2 pos{0, h / 2};
    switch (b.position()) {
        case AdPosition::Top: anchor = {0.5f, 0}; pos = {0, h / 2}; break;
        case AdPosition::Bottom: anchor = {0.5f, 1}; pos = {0, -h / 2}; break;
        case AdPosition::TopLeft: anchor = {0, 0}; pos = {w / 2, h / 2}; break;
        case AdPosition::TopRight: anchor = {1, 0}; pos = {-w / 2, h / 2}; break;
        case AdPosition::BottomLeft: anchor = {0, 1}; pos = {w / 2, -h / 2}; break;
        case AdPosition::BottomRight: anchor = {1, 1}; pos = {-w / 2, -h / 2}; break;
        case AdPosition::Center: anchor = {0.5f, 0.5f}; pos = {0, 0}; break;
        // The custom point is the banner's top-left corner: 100,20 for a 320x50 banner puts its
        // middle at 260,45.
        case AdPosition::Custom:
            anchor = {0, 0};
            pos = {b.customPosition().x + w / 2, b.customPosition().y + h / 2};
            break;
    }
    r->setBox(anchor, pos, {w, h});
}

// Shows the overlay parts that match the SDK's state. Builds the overlay only
// once something is on screen, so scenes without adverts stay untouched.
void syncOverlay() {
    State& s = S();
    const BannerView* banner = nullptr;
    // Walks from the newest, since the overlay has one banner part: of several loaded and visible
    // banners, the one created last is drawn. When that is hidden or destroyed, the next older one
    // takes its place.
    for (auto it = s.banners.rbegin(); it != s.banners.rend(); ++it)
        if ((*it)->visible() && (*it)->loaded() && !(*it)->destroyed()) { banner = *it; break; }
    const bool inter = std::any_of(s.interstitials.begin(), s.interstitials.end(),
                                   [](InterstitialAd* a) { return a->isShowing(); });
    RewardBasedVideoAd& rv = RewardBasedVideoAd::Instance();
    const bool video = rv.isShowing() || s.video.showing;
    GameObject* root = s.overlay.get();
    Renderer* renderer = Renderer::current();
    // Taken only while no overlay exists. Once there is one, the code below must run even with
    // nothing to show, as it is what switches the finished parts off.
    if (!root && !banner && !inter && !video) {
        if (renderer) renderer->clearOverlayKeepClear();
        return;
    }
    root = ensureOverlay();

    GameObject* b = child(root, "Banner");
    if (banner) placeBanner(b, *banner);
    if (b->activeSelf() != (banner != nullptr)) b->setActive(banner != nullptr);
    // The debug overlays (the frame-time panel, the traffic view) keep clear of the banner.
    if (renderer) {
        const Rect r = banner ? b->getComponent<UIRect>()->screenRect() : Rect{};
        if (banner) renderer->setOverlayKeepClear({r.x, r.y}, {r.x + r.width, r.y + r.height});
        else renderer->clearOverlayKeepClear();
    }
    GameObject* i = child(root, "Interstitial");
    if (i->activeSelf() != inter) i->setActive(inter);
    GameObject* v = child(root, "Video");
    if (v->activeSelf() != video) v->setActive(video);
    if (video) {
        // The rewarded video's time is used if both sources are showing. Seconds are rounded up
        // for the text, so 4.2 left reads "5 s" and 0 appears only at the end.
        const float left = rv.isShowing() ? rv.secondsLeft() : std::max(0.0f, s.video.endsAt - now());
        // Only the rewarded video remains on screen after its time, waiting for the player to
        // close it.
        const bool ended = rv.isShowing() && left <= 0.0f;
        char text[96];
        if (ended) std::snprintf(text, sizeof text, "Reward earned");
        else std::snprintf(text, sizeof text, "Video advert: %d s", int(std::ceil(left)));
        child(v, "Countdown")->getComponent<Text>()->setText(text);
        GameObject* skip = child(v, "Skip");
        // The two flags being equal means the button is in the wrong state, since Skip belongs on
        // screen exactly while `ended` is false. The same test, turned round, serves the close
        // button below.
        if (skip->activeSelf() == ended) skip->setActive(!ended);
        GameObject* close = child(v, "Close");
        if (close->activeSelf() != ended) close->setActive(ended);
    }
}

}  // namespace

// ---------------------------------------------------------------- small types

std::string AdSize::describe() const {
    if (smart) return "smart";
    return std::to_string(width) + "x" + std::to_string(height);
}

// Extras a=1 and b=2 come out as "a=1,b=2"; with no extras, "none" fills the place in the request
// line.
std::string AdRequest::describeExtras() const {
    std::string out;
    for (const auto& [k, v] : extras) {
        if (!out.empty()) out += ",";
        out += k + "=" + v;
    }
    return out.empty() ? "none" : out;
}

// Only records the call: the loads and shows in these classes do not ask whether it was made. The
// video service differs, as its isReady() stays false until its own initialize().
void MobileAds::initialize(const std::string& appId) {
    State& s = S();
    s.initialized = true;
    s.appId = appId;
    logRequest("initialise app=" + appId);
}

bool MobileAds::initialized() { return S().initialized; }
const std::string& MobileAds::appId() { return S().appId; }

// ---------------------------------------------------------------- banner

BannerView::BannerView(std::string adUnitId, AdSize size, AdPosition position)
    : m_unit(std::move(adUnitId)), m_size(size), m_position(position) {
    // The list holds this address without owning the banner; the destructor takes it out again, so
    // the list has no pointer to a dead object.
    S().banners.push_back(this);
}

BannerView::BannerView(std::string adUnitId, AdSize size, int x, int y)
    : m_unit(std::move(adUnitId)), m_size(size), m_position(AdPosition::Custom), m_custom{float(x), float(y)} {
    S().banners.push_back(this);
}

BannerView::~BannerView() {
    *m_alive = false;
    auto& v = S().banners;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// Marks the banner visible at once, but it appears only when loaded, as syncOverlay() wants both.
// A hide() during the load holds, because completion does not touch m_visible. A repeated load
// without fill leaves m_loaded as it was, so a banner already up stays up.
void BannerView::loadAd(const AdRequest& request) {
    if (m_destroyed) return;
    m_request = request;
    m_visible = true;
    std::string where = positionName(m_position);
    if (m_position == AdPosition::Custom)
        where += " " + std::to_string(int(m_custom.x)) + "," + std::to_string(int(m_custom.y));
    logRequest("banner request unit=" + m_unit + " size=" + m_size.describe() + " position=" + where +
               " extras " + request.describeExtras());
    // The callback holds a raw `this`, so m_alive goes along with it: pump() looks at the flag
    // before the call and drops the work once the banner is gone.
    scheduleLoad([this](bool filled) {
        if (m_destroyed) return;
        if (filled) {
            m_loaded = true;
            OnAdLoaded.raise(AdEventArgs{});
        } else {
            OnAdFailedToLoad.raise(AdEventArgs{"No fill"});
        }
    }, m_alive);
}

void BannerView::show() {
    if (!m_destroyed) m_visible = true;
}
void BannerView::hide() { m_visible = false; }
// The object itself lives on until its owner deletes it, so weak references in waiting work still
// resolve; the false flag is what makes pump() drop that work. It is final: loadAd() and show() do
// nothing afterwards.
void BannerView::destroy() {
    m_destroyed = true;
    m_visible = false;
    *m_alive = false;
}

// ---------------------------------------------------------------- interstitial

InterstitialAd::InterstitialAd(std::string adUnitId) : m_unit(std::move(adUnitId)) {
    S().interstitials.push_back(this);
}

InterstitialAd::~InterstitialAd() {
    *m_alive = false;
    auto& v = S().interstitials;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void InterstitialAd::loadAd(const AdRequest& request) {
    if (m_destroyed) return;
    m_request = request;
    logRequest("interstitial request unit=" + m_unit + " extras " + request.describeExtras());
    scheduleLoad([this](bool filled) {
        if (m_destroyed) return;
        if (filled) {
            m_loaded = true;
            OnAdLoaded.raise(AdEventArgs{});
            // Honours a show() made before the load was done. If an OnAdLoaded handler has already
            // shown the advert, show() has cleared the wish and nothing happens here. After a load
            // without fill the wish remains, and the next filled load shows at once.
            if (m_showWhenLoaded) show();
        } else {
            OnAdFailedToLoad.raise(AdEventArgs{"No fill"});
        }
    }, m_alive);
}

// m_showing changes at once, so the overlay and the hold on the game can act on it in the next
// pass, while OnAdOpening waits in the queue.
void InterstitialAd::show() {
    if (m_destroyed || m_showing) return;
    if (!m_loaded) {
        m_showWhenLoaded = true;
        return;
    }
    m_showWhenLoaded = false;
    m_loaded = false;             // an interstitial is shown once
    m_showing = true;
    log::info("adsdk: interstitial shown unit=" + m_unit);
    queue([this] { OnAdOpening.raise(AdEventArgs{}); }, m_alive);
}

// A second call finds m_showing false and queues nothing, so one showing gives one OnAdClosed.
void InterstitialAd::close() {
    if (!m_showing) return;
    m_showing = false;
    queue([this] { OnAdClosed.raise(AdEventArgs{}); }, m_alive);
}

// Raises no OnAdClosed, even if the advert was on screen, and an event of this advert still in the
// queue is dropped too, because the flag is now false.
void InterstitialAd::destroy() {
    m_destroyed = true;
    m_showing = false;
    m_loaded = false;
    *m_alive = false;
}

// ---------------------------------------------------------------- rewarded video

RewardBasedVideoAd& RewardBasedVideoAd::Instance() {
    // The one object lasts until the program ends, which is why its queued work carries no alive
    // flag.
    static RewardBasedVideoAd ad;
    return ad;
}

// Each call is counted and logged, but while a video is loaded or loading no second load starts
// and no event follows. During a showing m_loaded is already false, so the next video can be
// loaded behind the present one.
void RewardBasedVideoAd::loadAd(const AdRequest& request, const std::string& adUnitId) {
    m_request = request;
    m_unit = adUnitId;
    ++m_loadRequests;
    logRequest("rewarded video request unit=" + adUnitId + " extras " + request.describeExtras());
    if (m_loaded || m_loading) return;   // one video at a time, as the SDK does
    m_loading = true;
    scheduleLoad([this](bool filled) {
        m_loading = false;
        if (filled) {
            m_loaded = true;
            OnAdLoaded.raise(AdEventArgs{});
        } else {
            OnAdFailedToLoad.raise(AdEventArgs{"No fill"});
        }
    });
}

// Uses up the loaded video, so another show() needs another load. Opening and started are raised
// in one queued delivery, so no other queued event comes between them.
void RewardBasedVideoAd::show() {
    if (!m_loaded || m_showing) return;
    m_loaded = false;
    m_showing = true;
    m_ended = false;
    m_endsAt = now() + videoSeconds();
    log::info("adsdk: rewarded video shown unit=" + m_unit);
    queue([this] {
        OnAdOpening.raise(AdEventArgs{});
        OnAdStarted.raise(AdEventArgs{});
    });
}

float RewardBasedVideoAd::secondsLeft() const { return m_showing ? std::max(0.0f, m_endsAt - now()) : 0.0f; }

// Leaves the video without a reward, and only while it still runs: once m_ended is set the reward
// has been queued, and close() is the way out.
void RewardBasedVideoAd::skip() {
    if (!m_showing || m_ended) return;
    m_showing = false;
    log::info("adsdk: rewarded video skipped");
    queue([this] { OnAdClosed.raise(AdEventArgs{}); });
}

// Brings the video to its end at once. m_ended has to be set before close(), which refuses a video
// that has not ended, and the reward is queued first so that handlers hear OnAdRewarded before
// OnAdClosed. If the reward went out earlier, only the close follows.
void RewardBasedVideoAd::finish() {
    if (!m_showing) return;
    if (!m_ended) {
        m_ended = true;
        queue([this] { OnAdRewarded.raise(Reward{}); });
    }
    close();
}

void RewardBasedVideoAd::close() {
    if (!m_showing || !m_ended) return;
    m_showing = false;
    queue([this] { OnAdClosed.raise(AdEventArgs{}); });
}

// Assigns a new object over the single one. Deliveries already waiting are held in State and stay
// there.
void RewardBasedVideoAd::resetForTests() {
    *this = RewardBasedVideoAd();
}

// ---------------------------------------------------------------- video service

namespace videoservice {

const char* toString(ShowResult r) {
    switch (r) {
        case ShowResult::Failed: return "Failed";
        case ShowResult::Skipped: return "Skipped";
        case ShowResult::Finished: return "Finished";
    }
    return "Failed";
}

void initialize(const std::string& gameId, bool testMode) {
    VideoService& v = S().video;
    v.initialized = true;
    v.gameId = gameId;
    v.testMode = testMode;
    log::info("adsdk: video service initialise game=" + gameId + (testMode ? " test" : ""));
}

bool isInitialized() { return S().video.initialized; }

bool isReady() { return S().video.initialized && settings::getBool("videoAds.ready") && !S().video.showing; }

bool isShowing() { return S().video.showing; }

namespace {
// Frees the service and takes the handler out before the result is queued, so a handler that
// starts another video finds `showing` false and its new handler is not wiped by this one's end.
void end(ShowResult r) {
    VideoService& v = S().video;
    v.showing = false;
    auto handler = std::move(v.handler);
    // A moved-from std::function may hold anything, so it is emptied explicitly.
    v.handler = nullptr;
    log::info(std::string("adsdk: video service result ") + toString(r));
    if (handler) queue([handler, r] { handler(r); });
}
}  // namespace

// During a showing the call is ignored and its handler gets no result. When the service is not
// ready or is set to fail, the handler does get Failed, but through the queue, so after this call
// has returned.
void show(std::function<void(ShowResult)> handler) {
    VideoService& v = S().video;
    if (v.showing) return;
    if (!isReady() || settings::getBool("videoAds.fail")) {
        v.handler = std::move(handler);
        end(ShowResult::Failed);
        return;
    }
    v.handler = std::move(handler);
    v.showing = true;
    v.endsAt = now() + videoSeconds();
    log::info("adsdk: video service showing");
}

// Skipping and finishing can each come first; whichever does clears `showing`, so one video gives
// one result.
void skip() {
    if (S().video.showing) end(ShowResult::Skipped);
}

void finish() {
    if (S().video.showing) end(ShowResult::Finished);
}

}  // namespace videoservice

// ---------------------------------------------------------------- the system

AdsSystem::AdsSystem() = default;

// Drops undelivered work and lets go of the overlay reference. A hold still in force is undone
// here because no later beginFrame() will do it, and the saved values are put back without a look
// at the present ones, unlike in holdUnderAdvert().
AdsSystem::~AdsSystem() {
    State& s = S();
    s.events.clear();
    s.loads.clear();
    s.overlay = nullptr;
    if (s.holding) {
        s.holding = false;
        Time::setTimeScale(s.heldTimeScale);
        AudioListener::setVolume(s.heldVolume);
    }
}

// One pass in a fixed order: due loads, videos out of time, the queue, then the overlay, which
// thus shows the state the handlers left behind.
void AdsSystem::pump() {
    State& s = S();
    const float t = now();
    // Loads first, so that their events go out in this same pass.
    std::vector<Load> due;
    for (auto it = s.loads.begin(); it != s.loads.end();) {
        if (it->due <= t) {
            due.push_back(std::move(*it));
            it = s.loads.erase(it);
        } else {
            ++it;
        }
    }
    for (Load& l : due) {
        // An expired flag means the owner was deleted, a false one that destroy() was called on an
        // object still there. The expiry has to be ruled out first, since lock() would then give
        // null and the next line dereferences it.
        if (l.guarded && l.alive.expired()) continue;
        if (l.guarded && !*l.alive.lock()) continue;
        // Drawn only for loads that are still wanted, so a dropped one uses up no number of the
        // seeded sequence.
        const bool filled = drawFill();
        auto complete = std::move(l.complete);
        queue([complete, filled] { complete(filled); }, l.guarded ? l.alive.lock() : nullptr);
    }
    // Ends the video before the batch is taken below, so its result goes out in this same pass.
    if (s.video.showing && t >= s.video.endsAt) videoservice::finish();
    RewardBasedVideoAd& rv = RewardBasedVideoAd::Instance();
    if (rv.isShowing() && !rv.m_ended && rv.secondsLeft() <= 0.0f) {
        // Setting this keeps the reward from being queued again in the next pass. m_showing stays
        // true, so the video remains up, and the game held, until it is closed.
        rv.m_ended = true;
        queue([&rv] { rv.OnAdRewarded.raise(Reward{}); });
    }
    // Deliver in order; handlers may queue more, which go out in the next pass.
    std::vector<Pending> batch;
    // Takes the waiting list away before any handler runs: a handler that calls show() or close()
    // appends to s.events, and growing the vector being walked would invalidate the loop.
    batch.swap(s.events);
    for (Pending& p : batch) {
        if (p.guarded) {
            // Looked at right before each call, since an earlier handler in the same batch may
            // have destroyed the owner.
            auto alive = p.alive.lock();
            if (!alive || !*alive) continue;
        }
        p.fire();
    }
    syncOverlay();
}

bool fullScreenShowing() {
    // Banners leave the game in view and do not count.
    State& s = S();
    if (s.video.showing || RewardBasedVideoAd::Instance().isShowing()) return true;
    for (const InterstitialAd* ad : s.interstitials)
        if (ad->isShowing()) return true;
    return false;
}

// A phone pauses the game while an advert covers it: game time and sound stop, and
// come back as they were once the advert is gone (unless the game changed them meanwhile).
void AdsSystem::holdUnderAdvert() {
    State& s = S();
    const bool covered = fullScreenShowing();
    // `holding` lets this happen once per covering; without it the second frame would save the
    // zeroes as the game's own values.
    if (covered && !s.holding) {
        s.holding = true;
        s.heldTimeScale = Time::timeScale();
        s.heldVolume = AudioListener::volume();
        Time::setTimeScale(0);
        AudioListener::setVolume(0);
    } else if (!covered && s.holding) {
        s.holding = false;
        // A value that is no longer 0 was set by the game in the meantime and stands: with 1 held
        // and 0.5 set under the advert, 0.5 remains. Time and volume are judged separately.
        if (Time::timeScale() == 0) Time::setTimeScale(s.heldTimeScale);
        if (AudioListener::volume() == 0) AudioListener::setVolume(s.heldVolume);
    }
}

// The pass comes first, so an advert that a handler opens or closes is held or released in the
// same frame.
void AdsSystem::beginFrame() {
    pump();
    holdUnderAdvert();
}

// Brings the overlay in line with the adverts at once but delivers no events; those wait for the
// next beginFrame().
void AdsSystem::onSceneLoaded(const std::string&) { syncOverlay(); }

// The name must be the one that addButton() writes into its calls.
void registerAdsdkComponents() { registerComponent<AdsOverlay>("AdsOverlay"); }

// Refers to the live list: a later request may trim or reallocate it, so lines to be kept have to
// be copied.
const std::vector<std::string>& requestLog() { return S().requests; }
void clearRequestLog() { S().requests.clear(); }

}  // namespace platform::adsdk
