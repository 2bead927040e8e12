#include "platform/render/ui_fonts.h"

#include "platform/core/asset_source.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/assets.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

namespace platform {

const settings::Declare kUiFontSettings{
    settings::stringKey("ui.fontDir", "", "folder the interface's fonts are looked for in; empty: the system's TrueType folder"),
};

std::string uiFontDir() {
    std::string dir = settings::getString("ui.fontDir");
    return dir.empty() ? assets::systemFontFolder() : dir;
}

namespace {

struct FontChoice {
    std::array<std::string, 2> files;   // regular, bold; empty when no family is there
    float sizeFactor = 1;
};

// Looked up again only when the setting names another folder.
const FontChoice& fontChoice() {
    static std::string lookedIn;
    static bool looked = false;
    static FontChoice choice;
    const std::string dir = uiFontDir();
    if (looked && dir == lookedIn) return choice;
    looked = true;
    lookedIn = dir;
    const char* families[][2] = {
        {"roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", "roboto/unhinted/RobotoTTF/Roboto-Bold.ttf"},
        {"dejavu/DejaVuSans.ttf", "dejavu/DejaVuSans-Bold.ttf"},
    };
    // Measured on the menus' texts: DejaVu Sans Bold runs 18-20% wider than Roboto in capitals and
    // 26-28% in lower case.
    const float sizeFactors[] = {1.0f, 0.8f};
    choice = {};
    for (int family = 0; family < 2; ++family) {
        const std::filesystem::path regular = std::filesystem::path(dir) / families[family][0];
        const std::filesystem::path bold = std::filesystem::path(dir) / families[family][1];
        if (assets::isFile(regular.string()) && assets::isFile(bold.string())) {
            choice.files = {regular.string(), bold.string()};
            choice.sizeFactor = sizeFactors[family];
            if (family > 0) log::info("UI text in DejaVu Sans: Roboto (fonts-roboto-unhinted) is not in " + dir);
            break;
        }
    }
    return choice;
}

}  // namespace

const std::string& uiFontFile(FontWeight weight) { return fontChoice().files[size_t(weight)]; }

float uiFontSizeFactor() { return fontChoice().sizeFactor; }

ImFont* addUiFont(ImFontAtlas& atlas, const std::string& file, float pixelSize, ImFontConfig& cfg) {
    // Read once a run: the atlas is rebuilt with new sizes often, the faces stay the same.
    static std::map<std::string, std::string> read;
    auto it = read.find(file);
    if (it == read.end()) {
        Result<std::string> bytes = assets::readFile(file, size_t(64) << 20);
        if (!bytes) {
            log::error("UI font " + file + " cannot be read: " + bytes.error());
            return nullptr;
        }
        it = read.emplace(file, std::move(*bytes)).first;
    }
    if (it->second.empty() || it->second.size() > size_t(std::numeric_limits<int>::max())) return nullptr;
    // The atlas frees what it is given, so it gets a copy in its own allocator's memory.
    void* data = IM_ALLOC(it->second.size());
    std::memcpy(data, it->second.data(), it->second.size());
    cfg.FontDataOwnedByAtlas = true;
    return atlas.AddFontFromMemoryTTF(data, int(it->second.size()), pixelSize, &cfg);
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

bool UiFontSet::isMask(const Texture& tex) {
    if (tex.width() <= 0 || tex.height() <= 0 || tex.width() > 1024 || tex.height() > 1024) return false;
    const std::vector<uint8_t>& px = tex.pixels();
    if (px.size() != size_t(tex.width()) * size_t(tex.height()) * 4) return false;
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i] != 255 || px[i + 1] != 255 || px[i + 2] != 255) return false;
    return true;
}

UiFontSet::MaskState UiFontSet::maskRegion(const std::shared_ptr<Texture>& tex, Region& out) {
    if (!tex) return MaskState::NotMask;
    for (const Mask& m : m_masks)
        if (m.serial == tex->serial()) {
            if (!m.packed) return MaskState::Pending;
            out = m.region;
            return MaskState::Packed;
        }
    if (m_notMasks.count(tex->serial())) return MaskState::NotMask;
    if (!isMask(*tex)) {
        m_notMasks.insert(tex->serial());
        return MaskState::NotMask;
    }
    Mask m;
    m.texture = tex;
    m.serial = tex->serial();
    m_masks.push_back(m);
    m_maskWanted = true;
    return MaskState::Pending;
}

bool UiFontSet::rebuild(ImFontAtlas& atlas) {
    if (m_built && m_wanted[0].empty() && m_wanted[1].empty() && !m_maskWanted) return false;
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
        cfg.OversampleH = px <= 20 ? 2 : 1;
        cfg.OversampleV = 1;
        if (ImFont* f = addUiFont(atlas, file, float(px), cfg)) {
            m_fonts[w][px] = f;
            any = true;
        }
    };
    add(0, 16);
    for (int w = 0; w < 2; ++w)
        for (int px : next[w])
            if (!(w == 0 && px == 16)) add(w, px);
    if (!any) {
        static std::string toldFor;   // once per folder, not once per rebuild
        if (toldFor != uiFontDir()) {
            toldFor = uiFontDir();
            log::error("UI fonts (Roboto or DejaVu Sans) not found in " + toldFor + "; using the built-in font");
        }
        m_fonts[0][13] = atlas.AddFontDefault();
        next[0] = {13};
        next[1].clear();
    }
    // Masks still alive get a place in the atlas; their alpha goes in once it is built.
    std::erase_if(m_masks, [](const Mask& m) { return m.texture.expired(); });
    int widest = 0;
    for (Mask& m : m_masks) {
        const auto t = m.texture.lock();
        m.rect = atlas.AddCustomRectRegular(t->width(), t->height());
        m.packed = false;
        widest = std::max(widest, t->width());
    }
    // Wide enough for the widest mask and its padding (the atlas would pick 512 for a few fonts).
    atlas.TexDesiredWidth = 0;
    if (widest > 0) {
        int w = 512;
        while (w < widest + 2 * atlas.TexGlyphPadding + 2) w *= 2;
        atlas.TexDesiredWidth = std::max(w, 1024);
    }
    atlas.Build();
    unsigned char* alpha = nullptr;
    int aw = 0, ah = 0;
    atlas.GetTexDataAsAlpha8(&alpha, &aw, &ah);
    for (Mask& m : m_masks) {
        const auto t = m.texture.lock();
        const ImFontAtlasCustomRect* r = m.rect >= 0 ? atlas.GetCustomRectByIndex(m.rect) : nullptr;
        if (!alpha || !r || !r->IsPacked()) continue;
        const std::vector<uint8_t>& px = t->pixels();
        for (int y = 0; y < t->height(); ++y)
            for (int x = 0; x < t->width(); ++x)
                alpha[size_t(r->Y + y) * size_t(aw) + size_t(r->X + x)] = px[(size_t(y) * size_t(t->width()) + size_t(x)) * 4 + 3];
        m.region = {float(r->X) / float(aw), float(r->Y) / float(ah), float(r->X + t->width()) / float(aw),
                    float(r->Y + t->height()) / float(ah)};
        m.packed = true;
    }
    m_maskWanted = false;
    for (int w = 0; w < 2; ++w) {
        m_held[w] = next[w];
        m_wanted[w].clear();
        m_used[w].clear();
    }
    m_built = true;
    return true;
}

}  // namespace platform
