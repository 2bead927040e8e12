// Build settings: assets/settings.json, overridable from the command line
// with `--set key.path=value`. Keys are dotted paths into the JSON object.
//
// Every key is declared once, with its type, range, default and a line of help,
// by the part of the game that reads it: a namespace-scope Declare in the file
// holding the reader, so a key is declared wherever its reader is linked in.
//
//   const settings::Declare kSettings{
//       settings::intKey("net.maxRedirects", 5, 0, 20, "redirects a fetch follows before it fails"),
//       settings::wordKey("render.sky", "day", {"day", "dusk"}, "the sky and sun drawn"),
//   };
//   ...
//   l.maxRedirects = int(settings::getInt("net.maxRedirects"));   // in 0..20, so it fits
//
// What a person writes is checked against the table: set() (the command line,
// the console) refuses an unknown key or a value the key cannot take; load()
// keeps the good entries of a file and says which it refused. A reader asks with
// the getter of the key's type and always gets a value the key can take: the one
// set, else the default.
#pragma once

#include "platform/core/status.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::settings {

enum class Type : std::uint8_t { Bool, Int, Float, String, Word };

// One declared key. Made with the builders below.
struct Key {
    std::string name;
    Type type = Type::String;
    std::string help;
    bool boolDefault = false;
    long long intDefault = 0, intMin = 0, intMax = 0;
    double floatDefault = 0, floatMin = 0, floatMax = 0;
    std::string textDefault;          // String, Word
    std::vector<std::string> words;   // Word: what it takes, in lower case
    // No value until one is set: the reader asks has() and otherwise finds its own
    // (a graphics tier detected from the GL context). The default then stands for a
    // value set that the key cannot take. `unsetMeans` says what stands in, for --help.
    bool unsetByDefault = false;
    std::string unsetMeans;

    // This key, with no value until one is set; `means` says what is used then.
    Key unsetUntilGiven(std::string means) &&;
};

Key boolKey(std::string name, bool fallback, std::string help);
// [lo <= fallback <= hi]
Key intKey(std::string name, long long fallback, long long lo, long long hi, std::string help);
// [lo <= fallback <= hi, all finite]
Key floatKey(std::string name, double fallback, double lo, double hi, std::string help);
Key stringKey(std::string name, std::string fallback, std::string help);
// One of a few words, matched in any case; `fallback` is one of them.
Key wordKey(std::string name, std::string fallback, std::vector<std::string> words, std::string help);

// Declares keys when the program starts: a namespace-scope object beside the readers.
// A name declared twice is a programmer error: an error line, and the first holds.
struct Declare {
    Declare(std::initializer_list<Key> keys);
};
void declare(Key key);

// The declared key of that name, or null.
const Key* find(std::string_view name);
// Every declared key, sorted by name.
std::vector<const Key*> declaredKeys();
// The table as --help prints it: one line a key (name, type and range, default, help).
std::string describe();

// Loads a JSON file over the values held, checked against the table. A missing file
// (Code::NotFound), one that cannot be read (Code::Io), one that is not a JSON object or
// not JSON (Code::BadData), or one nested deeper than a settings file ever is
// (Code::OutOfRange) leaves the previous values. Otherwise each entry the table takes is
// applied, and each unknown key or bad value is an error line naming it and leaves the
// key as it was (the default, unless set before); then the answer is Code::BadData
// saying how many were refused. The reason is also an error line.
Status load(const std::string& path);

// Sets one key by name from text as a person writes it ("true", "12", "0.5", "high",
// any text for a string): Code::NotFound for a key not declared, Code::BadData for
// text the key's type cannot take (a word not in its list, "1.5" for a whole number),
// Code::OutOfRange for a number outside the key's range (and "1e300" for a whole
// number). Nothing is set when refused. Writes no log line: the caller says it.
Status set(std::string_view key, std::string_view text);
// The value of a declared key as text, as set() takes it back; Code::NotFound when
// the key is not declared.
Result<std::string> get(std::string_view key);

// Typed getters: the value set, else the key's default. Asking with a key that is not
// declared, or with the getter of another type, is a programmer error: an error line
// once, and false, 0 or "". A value held that the key cannot take (put there by
// override or the set* below) is an error line once and the default.
bool getBool(std::string_view key);
long long getInt(std::string_view key);
double getFloat(std::string_view key);
std::string getString(std::string_view key);
// The word in lower case, as declared.
std::string getWord(std::string_view key);
// Whether a value is held for the key (the file, set(), override or a set* below).
bool has(std::string_view key);

// Writes that the table does not check, for the program's own use and for tests that
// put in a value a key cannot take to see how its reader copes (the getters check what
// they read). What a person writes goes through set().
//
// One "key.path=value" assignment: value is parsed as JSON when it parses, else kept as
// a string. Code::BadData, also as an error line, for text that is no assignment or a
// key that cannot be set (a path through a value that is no object).
Status override(std::string_view assignment);
void setString(std::string_view key, std::string_view value);
void setNumber(std::string_view key, double value);
void setBool(std::string_view key, bool value);
// Drops every value held (the table stays).
void clear();

// The assets folder: --assets (through setAssetsDir), else $KB_ASSETS, else an installed tree's
// (share/kerbside beside bin/), else the source tree's;
// a relative one is made absolute once, against the folder the program started in.
const std::string& assetsDir();
void setAssetsDir(std::string dir);
std::string assetPath(std::string_view relative);

}  // namespace platform::settings
