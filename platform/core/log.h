// The game's log: two levels, one line per message.
//
// Lines go to every installed sink (standard error and the log file by
// default) and to a ring of recent lines that the automation console and
// tests read. Texts the game logs are written exactly as given.
#pragma once

#include "platform/core/status.h"

#include <cstdint>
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
// Also append every line to this file; empty path closes it. Code::Io, with the
// system's reason, when it cannot be opened (then no file is written).
Status openFile(const std::string& path);

// The game's own log file, rotated: the file of the run before becomes path.1, that one
// path.2, and so on; only `keepOld` earlier files are kept. A run whose file reaches
// `maxBytes` rotates again and goes on in a fresh file, so the log takes at most about
// (keepOld + 1) x maxBytes on disk. Code::Io, with the system's reason, when it
// cannot be opened. Neither open writes an error line: the caller says what it means.
Status openRotatingFile(const std::string& path, int keepOld, std::uintmax_t maxBytes);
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
