// The device the game runs on: opening addresses, quitting, the screen's
// sleep time-out and density, the graphics tier, the size of a core's cache
// and the folders for data, cache and state.
#pragma once

#include "platform/core/status.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::device {

// Opens a web or store address with the system's opener (on the desktop xdg-open,
// started without a shell) when the opener is enabled and a display exists; otherwise
// it only logs the address ("device: open URL <url>"). The game program
// enables the opener when it runs in a window; tests and headless runs never
// start a program. Accepted: http:// and https:// addresses, and addresses of the
// store scheme named by the setting "device.storeScheme" (for example
// "market" accepts "market://details?id=..."). Anything else, or an address
// with control characters or spaces, is refused with an error line and not
// recorded: Code::RefusedPath, or Code::OutOfRange for an address over 4096
// bytes. Ok when the address was accepted (a failure to start the opener is an
// error line of its own: the address was accepted all the same).
Status openURL(std::string_view url);
// The last accepted address ("" when none yet); tests read it.
const std::string& lastOpenedURL();
void clearLastOpenedURL();
void setOpenerEnabled(bool on);
bool openerEnabled();

// Asks the running engine to stop at the end of the frame (no-op without one).
void quit();

// Screen sleep time-out in seconds; kNeverSleep keeps the display awake and
// kSystemSetting hands it back to the system.
inline constexpr int kNeverSleep = -1;
inline constexpr int kSystemSetting = -2;
void setSleepTimeout(int seconds);
int sleepTimeout();

// Screen density in dots per inch: the setting "device.dpi" when present,
// else what the display reports once video is up, else 96.
float dpi();

// The cache of one core (its second level) in bytes: the setting
// "device.coreCacheBytes" when present, else what the system reports, else 1 MiB.
size_t coreCacheBytes();

// Asks the system to back the 2 MiB blocks that hold [begin, begin + bytes) with
// huge pages, now where it can (a block is merged at once) and for what is
// allocated in them later. A pass that walks many scattered records then misses
// the address cache far less. A hint only: where the system has no huge pages or
// refuses, nothing changes. Returns the bytes of the blocks now backed so.
size_t backWithHugePages(const void* begin, size_t bytes);

// Graphics tier, 0 the lowest: the setting "device.graphicsTier" when
// present, else the tier the renderer reported with setGraphicsTier, else 2.
int graphicsTier();
void setGraphicsTier(int tier);

// Whether a screen is there (on the desktop: DISPLAY or WAYLAND_DISPLAY set).
bool hasDisplay();

// Folders (on the desktop the XDG base directories), each ending in "/kerbside", created on
// first use: data ($XDG_DATA_HOME, default ~/.local/share), cache
// ($XDG_CACHE_HOME, ~/.cache), state ($XDG_STATE_HOME, ~/.local/state),
// config ($XDG_CONFIG_HOME, ~/.config).
// setDataDir places the data folder elsewhere (--data-dir). With neither the
// variable nor $HOME an absolute path, the folder is empty (an error line says
// so); no folder is guessed for the player's data.
std::string dataDir();
std::string cacheDir();
std::string stateDir();
// The player's own choices (options, controls): $XDG_CONFIG_HOME/kerbside, default
// ~/.config/kerbside, by the same rule (empty, with an error line, when neither is absolute).
std::string configDir();
void setDataDir(std::string dir);
// What the cache folder is derived from (the variables it reads), as one text: a caller
// that was refused the folder asks again once this changes.
std::string cacheDirInputs();
// `path` as a player reads it at a glance: "~/Pictures/Kerbside/x.png" for a path in the
// home folder; any other path as it is.
std::string shownPath(const std::string& path);

}  // namespace platform::device

namespace platform::device {

// The folder for the player's pictures (screenshots), created on the way:
// $XDG_PICTURES_DIR/Kerbside; with that unset, the XDG_PICTURES_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs) as xdg-user-dirs
// reads it ("$HOME/Pictures" or an absolute path, in double quotes); else
// ~/Pictures/Kerbside. A value that is not absolute is left out, as unset. With none of
// these absolute (no absolute $HOME), Code::Unavailable with the reason: no folder is
// guessed. A folder that cannot be made: Code::Io with the system's reason.
[[nodiscard]] Result<std::string> picturesDir();

}  // namespace platform::device
