// Writes the sample cross-promotion feeds and their banners, drawn here from code in the UI's
// type (Roboto, fonts-roboto-unhinted):
//   assets/crosspromo/ad/1.json              the feed (screens 4 down to 1, two slots each)
//   assets/crosspromo/banners/*.png          one 512 x 128 banner per promoted game: its glyph,
//                                            title, tagline and a play badge
//   assets/crosspromo/ad/2.json              the quit dialogs' list (settings: crossPromo.backscreenURL)
//   assets/crosspromo/banners/*_small.png    one 400 x 100 banner per game for those 200 x 50
//                                            slots: the glyph and the title alone, large
// Each game has a glyph of its own in its theme (a cargo ship, a car leaping between roofs, a
// parking sign over a bay, a tow truck, a dune buggy under the sun, a motorbike and rider, a
// hatchback at the kerb). The shipped settings read the feeds through file://, so the game
// shows banners offline; kb_feed_server serves the same folder over HTTP. Each image address
// carries the image's content hash as its version stamp (banner_stamp.h), so a banner drawn anew
// is fetched anew by every player's banner cache, never served from an old file.
// Usage: kb_make_banners [--assets DIR] [--fonts DIR]
#include "tools/content/crosspromo/banner_stamp.h"

#include <nlohmann/json.hpp>
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct Rgb {
    float r, g, b;
};
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
const Rgb kWhite{1, 1, 1}, kInk{0.05f, 0.05f, 0.08f}, kTyre{0.08f, 0.08f, 0.1f}, kSteel{0.72f, 0.74f, 0.78f};

enum class Glyph { Ship, RoofJump, Parking, TowTruck, Buggy, Motorbike, Hatchback };

struct Game {
    const char* file;      // banner file name without extension
    const char* title;
    const char* tagline;
    const char* package;   // promoted package
    Rgb top, bottom, accent;
    int motif;             // 0 skyline, 1 hills, 2 waves, 3 grid
    Glyph glyph;
};

// Fictional games of the same maker; one is this game (the feed may name it; the main list
// never shows it).
const Game kGames[] = {
    {"harbour_haul", "HARBOUR HAUL", "Load the ships before the tide", "com.lunagrove.harbourhaul",
     {0.05f, 0.25f, 0.45f}, {0.02f, 0.1f, 0.2f}, {1.0f, 0.75f, 0.2f}, 2, Glyph::Ship},
    {"rooftop_rally", "ROOFTOP RALLY", "Jump the city, roof to roof", "com.lunagrove.rooftoprally",
     {0.55f, 0.2f, 0.45f}, {0.15f, 0.05f, 0.2f}, {0.3f, 0.95f, 0.9f}, 0, Glyph::RoofJump},
    {"night_parking", "NIGHT PARKING", "Tight spots after dark", "com.lunagrove.nightparking",
     {0.1f, 0.1f, 0.3f}, {0.02f, 0.02f, 0.08f}, {0.95f, 0.3f, 0.6f}, 3, Glyph::Parking},
    {"tow_truck_tycoon", "TOW TRUCK TYCOON", "Build a fleet, clear the roads", "com.kelvan.towtycoon",
     {0.85f, 0.5f, 0.1f}, {0.4f, 0.15f, 0.05f}, {0.15f, 0.15f, 0.18f}, 1, Glyph::TowTruck},
    {"dune_buggy_dash", "DUNE BUGGY DASH", "Sand, speed and sunsets", "com.kelvan.dunebuggy",
     {0.95f, 0.7f, 0.35f}, {0.7f, 0.35f, 0.15f}, {0.2f, 0.45f, 0.8f}, 1, Glyph::Buggy},
    {"metro_motorbike", "METRO MOTORBIKE", "Weave through rush hour", "com.lunagrove.metromoto",
     {0.2f, 0.6f, 0.4f}, {0.05f, 0.2f, 0.15f}, {1.0f, 0.95f, 0.3f}, 0, Glyph::Motorbike},
    {"kerbside", "KERBSIDE", "City driving", "com.kerbside.drive",
     {0.1f, 0.12f, 0.18f}, {0.03f, 0.04f, 0.07f}, {0.95f, 0.75f, 0.15f}, 0, Glyph::Hatchback},
};

