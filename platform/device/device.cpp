#include "platform/device/device.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scene.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

#if defined(__linux__) && !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25   // Linux 6.1 and later; older kernels refuse it
#endif

namespace platform::device {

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
    int rendererTier = -1;
    std::string dataDir;
    std::vector<pid_t> openers;   // started xdg-open processes not yet reaped
};

State& state() {
    static State s;
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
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
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c))) return {};
    }
    return lower(url.substr(0, colon));
}

bool hasOnlyPrintable(std::string_view url) {
    return std::all_of(url.begin(), url.end(), [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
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
    if (!store.empty() && scheme == store && rest.size() > 1) return Status::ok();
    return refused(scheme.empty() ? "address without a scheme" : "scheme \"" + scheme + "\" is not allowed");
}

void spawnOpener(const std::string& url) {
    // argv is built from the address as one argument: no shell sees it.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        log::error(std::string("device: cannot start xdg-open: ") + std::strerror(rc));
        return;
    }
    // xdg-open hands over to the browser and exits; it is reaped at a later
    // call, never waited for on the frame.
    state().openers.push_back(pid);
}

void reapOpeners() {
    auto& v = state().openers;
    v.erase(std::remove_if(v.begin(), v.end(), [](pid_t p) {
                int status = 0;
                return waitpid(p, &status, WNOHANG) != 0;
            }),
            v.end());
}

// $VAR/kerbside, or $HOME/<fallback>/kerbside; created on the way. Empty,
// with an error line, when neither names an absolute folder: guessing one
// (a shared temporary folder) would put the player's progress where any
// other user can read or replace it.
std::string xdgDir(const char* var, const char* fallback, const char* what) {
    const char* v = std::getenv(var);
    const char* h = std::getenv("HOME");
    std::filesystem::path base;
    if (v && *v && v[0] == '/') base = v;
    else if (h && *h && h[0] == '/') base = std::filesystem::path(h) / fallback;
    else {
        log::error(std::string("device: neither $") + var + " nor $HOME names an absolute folder; cannot place the " +
                   what);
        return {};
    }
    std::filesystem::path dir = base / "kerbside";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) log::error("device: cannot create " + dir.string() + ": " + ec.message());
    return dir.string();
}

}  // namespace

Status openURL(std::string_view url) {
    if (Status accepted = acceptable(url); !accepted) {
        const Status refused = accepted.withContext("device: refused to open \"" + std::string(url.substr(0, 200)) + "\"");
        log::error(refused.error());
        return refused;
    }
    State& s = state();
    reapOpeners();
    s.lastURL = std::string(url);
    log::info("device: open URL " + s.lastURL);
    if (s.opener && hasDisplay()) spawnOpener(s.lastURL);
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
    state().sleepTimeout = seconds;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        if (seconds == kNeverSleep) SDL_DisableScreenSaver();
        else SDL_EnableScreenSaver();
    }
}

int sleepTimeout() { return state().sleepTimeout; }

float dpi() {
    if (settings::has("device.dpi")) return float(settings::getFloat("device.dpi"));
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        float ddpi = 0;
        if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) return ddpi;
    }
    return 96.0f;
}

size_t coreCacheBytes() {
    if (settings::has("device.coreCacheBytes")) return size_t(settings::getInt("device.coreCacheBytes"));
    const long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return l2 > 0 ? size_t(l2) : size_t(1) << 20;
}

size_t backWithHugePages(const void* begin, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kBlock = uintptr_t(2) << 20;
    if (!begin || bytes == 0) return 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(kBlock - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + bytes - 1) & ~(kBlock - 1);
    size_t backed = 0;
    for (uintptr_t b = first; b <= last; b += kBlock) {
        void* p = reinterpret_cast<void*>(b);
        if (madvise(p, kBlock, MADV_HUGEPAGE) != 0) continue;
#if defined(MADV_COLLAPSE)
        if (madvise(p, kBlock, MADV_COLLAPSE) == 0) backed += kBlock;
#endif
    }
    return backed;
#else
    (void)begin;
    (void)bytes;
    return 0;
#endif
}

int graphicsTier() {
    if (settings::has("device.graphicsTier")) return int(settings::getInt("device.graphicsTier"));
    return state().rendererTier >= 0 ? state().rendererTier : 2;
}

void setGraphicsTier(int tier) { state().rendererTier = std::clamp(tier, 0, 2); }

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

std::string dataDir() {
    State& s = state();
    if (!s.dataDir.empty()) return s.dataDir;
    return xdgDir("XDG_DATA_HOME", ".local/share", "saved progress (name a folder with --data-dir)");
}

std::string cacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache", "cache"); }
std::string stateDir() { return xdgDir("XDG_STATE_HOME", ".local/state", "log file"); }
std::string configDir() { return xdgDir("XDG_CONFIG_HOME", ".config", "player's options (nothing chosen is kept)"); }

void setDataDir(std::string dir) {
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) log::error("device: cannot create " + dir + ": " + ec.message());
    }
    state().dataDir = std::move(dir);
}

}  // namespace platform::device

// ---------------------------------------------------------------- the pictures folder

#include "platform/core/files.h"

namespace platform::device {

namespace {

bool absolute(const char* v) { return v && v[0] == '/'; }

// XDG_PICTURES_DIR as the user-dirs.dirs text sets it, read as xdg-user-dirs reads it: a line
// `XDG_PICTURES_DIR="$HOME/..."` or `XDG_PICTURES_DIR="/..."`, backslashes escaping the next
// character; the last such line counts. "" when none (or it needs a $HOME that is not absolute).
std::string picturesFromUserDirs(const std::string& text, const char* home) {
    std::string found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        constexpr std::string_view kKey = "XDG_PICTURES_DIR";
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() != '"') continue;
        line.remove_prefix(1);
        std::string value;
        if (line.substr(0, 6) == "$HOME/") {
            if (!absolute(home)) continue;
            value = home;
            value += '/';
            line.remove_prefix(6);
        } else if (line.empty() || line.front() != '/') {
            continue;
        }
        for (size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        found = value;
    }
    return found;
}

}  // namespace

Result<std::string> picturesDir() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    if (const char* v = std::getenv("XDG_PICTURES_DIR"); absolute(v)) base = v;
    if (base.empty()) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        std::string file;
        if (absolute(config)) file = std::string(config) + "/user-dirs.dirs";
        else if (absolute(home)) file = std::string(home) + "/.config/user-dirs.dirs";
        if (!file.empty())
            if (Result<std::string> text = files::readFile(file); text) base = picturesFromUserDirs(*text, home);
    }
    if (base.empty() && absolute(home)) base = std::filesystem::path(home) / "Pictures";
    if (base.empty())
        return Status::fail(Code::Unavailable, "neither $XDG_PICTURES_DIR nor $HOME names an absolute folder, so "
                                               "there is no pictures folder to put it in");
    const std::filesystem::path dir = base / "Kerbside";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Status::fail(Code::Io, "cannot create " + dir.string() + ": " + ec.message());
    return dir.string();
}

}  // namespace platform::device
