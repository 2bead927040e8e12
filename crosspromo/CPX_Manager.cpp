/*
 * Reads two banner feeds, chooses which banners the slots show and loads their images through a
 * memory cache backed by files on disk. awake() settles the addresses, then start() launches one
 * coroutine per list; each, if its feed is usable, ends by setting a ready flag and an update
 * time, which CPX_Handler polls. Every image goes through beginLoad(), a wait on its fetch and
 * finishLoad(), with an ImageLoad carrying the state between them. Parsed feeds stay in memory, so
 * a reset selects again without fetching the feed again.
 */
#include "crosspromo/CPX_Manager.h"

#include "crosspromo/JarLoader.h"
#include "crosspromo/banner_cache.h"
#include "crosspromo/keys.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/storage/prefs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

using namespace platform;
using Json = nlohmann::json;

// Set in awake() and cleared in onDestroy(), so it is null whenever no manager is alive and
// callers have to test it.
CPX_Manager* CPX_Manager::Instance = nullptr;

namespace {

// All four default to empty, which awake() and feedAddress() read as "not set" and answer with the
// next fallback.
const settings::Declare kSettings{
    settings::stringKey("crossPromo.feedHost", "", "address the feeds are under, when no feed address is set ({assets}: the assets folder)"),
    settings::stringKey("crossPromo.feedURL", "", "address of the banner feed; empty: feedHost's /ad/1.json"),
    settings::stringKey("crossPromo.backscreenURL", "", "address of the full-screen feed; empty: the banner feed"),
    settings::stringKey("bundleId", "", "the game's own package name, left out of its banners"),
};

// An empty part is found in any text, so a caller must rule it out where that matters, as the
// own-package test in FetchMainBanners() does.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string trim(const std::string& s) {
    // For " ab " a is 1 and b is 2, so two characters are kept from index 1. Text of nothing but
    // white space has no a and gives an empty string.
    size_t a = s.find_first_not_of(" \t\r\n\f\v");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(a, b - a + 1);
}

// The screen is the digit just before the one-character label: "2b" gives 2. It needs at least two
// characters with a digit in that place, which CPX_ParseFeed() has checked for every slot it lets
// through.
int screenOf(const std::string& slotid) { return slotid[slotid.size() - 2] - '0'; }

// An address's identity: its text after the first "=" up to the next "=" or the end.
std::optional<std::string> identityOf(const std::string& url) {
    size_t eq = url.find('=');
    if (eq == std::string::npos) return std::nullopt;
    size_t next = url.find('=', eq + 1);
    // For "p?id=ab&hl=en" the two "=" are at 4 and 10, so the five characters from index 5 are
    // taken: "ab&hl". The end is the next "=", not the "&".
    return url.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
}

