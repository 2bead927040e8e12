#include "platform/core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>

namespace platform::log {
namespace {

struct State {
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
    std::error_code ec;
    auto numbered = [&](int n) { return path + "." + std::to_string(n); };
    if (keep <= 0) {
        fs::remove(path, ec);
        return;
    }
    fs::remove(numbered(keep), ec);
    for (int n = keep - 1; n >= 1; --n)
        if (fs::exists(numbered(n), ec)) fs::rename(numbered(n), numbered(n + 1), ec);
    if (fs::exists(path, ec)) fs::rename(path, numbered(1), ec);
}

bool reopen(State& s) {
    if (s.file) std::fclose(s.file);
    s.file = std::fopen(s.path.c_str(), "a");
    s.written = 0;
    return s.file != nullptr;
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
    return Status::fail(Code::Io, "cannot open the log file " + path + ": " + std::strerror(err));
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
