/*
 * Draws the UI icons into one grid atlas and writes it with a JSON index of their rectangles. A
 * name's place in the list fixes its cell, and the shape for that name is built directly in atlas
 * coordinates from the cell's origin. Writing the atlas walks the list once, filling each shape in
 * white over transparent white. A new icon needs both a list entry and a branch in the shape
 * function, and inserting it before others moves their cells.
 */
#include "icons.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace content::icons {

using art::P;
using art::Shape;

const std::vector<std::string>& names() {
    static const std::vector<std::string> n = {"pause", "camera", "reset", "siren", "home",  "coin",
                                               "fuel",  "video",  "left",  "right", "sound", "play"};
    return n;
}

// Cells fill row by row from the top left. The name must be in names(), since a failed search
// gives the index just past the last icon.
Cell cell(const std::string& name) {
    const auto& n = names();
    const int i = int(std::find(n.begin(), n.end(), name) - n.begin());
    return {(i % kColumns) * kCell, (i / kColumns) * kCell, kCell};
}

int atlasWidth() { return kColumns * kCell; }
// Rounds up to whole rows, so a partly filled last row still gets its full height.
int atlasHeight() { return int((names().size() + kColumns - 1) / kColumns) * kCell; }

namespace {

constexpr float kPi = 3.14159265f;

// An arc of a ring from angle a0 to a1 (radians, clockwise from twelve o'clock in y-down pixels).
Shape arc(P c, float r, float thickness, float a0, float a1) {
    // Expects a0 below a1, with both measured on the same 0 to 2 pi scale as the point's angle.
    return [=](P p) {
        const float dx = p.x - c.x, dy = p.y - c.y;
        float ang = std::atan2(dx, -dy);   // 0 up, clockwise positive
        if (ang < 0) ang += 2 * kPi;
        const float mid = (a0 + a1) * 0.5f, half = (a1 - a0) * 0.5f;
        float diff = std::fabs(ang - mid);
        // Takes the shorter way round the circle. For the reset arrow, 0.3 pi to 2 pi, the middle
        // is 1.15 pi and the half span 0.85 pi; a point at 0.1 pi is 1.05 pi away, which becomes
        // 0.95 pi and so falls in the gap.
        diff = std::min(diff, 2 * kPi - diff);
        const float dr = std::fabs(std::sqrt(dx * dx + dy * dy) - r) - thickness * 0.5f;
        if (diff <= half) return dr;
        // Past the ends: distance to the nearer end cap (round caps).
        auto endAt = [&](float a) {
            const float ex = c.x + std::sin(a) * r, ey = c.y - std::cos(a) * r;
            return std::sqrt((p.x - ex) * (p.x - ex) + (p.y - ey) * (p.y - ey)) - thickness * 0.5f;
        };
        return std::min(endAt(a0), endAt(a1));
    };
}

P at(P o, float x, float y) { return {o.x + x, o.y + y}; }

}  // namespace

