#include "platform/core/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Closes the descriptor whatever way the read ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::string> readFile(const std::string& file, size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO with no writer, or some devices, would wait for good.
    Fd f{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (f.fd < 0) return cannotRead(file, errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return cannotRead(file, errno);
    // A folder opens but does not read: an error, not an empty file (as the system says it).
    if (S_ISDIR(st.st_mode)) return cannotRead(file, EISDIR);
    if (!S_ISREG(st.st_mode))
        return Status::fail(Code::RefusedPath, "cannot read \"" + file + "\": " + kindOf(st.st_mode) +
                                                   ", not a regular file");
    if (uint64_t(st.st_size) > uint64_t(maxBytes))
        return Status::fail(Code::OutOfRange, "cannot read \"" + file + "\": " + std::to_string(st.st_size) +
                                                  " bytes, more than " + std::to_string(maxBytes));
    std::string out;
    out.reserve(size_t(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cannotRead(file, errno);
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (out.size() + size_t(n) > maxBytes)
            return Status::fail(Code::OutOfRange, "cannot read \"" + file + "\": more than " +
                                                      std::to_string(maxBytes) + " bytes");
        out.append(buf, size_t(n));
    }
    return out;
}

bool isRegularFile(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status touch(const std::string& path) {
    // Times "now"; AT_SYMLINK_NOFOLLOW: a link's own time, never its target's.
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0)
        return Status::fail(Code::Io, std::strerror(errno));
    return Status::ok();
}

namespace {

constexpr std::string_view kNewMark = ".new-";
constexpr size_t kSuffixLength = 6;

bool suffixChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Six letters or digits, different at each call and in each process.
std::string suffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (++counter << 40);
    // splitmix64's finaliser spreads the bits.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const char* kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (size_t i = 0; i < kSuffixLength; ++i, x /= 36) s.push_back(kChars[x % 36]);
    return s;
}


}  // namespace

bool isReplaceLeftover(std::string_view name, std::string_view* target) {
    if (name.size() < 1 + 1 + kNewMark.size() + kSuffixLength || name[0] != '.') return false;
    const std::string_view tail = name.substr(name.size() - kSuffixLength);
    for (char c : tail)
        if (!suffixChar(c)) return false;
    const std::string_view mark = name.substr(name.size() - kSuffixLength - kNewMark.size(), kNewMark.size());
    if (mark != kNewMark) return false;
    if (target) *target = name.substr(1, name.size() - 1 - kNewMark.size() - kSuffixLength);
    return true;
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

// A name for the temporary file no other writer picks, "." + the name + ".new-" + six letters
// or digits (isReplaceLeftover knows it); the name is cut so it stays within 255 bytes.
std::string temporaryName(const std::string& folder, const std::string& base) {
    return folder + "." + base.substr(0, 200) + std::string(kNewMark) + suffix();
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
