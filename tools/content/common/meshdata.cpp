/*
 * Builds meshes from simple shapes and converts them to and from OBJ text. The shapes all come
 * down to `triangle`, which settles the winding and adds three new vertices, so positions, normals
 * and indices grow together; `append` instead copies another mesh's arrays and shifts its indices.
 * Texture coordinates and tints are optional and are padded only when something needs them.
 * Writing merges vertices that print alike, while reading gives every triangle corner its own
 * vertex again and brings back neither uvs nor tints.
 */
#include "tools/content/common/meshdata.h"

#include "platform/core/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace content {

// The optional arrays must go too: uvs left behind would make `triangle` go on padding them in the
// next mesh.
void MeshData::clear() {
    positions.clear();
    normals.clear();
    indices.clear();
    uvs.clear();
    colors.clear();
}

// The length of `normal` does not matter, only its direction. With a = (0,0,0), b = (1,0,0), c =
// (0,0,1) and an up normal, the cross product is (0,-1,0), the dot product is negative, and b and
// c change places.
void MeshData::triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 normal) {
    // Clockwise seen from the front in a left-handed frame: cross(b - a, c - a) points to the front.
    if (Vec3::dot(Vec3::cross(b - a, c - a), normal) < 0) std::swap(b, c);
    const Vec3 n = normal.normalised();
    const int base = int(positions.size());
    positions.insert(positions.end(), {a, b, c});
    normals.insert(normals.end(), {n, n, n});
    indices.insert(indices.end(), {base, base + 1, base + 2});
    // Keeps one uv per position once the mesh has any. Tints are not padded here, since vertices
    // past their end count as white.
    if (!uvs.empty()) uvs.resize(positions.size());
}

// Splits along the a-c diagonal into six separate vertices. Corners must go round the edge, but
// either direction works because each triangle picks its own winding.
void MeshData::quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal) {
    triangle(a, b, c, normal);
    triangle(a, c, d, normal);
}

// Does the winding test itself because `triangle` knows nothing of uvs: a swap made there would
// leave tb and tc on the wrong corners.
void MeshData::triangleUV(Vec3 a, Vec3 b, Vec3 c, Vec3 normal, Vec2 ta, Vec2 tb, Vec2 tc) {
    if (Vec3::dot(Vec3::cross(b - a, c - a), normal) < 0) {
        std::swap(b, c);
        std::swap(tb, tc);
    }
    triangle(a, b, c, normal);   // turns no further: the corners already wind to the normal
    // On a mesh that had no uvs so far, this also fills in the earlier vertices, so the last three
    // entries belong to the new triangle.
    uvs.resize(positions.size());
    const size_t n = uvs.size();
    uvs[n - 3] = ta;
    uvs[n - 2] = tb;
    uvs[n - 1] = tc;
}

void MeshData::quadUV(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal, Vec2 ta, Vec2 tb, Vec2 tc, Vec2 td) {
    triangleUV(a, b, c, normal, ta, tb, tc);
    triangleUV(a, c, d, normal, ta, tc, td);
}

// Each half gets its own normal, so a bent quad shows a crease along a-c. A half with almost no
// area is skipped because its normal would have no direction; a quad with c equal to d therefore
// adds one triangle.
void MeshData::quadWound(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    const Vec3 n1 = Vec3::cross(b - a, c - a);
    const Vec3 n2 = Vec3::cross(c - a, d - a);
    if (n1.sqrLength() > 1e-12f) triangle(a, b, c, n1);
    if (n2.sqrLength() > 1e-12f) triangle(a, c, d, n2);
}

