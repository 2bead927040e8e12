/*
 * Draws anti-aliased shapes and text into a floating-point image and saves it as a PNG. A shape is
 * a closure returning a signed distance, so the combining functions build new shapes by taking the
 * minimum or maximum of others, and nothing is rasterised until an image fills one. Filling
 * samples the distance at pixel centres and turns it into coverage; text takes its coverage from
 * glyph bitmaps instead. Both end in the same blend step, which does the bounds check and the
 * alpha arithmetic.
 */
#include "art.h"

#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace content::art {

namespace {
float len(P a) { return std::sqrt(a.x * a.x + a.y * a.y); }
}  // namespace

Shape circle(P c, float r) {
    return [=](P p) { return len({p.x - c.x, p.y - c.y}) - r; };
}

// The half size includes the rounded corners. With half width 13 and radius 5, a point 13 to the
// side of the centre has qx = 5, and 5 - 5 puts it exactly on the edge.
Shape box(P c, P half, float radius) {
    return [=](P p) {
        const float qx = std::fabs(p.x - c.x) - half.x + radius, qy = std::fabs(p.y - c.y) - half.y + radius;
        return len({std::max(qx, 0.0f), std::max(qy, 0.0f)}) + std::min(std::max(qx, qy), 0.0f) - radius;
    };
}

Shape capsule(P a, P b, float radius) {
    return [=](P p) {
        const P pa{p.x - a.x, p.y - a.y}, ba{b.x - a.x, b.y - a.y};
        const float d = ba.x * ba.x + ba.y * ba.y;
        // Projects the point onto the segment and clamps to its ends, which makes the round caps.
        // If both ends coincide, h stays 0 and the shape is a circle.
        const float h = d > 0 ? std::clamp((pa.x * ba.x + pa.y * ba.y) / d, 0.0f, 1.0f) : 0.0f;
        return len({pa.x - ba.x * h, pa.y - ba.y * h}) - radius;
    };
}

Shape polygon(std::vector<P> pts) {
    // Orient counter-clockwise in y-down pixels so every edge's outward normal is on the same side.
    float area = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const P a = pts[i], b = pts[(i + 1) % pts.size()];
        area += a.x * b.y - b.x * a.y;
    }
    // Only the sign of this doubled area matters. Without the reversal, a polygon given the other
    // way round would have its inside and outside swapped.
    if (area < 0) std::reverse(pts.begin(), pts.end());
    return [pts](P p) {
        // Distance to the boundary, signed by the edge half-planes (exact outside near edges,
        // good enough for a one-pixel soft edge everywhere).
        float inside = -1e9f, edge = 1e9f;
        for (size_t i = 0; i < pts.size(); ++i) {
            const P a = pts[i], b = pts[(i + 1) % pts.size()];
            const P e{b.x - a.x, b.y - a.y};
            const float l = std::max(1e-6f, len(e));
            const float side = ((p.x - a.x) * e.y - (p.y - a.y) * e.x) / l;   // > 0 outside
            // The largest side value decides: a point is inside only if it is behind every edge
            // line. This is why the outline must be convex, since inside a notched shape some
            // points lie beyond an edge's line.
            inside = std::max(inside, side);
            const P pa{p.x - a.x, p.y - a.y};
            const float h = std::clamp((pa.x * e.x + pa.y * e.y) / (l * l), 0.0f, 1.0f);
            edge = std::min(edge, len({pa.x - e.x * h, pa.y - e.y * h}));
        }
        return inside > 0 ? edge : inside;
    };
}

Shape ring(P c, float r, float thickness) {
    return [=](P p) { return std::fabs(len({p.x - c.x, p.y - c.y}) - r) - thickness * 0.5f; };
}

Shape unite(Shape a, Shape b) {
    return [=](P p) { return std::min(a(p), b(p)); };
}
Shape subtract(Shape a, Shape b) {
    // Negating b swaps its inside and outside, so the maximum keeps what is in a and not in b.
    return [=](P p) { return std::max(a(p), -b(p)); };
}
Shape intersect(Shape a, Shape b) {
    return [=](P p) { return std::max(a(p), b(p)); };
}
Shape unite(std::initializer_list<Shape> shapes) {
    std::vector<Shape> list(shapes);
    return [list](P p) {
        // The large start value means an empty list gives a shape that paints nothing.
        float d = 1e9f;
        for (const Shape& s : list) d = std::min(d, s(p));
        return d;
    };
}

Image::Image(int w, int h, Rgba fill) : m_w(w), m_h(h), m_px(size_t(w) * size_t(h), fill) {}

// Pixels outside the image are ignored, so callers may draw past its borders.
void Image::blend(int x, int y, Rgba c, float cov) {
    if (x < 0 || y < 0 || x >= m_w || y >= m_h) return;
    const float a = std::clamp(cov, 0.0f, 1.0f) * c.a;
    if (a <= 0) return;
    Rgba& d = m_px[size_t(y) * size_t(m_w) + size_t(x)];
    // "Over" in straight alpha.
    const float outA = a + d.a * (1 - a);
    if (outA <= 0) return;
    // The three colours must be computed before d.a is overwritten, as they weight the old colour
    // by the old alpha. Red at coverage 0.5 over opaque black gives outA = 1 and r = 0.5.
    d.r = (c.r * a + d.r * d.a * (1 - a)) / outA;
    d.g = (c.g * a + d.g * d.a * (1 - a)) / outA;
    d.b = (c.b * a + d.b * d.a * (1 - a)) / outA;
    d.a = outA;
}

