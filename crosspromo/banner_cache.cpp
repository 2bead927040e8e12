#include "crosspromo/banner_cache.h"

#include "platform/core/settings.h"
#include "platform/device/device.h"

#include <charconv>
#include <fstream>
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

bool plainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!plainChar(c)) return false;
    return true;
}

std::string folder() {
    std::string dir = platform::settings::getString("crossPromo.cacheDir");
    if (dir.empty()) dir = platform::device::cacheDir() + "/banners";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return {};
    return dir;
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

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (out) out.close();
        if (out) return true;
    }
    std::error_code ec;
    fs::remove(path, ec);
    error = "cannot write " + path;
    return false;
}

bool touch(const std::string& path, std::string& error) {
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

CleanResult cleanOld(const std::string& dir, fs::file_time_type now) {
    CleanResult r;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
        r.error = "cannot list " + dir + ": " + ec.message();
        return r;
    }
    std::vector<fs::path> old;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        ++r.listed;
        auto written = it->last_write_time(fe);
        if (fe) continue;
        if (!(written + kMaxAge > now)) old.push_back(it->path());
    }
    for (const fs::path& p : old) {
        std::error_code de;
        if (!fs::remove(p, de) || de) {
            r.error = "cannot delete " + p.string() + (de ? ": " + de.message() : "");
            return r;
        }
        ++r.deleted;
    }
    return r;
}

}  // namespace crosspromo::cache