// `P` takes corner signs of -1 or 1, scales them by the half size and turns them about the centre.
// Each face passes its turned outward axis as the normal, which fixes the winding.
void MeshData::box(Vec3 center, Vec3 size, Quat r) {
    const Vec3 h = size * 0.5f;
    auto P = [&](float x, float y, float z) { return center + r * Vec3{x * h.x, y * h.y, z * h.z}; };
    const Vec3 X = r * Vec3::right(), Y = r * Vec3::up(), Z = r * Vec3::forward();
    quad(P(-1, 1, -1), P(-1, 1, 1), P(1, 1, 1), P(1, 1, -1), Y);
    quad(P(-1, -1, -1), P(1, -1, -1), P(1, -1, 1), P(-1, -1, 1), -Y);
    quad(P(1, -1, -1), P(1, 1, -1), P(1, 1, 1), P(1, -1, 1), X);
    quad(P(-1, -1, -1), P(-1, -1, 1), P(-1, 1, 1), P(-1, 1, -1), -X);
    quad(P(-1, -1, 1), P(1, -1, 1), P(1, 1, 1), P(-1, 1, 1), Z);
    quad(P(-1, -1, -1), P(-1, 1, -1), P(1, 1, -1), P(1, -1, -1), -Z);
}

// Makes the sides and the top cap but no bottom. Fewer than three segments are raised to three.
void MeshData::cylinder(Vec3 base, float radius, float height, int segments) {
    segments = std::max(3, segments);
    const Vec3 top = base + Vec3{0, height, 0};
    for (int s = 0; s < segments; ++s) {
        const float a0 = 2 * platform::kPi * float(s) / float(segments);
        const float a1 = 2 * platform::kPi * float(s + 1) / float(segments);
        const Vec3 d0{std::sin(a0), 0, std::cos(a0)}, d1{std::sin(a1), 0, std::cos(a1)};
        // One normal per side, halfway between its two edges, gives flat shading. With four
        // segments the first side runs from (0,0,1) to (1,0,0) and faces about (0.707, 0, 0.707).
        quad(base + d0 * radius, base + d1 * radius, top + d1 * radius, top + d0 * radius, (d0 + d1).normalised());
        triangle(top, top + d0 * radius, top + d1 * radius, Vec3::up());
    }
}

// `base` lies at ground level, so heights run from 0 upwards. The a-b edge at -hl is the low end
// and has no face of its own; c2 and d2 are the raised far corners.
void MeshData::wedge(Vec3 base, float width, float length, float height, Quat r) {
    const float hw = width * 0.5f, hl = length * 0.5f;
    auto P = [&](float x, float y, float z) { return base + r * Vec3{x, y, z}; };
    const Vec3 a = P(-hw, 0, -hl), b = P(hw, 0, -hl), c = P(hw, 0, hl), d = P(-hw, 0, hl);
    const Vec3 c2 = P(hw, height, hl), d2 = P(-hw, height, hl);
    // The cross product may point either way, so the sign is chosen to face the wedge's own up
    // axis, which also holds for a turned wedge.
    const Vec3 slope = Vec3::cross(c2 - b, a - b).normalised();
    quad(a, b, c2, d2, Vec3::dot(slope, r * Vec3::up()) > 0 ? slope : -slope);   // the running surface
    quad(a, b, c, d, r * Vec3::down());
    quad(d, c, c2, d2, r * Vec3::forward());
    triangle(b, c, c2, r * Vec3::right());
    triangle(a, d, d2, r * Vec3::left());
}

void MeshData::append(const MeshData& o) {
    const int base = int(positions.size());
    positions.insert(positions.end(), o.positions.begin(), o.positions.end());
    normals.insert(normals.end(), o.normals.begin(), o.normals.end());
    // Indices move past the vertices already here: with 6 present, the other mesh's index 2
    // becomes 8.
    for (int i : o.indices) indices.push_back(base + i);
    if (!uvs.empty() || !o.uvs.empty()) {
        // First one uv for each old vertex, then the other mesh's or zeros, so the other's uvs
        // line up with its positions even when only one mesh has any.
        uvs.resize(size_t(base));
        if (o.uvs.empty()) uvs.resize(positions.size());
        else uvs.insert(uvs.end(), o.uvs.begin(), o.uvs.end());
    }
    if (!o.colors.empty()) {
        // Old vertices without a tint become white first; otherwise the other mesh's tints would
        // land on them.
        colors.resize(size_t(base), platform::Color::white());
        colors.insert(colors.end(), o.colors.begin(), o.colors.end());
    }
}

