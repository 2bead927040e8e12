// Textures, meshes and materials: loading, generation and saving.
#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/image_check.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/assets.h"

#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <nlohmann/json.hpp>
#include <sstream>

namespace platform {

using Json = nlohmann::json;

namespace {

// Turns image files, OBJ and JSON mesh files, built-in shape names and JSON material files into
// shared Texture, Mesh and Material objects, and writes meshes and materials back as JSON. A
// tryLoad looks in its type's cache first; for a file it then checks the path, reads the bytes,
// decodes them and caches the result only on success. The loadAsset variants wrap tryLoad, log the
// reason and answer null. Generated and loaded geometry alike ends in MeshBuilder::finish, which
// fills the bounds, the first sub-mesh and the serial. Textures and meshes draw their serials from
// this one counter, so the two kinds share no number.
std::atomic<uint64_t> g_serial{1};

// Where a checked asset path is written (files::isInsideAssets holds for it).
std::string assetFile(const std::string& path) { return settings::assetPath(path); }

// Loaders answer the reason; the game-facing loadAsset logs it as one error line.
template <class T>
std::shared_ptr<T> orLogged(Result<std::shared_ptr<T>> r) {
    // Callers of the loadAsset family see only a null pointer on failure; the reason survives in
    // the log line written here.
    if (!r) {
        log::error(r.error());
        return nullptr;
    }
    return std::move(r).value();
}

// A number a float can hold (1e300 cannot: converting it is undefined).
bool isFloat(const Json& v) {
    // The test is made on the double, before any narrowing, so that callers can use get<float>()
    // afterwards. Integers pass as well as fractions; strings, booleans and null do not.
    return v.is_number() && std::fabs(v.get<double>()) <= double(std::numeric_limits<float>::max());
}

// Why these pixels make no RGBA image; "" when they do.
std::string pixelProblem(int width, int height, size_t bytes, const std::string& name) {
    // The sign tests come first because a negative side cast to size_t would turn into a huge
    // number. A 2 x 3 image needs exactly 2 * 3 * 4 = 24 bytes; more is refused just like fewer.
    if (width > 0 && height > 0 && bytes == size_t(width) * size_t(height) * 4) return {};
    return "Texture '" + name + "': " + std::to_string(bytes) + " bytes do not make a " + std::to_string(width) + "x" +
           std::to_string(height) + " RGBA image";
}

// Why these indices make no triangles over `vertices` positions; "" when they do.
std::string triangleProblem(size_t vertices, const std::vector<uint32_t>& indices) {
    // An empty list passes, as 0 divides by 3, so a mesh without triangles is allowed here;
    // parseObj turns such a file away by itself.
    if (indices.size() % 3 != 0) return std::to_string(indices.size()) + " indices do not make whole triangles";
    // With 3 vertices the valid indices are 0 to 2, so 3 is already refused. Code that later reads
    // positions by index, such as the normal computation in Mesh::triangles, relies on this check.
    for (uint32_t i : indices)
        if (i >= vertices) return "index " + std::to_string(i) + " beyond " + std::to_string(vertices) + " vertices";
    return {};
}

// Gives one map per asset type, since the static lives inside the template. The weak pointers let
// an asset die with its last user; its expired entry stays until a new load overwrites it, so a
// lookup must lock() and test the result.
template <class T>
std::map<std::string, std::weak_ptr<T>>& cache() {
    static std::map<std::string, std::weak_ptr<T>> c;
    return c;
}

}  // namespace

// ---------------------------------------------------------------- Texture

std::shared_ptr<Texture> Texture::create(int width, int height, std::vector<uint8_t> rgba, std::string name) {
    // On bad input nothing is built and no serial is used up. The message is logged here because
    // the return type has no room for a reason; decodeImage repeats the check beforehand to be
    // able to return one.
    if (std::string why = pixelProblem(width, height, rgba.size(), name); !why.empty()) {
        log::error(why);
        return nullptr;
    }
    auto t = std::make_shared<Texture>();
    t->m_width = width;
    t->m_height = height;
    t->m_pixels = std::move(rgba);
    t->m_name = std::move(name);
    // A fresh serial for each texture tells two of them apart even when they share a name or size.
    t->m_serial = g_serial++;
    return t;
}

namespace {
// Works from cheap checks to costly ones: size, signature, JPEG tables, header dimensions, and
// only then the pixels. Each refusal returns before the next step runs, so the order must stay as
// it is.
Result<std::shared_ptr<Texture>> decodeImage(const uint8_t* data, size_t size, std::string name) {
    int w = 0, h = 0, n = 0;
    // The upper limit of 1 << 30 bytes also keeps the int(size) casts below within range, since
    // stb_image takes its length as an int.
    if (!data || size == 0 || size > size_t(1) << 30) return Status::fail(Code::BadData, "Texture '" + name + "': no image data");
    // PNG and JPEG only, and their size read from the header before a pixel is decoded: a
    // few bytes of another format's header (or a PNG of 16384 x 16384) would ask for gigabytes.
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'}, kJpeg[3] = {0xff, 0xd8, 0xff};
    // The length is tested before the bytes are compared, so data shorter than a signature is not
    // read past its end.
    const bool png = size >= 4 && std::equal(kPng, kPng + 4, data), jpeg = size >= 3 && std::equal(kJpeg, kJpeg + 3, data);
    if (!png && !jpeg) return Status::fail(Code::BadData, "Texture '" + name + "': not a PNG or JPEG image");
    // Must come before the first stb_image call, which would otherwise parse tables that
    // checkJpegTables has not yet accepted. PNG data skips this step.
    if (jpeg)
        if (Status s = image::checkJpegTables(data, size); !s) return Status::fail(s.code(), "Texture '" + name + "': " + s.error());
    // Reads the dimensions without decoding pixels, which is what allows the side limit to be
    // applied before the large allocation.
    if (!stbi_info_from_memory(data, int(size), &w, &h, &n))
        return Status::fail(Code::BadData, "Texture '" + name + "': cannot decode image (" + std::string(stbi_failure_reason()) + ")");
    if (w <= 0 || h <= 0 || w > Texture::kMaxSide || h > Texture::kMaxSide)
        return Status::fail(Code::OutOfRange, "Texture '" + name + "': an image of " + std::to_string(w) + " x " +
                                                  std::to_string(h) + " is larger than " + std::to_string(Texture::kMaxSide) +
                                                  " pixels a side");
    // The last argument asks for four channels whatever the file holds, so a grey or RGB image
    // also arrives as RGBA. n still reports the file's own channel count and is not used for
    // sizing.
    stbi_uc* px = stbi_load_from_memory(data, int(size), &w, &h, &n, 4);
    if (!px)
        return Status::fail(Code::BadData, "Texture '" + name + "': cannot decode image (" + std::string(stbi_failure_reason()) + ")");
    // The pixels are copied into a vector the texture can own, as stb_image's buffer has to be
    // given back with stbi_image_free.
    std::vector<uint8_t> rgba(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    // Repeats the test Texture::create makes, so that a mismatch comes back as a BadData status
    // with its reason and not as a null pointer inside a successful result.
    if (std::string why = pixelProblem(w, h, rgba.size(), name); !why.empty()) return Status::fail(Code::BadData, why);
    return Texture::create(w, h, std::move(rgba), std::move(name));
}
}  // namespace

// For images already in memory. The result is not cached and gets no asset path, so a material
// using it is saved without a texture entry.
Result<std::shared_ptr<Texture>> Texture::decode(const uint8_t* data, size_t size, std::string name) {
    return decodeImage(data, size, std::move(name));
}

// While somebody holds the texture, the same path gives the same object. The key is the path
// exactly as written, so two spellings of one file load twice.
Result<std::shared_ptr<Texture>> Texture::tryLoad(const std::string& path) {
    auto& c = cache<Texture>();
    if (auto it = c.find(path); it != c.end())
        if (auto t = it->second.lock()) return t;
    // Comes after the cache lookup without losing anything: a path enters the texture cache only
    // at the end of this method, once it has passed here.
    if (Status inside = files::checkAssetPath(path); !inside) return Status::fail(Code::RefusedPath, "Texture: " + inside.error());
    Result<std::string> bytes = assets::read(path);
    if (!bytes) return Status::fail(Code::NotFound, "Texture '" + path + "' not found under " + settings::assetsDir());
    auto t = decodeImage(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), path);
    // A failed decode leaves the cache alone, so the next call reads the file again and can
    // succeed if it has been replaced meanwhile.
    if (!t) return t;
    (*t)->m_path = path;
    c[path] = *t;
    return t;
}

// Same as tryLoad, but a failure becomes one logged error and a null pointer, which the caller has
// to test for.
std::shared_ptr<Texture> Texture::loadAsset(const std::string& path) { return orLogged(tryLoad(path)); }

// ---------------------------------------------------------------- Mesh

struct MeshBuilder {
    // The builder collects a mesh as parallel arrays: p, n and uv hold one entry per vertex at the
    // same index, and idx holds three entries per triangle. Adding through vert() keeps the three
    // in step; code that fills them directly, as Mesh::triangles does, must match their lengths
    // itself.
    std::vector<Vec3> p, n;
    std::vector<Vec2> uv;
    std::vector<uint32_t> idx;

