/*
 * Draws one icon in two forms, PNG images at several sizes and an SVG, from a single list of paint
 * layers, so a change to that list shows in both. Coordinates are fractions of the icon's side
 * until output: draw() scales them to pixels and fills the layers in order, while svg() scales
 * them to a 128-unit square and writes elements in the same order. Later layers cover earlier
 * ones, so the order of the list is part of the picture. writeIcons() saves the results and stops
 * at the first write that fails.
 */
#include "app_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace content::app_icon {

using art::P;
using art::Rgba;
using art::Shape;

namespace {

// A shape of the icon in units of its side (0..1, y down): a rounded box, a circle or a convex polygon.
struct Prim {
    // The kind decides which fields count: a box uses c, half and r, a circle c and r, a polygon
    // pts alone.
    enum Kind { Box, Circle, Polygon } kind = Box;
    P c{};
    // Half the width and height: the box runs from c - half to c + half.
    P half{};
    float r = 0;   // the box's corner radius, the circle's radius
    std::vector<P> pts{};
};

Prim box(float cx, float cy, float hx, float hy, float radius = 0) { return {Prim::Box, {cx, cy}, {hx, hy}, radius}; }
Prim circle(float cx, float cy, float r) { return {Prim::Circle, {cx, cy}, {}, r}; }
Prim polygon(std::vector<P> pts) { return {Prim::Polygon, {}, {}, 0, std::move(pts)}; }

// One coat of paint: the union of `shapes` less the union of `cuts`, kept inside the tile when
// `inTile`, in one colour or a vertical gradient from `colour` at `y0` to `bottom` at `y1`.
struct Layer {
    std::vector<Prim> shapes;
    // Taken out of this layer alone, so what was painted earlier shows through the holes.
    std::vector<Prim> cuts = {};
    Rgba colour = {};
    bool inTile = false;
    bool gradient = false;
    Rgba bottom = {};
    // Fractions of the whole icon's side, not of the shape's height; read only when `gradient` is
    // set.
    float y0 = 0, y1 = 1;
};

// Spans 0.06 to 0.94 both ways, which leaves a clear margin around the tile.
const Prim kTile = box(0.5f, 0.5f, 0.44f, 0.44f, 0.11f);
const Rgba kSkyTop{0.45f, 0.74f, 0.98f, 1}, kSkyBottom{0.16f, 0.44f, 0.84f, 1};
const Rgba kSun{1.0f, 0.93f, 0.62f, 1}, kCity{0.12f, 0.29f, 0.58f, 1}, kRoad{0.21f, 0.22f, 0.25f, 1};
const Rgba kKerb{0.78f, 0.8f, 0.84f, 1}, kDash{1.0f, 0.84f, 0.28f, 1}, kPaint{0.93f, 0.26f, 0.2f, 1};
const Rgba kGlass{0.78f, 0.93f, 1.0f, 1}, kTyre{0.09f, 0.09f, 0.11f, 1}, kHub{0.76f, 0.79f, 0.83f, 1};

// The whole icon, back to front.
std::vector<Layer> layers() {
    std::vector<Layer> out;
    out.push_back(
        {.shapes = {kTile}, .colour = kSkyTop, .gradient = true, .bottom = kSkyBottom, .y0 = 0.06f, .y1 = 0.7f});
    out.push_back({.shapes = {circle(0.73f, 0.25f, 0.08f)}, .colour = kSun});
    // The skyline: blocks standing on the kerb, of uneven heights.
    const float blocks[][3] = {{0.08f, 0.22f, 0.42f}, {0.21f, 0.35f, 0.3f},  {0.34f, 0.47f, 0.47f},
                               {0.46f, 0.6f, 0.36f},  {0.59f, 0.75f, 0.44f}, {0.74f, 0.92f, 0.33f}};
    Layer city{.shapes = {}, .colour = kCity, .inTile = true};
    // Each row is left edge, right edge and top, turned into the centre and half size box() takes.
    // The first row, 0.08, 0.22, 0.42, gives centre (0.15, 0.56) and half size (0.07, 0.14), so
    // its foot is at 0.7. The road, painted later from 0.68 down, hides the rounded bottom
    // corners.
    for (const auto& b : blocks)
        city.shapes.push_back(box((b[0] + b[1]) / 2, (b[2] + 0.7f) / 2, (b[1] - b[0]) / 2, (0.7f - b[2]) / 2, 0.012f));
    out.push_back(city);
    // Runs the full width and down to 1.0, beyond the tile; `inTile` trims it to the tile's
    // rounded outline.
    out.push_back({.shapes = {box(0.5f, 0.84f, 0.5f, 0.16f)}, .colour = kRoad, .inTile = true});
    out.push_back({.shapes = {box(0.5f, 0.685f, 0.5f, 0.014f)}, .colour = kKerb, .inTile = true});
    out.push_back({.shapes = {box(0.2f, 0.865f, 0.07f, 0.016f, 0.008f), box(0.5f, 0.865f, 0.07f, 0.016f, 0.008f),
                              box(0.8f, 0.865f, 0.07f, 0.016f, 0.008f)},
                   .colour = kDash,
                   .inTile = true});
    // The car, side on, nose to the right: body and cabin with the wheel arches cut out,
    // its windows, then the wheels in the arches.
    const float cx = 0.5f, cy = 0.655f, s = 0.3f;
    // Maps the car's own coordinates, in half body lengths from the body's centre, to icon units:
    // (-0.55, -0.2) becomes (0.335, 0.595). Changing cx, cy or s moves or scales the whole car,
    // since its other parts use them too.
    auto at = [&](float x, float y) { return P{cx + x * s, cy + y * s}; };
    out.push_back(
        {.shapes = {box(cx, cy, 1.0f * s, 0.22f * s, 0.12f * s),
                    polygon({at(-0.55f, -0.2f), at(-0.3f, -0.52f), at(0.35f, -0.52f), at(0.62f, -0.2f)})},
         .cuts = {circle(cx - 0.58f * s, cy + 0.22f * s, 0.3f * s), circle(cx + 0.58f * s, cy + 0.22f * s, 0.3f * s)},
         .colour = kPaint});
    out.push_back({.shapes = {polygon({at(-0.45f, -0.22f), at(-0.26f, -0.44f), at(-0.02f, -0.44f), at(-0.02f, -0.22f)}),
                              polygon({at(0.06f, -0.22f), at(0.06f, -0.44f), at(0.32f, -0.44f), at(0.5f, -0.22f)})},
                   .colour = kGlass});
    // Same centres as the arches cut above. A radius of 0.24 against 0.3 leaves a gap of 0.018 of
    // the side around each tyre.
    out.push_back({.shapes = {circle(cx - 0.58f * s, cy + 0.22f * s, 0.24f * s),
                              circle(cx + 0.58f * s, cy + 0.22f * s, 0.24f * s)},
                   .colour = kTyre});
    out.push_back({.shapes = {circle(cx - 0.58f * s, cy + 0.22f * s, 0.11f * s),
                              circle(cx + 0.58f * s, cy + 0.22f * s, 0.11f * s)},
                   .colour = kHub});
    return out;
}

// Scales a shape to pixels as a function of a point, whose value works like a distance: the lower,
// the nearer.
Shape shapeOf(const Prim& p, float side) {
    switch (p.kind) {
    case Prim::Box: return art::box({p.c.x * side, p.c.y * side}, {p.half.x * side, p.half.y * side}, p.r * side);
    case Prim::Circle: return art::circle({p.c.x * side, p.c.y * side}, p.r * side);
    case Prim::Polygon: {
        std::vector<P> px;
        for (const P& q : p.pts) px.push_back({q.x * side, q.y * side});
        return art::polygon(std::move(px));
    }
    }
    // Far from everything, so it adds nothing to a union's minimum.
    return [](P) { return 1e9f; };
}

// The minimum over the shapes is their union, and an empty list gives 1e9 everywhere. The lambda
// holds its own copy of `shapes` because it outlives this call.
Shape unionOf(const std::vector<Prim>& prims, float side) {
    std::vector<Shape> shapes;
    for (const Prim& p : prims) shapes.push_back(shapeOf(p, side));
    return [shapes](P q) {
        float d = 1e9f;
        for (const Shape& s : shapes) d = std::min(d, s(q));
        return d;
    };
}

// The SVG's own units: a 128-unit square.
constexpr float kSvgSide = 128;

// Scales a fraction to SVG units with at most two decimals: 0.5 becomes "64" and 0.44 becomes
// "56.32". Trimming zeros can't harm a whole number such as 10, since "10.00" stops the loop at
// its point.
std::string num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", double(v * kSvgSide));
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative value prints as "-0.00" and is trimmed to "-0".
    return s == "-0" ? "0" : s;
}