// To tint one shape, note `positions.size()` before adding it and pass that as `first`. Earlier
// vertices without a tint are filled with white.
void MeshData::tint(size_t first, platform::Color color) {
    colors.resize(positions.size(), platform::Color::white());
    for (size_t i = first; i < colors.size(); ++i) colors[i] = color;
}

Vec3 MeshData::boundsMin() const {
    if (positions.empty()) return {};
    // Starts from a real vertex, not zero, so that a mesh away from the origin does not get bounds
    // stretched to it.
    Vec3 m = positions[0];
    for (Vec3 p : positions) m = Vec3::min(m, p);
    return m;
}

Vec3 MeshData::boundsMax() const {
    if (positions.empty()) return {};
    Vec3 m = positions[0];
    for (Vec3 p : positions) m = Vec3::max(m, p);
    return m;
}

std::string MeshData::toObj(const std::string& name) const {
    // Shared vertices and normals keep the files small; keys are the printed values.
    std::string s = "# Kerbside content\no " + name + "\n";
    std::unordered_map<std::string, int> vIndex, nIndex;
    std::vector<int> vOf(positions.size()), nOf(positions.size(), 0);
    std::string vText, nText;
    char buf[96];
    auto key = [&](Vec3 v) {
        std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f", double(v.x), double(v.y), double(v.z));
        std::string k(buf);
        // A tiny negative such as -0.0004 prints as "-0.000"; without this it would not merge with
        // 0.000.
        for (const char* neg : {"-0.000"}) {
            size_t at;
            while ((at = k.find(neg)) != std::string::npos) k.replace(at, 6, "0.000");
        }
        return k;
    };
    const bool withColors = std::any_of(colors.begin(), colors.end(), [](platform::Color c) { return c != platform::Color::white(); });
    for (size_t i = 0; i < positions.size(); ++i) {
        std::string k = key(positions[i]);
        if (withColors) {
            const platform::Color c = i < colors.size() ? colors[i] : platform::Color::white();
            std::snprintf(buf, sizeof buf, " %.3f %.3f %.3f %.3f", double(c.r), double(c.g), double(c.b), double(c.a));
            // The tint is part of the key, so vertices at one place with different tints stay
            // apart.
            k += buf;
        }
        // OBJ counts from 1: the first key finds an empty map and gets 1. A repeated key keeps its
        // earlier number and adds no line.
        auto [it, fresh] = vIndex.try_emplace(k, int(vIndex.size()) + 1);
        if (fresh) vText += "v " + k + "\n";
        vOf[i] = it->second;
    }
    const bool withNormals = normals.size() == positions.size();
    if (withNormals)
        for (size_t i = 0; i < normals.size(); ++i) {
            const std::string k = key(normals[i]);
            auto [it, fresh] = nIndex.try_emplace(k, int(nIndex.size()) + 1);
            if (fresh) nText += "vn " + k + "\n";
            nOf[i] = it->second;
        }
    // Texture coordinates keep four decimals: an atlas slot's uvs reach 1024 (see platform::Material).
    const bool withUvs = uvs.size() == positions.size() && !uvs.empty();
    std::unordered_map<std::string, int> tIndex;
    std::vector<int> tOf(withUvs ? positions.size() : 0);
    std::string tText;
    if (withUvs)
        for (size_t i = 0; i < uvs.size(); ++i) {
            // Flips v, so 0.25 is written as 0.7500.
            std::snprintf(buf, sizeof buf, "%.4f %.4f", double(uvs[i].x), double(1.0f - uvs[i].y));
            auto [it, fresh] = tIndex.try_emplace(buf, int(tIndex.size()) + 1);
            if (fresh) tText += std::string("vt ") + buf + "\n";
            tOf[i] = it->second;
        }
    s += vText;
    s += tText;
    s += nText;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const size_t a = size_t(indices[t]), b = size_t(indices[t + 1]), c = size_t(indices[t + 2]);
        if (withUvs && withNormals)
            std::snprintf(buf, sizeof buf, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", vOf[a], tOf[a], nOf[a], vOf[b], tOf[b], nOf[b],
                          vOf[c], tOf[c], nOf[c]);
        else if (withNormals)
            std::snprintf(buf, sizeof buf, "f %d//%d %d//%d %d//%d\n", vOf[a], nOf[a], vOf[b], nOf[b], vOf[c], nOf[c]);
        else
            std::snprintf(buf, sizeof buf, "f %d %d %d\n", vOf[a], vOf[b], vOf[c]);
        s += buf;
    }
    return s;
}