    // Appends without looking for an equal vertex and answers the new index. Faces that meet at a
    // sharp edge therefore keep their own normals there, where sharing would blend them.
    uint32_t vert(Vec3 pos, Vec3 nor, Vec2 t) {
        p.push_back(pos);
        n.push_back(nor);
        uv.push_back(t);
        return uint32_t(p.size() - 1);
    }
    // A quad a-b-c-d, clockwise seen from the side its normal faces.
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 nor, Vec2 uvScale = {1, 1}) {
        // Corner a gets uv (0, 0), b lies along v and d along u. The edge a-b thus spans uvScale.y
        // and the edge a-d spans uvScale.x, which decides the corner order a caller has to pass.
        const uint32_t i0 = vert(a, nor, {0, 0}), i1 = vert(b, nor, {0, uvScale.y}),
                       i2 = vert(c, nor, {uvScale.x, uvScale.y}), i3 = vert(d, nor, {uvScale.x, 0});
        // Splits along the diagonal a-c, giving 4 vertices and 6 indices per quad.
        tri(i0, i1, i2);
        tri(i0, i2, i3);
    }
    // Keeps every generated triangle clockwise seen from the side its normal faces:
    // (b - a) x (c - a) points along the normal in this left-handed frame.
    void tri(uint32_t a, uint32_t b, uint32_t c) {
        // For a = (0,0,0), b = (1,0,0), c = (0,0,1) the cross product is (0,-1,0). With normals
        // pointing to +y the dot product is -3, so b and c change places. A triangle of no area
        // gives 0 and keeps its order.
        if (Vec3::dot(Vec3::cross(p[b] - p[a], p[c] - p[a]), n[a] + n[b] + n[c]) < 0) std::swap(b, c);
        idx.push_back(a);
        idx.push_back(b);
        idx.push_back(c);
    }
    // Moves the arrays out of the builder, which is empty afterwards and should not be finished
    // twice. It does not check lengths or indices; that is up to the caller.
    static std::shared_ptr<Mesh> finish(MeshBuilder& b, std::string path) {
        auto m = std::make_shared<Mesh>();
        m->m_positions = std::move(b.p);
        m->m_normals = std::move(b.n);
        m->m_uvs = std::move(b.uv);
        m->m_indices = std::move(b.idx);
        // Every mesh starts with a single sub-mesh over the whole list. The count is read from
        // m_indices, so this has to follow the move out of b.idx.
        m->m_subMeshes = {Mesh::SubMesh{0, uint32_t(m->m_indices.size())}};
        m->m_path = std::move(path);
        m->m_serial = g_serial++;
        // Starts inside out, with min far above max, so the first vertex replaces both ends and no
        // point such as the origin is included by accident.
        Bounds bb{Vec3{1e30f, 1e30f, 1e30f}, Vec3{-1e30f, -1e30f, -1e30f}};
        for (const Vec3& v : m->m_positions) {
            bb.min = Vec3::min(bb.min, v);
            bb.max = Vec3::max(bb.max, v);
        }
        // Without vertices the loop would leave the inside-out start values behind, so the bounds
        // go back to their default.
        if (m->m_positions.empty()) bb = {};
        m->m_bounds = bb;
        return m;
    }
};

