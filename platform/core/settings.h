// Build settings: assets/settings.json, overridable from the command line
// with `--set key.path=value`. Keys are dotted paths into the JSON object.
#pragma once

#include "platform/core/status.h"

#include <string>
#include <string_view>

namespace platform::settings {

// Loads a JSON file over the values held. A missing file (Code::NotFound), one that
// cannot be read (Code::Io) or one that is not a JSON object (Code::BadData) leaves
// the previous values; the reason is also an error line.
Status load(const std::string& path);
// Applies one "key.path=value" override; value is parsed as JSON when it parses, else
// kept as a string. Code::BadData, also as an error line, for text that is no
// assignment or a key that cannot be set (a path through a value that is no object).
Status override(std::string_view assignment);
void clear();

std::string getString(std::string_view key, std::string_view fallback = {});
double getNumber(std::string_view key, double fallback = 0);
bool getBool(std::string_view key, bool fallback = false);
bool has(std::string_view key);
void setString(std::string_view key, std::string_view value);
void setNumber(std::string_view key, double value);
void setBool(std::string_view key, bool value);

// The assets folder: --assets (through setAssetsDir), else $KB_ASSETS, else an installed tree's
// (share/kerbside beside bin/), else the source tree's.
const std::string& assetsDir();
void setAssetsDir(std::string dir);
std::string assetPath(std::string_view relative);

}  // namespace platform::settings
