// The disk half of the banner cache: where the files live, what they are called,
// and the clean-up of old ones. The memory half lives in CPX_Manager.
//
// The folder is the cache's own ($XDG_CACHE_HOME/kerbside/banners, or the setting
// "crossPromo.cacheDir") and says so with a marker, a cache directory tag
// (CACHEDIR.TAG, https://bford.info/cachedir/) naming it a banner cache. The cache
// writes the marker when it makes the folder, or takes over a folder that holds
// nothing but banner files; a folder that holds anything else and no marker is
// refused (an error line; banners are then fetched but not kept). The clean-up
// deletes only files named as the cache names them. File names come from addresses
// in the feed, so they are built from [A-Za-z0-9._-] only and can never name a path
// outside the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace crosspromo::cache {

// An image address split at "?": identity (before the first "?") and timestamp (the
// second part read as a decimal 32-bit int; 0 when absent or not such a number).
struct ImageAddress {
    std::vector<std::string> parts;
    std::string identity;
    int32_t timestamp = 0;
};
ImageAddress parseAddress(std::string_view address);

// The cache file's name: name + "_" + timestamp + extension, from the identity's last
// "/" component (extension from its last "." on). Characters outside [A-Za-z0-9._-]
// are dropped and the name part is cut to 100 characters and the extension to 16, so
// any feed text gives a plain file name of at most 140 characters.
struct FileName {
    std::string name;        // without extension
    std::string extension;   // ".png", or ""
    std::string full;        // name + "_" + timestamp + extension
};
FileName fileName(std::string_view identity, int32_t timestamp);
// Whether `name` is a plain name the cache may use: non-empty, only [A-Za-z0-9._-],
// not "." or "..".
bool plainFileName(std::string_view name);

// Whether `name` is one the cache writes: a name fileName() gives (name + "_" + a
// decimal 32-bit int + extension), or the leftover of a write cut short.
bool cacheFileName(std::string_view name);

// The marker's name and the line that makes it this cache's.
inline constexpr const char* kMarkerName = "CACHEDIR.TAG";
inline constexpr const char* kMarkerSignature = "Signature: 8a477f597d28d172789f06886806bc55";
// Whether `dir` carries the cache's marker.
bool marked(const std::string& dir);

// The cache folder (created, with its marker, when missing); "" when there is none:
// no absolute $XDG_CACHE_HOME or $HOME (no folder is guessed), the folder cannot be
// made, or it holds other files and no marker. Each such reason is one error line,
// written once however often the folder is asked for.
std::string folder();

// "file://" address of a local path, with unsafe characters percent-encoded.
std::string fileAddress(const std::string& path);

// Whether a cache file stands at `path`: a regular file itself, not a link or a FIFO
// (those are replaced by the next write, never read).
bool isCacheFile(const std::string& path);

// Writes the bytes whole through a new file renamed into place: a link or anything
// else at `path` is replaced, never followed, and nothing partial stays; false with
// `error`.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
// Sets the file's last-write time to now (a link's own, never its target's); false
// with `error` on an input/output failure.
bool touch(const std::string& path, std::string& error);

// Files older than this (by last-write time) are deleted by the clean-up.
inline constexpr std::chrono::hours kMaxAge{24 * 30};
struct CleanResult {
    int listed = 0;
    int deleted = 0;
    std::string error;   // the failure that ended the clean-up, "" when none
};
// Deletes every top-level regular file of `dir` named as the cache names its files
// (cacheFileName) whose last-write time plus 30 days is not after `now`. Anything else
// (the marker, other files, links) stays, and subfolders are not entered. A file that
// cannot be deleted ends it.
CleanResult cleanOld(const std::string& dir, std::filesystem::file_time_type now);

}  // namespace crosspromo::cache