namespace {

// Writes numbers for the built-in shape names in short form: 1 becomes "1" and 0.5 becomes "0.5",
// where std::to_string would print "1.000000".
std::string num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

// Winding: triangles are clockwise seen from outside (left-handed, y up).
void addBox(MeshBuilder& b, Vec3 size) {
    // The box is centred on the origin, so a size of 2 spans -1 to 1. Six separate quads give 24
    // vertices and 36 indices; the corners are not shared, because each face needs its own flat
    // normal.
    const Vec3 h = size * 0.5f;
    const float x = h.x, y = h.y, z = h.z;
    b.quad({-x, -y, z}, {-x, y, z}, {x, y, z}, {x, -y, z}, {0, 0, 1}, {size.x, size.y});          // +z, seen from +z
    b.quad({x, -y, -z}, {x, y, -z}, {-x, y, -z}, {-x, -y, -z}, {0, 0, -1}, {size.x, size.y});     // -z
    b.quad({x, -y, z}, {x, y, z}, {x, y, -z}, {x, -y, -z}, {1, 0, 0}, {size.z, size.y});          // +x
    b.quad({-x, -y, -z}, {-x, y, -z}, {-x, y, z}, {-x, -y, z}, {-1, 0, 0}, {size.z, size.y});     // -x
    b.quad({-x, y, -z}, {x, y, -z}, {x, y, z}, {-x, y, z}, {0, 1, 0}, {size.x, size.z});          // +y
    b.quad({-x, -y, z}, {x, -y, z}, {x, -y, -z}, {-x, -y, -z}, {0, -1, 0}, {size.x, size.z});     // -y
}

}  // namespace

std::shared_ptr<Mesh> Mesh::box(Vec3 size) {
    MeshBuilder b;
    addBox(b, size);
    // The path spells out the call, for example builtin:box(1,2,3), in the form Mesh::tryLoad
    // parses, so a generated mesh can be named in a file and built again.
    return MeshBuilder::finish(b, "builtin:box(" + num(size.x) + "," + num(size.y) + "," + num(size.z) + ")");
}

std::shared_ptr<Mesh> Mesh::cylinder(float radius, float height, int segments) {
    // Fewer than 3 segments enclose no volume, and 256 bounds the work for a count read from a
    // name. The clamped value is the one that goes into the mesh's path.
    segments = std::max(3, std::min(segments, 256));
    MeshBuilder b;
    const float hy = height * 0.5f;
    for (int i = 0; i < segments; ++i) {
        // The last segment ends at a full turn and gets its own vertices, not those of segment 0.
        // At that seam u has to be 1 on one side and 0 on the other, which a shared vertex could
        // not hold.
        const float a0 = 2 * kPi * float(i) / float(segments), a1 = 2 * kPi * float(i + 1) / float(segments);
        // Angle grows clockwise seen from above (+z toward +x).
        const Vec3 d0{std::sin(a0), 0, std::cos(a0)}, d1{std::sin(a1), 0, std::cos(a1)};
        // Each segment adds 10 vertices, 4 for the side and 3 for each cap, and 4 triangles; 24
        // segments make 240 vertices and 96 triangles. Side normals are the radial directions d0
        // and d1, so neighbouring segments shade as one round surface.
        const uint32_t s0 = b.vert(d0 * radius + Vec3{0, -hy, 0}, d0, {float(i) / float(segments), 0});
        const uint32_t s1 = b.vert(d0 * radius + Vec3{0, hy, 0}, d0, {float(i) / float(segments), 1});
        const uint32_t s2 = b.vert(d1 * radius + Vec3{0, hy, 0}, d1, {float(i + 1) / float(segments), 1});
        const uint32_t s3 = b.vert(d1 * radius + Vec3{0, -hy, 0}, d1, {float(i + 1) / float(segments), 0});
        // Seen from outside, going up then along +angle is clockwise.
        b.tri(s0, s1, s2);
        b.tri(s0, s2, s3);
        // The caps repeat the rim positions with straight up or down normals, which keeps the edge
        // between side and cap sharp.
        const uint32_t tc = b.vert({0, hy, 0}, {0, 1, 0}, {0.5f, 0.5f});
        // Maps the unit circle into the texture square: a direction component of -1 lands on 0, 0
        // on 0.5 and 1 on 1, whatever the radius.
        const uint32_t t0 = b.vert(d0 * radius + Vec3{0, hy, 0}, {0, 1, 0}, {0.5f + d0.x * 0.5f, 0.5f + d0.z * 0.5f});
        const uint32_t t1 = b.vert(d1 * radius + Vec3{0, hy, 0}, {0, 1, 0}, {0.5f + d1.x * 0.5f, 0.5f + d1.z * 0.5f});
        b.tri(tc, t0, t1);
        const uint32_t bc = b.vert({0, -hy, 0}, {0, -1, 0}, {0.5f, 0.5f});
        const uint32_t b0 = b.vert(d0 * radius + Vec3{0, -hy, 0}, {0, -1, 0}, {0.5f + d0.x * 0.5f, 0.5f + d0.z * 0.5f});
        const uint32_t b1 = b.vert(d1 * radius + Vec3{0, -hy, 0}, {0, -1, 0}, {0.5f + d1.x * 0.5f, 0.5f + d1.z * 0.5f});
        // The rim order is the reverse of the top cap's, since this face is seen from below.
        b.tri(bc, b1, b0);
    }
    return MeshBuilder::finish(b, "builtin:cylinder(" + num(radius) + "," + num(height) + "," + std::to_string(segments) + ")");
}

std::shared_ptr<Mesh> Mesh::wedge(Vec3 size) {
    MeshBuilder b;
    const Vec3 h = size * 0.5f;
    const float x = h.x, y = h.y, z = h.z;
    // Base (-y), back wall (+z, full height), slope from the front-bottom edge to the back-top edge, two sides.
    b.quad({-x, -y, z}, {x, -y, z}, {x, -y, -z}, {-x, -y, -z}, {0, -1, 0}, {size.x, size.z});
    b.quad({-x, -y, z}, {-x, y, z}, {x, y, z}, {x, -y, z}, {0, 0, 1}, {size.x, size.y});
    // The slope rises by size.y while it goes size.z toward +z, so its direction is (0, size.y,
    // size.z). The dot product with (0, size.z, -size.y) is zero, and the result points up and
    // toward -z, away from the solid.
    const Vec3 slopeN = Vec3{0, size.z, -size.y}.normalised();
    // The v scale is the true length of the slope, not its height or depth: a wedge 3 high and 4
    // deep gets 5, so the texture is not stretched along the incline.
    b.quad({-x, -y, -z}, {-x, y, z}, {x, y, z}, {x, -y, -z}, slopeN, {size.x, Vec2{size.y, size.z}.length()});
    // The two sides are single triangles with their own vertices. Together with the three quads
    // this makes 18 vertices and 24 indices.
    uint32_t a = b.vert({x, -y, -z}, {1, 0, 0}, {0, 0}), c = b.vert({x, y, z}, {1, 0, 0}, {1, 1}),
             d = b.vert({x, -y, z}, {1, 0, 0}, {1, 0});
    b.tri(a, c, d);
    a = b.vert({-x, -y, -z}, {-1, 0, 0}, {0, 0});
    c = b.vert({-x, y, z}, {-1, 0, 0}, {1, 1});
    d = b.vert({-x, -y, z}, {-1, 0, 0}, {1, 0});
    b.tri(a, d, c);
    return MeshBuilder::finish(b, "builtin:wedge(" + num(size.x) + "," + num(size.y) + "," + num(size.z) + ")");
}

