#include "platform/core/settings.h"

#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>


namespace platform::settings {

// Keys more than one engine module reads (each module declares the rest beside its readers).
const Declare kSharedSettings{
    intKey("device.graphicsTier", 2, 0, 2, "graphics tier, 0 (software GL) to 2; the renderer and the game read it")
        .unsetUntilGiven("detected from the GL context"),
};

namespace {

using Json = nlohmann::json;

// Settings files are two levels deep; past this the file is refused before it is walked.
constexpr int kMaxDepth = 16;
// 2^63: doubles at or past it in size do not fit a long long.
constexpr double kLongLongSpan = 9223372036854775808.0;

// ---------------------------------------------------------------- the table

struct Table {
    std::map<std::string, Key, std::less<>> keys;
};

Table& table() {
    static Table t;
    return t;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string numberText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

// "auto, low, medium or high"
std::string listOf(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

// What the key takes, as the end of a sentence ("a whole number from 0 to 20").
std::string takes(const Key& k) {
    switch (k.type) {
    case Type::Bool: return "true or false";
    case Type::Int: return "a whole number from " + std::to_string(k.intMin) + " to " + std::to_string(k.intMax);
    case Type::Float: return "a number from " + numberText(k.floatMin) + " to " + numberText(k.floatMax);
    case Type::String: return "text";
    case Type::Word: return listOf(k.words);
    }
    return "text";
}

// The default as set() would take it back.
std::string defaultText(const Key& k) {
    switch (k.type) {
    case Type::Bool: return k.boolDefault ? "true" : "false";
    case Type::Int: return std::to_string(k.intDefault);
    case Type::Float: return numberText(k.floatDefault);
    case Type::String:
    case Type::Word: return k.textDefault;
    }
    return {};
}

Json defaultValue(const Key& k) {
    switch (k.type) {
    case Type::Bool: return k.boolDefault;
    case Type::Int: return k.intDefault;
    case Type::Float: return k.floatDefault;
    case Type::String:
    case Type::Word: return k.textDefault;
    }
    return nullptr;
}

// A refusal of `shown` for the key, with the code that says why.
Status refusedValue(Code code, const Key& k, const std::string& shown) {
    return Status::fail(code, k.name + " " + shown + " is refused: it takes " + takes(k));
}

std::string inQuotes(std::string_view text) { return Json(std::string(text)).dump(); }

// The value the key holds for a JSON value, or the refusal. Words come back in lower case.
Result<Json> checked(const Key& k, const Json& v) {
    const std::string shown = v.dump();
    switch (k.type) {
    case Type::Bool:
        if (v.is_boolean()) return Json(v.get<bool>());
        return refusedValue(Code::BadData, k, shown);
    case Type::Int:
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<long long>::max()))
            return refusedValue(Code::OutOfRange, k, shown);
        if (v.is_number_integer()) {
            const long long n = v.get<long long>();
            if (n < k.intMin || n > k.intMax) return refusedValue(Code::OutOfRange, k, shown);
            return Json(n);
        }
        if (v.is_number_float()) {
            // A number with no fraction (5.0, as some writers put it, or setNumber) is that whole
            // number; 1.5 is refused, never cut to 1.
            const double d = v.get<double>();
            if (!std::isfinite(d) || d < -kLongLongSpan || d >= kLongLongSpan) return refusedValue(Code::OutOfRange, k, shown);
            if (d != std::trunc(d)) return refusedValue(Code::BadData, k, shown);
            return checked(k, Json(static_cast<long long>(d)));
        }
        return refusedValue(Code::BadData, k, shown);
    case Type::Float:
        if (v.is_number()) {
            const double d = v.get<double>();
            if (!std::isfinite(d) || d < k.floatMin || d > k.floatMax) return refusedValue(Code::OutOfRange, k, shown);
            return Json(d);
        }
        return refusedValue(Code::BadData, k, shown);
    case Type::String:
        if (v.is_string()) return v;
        return refusedValue(Code::BadData, k, shown);
    case Type::Word:
        if (v.is_string()) {
            const std::string w = lower(v.get<std::string>());
            if (std::find(k.words.begin(), k.words.end(), w) != k.words.end()) return Json(w);
        }
        return refusedValue(Code::BadData, k, shown);
    }
    return refusedValue(Code::BadData, k, shown);
}

// The value the key holds for text as a person writes it, or the refusal.
Result<Json> fromText(const Key& k, std::string_view text) {
    const std::string shown = inQuotes(text);
    switch (k.type) {
    case Type::Bool:
        if (text == "true") return Json(true);
        if (text == "false") return Json(false);
        return refusedValue(Code::BadData, k, shown);
    case Type::Int: {
        // Written in decimal digits; a number written otherwise (1.5, 1e3) is refused, and one
        // outside the range (1e300, or digits past any whole number) is out of range.
        if (auto n = parse::integer(text, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()))
            return checked(k, Json(*n));
        const auto d = parse::number(text, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
        const bool outside = d && (*d < double(k.intMin) || *d > double(k.intMax));
        return refusedValue(outside ? Code::OutOfRange : Code::BadData, k, shown);
    }
    case Type::Float: {
        const auto d = parse::number(text, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
        if (!d) return refusedValue(Code::BadData, k, shown);
        return checked(k, Json(*d));
    }
    case Type::String: return Json(std::string(text));
    case Type::Word: return checked(k, Json(std::string(text)));
    }
    return refusedValue(Code::BadData, k, shown);
}

std::string typeText(const Key& k) {
    switch (k.type) {
    case Type::Bool: return "bool";
    case Type::Int: return "int " + std::to_string(k.intMin) + ".." + std::to_string(k.intMax);
    case Type::Float: return "float " + numberText(k.floatMin) + ".." + numberText(k.floatMax);
    case Type::String: return "string";
    case Type::Word: {
        std::string out;
        for (const std::string& w : k.words) out += (out.empty() ? "" : "|") + w;
        return out;
    }
    }
    return "string";
}

// ---------------------------------------------------------------- the values held

struct Store {
    std::mutex mutex;
    Json root = Json::object();
    // Keys whose held value was refused since the last write: each is said once.
    std::set<std::string, std::less<>> warned;
    // Keys read undeclared or with another type's getter: each is said once a run.
    std::set<std::string, std::less<>> misread;
};

Store& store() {
    static Store s;
    return s;
}

Json::json_pointer pointerFor(std::string_view key) {
    std::string p;
    size_t start = 0;
    while (start <= key.size()) {
        size_t dot = key.find('.', start);
        if (dot == std::string_view::npos) dot = key.size();
        p += '/';
        p += key.substr(start, dot - start);
        start = dot + 1;
    }
    return Json::json_pointer(p);
}

// The value held at key, or null. [store().mutex held]
const Json* held(std::string_view key) {
    try {
        const auto ptr = pointerFor(key);
        Json& root = store().root;
        if (!root.contains(ptr)) return nullptr;
        return &root.at(ptr);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Puts a value at key; false, with the reason, for a key that cannot be set (a path through a
// value that is no object, put there by an unchecked write). [store().mutex held]
bool put(std::string_view key, Json v, std::string* why = nullptr) {
    try {
        store().root[pointerFor(key)] = std::move(v);
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
    store().warned.clear();
    return true;
}

// The refusal of a file or an override: logged (the game goes on with what it had), and answered.
Status refuse(Code code, std::string why) {
    log::error(why);
    return Status::fail(code, std::move(why));
}

// What a typed getter reads: the checked value held, else the default. A programmer error
// (no such key, another type) gives null; each trouble is an error line once.
Json read(std::string_view name, Type type) {
    std::string trouble;
    Json out;
    {
        std::lock_guard lock(store().mutex);
        const Key* k = find(name);
        if (!k || k->type != type) {
            if (!store().misread.insert(std::string(name)).second) return out;
            trouble = !k ? "settings: " + std::string(name) + " is read but not declared (a programmer error)"
                         : "settings: " + std::string(name) + " is read as another type than declared (a programmer error)";
        } else if (const Json* v = held(name)) {
            Result<Json> c = checked(*k, *v);
            if (c) return *c;
            out = defaultValue(*k);
            if (!store().warned.insert(std::string(name)).second) return out;
            trouble = "settings: " + c.error() + "; using " + defaultText(*k);
        } else {
            return defaultValue(*k);
        }
    }
    log::error(trouble);
    return out;
}

// The checked leaves of a settings document, each applied or refused with an error line.
void applyEntries(const Json& obj, const std::string& prefix, const std::string& path, int& refused) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string name = prefix.empty() ? it.key() : prefix + "." + it.key();
        const Key* k = find(name);
        if (!k && it->is_object()) {
            applyEntries(*it, name, path, refused);
            continue;
        }
        Status why = Status::fail(Code::NotFound, "no setting named " + name + "; ignored");
        if (k) {
            Result<Json> c = checked(*k, *it);
            std::string cannot;
            if (c) {
                std::lock_guard lock(store().mutex);
                if (put(name, std::move(*c), &cannot)) continue;
            }
            why = c ? Status::fail(Code::BadData, "cannot set " + name + ": " + cannot)
                    : Status::fail(c.code(), c.error() + (k->unsetByDefault ? "; left unset (" + k->unsetMeans + ")"
                                                                             : "; using " + defaultText(*k)));
        }
        log::error("settings: " + path + ": " + why.error());
        ++refused;
    }
}

// A folder as an absolute path without "." or ".." steps or a closing slash, so that paths
// made from it mean the same wherever the program goes on to look.
std::string absoluteFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(dir, ec);
    std::string s = (ec ? dir : abs).lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// KB_ASSETS when set (a relative one taken from the folder the program started in), else the
// asset source's own (an installed tree's, else the source tree's, on the desktop).
// `--assets` replaces it through setAssetsDir.
std::string& assets() {
    static std::string dir = [] {
        if (const char* env = std::getenv("KB_ASSETS"); env && *env) return absoluteFolder(env);
        return assets::defaultFolder();
    }();
    return dir;
}

}  // namespace

// ---------------------------------------------------------------- declaring

Key Key::unsetUntilGiven(std::string means) && {
    unsetByDefault = true;
    unsetMeans = std::move(means);
    return std::move(*this);
}

Key boolKey(std::string name, bool fallback, std::string help) {
    Key k;
    k.name = std::move(name);
    k.type = Type::Bool;
    k.help = std::move(help);
    k.boolDefault = fallback;
    return k;
}

Key intKey(std::string name, long long fallback, long long lo, long long hi, std::string help) {
    Key k;
    k.name = std::move(name);
    k.type = Type::Int;
    k.help = std::move(help);
    k.intDefault = fallback;
    k.intMin = lo;
    k.intMax = hi;
    return k;
}

Key floatKey(std::string name, double fallback, double lo, double hi, std::string help) {
    Key k;
    k.name = std::move(name);
    k.type = Type::Float;
    k.help = std::move(help);
    k.floatDefault = fallback;
    k.floatMin = lo;
    k.floatMax = hi;
    return k;
}

Key stringKey(std::string name, std::string fallback, std::string help) {
    Key k;
    k.name = std::move(name);
    k.type = Type::String;
    k.help = std::move(help);
    k.textDefault = std::move(fallback);
    return k;
}

Key wordKey(std::string name, std::string fallback, std::vector<std::string> words, std::string help) {
    Key k;
    k.name = std::move(name);
    k.type = Type::Word;
    k.help = std::move(help);
    k.textDefault = lower(fallback);
    for (std::string& w : words) w = lower(w);
    k.words = std::move(words);
    return k;
}

Declare::Declare(std::initializer_list<Key> keys) {
    for (const Key& k : keys) declare(k);
}

void declare(Key key) {
    bool twice = false;
    const std::string name = key.name;
    {
        std::lock_guard lock(store().mutex);
        twice = !table().keys.emplace(name, std::move(key)).second;
    }
    if (twice) log::error("settings: " + name + " is declared twice (a programmer error); the first holds");
}

const Key* find(std::string_view name) {
    auto it = table().keys.find(name);
    return it == table().keys.end() ? nullptr : &it->second;
}

std::vector<const Key*> declaredKeys() {
    std::vector<const Key*> out;
    for (const auto& [name, k] : table().keys) out.push_back(&k);
    return out;
}

std::string describe() {
    size_t nameWidth = 0, specWidth = 0;
    std::vector<std::pair<std::string, const Key*>> rows;
    for (const Key* k : declaredKeys()) {
        const std::string fallback = k->unsetByDefault ? "unset" : defaultText(*k);
        const bool text = k->type == Type::String || k->type == Type::Word;
        std::string spec = typeText(*k) + " = " + (text && !k->unsetByDefault ? inQuotes(fallback) : fallback);
        nameWidth = std::max(nameWidth, k->name.size());
        specWidth = std::max(specWidth, std::min<size_t>(spec.size(), 40));
        rows.emplace_back(std::move(spec), k);
    }
    std::string out;
    for (const auto& [spec, k] : rows) {
        std::string line = "  " + k->name + std::string(nameWidth - k->name.size() + 2, ' ') + spec;
        line += std::string(spec.size() < specWidth ? specWidth - spec.size() + 2 : 2, ' ') + k->help;
        if (k->unsetByDefault) line += " (unset: " + k->unsetMeans + ")";
        out += line + "\n";
    }
    return out;
}

// ---------------------------------------------------------------- the values

Status load(const std::string& path) {
    Result<std::string> text = assets::readFile(path);
    if (!text) return refuse(text.code(), "settings: " + text.error());
    Json doc;
    try {
        bool tooDeep = false;
        // Values nested past the bound are dropped as they are parsed (never built), and the file refused.
        doc = Json::parse(*text, [&](int depth, Json::parse_event_t, Json&) {
            if (depth <= kMaxDepth) return true;
            tooDeep = true;
            return false;
        });
        if (tooDeep)
            return refuse(Code::OutOfRange,
                          "settings: " + path + " nests deeper than " + std::to_string(kMaxDepth) + " levels");
    } catch (const std::exception& e) {
        return refuse(Code::BadData, "settings: " + path + ": " + e.what());
    }
    if (!doc.is_object()) return refuse(Code::BadData, "settings: " + path + " is not a JSON object");
    int refused = 0;
    applyEntries(doc, "", path, refused);
    if (refused > 0)
        return Status::fail(Code::BadData, "settings: " + path + ": " + std::to_string(refused) +
                                               (refused == 1 ? " entry" : " entries") + " refused");
    return Status::ok();
}

Status set(std::string_view key, std::string_view text) {
    const Key* k = find(key);
    if (!k) return Status::fail(Code::NotFound, "no setting named " + std::string(key));
    Result<Json> v = fromText(*k, text);
    if (!v) return v.status();
    std::string why;
    std::lock_guard lock(store().mutex);
    if (!put(key, std::move(*v), &why)) return Status::fail(Code::BadData, "cannot set " + std::string(key) + ": " + why);
    return Status::ok();
}

Result<std::string> get(std::string_view key) {
    const Key* k = find(key);
    if (!k) return Result<std::string>::fail(Code::NotFound, "no setting named " + std::string(key));
    switch (k->type) {
    case Type::Bool: return std::string(getBool(key) ? "true" : "false");
    case Type::Int: return std::to_string(getInt(key));
    case Type::Float: return numberText(getFloat(key));
    case Type::String: return getString(key);
    case Type::Word: return getWord(key);
    }
    return getString(key);
}

bool getBool(std::string_view key) {
    const Json v = read(key, Type::Bool);
    return v.is_boolean() && v.get<bool>();
}

long long getInt(std::string_view key) {
    const Json v = read(key, Type::Int);
    return v.is_number_integer() ? v.get<long long>() : 0;
}

double getFloat(std::string_view key) {
    const Json v = read(key, Type::Float);
    return v.is_number() ? v.get<double>() : 0.0;
}

std::string getString(std::string_view key) {
    const Json v = read(key, Type::String);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string getWord(std::string_view key) {
    const Json v = read(key, Type::Word);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool has(std::string_view key) {
    std::lock_guard lock(store().mutex);
    return held(key) != nullptr;
}

Status override(std::string_view assignment) {
    const size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return refuse(Code::BadData, "settings: expected key=value, got " + std::string(assignment));
    const std::string_view key = assignment.substr(0, eq);
    const std::string value(assignment.substr(eq + 1));
    Json v = Json::parse(value, nullptr, false);
    if (v.is_discarded()) v = value;
    std::string why;
    bool done = false;
    {
        std::lock_guard lock(store().mutex);
        done = put(key, std::move(v), &why);
    }
    if (!done) return refuse(Code::BadData, "settings: cannot set " + std::string(key) + ": " + why);
    return Status::ok();
}

void clear() {
    std::lock_guard lock(store().mutex);
    store().root = Json::object();
    store().warned.clear();
}

namespace {
// The program's own unchecked write; one through a value that is no object is an error line.
void putUnchecked(std::string_view key, Json v) {
    std::string why;
    bool done = false;
    {
        std::lock_guard lock(store().mutex);
        done = put(key, std::move(v), &why);
    }
    if (!done) log::error("settings: cannot set " + std::string(key) + ": " + why);
}
}  // namespace

void setString(std::string_view key, std::string_view value) { putUnchecked(key, std::string(value)); }
void setNumber(std::string_view key, double value) { putUnchecked(key, value); }
void setBool(std::string_view key, bool value) { putUnchecked(key, value); }

const std::string& assetsDir() { return assets(); }
void setAssetsDir(std::string dir) { assets() = dir.empty() ? dir : absoluteFolder(dir); }
std::string assetPath(std::string_view relative) { return assets() + "/" + std::string(relative); }

}  // namespace platform::settings
