// Writes the UI's generated art:
//   assets/ui/icons.png, assets/ui/icons.json   the icon atlas and its index (name -> x, y, w, h)
//   assets/ads/test_banner.png                  the test banner (a made-up advert, marked "Test Ad")
//   assets/ads/test_interstitial.png            the full-screen test advert's picture
//   assets/ui/app_icon.png                      the game's icon, as its window shows it
//   packaging/icons/hicolor/*/apps/<id>.*       the game's icon for the desktop, at every size
// Usage: kb_make_ui_art [--assets DIR] [--packaging DIR]
#include "app_icon.h"
#include "art.h"
#include "icons.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace content::art;

// Draws the two test advert pictures with the shape and text helpers from art.h and runs the icon
// writers, all from the command line. main reads the target folders, loads a bold and a regular
// font, then calls the four writers in a chain that stops at the first failure. Each advert is
// painted back to front on one Image: background, car, bubbles, text, button and last the "Test
// Ad" tag. The small drawing helpers take positions in pixels with y growing downwards, so later
// calls cover earlier ones.
const char* kBoldFiles[] = {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
const char* kRegularFiles[] = {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

// Earlier entries win, so Roboto is preferred and DejaVu is the fallback. With neither present the
// result is an empty path, and main finds out through Font::ok().
std::string firstExisting(const char* const (&files)[2]) {
    for (const char* f : files)
        if (std::filesystem::exists(f)) return f;
    return {};
}

// The made-up product of the test adverts: a car wash.
const char* kProduct = "BUBBLE BAY CAR WASH";
const char* kTagline = "Showroom shine in five minutes";
const Rgba kTop{0.05f, 0.55f, 0.72f, 1}, kBottom{0.03f, 0.27f, 0.45f, 1};
const Rgba kPill{0.13f, 0.77f, 0.37f, 1}, kWhite{1, 1, 1, 1}, kFoam{0.8f, 0.95f, 1.0f, 1};

// `c` is the middle of the body box and `s` half the car's length; every other measure is a share
// of `s`. The cabin's foot lies at -0.2s, just below the body's top at -0.22s, so the two overlap
// and join without a seam.
Shape carShape(P c, float s) {
    // A side-on hatchback: body, cabin, and two wheels cut out with a gap.
    Shape body = box({c.x, c.y}, {1.0f * s, 0.22f * s}, 0.12f * s);
    Shape cabin = polygon({{c.x - 0.55f * s, c.y - 0.2f * s}, {c.x - 0.3f * s, c.y - 0.52f * s},
                           {c.x + 0.35f * s, c.y - 0.52f * s}, {c.x + 0.62f * s, c.y - 0.2f * s}});
    Shape shell = unite(body, cabin);
    // Arches of 0.3s around the 0.24s tyres of drawCar leave a gap of 0.06s, 9 pixels at s = 150.
    // The centres here and in drawCar must stay the same.
    Shape arches = unite(circle({c.x - 0.58f * s, c.y + 0.22f * s}, 0.3f * s), circle({c.x + 0.58f * s, c.y + 0.22f * s}, 0.3f * s));
    return subtract(shell, arches);
}

void drawCar(Image& img, P c, float s, Rgba paint) {
    img.fill(carShape(c, s), paint);
    // Windows.
    img.fill(polygon({{c.x - 0.45f * s, c.y - 0.22f * s}, {c.x - 0.26f * s, c.y - 0.44f * s}, {c.x - 0.02f * s, c.y - 0.44f * s},
                      {c.x - 0.02f * s, c.y - 0.22f * s}}),
             Rgba{0.75f, 0.92f, 1, 1});
    // The first window ends at -0.02s and this one starts at 0.06s; the paint left between them is
    // the door pillar.
    img.fill(polygon({{c.x + 0.06f * s, c.y - 0.22f * s}, {c.x + 0.06f * s, c.y - 0.44f * s}, {c.x + 0.32f * s, c.y - 0.44f * s},
                      {c.x + 0.5f * s, c.y - 0.22f * s}}),
             Rgba{0.75f, 0.92f, 1, 1});
    for (float side : {-1.0f, 1.0f}) {
        const P w{c.x + side * 0.58f * s, c.y + 0.22f * s};
        img.fill(circle(w, 0.24f * s), Rgba{0.1f, 0.1f, 0.12f, 1});
        img.fill(circle(w, 0.11f * s), Rgba{0.75f, 0.78f, 0.82f, 1});
    }
}

// Scatters `count` bubbles within `scale` either side of origin.x and half that above and below
// origin.y. The positions come from a small generator on unsigned arithmetic, which wraps by
// definition, so a given seed gives the same picture on every run.
void bubbles(Image& img, P origin, float scale, int count, unsigned seed) {
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const float x = origin.x + float((seed >> 8) % 1000) / 1000.0f * scale * 2.0f - scale;
        seed = seed * 1103515245u + 12345u;
        const float y = origin.y + float((seed >> 8) % 1000) / 1000.0f * scale - scale * 0.5f;
        seed = seed * 1103515245u + 12345u;
        // Radii run from 0.04 to just under 0.12 of the scale: 12 to about 36 pixels at scale 300.
        const float r = scale * (0.04f + float((seed >> 8) % 100) / 100.0f * 0.08f);
        img.fill(ring({x, y}, r, std::max(1.5f, r * 0.18f)), Rgba{1, 1, 1, 0.55f});
        img.fill(circle({x - r * 0.35f, y - r * 0.35f}, r * 0.18f), Rgba{1, 1, 1, 0.7f});
    }
}

// The "Test Ad" tag: a white label with dark text, top-left corner at (x, y).
void testTag(Image& img, const Font& bold, float x, float y, float px) {
    // Half of `px` is left as padding on either side of the text.
    const float w = bold.width("Test Ad", px) + px * 1.0f, h = px * 1.5f;
    img.fill(box({x + w / 2, y + h / 2}, {w / 2, h / 2}, px * 0.3f), Rgba{1, 1, 1, 0.95f});
    // Half the cap height below the middle puts the capitals centred in the label, as y grows
    // downwards.
    bold.draw(img, "Test Ad", x + px * 0.5f, y + h / 2 + bold.capHeight(px) / 2, px, Rgba{0.1f, 0.12f, 0.16f, 1});
}

// A corner radius equal to the half height makes the ends full half circles. The text is centred
// but not shrunk, so the caller picks a `px` that fits.
void pill(Image& img, const Font& bold, P c, P half, const char* text, float px) {
    img.fill(box({c.x, c.y + half.y * 0.16f}, half, half.y), Rgba{0.05f, 0.45f, 0.2f, 1});   // its lower edge
    img.fill(box(c, half, half.y), kPill);
    const float w = bold.width(text, px);
    bold.draw(img, text, c.x - w / 2, c.y + bold.capHeight(px) / 2, px, kWhite);
}

bool writeBanner(const std::filesystem::path& assets, const Font& bold, const Font& regular) {
    const int W = 640, H = 100;
    // An opaque fill, since Image starts out transparent by default.
    Image img(W, H, kBottom);
    img.fillGradient(box({W / 2.0f, H / 2.0f}, {W / 2.0f, H / 2.0f}), kTop, kBottom, 0, H);
    // The app's icon: a rounded square with the car in its foam.
    img.fill(box({66, 56}, {38, 38}, 12), Rgba{0, 0, 0, 0.25f});
    img.fillGradient(box({66, 52}, {38, 38}, 12), Rgba{0.55f, 0.88f, 1, 1}, Rgba{0.2f, 0.6f, 0.95f, 1}, 14, 90);
    drawCar(img, {66, 60}, 27, Rgba{0.95f, 0.3f, 0.25f, 1});
    bubbles(img, {66, 36}, 28, 5, 3);
    // Shrinks the name until it is at most 330 pixels wide, or the size reaches 18. Starting at x
    // = 120 it then ends by 450, clear of the button's left edge at 560 - 66 = 494.
    float size = 30;
    while (size > 18 && bold.width(kProduct, size) > 330) size -= 1;
    bold.draw(img, kProduct, 120, 50, size, kWhite);
    regular.draw(img, kTagline, 121, 80, 19, kFoam);
    pill(img, bold, {560, 56}, {66, 24}, "INSTALL", 22);
    testTag(img, bold, 4, 4, 16);
    const std::string path = (assets / "ads" / "test_banner.png").string();
    // writeInterstitial saves into this same folder without creating it, so the banner has to be
    // written first.
    std::filesystem::create_directories(assets / "ads");
    if (!img.writePng(path)) return false;
    std::printf("wrote %s\n", path.c_str());
    return true;
}

bool writeInterstitial(const std::filesystem::path& assets, const Font& bold, const Font& regular) {
    const int W = 640, H = 640;
    Image img(W, H, kBottom);
    img.fillGradient(box({W / 2.0f, H / 2.0f}, {W / 2.0f, H / 2.0f}, 0), kTop, kBottom, 0, H);
    // A spotlight behind the car, foam along the floor.
    img.fill(circle({320, 300}, 200), Rgba{1, 1, 1, 0.08f});
    // Lies over the larger disc, so the light is stronger towards the middle.
    img.fill(circle({320, 300}, 140), Rgba{1, 1, 1, 0.08f});
    drawCar(img, {320, 300}, 150, Rgba{0.95f, 0.3f, 0.25f, 1});
    // Centres 43 pixels apart with radii alternating 24 and 29 overlap into one band, from x = 20
    // to 622. Drawn after the car, it hides the bottom of the wheels, which reach y = 369.
    for (int i = 0; i < 15; ++i)
        img.fill(circle({20.0f + 43.0f * float(i), 380.0f + 8.0f * float(i % 3)}, 24.0f + 5.0f * float(i % 2)),
                 Rgba{0.92f, 0.97f, 1, 0.95f});
    bubbles(img, {320, 170}, 300, 26, 11);
    // The limit of 560 leaves at least 40 pixels free on either side, unless the size stops at 24
    // first.
    float size = 52;
    while (size > 24 && bold.width(kProduct, size) > 560) size -= 1;
    bold.draw(img, kProduct, 320 - bold.width(kProduct, size) / 2, 476, size, kWhite);
    regular.draw(img, kTagline, 320 - regular.width(kTagline, 28) / 2, 512, 28, kFoam);
    pill(img, bold, {320, 580}, {150, 34}, "INSTALL NOW", 30);
    testTag(img, bold, 16, 16, 20);
    const std::string path = (assets / "ads" / "test_interstitial.png").string();
    if (!img.writePng(path)) return false;
    std::printf("wrote %s\n", path.c_str());
    return true;
}

}  // namespace

