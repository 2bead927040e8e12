// The game's folders on a Linux desktop: the XDG base directories ($XDG_DATA_HOME and the
// rest, defaulting under $HOME) and the pictures folder as xdg-user-dirs names it.
#include "platform/device/folders.h"

#include "platform/core/files.h"
#include "platform/core/log.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::device::system {

namespace {

struct XdgFolder {
    const char* var;
    const char* fallback;   // under $HOME
};

XdgFolder xdg(Folder which) {
    switch (which) {
    case Folder::Data: return {"XDG_DATA_HOME", ".local/share"};
    case Folder::Cache: return {"XDG_CACHE_HOME", ".cache"};
    case Folder::State: return {"XDG_STATE_HOME", ".local/state"};
    case Folder::Config: break;
    }
    return {"XDG_CONFIG_HOME", ".config"};
}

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

// $VAR/kerbside, or $HOME/<fallback>/kerbside; created on the way. Empty, with an error
// line, when neither names an absolute folder: guessing one (a shared temporary folder)
// would put the player's progress where any other user can read or replace it.
std::string folder(Folder which, const char* what) {
    const XdgFolder f = xdg(which);
    const char* v = std::getenv(f.var);
    const char* h = std::getenv("HOME");
    std::filesystem::path base;
    if (v && *v && v[0] == '/') base = v;
    else if (h && *h && h[0] == '/') base = std::filesystem::path(h) / f.fallback;
    else {
        log::error(std::string("device: neither $") + f.var + " nor $HOME names an absolute folder; cannot place the " +
                   what);
        return {};
    }
    std::filesystem::path dir = base / "kerbside";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) log::error("device: cannot create " + dir.string() + ": " + ec.message());
    return dir.string();
}

Result<std::string> picturesFolder() {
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

std::string folderInputs(Folder which) {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::string("=") + v : std::string("unset");
    };
    return env(xdg(which).var) + '\0' + env("HOME");
}

std::string shownPath(const std::string& path) {
    const char* home = std::getenv("HOME");
    const std::string h = home && home[0] == '/' ? std::string(home) : std::string();
    if (h.size() > 1 && path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
        return "~" + path.substr(h.size());
    return path;
}

}  // namespace platform::device::system
