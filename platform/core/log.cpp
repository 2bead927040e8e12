#include "platform/core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::log {
namespace {

struct State {
    // Read once, when the state is first used. The variable's presence alone counts, so even an
    // empty value silences standard error until setStderr(true).
    bool toStderr = std::getenv("KB_LOG_QUIET") == nullptr;
    std::FILE* file = nullptr;
    std::string path;
    int keepOld = 0;               // rotation: earlier files kept beside the current one
    std::uintmax_t maxBytes = 0;   // 0: no cap
    std::uintmax_t written = 0;
    bool rotating = false;
    std::deque<Line> recent;
    std::vector<Capture*> captures;
};

State& state() {
    static State s;
    return s;
}

constexpr size_t kRecentMax = 4096;

// path.(keep) goes, path.(n) becomes path.(n+1), path becomes path.1.
void shiftFiles(const std::string& path, int keep) {
    namespace fs = std::filesystem;
    // The error_code overloads keep a failed remove or rename from throwing out of a log call.
    std::error_code ec;
    auto numbered = [&](int n) { return path + "." + std::to_string(n); };
    if (keep <= 0) {
        fs::remove(path, ec);
        return;
    }
    fs::remove(numbered(keep), ec);
    // Runs from the highest number down so that each target name is already free: with keep 3,
    // path.3 is removed, path.2 becomes path.3, path.1 becomes path.2, and last path becomes
    // path.1.
    for (int n = keep - 1; n >= 1; --n)
        if (fs::exists(numbered(n), ec)) fs::rename(numbered(n), numbered(n + 1), ec);
    if (fs::exists(path, ec)) fs::rename(path, numbered(1), ec);
}

// The log file for appending, or null with errno set. Never through a link: a link
// named like the log is refused (ELOOP), as is a FIFO or a device (the open does not
// wait on one). `fresh`: the file was just moved away (a new run's or rotation's
// file), so it is created here; anything still standing there is refused (EEXIST).
std::FILE* openForAppend(const std::string& path, bool fresh) {
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                      (fresh ? O_EXCL : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

bool reopen(State& s) {
    if (s.file) std::fclose(s.file);
    s.file = openForAppend(s.path, s.rotating);
    s.written = 0;
    return s.file != nullptr;
}

// Why the log cannot be opened at `path`, from what stands there.
std::string whyNot(const std::string& path, int err) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return "it is a symbolic link, and a log is never written through one";
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode)) return "it is not a regular file (a FIFO or a device)";
    }
    return std::strerror(err);
}

// Closes the file in use, if any, and forgets its path and rotation: where
// either open starts.
void closeFile(State& s) {
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.path.clear();
    s.rotating = false;
}

// Opens s.path for appending; on failure nothing stays open and the reason says why.
Status openPath(State& s) {
    if (reopen(s)) return Status::ok();
    const int err = errno;
    const std::string path = s.path;
    closeFile(s);
    return Status::fail(Code::Io, "cannot open the log file " + path + ": " + whyNot(path, err));
}

}  // namespace

void write(Level level, std::string_view text) {
    State& s = state();
    const char* tag = level == Level::Error ? "error: " : "";
    if (s.toStderr) std::fprintf(stderr, "%s%.*s\n", tag, int(text.size()), text.data());
    if (s.file) {
        const int n = std::fprintf(s.file, "%s%.*s\n", level == Level::Error ? "E " : "I ", int(text.size()), text.data());
        std::fflush(s.file);
        if (n > 0) s.written += std::uintmax_t(n);
        // Checked after the line is written, so a line is never split and a file can pass the cap
        // by part of its last line. The count includes tag and newline: an Info line "abc" adds 6.
        if (s.rotating && s.maxBytes > 0 && s.written >= s.maxBytes) {
            std::fclose(s.file);
            s.file = nullptr;
            shiftFiles(s.path, s.keepOld);
            reopen(s);
        }
    }
    s.recent.push_back({level, std::string(text)});
    if (s.recent.size() > kRecentMax) s.recent.pop_front();
    for (Capture* c : s.captures) c->m_lines.push_back({level, std::string(text)});
}

void info(std::string_view text) { write(Level::Info, text); }
void error(std::string_view text) { write(Level::Error, text); }

void setStderr(bool on) { state().toStderr = on; }

Status openRotatingFile(const std::string& path, int keepOld, std::uintmax_t maxBytes) {
    State& s = state();
    closeFile(s);
    if (path.empty()) return Status::ok();
    shiftFiles(path, std::max(0, keepOld));
    s.path = path;
    s.keepOld = std::max(0, keepOld);
    s.maxBytes = maxBytes;
    s.rotating = true;
    return openPath(s);
}

Status openFile(const std::string& path) {
    State& s = state();
    closeFile(s);
    if (path.empty()) return Status::ok();
    s.path = path;
    return openPath(s);
}

const std::string& filePath() { return state().path; }

std::vector<Line> takeRecent() {
    State& s = state();
    std::vector<Line> out(s.recent.begin(), s.recent.end());
    s.recent.clear();
    return out;
}

Capture::Capture() { state().captures.push_back(this); }

// write() follows these raw pointers, so a capture must leave the list before its memory goes.
// Removal is by address, so captures may end in any order.
Capture::~Capture() {
    auto& v = state().captures;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

bool Capture::contains(std::string_view text) const { return count(text) > 0; }

bool Capture::containsSubstring(std::string_view text) const {
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const Line& l) { return l.text.find(text) != std::string::npos; });
}

int Capture::count(std::string_view text) const {
    return int(std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.text == text; }));
}

std::vector<std::string> Capture::errors() const {
    std::vector<std::string> out;
    for (const Line& l : m_lines)
        if (l.level == Level::Error) out.push_back(l.text);
    return out;
}

}  // namespace platform::log