std::shared_ptr<Mesh> Mesh::plane(Vec2 size, int subdivisions) {
    // At least one cell is needed, which also keeps the divisions by n below away from zero. The
    // upper limit gives 513 x 513 = 263169 vertices.
    subdivisions = std::max(1, std::min(subdivisions, 512));
    MeshBuilder b;
    const int n = subdivisions;
    // n cells need n + 1 vertices per side, hence the <= in both loops: 2 subdivisions make 9
    // vertices and 8 triangles.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float u = float(i) / float(n), v = float(j) / float(n);
            // The grid is centred on the origin, while uv runs from 0 to the size in units, so a
            // texture repeats once per unit and does not depend on the subdivisions.
            b.vert({(u - 0.5f) * size.x, 0, (v - 0.5f) * size.y}, {0, 1, 0}, {u * size.x, v * size.y});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Rows are n + 1 vertices long. With n = 2, cell i = 0, j = 1 has a = 3, bb = 4, c = 6
            // and d = 7.
            const uint32_t a = uint32_t(j * (n + 1) + i), bb = a + 1, c = a + uint32_t(n + 1), d = c + 1;
            // Seen from above (+y) with x right and z up the screen: a(-x,-z) -> c(-x,+z) -> d(+x,+z) is clockwise.
            b.tri(a, c, d);
            b.tri(a, d, bb);
        }
    return MeshBuilder::finish(b, "builtin:plane(" + num(size.x) + "," + num(size.y) + "," + std::to_string(n) + ")");
}

std::shared_ptr<Mesh> Mesh::sphere(float radius, int segments) {
    segments = std::max(4, std::min(segments, 128));
    MeshBuilder b;
    // 16 segments give 9 rings, so 10 rows of 17 vertices each, 170 in all. The extra column
    // repeats the first one with u = 1 for the texture seam.
    const int rings = segments / 2 + 1;
    for (int j = 0; j <= rings; ++j) {
        const float t = kPi * float(j) / float(rings);   // 0 at the top
        for (int i = 0; i <= segments; ++i) {
            const float a = 2 * kPi * float(i) / float(segments);
            // The unit direction serves as the normal too, and scaled by the radius as the
            // position. In the top row sin(t) is 0, so all its vertices sit on the pole and differ
            // only in u.
            const Vec3 d{std::sin(t) * std::sin(a), std::cos(t), std::sin(t) * std::cos(a)};
            b.vert(d * radius, d, {float(i) / float(segments), float(j) / float(rings)});
        }
    }
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i) {
            const uint32_t a = uint32_t(j * (segments + 1) + i), c = a + uint32_t(segments + 1);
            // a top-left, a+1 top-right (clockwise from above), c below a.
            b.tri(a, a + 1, c + 1);
            // In the rows touching a pole one of the two triangles of each cell shrinks to no
            // area; it stays in the list, which keeps the index pattern the same for every row.
            b.tri(a, c + 1, c);
        }
    return MeshBuilder::finish(b, "builtin:sphere(" + num(radius) + "," + std::to_string(segments) + ")");
}

std::shared_ptr<Mesh> Mesh::triangles(std::vector<Vec3> positions, std::vector<uint32_t> indices, std::vector<Vec3> normals,
                                      std::vector<Vec2> uvs) {
    // Comes first because the loops below use the indices to read positions and write normals
    // without a further test.
    if (std::string why = triangleProblem(positions.size(), indices); !why.empty()) {
        log::error("Mesh: " + why);
        return nullptr;
    }
    // A wrong number of normals is not fatal: they are dropped and computed as if none had been
    // given.
    if (!normals.empty() && normals.size() != positions.size()) {
        log::error("Mesh: normals do not match the vertices; computing them");
        normals.clear();
    }
    if (normals.empty()) {
        normals.assign(positions.size(), Vec3{});
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const Vec3 a = positions[indices[t]], b = positions[indices[t + 1]], c = positions[indices[t + 2]];
            // Clockwise front faces in a left-handed frame: (b - a) x (c - a) points out.
            const Vec3 n = Vec3::cross(b - a, c - a);
            for (int k = 0; k < 3; ++k) normals[indices[t + size_t(k)]] += n;
        }
        // Vertices no triangle uses, or whose faces cancel out, have no direction to normalise and
        // get up instead.
        for (Vec3& n : normals) n = n.sqrLength() > 0 ? n.normalised() : Vec3::up();
    }
    // Texture coordinates that are missing or do not fit the vertex count become zeros without a
    // message, so the arrays stay parallel.
    if (uvs.size() != positions.size()) uvs.assign(positions.size(), Vec2{});
    MeshBuilder b;
    // Fills the builder directly and not through tri(), so the winding is taken as given. Callers
    // whose source may be wound either way, as parseObj, must turn triangles first.
    b.p = std::move(positions);
    b.n = std::move(normals);
    b.uv = std::move(uvs);
    b.idx = std::move(indices);
    return MeshBuilder::finish(b, "");
}

Status Mesh::setLowDetail(std::shared_ptr<Mesh> low) {
    // Variants go one level deep: saveAsset writes and tryLoad reads a single lowDetail, so one
    // that has its own is refused, as is the mesh itself, which would own itself. Null is accepted
    // and removes the present variant.
    if (low && (low.get() == this || low->m_lowDetail || low->m_subMeshes.size() > m_subMeshes.size()))
        return Status::fail(Code::BadData, "Mesh " + m_path +
                                               ": a low-detail variant needs no more sub-meshes than the mesh and none of its own; kept the old one");
    m_lowDetail = std::move(low);
    return Status::ok();
}

void Mesh::setColors(std::vector<Color> colors) {
    // Colours run parallel to the positions, so the count must match exactly. An empty list is
    // accepted and takes the tint away.
    if (!colors.empty() && colors.size() != m_positions.size()) {
        log::error("Mesh " + m_path + ": " + std::to_string(colors.size()) + " tints for " + std::to_string(m_positions.size()) +
                   " vertices; kept the old ones");
        return;
    }
    m_colors = std::move(colors);
}