void Image::fill(const Shape& s, Rgba c, int x0, int y0, int x1, int y1) {
    if (x1 < 0) x1 = m_w;
    if (y1 < 0) y1 = m_h;
    for (int y = std::max(0, y0); y < std::min(m_h, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(m_w, x1); ++x) {
            // Distance is taken at the pixel's centre. A centre on the outline gets coverage 0.5,
            // one half a pixel inside gets 1, and one half a pixel outside gets nothing.
            const float d = s({float(x) + 0.5f, float(y) + 0.5f});
            if (d < 0.5f) blend(x, y, c, std::clamp(0.5f - d, 0.0f, 1.0f));
        }
}

void Image::fillGradient(const Shape& s, Rgba top, Rgba bottom, float yTop, float yBottom) {
    for (int y = 0; y < m_h; ++y) {
        const float t = std::clamp((float(y) - yTop) / std::max(1.0f, yBottom - yTop), 0.0f, 1.0f);
        const Rgba c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                     top.a + (bottom.a - top.a) * t};
        // Each row is a separate fill clipped to one pixel of height, so the colour is constant
        // along a row. Rows above yTop take the top colour and rows below yBottom the bottom one.
        fill(s, c, 0, y, m_w, y + 1);
    }
}

std::vector<uint8_t> Image::rgba8() const {
    std::vector<uint8_t> out(m_px.size() * 4);
    auto b = [](float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    for (size_t i = 0; i < m_px.size(); ++i) {
        out[i * 4 + 0] = b(m_px[i].r);
        out[i * 4 + 1] = b(m_px[i].g);
        out[i * 4 + 2] = b(m_px[i].b);
        out[i * 4 + 3] = b(m_px[i].a);
    }
    return out;
}

bool Image::writePng(const std::string& path) const {
    const std::vector<uint8_t> px = rgba8();
    return stbi_write_png(path.c_str(), m_w, m_h, 4, px.data(), m_w * 4) != 0;
}

Font::Font(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    m_data.assign(std::istreambuf_iterator<char>(in), {});
    m_info.resize(sizeof(stbtt_fontinfo));
    auto* info = reinterpret_cast<stbtt_fontinfo*>(m_info.data());
    // stbtt_fontinfo keeps a pointer into m_data, so those bytes must stay in place while the font
    // is used. An unreadable file leaves m_data empty, and the test order then keeps stb from
    // reading it.
    m_ok = !m_data.empty() && stbtt_InitFont(info, m_data.data(), stbtt_GetFontOffsetForIndex(m_data.data(), 0));
}

float Font::width(const std::string& s, float px) const {
    const auto* info = reinterpret_cast<const stbtt_fontinfo*>(m_info.data());
    const float scale = stbtt_ScaleForPixelHeight(info, px);
    float w = 0;
    // Each byte is taken as one code point and kerning is not applied. draw() advances in the same
    // way, so this width can be used to align its text.
    for (unsigned char c : s) {
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(info, c, &adv, &lsb);
        w += float(adv) * scale;
    }
    return w;
}

float Font::capHeight(float px) const {
    const auto* info = reinterpret_cast<const stbtt_fontinfo*>(m_info.data());
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBox(info, 'H', &x0, &y0, &x1, &y1);
    // The glyph box is in font units with y upwards from the baseline, so the top of the H is the
    // cap height once scaled.
    return float(y1) * stbtt_ScaleForPixelHeight(info, px);
}

float Font::draw(Image& img, const std::string& s, float x, float baseline, float px, Rgba c) const {
    const auto* info = reinterpret_cast<const stbtt_fontinfo*>(m_info.data());
    const float scale = stbtt_ScaleForPixelHeight(info, px);
    const float start = x;
    for (unsigned char ch : s) {
        int adv = 0, lsb = 0, w = 0, h = 0, xo = 0, yo = 0;
        stbtt_GetCodepointHMetrics(info, ch, &adv, &lsb);
        const float fx = x - std::floor(x);
        // The fraction of x goes into the glyph's rasterising and the whole part into its column:
        // at x = 10.75 the glyph is shifted by 0.75 and placed from column 10 plus its own offset.
        // A space yields no pixels and only advances x.
        unsigned char* bmp = stbtt_GetCodepointBitmapSubpixel(info, scale, scale, fx, 0, ch, &w, &h, &xo, &yo);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                img.blend(int(std::floor(x)) + xo + i, int(std::lround(baseline)) + yo + j, c, float(bmp[j * w + i]) / 255.0f);
        stbtt_FreeBitmap(bmp, nullptr);
        x += float(adv) * scale;
    }
    return x - start;
}

}  // namespace content::art
