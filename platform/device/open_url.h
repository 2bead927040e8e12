// Opening an address with the system's own opener. device::openURL checks the address
// (device.h says which it accepts); these two calls are what differs per system, each
// system's in its own file (open_url_linux.cpp: xdg-open; an Android build: SDL_OpenURL).
// Internal to the device module.
#pragma once

#include <string>

namespace platform::device::system {

// Whether the system has a screen to show a page on (on the desktop: DISPLAY or
// WAYLAND_DISPLAY set). Without one nothing is started.
bool hasDisplay();

// Starts the system's opener on `url`, which openURL accepted, without waiting for it;
// a failure to start it is an error line.
void openWithSystem(const std::string& url);

}  // namespace platform::device::system
