// The disk half of the banner cache: where the files live, what they are called,
// and the clean-up of old ones. The memory half lives in CPX_Manager.
//
// The folder holds nothing but banner files ($XDG_CACHE_HOME/kerbside/banners, or
// the setting "crossPromo.cacheDir"), since the clean-up deletes every old file at
// its top level. File names come from addresses in the feed, so they are built from
// [A-Za-z0-9._-] only and can never name a path outside the folder.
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

// The cache folder (created when missing); "" when it cannot be made.
std::string folder();

// "file://" address of a local path, with unsafe characters percent-encoded.
std::string fileAddress(const std::string& path);

// Writes the bytes whole (removing a partial file on failure); false with `error`.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
// Sets the file's last-write time to now; false with `error` on an input/output failure.
bool touch(const std::string& path, std::string& error);

// Files older than this (by last-write time) are deleted by the clean-up.
inline constexpr std::chrono::hours kMaxAge{24 * 30};
struct CleanResult {
    int listed = 0;
    int deleted = 0;
    std::string error;   // the failure that ended the clean-up, "" when none
};
// Deletes every top-level regular file of `dir` whose last-write time plus 30 days is
// not after `now`. Subfolders are not entered. A file that cannot be deleted ends it.
CleanResult cleanOld(const std::string& dir, std::filesystem::file_time_type now);

}  // namespace crosspromo::cache
