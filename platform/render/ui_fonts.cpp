#include "platform/render/ui_fonts.h"

#include "platform/core/log.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

namespace platform {

const std::string& uiFontFile(FontWeight weight) {
    static const std::array<std::string, 2> files = [] {
        const char* candidates[2][2] = {
            {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
            {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
        };
        std::string found[2];
        // Both weights from the same family: Roboto when both faces are there, else DejaVu.
        for (int family = 0; family < 2 && found[0].empty(); ++family)
            if (std::filesystem::exists(candidates[0][family]) && std::filesystem::exists(candidates[1][family])) {
                found[0] = candidates[0][family];
                found[1] = candidates[1][family];
            }
        return std::array<std::string, 2>{found[0], found[1]};
    }();
    return files[int(weight)];
}

int UiFontSet::quantise(float pixelSize) {
    if (!(pixelSize > 0)) return 8;
    return std::clamp(int(std::lround(pixelSize)), 8, 160);
}

ImFont* UiFontSet::font(float pixelSize, FontWeight weight) {
    const int w = int(weight), px = quantise(pixelSize);
    m_used[w].insert(px);
    if (!m_held[w].count(px)) m_wanted[w].insert(px);
    if (m_fonts[w][px]) return m_fonts[w][px];
    // Meanwhile the nearest size held (scaled when drawn).
    ImFont* best = nullptr;
    int bestGap = 1 << 30;
    for (int s : m_held[w])
        if (std::abs(s - px) < bestGap && m_fonts[w][s]) best = m_fonts[w][s], bestGap = std::abs(s - px);
    if (!best && weight == FontWeight::Bold) return font(pixelSize, FontWeight::Regular);
    return best;
}

bool UiFontSet::rebuild(ImFontAtlas& atlas) {
    if (m_built && m_wanted[0].empty() && m_wanted[1].empty()) return false;
    // Keep what was drawn since the last rebuild and add what was missing; sizes no longer
    // drawn (an old window size) are let go so the atlas stays small.
    std::set<int> next[2];
    for (int w = 0; w < 2; ++w) {
        next[w] = m_used[w].empty() ? m_held[w] : m_used[w];
        next[w].insert(m_wanted[w].begin(), m_wanted[w].end());
    }
    next[0].insert(16);   // the debug overlays' default font comes first
    atlas.Clear();
    for (auto& row : m_fonts) std::fill(std::begin(row), std::end(row), nullptr);
    bool any = false;
    auto add = [&](int w, int px) {
        const std::string& file = uiFontFile(FontWeight(w));
        if (file.empty()) return;
        ImFontConfig cfg;
        // Horizontal oversampling sharpens small text; large glyphs need none.
        cfg.OversampleH = px <= 32 ? 2 : 1;
        cfg.OversampleV = 1;
        if (ImFont* f = atlas.AddFontFromFileTTF(file.c_str(), float(px), &cfg)) {
            m_fonts[w][px] = f;
            any = true;
        }
    };
    add(0, 16);
    for (int w = 0; w < 2; ++w)
        for (int px : next[w])
            if (!(w == 0 && px == 16)) add(w, px);
    if (!any) {
        static bool told = false;
        if (!told) log::error("UI fonts (Roboto or DejaVu Sans) not found; using the built-in font");
        told = true;
        m_fonts[0][13] = atlas.AddFontDefault();
        next[0] = {13};
        next[1].clear();
    }
    atlas.Build();
    for (int w = 0; w < 2; ++w) {
        m_held[w] = next[w];
        m_wanted[w].clear();
        m_used[w].clear();
    }
    m_built = true;
    return true;
}

}  // namespace platform
