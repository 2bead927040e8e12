// Small raster helpers for the UI art generator: shapes as signed distances
// (pixels, negative inside) turned into anti-aliased coverage, and text drawn
// with stb_truetype. Everything the game's UI art shows is drawn from these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace content::art {

struct P {
    float x = 0, y = 0;
};
struct Rgba {
    float r = 1, g = 1, b = 1, a = 1;
};

// A signed distance at a point, in pixels.
using Shape = std::function<float(P)>;

Shape circle(P c, float r);
Shape box(P c, P half, float radius = 0);       // a rounded box
Shape capsule(P a, P b, float radius);          // a thick line with round ends
Shape polygon(std::vector<P> pts);              // convex, either winding
Shape ring(P c, float r, float thickness);
Shape unite(Shape a, Shape b);
Shape subtract(Shape a, Shape b);               // a without b
Shape intersect(Shape a, Shape b);
Shape unite(std::initializer_list<Shape> shapes);

// Straight (not premultiplied) RGBA, float, top row first.
class Image {
public:
    Image(int w, int h, Rgba fill = {1, 1, 1, 0});
    int width() const { return m_w; }
    int height() const { return m_h; }
    // Paints `colour` over the shape (coverage from its distance, 1 pixel of soft edge), inside
    // the clip rect [x0,x1)x[y0,y1) (the whole image by default).
    void fill(const Shape& s, Rgba colour, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1);
    // Paints a vertical gradient over the shape.
    void fillGradient(const Shape& s, Rgba top, Rgba bottom, float yTop, float yBottom);
    void blend(int x, int y, Rgba c, float coverage);
    Rgba at(int x, int y) const { return m_px[size_t(y) * size_t(m_w) + size_t(x)]; }
    std::vector<uint8_t> rgba8() const;
    bool writePng(const std::string& path) const;

private:
    int m_w, m_h;
    std::vector<Rgba> m_px;
};

class Font {
public:
    explicit Font(const std::string& path);
    bool ok() const { return m_ok; }
    float width(const std::string& s, float px) const;
    // Draws `s` with its baseline at y; returns the advance.
    float draw(Image& img, const std::string& s, float x, float baseline, float px, Rgba c) const;
    // Cap height of the face at `px` (for centring capitals).
    float capHeight(float px) const;

private:
    std::vector<unsigned char> m_data;
    std::vector<unsigned char> m_info;   // stbtt_fontinfo, kept opaque here
    bool m_ok = false;
};

}  // namespace content::art