// ---------------------------------------------------------------- drawing

struct Canvas {
    int w, h;
    std::vector<float> px;
    Canvas(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height) * 3) {}
    void blend(int x, int y, Rgb c, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        float* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        a = std::min(a, 1.0f);
        p[0] += (c.r - p[0]) * a;
        p[1] += (c.g - p[1]) * a;
        p[2] += (c.b - p[2]) * a;
    }
    // Fills what `inside` holds within the box, each pixel by the share of 4 x 4 samples inside.
    void fill(float x0, float y0, float x1, float y1, const std::function<bool(float, float)>& inside, Rgb c, float alpha = 1) {
        for (int y = std::max(0, int(std::floor(y0))); y < std::min(h, int(std::ceil(y1)) + 1); ++y)
            for (int x = std::max(0, int(std::floor(x0))); x < std::min(w, int(std::ceil(x1)) + 1); ++x) {
                int n = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) n += inside(float(x) + (float(sx) + 0.5f) / 4, float(y) + (float(sy) + 0.5f) / 4);
                if (n) blend(x, y, c, alpha * float(n) / 16.0f);
            }
    }
    bool save(const std::string& path) const {
        std::vector<uint8_t> out(px.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::clamp(px[i], 0.0f, 1.0f) * 255.0f + 0.5f);
        return stbi_write_png(path.c_str(), w, h, 3, out.data(), w * 3) != 0;
    }
};

struct P {
    float x, y;
};

