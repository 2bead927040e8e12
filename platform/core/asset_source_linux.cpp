// Assets on the desktop: the assets folder is a folder on disk, so an asset is read as any
// file is, through files::readFile (regular files only, never a wait on a FIFO).
#include "platform/core/asset_source.h"

#include "platform/core/settings.h"

#include <filesystem>
#include <system_error>

namespace platform::assets {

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
