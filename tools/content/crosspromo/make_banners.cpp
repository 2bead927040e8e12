// Writes the sample cross-promotion feed and its banners, drawn here from code:
//   assets/crosspromo/ad/1.json        the feed (screens 4 down to 1, two slots each)
//   assets/crosspromo/banners/*.png    one 512 x 128 banner per promoted game
// The shipped settings read the feed through file://, so the game shows banners
// offline; kb_feed_server serves the same folder over HTTP.
// Usage: kb_make_banners [--assets DIR]
#include <nlohmann/json.hpp>
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    float r, g, b;
};

struct Game {
    const char* file;      // banner file name without extension
    const char* title;
    const char* tagline;
    const char* package;   // promoted package
    Rgb top, bottom, accent;
    int motif;             // 0 skyline, 1 hills, 2 waves, 3 grid
};

// Fictional games of the same maker; one is this game (the feed may name it; the
// main list never shows it).
const Game kGames[] = {
    {"harbour_haul", "HARBOUR HAUL", "Load the ships before the tide", "com.lunagrove.harbourhaul",
     {0.05f, 0.25f, 0.45f}, {0.02f, 0.1f, 0.2f}, {1.0f, 0.75f, 0.2f}, 2},
    {"rooftop_rally", "ROOFTOP RALLY", "Jump the city, roof to roof", "com.lunagrove.rooftoprally",
     {0.55f, 0.2f, 0.45f}, {0.15f, 0.05f, 0.2f}, {0.3f, 0.95f, 0.9f}, 0},
    {"night_parking", "NIGHT PARKING", "Tight spots after dark", "com.lunagrove.nightparking",
     {0.1f, 0.1f, 0.3f}, {0.02f, 0.02f, 0.08f}, {0.95f, 0.3f, 0.6f}, 3},
    {"tow_truck_tycoon", "TOW TRUCK TYCOON", "Build a fleet, clear the roads", "com.kelvan.towtycoon",
     {0.85f, 0.5f, 0.1f}, {0.4f, 0.15f, 0.05f}, {0.15f, 0.15f, 0.18f}, 1},
    {"dune_buggy_dash", "DUNE BUGGY DASH", "Sand, speed and sunsets", "com.kelvan.dunebuggy",
     {0.95f, 0.7f, 0.35f}, {0.7f, 0.35f, 0.15f}, {0.2f, 0.45f, 0.8f}, 1},
    {"metro_motorbike", "METRO MOTORBIKE", "Weave through rush hour", "com.lunagrove.metromoto",
     {0.2f, 0.6f, 0.4f}, {0.05f, 0.2f, 0.15f}, {1.0f, 0.95f, 0.3f}, 0},
    {"kerbside", "KERBSIDE", "City driving", "com.kerbside.drive",
     {0.1f, 0.12f, 0.18f}, {0.03f, 0.04f, 0.07f}, {0.95f, 0.75f, 0.15f}, 0},
};

constexpr int kW = 512, kH = 128;

struct Canvas {
    std::vector<float> px = std::vector<float>(size_t(kW) * kH * 3);
    void blend(int x, int y, Rgb c, float a) {
        if (x < 0 || y < 0 || x >= kW || y >= kH || a <= 0) return;
        float* p = &px[(size_t(y) * kW + size_t(x)) * 3];
        a = std::min(a, 1.0f);
        p[0] += (c.r - p[0]) * a;
        p[1] += (c.g - p[1]) * a;
        p[2] += (c.b - p[2]) * a;
    }
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

struct Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
    bool ok = false;
    explicit Font(const char* path) {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
        ok = !data.empty() && stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0));
    }
    float width(const std::string& s, float px) const {
        float scale = stbtt_ScaleForPixelHeight(&info, px), w = 0;
        for (char c : s) {
            int adv = 0, lsb = 0;
            stbtt_GetCodepointHMetrics(&info, c, &adv, &lsb);
            w += adv * scale;
        }
        return w;
    }
    void draw(Canvas& cv, const std::string& s, float x, float baseline, float px, Rgb c) const {
        float scale = stbtt_ScaleForPixelHeight(&info, px);
        for (char ch : s) {
            int adv = 0, lsb = 0, w = 0, h = 0, xo = 0, yo = 0;
            stbtt_GetCodepointHMetrics(&info, ch, &adv, &lsb);
            unsigned char* bmp = stbtt_GetCodepointBitmap(&info, scale, scale, ch, &w, &h, &xo, &yo);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    cv.blend(int(x) + xo + i, int(baseline) + yo + j, c, bmp[j * w + i] / 255.0f);
            stbtt_FreeBitmap(bmp, nullptr);
            x += adv * scale;
        }
    }
};

