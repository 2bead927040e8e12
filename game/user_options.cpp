/*
 * Keeps the player's chosen settings and driving keys in two JSON files and puts them back at
 * start. One shared state holds the folder, the choices as a nested document and a mark for a file
 * that could not be read; open() resets and fills it, so it comes before the other calls. A change
 * passes through the settings table, then the live effect, then the file. The keys are not held
 * here: they live in the input system's table, which is edited first and then written out.
 */
#include "game/user_options.h"

#include "common/bindings.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/render.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace game::options {

using namespace platform;
using Json = nlohmann::json;

namespace {

struct State {
    std::string folder;
    Json chosen = Json::object();   // the player's file: nested by the dotted key
    bool unreadable = false;        // the file is there but could not be taken; kept until a change
};
State& st() {
    static State s;
    return s;
}

// Splits at every dot and keeps empty pieces: "audio.musicVolume" gives "audio" and "musicVolume",
// and an empty key gives one empty piece. The result therefore has at least one element, which
// store() relies on when it takes back().
std::vector<std::string> parts(std::string_view key) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t dot = key.find('.', start);
        out.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

// Null when a piece is missing or the walk meets a plain value before the key ends. The pointer
// leads into `doc` and is good only until that is changed.
const Json* lookup(const Json& doc, std::string_view key) {
    const Json* at = &doc;
    for (const std::string& p : parts(key)) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(p);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

void store(Json& doc, std::string_view key, Json value) {
    Json* at = &doc;
    const std::vector<std::string> p = parts(key);
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        Json& next = (*at)[p[i]];
        // A missing name has just been added as null by operator[], and this makes it an object. A
        // plain value in the way is replaced too: storing "a.b" over {"a": 1} leaves {"a": {"b":
        // value}}.
        if (!next.is_object()) next = Json::object();
        at = &next;
    }
    (*at)[p.back()] = std::move(value);
}

// The value held for a declared key, as the file writes it.
Json heldValue(const settings::Key& k) {
    switch (k.type) {
    case settings::Type::Bool: return settings::getBool(k.name);
    case settings::Type::Int: return settings::getInt(k.name);
    case settings::Type::Float: return settings::getFloat(k.name);
    case settings::Type::String: return settings::getString(k.name);
    case settings::Type::Word: return settings::getWord(k.name);
    }
    return nullptr;
}

// Tells whether the table holds what the file gave. Numbers compare as doubles, so a held 1
// matches a written 1.0, and text compares without regard to case, so "High" matches a held
// "high"; other kinds have to be equal as JSON.
bool sameValue(const Json& held, const Json& given) {
    if (held.is_number() && given.is_number()) return held.get<double>() == given.get<double>();
    if (held.is_string() && given.is_string()) {
        std::string a = held.get<std::string>(), b = given.get<std::string>();
        auto lower = [](std::string& s) { for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c))); };
        lower(a);
        lower(b);
        return a == b;
    }
    return held == given;
}

// Every leaf of the file under its dotted key.
void leaves(const Json& obj, const std::string& prefix, std::vector<std::pair<std::string, Json>>& out) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string name = prefix.empty() ? it.key() : prefix + "." + it.key();
        // A declared name is a leaf whatever it holds. An object written where a plain value
        // belongs thus reaches the comparison in open() and is dropped there, rather than being
        // taken apart into unknown names.
        if (!settings::find(name) && it->is_object()) leaves(*it, name, out);
        else out.emplace_back(name, *it);
    }
}

// Writes the whole document of choices, not only the key that changed. Without a folder it reports
// success and writes nothing.
Status writeChoices() {
    State& s = st();
    if (s.folder.empty()) return Status::ok();   // said once, when the folder was looked for
    const std::string file = settingsFile();
    if (s.unreadable) {
        // The player's change replaces a file nothing could be read from; it is kept beside.
        const std::string aside = file + ".unreadable";
        if (std::rename(file.c_str(), aside.c_str()) == 0)
            log::error("options: " + file + " could not be read; kept as " + aside + " and written afresh");
        // Cleared here so that the next change does not move the freshly written file aside as
        // well.
        s.unreadable = false;
    }
    return files::writeFileAtomic(file, s.chosen.dump(2) + "\n");
}

// The driving keys' places in the binding table.
struct Place {
    const char* axis;
    bool negative;
};
// Indexed by Slot, so the rows must stay in the order of that enum. Steering left and right share
// one axis: left is its negative keys, right its positive ones.
constexpr Place kPlaces[] = {{"throttle", false}, {"brake", false}, {"steer", true}, {"steer", false}, {"handbrake", false}};

std::vector<Key>& keysOf(AxisBinding& b, bool negative) { return negative ? b.negativeKeys : b.keys; }

// Takes the four driving axes from the live table, so a single remap writes the keys of all of
// them. An axis without a binding is left out.
Status writeBindings() {
    if (st().folder.empty()) return Status::ok();
    Json doc = Json::object();
    for (const char* axis : {"throttle", "brake", "steer", "handbrake"}) {
        const AxisBinding* b = Input::binding(axis);
        if (!b) continue;
        Json keys = Json::array(), neg = Json::array();
        for (Key k : b->keys) keys.push_back(keyName(k));
        for (Key k : b->negativeKeys) neg.push_back(keyName(k));
        doc[axis] = {{"keys", keys}, {"negativeKeys", neg}};
    }
    return files::writeFileAtomic(bindingsFile(), doc.dump(2) + "\n");
}

}  // namespace

