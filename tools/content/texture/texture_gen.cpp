/*
 * Paints the city's textures in code from flat colours and hashed noise, so each run gives the
 * same pictures. A Paint returns the colour at a place (u, v) of a tile, with v running downward;
 * paintTile samples it at texel centres and Image::put turns the colours into bytes. The facade,
 * roof and ground paints share pieces such as plaster, brick and glass. atlas fills its grid with
 * plain grey, then puts each paint in the slot that facadeSlot, roofSlot or surfaceSlot names,
 * while surfaceTile paints one ground surface as an image of its own.
 */
#include "tools/content/texture/texture_gen.h"

#include "platform/core/log.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace content::texture {

namespace {

using Paint = std::function<Color(float u, float v)>;   // u, v in [0, 1): the tile's own place

// Rounding down makes this work for negative input too, which chevronsPaint needs: fract(-0.2) is
// 0.8.
float fract(float x) { return x - std::floor(x); }
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// Rises from 0 at e0 to 1 at e1 with flat ends. The edges may come in falling order, as in glass,
// and the curve then falls; they must differ, since their difference is the divisor.
float smooth(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
Color mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}
// Factors above 1 brighten, and a channel may pass 1 until Image::put clamps it.
Color shade(Color c, float f) { return {c.r * f, c.g * f, c.b * f, 1}; }
// Half-open: a point on u1 or v1 is outside, so rectangles that share an edge neither overlap nor
// leave a gap.
bool inside(float u, float v, float u0, float v0, float u1, float v1) { return u >= u0 && u < u1 && v >= v0 && v < v1; }

// Unsigned arithmetic wraps on overflow by definition, and the result depends on nothing but the
// arguments, so a lattice point keeps its value from run to run.
uint32_t hash(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}
// The low 24 bits fit a float exactly, so the result stays strictly below 1; rounding all 32 bits
// could reach it.
float hash01(int x, int y, uint32_t seed) { return float(hash(x, y, seed) & 0xffffff) / float(0x1000000); }

// Value noise on a lattice of `cells` a side that wraps at the tile's edge: seamless by construction.
float noise(float u, float v, int cells, uint32_t seed) {
    const float x = u * float(cells), y = v * float(cells);
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    // The double modulo brings any index, negative ones too, into 0..cells - 1. With 8 cells and u
    // = 0.95, x0 is 7 and its neighbour 8 becomes 0, the point the tile begins with.
    auto at = [&](int i, int j) { return hash01(((i % cells) + cells) % cells, ((j % cells) + cells) % cells, seed); };
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}
// Two octaves, centred on zero (about -0.5..0.5).
float grain(float u, float v, int cells, uint32_t seed) {
    // The weights add up to 1, so subtracting 0.5 centres the sum. The finer octave's cells * 4 is
    // still a whole number and wraps as well.
    return noise(u, v, cells, seed) * 0.65f + noise(u, v, cells * 4, seed + 7) * 0.35f - 0.5f;
}

// Fills a tile of w x h texels starting at (x0, y0), with `gutter` texels round it wrapped from
// the opposite edge.
void paintTile(Image& img, int x0, int y0, int w, int h, int gutter, const Paint& paint) {
    // Writes w + 2 * gutter by h + 2 * gutter texels; (x0, y0) is the corner of the gutter, and
    // the tile proper begins `gutter` further in.
    for (int y = -gutter; y < h + gutter; ++y)
        for (int x = -gutter; x < w + gutter; ++x) {
            // Wrapped as whole texels, so a border texel is its twin inside exactly.
            const int xi = ((x % w) + w) % w, yi = ((y % h) + h) % h;
            // Texel centres, so u and v never reach 0 or 1: for w = 4, u is 0.125, 0.375, 0.625 or
            // 0.875.
            const float u = (float(xi) + 0.5f) / float(w), v = (float(yi) + 0.5f) / float(h);
            img.put(x0 + gutter + x, y0 + gutter + y, paint(u, v));
        }
}

Image tile(int w, int h, const Paint& paint) {
    Image img(w, h);
    paintTile(img, 0, 0, w, h, 0, paint);
    return img;
}

// ------------------------------------------------------------ facade pieces

// Glass: darker low, sky-lit high, with a soft diagonal sheen.
Color glass(Color tint, float u, float v) {
    // Without the sheen the brightness falls from 1.15 at v = 0 (0.7 + 0.45) to about 0.90 at v =
    // 1 (0.7 + 0.45 * 0.45).
    const float sky = 1.0f - v * 0.55f;
    // The edges are given in falling order: the sheen is full within 0.25 of the stripe's middle
    // and gone from 0.35 on.
    const float sheen = smooth(0.1f, 0.0f, std::fabs(fract(u * 0.7f + v * 0.9f) - 0.5f) - 0.25f) * 0.12f;
    return shade(tint, 0.7f + sky * 0.45f + sheen);
}

// A punched window in a wall: frame, glass with a sash bar, sill below.
Color punched(Color wall, Color frame, Color tint, float u, float v, float u0, float v0, float u1, float v1) {
    // Measured in the tile, not in the window, so windows of different sizes get equally thick
    // frames.
    const float t = 0.028f;
    // The sill and its shadow lie below v1, outside the window, so they are tested before the line
    // that returns `wall` for everything outside.
    if (inside(u, v, u0 - 0.03f, v1, u1 + 0.03f, v1 + 0.04f)) return shade(frame, 0.92f);           // sill
    if (inside(u, v, u0 - 0.02f, v1 + 0.04f, u1 + 0.02f, v1 + 0.06f)) return shade(wall, 0.7f);     // its shadow
    if (!inside(u, v, u0, v0, u1, v1)) return wall;
    if (!inside(u, v, u0 + t, v0 + t, u1 - t, v1 - t)) return frame;
    const float mid = (u0 + u1) * 0.5f;
    // One bar stands in the middle and one lies 35% of the way down: for a window from v 0.2 to
    // 0.74, at 0.2 + 0.54 * 0.35 = 0.389.
    if (std::fabs(u - mid) < t * 0.5f || std::fabs(v - (v0 + (v1 - v0) * 0.35f)) < t * 0.4f) return frame;
    // Rescaled to 0..1 over the window, so the glass runs from bright to dark in full at any
    // window size.
    const float lu = (u - u0) / (u1 - u0), lv = (v - v0) / (v1 - v0);
    Color g = glass(tint, lu, lv);
    if (lv < 0.1f) g = shade(g, 0.75f);   // the reveal's shadow at the head
    return g;
}

Color plaster(Color base, float u, float v, uint32_t seed) {
    // Broad blotches of up to 4% either way, and speckles of up to 1.5%, one hash for each cell of
    // a 224 x 224 grid.
    return shade(base, 1.0f + grain(u, v, 8, seed) * 0.08f + (hash01(int(u * 224), int(v * 224), seed) - 0.5f) * 0.03f);
}

Color brick(float u, float v, Color face = {0.62f, 0.33f, 0.25f, 1}, Color mortar = {0.72f, 0.68f, 0.62f, 1}) {
    // 12 courses a storey tile and 8 bricks a bay, every other course offset by half a brick.
    const float rows = 40.0f, cols = 12.0f;
    const float y = v * rows;
    const int row = int(std::floor(y));
    // The number of rows is even, so offset and plain courses still alternate where one tile meets
    // the next above or below.
    const float x = u * cols + (row % 2 ? 0.5f : 0.0f);
    const int col = int(std::floor(x));
    const float fx = fract(x), fy = fract(y);
    // A brick carries mortar on its top and left edges only; its neighbours supply the other two.
    if (fy < 0.16f || fx < 0.05f) return mortar;
    // The half brick that ends an offset row has col equal to cols. The modulo makes that 0, the
    // brick whose other half opens the next tile, so both halves get one tone.
    const float tone = 0.86f + hash01(col % int(cols), row % int(rows), 11) * 0.22f;
    return shade(face, tone + grain(u, v, 16, 3) * 0.06f);
}

// A shop front: a fascia of `sign` colour with a pale name board, a wide window and a door at
// `doorU` (its left edge), framed in `frame`, over a plinth; `wall` paints what is left.
Color shopFront(float u, float v, Color sign, Color frame, Color tint, float doorU, const std::function<Color()>& wall) {
    // The bands are tested from the top down and the first match wins. `wall` is a callback, so
    // its noise is worked out only for texels that nothing else covers.
    const Color board{0.93f, 0.91f, 0.85f, 1};
    if (v < 0.04f) return shade(sign, 0.6f);
    if (v < 0.18f) return inside(u, v, 0.18f, 0.07f, 0.82f, 0.15f) ? board : sign;
    if (v > 0.95f) return Color{0.28f, 0.28f, 0.3f, 1};
    if (inside(u, v, 0.05f, 0.23f, 0.95f, 0.95f)) {
        // The inner rectangle is inset at the sides and top but not at the bottom, so the glass
        // runs down to the plinth. The door's posts stand at doorU and doorU + 0.24: for 0.66, at
        // 0.66 and 0.90.
        if (!inside(u, v, 0.07f, 0.25f, 0.93f, 0.95f) || std::fabs(u - doorU) < 0.015f || std::fabs(u - doorU - 0.24f) < 0.015f)
            return frame;
        if (u > doorU && u < doorU + 0.24f) return shade(glass(tint, u, v), 0.62f);
        return glass(tint, u, (v - 0.25f) / 0.7f);
    }
    return wall();
}

// The paints of one facade style; facadePaint picks one by FacadePart.
struct Style {
    Paint storey, ground, parapet;
};

// The returned paints outlive this call, so they capture their colours by value; the [&] callbacks
// inside them are used only while shopFront runs. In each paint the order of the tests matters,
// since the first match wins. A number without a case of its own gets the default style.
Style styleOf(int s) {
    const Color white{0.9f, 0.9f, 0.88f, 1}, darkFrame{0.22f, 0.23f, 0.25f, 1};
    const Color glassBlue{0.3f, 0.42f, 0.52f, 1}, glassTeal{0.26f, 0.45f, 0.5f, 1};
    switch (s % kFacadeStyles) {
        case 4: {   // painted flats: sage walls, tall windows with dark green shutters, a blue shop
            const Color wall{0.62f, 0.7f, 0.6f, 1}, shutter{0.16f, 0.32f, 0.24f, 1};
            return {[=](float u, float v) {
                        // A slat comes every 1/18 of the tile and covers 80% of that. The gaps
                        // fall through to punched, which returns the wall there because the
                        // shutters stand outside the window's 0.28..0.72.
                        if ((inside(u, v, 0.14f, 0.16f, 0.26f, 0.8f) || inside(u, v, 0.74f, 0.16f, 0.86f, 0.8f)) &&
                            fract(v * 18.0f) > 0.2f)
                            return shade(shutter, 0.9f + grain(u, v, 8, 121) * 0.1f);
                        return punched(plaster(wall, u, v, 122), white, glassBlue, u, v, 0.28f, 0.16f, 0.72f, 0.8f);
                    },
                    [=](float u, float v) {
                        return shopFront(u, v, Color{0.14f, 0.3f, 0.56f, 1}, darkFrame, glassBlue, 0.66f,
                                         [&] { return plaster(wall, u, v, 122); });
                    },
                    [=](float u, float v) {   // a white cornice and a band of the wall's colour
                        if (v < 0.24f) return shade(white, 0.96f + grain(u, v, 8, 123) * 0.04f);
                        if (v < 0.34f) return shade(wall, 0.6f);
                        return plaster(wall, u, v, 122);
                    }};
        }
        case 5: {   // yellow-brick terrace: paired sash windows under red-brick arches, a yellow shop
            const Color stock{0.78f, 0.66f, 0.42f, 1}, red{0.6f, 0.27f, 0.2f, 1}, mortar{0.8f, 0.77f, 0.7f, 1};
            return {[=](float u, float v) {
                        for (float c : {0.3f, 0.7f}) {
                            const float d = std::fabs(u - c);
                            // Half an ellipse resting on the window's head at v = 0.2, 0.17 to
                            // each side and 0.12 high: it begins at v = 0.08 for d = 0 and at
                            // about 0.123 for d = 0.13. Testing d < 0.17 first keeps the square
                            // root's argument from going negative.
                            if (d < 0.17f && v > 0.08f && v < 0.2f && v > 0.2f - 0.12f * std::sqrt(1.0f - (d / 0.17f) * (d / 0.17f)))
                                return brick(u, v, red, mortar);
                            if (d < 0.13f) return punched(brick(u, v, stock, mortar), white, glassBlue, u, v, c - 0.13f, 0.2f, c + 0.13f, 0.8f);
                        }
                        return brick(u, v, stock, mortar);
                    },
                    [=](float u, float v) {
                        return shopFront(u, v, Color{0.85f, 0.66f, 0.12f, 1}, Color{0.2f, 0.2f, 0.22f, 1}, glassTeal, 0.08f,
                                         [&] { return brick(u, v, stock, mortar); });
                    },
                    [=](float u, float v) {   // red-brick band under a stone coping
                        if (v < 0.2f) return Color{0.86f, 0.83f, 0.76f, 1};
                        if (v < 0.45f) return brick(u, v, red, mortar);
                        return brick(u, v, stock, mortar);
                    }};
        }
        case 6: {   // bronze glass tower: gold-tinted bands between pale stone floors
            const Color bronze{0.5f, 0.4f, 0.28f, 1}, stone{0.86f, 0.84f, 0.78f, 1};
            return {[=](float u, float v) {
                        if (v > 0.82f) return shade(stone, 0.96f + grain(u, v, 8, 131) * 0.05f);
                        if (v > 0.78f) return shade(stone, 0.6f);
                        // Mullions at each third of the bay and at its edges, where u * 3 is
                        // within 0.02 of a whole number.
                        if (std::fabs(fract(u * 3.0f) - 0.5f) > 0.48f) return Color{0.3f, 0.26f, 0.2f, 1};
                        return glass(bronze, fract(u * 3.0f), v / 0.78f);
                    },
                    [=](float u, float v) {   // a double-height lobby behind stone piers
                        if (u < 0.1f || u > 0.9f || v < 0.1f) return shade(stone, 0.94f + grain(u, v, 8, 132) * 0.05f);
                        if (v > 0.96f) return Color{0.3f, 0.29f, 0.28f, 1};
                        const Color g = glass(bronze, u, (v - 0.1f) / 0.86f);
                        return inside(u, v, 0.36f, 0.5f, 0.64f, 0.96f) ? shade(g, 0.55f) : g;
                    },
                    [=](float u, float v) {
                        if (v < 0.3f) return shade(stone, 1.02f);
                        if (v < 0.38f) return shade(stone, 0.55f);
                        return shade(bronze, 0.8f + grain(u, v, 8, 133) * 0.08f);
                    }};
        }
        case 7: {   // white flats with balconies: a slab edge, glass rails and terracotta panels
            const Color render{0.9f, 0.89f, 0.85f, 1}, terracotta{0.74f, 0.42f, 0.3f, 1}, rail{0.5f, 0.62f, 0.66f, 1};
            return {[=](float u, float v) {
                        if (v > 0.9f) return shade(render, 0.8f);                            // slab edge
                        // Tested before the window, so the balcony covers the sill that punched
                        // would draw below v1 = 0.62.
                        if (v > 0.62f) return inside(u, v, 0.04f, 0.64f, 0.96f, 0.9f) ? shade(rail, 0.9f + v * 0.2f) : shade(render, 0.7f);
                        if (u < 0.22f) return shade(terracotta, 0.95f + grain(u, v, 8, 141) * 0.08f);
                        return punched(plaster(render, u, v, 142), darkFrame, glassBlue, u, v, 0.32f, 0.08f, 0.9f, 0.62f);
                    },
                    [=](float u, float v) {
                        return shopFront(u, v, terracotta, darkFrame, glassBlue, 0.4f, [&] { return plaster(render, u, v, 142); });
                    },
                    [=](float u, float v) {
                        if (v < 0.22f) return shade(render, 0.75f);
                        if (v < 0.3f) return shade(render, 0.5f);
                        return plaster(render, u, v, 142);
                    }};
        }
        case 0: {   // plastered flats
            const Color wall{0.78f, 0.71f, 0.6f, 1};
            return {[=](float u, float v) {
                        return punched(plaster(wall, u, v, 1), white, glassBlue, u, v, 0.24f, 0.2f, 0.76f, 0.74f);
                    },
                    [=](float u, float v) {   // a shop: sign band, big window, door on the right, plinth
                        if (v < 0.05f) return shade(wall, 0.85f);
                        if (v < 0.19f) return inside(u, v, 0.1f, 0.08f, 0.6f, 0.16f) ? white : Color{0.62f, 0.16f, 0.14f, 1};
                        if (v > 0.95f) return Color{0.3f, 0.3f, 0.32f, 1};
                        if (inside(u, v, 0.06f, 0.24f, 0.94f, 0.95f)) {
                            if (!inside(u, v, 0.08f, 0.26f, 0.92f, 0.95f) || std::fabs(u - 0.62f) < 0.015f) return darkFrame;
                            // Right of the post at 0.62 is the door, in darker glass. The window's
                            // pane gets a 0..1 range of its own: 0.08 + 0.54 = 0.62 across and
                            // 0.26 + 0.69 = 0.95 down.
                            return u > 0.64f ? shade(glass(glassBlue, u, v), 0.7f) : glass(glassBlue, (u - 0.08f) / 0.54f, (v - 0.26f) / 0.69f);
                        }
                        return plaster(wall, u, v, 1);
                    },
                    [=](float u, float v) {   // cornice over a shadow line
                        if (v < 0.28f) return shade(white, 0.95f + grain(u, v, 8, 5) * 0.05f);
                        if (v < 0.4f) return shade(wall, 0.62f);
                        return plaster(wall, u, v, 1);
                    }};
        }
        case 1: {   // glass offices: curtain wall, dark spandrels, thin mullions
            const Color frame{0.35f, 0.38f, 0.42f, 1}, spandrel{0.2f, 0.24f, 0.28f, 1};
            return {[=](float u, float v) {
                        // The strips at the tile's sides are half mullions: two bays side by side
                        // make one 0.024 wide, like the one at 0.5.
                        if (std::fabs(u - 0.5f) < 0.012f || u < 0.012f || u > 0.988f) return frame;
                        if (v > 0.76f) return v < 0.79f ? frame : shade(spandrel, 1.0f + grain(u, v, 8, 9) * 0.1f);
                        // fract(u * 2) starts again at the middle mullion, so both panes get the
                        // same sheen.
                        return glass(glassTeal, fract(u * 2.0f), v / 0.76f);
                    },
                    [=](float u, float v) {   // lobby: tall glass, a door pair in the middle
                        if (v < 0.12f) return shade(spandrel, 0.9f);
                        if (v > 0.96f) return Color{0.28f, 0.28f, 0.3f, 1};
                        if (std::fabs(u - 0.5f) < 0.01f || u < 0.015f || u > 0.985f || std::fabs(v - 0.3f) < 0.008f) return frame;
                        const Color g = glass(glassTeal, u, (v - 0.12f) / 0.84f);
                        return inside(u, v, 0.3f, 0.45f, 0.7f, 0.96f) ? shade(g, 0.6f) : g;
                    },
                    [=](float u, float v) {   // metal coping and the top spandrel
                        if (v < 0.22f) return Color{0.55f, 0.57f, 0.6f, 1};
                        if (v < 0.3f) return shade(spandrel, 0.6f);
                        return shade(spandrel, 1.0f + grain(u, v, 8, 9) * 0.1f);
                    }};
        }
        case 2: {   // brick flats: stone lintels and sills, white frames
            const Color stone{0.84f, 0.8f, 0.72f, 1};
            return {[=](float u, float v) {
                        // Reaches 0.03 past the window on either side and ends at v = 0.18, where
                        // the window's frame begins.
                        if (inside(u, v, 0.29f, 0.12f, 0.71f, 0.18f)) return stone;   // lintel
                        return punched(brick(u, v), white, glassBlue, u, v, 0.32f, 0.18f, 0.68f, 0.78f);
                    },
                    [=](float u, float v) {   // a shop with a green fascia and a door on the left
                        if (v < 0.17f) return inside(u, v, 0.3f, 0.05f, 0.9f, 0.12f) ? stone : Color{0.14f, 0.36f, 0.24f, 1};
                        if (v < 0.21f) return stone;
                        if (v > 0.95f) return Color{0.26f, 0.25f, 0.26f, 1};
                        if (inside(u, v, 0.05f, 0.26f, 0.95f, 0.95f)) {
                            if (!inside(u, v, 0.07f, 0.28f, 0.93f, 0.95f) || std::fabs(u - 0.3f) < 0.015f) return Color{0.14f, 0.3f, 0.2f, 1};
                            return u < 0.3f ? shade(glass(glassBlue, u, v), 0.65f) : glass(glassBlue, (u - 0.3f) / 0.63f, (v - 0.28f) / 0.67f);
                        }
                        return brick(u, v);
                    },
                    [=](float u, float v) {   // stone coping on brick
                        if (v < 0.2f) return shade(stone, 0.96f + grain(u, v, 8, 4) * 0.05f);
                        if (v < 0.26f) return shade(stone, 0.55f);
                        return brick(u, v);
                    }};
        }
        default: {   // concrete offices: ribbon windows
            const Color concrete{0.8f, 0.79f, 0.75f, 1};
            return {[=](float u, float v) {
                        // Spans the full width of the tile, so the ribbon runs on unbroken into
                        // the next bay.
                        if (inside(u, v, 0, 0.24f, 1, 0.7f)) {
                            if (v < 0.26f || v > 0.68f || std::fabs(u - 0.5f) < 0.01f || u < 0.01f || u > 0.99f) return darkFrame;
                            return glass(glassBlue, fract(u * 2.0f), (v - 0.26f) / 0.42f);
                        }
                        if (inside(u, v, 0, 0.7f, 1, 0.75f)) return shade(concrete, 0.72f);
                        return plaster(concrete, u, v, 6);
                    },
                    [=](float u, float v) {   // a recessed, darker colonnade behind square columns
                        if (v < 0.16f) return plaster(concrete, u, v, 6);
                        if (v > 0.97f) return Color{0.32f, 0.32f, 0.33f, 1};
                        // Half columns: two bays side by side make a whole one, 0.24 wide.
                        if (u < 0.12f || u > 0.88f) return shade(concrete, 0.92f);
                        if (v < 0.22f) return shade(concrete, 0.5f);
                        return inside(u, v, 0.2f, 0.3f, 0.8f, 0.97f) ? shade(glass(glassBlue, u, v), 0.55f) : shade(concrete, 0.6f);
                    },
                    [=](float u, float v) {
                        if (v < 0.25f) return shade(concrete, 1.04f);
                        if (v < 0.33f) return shade(concrete, 0.6f);
                        return plaster(concrete, u, v, 6);
                    }};
        }
    }
}

Paint roofPaint(RoofPiece p) {
    switch (p) {
        case RoofPiece::Gravel:   // grey chippings: mid-grey so a roof in full sun stays below white
            return [](float u, float v) {
                const float speck = hash01(int(u * 224), int(v * 224), 21);
                // The factor stays within 0.76..1.08 (0.92, give or take 0.06 of grain and 0.1 of
                // speck), so no channel passes 0.45 * 1.08 = 0.486.
                return shade(Color{0.45f, 0.44f, 0.42f, 1}, 0.92f + grain(u, v, 6, 22) * 0.12f + (speck - 0.5f) * 0.2f);
            };
        case RoofPiece::Metal:    // plant casings: grilles
            return [](float u, float v) {
                const Color base{0.66f, 0.68f, 0.7f, 1};
                if (u < 0.04f || u > 0.96f || v < 0.04f || v > 0.96f) return shade(base, 0.8f);
                // The slats have a pitch of 1/14 of the tile, dark for 45% of it.
                if (inside(u, v, 0.12f, 0.15f, 0.88f, 0.85f)) return fract(v * 14.0f) < 0.45f ? shade(base, 0.45f) : base;
                return shade(base, 1.0f + grain(u, v, 8, 31) * 0.05f);
            };
        case RoofPiece::Tank:     // painted water tanks: staves and two hoops
            return [](float u, float v) {
                const Color paint{0.42f, 0.5f, 0.46f, 1};
                if (std::fabs(v - 0.3f) < 0.025f || std::fabs(v - 0.72f) < 0.025f) return Color{0.25f, 0.26f, 0.27f, 1};
                // A whole number of staves keeps the joints evenly spaced where the tile meets
                // itself.
                return shade(paint, (fract(u * 12.0f) < 0.08f ? 0.8f : 1.0f) + grain(u, v, 8, 41) * 0.1f);
            };
        case RoofPiece::Concrete:
        default:
            return [](float u, float v) { return plaster(Color{0.62f, 0.61f, 0.58f, 1}, u, v, 51); };
    }
}

}  // namespace

