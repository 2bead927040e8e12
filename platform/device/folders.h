// Where the game keeps its files on this system: the data, cache, state and config
// folders and the player's pictures folder, each system's in its own file
// (folders_linux.cpp: the XDG base directories; an Android build: the app's internal and
// external storage). device.h holds the calls the game makes; these are what it asks the
// system. Internal to the device module.
#pragma once

#include "platform/core/status.h"

#include <string>

namespace platform::device::system {

enum class Folder { Data, Cache, State, Config };

// The folder's path, ending in "/kerbside", created on the way. Empty, with an error line
// that names `what` the folder was for, when the system names none.
std::string folder(Folder which, const char* what);

// The folder for the player's pictures, created on the way (device.h's picturesDir).
[[nodiscard]] Result<std::string> picturesFolder();

// What the system derives `which` from (on the desktop the variables it reads), as one
// text: a caller that was refused a folder asks again only once this changes.
std::string folderInputs(Folder which);

// `path` as a player reads it at a glance: "~/Pictures/Kerbside/x.png" for a path in the
// home folder; any other path as it is.
std::string shownPath(const std::string& path);

}  // namespace platform::device::system