// Shapes in a glyph's own units, placed on the canvas at (ox, oy) scaled by s.
struct Pen {
    Canvas& cv;
    float ox, oy, s;
    P at(P p) const { return {ox + p.x * s, oy + p.y * s}; }
    void poly(std::vector<P> pts, Rgb c, float alpha = 1) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (P& p : pts) {
            p = at(p);
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        cv.fill(x0, y0, x1, y1,
                [&](float x, float y) {
                    bool in = false;   // even-odd crossings
                    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++)
                        if ((pts[i].y > y) != (pts[j].y > y) &&
                            x < (pts[j].x - pts[i].x) * (y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
                            in = !in;
                    return in;
                },
                c, alpha);
    }
    void rect(float x0, float y0, float x1, float y1, Rgb c, float radius = 0, float alpha = 1) {
        const P a = at({x0, y0}), b = at({x1, y1});
        const float r = radius * s;
        cv.fill(a.x, a.y, b.x, b.y,
                [&](float x, float y) {
                    if (x < a.x || x > b.x || y < a.y || y > b.y) return false;
                    const float dx = std::max({a.x + r - x, 0.0f, x - (b.x - r)}), dy = std::max({a.y + r - y, 0.0f, y - (b.y - r)});
                    return dx * dx + dy * dy <= r * r + 1e-4f;
                },
                c, alpha);
    }
    void circle(float cx, float cy, float radius, Rgb c, float inner = 0, float alpha = 1) {
        const P m = at({cx, cy});
        const float r = radius * s, ri = inner * s;
        cv.fill(m.x - r, m.y - r, m.x + r, m.y + r,
                [&](float x, float y) {
                    const float d = std::hypot(x - m.x, y - m.y);
                    return d <= r && d >= ri;
                },
                c, alpha);
    }
    // A stroke from a to b, `width` thick with round ends.
    void line(P a0, P b0, float width, Rgb c, float alpha = 1) {
        const P a = at(a0), b = at(b0);
        const float r = width * s * 0.5f;
        cv.fill(std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r, std::max(a.y, b.y) + r,
                [&](float x, float y) {
                    const float vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
                    const float t = len2 > 0 ? std::clamp(((x - a.x) * vx + (y - a.y) * vy) / len2, 0.0f, 1.0f) : 0;
                    return std::hypot(x - (a.x + vx * t), y - (a.y + vy * t)) <= r;
                },
                c, alpha);
    }
    void wheel(float cx, float cy, float r) {
        circle(cx, cy, r, kTyre);
        circle(cx, cy, r * 0.5f, kSteel);
        circle(cx, cy, r * 0.18f, kTyre);
    }
};

// Every glyph is drawn in a box of 120 x 80 units (y down), standing on y = 72.
void drawGlyph(Pen& pen, const Game& g) {
    const Rgb a = g.accent, dark = mix(g.bottom, kInk, 0.5f), light = mix(g.top, kWhite, 0.6f);
    switch (g.glyph) {
        case Glyph::Ship: {   // a container ship on the swell
            pen.poly({{4, 50}, {116, 50}, {104, 68}, {14, 68}}, {0.78f, 0.2f, 0.16f});
            pen.rect(4, 50, 116, 54, kWhite);
            pen.rect(10, 62, 108, 64, kInk, 0, 0.6f);   // the waterline
            const Rgb boxes[3] = {a, mix(a, kWhite, 0.55f), mix(a, kInk, 0.35f)};
            for (int i = 0; i < 3; ++i) pen.rect(16 + 20.0f * float(i), 37, 34 + 20.0f * float(i), 49.5f, boxes[i], 1);
            for (int i = 0; i < 2; ++i) pen.rect(26 + 20.0f * float(i), 25, 44 + 20.0f * float(i), 36.5f, boxes[(i + 1) % 3], 1);
            pen.rect(84, 26, 104, 49.5f, kWhite, 1.5f);
            for (int i = 0; i < 3; ++i) pen.rect(87 + 6.0f * float(i), 30, 91 + 6.0f * float(i), 34, g.top);
            pen.rect(92, 14, 99, 26, a);
            for (float x = 0; x < 120; x += 20) pen.poly({{x, 72}, {x + 10, 66}, {x + 20, 72}, {x + 20, 80}, {x, 80}}, light, 0.8f);
            break;
        }
        case Glyph::RoofJump: {   // a car in mid-air between two roofs
            pen.rect(0, 56, 34, 80, dark);
            pen.rect(86, 62, 120, 80, dark);
            for (float y : {62.0f, 70.0f}) pen.rect(6, y, 28, y + 3, light, 0, 0.5f), pen.rect(92, y + 4, 114, y + 7, light, 0, 0.5f);
            for (int i = 0; i < 3; ++i) pen.line({14.0f + 6 * float(i), 40.0f + 6 * float(i)}, {30.0f + 6 * float(i), 34.0f + 6 * float(i)}, 2.5f, kWhite, 0.7f);
            // Tilted nose up: the body, the cabin, two wheels.
            pen.poly({{38, 42}, {92, 28}, {96, 38}, {42, 52}}, a);
            pen.poly({{52, 36}, {62, 24}, {80, 20}, {86, 30}}, a);
            pen.poly({{58, 34}, {64, 27}, {76, 24}, {80, 29}}, light);
            pen.wheel(50, 50, 6.5f);
            pen.wheel(86, 40, 6.5f);
            break;
        }
        case Glyph::Parking: {   // a parking sign over a bay, a car in it
            pen.line({20, 72}, {20, 30}, 3, kSteel);
            pen.rect(6, 6, 34, 34, mix(g.top, a, 0.2f), 4);
            pen.rect(6, 6, 34, 34, a, 4, 0.25f);
            pen.rect(12.5f, 12, 17.5f, 29, kWhite);   // the P: its stem and bowl
            pen.circle(20.5f, 17.5f, 6.5f, kWhite, 2.8f);
            pen.rect(17, 11, 21, 13.8f, kWhite);
            pen.rect(17, 21.2f, 21, 24, kWhite);
            for (float x : {44.0f, 116.0f}) pen.rect(x, 44, x + 3, 76, a);
            pen.rect(44, 73, 119, 76, a);
            pen.poly({{54, 56}, {60, 46}, {92, 46}, {102, 56}, {106, 58}, {106, 66}, {50, 66}, {50, 58}}, kWhite);
            pen.poly({{62, 54}, {66, 48}, {88, 48}, {94, 54}}, g.top);
            pen.wheel(62, 66, 6);
            pen.wheel(94, 66, 6);
            for (float x : {50.5f, 104.0f}) pen.rect(x, 58, x + 2.5f, 61, mix(a, kWhite, 0.5f));
            break;
        }
        case Glyph::TowTruck: {   // a truck with a boom and hook, a beacon on the cab
            pen.poly({{4, 60}, {4, 42}, {12, 30}, {34, 30}, {34, 60}}, kWhite);
            pen.poly({{10, 42}, {15, 34}, {28, 34}, {28, 42}}, mix(g.top, kWhite, 0.3f));
            pen.rect(34, 48, 92, 60, kWhite);
            pen.rect(4, 58, 96, 64, a);
            pen.rect(18, 24, 26, 30, mix(g.top, kWhite, 0.2f), 2);
            pen.line({42, 48}, {86, 20}, 5, a);
            pen.line({86, 20}, {104, 16}, 4, a);
            pen.line({104, 16}, {104, 46}, 1.6f, kInk);
            pen.poly({{100, 46}, {108, 46}, {108, 50}, {104, 56}, {100, 52}}, kInk);
            pen.wheel(18, 64, 8);
            pen.wheel(70, 64, 8);
            pen.wheel(86, 64, 8);
            break;
        }
        case Glyph::Buggy: {   // a dune buggy over a dune, under the sun
            pen.circle(88, 22, 16, mix(kWhite, g.top, 0.25f), 0, 0.9f);
            pen.poly({{0, 80}, {0, 66}, {40, 58}, {80, 62}, {120, 56}, {120, 80}}, mix(g.bottom, kInk, 0.2f), 0.9f);
            pen.poly({{20, 52}, {34, 44}, {92, 44}, {104, 52}, {98, 56}, {26, 56}}, a);
            pen.line({40, 44}, {50, 22}, 3, kInk);
            pen.line({50, 22}, {76, 22}, 3, kInk);
            pen.line({76, 22}, {88, 44}, 3, kInk);
            pen.line({62, 22}, {62, 44}, 2.5f, kInk);
            pen.circle(56, 34, 5, kWhite);   // the driver's helmet
            pen.wheel(32, 58, 12);
            pen.wheel(92, 58, 12);
            break;
        }
        case Glyph::Motorbike: {   // a rider leaning over a sports bike
            pen.wheel(24, 58, 14);
            pen.wheel(94, 58, 14);
            pen.poly({{24, 58}, {50, 40}, {78, 36}, {94, 58}, {70, 52}, {44, 56}}, a);
            pen.poly({{62, 34}, {88, 30}, {100, 42}, {84, 42}}, a);
            pen.poly({{40, 38}, {62, 30}, {66, 36}, {46, 44}}, kInk);   // the seat
            pen.line({56, 30}, {76, 20}, 9, mix(kInk, g.top, 0.35f));    // the rider's back
            pen.line({60, 32}, {70, 46}, 7, mix(kInk, g.top, 0.35f));
            pen.line({74, 24}, {90, 34}, 4.5f, mix(kInk, g.top, 0.35f));
            pen.circle(82, 15, 8, kWhite);
            pen.poly({{80, 12}, {90, 10}, {91, 17}, {84, 18}}, kInk);   // the visor
            break;
        }
        case Glyph::Hatchback: {   // a hatchback pulled in at the kerb
            pen.rect(0, 70, 120, 80, light, 0, 0.5f);
            for (float x = 0; x < 120; x += 16) pen.rect(x, 70, x + 8, 73, a, 0, 0.9f);
            pen.poly({{8, 62}, {8, 48}, {28, 42}, {42, 26}, {86, 24}, {100, 42}, {112, 46}, {112, 62}}, a);
            pen.poly({{46, 40}, {52, 30}, {64, 29}, {64, 40}}, light);
            pen.poly({{68, 40}, {68, 29}, {82, 28}, {90, 40}}, light);
            pen.rect(104, 48, 112, 53, kWhite, 1.5f);
            pen.rect(8, 50, 14, 55, mix(kWhite, {1, 0.1f, 0.1f}, 0.7f), 1);
            pen.wheel(30, 62, 10);
            pen.wheel(90, 62, 10);
            break;
        }
    }
}

// ---------------------------------------------------------------- type

struct Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
    bool ok = false;
    explicit Font(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
        ok = !data.empty() && stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0));
    }
    float width(const std::string& s, float px) const {
        const float scale = stbtt_ScaleForPixelHeight(&info, px);
        float w = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            int adv = 0, lsb = 0;
            stbtt_GetCodepointHMetrics(&info, s[i], &adv, &lsb);
            w += float(adv) * scale;
            if (i + 1 < s.size()) w += float(stbtt_GetCodepointKernAdvance(&info, s[i], s[i + 1])) * scale;
        }
        return w;
    }
    void draw(Canvas& cv, const std::string& s, float x, float baseline, float px, Rgb c, float alpha = 1) const {
        const float scale = stbtt_ScaleForPixelHeight(&info, px);
        for (size_t i = 0; i < s.size(); ++i) {
            int adv = 0, lsb = 0, w = 0, h = 0, xo = 0, yo = 0;
            stbtt_GetCodepointHMetrics(&info, s[i], &adv, &lsb);
            const float shift = x - std::floor(x);
            unsigned char* bmp = stbtt_GetCodepointBitmapSubpixel(&info, scale, scale, shift, 0, s[i], &w, &h, &xo, &yo);
            for (int j = 0; j < h; ++j)
                for (int k = 0; k < w; ++k) cv.blend(int(x) + xo + k, int(baseline) + yo + j, c, alpha * float(bmp[j * w + k]) / 255.0f);
            stbtt_FreeBitmap(bmp, nullptr);
            x += float(adv) * scale;
            if (i + 1 < s.size()) x += float(stbtt_GetCodepointKernAdvance(&info, s[i], s[i + 1])) * scale;
        }
    }
    // The size (at most `largest`) at which the text fits `width`.
    float fit(const std::string& s, float width, float largest) const {
        float size = largest;
        while (size > 8 && this->width(s, size) > width) size -= 0.5f;
        return size;
    }
};