namespace {

Paint asphaltPaint() {
    return ([](float u, float v) {
        // One hash for each cell of a 256 x 256 grid: about 1.5% of the cells turn lighter, 2%
        // darker, and the rest show the grain alone.
        const float speck = hash01(int(u * 256), int(v * 256), 61);
        float f = 1.0f + grain(u, v, 4, 62) * 0.1f + grain(u, v, 32, 63) * 0.1f;
        if (speck > 0.985f) f += 0.35f;   // light chippings of aggregate
        else if (speck < 0.02f) f -= 0.2f;
        return shade(Color{0.25f, 0.255f, 0.27f, 1}, f);
    });
}

Paint pavementPaint() {
    return ([](float u, float v) {
        const float x = u * 4, y = v * 4;
        // u and v are not negative, so the cast rounds down and gives slab numbers 0..3: sixteen
        // slabs a tile, each with one tone between 0.93 and 1.05.
        const int sx = int(x), sy = int(y);
        const float fx = fract(x), fy = fract(y);
        const Color stone{0.66f, 0.64f, 0.61f, 1};
        if (fx < 0.025f || fy < 0.025f) return shade(stone, 0.68f);   // joints
        const float tone = 0.93f + hash01(sx, sy, 71) * 0.12f;
        return shade(stone, tone + grain(u, v, 16, 72) * 0.07f);
    });
}

Paint kerbPaint() {
    return ([](float u, float v) {
        const Color granite{0.76f, 0.75f, 0.72f, 1};
        if (fract(u * 4.0f) < 0.02f) return shade(granite, 0.6f);   // the joints between stones
        const float speck = hash01(int(u * 448), int(v * 24), 81);
        // Darkens from 0.97 at v = 0 to 0.85 at v = 1, with specks of up to 0.06 either way.
        return shade(granite, 0.97f - v * 0.12f + (speck - 0.5f) * 0.12f);
    });
}

Paint grassPaint() {
    return ([](float u, float v) {
        const float blades = hash01(int(u * 256), int(v * 256), 91) - 0.5f;
        const float f = 1.0f + grain(u, v, 4, 92) * 0.22f + blades * 0.1f;
        // The second colour enters only where the broad noise passes 0.55, by the excess: a noise
        // of 0.75 mixes in 20%, and the share stays below 45%.
        return mix(shade(Color{0.3f, 0.5f, 0.22f, 1}, f), Color{0.42f, 0.5f, 0.25f, 1}, clamp01(noise(u, v, 3, 93) - 0.55f));
    });
}

Paint chevronsPaint() {
    return ([](float u, float v) {
        const Color yellow{0.98f, 0.72f, 0.1f, 1}, dark{0.13f, 0.13f, 0.14f, 1};
        if (u < 0.08f || u > 0.92f) return yellow;
        // Rows of "^": lines of equal v - |u - 0.5| reach their smallest v in the middle.
        const float w = v - std::fabs(u - 0.5f) * 0.9f;
        // Two pairs of bands a tile, so the rows meet at top and bottom. At u = 0.5 yellow covers
        // v 0..0.25 and 0.5..0.75; at u = 0.9 those bands lie 0.36 lower.
        return fract(w * 2.0f) < 0.5f ? yellow : dark;
    });
}

Paint arrowsPaint() {
    return ([](float u, float v) {
        const Color plate{0.14f, 0.14f, 0.16f, 1}, glow{1.0f, 0.62f, 0.08f, 1}, core{1.0f, 0.85f, 0.35f, 1};
        if (u < 0.06f || u > 0.94f) return plate;
        // One filled arrow head a tile: its tip at v 0.1, its wings reaching v 0.62 at the sides.
        const float d = std::fabs(u - 0.5f);
        const float front = 0.1f + d * 1.1f, back = 0.36f + d * 1.1f;
        // At d = 0.2 the head covers v 0.32..0.58, the first 0.06 of it in the core colour.
        if (v >= front && v < back && d < 0.38f) return v < front + 0.06f ? core : glow;
        return shade(plate, 1.0f + grain(u, v, 8, 101) * 0.1f);
    });
}

}  // namespace

