// Where the game's assets are read from. On the desktop (asset_source_linux.cpp) that is the
// assets folder on disk (settings::assetsDir); an Android build reads them from its package
// through SDL_RWops (docs/android.md). Every loader of an asset (scenes, templates, meshes,
// textures, materials, sounds, nav meshes, the shipped settings, the window icon) reads
// through these calls, so the source can change without touching a loader.
#pragma once

#include "platform/core/files.h"
#include "platform/core/status.h"

#include <string>
#include <string_view>

namespace platform::assets {

// The asset at `relative` inside the assets folder, whole; errors as files::readFile's, and
// a path checkAssetPath refuses is refused with its reason (Code::RefusedPath).
[[nodiscard]] Result<std::string> read(std::string_view relative, size_t maxBytes = files::kNoLimit);

// A file named by its full path, as settings::assetPath makes them: one inside the assets
// folder is read from the asset source, any other (a test's fixture, a tool's output) from
// disk as files::readFile reads it.
[[nodiscard]] Result<std::string> readFile(const std::string& path, size_t maxBytes = files::kNoLimit);

// Whether a regular file is at `path` (inside the assets folder: an asset there).
[[nodiscard]] bool isFile(const std::string& path);

// The assets folder when neither --assets nor $KB_ASSETS names one (settings::assetsDir):
// on the desktop an installed tree's (share/kerbside beside the program's bin/, when a
// settings.json is there), else the source tree's, compiled in. Absolute.
[[nodiscard]] std::string defaultFolder();

// The folder the UI's fonts are looked for in when the setting "ui.fontDir" names none: on the
// desktop the system's TrueType folder, /usr/share/fonts/truetype (Debian's fonts-roboto-unhinted
// and fonts-dejavu-core put their faces under it).
[[nodiscard]] std::string systemFontFolder();

}  // namespace platform::assets
