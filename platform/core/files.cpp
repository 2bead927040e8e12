#include "platform/core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <fcntl.h>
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

Status writeFileAtomic(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    auto failed = [&](const std::string& step, int err) {
        return Status::fail(Code::Io, "cannot write \"" + path + "\": " + step + ": " + std::strerror(err));
    };
    std::random_device rd;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = (folder / ("." + target.filename().string() + ".tmp-" + std::to_string(rd()))).string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return failed("create a temporary file", errno);
    }
    if (fd < 0) return failed("create a temporary file", EEXIST);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return failed("write", err);
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failed("flush to disk", err);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed("close", err);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed("rename into place", err);
    }
    return Status::ok();
}

}  // namespace platform::files