// Texels outside the image are dropped without a word.
void Image::put(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    // Clamping comes before the cast: shades may pass 1, and a value above 255 would wrap round to
    // a dark one.
    p[0] = uint8_t(std::lround(clamp01(c.r) * 255));
    p[1] = uint8_t(std::lround(clamp01(c.g) * 255));
    p[2] = uint8_t(std::lround(clamp01(c.b) * 255));
}

// Unlike put, this checks no bounds, so x and y must lie inside the image. Alpha is not stored and
// reads as 1.
Color Image::at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    return {float(p[0]) / 255, float(p[1]) / 255, float(p[2]) / 255, 1};
}

// The part gives the column and the style the row. The double modulo accepts any style number:
// with n styles, n gives row 0 and -1 gives row n - 1.
Slot facadeSlot(int style, FacadePart part) {
    return {int(part), ((style % kFacadeStyles) + kFacadeStyles) % kFacadeStyles};
}

// Roof pieces share column 3, with the enum's value as the row, so renumbering RoofPiece moves the
// tiles.
Slot roofSlot(RoofPiece piece) { return {3, int(piece)}; }

Slot surfaceSlot(Surface surface) {
    // The stunt pictures sit in the far corner among filler, away from the ground tiles.
    switch (surface) {
        case Surface::Chevrons: return {7, 7};
        case Surface::Arrows: return {7, 5};
        default: return {4, int(surface)};
    }
}

