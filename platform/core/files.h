// Reading files, and the one rule for asset paths.
//
// Every loader that is handed a path to something under the assets folder
// (scene names, templates, includes, meshes, textures, materials, sounds)
// checks it with checkAssetPath before it opens anything, and reads with
// readFile, so the rule and the error wording are the same everywhere:
//
//   Result<std::string> text = files::readAsset("meshes/road.json");
//   if (!text) return Status::fail("Mesh: " + text.error());
#pragma once

#include "platform/core/status.h"

#include <string>
#include <string_view>

namespace platform::files {

// Ok when `path` names something inside the assets folder: not empty, relative
// (no root), without a ".." step and without a NUL byte. Otherwise the reason
// (a path that escapes "lies outside the assets folder", and it says how).
Status checkAssetPath(std::string_view path);
inline bool isInsideAssets(std::string_view path) { return checkAssetPath(path).isOk(); }

// The whole file as bytes; the reason (the system's) when it cannot be read.
Result<std::string> readFile(const std::string& file);

// checkAssetPath, then readFile of <assets folder>/<path>.
Result<std::string> readAsset(std::string_view path);

}  // namespace platform::files