void drawBanner(const Game& g, const Font& bold, const Font& regular, const std::string& path) {
    Canvas cv;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) cv.blend(x, y, mix(g.top, g.bottom, float(y) / (kH - 1)), 1);
    // A motif along the bottom, in the accent colour at low strength.
    Rgb shade = mix(g.bottom, g.accent, 0.35f);
    for (int x = 0; x < kW; ++x) {
        float h = 0;
        switch (g.motif) {
            case 0: h = 20 + 30 * float((x / 23 * 7919) % 5) / 4.0f; break;                 // skyline
            case 1: h = 18 + 14 * std::sin(x * 0.02f) + 8 * std::sin(x * 0.057f + 1); break;  // hills
            case 2: h = 16 + 6 * std::sin(x * 0.09f); break;                                 // waves
            default: h = (x % 32 < 2) ? 60 : 0; break;                                      // grid lines
        }
        for (int y = kH - int(h); y < kH; ++y) cv.blend(x, y, shade, 0.55f);
    }
    if (g.motif == 3)
        for (int y = kH - 60; y < kH; y += 12)
            for (int x = 0; x < kW; ++x) cv.blend(x, y, shade, 0.55f);
    // A car shape on the right: body, cabin, two wheels.
    const float cx = 430, cy = 88;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float dx = x - cx, dy = y - cy;
            bool body = std::fabs(dx) < 52 && dy > -12 && dy < 8;
            bool cabin = std::fabs(dx + 6) < 30 - (dy + 12 < 0 ? -(dy + 12) * 0.8f : 0) && dy > -32 && dy <= -12;
            bool window = std::fabs(dx + 6) < 24 - (dy + 12 < 0 ? -(dy + 12) * 0.8f : 0) && dy > -28 && dy <= -14;
            float w1 = std::hypot(dx + 30, dy - 8), w2 = std::hypot(dx - 30, dy - 8);
            if (body || cabin) cv.blend(x, y, g.accent, 1);
            if (window) cv.blend(x, y, mix(g.top, Rgb{1, 1, 1}, 0.5f), 0.9f);
            if (w1 < 11 || w2 < 11) cv.blend(x, y, Rgb{0.08f, 0.08f, 0.1f}, 1);
            if (w1 < 4 || w2 < 4) cv.blend(x, y, Rgb{0.7f, 0.7f, 0.75f}, 1);
        }
    // Title, tagline and a play badge.
    float size = 40;
    while (size > 20 && bold.width(g.title, size) > 330) size -= 1;
    bold.draw(cv, g.title, 22, 52, size, Rgb{0, 0, 0});   // shadow
    bold.draw(cv, g.title, 20, 50, size, Rgb{1, 1, 1});
    regular.draw(cv, g.tagline, 21, 78, 19, mix(Rgb{1, 1, 1}, g.accent, 0.3f));
    for (int y = 92; y < 116; ++y)
        for (int x = 20; x < 132; ++x) {
            bool corner = (x < 26 || x > 125) && (y < 98 || y > 109);
            if (!corner) cv.blend(x, y, g.accent, 1);
        }
    bold.draw(cv, "PLAY FREE", 30, 110, 15, Rgb{0.05f, 0.05f, 0.08f});
    // Border.
    for (int x = 0; x < kW; ++x) cv.blend(x, 0, g.accent, 0.8f), cv.blend(x, kH - 1, g.accent, 0.8f);
    for (int y = 0; y < kH; ++y) cv.blend(0, y, g.accent, 0.8f), cv.blend(kW - 1, y, g.accent, 0.8f);

    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::clamp(cv.px[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    stbi_write_png(path.c_str(), kW, kH, 3, out.data(), kW * 3);
}

}  // namespace

const char* const kUsage =
    "usage: kb_make_banners [--assets DIR]\n"
    "  writes the sample cross-promotion feed DIR/crosspromo/ad/1.json and its banners\n"
    "  DIR/crosspromo/banners/*.png; DIR defaults to assets/.\n";

int main(int argc, char** argv) {
    std::filesystem::path assets = KB_ASSETS_DIR;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--assets") == 0 && i + 1 < argc) assets = argv[++i];
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const Font bold("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    const Font regular("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!bold.ok || !regular.ok) {
        std::fprintf(stderr, "kb_make_banners: the DejaVu fonts are missing (fonts-dejavu-core)\n");
        return 1;
    }
    const std::filesystem::path root = assets / "crosspromo";
    std::filesystem::create_directories(root / "banners");
    std::filesystem::create_directories(root / "ad");
    for (const Game& g : kGames) {
        std::string path = (root / "banners" / (std::string(g.file) + ".png")).string();
        drawBanner(g, bold, regular, path);
        std::printf("wrote %s\n", path.c_str());
    }
    // Screens from 4 down to 1, each with its slots together: 1 the main menu, 2 the
    // garage, 3 the pause panel, 4 the fuel window. Images are relative to the feed.
    const int order[4][2] = {{4, 5}, {2, 3}, {1, 6}, {0, 5}};   // game indices for screens 4..1
    nlohmann::json feed;
    feed["slots"] = nlohmann::json::array();
    const char labels[2] = {'b', 'a'};
    for (int s = 0; s < 4; ++s) {
        const int screen = 4 - s;
        for (int k = 0; k < 2; ++k) {
            const Game& g = kGames[order[s][k]];
            feed["slots"].push_back({{"slotid", "S" + std::to_string(screen) + labels[k]},
                                     {"adurl", std::string("https://play.google.com/store/apps/details?id=") + g.package},
                                     {"imgurl", std::string("../banners/") + g.file + ".png?1"}});
        }
    }
    const std::string feedPath = (root / "ad" / "1.json").string();
    std::ofstream(feedPath) << feed.dump(2) << "\n";
    std::printf("wrote %s\n", feedPath.c_str());
    return 0;
}
