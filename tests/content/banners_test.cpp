// The sample cross-promotion banners as they ship: every game of both feeds has its picture at
// the size of its slots; each game's glyph is its own (no two banners share a shape); and the
// quit dialogs' small banners carry their title large enough to read at 200 x 50; and every image
// address carries its file's content stamp, so a redrawn banner is never served from an old cache file.
#include "tools/content/crosspromo/banner_stamp.h"

#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = fs::path(KB_ASSETS_DIR) / "crosspromo";

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

Picture load(const fs::path& p) {
    Picture out;
    int n = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> px(stbi_load(p.string().c_str(), &out.w, &out.h, &n, 3), stbi_image_free);
    if (px) out.rgb.assign(px.get(), px.get() + size_t(out.w) * size_t(out.h) * 3);
    return out;
}

// The file a feed's image address names (relative to the feed, a query after "?").
fs::path imageOf(const std::string& imgurl) { return kRoot / "ad" / imgurl.substr(0, imgurl.find('?')); }

std::vector<std::string> images(const char* feed) {
    std::ifstream in(kRoot / "ad" / feed);
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    std::vector<std::string> out;
    if (!doc.is_discarded())
        for (const auto& slot : doc["slots"]) out.push_back(slot["imgurl"].get<std::string>());
    return out;
}

// Where a picture's region departs from its row's colour at the region's left edge: the shape
// drawn over the background (whose colour changes down the picture only).
std::vector<bool> shape(const Picture& p, int x0, int x1, int y0, int y1) {
    std::vector<bool> mask;
    for (int y = y0; y < y1; ++y) {
        const unsigned char* bg = p.at(x0, y);
        for (int x = x0; x < x1; ++x) {
            const unsigned char* c = p.at(x, y);
            mask.push_back(std::abs(c[0] - bg[0]) + std::abs(c[1] - bg[1]) + std::abs(c[2] - bg[2]) > 90);
        }
    }
    return mask;
}

}  // namespace

TEST(Banners, EveryGameHasItsOwnGlyphAndTheSmallSlotsReadLarge) {
    if (!fs::exists(kRoot / "ad" / "2.json")) GTEST_SKIP() << "banners not generated yet (kb_make_banners)";
    const std::vector<std::string> large = images("1.json"), small = images("2.json");
    ASSERT_FALSE(large.empty());
    ASSERT_GE(small.size(), 3u);   // the dialogs' row of three
    std::map<std::string, std::vector<bool>> glyphs;
    for (const std::string& u : large) {
        const Picture p = load(imageOf(u));
        ASSERT_EQ(p.w, 512) << u;
        ASSERT_EQ(p.h, 128) << u;
        glyphs[u] = shape(p, 352, 508, 16, 112);
    }
    for (const std::string& u : small) {
        SCOPED_TRACE(u);
        const Picture p = load(imageOf(u));
        ASSERT_EQ(p.w, 400);
        ASSERT_EQ(p.h, 100);
        // The title: white rows in the left part; its capitals at least 20 px tall here, 10 on a
        // 200 x 50 slot (where the large banner's tagline stood 5 px tall).
        int run = 0, tallest = 0, lit = 0;
        for (int y = 0; y < p.h; ++y) {
            bool white = false;
            for (int x = 8; x < 260 && !white; ++x) {
                const unsigned char* c = p.at(x, y);
                white = c[0] > 235 && c[1] > 235 && c[2] > 235;
            }
            run = white ? run + 1 : 0;
            tallest = std::max(tallest, run);
            lit += white;
        }
        EXPECT_GE(tallest, 20);
        EXPECT_GE(lit, 20);
    }
    // No two games share a glyph: their shapes overlap by well under their union.
    for (auto a = glyphs.begin(); a != glyphs.end(); ++a)
        for (auto b = std::next(a); b != glyphs.end(); ++b) {
            int both = 0, either = 0;
            for (size_t i = 0; i < a->second.size(); ++i) {
                both += a->second[i] && b->second[i];
                either += a->second[i] || b->second[i];
            }
            ASSERT_GT(either, 500) << a->first << " " << b->first;
            EXPECT_LT(float(both), float(either) * 0.6f) << a->first << " and " << b->first << " look alike";
        }
}

// The banner cache names its files by the image's address and the stamp after "?": a picture
// changed under an unchanged stamp would keep showing the copy players already hold.
TEST(Banners, EveryAddressCarriesItsImagesContentStamp) {
    if (!fs::exists(kRoot / "ad" / "2.json")) GTEST_SKIP() << "banners not generated yet (kb_make_banners)";
    for (const char* feed : {"1.json", "2.json"})
        for (const std::string& u : images(feed)) {
            SCOPED_TRACE(u);
            const size_t q = u.find('?');
            ASSERT_NE(q, std::string::npos);
            std::ifstream in(imageOf(u), std::ios::binary);
            ASSERT_TRUE(in.good());
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(u.substr(q + 1), std::to_string(crosspromo_content::bannerStamp(bytes)));
        }
}
