// The UI's icon set: white shapes on a transparent atlas (assets/ui/icons.png,
// with its index assets/ui/icons.json), tinted by the Image that shows them.
#pragma once

#include "art.h"

#include <filesystem>
#include <string>
#include <vector>

namespace content::icons {

inline constexpr int kCell = 128;      // pixels per icon cell
inline constexpr int kColumns = 4;
inline constexpr int kMargin = 10;     // empty pixels round every icon (mipmaps do not bleed)
inline constexpr const char* kAtlas = "ui/icons.png";
inline constexpr const char* kIndex = "ui/icons.json";

// Every icon, in atlas order.
const std::vector<std::string>& names();

struct Cell {
    int x = 0, y = 0, size = kCell;    // pixels in the atlas
};
// The cell of an icon; an unknown name gets the cell past the last icon (empty).
Cell cell(const std::string& name);
int atlasWidth();
int atlasHeight();

// The icon's shape inside a cell whose top-left corner is `origin`.
art::Shape shape(const std::string& name, art::P origin);

// Draws every icon and writes the atlas and its index under `assets`; false when a file
// cannot be written.
bool writeAtlas(const std::filesystem::path& assets);

}  // namespace content::icons