// Alpha is dropped. Clamping keeps each channel to two digits, which buf needs: seven characters
// and the terminator. kSkyTop gives 115, 189, 250, so "#73bdfa".
std::string hex(Rgba c) {
    char buf[8];
    auto b = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", b(c.r), b(c.g), b(c.b));
    return buf;
}

// `paint` is pasted in as ready-made attributes and must start with a space, or be empty to
// inherit the group's fill.
std::string svgOf(const Prim& p, const std::string& paint) {
    switch (p.kind) {
    case Prim::Box: {
        std::string s = "<rect x=\"" + num(p.c.x - p.half.x) + "\" y=\"" + num(p.c.y - p.half.y) + "\" width=\"" +
                        num(2 * p.half.x) + "\" height=\"" + num(2 * p.half.y) + "\"";
        if (p.r > 0) s += " rx=\"" + num(p.r) + "\"";
        return s + paint + "/>";
    }
    case Prim::Circle:
        return "<circle cx=\"" + num(p.c.x) + "\" cy=\"" + num(p.c.y) + "\" r=\"" + num(p.r) + "\"" + paint + "/>";
    case Prim::Polygon: {
        std::string pts;
        for (const P& q : p.pts) pts += (pts.empty() ? "" : " ") + num(q.x) + "," + num(q.y);
        return "<polygon points=\"" + pts + "\"" + paint + "/>";
    }
    }
    return {};
}

}  // namespace