struct Type {
    Font bold, regular;
};

// ---------------------------------------------------------------- banners

void background(Canvas& cv, const Game& g) {
    const float k = float(cv.h) / 128.0f;
    for (int y = 0; y < cv.h; ++y)
        for (int x = 0; x < cv.w; ++x) cv.blend(x, y, mix(g.top, g.bottom, float(y) / float(cv.h - 1)), 1);
    // A motif along the bottom, in the accent colour at low strength.
    const Rgb shade = mix(g.bottom, g.accent, 0.3f);
    for (int x = 0; x < cv.w; ++x) {
        const float u = float(x) / k;
        float h = 0;
        switch (g.motif) {
            case 0: h = 20 + 30 * float((int(u) / 23 * 7919) % 5) / 4.0f; break;            // skyline
            case 1: h = 18 + 14 * std::sin(u * 0.02f) + 8 * std::sin(u * 0.057f + 1); break;  // hills
            case 2: h = 16 + 6 * std::sin(u * 0.09f); break;                                 // waves
            default: h = (int(u) % 32 < 2) ? 60 : 0; break;                                   // grid lines
        }
        for (int y = cv.h - int(h * k); y < cv.h; ++y) cv.blend(x, y, shade, 0.45f);
    }
    if (g.motif == 3)
        for (int y = cv.h - int(60 * k); y < cv.h; y += int(12 * k))
            for (int x = 0; x < cv.w; ++x) cv.blend(x, y, shade, 0.45f);
}

