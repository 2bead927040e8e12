// Internal to the render and ui modules: the UI's one type family and the font
// atlas that holds it at the pixel sizes drawn.
//
// The family is Roboto (Debian's fonts-roboto-unhinted), regular for body text
// and bold for titles and buttons; DejaVu Sans stands in where Roboto is not
// installed. Glyphs are rasterised at the exact pixel size a text is drawn at,
// so text stays sharp at any window size: a size the atlas lacks is noted when
// asked for and added when the atlas is rebuilt at the start of the next frame.
// Masks (white shapes on transparent, like the icon atlas) are packed into the
// same texture, so a screen of text, panels and icons draws in one call.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;
struct ImFontConfig;

namespace platform {

class Texture;

enum class FontWeight { Regular = 0, Bold = 1 };

// The folder the faces are looked for in: the setting "ui.fontDir", else the system's
// (assets::systemFontFolder: /usr/share/fonts/truetype on the desktop). Roboto is read from roboto/unhinted/RobotoTTF/
// under it and DejaVu Sans from dejavu/.
std::string uiFontDir();
// The font file of a weight: Roboto when both its weights are in uiFontDir(), else DejaVu Sans
// when both of its are, else empty (the built-in font is drawn). Both weights always come from
// the same family. A folder is looked in once, when the setting first names it. The reference
// stays valid; its text follows a change of the setting.
const std::string& uiFontFile(FontWeight weight);
// What text sizes are multiplied by for the family in use: 1 for Roboto, less for DejaVu Sans,
// whose letters run a fifth to a quarter wider, so text laid out for Roboto still fits its boxes.
float uiFontSizeFactor();
// Adds `file` at `pixelSize` to `atlas` (nullptr when it cannot be read or is no font). The
// file is read once through the asset source (a font folder inside the assets, as a phone
// ships one, or the system's on disk), never by ImGui's own file calls.
ImFont* addUiFont(ImFontAtlas& atlas, const std::string& file, float pixelSize, ImFontConfig& cfg);

class UiFontSet {
public:
    // The font nearest to `pixelSize` that the atlas holds (nullptr when it holds none);
    // a size it lacks is noted for the next rebuild.
    ImFont* font(float pixelSize, FontWeight weight);
    // Rebuilds `atlas` when a size was asked for that it lacks (and on the first call).
    // Call between frames only. True when it was rebuilt (its texture must be remade).
    bool rebuild(ImFontAtlas& atlas);
    // Sizes held in the atlas now, per weight, in whole pixels.
    const std::set<int>& sizes(FontWeight weight) const { return m_held[int(weight)]; }

    // Where a mask texture sits in the atlas, as texture fractions. A texture that is a mask (every
    // pixel white, 1024 pixels a side at most) is noted when first asked for and packed at the
    // next rebuild; until then it is Pending.
    struct Region {
        float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    };
    enum class MaskState { NotMask, Pending, Packed };
    MaskState maskRegion(const std::shared_ptr<Texture>& tex, Region& out);

    static int quantise(float pixelSize);   // whole pixels, 8..160
    static bool isMask(const Texture& tex);

private:
    struct Mask {
        std::weak_ptr<Texture> texture;
        uint64_t serial = 0;
        int rect = -1;                      // the atlas's custom rect while packed
        bool packed = false;
        Region region;
    };
    std::set<int> m_held[2], m_wanted[2], m_used[2];
    ImFont* m_fonts[2][161] = {};
    std::vector<Mask> m_masks;
    std::set<uint64_t> m_notMasks;          // textures looked at that are not masks
    bool m_maskWanted = false;
    bool m_built = false;
};

}  // namespace platform