// Returns the lower-case scheme, or an empty string when there is none, which resolveImage() takes
// to mean a relative address. "img/a.png" has no colon; in "a/b:c" the slash before the colon
// rules a scheme out.
std::string schemeOf(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    for (size_t i = 0; i < colon; ++i)
        if (!(std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
            return {};
    std::string s = url.substr(0, colon);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Fully transparent: 100 x 100 pixels of four zero bytes each, 40,000 bytes in all.
CPX_Manager::TexturePtr blankTexture() {
    return Texture::create(100, 100, std::vector<uint8_t>(100 * 100 * 4, 0), "CPX placeholder");
}

// What a banner image may be: the network's caps, narrowed to what a slot shows.
net::Limits bannerLimits() {
    net::Limits l = net::Limits::fromSettings(net::BodyKind::Image);
    // Taking the smaller of each pair lets the settings tighten these caps but not lift them above
    // the manager's own.
    l.maxImageSide = std::min(l.maxImageSide, CPX_Manager::kBannerMaxSide);
    l.maxDecodedBytes = std::min(l.maxDecodedBytes, CPX_Manager::kBannerDecodeBytes);
    return l;
}

}  // namespace

namespace {

// Reads a feed through nlohmann's event parser and keeps only the three strings of
// each element of the top-level "slots" array: no tree of the document is ever
// built, so a key the feed ignores costs nothing however deep it nests (the parser
// itself keeps one bit a level). Duplicate keys count as in a parsed tree: the last.
class FeedReader final : public nlohmann::json_sax<Json> {
public:
    // The order is shared: a key's index here is its index in Entry::text and Entry::value, and
    // CPX_ParseFeed() fills a CPX_Slot in the same order.
    static constexpr const char* kKeys[3] = {"slotid", "adurl", "imgurl"};
    // One element of "slots". The flags start false, so an element that is not an object, a key
    // that never came and a value that is not text can all be told apart from good input after the
    // parse.
    struct Entry {
        bool object = false;
        bool text[3] = {false, false, false};
        std::string value[3];
    };
    bool topIsObject = false;
    bool slotsIsArray = false;
    std::vector<Entry> entries;   // the elements of "slots", in order

    bool null() override { return value(Kind::Other); }
    bool boolean(bool) override { return value(Kind::Other); }
    bool number_integer(number_integer_t) override { return value(Kind::Other); }
    bool number_unsigned(number_unsigned_t) override { return value(Kind::Other); }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
    bool string(string_t& s) override { return value(Kind::String, &s); }
    bool binary(binary_t&) override { return value(Kind::Other); }
    bool start_object(std::size_t) override {
        // The container is reported before the depth goes up, so value() judges it at the level it
        // stands in, not at the level of its contents.
        value(Kind::Object);
        ++m_depth;
        return true;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        value(Kind::Array);
        ++m_depth;
        return true;
    }
    bool end_array() override {
        // Back at depth 1 a top-level array has just closed. Without this reset, the contents of a
        // later top-level key, such as {"slots":[],"x":[1]}, would be added as slots.
        if (--m_depth == 1) m_inSlots = false;
        return true;
    }
    bool key(string_t& k) override {
        if (m_depth == 1) {
            m_slotsKey = k == "slots";
        } else if (m_depth == 3 && m_inSlots) {
            // Cleared for each key, so the value of a key outside kKeys is dropped instead of
            // landing in the field named before it.
            m_slotKey = -1;
            for (int i = 0; i < 3; ++i)
                if (k == kKeys[i]) m_slotKey = i;
        }
        return true;
    }
    // Returning false makes sax_parse() report failure, which CPX_ParseFeed() turns into a refusal
    // of the whole body.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Kind { Object, Array, String, Other };
    // Every value, before the depth moves for a container: depth 0 is the document,
    // 1 a top-level value, 2 an element of "slots", 3 a value in a slot.
    bool value(Kind kind, const std::string* text = nullptr) {
        if (m_depth == 0) {
            topIsObject = kind == Kind::Object;
        } else if (m_depth == 1 && topIsObject && m_slotsKey) {
            // A repeated "slots" key starts over, so the last one counts. If that one is not an
            // array, slotsIsArray goes back to false and the feed is refused.
            entries.clear();
            slotsIsArray = m_inSlots = kind == Kind::Array;
        } else if (m_depth == 2 && m_inSlots) {
            entries.emplace_back().object = kind == Kind::Object;
        } else if (m_depth == 3 && m_inSlots && entries.back().object && m_slotKey >= 0) {
            // Reached only inside an element that is an object; in an element that is an array,
            // m_slotKey could still hold the index left by an earlier slot.
            Entry& e = entries.back();
            e.text[m_slotKey] = kind == Kind::String;
            // A value that is not text also wipes an earlier one: {"adurl":"a","adurl":5} ends
            // with the flag false and an empty string.
            e.value[m_slotKey] = text ? *text : std::string();
        }
        return true;
    }

    size_t m_depth = 0;
    bool m_slotsKey = false, m_inSlots = false;
    int m_slotKey = -1;
};

}  // namespace

// All or nothing: out is emptied first and filled only once every slot has passed, so one bad slot
// refuses the whole feed. reason is written only on failure. An empty "slots" array is accepted
// and gives an empty list.
bool CPX_ParseFeed(const std::string& body, std::vector<CPX_Slot>& out, std::string& reason) {
    out.clear();
    FeedReader reader;
    if (!Json::sax_parse(body, &reader)) {
        reason = "the body is not JSON";
        return false;
    }
    if (!reader.topIsObject || !reader.slotsIsArray) {
        reason = "no \"slots\" array";
        return false;
    }
    std::vector<CPX_Slot> slots;
    slots.reserve(reader.entries.size());
    for (size_t i = 0; i < reader.entries.size(); ++i) {
        FeedReader::Entry& e = reader.entries[i];
        const std::string at = "slot " + std::to_string(i) + ": ";
        if (!e.object) {
            reason = at + "not an object";
            return false;
        }
        for (int k = 0; k < 3; ++k)
            if (!e.text[k]) {
                reason = at + "\"" + FeedReader::kKeys[k] + "\" is missing or not text";
                return false;
            }
        const std::string& id = e.value[0];
        // This is the promise screenOf() rests on: "1a" passes, "a" and "xa" do not. The digit 0
        // passes here too, and the main list turns it down later in its grouping pass.
        if (id.size() < 2 || !std::isdigit(static_cast<unsigned char>(id[id.size() - 2]))) {
            reason = at + "\"slotid\" \"" + id + "\" has no screen digit before its label";
            return false;
        }
        slots.push_back({std::move(e.value[0]), std::move(e.value[1]), std::move(e.value[2])});
    }
    out = std::move(slots);
    return true;
}

// ---------------------------------------------------------------- lifecycle

void CPX_Manager::awake() {
    // Made reachable here, before either list is loaded; the ready flags, not this pointer, tell a
    // slot whether there is anything to ask for.
    Instance = this;
    DebugLog("CPX Manager is awake!");
    // The fields keep what the scene says; empty ones are filled from the settings here, at
    // run time, so a scene file never carries one machine's addresses.
    m_feedURL = feedAddress(CPX_AdURL, "crossPromo.feedURL");
    // With neither the field nor the setting given, the banner feed's finished address is reused.
    // Calling feedAddress() for this case would fall to the feedHost default and miss a banner
    // feed address set in the scene.
    m_backscreenURL = CPX_AdURL_Backscreen.empty() && settings::getString("crossPromo.backscreenURL").empty()
                          ? m_feedURL
                          : feedAddress(CPX_AdURL_Backscreen, "crossPromo.backscreenURL");
    m_bundleID = BundleID.empty() ? settings::getString("bundleId") : BundleID;
    // Relative image addresses are resolved against these bases; a successful feed fetch replaces
    // each with the address it ended at.
    m_mainBase = m_feedURL;
    m_backscreenBase = m_backscreenURL;
    m_placeholder = blankTexture();
}

std::string CPX_Manager::feedAddress(const std::string& configured, const char* setting) const {
    // The first that is not empty wins: the scene's field, the named setting, then the feed host
    // with the fixed path. The token is looked for afterwards, so it works in all three.
    std::string url = configured;
    if (url.empty()) url = settings::getString(setting);
    if (url.empty()) url = settings::getString("crossPromo.feedHost") + "/ad/1.json";
    const std::string token = "{assets}";
    if (size_t at = url.find(token); at != std::string::npos) {
        std::string dir = std::filesystem::absolute(settings::assetsDir()).lexically_normal().string();
        // The text after the token normally brings its own slash, so a trailing one here would
        // double it.
        if (!dir.empty() && dir.back() == '/') dir.pop_back();
        std::string encoded = crosspromo::cache::fileAddress(dir).substr(7);   // the path part, percent-encoded
        url.replace(at, token.size(), encoded);
    }
    return url;
}

void CPX_Manager::start() {
    // Must come before the two routines, because both leave out banners of the apps found here.
    UpdateInstalledPackages();
    // An empty vector marks a first run; only the routine itself passes a filled one, for its
    // re-run.
    startRoutine(FetchMainBanners({}));
    startRoutine(FetchBackscreenBanners(false));
}

void CPX_Manager::update() {
    // The G key advances the main list to its next selection; ResetMainBanners() ignores the press
    // while a selection is still loading.
    if (Input::getKeyDown(Key::G)) ResetMainBanners();
}

void CPX_Manager::onDestroy() {
    // A scene being left drops the fetches still running; their answers are never used.
    for (auto& w : m_fetches)
        if (auto f = w.lock()) f->cancel();
    m_fetches.clear();
    // Another manager may have taken over Instance in its own awake(), and its pointer must
    // survive this one's end.
    if (Instance == this) Instance = nullptr;
}

// Every fetch of the manager starts here so that onDestroy() can cancel it. The list holds weak
// pointers: the waiting routine owns the fetch, and entries whose fetch is gone are dropped at the
// next call. Images alone get the banner limits.
std::shared_ptr<net::Fetch> CPX_Manager::fetchTracked(const std::string& url, net::BodyKind kind) {
    std::erase_if(m_fetches, [](const std::weak_ptr<net::Fetch>& w) { return w.expired(); });
    auto f = kind == net::BodyKind::Image ? net::get(url, kind, bannerLimits()) : net::get(url, kind);
    m_fetches.push_back(f);
    return f;
}

// ---------------------------------------------------------------- installed games

void CPX_Manager::UpdateInstalledPackages() {
    DebugLog("Updating Installed packages!");
    // Emptied before asking, so an empty answer leaves no names and installed() then says no to
    // every address.
    InstalledApps.clear();
    std::string answers[2];
    for (int i = 0; i < 2; ++i) answers[i] = trim(JarLoader::GetPackageList(kPackagePrefixes[i]));
    if (answers[0].empty() && answers[1].empty()) {
        DebugLog("Installed package list was null or empty!");
        return;
    }
    for (std::string& a : answers) {
        if (a.empty()) continue;
        // The answer has to end in its separator, as the last character goes whatever it is:
        // "com.a,com.b," becomes "com.a,com.b" and splits into two names. The string is not empty
        // here, which pop_back() requires.
        a.pop_back();   // the trailing separator
        std::vector<std::string> pieces;
        size_t from = 0;
        while (from <= a.size()) {
            size_t comma = a.find(',', from);
            std::string piece = a.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            // An empty name would be found in every address and make installed() true for each
            // slot.
            if (!piece.empty()) pieces.push_back(piece);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        if (pieces.empty()) {
            log::info("Installed package array length was 0");
            continue;
        }
        for (const std::string& p : pieces) InstalledApps.push_back(trim(p));
    }
}

// Looks for each package name anywhere in the banner's address, as the address is all a slot tells
// about the game it advertises.
bool CPX_Manager::installed(const std::string& adurl) const {
    for (const std::string& app : InstalledApps)
        if (contains(adurl, app)) return true;
    return false;
}

// ---------------------------------------------------------------- main list

Routine CPX_Manager::FetchMainBanners(std::vector<bool> SkipInstalledCheck) {
    // The argument has one flag per screen, index screen - 1; true means that screen shows
    // installed games too. Being a by-value parameter, it lives in the coroutine and outlasts the
    // caller's copy.
    const bool rerun = !SkipInstalledCheck.empty();
    DebugLog(std::string("Fetching main banners..") + (rerun ? "(This is a re-run to include apps already installed)" : ""));

    // The feed is fetched only until one has been parsed. When the fetch or the parse fails, the
    // routine ends with m_mainReady still false, so the slots go on seeing a list that is not
    // ready.
    if (!MainRootNode) {
        auto fetch = fetchTracked(m_feedURL, net::BodyKind::Text);
        co_await WaitFor{fetch};
        if (!fetch->error().empty()) {
            log::error("CPX feed (main): " + fetch->error() + "; the main banners stay empty");
            co_return;
        }
        std::vector<CPX_Slot> doc;
        std::string reason;
        if (!CPX_ParseFeed(fetch->text(), doc, reason)) {
            log::error("CPX feed (main) from " + m_feedURL + " refused: " + reason + "; the main banners stay empty");
            co_return;
        }
        // The feed runs from the highest screen down, while the passes below need screen 1 first:
        // "2a", "2b", "1a" becomes "1a", "2b", "2a".
        std::reverse(doc.begin(), doc.end());
        MainRootNode = std::move(doc);
        m_mainBase = fetch->finalUrl();
    }
    const std::vector<CPX_Slot>& slots = *MainRootNode;
    // Both passes must use this same test, since the selection pass counts along the slots the
    // grouping pass kept. No co_await stands between them, so the routine does not give way while
    // that count matters.
    auto skipped = [&](const CPX_Slot& slot, int screen) {
        const std::string& adurl = slot.adurl;
        // The game's own banner stays out even on a re-run. An empty package name would match
        // every address, hence the first test.
        if (!m_bundleID.empty() && contains(adurl, m_bundleID)) return true;
        // With flags {false, true}, screen 1 is still checked and screen 2 is not. A screen beyond
        // the flags is checked.
        const bool check = SkipInstalledCheck.empty() || size_t(screen - 1) >= SkipInstalledCheck.size() ||
                           !SkipInstalledCheck[size_t(screen - 1)];
        return check && installed(adurl);
    };

    // Grouping pass.
    std::vector<CPX_Grouping> groups;
    int previous = 0;
    for (const CPX_Slot& slot : slots) {
        const std::string& id = slot.slotid;
        const int screen = screenOf(id);
        // previous starts at 0, so a leading slot of screen 0 would pass for a continuation; the
        // first test sends it to the refusal below instead of to index -1.
        if (screen < 1 || screen != previous) {
            groups.emplace_back();
            // A new screen may not be greater than the number of groups so far, which keeps the
            // index screen - 1 in range. After the reversal the first slot must therefore be of
            // screen 1.
            if (screen < 1 || size_t(screen) > groups.size()) {
                log::error("CPX feed (main) from " + m_feedURL + " refused: screen " + std::to_string(screen) +
                           " of slot \"" + id + "\" is out of order (screens must run from the highest down to 1)");
                co_return;
            }
            groups[size_t(screen - 1)].ScreenID = screen;
            previous = screen;
        }
        if (skipped(slot, screen)) continue;
        // Only how many labels a group has is used later, as the length of that screen's rotation.
        groups[size_t(screen - 1)].SlotIDs.push_back(id.substr(id.size() - 1));
    }
    bool needRerun = false;
    // On a first run the flags start empty, so they line up with the groups. On a re-run the new
    // ones are added behind those passed in, and skipped() still reads the front ones.
    for (const CPX_Grouping& g : groups) {
        if (!g.SlotIDs.empty()) {
            SkipInstalledCheck.push_back(false);
        } else {
            SkipInstalledCheck.push_back(true);
            log::info("All games in slot installed (Main) Screen ID: " + std::to_string(g.ScreenID));
            needRerun = true;
        }
    }
    // At most one re-run: a screen still empty after it, with nothing but the game's own banner,
    // simply gets no pick. Nothing has been added to the banner lists yet, so leaving here needs
    // no undoing.
    if (needRerun && !rerun) {
        startRoutine(FetchMainBanners(SkipInstalledCheck));
        co_return;
    }

    // Selection pass.
    std::vector<int> positions(groups.size(), 0);
    previous = 0;
    int counter = 0;
    for (const CPX_Slot& slot : slots) {
        const int screen = screenOf(slot.slotid);
        if (skipped(slot, screen)) continue;
        // Slots left out never reach this line or update previous, so a screen's rotation starts
        // at its first kept slot even when slots before that were skipped.
        if (screen != previous) {
            const std::string key = crosspromo::keys::adSlot(screen);
            const int p = prefs::getInt(key, 0);
            const int n = int(groups[size_t(screen - 1)].SlotIDs.size());
            // The stored position moves on by one and wraps: with three slots, 1 gives 2, and 2
            // gives 0. With nothing stored, p is 0 and the second slot is taken, or the only one
            // if n is 1.
            const int next = p + 1 >= n ? 0 : p + 1;
            positions[size_t(screen - 1)] = next;
            const bool flags[5] = {isAd1, isAd2, isAd3, isAd4, isAd5};
            // Only screens 1 to 5 whose flag is on store the step. Any other screen computes its
            // pick from the same stored value next time, so it does not move on.
            if (screen >= 1 && screen <= 5 && flags[screen - 1]) prefs::setInt(key, next).ignore();
            counter = 0;
        } else {
            ++counter;
        }
        // counter numbers the kept slots of a screen from 0, so exactly one of them matches and
        // the address and image lists grow together.
        if (counter == positions[size_t(screen - 1)]) {
            Main_BannerURLs.push_back(slot.adurl);
            Main_BannerImageURLs.push_back(resolveImage(slot.imgurl, m_mainBase));
        }
        previous = screen;
    }

    // Image pass.
    for (size_t i = 0; i < Main_BannerURLs.size(); ++i) {
        // Added before the wait so that the texture list keeps the same indices as the addresses;
        // a screen that is not wanted keeps the placeholder.
        Main_BannerTextures.push_back(m_placeholder);
        const bool wanted = includedScreenIDs.empty() ||
                            std::find(includedScreenIDs.begin(), includedScreenIDs.end(), int32_t(i + 1)) !=
                                includedScreenIDs.end();
        if (!wanted) continue;
        // Ends by the second turn: finishLoad() returns false only for a bad cache file, and
        // beginLoad() does not read that file when attempt is 1.
        for (int attempt = 0;; ++attempt) {
            ImageLoad load = beginLoad(Main_BannerImageURLs[i], false, attempt);
            if (load.fetch) co_await WaitFor{load.fetch};
            if (finishLoad(load, false)) {
                Main_BannerTextures[i] = load.texture;
                break;
            }
        }
    }

    co_await EndOfFrame{};
    m_mainReady = true;
    // CPX_Handler compares this time with that of its own last refresh and fetches its texture
    // anew once this is not the older.
    m_mainUpdated = Time::time();
    DebugLog("Main CPX marked as ready!");
    OnCPXComplete();
}

// ---------------------------------------------------------------- backscreen list

Routine CPX_Manager::FetchBackscreenBanners(bool SkipInstalledCheck) {
    DebugLog(std::string("Fetching backscreen banners..") +
             (SkipInstalledCheck ? "(This is a re-run to include apps already installed)" : ""));
    // Works as in the main list, but without the reversal, because this list is shuffled and takes
    // no account of screens.
    if (!BackscreenRootNode) {
        auto fetch = fetchTracked(m_backscreenURL, net::BodyKind::Text);
        co_await WaitFor{fetch};
        if (!fetch->error().empty()) {
            log::error("CPX feed (backscreen): " + fetch->error() + "; the backscreen banners stay empty");
            co_return;
        }
        std::vector<CPX_Slot> doc;
        std::string reason;
        if (!CPX_ParseFeed(fetch->text(), doc, reason)) {
            log::error("CPX feed (backscreen) from " + m_backscreenURL + " refused: " + reason +
                       "; the backscreen banners stay empty");
            co_return;
        }
        BackscreenRootNode = std::move(doc);
        m_backscreenBase = fetch->finalUrl();
    }
    for (const CPX_Slot& slot : *BackscreenRootNode) {
        const std::string& adurl = slot.adurl;
        const std::string& imgurl = slot.imgurl;
        log::info(std::to_string(screenOf(slot.slotid)));
        if (!SkipInstalledCheck && installed(adurl)) continue;
        bool duplicate = false;
        // A re-run starts with the first run's picks still in the list, so this test also keeps
        // those from being added again. An address with no "=" has no identity and blocks nothing.
        for (const std::string& have : Backscreen_BannerURLs)
            if (auto id = identityOf(have); id && contains(adurl, *id)) duplicate = true;
        if (duplicate) continue;
        Backscreen_BannerURLs.push_back(adurl);
        Backscreen_BannerImageURLs.push_back(resolveImage(imgurl, m_backscreenBase));
    }
    // Too few banners: a second run adds the installed games to those already picked. The flag it
    // is given keeps it from starting a third, however short the list stays.
    if (!SkipInstalledCheck && int(Backscreen_BannerURLs.size()) < Backscreen_AdLimit) {
        DebugLog("Less than " + std::to_string(Backscreen_AdLimit) + " games in slot installed (Backscreen)");
        startRoutine(FetchBackscreenBanners(true));
        co_return;
    }
    const int count = int(Backscreen_BannerURLs.size());
    // A shuffle in place: each position swaps with one drawn from itself and those after it. Both
    // lists swap alike, so an address keeps its own image.
    for (int k = 0; k < count; ++k) {
        const int j = random::range(k, count);
        std::swap(Backscreen_BannerURLs[size_t(k)], Backscreen_BannerURLs[size_t(j)]);
        std::swap(Backscreen_BannerImageURLs[size_t(k)], Backscreen_BannerImageURLs[size_t(j)]);
    }
    // Only the first Backscreen_AdLimit images are loaded, so the texture list may be shorter than
    // the address list, but index i means the same banner in both.
    for (int i = 0; i < Backscreen_AdLimit && i < count; ++i) {
        for (int attempt = 0;; ++attempt) {
            ImageLoad load = beginLoad(Backscreen_BannerImageURLs[size_t(i)], true, attempt);
            if (load.fetch) co_await WaitFor{load.fetch};
            if (finishLoad(load, true)) {
                Backscreen_BannerTextures.push_back(load.texture);
                break;
            }
        }
        log::info("test>>>>>>" + std::to_string(Backscreen_BannerTextures.size()));
    }

    co_await EndOfFrame{};
    m_backscreenReady = true;
    m_backscreenUpdated = Time::time();
    DebugLog("Backscreen CPX marked as ready!");
    OnCPXComplete();
}

void CPX_Manager::OnCPXComplete() {
    DebugLog("A set of CPX ads has completed loading!");
    // Asked again after each list, so the next selection knows of games installed or removed since
    // the last one.
    UpdateInstalledPackages();
    // Waits for both lists, so that the clean-up does not run while either is still reading or
    // writing its first cache files.
    if (m_mainReady && m_backscreenReady && !CacheCleanedThisSession) CleanOldCacheData();
}

void CPX_Manager::ResetMainBanners() {
    // While a selection runs it is adding to these lists and indexing into them, so clearing them
    // then would break it. Lowering the flag below also makes a second call do nothing until the
    // new selection is ready.
    if (!m_mainReady) return;
    DebugLog("Resetting main banners");
    m_mainReady = false;
    Main_BannerURLs.clear();
    Main_BannerImageURLs.clear();
    Main_BannerTextures.clear();
    startRoutine(FetchMainBanners({}));
}

void CPX_Manager::ResetBackscreenBanners() {
    // The same guard as for the main list. The addresses have to be cleared as well, or the
    // duplicate test would turn down every earlier pick that has an identity.
    if (!m_backscreenReady) return;
    DebugLog("Resetting backscreen banners");
    m_backscreenReady = false;
    Backscreen_BannerURLs.clear();
    Backscreen_BannerImageURLs.clear();
    Backscreen_BannerTextures.clear();
    startRoutine(FetchBackscreenBanners(false));
}

// ---------------------------------------------------------------- slots' questions

CPX_Manager::TexturePtr CPX_Manager::GetAdTexture(int32_t bannerIndex, bool isBackscreen) {
    log::info("GetAdTexture requested! bannerIndex:" + std::to_string(bannerIndex) +
              ", isBackscreen:" + (isBackscreen ? "True" : "False"));
    log::info("COUNT IS>>>>>>>>>>>>>>" + std::to_string(Backscreen_BannerTextures.size()));
    const auto& list = isBackscreen ? Backscreen_BannerTextures : Main_BannerTextures;
    // Banners count from 1. Null means there is no such banner, which is also the case while a
    // reset list is being filled; an entry in range can be null too, when its image failed.
    if (bannerIndex < 1 || size_t(bannerIndex) > list.size()) return nullptr;
    return list[size_t(bannerIndex - 1)];
}

std::string CPX_Manager::GetAdURL(int32_t bannerIndex, bool isBackscreen) {
    log::info("BannerIndex>>>>>>>>>>>" + std::to_string(bannerIndex));
    DebugLog("GetAdURL requested! bannerIndex:" + std::to_string(bannerIndex) +
             ", isBackscreen:" + (isBackscreen ? "True" : "False"));
    const auto& list = isBackscreen ? Backscreen_BannerURLs : Main_BannerURLs;
    if (bannerIndex < 1 || size_t(bannerIndex) > list.size()) return {};
    DebugLog("GetAdURL return URL: " + list[size_t(bannerIndex - 1)]);
    return list[size_t(bannerIndex - 1)];
}

// Asks the texture list, not the addresses, because a banner whose image failed still has its
// address. The range is tested before the index is used.
bool CPX_Manager::HasAdBanner(int32_t bannerIndex, bool isBackscreen) const {
    const auto& list = isBackscreen ? Backscreen_BannerTextures : Main_BannerTextures;
    return bannerIndex >= 1 && size_t(bannerIndex) <= list.size() && IsBanner(list[size_t(bannerIndex - 1)]);
}

// The address is taken by value, as the coroutine goes on after its caller has returned. The
// answer is dropped; only the request itself matters.
Routine CPX_Manager::processRequest(std::string url) {
    auto fetch = fetchTracked(url, net::BodyKind::Bytes);
    co_await WaitFor{fetch};
}

void CPX_Manager::ProcessRequest(const std::string& URL) { startRoutine(processRequest(URL)); }

// ---------------------------------------------------------------- banner cache

std::string CPX_Manager::resolveImage(const std::string& imgurl, const std::string& feed) const {
    if (!schemeOf(imgurl).empty()) return imgurl;
    const size_t schemeEnd = feed.find("://");
    if (schemeEnd == std::string::npos) return imgurl;
    if (!imgurl.empty() && imgurl[0] == '/') {
        const size_t pathStart = feed.find('/', schemeEnd + 3);
        return feed.substr(0, pathStart == std::string::npos ? feed.size() : pathStart) + imgurl;
    }
    // The query goes first, since a slash inside it would be taken for the end of the folder.
    const std::string base = feed.substr(0, feed.find('?'));
    const size_t lastSlash = base.rfind('/');
    // When the last slash belongs to "://", the feed is a bare host and needs a slash of its own
    // before the image.
    if (lastSlash == std::string::npos || lastSlash < schemeEnd + 3) return base + "/" + imgurl;
    return base.substr(0, lastSlash + 1) + imgurl;
}

bool CPX_Manager::NeedToDownload(const std::string& URL, int32_t TimeStamp) {
    // beginLoad() passes the identity here, not the full address. Any different timestamp asks for
    // a download, an older one too. A failed image is recorded as well, so it is not tried again
    // under the same timestamp.
    auto it = CachedURLs.find(URL);
    if (it == CachedURLs.end()) {
        DebugLog("We need to download " + URL + " because we haven't cached it yet!");
        return true;
    }
    if (it->second != TimeStamp) {
        DebugLog("We need to re-download " + URL + " because it's out of date!");
        return true;
    }
    DebugLog("Don't need to re-download " + URL + " because we have it stored in a list and the timestamp is up to date!");
    return false;
}

void CPX_Manager::SetCachedTexture(const std::string& URL, int32_t TimeStamp, TexturePtr DLTexture) {
    // The two maps are written and erased together: CachedURLs tells whether an entry is current,
    // CachedTextures holds its texture, null for a failed image.
    CachedTextures[URL] = std::move(DLTexture);
    CachedURLs[URL] = TimeStamp;
}

// Leaves one of three states for finishLoad(): fromMemory with the texture set, a fetch to wait
// for, or no fetch at all when the address is refused. A fetch without needToRewrite is a read of
// the cache file.
CPX_Manager::ImageLoad CPX_Manager::beginLoad(const std::string& address, bool backscreen, int attempt) {
    const char* which = backscreen ? "Backscreen" : "Main";
    ImageLoad load;
    load.address = address;
    load.attempt = attempt;
    crosspromo::cache::ImageAddress parts = crosspromo::cache::parseAddress(address);
    load.identity = parts.identity;
    load.timestamp = parts.timestamp;
    if (!NeedToDownload(load.identity, load.timestamp)) {
        load.fromMemory = true;
        load.texture = CachedTextures[load.identity];
        return load;
    }
    DebugLog(std::string(backscreen ? "Re-downloading (backscreen) " : "Re-downloading (main) ") + load.identity);

    const crosspromo::cache::FileName name = crosspromo::cache::fileName(load.identity, load.timestamp);
    const std::string dir = crosspromo::cache::folder();
    // The name is made from the feed's text, so it must be a plain file name before it is joined
    // to the folder. Otherwise localName stays empty, and nothing is read from or written to disk
    // for this image.
    const bool usable = !dir.empty() && crosspromo::cache::plainFileName(name.full);
    if (usable) load.localName = dir + "/" + name.full;
    auto note = [&](const std::string& line) {
        if (backscreen) log::info(line);
        else DebugLog(line);
    };
    note("Filename: " + name.name);
    note("Filetype: " + name.extension);
    note("FullFilename: " + name.full);
    note("LocalName: " + load.localName);

    load.fileExists = usable && crosspromo::cache::isCacheFile(load.localName);
    // A feed from the web may only point at web images; a local feed may also point at files.
    const std::string scheme = schemeOf(address);
    // The feed's configured address decides whether file images are allowed, not the image's own.
    const bool allowed = net::isRemoteAddress(address) ||
                         (scheme == "file" && !net::isRemoteAddress(backscreen ? m_backscreenURL : m_feedURL));
    // UseCaching governs reading only; a download is written to disk either way. A repeat skips
    // the file, so a bad one that could not be deleted is not read again.
    if (load.fileExists && UseCaching && attempt == 0) {
        DebugLog(backscreen ? "A local file was found and caching is enabled!"
                            : "A local file was found and caching is enabled! (Main)");
        load.fetch = fetchTracked(crosspromo::cache::fileAddress(load.localName), net::BodyKind::Image);
    } else if (!allowed) {
        log::error(std::string("CPX Image (") + which + ") refused: " + address +
                   " is not a web address; a feed from the web may only name web images");
        load.needToRewrite = true;
    } else {
        DebugLog(std::string(backscreen ? "Re-downloading banner from URL: " : "Re-downloading (main) banner from URL: ") +
                 address);
        load.fetch = fetchTracked(address, net::BodyKind::Image);
        load.needToRewrite = true;
    }
    return load;
}

// True means the load is settled, with or without a texture; false asks the caller for one more
// attempt.
bool CPX_Manager::finishLoad(ImageLoad& load, bool backscreen) {
    if (load.fromMemory) return true;
    const std::string which = backscreen ? "Backscreen" : "Main";
    if (!load.fetch) {   // refused before any fetch: as a failed download
        SetCachedTexture(load.identity, load.timestamp, nullptr);
        return true;
    }
    const net::Fetch& f = *load.fetch;
    if (!f.error().empty()) {
        log::error("CPX Image (" + which + ") Error: " + f.error());
        // Only a cache file gets a second chance. A failed download goes on below and is recorded
        // with a null texture.
        if (!load.needToRewrite) {
            DebugLog("CPX Image (" + which + ") is corrupt and will be deleted!");
            std::error_code ec;
            std::filesystem::remove(load.localName, ec);
            load.fetch.reset();
            return false;   // the repeat finds no file (or ignores it) and downloads
        }
    } else if (load.needToRewrite) {
        // The bytes are stored as they arrived, not as decoded pixels. A failed write is only
        // logged, and the banner is still shown.
        if (!load.localName.empty()) {
            DebugLog("CPX Image (" + which + ") WritingAllBytes!");
            std::string error;
            if (!crosspromo::cache::writeFile(load.localName, f.bytes(), error))
                log::error("CPX Image (" + which + "): " + error);
        }
    } else {
        DebugLog("CPX Image (" + which + ") SettingLastWriteTime!");
        std::string error;
        // Using a cache file renews its write time, so its age counts from its last use and not
        // from its download.
        if (!crosspromo::cache::touch(load.localName, error))
            DebugLog("CPX Image (" + which + ") File IO Exception with set last write time: " + error);
    }
    net::DecodedImage img = load.fetch->takeImage();
    load.texture = img.empty() ? nullptr : bannerTexture(std::move(img), load.identity, which.c_str());
    // f refers to the fetch that load owns, so the fetch is released only after this last look at
    // the error.
    if (load.texture || !f.error().empty()) SetCachedTexture(load.identity, load.timestamp, load.texture);
    else {   // no room now: a later selection may try again
        CachedURLs.erase(load.identity);
        CachedTextures.erase(load.identity);
    }
    load.fetch.reset();
    return true;
}

// A texture is often both in a list and in the memory cache. Sorting the pointers and dropping
// repeats counts it once: 80,000 bytes held in both places are 80,000, not 160,000.
size_t CPX_Manager::BannerBytes() const {
    std::vector<const Texture*> held;
    auto add = [&](const TexturePtr& t) {
        if (IsBanner(t)) held.push_back(t.get());
    };
    for (const auto& t : Main_BannerTextures) add(t);
    for (const auto& t : Backscreen_BannerTextures) add(t);
    for (const auto& [identity, t] : CachedTextures) add(t);
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    size_t bytes = 0;
    for (const Texture* t : held) bytes += t->pixels().size();
    return bytes;
}

CPX_Manager::TexturePtr CPX_Manager::bannerTexture(net::DecodedImage image, const std::string& identity, const char* which) {
    // Read before the pixels are moved into the texture at the end.
    const size_t bytes = image.rgba.size();
    if (BannerBytes() + bytes > kBannerMemoryBytes) {
        // Room is made from the memory cache first, until it fits: banners no list shows now.
        auto shown = [this](const TexturePtr& t) {
            return std::find(Main_BannerTextures.begin(), Main_BannerTextures.end(), t) != Main_BannerTextures.end() ||
                   std::find(Backscreen_BannerTextures.begin(), Backscreen_BannerTextures.end(), t) !=
                       Backscreen_BannerTextures.end();
        };
        // The total is worked out again at each step, so the loop drops no more than it must: with
        // a cap of 10, 8 held and 3 coming, dropping one of 2 gives 6 + 3 = 9 and ends it. Entries
        // go in the map's order, not by age.
        for (auto it = CachedTextures.begin(); it != CachedTextures.end() && BannerBytes() + bytes > kBannerMemoryBytes;) {
            // Dropping a banner that a list still shows would free nothing, as the list holds the
            // same texture.
            if (IsBanner(it->second) && !shown(it->second)) {
                // The key lives in the CachedTextures entry, so it has to be used before that
                // entry is erased.
                CachedURLs.erase(it->first);
                it = CachedTextures.erase(it);
            } else {
                ++it;
            }
        }
        if (const size_t held = BannerBytes(); held + bytes > kBannerMemoryBytes) {
            log::error(std::string("CPX Image (") + which + ") " + identity + " refused: its " + std::to_string(bytes) +
                       " bytes of pixels would take the banners past " + std::to_string(kBannerMemoryBytes) + " (" +
                       std::to_string(held) + " held)");
            return nullptr;
        }
    }
    return Texture::create(image.width, image.height, std::move(image.rgba), identity);
}

void CPX_Manager::CleanOldCacheData() {
    // Set before any work, so a missing folder or a failed clean-up is not tried again in this
    // session.
    CacheCleanedThisSession = true;
    DebugLog("Cleaning old cache data!");
    const std::string dir = crosspromo::cache::folder();
    if (dir.empty()) {
        DebugLog("Application data path was null or empty!");
        return;
    }
    auto r = crosspromo::cache::cleanOld(dir, std::filesystem::file_time_type::clock::now());
    if (r.listed == 0) DebugLog("No files found in data directory! (Probably a clean install)");
    if (!r.error.empty()) log::error("CPX cache clean-up stopped: " + r.error);
}

// ---------------------------------------------------------------- fields

void CPX_Manager::reflect(Fields& f) {
    // The quoted names are what the scene and the console go by, so a member renamed in C++ should
    // keep its string here.
    Behaviour::reflect(f);
    f("BundleID", BundleID);
    f("includedScreenIDs", includedScreenIDs);
    f("CPX_AdURL", CPX_AdURL);
    f("CPX_AdURL_Backscreen", CPX_AdURL_Backscreen);
    f("Backscreen_AdLimit", Backscreen_AdLimit);
    f("UseCaching", UseCaching);
    f("DebugLogging", DebugLogging);
    f("isAd1", isAd1);
    f("isAd2", isAd2);
    f("isAd3", isAd3);
    f("isAd4", isAd4);
    f("isAd5", isAd5);
    f.method("ResetMainBanners", &CPX_Manager::ResetMainBanners);
    f.method("ResetBackscreenBanners", &CPX_Manager::ResetBackscreenBanners);
    f.method("UpdateInstalledPackages", &CPX_Manager::UpdateInstalledPackages);
    // Read-only, for the console's `call` (a script waits for the banners with them).
    f.method("Main_CPXReady", &CPX_Manager::Main_CPXReady);
    f.method("Backscreen_CPXReady", &CPX_Manager::Backscreen_CPXReady);
    f.method("MainLastUpdated", &CPX_Manager::MainLastUpdated);
    f.method("BackscreenLastUpdated", &CPX_Manager::BackscreenLastUpdated);
    f.property("Main_BannerURLs", &CPX_Manager::Main_BannerURLs);
    f.property("Main_BannerImageURLs", &CPX_Manager::Main_BannerImageURLs);
    f.property("Backscreen_BannerURLs", &CPX_Manager::Backscreen_BannerURLs);
    f.property("Backscreen_BannerImageURLs", &CPX_Manager::Backscreen_BannerImageURLs);
    f.property("InstalledApps", &CPX_Manager::InstalledApps);
}