const char* const kUsage =
    "usage: kb_make_ui_art [--assets DIR] [--packaging PDIR]\n"
    "  writes DIR/ui/icons.png and icons.json (the icon atlas and its index), DIR/ads/test_banner.png\n"
    "  and DIR/ads/test_interstitial.png (the test adverts' pictures), DIR/ui/app_icon.png (the window's\n"
    "  icon) and the game's desktop icons PDIR/icons/hicolor/SIZE/apps/io.github.kerbside.Kerbside.png\n"
    "  (16 to 512 pixels) and .svg (scalable); DIR defaults to assets/, PDIR to packaging/.\n";

int main(int argc, char** argv) {
    std::filesystem::path assets = KB_ASSETS_DIR, packaging = KB_PACKAGING_DIR;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A folder option given last, without its value, falls through to the usage text and exit
        // code 2.
        if (std::strcmp(argv[i], "--assets") == 0 && i + 1 < argc) assets = argv[++i];
        else if (std::strcmp(argv[i], "--packaging") == 0 && i + 1 < argc) packaging = argv[++i];
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Both faces are checked before anything is written, so a missing font leaves the existing art
    // untouched.
    const Font bold(firstExisting(kBoldFiles)), regular(firstExisting(kRegularFiles));
    if (!bold.ok() || !regular.ok()) {
        std::fprintf(stderr, "kb_make_ui_art: no UI font found (fonts-roboto-unhinted or fonts-dejavu-core)\n");
        return 1;
    }
    // Evaluated left to right: a failure skips the writers after it, while files already written
    // stay.
    if (!content::icons::writeAtlas(assets) || !writeBanner(assets, bold, regular) ||
        !writeInterstitial(assets, bold, regular) || !content::app_icon::writeIcons(assets, packaging)) {
        std::fprintf(stderr, "kb_make_ui_art: cannot write under %s or %s\n", assets.string().c_str(),
                     packaging.string().c_str());
        return 1;
    }
    return 0;
}
