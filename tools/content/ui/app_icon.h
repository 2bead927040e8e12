// The game's own icon, the one a desktop shows for it and its window carries: a red hatchback on
// a city street under a blue sky, in a rounded square. One description of it is drawn as PNG at
// the icon theme's sizes and written as SVG for the scalable size.
#pragma once

#include "art.h"

#include <filesystem>
#include <string>
#include <vector>

namespace content::app_icon {

// The application id the desktop file, the AppStream metadata and the icon files are named by.
inline constexpr const char* kAppId = "io.github.kerbside.Kerbside";
// Under assets/: the picture the window shows (platform/render/window.cpp reads it).
inline constexpr const char* kWindowIcon = "ui/app_icon.png";
inline constexpr int kWindowIconSize = 128;

// The hicolor theme's sizes the PNGs are drawn at, smallest first.
const std::vector<int>& sizes();

art::Image draw(int size);
std::string svg();

// Under a packaging folder: icons/hicolor/NxN/apps/<id>.png for every size, and
// icons/hicolor/scalable/apps/<id>.svg.
std::filesystem::path pngPath(int size);
std::filesystem::path svgPath();

// Writes the icon set under `packaging` and the window's icon under `assets`; false when a file
// cannot be written.
bool writeIcons(const std::filesystem::path& assets, const std::filesystem::path& packaging);

}  // namespace content::app_icon
