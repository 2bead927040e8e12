// The game's log: two levels, one line per message.
//
// Lines go to every installed sink (standard error and the log file by
// default) and to a ring of recent lines that the automation console and
// tests read. Texts the game logs are written exactly as given.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level { Info, Error };

struct Line {
    Level level;
    std::string text;
};

void info(std::string_view text);
void error(std::string_view text);
void write(Level level, std::string_view text);

// Standard error on/off (tests keep it quiet by default via KB_LOG_QUIET).
void setStderr(bool on);
// Also append every line to this file; empty path closes it. Returns false if it cannot be opened.
bool openFile(const std::string& path);
const std::string& filePath();

// Lines logged since the previous call (the console's `log` command).
std::vector<Line> takeRecent();

// Collects every line logged while it lives; nests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::vector<Line>& lines() const { return m_lines; }
    bool contains(std::string_view text) const;          // any line equal to text
    bool containsSubstring(std::string_view text) const;
    int count(std::string_view text) const;              // lines equal to text
    std::vector<std::string> errors() const;
    void clear() { m_lines.clear(); }

private:
    friend void write(Level, std::string_view);
    std::vector<Line> m_lines;
};

}  // namespace platform::log