const std::vector<int>& sizes() {
    static const std::vector<int> s = {16, 22, 24, 32, 48, 64, 128, 256, 512};
    return s;
}

art::Image draw(int size) {
    const float side = float(size);
    // Starts fully transparent, so whatever no layer covers stays clear.
    art::Image img(size, size, Rgba{1, 1, 1, 0});
    const Shape tile = shapeOf(kTile, side);
    for (const Layer& l : layers()) {
        // Cuts come off the joined shapes, not off one shape at a time, so a wheel arch would also
        // cut the cabin where they overlap.
        Shape s = unionOf(l.shapes, side);
        if (!l.cuts.empty()) s = art::subtract(s, unionOf(l.cuts, side));
        if (l.inTile) s = art::intersect(s, tile);
        if (l.gradient) img.fillGradient(s, l.colour, l.bottom, l.y0 * side, l.y1 * side);
        else img.fill(s, l.colour);
    }
    return img;
}

std::string svg() {
    const std::string side = num(1);
    // Definitions and drawing are gathered in one pass but kept apart, because the definitions are
    // written in a block ahead of the body.
    std::string defs, body;
    int n = 0;
    for (const Layer& l : layers()) {
        // Each layer uses up a number, needed or not, which keeps the ids unique: the sky's
        // gradient is g0 and the car body's mask m6.
        const std::string id = std::to_string(n++);
        std::string paint = " fill=\"" + hex(l.colour) + "\"";
        if (l.gradient) {
            // userSpaceOnUse makes y0 and y1 positions in the icon, as in draw(); by default they
            // would be fractions of the painted shape's own box.
            defs += "<linearGradient id=\"g" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + num(l.y0) +
                    "\" x2=\"0\" y2=\"" + num(l.y1) + "\"><stop offset=\"0\" stop-color=\"" + hex(l.colour) +
                    "\"/><stop offset=\"1\" stop-color=\"" + hex(l.bottom) + "\"/></linearGradient>\n";
            paint = " fill=\"url(#g" + id + ")\"";
        }
        std::string group = "<g";
        if (l.inTile) group += " clip-path=\"url(#tile)\"";
        if (!l.cuts.empty()) {
            // In a mask white keeps and black hides: the full white square keeps the layer, and
            // the black shapes on it make the cuts.
            defs += "<mask id=\"m" + id + "\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"" + side +
                    "\" height=\"" + side + "\"><rect width=\"" + side + "\" height=\"" + side +
                    "\" fill=\"#ffffff\"/>";
            for (const Prim& c : l.cuts) defs += svgOf(c, " fill=\"#000000\"");
            defs += "</mask>\n";
            group += " mask=\"url(#m" + id + ")\"";
        }
        body += group + paint + ">";
        for (const Prim& p : l.shapes) body += svgOf(p, "");
        body += "</g>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           side + "\" height=\"" + side + "\" viewBox=\"0 0 " + side + " " + side +
           "\">\n<defs>\n<clipPath id=\"tile\">" + svgOf(kTile, "") + "</clipPath>\n" + defs + "</defs>\n" + body +
           "</svg>\n";
}

// Relative to the packaging folder: size 48 gives icons/hicolor/48x48/apps/ and the app id with
// .png.
std::filesystem::path pngPath(int size) {
    const std::string n = std::to_string(size);
    return std::filesystem::path("icons/hicolor") / (n + "x" + n) / "apps" / (std::string(kAppId) + ".png");
}

std::filesystem::path svgPath() {
    return std::filesystem::path("icons/hicolor/scalable/apps") / (std::string(kAppId) + ".svg");
}

// On failure the files already written stay in place. Errors from making folders aren't checked
// here; a missing folder shows up when the file in it can't be written.
bool writeIcons(const std::filesystem::path& assets, const std::filesystem::path& packaging) {
    std::error_code ec;
    for (int size : sizes()) {
        const std::filesystem::path file = packaging / pngPath(size);
        std::filesystem::create_directories(file.parent_path(), ec);
        if (!draw(size).writePng(file.string())) return false;
        std::printf("wrote %s\n", file.string().c_str());
    }
    const std::filesystem::path vector = packaging / svgPath();
    std::filesystem::create_directories(vector.parent_path(), ec);
    {
        std::ofstream out(vector, std::ios::binary);
        out << svg();
        if (!out) return false;
    }
    std::printf("wrote %s\n", vector.string().c_str());
    // The window's icon goes under the assets folder, not the packaging one, and is drawn afresh
    // at its own size.
    const std::filesystem::path window = assets / kWindowIcon;
    std::filesystem::create_directories(window.parent_path(), ec);
    if (!draw(kWindowIconSize).writePng(window.string())) return false;
    std::printf("wrote %s\n", window.string().c_str());
    return true;
}

}  // namespace content::app_icon
