// Reading and writing files, and the one rule for asset paths.
//
// Every loader that is handed a path to something under the assets folder
// (scene names, templates, includes, meshes, textures, materials, sounds)
// checks it with checkAssetPath before it opens anything, and reads with
// readFile, so the rule and the error wording are the same everywhere:
//
//   if (Status inside = files::checkAssetPath(path); !inside) return inside;
//   Result<std::string> text = files::readFile(settings::assetPath(path));
//   if (!text) return Status::fail(text.code(), "Mesh: " + text.error());
//
// Every file read for data is a regular file: the open never waits on a FIFO or
// a device, and one is refused. Files the game writes whole (cached banners, the
// cache's marker) are written with replaceFile, which never follows a link and
// leaves nothing partial behind.
#pragma once

#include "platform/core/status.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace platform::files {

// Ok when `path` names something inside the assets folder: not empty, relative
// (no root), without a ".." step and without a NUL byte. Otherwise Code::RefusedPath
// and the reason (a path that escapes "lies outside the assets folder", and it says how).
[[nodiscard]] Status checkAssetPath(std::string_view path);
[[nodiscard]] inline bool isInsideAssets(std::string_view path) { return checkAssetPath(path).isOk(); }

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The whole file as bytes; the reason (the system's) when it cannot be read:
// Code::NotFound when nothing is there, Code::RefusedPath for a FIFO, a device or
// a socket (opened without waiting, never read), Code::OutOfRange for a file
// larger than `maxBytes` (refused before reading), Code::Io for any other failure
// (no permission, a folder, a read error). A link is followed to its file.
[[nodiscard]] Result<std::string> readFile(const std::string& file, size_t maxBytes = kNoLimit);

// Whether `file` itself (a link is not followed) is a regular file.
[[nodiscard]] bool isRegularFile(const std::string& file);

// Writes `bytes` as `file`, whole or not at all: into a new file beside it (in the
// same folder, created exclusively and never through a link), then renamed over
// `file` (flushed to disk first). Whatever stood at `file` (a file, a link, a FIFO) is replaced, never
// opened or followed; on any failure (a full disk, a folder in the way) the new
// file is removed and `file` is as it was: Code::Io with the reason.
[[nodiscard]] Status replaceFile(const std::string& file, std::string_view bytes);

// The name part of replaceFile's new file before its rename: "." + the file's name
// + ".new-" + 6 letters or digits. A crash between the two leaves one of these.
[[nodiscard]] bool isReplaceLeftover(std::string_view name, std::string_view* target = nullptr);

}  // namespace platform::files
