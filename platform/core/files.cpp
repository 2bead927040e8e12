#include "platform/core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace platform::files {

Status checkAssetPath(std::string_view path) {
    if (path.empty()) return Status::fail(Code::RefusedPath, "an empty path names no asset");
    // Opening goes by the C string, which a NUL would cut short at some other file.
    if (path.find('\0') != std::string_view::npos)
        return Status::fail(Code::RefusedPath, "a path with a NUL byte lies outside the assets folder");
    const std::string text(path);
    const std::filesystem::path p(text);
    if (p.has_root_path())
        return Status::fail(Code::RefusedPath, "\"" + text + "\" lies outside the assets folder (an absolute path)");
    for (const std::filesystem::path& part : p)
        if (part == "..")
            return Status::fail(Code::RefusedPath, "\"" + text + "\" lies outside the assets folder (a \"..\" step)");
    return Status::ok();
}

namespace {
Status cannotRead(const std::string& file, int err) {
    return Status::fail(err == ENOENT ? Code::NotFound : Code::Io, "cannot read \"" + file + "\": " + std::strerror(err));
}
}  // namespace

Result<std::string> readFile(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return cannotRead(file, errno);
    std::string out;
    char buf[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // A folder opens but does not read (EISDIR): an error, not an empty file.
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) return cannotRead(file, err);
    return out;
}

}  // namespace platform::files

// ---------------------------------------------------------------- writing

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

Status cannotWrite(const std::string& file, int err) {
    return Status::fail(Code::Io, "cannot write \"" + file + "\": " + std::strerror(err));
}

// Every byte to `fd`; false with errno set on the first failure (EINTR is retried).
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// A character device named as the output (/dev/null, a terminal): written into as it is,
// without waiting on it.
Status writeDevice(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return cannotWrite(path, errno);
    const bool wrote = writeAll(fd, bytes);
    const int err = errno;
    ::close(fd);
    return wrote ? Status::ok() : cannotWrite(path, err);
}

// A name for the temporary file no other writer picks: the process, a count and the clock.
std::string temporaryName(const std::string& folder, const std::string& base) {
    static std::atomic<unsigned> count{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^
                                   (static_cast<unsigned long long>(now) * 0x9E3779B97F4A7C15ull) ^ count++;
    char hex[20];
    std::snprintf(hex, sizeof hex, "%08llx", mix & 0xffffffffull);
    // The base is cut so the name stays within a file name's 255 bytes.
    return folder + "." + base.substr(0, 200) + "." + hex + ".tmp";
}

// Renames the finished temporary file onto the path; with `keep`, only where nothing is.
bool moveIntoPlace(const std::string& from, const std::string& to, bool keep) {
    if (!keep) return ::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link is taken only where nothing is.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view bytes, Existing existing) {
    if (path.empty()) return Status::fail(Code::RefusedPath, "an empty path names no file");
    if (path.find('\0') != std::string::npos) return Status::fail(Code::RefusedPath, "a path with a NUL byte");
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return Status::fail(Code::RefusedPath, "\"" + path + "\" names a folder, not a file");

    struct stat at {};
    if (::lstat(path.c_str(), &at) == 0) {
        if (existing == Existing::Keep) return cannotWrite(path, EEXIST);
        if (S_ISDIR(at.st_mode)) return cannotWrite(path, EISDIR);
        if (S_ISCHR(at.st_mode)) return writeDevice(path, bytes);
        if (S_ISBLK(at.st_mode) || S_ISSOCK(at.st_mode))
            return Status::fail(Code::RefusedPath, "\"" + path + "\" is a device or socket, not a file");
    }

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporaryName(folder, base);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return cannotWrite(path, errno);
    }
    if (fd < 0) return cannotWrite(path, EEXIST);
    // Whole and on the disk before it takes the name, so the name never holds part of it.
    const bool wrote = writeAll(fd, bytes) && ::fsync(fd) == 0;
    int err = errno;
    const bool closed = ::close(fd) == 0;
    if (wrote && !closed) err = errno;
    if (!wrote || !closed || !moveIntoPlace(temp, path, existing == Existing::Keep)) {
        if (wrote && closed) err = errno;
        ::unlink(temp.c_str());
        return cannotWrite(path, err);
    }
    // The new name on the disk too (best effort: some file systems refuse a folder's sync).
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Status::ok();
}

}  // namespace platform::files