void Mesh::setSubMeshes(std::vector<SubMesh> subs) {
    // The whole list is checked before anything is stored, so one bad entry keeps the old split
    // complete. The sum is made in 64 bits: in 32 bits a first index of 4294967295 plus 3 would
    // wrap to 2 and pass.
    for (const SubMesh& s : subs)
        if (uint64_t(s.firstIndex) + s.indexCount > m_indices.size() || s.indexCount % 3 != 0) {
            log::error("Mesh " + m_path + ": sub-mesh outside the index list; kept the old split");
            return;
        }
    // No entries means one sub-mesh over all indices, the same state finish() leaves, so a mesh is
    // not left without a sub-mesh.
    if (subs.empty()) subs = {SubMesh{0, uint32_t(m_indices.size())}};
    m_subMeshes = std::move(subs);
}

namespace {

// Wavefront OBJ: v, vt, vn and f (v, v/t, v//n, v/t/n; negative indices count back; polygons are
// fanned). "o", "g" and "usemtl" start a new sub-mesh. Each triangle is turned to face the way its
// vertex normals point, so files of either winding draw the same. A vertex may carry a colour
// after its position ("v x y z r g b [a]", 0..1, as several modelling tools write it), the mesh's
// per-vertex tint (a defaults to 1); a lone fourth number is OBJ's weight and is ignored. A file
// with colours on some vertices only draws the others white.
Result<std::shared_ptr<Mesh>> parseObj(const std::string& text, const std::string& path) {
    std::vector<Vec3> vs, vns;
    std::vector<Color> vcs;   // the "v" lines' colours, white where a line has none
    std::vector<Vec2> vts;
    std::vector<Vec3> pos, nor;
    std::vector<Color> col;
    bool anyColor = false;
    std::vector<Vec2> uv;
    std::vector<uint32_t> idx;
    std::vector<Mesh::SubMesh> subs;
    // Maps a corner's position, texture and normal indices to the vertex already made for them.
    // Corners that agree in all three share a vertex, also across sub-meshes; a differing normal
    // or uv makes a new one.
    std::map<std::tuple<int, int, int>, uint32_t> seen;
    bool anyNormal = false;
    uint32_t subStart = 0;
    // Closes the run of indices since the last split. Without new triangles it adds nothing, so an
    // "o" followed directly by "usemtl", or one before the first face, leaves no empty sub-mesh.
    auto closeSub = [&] {
        if (idx.size() > subStart) subs.push_back({subStart, uint32_t(idx.size()) - subStart});
        subStart = uint32_t(idx.size());
    };
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) -> Result<std::shared_ptr<Mesh>> {
        return Status::fail(Code::BadData, "Mesh '" + path + "' line " + std::to_string(lineNo) + ": " + why);
    };
    // Turns OBJ numbering into indices from 0. With 4 entries so far, 1 gives 0, 4 gives 3 and -1
    // gives 3; 0 gives -1, which the callers treat as missing. Negative numbers count from the
    // entries read up to this line, not from the file's end.
    auto resolve = [](int i, size_t n) { return i > 0 ? i - 1 : (i < 0 ? int(n) + i : -1); };
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream ls(line);
        std::string tag;
        if (!(ls >> tag) || tag[0] == '#') continue;
        if (tag == "v" || tag == "vn") {
            Vec3 v;
            if (!(ls >> v.x >> v.y >> v.z)) return fail("bad vertex");
            (tag == "v" ? vs : vns).push_back(v);
            if (tag == "v") {
                std::vector<float> more;
                // Stops after four numbers or at the first text that is no number. None or one
                // falls through to white, two are an error, and three or four are a colour.
                for (float x; more.size() < 4 && ls >> x;) more.push_back(x);
                Color c = Color::white();
                if (more.size() >= 3) {
                    for (float x : more)
                        if (!std::isfinite(x) || x < 0 || x > 1) return fail("vertex colour outside 0..1");
                    c = {more[0], more[1], more[2], more.size() == 4 ? more[3] : 1.0f};
                    anyColor = true;
                } else if (more.size() == 2) {
                    return fail("bad vertex colour (needs r g b)");
                }
                // Runs for every "v" line, coloured or not, because vcs is read with the same
                // index as vs when a corner becomes a vertex.
                vcs.push_back(c);
            }
        } else if (tag == "vt") {
            Vec2 t;
            if (!(ls >> t.x >> t.y)) return fail("bad texture coordinate");
            // Flips v, since OBJ counts it from the bottom of the image: 0.25 is stored as 0.75.
            vts.push_back({t.x, 1 - t.y});
        } else if (tag == "o" || tag == "g" || tag == "usemtl") {
            closeSub();
        } else if (tag == "f") {
            std::vector<uint32_t> poly;
            std::string corner;
            // A part that is left out stays 0, which is no valid OBJ index. "7//3" gives vi = 7,
            // ti = 0 and ni = 3, and a plain "7" leaves both ti and ni at 0.
            while (ls >> corner) {
                int vi = 0, ti = 0, ni = 0;
                const size_t s1 = corner.find('/');
                vi = std::atoi(corner.substr(0, s1).c_str());
                if (s1 != std::string::npos) {
                    const size_t s2 = corner.find('/', s1 + 1);
                    const std::string t = corner.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
                    if (!t.empty()) ti = std::atoi(t.c_str());
                    if (s2 != std::string::npos) ni = std::atoi(corner.substr(s2 + 1).c_str());
                }
                const int v = resolve(vi, vs.size()), t = resolve(ti, vts.size()), n = resolve(ni, vns.size());
                if (v < 0 || v >= int(vs.size())) return fail("face refers to a missing vertex");
                // Range is tested only for parts that were written; a missing one resolves to -1
                // and is meant to.
                if ((ti && (t < 0 || t >= int(vts.size()))) || (ni && (n < 0 || n >= int(vns.size()))))
                    return fail("face refers to a missing normal or texture coordinate");
                // Uses the resolved indices, so "-1" and the positive number of the same entry
                // find the same vertex.
                const auto key = std::make_tuple(v, ti ? t : -1, ni ? n : -1);
                auto it = seen.find(key);
                if (it == seen.end()) {
                    pos.push_back(vs[size_t(v)]);
                    col.push_back(vcs[size_t(v)]);
                    nor.push_back(ni ? vns[size_t(n)].normalised() : Vec3{});
                    uv.push_back(ti ? vts[size_t(t)] : Vec2{});
                    anyNormal = anyNormal || ni;
                    it = seen.emplace(key, uint32_t(pos.size() - 1)).first;
                }
                poly.push_back(it->second);
            }
            if (poly.size() < 3) return fail("a face needs three corners");
            // Fans the polygon from its first corner: five corners give 0-1-2, 0-2-3 and 0-3-4.
            for (size_t k = 1; k + 1 < poly.size(); ++k) {
                uint32_t a = poly[0], b = poly[k], c = poly[k + 1];
                const Vec3 face = Vec3::cross(pos[b] - pos[a], pos[c] - pos[a]);
                // Where no corner has a normal the sum is zero, the test fails and the order from
                // the file stays.
                if (Vec3::dot(face, nor[a] + nor[b] + nor[c]) < 0) std::swap(b, c);
                idx.insert(idx.end(), {a, b, c});
            }
        }
    }
    closeSub();
    if (idx.empty()) return fail("no faces");
    // If no corner in the file had a normal, an empty list goes in, which makes Mesh::triangles
    // compute them from the faces.
    auto m = Mesh::triangles(std::move(pos), std::move(idx), anyNormal ? std::move(nor) : std::vector<Vec3>{}, std::move(uv));
    if (!m) return fail("refused");
    m->setSubMeshes(std::move(subs));
    if (anyColor) m->setColors(std::move(col));
    return m;
}

