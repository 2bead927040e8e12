#include "platform/core/settings.h"

#include "platform/core/log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

// The source tree's assets folder, compiled in: what a program run from its build folder reads.
#ifndef KB_DEFAULT_ASSETS_DIR
#define KB_DEFAULT_ASSETS_DIR "assets"
#endif
// Where an install puts the assets, from the folder it puts the program in (bin/ -> share/kerbside).
#ifndef KB_INSTALLED_ASSETS_DIR
#define KB_INSTALLED_ASSETS_DIR "../share/kerbside"
#endif

namespace platform::settings {
namespace {

nlohmann::json& root() {
    static nlohmann::json j = nlohmann::json::object();
    return j;
}

nlohmann::json::json_pointer pointerFor(std::string_view key) {
    std::string p;
    size_t start = 0;
    while (start <= key.size()) {
        size_t dot = key.find('.', start);
        if (dot == std::string_view::npos) dot = key.size();
        p += '/';
        p += key.substr(start, dot - start);
        start = dot + 1;
    }
    return nlohmann::json::json_pointer(p);
}

const nlohmann::json* find(std::string_view key) {
    try {
        const auto ptr = pointerFor(key);
        if (!root().contains(ptr)) return nullptr;
        return &root().at(ptr);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void merge(nlohmann::json& into, const nlohmann::json& from) {
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (it->is_object() && into.contains(it.key()) && into[it.key()].is_object())
            merge(into[it.key()], *it);
        else
            into[it.key()] = *it;
    }
}

// A folder as an absolute path without "." or ".." steps or a closing slash, so that paths
// made from it mean the same wherever the program goes on to look.
std::string absoluteFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(dir, ec);
    std::string s = (ec ? dir : abs).lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The assets of an installed tree: KB_INSTALLED_ASSETS_DIR from the program's own folder, when
// a settings.json is there. Empty for a program in its build folder, which has none beside it.
std::string installedAssets() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    const std::filesystem::path dir = exe.parent_path() / KB_INSTALLED_ASSETS_DIR;
    if (!std::filesystem::is_regular_file(dir / "settings.json", ec)) return {};
    return absoluteFolder(dir);
}

// KB_ASSETS when set (a relative one taken from the folder the program started in), else the
// installed tree's, else the source tree's. `--assets` replaces it through setAssetsDir.
std::string& assets() {
    static std::string dir = [] {
        if (const char* env = std::getenv("KB_ASSETS"); env && *env) return absoluteFolder(env);
        if (std::string installed = installedAssets(); !installed.empty()) return installed;
        return std::string(KB_DEFAULT_ASSETS_DIR);
    }();
    return dir;
}

// The refusal of a file or an override: logged (the game goes on with what it had), and answered.
Status refuse(Code code, std::string why) {
    log::error(why);
    return Status::fail(code, std::move(why));
}

}  // namespace

Status load(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::error_code ec;
        return refuse(std::filesystem::exists(path, ec) ? Code::Io : Code::NotFound, "settings: cannot open " + path);
    }
    try {
        nlohmann::json j = nlohmann::json::parse(in);
        if (!j.is_object()) return refuse(Code::BadData, "settings: " + path + " is not a JSON object");
        merge(root(), j);
        return Status::ok();
    } catch (const std::exception& e) {
        return refuse(Code::BadData, "settings: " + path + ": " + e.what());
    }
}

Status override(std::string_view assignment) {
    const size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return refuse(Code::BadData, "settings: expected key=value, got " + std::string(assignment));
    const std::string_view key = assignment.substr(0, eq);
    const std::string value(assignment.substr(eq + 1));
    nlohmann::json v = nlohmann::json::parse(value, nullptr, false);
    if (v.is_discarded()) v = value;
    try {
        root()[pointerFor(key)] = v;
    } catch (const std::exception& e) {
        return refuse(Code::BadData, "settings: cannot set " + std::string(key) + ": " + e.what());
    }
    return Status::ok();
}

void clear() { root() = nlohmann::json::object(); }

std::string getString(std::string_view key, std::string_view fallback) {
    const auto* v = find(key);
    if (v && v->is_string()) return v->get<std::string>();
    if (v && v->is_number()) return v->dump();
    return std::string(fallback);
}

double getNumber(std::string_view key, double fallback) {
    const auto* v = find(key);
    if (v && v->is_number()) return v->get<double>();
    if (v && v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    return fallback;
}

bool getBool(std::string_view key, bool fallback) {
    const auto* v = find(key);
    if (v && v->is_boolean()) return v->get<bool>();
    if (v && v->is_number()) return v->get<double>() != 0.0;
    return fallback;
}

bool has(std::string_view key) { return find(key) != nullptr; }

void setString(std::string_view key, std::string_view value) { root()[pointerFor(key)] = std::string(value); }
void setNumber(std::string_view key, double value) { root()[pointerFor(key)] = value; }
void setBool(std::string_view key, bool value) { root()[pointerFor(key)] = value; }

const std::string& assetsDir() { return assets(); }
void setAssetsDir(std::string dir) { assets() = std::move(dir); }
std::string assetPath(std::string_view relative) { return assets() + "/" + std::string(relative); }

}  // namespace platform::settings
