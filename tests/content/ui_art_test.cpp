// The icon atlas the game ships: every icon the UI names is in it, drawn inside its own cell,
// and the committed files are what the generator draws today.
#include "tools/content/ui/app_icon.h"
#include "tools/content/ui/icons.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

namespace {

// Checks the generated icon art in two ways. Content checks decode the committed atlas beside its
// JSON index, and draw the app icon in memory, then measure pixels; byte checks have the
// generators write a fresh set into a temporary folder and compare it with the committed one. The
// tests share just these two root paths and the helper below, so they can run in any order.
const std::filesystem::path kAssets = KB_ASSETS_DIR;
const std::filesystem::path kPackaging = std::filesystem::path(KB_SOURCE_DIR) / "packaging";

// Binary mode keeps PNG bytes exact for the comparisons. A file that cannot be opened comes back
// as an empty string, which is how the atlas test notices a missing index.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UiArt, AtlasHasEveryIconInItsOwnCell) {
    const std::string json = slurp(kAssets / content::icons::kIndex);
    ASSERT_FALSE(json.empty()) << "no " << content::icons::kIndex << " (tools/content/ui/regenerate.sh)";
    const nlohmann::json index = nlohmann::json::parse(json);
    int w = 0, h = 0, n = 0;
    // The last argument forces four channels whatever the PNG stores, so alpha is at a fixed
    // offset; n receives the file's own channel count and is not used.
    stbi_uc* px = stbi_load((kAssets / content::icons::kAtlas).string().c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(index["size"], nlohmann::json({w, h}));
    // The HUD's five first, then whatever else the set holds.
    std::vector<std::string> wanted = {"pause", "camera", "reset", "siren", "home"};
    // A name that is also among the five above is simply checked twice.
    for (const std::string& name : content::icons::names()) wanted.push_back(name);
    for (const std::string& name : wanted) {
        ASSERT_TRUE(index["icons"].contains(name)) << name;
        const auto r = index["icons"][name].get<std::vector<int>>();
        ASSERT_EQ(r.size(), 4u);
        // The cell is x, y, width, height. This has to stop the test rather than just record a
        // failure, since the loops below index px straight from these numbers.
        ASSERT_TRUE(r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= w && r[1] + r[3] <= h) << name;
        int ink = 0, strayInMargin = 0;
        for (int y = r[1]; y < r[1] + r[3]; ++y)
            for (int x = r[0]; x < r[0] + r[2]; ++x) {
                // Four bytes a pixel with alpha last: in an atlas 10 wide, pixel (2, 1) has its
                // alpha at (1 * 10 + 2) * 4 + 3 = 51.
                const int a = px[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3];
                const bool margin = x < r[0] + content::icons::kMargin || y < r[1] + content::icons::kMargin ||
                                    x >= r[0] + r[2] - content::icons::kMargin || y >= r[1] + r[3] - content::icons::kMargin;
                // Ink counts from just over half opacity, so faint edge pixels don't add to it,
                // while in the margin even an alpha of 1 is a stray.
                if (a > 128) ++ink;
                if (margin && a > 0) ++strayInMargin;
            }
        const float share = float(ink) / float(r[2] * r[3]);
        // For a 64 by 64 cell (4096 pixels) the two bounds let through 328 to 3276 inked pixels.
        EXPECT_GT(share, 0.08f) << name << " is (nearly) empty";
        EXPECT_LT(share, 0.8f) << name << " fills its cell";
        EXPECT_EQ(strayInMargin, 0) << name << " reaches into its margin";
    }
    // No two icons share pixels of the atlas.
    for (auto a = index["icons"].begin(); a != index["icons"].end(); ++a)
        for (auto b = std::next(a); b != index["icons"].end(); ++b) {
            const auto ra = a->get<std::vector<int>>(), rb = b->get<std::vector<int>>();
            // Cells may touch: {0, 0, 64, 64} and {64, 0, 64, 64} are apart because 0 + 64 <= 64.
            // One separating side is enough.
            const bool apart = ra[0] + ra[2] <= rb[0] || rb[0] + rb[2] <= ra[0] || ra[1] + ra[3] <= rb[1] ||
                               rb[1] + rb[3] <= ra[1];
            EXPECT_TRUE(apart) << a.key() << " and " << b.key();
        }
    stbi_image_free(px);
}

TEST(UiArt, CommittedAtlasIsWhatTheGeneratorDraws) {
    std::random_device rd;
    // The random suffix keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("kb_icons_" + std::to_string(rd()));
    ASSERT_TRUE(content::icons::writeAtlas(dir));
    // Bytes are compared, not pixels, so a change in how the PNG is encoded also calls for
    // regenerating.
    EXPECT_EQ(slurp(dir / content::icons::kAtlas), slurp(kAssets / content::icons::kAtlas))
        << "assets/ui/icons.png is stale: run tools/content/ui/regenerate.sh";
    EXPECT_EQ(slurp(dir / content::icons::kIndex), slurp(kAssets / content::icons::kIndex));
    std::filesystem::remove_all(dir);
}

// The game's own icon at every size: a rounded tile, so its corners are clear and its middle
// opaque, and the picture is the same at each size (the 16-pixel one is the 512-pixel one
// seen from afar, not another drawing): each size's mean colour is the largest's.
TEST(UiArt, AppIconIsOneTileAtEverySize) {
    // Weighted by alpha, so clear corners don't pull the mean down: one opaque red pixel beside
    // one clear black one gives red 1 / 1 = 1, not 0.5.
    auto meanColour = [](const content::art::Image& img) {
        double r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const content::art::Rgba c = img.at(x, y);
                r += c.r * c.a;
                g += c.g * c.a;
                b += c.b * c.a;
                n += c.a;
            }
        return std::array<double, 3>{r / n, g / n, b / n};
    };
    // Relies on sizes() being non-empty and ending with the largest size.
    const auto reference = meanColour(content::app_icon::draw(content::app_icon::sizes().back()));
    for (int size : content::app_icon::sizes()) {
        SCOPED_TRACE(size);
        const content::art::Image img = content::app_icon::draw(size);
        ASSERT_EQ(img.width(), size);
        ASSERT_EQ(img.height(), size);
        for (const auto& [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
            EXPECT_EQ(img.at(x, y).a, 0.0f) << "corner " << x << "," << y;
        EXPECT_GT(img.at(size / 2, size / 2).a, 0.99f);
        const auto mean = meanColour(img);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(mean[size_t(i)], reference[size_t(i)], 0.06) << "channel " << i;
    }
    const std::string svg = content::app_icon::svg();
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("viewBox=\"0 0 128 128\""), std::string::npos);
}

TEST(UiArt, CommittedAppIconsAreWhatTheGeneratorDraws) {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("kb_app_icon_" + std::to_string(rd()));
    // The two folders mirror kAssets and kPackaging, so the same relative paths name a file on
    // both sides of each comparison.
    ASSERT_TRUE(content::app_icon::writeIcons(dir / "assets", dir / "packaging"));
    for (int size : content::app_icon::sizes())
        EXPECT_EQ(slurp(dir / "packaging" / content::app_icon::pngPath(size)),
                  slurp(kPackaging / content::app_icon::pngPath(size)))
            << content::app_icon::pngPath(size) << " is stale: run tools/content/ui/regenerate.sh";
    EXPECT_EQ(slurp(dir / "packaging" / content::app_icon::svgPath()),
              slurp(kPackaging / content::app_icon::svgPath()));
    EXPECT_EQ(slurp(dir / "assets" / content::app_icon::kWindowIcon), slurp(kAssets / content::app_icon::kWindowIcon));
    // The window shows the desktop set's own 128-pixel icon.
    EXPECT_EQ(slurp(kAssets / content::app_icon::kWindowIcon), slurp(kPackaging / content::app_icon::pngPath(128)));
    std::filesystem::remove_all(dir);
}

}  // namespace
