// The icon atlas the game ships: every icon the UI names is in it, drawn inside its own cell,
// and the committed files are what the generator draws today.
#include "tools/content/ui/icons.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

const std::filesystem::path kAssets = KB_ASSETS_DIR;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened comes back as an
// empty string, so callers must test for that.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UiArt, AtlasHasEveryIconInItsOwnCell) {
    const std::string json = slurp(kAssets / content::icons::kIndex);
    // Stops here because parsing an empty text would throw.
    ASSERT_FALSE(json.empty()) << "no " << content::icons::kIndex << " (tools/content/ui/regenerate.sh)";
    const nlohmann::json index = nlohmann::json::parse(json);
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA whatever the file holds, which the alpha lookup below relies on.
    // The pixels belong to the caller until stbi_image_free.
    stbi_uc* px = stbi_load((kAssets / content::icons::kAtlas).string().c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(index["size"], nlohmann::json({w, h}));
    // The HUD's five first, then whatever else the set holds.
    std::vector<std::string> wanted = {"pause", "camera", "reset", "siren", "home"};
    // A name in both lists is simply tested twice.
    for (const std::string& name : content::icons::names()) wanted.push_back(name);
    for (const std::string& name : wanted) {
        ASSERT_TRUE(index["icons"].contains(name)) << name;
        const auto r = index["icons"][name].get<std::vector<int>>();
        ASSERT_EQ(r.size(), 4u);
        // The rectangle is x, y, width, height. This is fatal because the loop below would
        // otherwise read outside the pixel buffer.
        ASSERT_TRUE(r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= w && r[1] + r[3] <= h) << name;
        int ink = 0, strayInMargin = 0;
        for (int y = r[1]; y < r[1] + r[3]; ++y)
            for (int x = r[0]; x < r[0] + r[2]; ++x) {
                // Rows follow one another with four bytes a pixel, alpha last. In an atlas 256
                // wide, pixel (2, 1) has its alpha at (256 + 2) * 4 + 3 = 1035.
                const int a = px[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3];
                const bool margin = x < r[0] + content::icons::kMargin || y < r[1] + content::icons::kMargin ||
                                    x >= r[0] + r[2] - content::icons::kMargin || y >= r[1] + r[3] - content::icons::kMargin;
                // Ink means more than half opaque, while in the margin even the faintest alpha
                // counts as stray.
                if (a > 128) ++ink;
                if (margin && a > 0) ++strayInMargin;
            }
        // In a 64 by 64 cell the limits allow 328 to 3276 inked pixels.
        const float share = float(ink) / float(r[2] * r[3]);
        EXPECT_GT(share, 0.08f) << name << " is (nearly) empty";
        EXPECT_LT(share, 0.8f) << name << " fills its cell";
        EXPECT_EQ(strayInMargin, 0) << name << " reaches into its margin";
    }
    // No two icons share pixels of the atlas.
    for (auto a = index["icons"].begin(); a != index["icons"].end(); ++a)
        for (auto b = std::next(a); b != index["icons"].end(); ++b) {
            const auto ra = a->get<std::vector<int>>(), rb = b->get<std::vector<int>>();
            // Two cells are apart if one ends where the other starts, or before, on either axis.
            // Cells at x = 0 and x = 32, both 32 wide, touch but pass.
            const bool apart = ra[0] + ra[2] <= rb[0] || rb[0] + rb[2] <= ra[0] || ra[1] + ra[3] <= rb[1] ||
                               rb[1] + rb[3] <= ra[1];
            EXPECT_TRUE(apart) << a.key() << " and " << b.key();
        }
    stbi_image_free(px);
}

TEST(UiArt, CommittedAtlasIsWhatTheGeneratorDraws) {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("kb_icons_" + std::to_string(rd()));
    ASSERT_TRUE(content::icons::writeAtlas(dir));
    // Compares bytes, not pixels, so a different PNG encoding of the same picture fails too.
    EXPECT_EQ(slurp(dir / content::icons::kAtlas), slurp(kAssets / content::icons::kAtlas))
        << "assets/ui/icons.png is stale: run tools/content/ui/regenerate.sh";
    EXPECT_EQ(slurp(dir / content::icons::kIndex), slurp(kAssets / content::icons::kIndex));
    std::filesystem::remove_all(dir);
}

}  // namespace