void border(Canvas& cv, Rgb c) {
    for (int x = 0; x < cv.w; ++x) cv.blend(x, 0, c, 0.8f), cv.blend(x, cv.h - 1, c, 0.8f);
    for (int y = 0; y < cv.h; ++y) cv.blend(0, y, c, 0.8f), cv.blend(cv.w - 1, y, c, 0.8f);
}

// The large slots (384 x 96 up to 512 x 128): title, tagline and a play badge on the left,
// the glyph on the right.
bool largeBanner(const Game& g, const Type& t, const std::string& path) {
    Canvas cv(512, 128);
    background(cv, g);
    Pen glyph{cv, 362, 22, 1.2f};
    drawGlyph(glyph, g);
    const float size = t.bold.fit(g.title, 330, 42);
    t.bold.draw(cv, g.title, 22, 54, size, kInk, 0.6f);   // shadow
    t.bold.draw(cv, g.title, 20, 52, size, kWhite);
    t.regular.draw(cv, g.tagline, 21, 80, t.regular.fit(g.tagline, 330, 21), mix(kWhite, g.accent, 0.25f));
    Pen badge{cv, 0, 0, 1};
    badge.rect(20, 92, 134, 117, g.accent, 12.5f);
    const Rgb onBadge = (g.accent.r + g.accent.g + g.accent.b) > 1.2f ? kInk : kWhite;
    t.bold.draw(cv, "PLAY FREE", 77 - t.bold.width("PLAY FREE", 15) * 0.5f, 110, 15, onBadge);
    border(cv, g.accent);
    return cv.save(path);
}

