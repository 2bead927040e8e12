// The device's calls, the same on every system; what differs per system is asked of the
// seam's headers (open_url.h, folders.h, memory.h), each with its system's own file.
#include "platform/device/device.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/device/folders.h"
#include "platform/device/memory.h"
#include "platform/device/open_url.h"
#include "platform/scene/scene.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace platform::device {

// Answers what the game asks of its machine by trying sources in order: a setting that is held,
// then what SDL or the `system::` calls report, then a constant. Choices made while running sit in
// one shared State, written by the setters and read back by the getters. openURL passes each
// address through acceptable() before it records, logs or opens it. The folder calls forward to
// the system, but a folder given to setDataDir takes the place of the data one.
const settings::Declare kSettings{
    settings::stringKey("device.storeScheme", "", "the store's address scheme opened beside http and https (market)"),
    settings::floatKey("device.dpi", 96, 1, 10000, "dots per inch of the screen").unsetUntilGiven("the display's, else 96"),
    settings::intKey("device.coreCacheBytes", 1 << 20, 1, 1000000000000, "bytes of one core's second-level cache")
        .unsetUntilGiven("the system's level 2 cache"),
};

namespace {

struct State {
    std::string lastURL;
    bool opener = false;
    int sleepTimeout = kSystemSetting;
    // -1 until setGraphicsTier is called; its clamp to 0..2 keeps a reported tier from looking
    // unset.
    int rendererTier = -1;
    std::string dataDir;
};

State& state() {
    static State s;
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Taken as unsigned char because tolower is undefined for the negative values a plain char may
    // hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The scheme of an address, lower case, or "" when it has none.
std::string schemeOf(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        // A '/' before the colon ends the search: "host/a:80" has no scheme, while "localhost:80"
        // yields "localhost", which acceptable() then judges.
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c))) return {};
    }
    return lower(url.substr(0, colon));
}

bool hasOnlyPrintable(std::string_view url) {
    return std::all_of(url.begin(), url.end(), [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass, so UTF-8 text is let through.
        return c > 0x20 && c != 0x7f;
    });
}

// Refuses anything but web addresses and the configured store scheme: an address
// too long is Code::OutOfRange, anything else the device may not open Code::RefusedPath.
Status acceptable(std::string_view url) {
    auto refused = [](std::string why) { return Status::fail(Code::RefusedPath, std::move(why)); };
    if (url.empty()) return refused("empty address");
    if (url.size() > 4096) return Status::fail(Code::OutOfRange, "address too long");
    if (!hasOnlyPrintable(url)) return refused("address contains spaces or control characters");
    std::string scheme = schemeOf(url);
    std::string rest(url.substr(scheme.size()));
    if (scheme == "http" || scheme == "https") {
        if (!startsWith(rest, "://") || rest.size() <= 3 || rest[3] == '/') return refused("web address without a host");
        return Status::ok();
    }
    std::string store = lower(settings::getString("device.storeScheme"));
    // An empty setting must not match, or an address without a scheme would equal it. "market:"
    // alone is refused, since its rest is only the colon.
    if (!store.empty() && scheme == store && rest.size() > 1) return Status::ok();
    return refused(scheme.empty() ? "address without a scheme" : "scheme \"" + scheme + "\" is not allowed");
}

}  // namespace

Status openURL(std::string_view url) {
    if (Status accepted = acceptable(url); !accepted) {
        // The quote is cut to 200 bytes, as a refused address can be of any length.
        const Status refused = accepted.withContext("device: refused to open \"" + std::string(url.substr(0, 200)) + "\"");
        log::error(refused.error());
        return refused;
    }
    State& s = state();
    // Copied before assigning, so `url` may be a view of lastOpenedURL() itself; from here on only
    // s.lastURL is read.
    s.lastURL = std::string(url);
    log::info("device: open URL " + s.lastURL);
    if (s.opener && hasDisplay()) system::openWithSystem(s.lastURL);
    return Status::ok();
}

const std::string& lastOpenedURL() { return state().lastURL; }
void clearLastOpenedURL() { state().lastURL.clear(); }
void setOpenerEnabled(bool on) { state().opener = on; }
bool openerEnabled() { return state().opener; }

void quit() {
    if (Engine* e = Engine::current()) e->requestQuit();
}

void setSleepTimeout(int seconds) {
    // Kept even before video is up, when the screen saver is left alone. Later, any value but
    // kNeverSleep enables it, and the seconds are not passed to SDL.
    state().sleepTimeout = seconds;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        if (seconds == kNeverSleep) SDL_DisableScreenSaver();
        else SDL_EnableScreenSaver();
    }
}

int sleepTimeout() { return state().sleepTimeout; }

float dpi() {
    // has() is asked first: getFloat alone would answer the declared 96 and hide the display's
    // density.
    if (settings::has("device.dpi")) return float(settings::getFloat("device.dpi"));
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        float ddpi = 0;
        if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) return ddpi;
    }
    return 96.0f;
}

size_t coreCacheBytes() {
    if (settings::has("device.coreCacheBytes")) return size_t(settings::getInt("device.coreCacheBytes"));
    const size_t l2 = system::coreCacheBytes();
    // 0 from the system counts as unknown and gives 1048576 bytes.
    return l2 > 0 ? l2 : size_t(1) << 20;
}

size_t backWithHugePages(const void* begin, size_t bytes) { return system::backWithHugePages(begin, bytes); }

int graphicsTier() {
    if (settings::has("device.graphicsTier")) return int(settings::getInt("device.graphicsTier"));
    return state().rendererTier >= 0 ? state().rendererTier : 2;
}

void setGraphicsTier(int tier) { state().rendererTier = std::clamp(tier, 0, 2); }

bool hasDisplay() { return system::hasDisplay(); }

std::string dataDir() {
    State& s = state();
    // An empty string means no folder was chosen, so setDataDir("") returns to the system's.
    if (!s.dataDir.empty()) return s.dataDir;
    return system::folder(system::Folder::Data, "saved progress (name a folder with --data-dir)");
}

std::string cacheDir() { return system::folder(system::Folder::Cache, "cache"); }
std::string stateDir() { return system::folder(system::Folder::State, "log file"); }
std::string configDir() { return system::folder(system::Folder::Config, "player's options (nothing chosen is kept)"); }
std::string cacheDirInputs() { return system::folderInputs(system::Folder::Cache); }
std::string shownPath(const std::string& path) { return system::shownPath(path); }

void setDataDir(std::string dir) {
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // A failure is only logged; the path is still stored and dataDir() returns it.
        if (ec) log::error("device: cannot create " + dir + ": " + ec.message());
    }
    state().dataDir = std::move(dir);
}

Result<std::string> picturesDir() { return system::picturesFolder(); }

}  // namespace platform::device