namespace {
Paint facadePaint(int style, FacadePart part) {
    const Style st = styleOf(style);
    return part == FacadePart::Storey ? st.storey : part == FacadePart::GroundFloor ? st.ground : st.parapet;
}
// Used by both atlas and surfaceTile, so a surface is painted by the same rule in either.
Paint surfacePaint(Surface s) {
    switch (s) {
        case Surface::Asphalt: return asphaltPaint();
        case Surface::Pavement: return pavementPaint();
        case Surface::Kerb: return kerbPaint();
        case Surface::Grass: return grassPaint();
        case Surface::Chevrons: return chevronsPaint();
        case Surface::Arrows: default: return arrowsPaint();
    }
}
}  // namespace

Image atlas() {
    Image img(kAtlasPx, kAtlasPx);
    // The tile's side without its gutters; paintTile adds them back, so a tile fills its slot
    // exactly and does not spill into the next.
    const int inner = kSlotPx - 2 * kGutterPx;
    auto put = [&](Slot s, const Paint& p) { paintTile(img, s.column * kSlotPx, s.row * kSlotPx, inner, inner, kGutterPx, p); };
    const Paint filler = [](float u, float v) { return shade(Color{0.3f, 0.3f, 0.31f, 1}, 1.0f + grain(u, v, 4, 111) * 0.1f); };
    // The filler has to go first, since the puts below overwrite it; slots that no piece claims
    // stay grey.
    for (int r = 0; r < kAtlasSlots; ++r)
        for (int c = 0; c < kAtlasSlots; ++c) put({c, r}, filler);
    for (int s = 0; s < kFacadeStyles; ++s)
        for (FacadePart p : {FacadePart::Storey, FacadePart::GroundFloor, FacadePart::Parapet}) put(facadeSlot(s, p), facadePaint(s, p));
    for (RoofPiece p : {RoofPiece::Gravel, RoofPiece::Metal, RoofPiece::Tank, RoofPiece::Concrete}) put(roofSlot(p), roofPaint(p));
    for (Surface s : {Surface::Asphalt, Surface::Pavement, Surface::Kerb, Surface::Grass, Surface::Chevrons, Surface::Arrows})
        put(surfaceSlot(s), surfacePaint(s));
    return img;
}

Image surfaceTile(Surface surface, int size) { return tile(size, size, surfacePaint(surface)); }

// Folders are made as needed; a bare file name has no parent and skips that step. `ec` is not
// looked at, because a missing folder makes the write itself fail, which is logged and returns
// false. An empty image is refused before stb is called.
bool writePng(const Image& image, const std::string& path) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (image.width <= 0 || image.height <= 0 ||
        !stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(), image.width * 3)) {
        platform::log::error("Texture: cannot write " + path);
        return false;
    }
    return true;
}

// Paints the atlas anew on each call and returns it in memory under its file name; nothing is
// written here.
std::vector<TextureFile> cityTextures() { return {{"city_atlas.png", atlas()}}; }

// Counts four bytes a texel, although `rgb` holds three, and a third more for a full chain of mip
// levels. Multiplying before dividing keeps the integer result close: 1024 x 1024 gives 5592405.
size_t gpuBytes(const Image& image) { return size_t(image.width) * size_t(image.height) * 4 * 4 / 3; }

}  // namespace content::texture