// The arrays of a JSON mesh (positions, normals, uvs, indices, subMeshes).
Result<std::shared_ptr<Mesh>> meshFromJson(const Json& j, const std::string& path) {
    std::shared_ptr<Mesh> m;
    {
        // Answers false only for a malformed list. A key that is absent counts as fine and leaves
        // the output empty, which is how normals, uvs and colors stay optional.
        auto floats = [&](const char* key, std::vector<float>& out) {
            out.clear();
            if (!j.contains(key)) return true;
            if (!j[key].is_array()) return false;
            for (const Json& v : j[key]) {
                if (!isFloat(v)) return false;
                out.push_back(v.get<float>());
            }
            return true;
        };
        std::vector<float> pf, nf, uf, cf;
        std::vector<uint32_t> idx;
        // Callers must have made sure that "indices" exists, because reading a missing key of a
        // const JSON object is not allowed.
        bool ok = floats("positions", pf) && floats("normals", nf) && floats("uvs", uf) && floats("colors", cf) &&
                  j["indices"].is_array();
        if (ok)
            for (const Json& v : j["indices"]) {
                // Refuses negative numbers, fractions and text, which could not name a vertex.
                if (!v.is_number_unsigned()) { ok = false; break; }
                idx.push_back(v.get<uint32_t>());
            }
        if (!ok || pf.size() % 3 || nf.size() % 3 || uf.size() % 2) {
            return Status::fail(Code::BadData, "Mesh '" + path + "': malformed arrays");
        }
        // pf holds three numbers per position and cf four: 3 positions are 9 numbers in pf and
        // need 12 in cf.
        if (!cf.empty() && cf.size() != pf.size() / 3 * 4)
            return Status::fail(Code::BadData, "Mesh '" + path + "': colors need one r, g, b, a per position");
        for (float c : cf)
            if (c < 0 || c > 1) return Status::fail(Code::BadData, "Mesh '" + path + "': a colour outside 0..1");
        std::vector<Vec3> ps(pf.size() / 3), ns(nf.size() / 3);
        std::vector<Vec2> us(uf.size() / 2);
        for (size_t i = 0; i < ps.size(); ++i) ps[i] = {pf[i * 3], pf[i * 3 + 1], pf[i * 3 + 2]};
        for (size_t i = 0; i < ns.size(); ++i) ns[i] = {nf[i * 3], nf[i * 3 + 1], nf[i * 3 + 2]};
        for (size_t i = 0; i < us.size(); ++i) us[i] = {uf[i * 2], uf[i * 2 + 1]};
        // Checked here as well as in Mesh::triangles, because that one only logs its reason and
        // returns null, while this loader has to hand the reason on.
        if (std::string why = triangleProblem(ps.size(), idx); !why.empty())
            return Status::fail(Code::BadData, "Mesh '" + path + "' refused: " + why);
        m = Mesh::triangles(std::move(ps), std::move(idx), std::move(ns), std::move(us));
        if (!m) return Status::fail(Code::BadData, "Mesh '" + path + "' refused");
        if (j.contains("subMeshes") && j["subMeshes"].is_array()) {
            std::vector<Mesh::SubMesh> subs;
            // Entries that are not a pair of unsigned numbers are passed over. If none remain,
            // setSubMeshes falls back to a single sub-mesh; if one lies outside the indices, it
            // logs that and the split from finish() stays.
            for (const Json& s : j["subMeshes"])
                if (s.is_array() && s.size() == 2 && s[0].is_number_unsigned() && s[1].is_number_unsigned())
                    subs.push_back({s[0].get<uint32_t>(), s[1].get<uint32_t>()});
            m->setSubMeshes(std::move(subs));
        }
        if (!cf.empty()) {
            std::vector<Color> cs(cf.size() / 4);
            for (size_t i = 0; i < cs.size(); ++i) cs[i] = {cf[i * 4], cf[i * 4 + 1], cf[i * 4 + 2], cf[i * 4 + 3]};
            m->setColors(std::move(cs));
        }
    }
    return m;
}

}  // namespace

