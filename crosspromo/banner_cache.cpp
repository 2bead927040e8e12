/*
 * Names, places and expires the banner image files kept on disk. An image address is split into
 * identity and timestamp, which together make the file name, and folder() supplies a directory
 * that is marked as the cache's own. One name rule, cacheFileName, decides both whether an
 * unmarked folder may be adopted and which files cleanOld may delete, so a change to fileName must
 * keep its results within that rule. The only state held between calls is the last refusal of a
 * folder.
 */
#include "crosspromo/banner_cache.h"

#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace crosspromo::cache {

namespace {

const platform::settings::Declare kSettings{
    platform::settings::stringKey("crossPromo.cacheDir", "", "folder of the cached banners; empty: $XDG_CACHE_HOME/kerbside/banners"),
};

bool plainChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Other characters are dropped, not replaced, and the cap counts only those kept.
std::string keepPlain(std::string_view s, size_t cap) {
    std::string out;
    for (char c : s)
        if (plainChar(c) && out.size() < cap) out.push_back(c);
    return out;
}

}  // namespace

ImageAddress parseAddress(std::string_view address) {
    ImageAddress a;
    size_t from = 0;
    for (;;) {
        size_t q = address.find('?', from);
        a.parts.emplace_back(address.substr(from, q == std::string_view::npos ? std::string_view::npos : q - from));
        if (q == std::string_view::npos) break;
        from = q + 1;
    }
    a.identity = a.parts[0];
    if (a.parts.size() > 1) {
        const std::string& t = a.parts[1];
        int32_t v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole part must be a number that fits 32 bits; "17a", an empty part or an
        // overflowing value leaves the timestamp as it was initialised.
        if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) a.timestamp = v;
    }
    return a;
}

FileName fileName(std::string_view identity, int32_t timestamp) {
    size_t slash = identity.rfind('/');
    std::string_view last = slash == std::string_view::npos ? identity : identity.substr(slash + 1);
    size_t dot = last.rfind('.');
    FileName f;
    if (dot == std::string_view::npos) {
        f.name = keepPlain(last, 100);
    } else {
        f.name = keepPlain(last.substr(0, dot), 100);
        f.extension = keepPlain(last.substr(dot), 16);
    }
    f.full = f.name + "_" + std::to_string(timestamp) + f.extension;
    return f;
}

// With no slash and no "." or "..", an accepted name is a single entry of the folder it is joined
// to.
bool plainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!plainChar(c)) return false;
    return true;
}

namespace {

// name + "_" + a 32-bit int written as std::to_string writes it, name at most 100 characters.
bool stemAndStamp(std::string_view s) {
    // The last underscore is the separator, since the name may hold others: "a_b_17" is "a_b" and
    // 17.
    const size_t under = s.rfind('_');
    if (under == std::string_view::npos || under > 100) return false;
    const std::string_view stamp = s.substr(under + 1);
    int32_t v = 0;
    auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), v);
    // Writing the number back and comparing rejects forms the cache never produces, such as "007"
    // or "-0".
    return ec == std::errc() && end == stamp.data() + stamp.size() && std::to_string(v) == stamp;
}

// The marker's text: the tag's signature, then what the folder is and what is deleted in it.
constexpr const char* kMarkerOwner = "# This file is a cache directory tag: Kerbside's banner cache.";
// marked() looks for the first two lines of this text, so changing either makes folders already
// marked unrecognised.
std::string markerText() {
    return std::string(kMarkerSignature) + "\n" + kMarkerOwner +
           "\n# Files named as its banners are deleted here 30 days after their last use.\n"
           "# For information about cache directory tags, see https://bford.info/cachedir/\n";
}

// The first entry of `dir` the cache did not write ("" when there is none; a marker of
// some other program's cache is one), or in `listError` why the folder cannot be listed.
std::string foreignEntry(const std::string& dir, std::string& listError) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code se;
        // The entry's own status is read without following links; if that fails it is neither file
        // nor link, and the entry counts as foreign.
        const fs::file_status st = it->symlink_status(se);
        // A link of a banner's name is the cache's to replace; it is never followed.
        if ((fs::is_regular_file(st) || fs::is_symlink(st)) && cacheFileName(name)) continue;
        return name;
    }
    if (ec) listError = "cannot list the folder " + dir + ": " + ec.message();
    return {};
}

// The folder in use, or the reason there is none (Code::Unavailable: the device has said why).
platform::Result<std::string> resolveFolder(const std::string& configured) {
    using platform::Code;
    using platform::Status;
    std::string dir = configured;
    if (dir.empty()) {
        const std::string base = platform::device::cacheDir();   // says itself when there is none
        if (base.empty()) return Status::fail(Code::Unavailable, "no cache folder");
        dir = base + "/banners";
    }
    std::error_code ec;
    // Noted before creation, because only a folder that was already there needs its contents
    // examined.
    const bool existed = fs::exists(fs::symlink_status(dir, ec)) && fs::exists(dir, ec);
    if (!existed) {
        fs::create_directories(dir, ec);
        if (ec) return Status::fail(Code::Io, "cannot create the folder " + dir + ": " + ec.message());
    }
    if (!fs::is_directory(dir, ec)) return Status::fail(Code::Io, dir + " is not a folder");
    if (marked(dir)) return dir;
    // An unmarked folder is adopted only if it is empty or holds nothing but banner-like names. In
    // a folder of pictures "photo_1.jpg" would pass for a banner and later be deleted, but a
    // "notes.txt" beside it gets the folder refused.
    if (existed) {
        std::string listError;
        const std::string other = foreignEntry(dir, listError);
        if (!listError.empty()) return Status::fail(Code::Io, listError);
        if (!other.empty())
            return Status::fail(Code::RefusedPath, "the folder " + dir + " holds \"" + other +
                                                       "\", which is not a banner, and no " + kMarkerName +
                                                       " marking it a banner cache; it is not used as one");
    }
    // Marking comes before the folder is handed out, so later calls stop at marked() and skip the
    // scan.
    if (Status m = platform::files::writeFileAtomic(dir + "/" + kMarkerName, markerText()); !m)
        return m.withContext("cannot mark " + dir + " as the banner cache");
    return dir;
}

