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
