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
// cache's marker, the player's options, screenshots) are written with
// writeFileAtomic, which never follows a link and leaves nothing partial behind.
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

// Sets the last-write time of `path` to now; a link's own time, never its target's.
// Code::Io with the system's reason ("No such file or directory") when it cannot.
[[nodiscard]] Status touch(const std::string& path);

// The name part of writeFileAtomic's new file before its rename: "." + the file's name
// + ".new-" + 6 letters or digits. A crash between the two leaves one of these.
[[nodiscard]] bool isReplaceLeftover(std::string_view name, std::string_view* target = nullptr);

}  // namespace platform::files

// ---------------------------------------------------------------- writing

namespace platform::files {

// What writeFileAtomic does with something already at the path.
enum class Existing { Replace, Keep };

// Writes `bytes` to `path`, whole or not at all. The bytes go into a new file beside it
// (".NAME.new-XXXXXX", created with O_CREAT|O_EXCL|O_NOFOLLOW and the umask's permissions),
// are flushed to the disk, and that file is renamed onto `path`. So a file, a symbolic link
// or a FIFO at the path is replaced, never followed or opened (a link's target is left as it
// was), and a write that fails on the way (a full disk, a size limit, a folder that went)
// leaves the path as it was and no temporary file behind. No folder is made.
// With Existing::Keep, whatever is at the path stays and the write fails (Code::Io), so a
// name can be taken only once (two writers never overwrite each other).
// A character device at the path (/dev/null, a terminal) is written into, never waited on.
// Refused with Code::RefusedPath: an empty path, one with a NUL, one that names a folder
// ("dir/", "dir/.."), a block device or socket at the path. Code::Io: a folder at the path,
// and every failure of the system's, with its reason (a missing folder, no permission, no
// space left).
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view bytes,
                                     Existing existing = Existing::Replace);

}  // namespace platform::files