// Handles three sources behind one cache: generated shapes by name, OBJ files and JSON files.
// Anything that fails returns before the cache is written.
Result<std::shared_ptr<Mesh>> Mesh::tryLoad(const std::string& path) {
    auto& c = cache<Mesh>();
    if (auto it = c.find(path); it != c.end())
        if (auto m = it->second.lock()) return m;
    std::shared_ptr<Mesh> m;
    if (path.rfind("builtin:", 0) == 0) {
        // Cuts off the 8 characters of "builtin:". For builtin:cylinder(0.5,2) the name becomes
        // cylinder and args holds 0.5 and 2; the missing third argument then takes its default of
        // 24 segments. A name without brackets uses the defaults throughout.
        std::string rest = path.substr(8), name = rest;
        std::vector<float> args;
        if (auto open = rest.find('('); open != std::string::npos) {
            name = rest.substr(0, open);
            const auto close = rest.find(')', open);
            if (close == std::string::npos) {
                return Status::fail(Code::BadData, "Mesh '" + path + "': missing ')'");
            }
            std::stringstream ss(rest.substr(open + 1, close - open - 1));
            std::string item;
            while (std::getline(ss, item, ',')) {
                char* end = nullptr;
                const float v = std::strtof(item.c_str(), &end);
                // strtof leaves end at the start when it finds no number. It also reads "inf" and
                // "nan", so the result has to be tested for being finite.
                if (end == item.c_str() || !std::isfinite(v)) {
                    return Status::fail(Code::BadData, "Mesh '" + path + "': bad number '" + item + "'");
                }
                args.push_back(v);
            }
        }
        auto arg = [&](size_t i, float def) { return i < args.size() ? args[i] : def; };
        // Segment counts: clamped before the cast, since a float beyond int's range cannot be converted.
        auto segs = [&](size_t i, float def) { return int(std::clamp(arg(i, def), -1e6f, 1e6f)); };
        if (name == "box") m = box({arg(0, 1), arg(1, 1), arg(2, 1)});
        else if (name == "cylinder") m = cylinder(arg(0, 0.5f), arg(1, 1), segs(2, 24));
        else if (name == "wedge") m = wedge({arg(0, 1), arg(1, 1), arg(2, 1)});
        else if (name == "plane") m = plane({arg(0, 10), arg(1, 10)}, segs(2, 1));
        else if (name == "sphere") m = sphere(arg(0, 0.5f), segs(1, 16));
        else {
            return Status::fail(Code::NotFound, "Mesh '" + path + "': no such generated shape (box, cylinder, wedge, plane, sphere)");
        }
    } else {
        if (Status inside = files::checkAssetPath(path); !inside) return Status::fail(Code::RefusedPath, "Mesh: " + inside.error());
        Result<std::string> file = assets::read(path);
        if (!file) return Status::fail(Code::NotFound, "Mesh '" + path + "' not found under " + settings::assetsDir());
        const std::string& text = *file;
        // The ending decides the format and is compared in lower case only; every other name is
        // read as JSON.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".obj") == 0) {
            Result<std::shared_ptr<Mesh>> obj = parseObj(text, path);
            if (!obj) return obj;
            m = *obj;
            m->m_path = path;
            c[path] = m;
            return m;
        }
        // With exceptions switched off, broken JSON comes back as a discarded value, which is
        // tested before any key is looked at.
        const Json j = Json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("positions") || !j.contains("indices")) {
            return Status::fail(Code::BadData, "Mesh '" + path + "': not a mesh file (needs positions and indices)");
        }
        Result<std::shared_ptr<Mesh>> read = meshFromJson(j, path);
        if (!read) return read;
        m = *read;
        if (j.contains("lowDetail")) {
            const Json& low = j["lowDetail"];
            if (!low.is_object() || !low.contains("positions") || !low.contains("indices"))
                return Status::fail(Code::BadData, "Mesh '" + path + "': lowDetail is not a mesh (needs positions and indices)");
            // Only the arrays are read from the nested object; a lowDetail inside it is not looked
            // at, so the variant has none of its own, as setLowDetail requires.
            Result<std::shared_ptr<Mesh>> lowRead = meshFromJson(low, path + " (lowDetail)");
            if (!lowRead) return lowRead;
            if (!m->setLowDetail(*lowRead).isOk())
                return Status::fail(Code::BadData, "Mesh '" + path + "': lowDetail has more sub-meshes than the mesh");
        }
    }
    // Replaces the path a generator wrote with the one asked for, so builtin:box stays builtin:box
    // and does not turn into the version with its sizes spelled out.
    m->m_path = path;
    c[path] = m;
    return m;
}

std::shared_ptr<Mesh> Mesh::loadAsset(const std::string& path) { return orLogged(tryLoad(path)); }

Status Mesh::saveAsset(const std::string& path) {
    // Tested before anything on disk is touched, since the steps below create folders and truncate
    // the file.
    if (!files::isInsideAssets(path)) return Status::fail(Code::RefusedPath, "Mesh path '" + path + "' is not inside the assets folder");
    auto toJson = [](const Mesh& m) {
        Json j;
        Json p = Json::array(), n = Json::array(), u = Json::array(), s = Json::array();
        // A tenth of a millimetre is plenty, and short numbers keep the files small (a float widened
        // to a double would print seventeen digits).
        auto q = [](float v) { return std::round(double(v) * 1e4) / 1e4; };
        for (const Vec3& v : m.m_positions) { p.push_back(q(v.x)); p.push_back(q(v.y)); p.push_back(q(v.z)); }
        for (const Vec3& v : m.m_normals) { n.push_back(q(v.x)); n.push_back(q(v.y)); n.push_back(q(v.z)); }
        for (const Vec2& v : m.m_uvs) { u.push_back(q(v.x)); u.push_back(q(v.y)); }
        // Written as [first index, count], the pair meshFromJson expects.
        for (const SubMesh& sm : m.m_subMeshes) s.push_back(Json::array({sm.firstIndex, sm.indexCount}));
        if (!m.m_colors.empty()) {
            Json c = Json::array();
            for (const Color& v : m.m_colors) { c.push_back(q(v.r)); c.push_back(q(v.g)); c.push_back(q(v.b)); c.push_back(q(v.a)); }
            j["colors"] = std::move(c);
        }
        j["positions"] = std::move(p);
        j["normals"] = std::move(n);
        j["uvs"] = std::move(u);
        j["indices"] = m.m_indices;
        j["subMeshes"] = std::move(s);
        return j;
    };
    Json j = toJson(*this);
    if (m_lowDetail) j["lowDetail"] = toJson(*m_lowDetail);
    const std::string file = assetFile(path);
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, opening the file below
    // fails and reports it.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out || !(out << j.dump())) return Status::fail(Code::Io, "Mesh: cannot write " + file);
    // Set only once writing has been accepted, so a failed save leaves the mesh under its former
    // path.
    m_path = path;
    cache<Mesh>().erase(path);   // the next load reads the file just written
    return Status::ok();
}

// ---------------------------------------------------------------- Material

std::shared_ptr<Material> Material::create(Color color, std::string name) {
    auto m = std::make_shared<Material>();
    m->color = color;
    m->m_name = std::move(name);
    return m;
}