// The last refusal, so that each reason is one line: what it was asked for (the setting, the
// variables the default comes from, the folder's own change time) and whether it was refused.
struct LastAnswer {
    std::string key;
    bool refused = false;
};

std::string askedFor(const std::string& configured) {
    std::string key = configured + '\0' + platform::device::cacheDirInputs();
    std::error_code ec;
    // Adding or removing an entry changes the folder's time and so the key, which lets a refused
    // folder be tried again once its foreign file is gone. A folder that does not exist adds
    // nothing.
    if (!configured.empty())
        if (const fs::file_time_type changed = fs::last_write_time(configured, ec); !ec)
            key += '\0' + std::to_string(changed.time_since_epoch().count());
    return key;
}

}  // namespace

bool cacheFileName(std::string_view name) {
    if (name.size() > 160 || !plainFileName(name)) return false;
    // A leftover of an interrupted atomic write counts as the cache's if the file it was meant for
    // does. The target may not be a leftover itself, so the recursion goes one level deep.
    if (std::string_view target; platform::files::isReplaceLeftover(name, &target))
        return !platform::files::isReplaceLeftover(target) && cacheFileName(target);
    if (name.size() > 140) return false;
    const size_t dot = name.rfind('.');
    // The extension, dot included, is cut off first: "ab_17.png" is tested as "ab_17". A name
    // without an extension is tested whole below.
    if (dot != std::string_view::npos && name.size() - dot <= 16 && stemAndStamp(name.substr(0, dot))) return true;
    return stemAndStamp(name);
}

// The signature alone is not enough, as other programs' caches carry it too; the owner line must
// also be present. An unreadable marker counts as none.
bool marked(const std::string& dir) {
    platform::Result<std::string> text = platform::files::readFile(dir + "/" + kMarkerName, 4096);
    if (!text) return false;
    const std::string& t = *text;
    return t.rfind(kMarkerSignature, 0) == 0 && t.find(kMarkerOwner) != std::string::npos;
}

std::string folder() {
    const std::string configured = platform::settings::getString("crossPromo.cacheDir");
    static LastAnswer last;
    const std::string key = askedFor(configured);
    // Only refusals are remembered: the same question gets "" again without a second error line,
    // while an accepted folder is resolved anew on each call.
    if (last.refused && last.key == key) return {};
    platform::Result<std::string> dir = resolveFolder(configured);
    if (dir) {
        // Forgetting the old refusal lets the same problem be logged again if it returns after a
        // success.
        last = {};
        return *dir;
    }
    last = {key, true};
    if (dir.code() != platform::Code::Unavailable)   // the device has said why it has none
        platform::log::error("CPX cache: " + dir.error() + "; banners are fetched but not kept");
    return {};
}

std::string fileAddress(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (plainChar(char(c)) || c == '/' || c == '~') out.push_back(char(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

bool isCacheFile(const std::string& path) { return platform::files::isRegularFile(path); }

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const platform::Status written = platform::files::writeFileAtomic(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written) return true;
    error = written.error();
    return false;
}

// Renews the write time that cleanOld measures age by, so a banner's age counts from its last use,
// not its download.
bool touch(const std::string& path, std::string& error) {
    const platform::Status touched = platform::files::touch(path);
    if (touched) return true;
    error = touched.error();
    return false;
}

CleanResult cleanOld(const std::string& dir, fs::file_time_type now) {
    CleanResult r;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
        r.error = "cannot list " + dir + ": " + ec.message();
        return r;
    }
    // Paths are gathered first and deleted afterwards, so the folder does not change under the
    // iterator.
    std::vector<fs::path> old;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code fe;
        // The entry itself: a link is not a file the cache wrote, whatever it points at.
        if (!fs::is_regular_file(it->symlink_status(fe)) || !cacheFileName(it->path().filename().string())) continue;
        ++r.listed;
        auto written = it->last_write_time(fe);
        // A file whose time cannot be read is counted as listed but kept.
        if (fe) continue;
        // A file exactly kMaxAge old is deleted; one dated in the future stays.
        if (!(written + kMaxAge > now)) old.push_back(it->path());
    }
    for (const fs::path& p : old) {
        std::error_code de;
        // remove() also returns false, with no error code, when the file is already gone. Either
        // case ends the cleaning, with r.deleted counting those removed before it.
        if (!fs::remove(p, de) || de) {
            r.error = "cannot delete " + p.string() + (de ? ": " + de.message() : "");
            return r;
        }
        ++r.deleted;
    }
    return r;
}

}  // namespace crosspromo::cache