void open(const std::string& folder) {
    State& s = st();
    s = State{};
    s.folder = folder;
    if (folder.empty()) return;
    const std::string file = settingsFile();
    if (std::error_code ec; !std::filesystem::exists(file, ec)) return;   // nothing chosen yet
    const Status loaded = settings::load(file);   // bad entries: error lines, their defaults hold
    // The values are in the table by now; the text is read a second time to learn which keys the
    // player's file names.
    Result<std::string> text = files::readFile(file);
    // With exceptions turned off, bad text parses to a discarded value, which is not an object and
    // so ends in the branch below.
    Json doc = text ? Json::parse(*text, nullptr, false) : Json();
    if (!text || !doc.is_object()) {
        s.unreadable = true;
        log::error("options: the player's settings in " + file + " are not used (" + loaded.error() +
                   "); the defaults hold, and the file stays until an option is changed");
        return;
    }
    // What the table took is the player's choice; a refused entry is dropped from it.
    std::vector<std::pair<std::string, Json>> entries;
    leaves(doc, "", entries);
    for (const auto& [name, value] : entries)
        if (const settings::Key* k = settings::find(name); k && sameValue(heldValue(*k), value)) store(s.chosen, name, value);
}

void loadBindings() {
    const std::string file = bindingsFile();
    if (file.empty()) return;
    Result<std::string> text = files::readFile(file);
    if (!text) {
        // A missing file is the ordinary case of a player who has moved no key, so it passes
        // without an error line.
        if (text.code() != Code::NotFound) log::error("options: " + text.error() + "; the game's keys hold");
        return;
    }
    if (Status s = Input::loadBindings(*text); !s) log::error("options: " + file + ": " + s.error() + "; the game's keys hold");
}

void close() { st() = State{}; }

std::string settingsFile() { return st().folder.empty() ? std::string() : st().folder + "/settings.json"; }
std::string bindingsFile() { return st().folder.empty() ? std::string() : st().folder + "/bindings.json"; }

Status change(std::string_view key, std::string_view text) {
    if (Status s = settings::set(key, text); !s) return s;
    apply(key);
    // Stores the held value, not the typed text, so the file gets the table's type: "0.7" typed
    // for a float is written as a number. The dereference relies on set() having refused any key
    // that is not declared.
    store(st().chosen, key, heldValue(*settings::find(key)));
    if (Status w = writeChoices(); !w) {
        log::error("options: " + w.error() + "; the change holds for this run");
        return w;
    }
    return Status::ok();
}

void apply(std::string_view key) {
    Renderer* r = Renderer::current();
    if (!r) return;
    if (key == "render.quality") r->setQuality(configuredRenderQuality(r->graphicsTier()));
    else if (key == "app.fullscreen" && r->window()) r->window()->setFullscreen(settings::getBool("app.fullscreen"));
}

// Asks for presence, not difference, so a choice equal to the default counts too. A group name
// such as "audio" also answers true once a key under it has been chosen.
bool chosen(std::string_view key) { return lookup(st().chosen, key) != nullptr; }

const char* slotName(Slot slot) {
    static const char* const names[] = {"throttle", "brake", "steerLeft", "steerRight", "handbrake"};
    return int(slot) >= 0 && slot < Slot::Count ? names[int(slot)] : "";
}

std::vector<Key> slotKeys(Slot slot) {
    if (int(slot) < 0 || slot >= Slot::Count) return {};
    const Place& p = kPlaces[int(slot)];
    const AxisBinding* b = Input::binding(p.axis);
    return b ? (p.negative ? b->negativeKeys : b->keys) : std::vector<Key>{};
}

// Works on a copy of the table and hands it back in one setBindings() call, so a return before
// that leaves the live keys as they were.
Status assign(Slot slot, Key key) {
    if (int(slot) < 0 || slot >= Slot::Count) return Status::fail(Code::BadData, "no such control");
    if (key == Key::Unknown || key == Key::Escape || key == Key::Count)
        return Status::fail(Code::BadData, "the key " + keyName(key) + " cannot drive (the back key stays free)");
    // One key drives one thing: taken off every place, then put first in this one.
    std::vector<AxisBinding> table = Input::bindings();
    for (const Place& p : kPlaces)
        for (AxisBinding& b : table)
            if (b.name == p.axis) std::erase(keysOf(b, p.negative), key);
    const Place& to = kPlaces[int(slot)];
    auto it = std::find_if(table.begin(), table.end(), [&](const AxisBinding& b) { return b.name == to.axis; });
    if (it == table.end()) return Status::fail(Code::NotFound, std::string("no binding for ") + to.axis);
    // Only the first key is replaced: [Left, A] given D becomes [D, A]. Given A it becomes [A],
    // because A was already taken out above and Left is then the first.
    std::vector<Key>& keys = keysOf(*it, to.negative);
    if (keys.empty()) keys.push_back(key);
    else keys.front() = key;
    if (Status s = Input::setBindings(std::move(table)); !s) return s;
    if (Status w = writeBindings(); !w) {
        log::error("options: " + w.error() + "; the keys hold for this run");
        return w;
    }
    return Status::ok();
}

Status resetBindings() {
    // The game's own bindings, each by name (a binding the game does not ship is left as it is).
    for (AxisBinding& b : gameBindings())
        if (Status s = Input::setBinding(std::move(b)); !s) return s;
    const std::string file = bindingsFile();
    if (file.empty()) return Status::ok();
    std::error_code ec;
    // Removing a file that is not there sets no error, so a reset with nothing saved succeeds.
    std::filesystem::remove(file, ec);
    if (ec) return Status::fail(Code::Io, "cannot remove " + file + ": " + ec.message());
    return Status::ok();
}

}  // namespace game::options