namespace {
bool readColor(const Json& j, Color& c) {
    // Takes three or four numbers. The upper bound also keeps the loop inside v, and a colour
    // without alpha keeps the 1 already in the last place.
    if (!j.is_array() || j.size() < 3 || j.size() > 4) return false;
    float v[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < j.size(); ++i) {
        if (!isFloat(j[i])) return false;
        v[i] = j[i].get<float>();
    }
    // The output is assigned only after all parts have passed, so on failure the caller's value
    // stays what it was. Material::tryLoad counts on this for its defaults.
    c = {v[0], v[1], v[2], v[3]};
    return true;
}
}  // namespace

// Only a bad path, a missing file or something that is no JSON object fails the load. A bad field
// is logged or passed over and keeps the value a new Material has, so the rest of the material
// still arrives.
Result<std::shared_ptr<Material>> Material::tryLoad(const std::string& path) {
    auto& c = cache<Material>();
    if (auto it = c.find(path); it != c.end())
        if (auto m = it->second.lock()) return m;
    if (path.empty()) {
        return Status::fail(Code::NotFound,
                            "Material without a file: a material made in code must be saved with saveAsset before a scene can refer to it");
    }
    if (Status inside = files::checkAssetPath(path); !inside) return Status::fail(Code::RefusedPath, "Material: " + inside.error());
    Result<std::string> text = assets::read(path);
    if (!text) return Status::fail(Code::NotFound, "Material '" + path + "' not found under " + settings::assetsDir());
    const Json j = Json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return Status::fail(Code::BadData, "Material '" + path + "': not a JSON object");
    }
    auto m = std::make_shared<Material>();
    m->m_path = path;
    // Without a usable name the file's stem serves: materials/red.json is called red.
    m->m_name = j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>()
                                                            : std::filesystem::path(path).stem().string();
    if (j.contains("color") && !readColor(j["color"], m->color))
        log::error("Material '" + path + "': bad color; using white");
    if (j.contains("emission") && !readColor(j["emission"], m->emission))
        log::error("Material '" + path + "': bad emission; using none");
    // A texture that cannot be loaded is logged by Texture::loadAsset and leaves a null pointer;
    // the material itself is still returned.
    if (j.contains("texture") && j["texture"].is_string()) m->texture = Texture::loadAsset(j["texture"].get<std::string>());
    if (j.contains("transparent") && j["transparent"].is_boolean()) m->transparent = j["transparent"].get<bool>();
    if (j.contains("shininess") && isFloat(j["shininess"])) m->shininess = j["shininess"].get<float>();
    if (j.contains("reflectivity")) {
        // The range is tested and not clamped, so 1.5 is reported and dropped, not turned into 1.
        if (isFloat(j["reflectivity"]) && j["reflectivity"].get<float>() >= 0 && j["reflectivity"].get<float>() <= 1)
            m->reflectivity = j["reflectivity"].get<float>();
        else
            log::error("Material '" + path + "': bad reflectivity (0..1); reflecting nothing");
    }
    if (j.contains("nearFade")) {
        if (isFloat(j["nearFade"]) && j["nearFade"].get<float>() >= 0 && j["nearFade"].get<float>() <= 100)
            m->nearFade = j["nearFade"].get<float>();
        else
            log::error("Material '" + path + "': bad nearFade (0..100 m); fading nothing");
    }
    if (j.contains("flatColor") && !readColor(j["flatColor"], m->flatColor))
        log::error("Material '" + path + "': bad flatColor; drawing color without the texture");
    if (j.contains("uvScroll")) {
        const Json& v = j["uvScroll"];
        if (v.is_array() && v.size() == 2 && isFloat(v[0]) && isFloat(v[1]))
            m->uvScroll = {v[0].get<float>(), v[1].get<float>()};
        else
            log::error("Material '" + path + "': bad uvScroll (wants [u, v]); holding still");
    }
    if (j.contains("atlasTiles")) {
        const Json& t = j["atlasTiles"];
        // The gutter is read only together with atlasTiles and counts as 0 when absent. Both are
        // checked in one condition, so a bad gutter also discards a good tile count and the pair
        // is not half applied.
        const Json g = j.contains("atlasGutter") ? j["atlasGutter"] : Json(0.0);
        // A slot count past 64 or a gutter of half a slot leaves no tile to draw.
        if (t.is_number_integer() && t.get<int64_t>() >= 0 && t.get<int64_t>() <= 64 && isFloat(g) &&
            g.get<float>() >= 0 && g.get<float>() < 0.5f) {
            m->atlasTiles = int(t.get<int64_t>());
            m->atlasGutter = g.get<float>();
        } else {
            log::error("Material '" + path + "': bad atlasTiles or atlasGutter (0..64 slots, gutter below 0.5); "
                       "using the texture as it is");
        }
    }
    // Reached with field errors too, so such a material is cached as it is, and its errors are not
    // logged again while somebody holds it.
    c[path] = m;
    return m;
}

std::shared_ptr<Material> Material::loadAsset(const std::string& path) { return orLogged(tryLoad(path)); }

Status Material::saveAsset(const std::string& path) {
    if (!files::isInsideAssets(path))
        return Status::fail(Code::RefusedPath, "Material path '" + path + "' is not inside the assets folder");
    Json j;
    j["name"] = m_name;
    j["color"] = {color.r, color.g, color.b, color.a};
    j["emission"] = {emission.r, emission.g, emission.b, emission.a};
    // A texture is stored by its path, not its pixels. One made in code has no path and is left
    // out, so the saved material loads without it.
    if (texture && !texture->assetPath().empty()) j["texture"] = texture->assetPath();
    j["transparent"] = transparent;
    j["shininess"] = shininess;
    // From here on a field is written only when it is in use; tryLoad leaves an absent key at the
    // value of a new Material, which keeps simple files short.
    if (reflectivity > 0) j["reflectivity"] = reflectivity;
    if (nearFade > 0) j["nearFade"] = nearFade;
    if (uvScroll.x != 0 || uvScroll.y != 0) j["uvScroll"] = {uvScroll.x, uvScroll.y};
    if (flatColor.a > 0) j["flatColor"] = {flatColor.r, flatColor.g, flatColor.b, flatColor.a};
    // The gutter is written only next to a tile count, matching the loader, which does not look at
    // it otherwise.
    if (atlasTiles > 0) {
        j["atlasTiles"] = atlasTiles;
        j["atlasGutter"] = atlasGutter;
    }
    const std::string file = assetFile(path);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out || !(out << j.dump(2) << '\n')) return Status::fail(Code::Io, "Material: cannot write " + file);
    // The material takes on its new path only after the write was accepted, which is what lets a
    // scene refer to one made in code.
    m_path = path;
    return Status::ok();
}

}  // namespace platform
