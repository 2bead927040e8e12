#include "platform/core/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace platform::log {
namespace {

struct State {
    bool toStderr = std::getenv("KB_LOG_QUIET") == nullptr;
    std::FILE* file = nullptr;
    std::string path;
    std::deque<Line> recent;
    std::vector<Capture*> captures;
};

State& state() {
    static State s;
    return s;
}

constexpr size_t kRecentMax = 4096;

}  // namespace

void write(Level level, std::string_view text) {
    State& s = state();
    const char* tag = level == Level::Error ? "error: " : "";
    if (s.toStderr) std::fprintf(stderr, "%s%.*s\n", tag, int(text.size()), text.data());
    if (s.file) {
        std::fprintf(s.file, "%s%.*s\n", level == Level::Error ? "E " : "I ", int(text.size()), text.data());
        std::fflush(s.file);
    }
    s.recent.push_back({level, std::string(text)});
    if (s.recent.size() > kRecentMax) s.recent.pop_front();
    for (Capture* c : s.captures) c->m_lines.push_back({level, std::string(text)});
}

void info(std::string_view text) { write(Level::Info, text); }
void error(std::string_view text) { write(Level::Error, text); }

void setStderr(bool on) { state().toStderr = on; }

bool openFile(const std::string& path) {
    State& s = state();
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.path.clear();
    if (path.empty()) return true;
    s.file = std::fopen(path.c_str(), "a");
    if (!s.file) return false;
    s.path = path;
    return true;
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