// The quit dialogs' 200 x 50 slots, drawn at twice that: the title alone, as large as it goes
// (two lines when one would be small), beside the glyph.
bool smallBanner(const Game& g, const Type& t, const std::string& path) {
    Canvas cv(400, 100);
    background(cv, g);
    Pen glyph{cv, 268, 8, 1.05f};
    drawGlyph(glyph, g);
    const float room = 244, left = 16;
    const std::string title = g.title;
    float one = t.bold.fit(title, room, 46);
    std::vector<std::string> lines{title};
    // Two lines, split at the space nearest the middle, when that lets the type be larger.
    size_t cut = std::string::npos;
    for (size_t at = title.find(' '); at != std::string::npos; at = title.find(' ', at + 1))
        if (cut == std::string::npos || std::abs(int(at) * 2 - int(title.size())) < std::abs(int(cut) * 2 - int(title.size()))) cut = at;
    if (cut != std::string::npos) {
        const std::vector<std::string> two{title.substr(0, cut), title.substr(cut + 1)};
        const float size = std::min({t.bold.fit(two[0], room, 38), t.bold.fit(two[1], room, 38)});
        if (size > one) lines = two, one = size;
    }
    const float lineH = one * 1.02f;
    float baseline = 50 - lineH * float(lines.size()) * 0.5f + one * 0.78f;
    for (const std::string& line : lines) {
        t.bold.draw(cv, line, left + 2, baseline + 2, one, kInk, 0.6f);
        t.bold.draw(cv, line, left, baseline, one, kWhite);
        baseline += lineH;
    }
    border(cv, g.accent);
    return cv.save(path);
}

}  // namespace