// Shapes are laid out on the 128-pixel cell, inside its margin.
Shape shape(const std::string& name, P o) {
    using namespace art;
    if (name == "pause")
        return unite(box(at(o, 44, 64), {13, 40}, 5), box(at(o, 84, 64), {13, 40}, 5));
    if (name == "camera") {
        Shape body = unite(box(at(o, 64, 72), {50, 34}, 10), box(at(o, 64, 36), {18, 10}, 4));
        // The lens is a hole of radius 24 with a disc of radius 14 added back, leaving a clear
        // ring 10 pixels wide. The disc must be added after the subtraction or the hole would
        // remove it.
        return unite(subtract(body, circle(at(o, 64, 72), 24)), circle(at(o, 64, 72), 14));
    }
    if (name == "reset") {
        // A circular arrow: most of a ring, clockwise to twelve o'clock, and a head there.
        Shape ring = arc(at(o, 64, 68), 38, 13, 0.3f * kPi, 2.0f * kPi);
        Shape head = polygon({at(o, 90, 30), at(o, 58, 8), at(o, 58, 52)});
        return unite(ring, head);
    }
    if (name == "siren") {
        // The box ends at y = 80, the circle's centre line, so only the upper half of the disc is
        // kept.
        Shape dome = intersect(circle(at(o, 64, 80), 30), box(at(o, 64, 60), {40, 20}));
        Shape base = box(at(o, 64, 90), {42, 10}, 4);
        Shape rays = unite({capsule(at(o, 64, 22), at(o, 64, 12), 5), capsule(at(o, 28, 40), at(o, 18, 32), 5),
                            capsule(at(o, 100, 40), at(o, 110, 32), 5)});
        return unite({dome, base, rays});
    }
    if (name == "home") {
        Shape roof = polygon({at(o, 64, 14), at(o, 116, 62), at(o, 12, 62)});
        Shape walls = box(at(o, 64, 84), {36, 30}, 4);
        Shape door = box(at(o, 64, 98), {11, 17}, 3);
        // The door is cut from roof and walls together, so it stays open wherever the two overlap.
        return subtract(unite(roof, walls), door);
    }
    if (name == "coin") {
        // A rimmed disc with a star struck out of its face.
        Shape disc = subtract(circle(at(o, 64, 64), 52), ring(at(o, 64, 64), 42, 5));
        std::vector<P> inner, outer;
        for (int i = 0; i < 5; ++i) {
            // Angle -pi/2 points up because y grows downwards. Each inner corner lies 36 degrees
            // after its outer point.
            const float a = -kPi / 2 + 2 * kPi * float(i) / 5, b = a + kPi / 5;
            outer.push_back(at(o, 64 + std::cos(a) * 30, 66 + std::sin(a) * 30));
            inner.push_back(at(o, 64 + std::cos(b) * 12, 66 + std::sin(b) * 12));
        }
        Shape star = polygon(inner);
        // polygon() handles convex outlines only, so the star is put together from the inner
        // pentagon and five triangles. Tip i stands on inner corners i and i - 1; adding 4 modulo
        // 5 gives the previous corner without going negative, so tip 0 uses corners 0 and 4.
        for (int i = 0; i < 5; ++i) star = unite(star, polygon({outer[size_t(i)], inner[size_t(i)], inner[size_t((i + 4) % 5)]}));
        // Grown a little so the seams between its pieces close.
        return subtract(disc, [star](P p) { return star(p) - 0.7f; });
    }
    if (name == "fuel") {
        Shape pump = subtract(box(at(o, 52, 70), {28, 44}, 7), box(at(o, 52, 50), {17, 12}, 3));
        Shape hose = unite({capsule(at(o, 80, 44), at(o, 100, 56), 5), capsule(at(o, 100, 56), at(o, 100, 96), 5),
                            capsule(at(o, 100, 96), at(o, 88, 104), 5)});
        return unite(pump, hose);
    }
    if (name == "video") {
        Shape frame = box(at(o, 64, 64), {52, 38}, 12);
        return subtract(frame, polygon({at(o, 52, 44), at(o, 52, 84), at(o, 86, 64)}));
    }
    if (name == "left")
        return unite(capsule(at(o, 80, 24), at(o, 40, 64), 10), capsule(at(o, 40, 64), at(o, 80, 104), 10));
    if (name == "right")
        return unite(capsule(at(o, 48, 24), at(o, 88, 64), 10), capsule(at(o, 88, 64), at(o, 48, 104), 10));
    if (name == "sound") {
        Shape speaker = unite(box(at(o, 30, 64), {12, 18}, 2), polygon({at(o, 30, 46), at(o, 64, 18), at(o, 64, 110), at(o, 30, 82)}));
        // Both arcs are centred on 0.5 pi, three o'clock in this angle scale, so the waves open to
        // the right of the speaker.
        return unite({speaker, arc(at(o, 64, 64), 22, 9, 0.2f * kPi, 0.8f * kPi),
                      arc(at(o, 64, 64), 44, 9, 0.22f * kPi, 0.78f * kPi)});
    }
    if (name == "play") return polygon({at(o, 36, 18), at(o, 36, 110), at(o, 108, 64)});
    // An unknown name gives a distance too large for any coverage, so its cell stays blank and no
    // error is raised.
    return [](P) { return 1e9f; };
}

bool writeAtlas(const std::filesystem::path& assets) {
    art::Image atlas(atlasWidth(), atlasHeight(), art::Rgba{1, 1, 1, 0});
    nlohmann::json index;
    index["size"] = {atlas.width(), atlas.height()};
    index["icons"] = nlohmann::json::object();
    for (const std::string& name : names()) {
        // The same cell places the drawing and goes into the index, which keeps picture and
        // rectangle in step. The recorded rectangle is the full cell, margin included.
        const Cell c = cell(name);
        // Clipped to the cell inside its margin, so no icon reaches a neighbour.
        atlas.fill(shape(name, P{float(c.x), float(c.y)}), art::Rgba{1, 1, 1, 1}, c.x + kMargin, c.y + kMargin,
                   c.x + c.size - kMargin, c.y + c.size - kMargin);
        index["icons"][name] = {c.x, c.y, c.size, c.size};
    }
    std::error_code ec;
    // The error code overload does not throw if the directory can't be made, and the result is not
    // examined here. Such a failure shows when the PNG can't be written, which returns false
    // before the index is touched.
    std::filesystem::create_directories(assets / "ui", ec);
    const std::string png = (assets / kAtlas).string(), json = (assets / kIndex).string();
    if (!atlas.writePng(png)) return false;
    std::ofstream out(json);
    out << index.dump(1) << "\n";
    if (!out) return false;
    std::printf("wrote %s\nwrote %s\n", png.c_str(), json.c_str());
    return true;
}

}  // namespace content::icons