bool MeshData::writeObj(const std::string& path, const std::string& name) const {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << toObj(name);
    // Closing before the test flushes the text, so a failed last write is caught as well. A folder
    // that could not be made also shows up here, as its error code is not looked at.
    out.close();
    if (!out) {
        platform::log::error("Mesh: cannot write " + path);
        return false;
    }
    return true;
}

// On any failure `out` is left empty. Lines with tags other than v, vn and f are skipped, and
// numbers after a vertex's first three are ignored.
bool MeshData::readObj(const std::string& path, MeshData& out) {
    out.clear();
    std::ifstream in(path);
    if (!in) {
        platform::log::error("Mesh: cannot open " + path);
        return false;
    }
    std::vector<Vec3> vs, ns;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "v" || tag == "vn") {
            Vec3 v;
            if (!(ls >> v.x >> v.y >> v.z)) {
                platform::log::error("Mesh: " + path + ":" + std::to_string(lineNo) + ": bad vertex");
                out.clear();
                return false;
            }
            (tag == "v" ? vs : ns).push_back(v);
        } else if (tag == "f") {
            std::vector<std::pair<int, int>> corners;
            std::string tok;
            while (ls >> tok) {
                int v = 0, n = 0;
                const auto s1 = tok.find('/');
                try {
                    // For "5/2/7" v is 5 and n is 7; the middle number is not used. "5" and "5/2"
                    // leave n at 0, meaning no normal.
                    v = std::stoi(tok.substr(0, s1));
                    if (s1 != std::string::npos) {
                        const auto s2 = tok.find('/', s1 + 1);
                        if (s2 != std::string::npos && s2 + 1 < tok.size()) n = std::stoi(tok.substr(s2 + 1));
                    }
                } catch (...) {
                    // Zero is no valid OBJ index, so the range check below reports the unreadable
                    // token.
                    v = 0;
                }
                // Negative indices count back from the newest entry: with 8 vertices read, -1
                // means 8.
                if (v < 0) v = int(vs.size()) + v + 1;
                if (n < 0) n = int(ns.size()) + n + 1;
                if (v < 1 || v > int(vs.size()) || n > int(ns.size())) {
                    platform::log::error("Mesh: " + path + ":" + std::to_string(lineNo) + ": bad face index");
                    out.clear();
                    return false;
                }
                corners.push_back({v - 1, n - 1});
            }
            // Fans out from corner 0: a quad gives 0,1,2 and 0,2,3, and fewer than three corners
            // give nothing. A corner without a normal gets a zero one, which keeps normals as long
            // as positions.
            for (size_t k = 2; k < corners.size(); ++k)
                for (size_t c : {size_t(0), k - 1, k}) {
                    out.indices.push_back(int(out.positions.size()));
                    out.positions.push_back(vs[size_t(corners[c].first)]);
                    out.normals.push_back(corners[c].second >= 0 ? ns[size_t(corners[c].second)] : Vec3{});
                }
        }
    }
    return true;
}

}  // namespace content
