// Internal to the render and ui modules: the UI's one type family and the font
// atlas that holds it at the pixel sizes drawn.
//
// The family is Roboto (Debian's fonts-roboto-unhinted), regular for body text
// and bold for titles and buttons; DejaVu Sans stands in where Roboto is not
// installed. Glyphs are rasterised at the exact pixel size a text is drawn at,
// so text stays sharp at any window size: a size the atlas lacks is noted when
// asked for and added when the atlas is rebuilt at the start of the next frame.
#pragma once

#include <set>
#include <string>

struct ImFont;
struct ImFontAtlas;

namespace platform {

enum class FontWeight { Regular = 0, Bold = 1 };

// The font file of a weight on this machine; empty when no face of the family is installed.
const std::string& uiFontFile(FontWeight weight);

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

    static int quantise(float pixelSize);   // whole pixels, 8..160

private:
    std::set<int> m_held[2], m_wanted[2], m_used[2];
    ImFont* m_fonts[2][161] = {};
    bool m_built = false;
};

}  // namespace platform
