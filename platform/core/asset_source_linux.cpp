// Assets on the desktop: the assets folder is a folder on disk, so an asset is read as any
// file is, through files::readFile (regular files only, never a wait on a FIFO).
#include "platform/core/asset_source.h"

#include "platform/core/settings.h"

#include <filesystem>
#include <system_error>

// The source tree's assets folder, compiled in: what a program run from its build folder reads.
#ifndef KB_DEFAULT_ASSETS_DIR
#define KB_DEFAULT_ASSETS_DIR "assets"
#endif
// Where an install puts the assets, from the folder it puts the program in (bin/ -> share/kerbside).
#ifndef KB_INSTALLED_ASSETS_DIR
#define KB_INSTALLED_ASSETS_DIR "../share/kerbside"
#endif

namespace platform::assets {

namespace {

// A folder made absolute and normal once, without a trailing slash.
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

}  // namespace

std::string systemFontFolder() { return "/usr/share/fonts/truetype"; }

std::string defaultFolder() {
    if (std::string installed = installedAssets(); !installed.empty()) return installed;
    return std::string(KB_DEFAULT_ASSETS_DIR);
}

Result<std::string> read(std::string_view relative, size_t maxBytes) {
    if (Status inside = files::checkAssetPath(relative); !inside) return inside;
    return files::readFile(settings::assetPath(relative), maxBytes);
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) { return files::readFile(path, maxBytes); }

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace platform::assets