const char* const kUsage =
    "usage: kb_make_banners [--assets DIR] [--fonts DIR]\n"
    "  writes the sample cross-promotion feeds DIR/crosspromo/ad/1.json (the menu, garage, pause and\n"
    "  fuel slots) and ad/2.json (the quit dialogs' row) and their banners DIR/crosspromo/banners/*.png\n"
    "  in Roboto from the fonts folder (default /usr/share/fonts/truetype); DIR defaults to assets/.\n";

int main(int argc, char** argv) {
    std::filesystem::path assets = KB_ASSETS_DIR;
    std::filesystem::path fonts = "/usr/share/fonts/truetype";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--assets") == 0 && i + 1 < argc) assets = argv[++i];
        else if (std::strcmp(argv[i], "--fonts") == 0 && i + 1 < argc) fonts = argv[++i];
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const std::filesystem::path roboto = fonts / "roboto/unhinted/RobotoTTF";
    const Type type{Font((roboto / "Roboto-Bold.ttf").string()), Font((roboto / "Roboto-Regular.ttf").string())};
    if (!type.bold.ok || !type.regular.ok) {
        std::fprintf(stderr, "kb_make_banners: Roboto (fonts-roboto-unhinted) is missing from %s\n", roboto.string().c_str());
        return 1;
    }
    const std::filesystem::path root = assets / "crosspromo";
    std::filesystem::create_directories(root / "banners");
    std::filesystem::create_directories(root / "ad");
    std::map<std::string, int32_t> stamps;   // banner file name -> its content's stamp
    for (const Game& g : kGames) {
        for (bool small : {false, true}) {
            const std::string name = std::string(g.file) + (small ? "_small" : "") + ".png";
            const std::string path = (root / "banners" / name).string();
            if (!(small ? smallBanner(g, type, path) : largeBanner(g, type, path))) {
                std::fprintf(stderr, "kb_make_banners: cannot write %s\n", path.c_str());
                return 1;
            }
            std::ifstream in(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!in.good() && !in.eof()) {
                std::fprintf(stderr, "kb_make_banners: cannot read back %s\n", path.c_str());
                return 1;
            }
            stamps[name] = crosspromo_content::bannerStamp(bytes);
            std::printf("wrote %s (stamp %d)\n", path.c_str(), int(stamps[name]));
        }
    }
    auto slot = [&stamps](const std::string& id, const Game& g, bool small) {
        const std::string name = std::string(g.file) + (small ? "_small" : "") + ".png";
        return nlohmann::json{{"slotid", id},
                              {"adurl", std::string("https://play.google.com/store/apps/details?id=") + g.package},
                              {"imgurl", "../banners/" + name + "?" + std::to_string(stamps.at(name))}};
    };
    // Screens from 4 down to 1, each with its slots together: 1 the main menu, 2 the
    // garage, 3 the pause panel, 4 the fuel window. Images are relative to the feed.
    const int order[4][2] = {{4, 5}, {2, 3}, {1, 6}, {0, 5}};   // game indices for screens 4..1
    nlohmann::json feed;
    feed["slots"] = nlohmann::json::array();
    const char labels[2] = {'b', 'a'};
    for (int s = 0; s < 4; ++s) {
        const int screen = 4 - s;
        for (int k = 0; k < 2; ++k) {
            char id[8];
            std::snprintf(id, sizeof id, "S%d%c", screen, labels[k]);
            feed["slots"].push_back(slot(id, kGames[order[s][k]], false));
        }
    }
    // The quit dialogs' row: every other game, with its small banner.
    nlohmann::json row;
    row["slots"] = nlohmann::json::array();
    std::string id = "S1a";
    for (const Game& g : kGames)
        if (std::string(g.file) != "kerbside") {
            row["slots"].push_back(slot(id, g, true));
            ++id.back();
        }
    for (const auto& [name, doc] : {std::pair<const char*, const nlohmann::json&>{"1.json", feed}, {"2.json", row}}) {
        const std::string path = (root / "ad" / name).string();
        std::ofstream(path) << doc.dump(2) << "\n";
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}
