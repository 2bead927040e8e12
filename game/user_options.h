// The player's own choices: the options menu's and the console's `settings set`, kept
// across runs in the player's config folder.
//
//   $XDG_CONFIG_HOME/kerbside/settings.json   (default ~/.config/kerbside/)
//       the settings the player chose, as the shipped assets/settings.json writes them
//       (nested objects by the dotted key: {"audio": {"musicVolume": 0.7}})
//   $XDG_CONFIG_HOME/kerbside/bindings.json
//       the driving keys the player moved, as a bindings document (Input::loadBindings)
//
// The program reads both at start: the settings after the shipped ones and before the
// command line's --set (which lasts one run and is never written), the bindings after the
// game's own table. Both are read through the checked paths (settings::load,
// Input::loadBindings): a bad entry is an error line and its default holds. A file that
// cannot be read at all is left as it is until the player changes an option; it is then
// kept beside the new one as settings.json.unreadable. Every change goes through change():
// the table's checks, the effect at once, then the file, written whole (files::writeFileAtomic).
//
// Nothing is written until the program opens the folder (open()), so a test or a tool that
// drives the menu leaves the player's files alone.
#pragma once

#include "platform/core/status.h"
#include "platform/input/input.h"

#include <string>
#include <string_view>
#include <vector>

namespace game::options {

// Takes `folder` as the config folder ("" when there is none: choices then last one run) and
// reads its settings.json over the settings held. Call after the shipped settings, before --set.
void open(const std::string& folder);
// Reads the folder's bindings.json over the binding table. Call after the game's table is in.
void loadBindings();
// Forgets the folder and the choices (tests).
void close();
// The folder's files ("" without a folder).
std::string settingsFile();
std::string bindingsFile();

// Sets `key` from text as a person writes it (settings::set's checks and codes), applies it
// now where the game can (the renderer's quality, the window's full screen; the sound and the
// on-screen buttons read theirs each frame) and writes the player's file. Refused: nothing
// changes. Written or not (no folder, a write that fails: an error line), the change holds
// for this run.
platform::Status change(std::string_view key, std::string_view text);
// Applies the value held for `key` now (a key with no effect to carry: nothing).
void apply(std::string_view key);
// Whether the player chose `key` (it is in their file or was changed this run).
bool chosen(std::string_view key);

// ---- the driving keys
// The five places a key drives: throttle, brake, steer left, steer right, handbrake.
enum class Slot { Throttle, Brake, SteerLeft, SteerRight, Handbrake, Count };
const char* slotName(Slot slot);   // "throttle", "brake", "steerLeft", "steerRight", "handbrake"
// The keys of a slot now, the one a remap replaces first.
std::vector<platform::Key> slotKeys(Slot slot);
// Makes `key` the slot's first key (taken off every other slot, so one key drives one thing)
// and writes the bindings file. BadData for Key::Unknown or Escape (the back key stays free).
platform::Status assign(Slot slot, platform::Key key);
// The game's own keys again; the bindings file is removed.
platform::Status resetBindings();

}  // namespace game::options
