// Reading files, and the one rule for asset paths.
//
// Every loader that is handed a path to something under the assets folder
// (scene names, templates, includes, meshes, textures, materials, sounds)
// checks it with checkAssetPath before it opens anything, and reads with
// readFile, so the rule and the error wording are the same everywhere:
//
//   if (Status inside = files::checkAssetPath(path); !inside) return inside;
//   Result<std::string> text = files::readFile(settings::assetPath(path));
//   if (!text) return Status::fail(text.code(), "Mesh: " + text.error());
#pragma once

#include "platform/core/status.h"

#include <string>
#include <string_view>

namespace platform::files {

// Ok when `path` names something inside the assets folder: not empty, relative
// (no root), without a ".." step and without a NUL byte. Otherwise Code::RefusedPath
// and the reason (a path that escapes "lies outside the assets folder", and it says how).
[[nodiscard]] Status checkAssetPath(std::string_view path);
[[nodiscard]] inline bool isInsideAssets(std::string_view path) { return checkAssetPath(path).isOk(); }

// The whole file as bytes; the reason (the system's) when it cannot be read:
// Code::NotFound when nothing is there, Code::Io for any other failure (no
// permission, a folder, a read error).
[[nodiscard]] Result<std::string> readFile(const std::string& file);

// Writes `bytes` as the whole of `path`, so that a reader sees the old file or the new
// one and never a part: a fresh temporary file in the same folder (made with
// O_CREAT|O_EXCL|O_NOFOLLOW, so nothing planted there is followed or reused), written,
// flushed to disk, then renamed over `path`. Code::Io with the system's reason when any
// step fails (the temporary file is then removed and `path` left as it was).
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace platform::files
