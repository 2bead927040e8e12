// The city's textures and how its meshes use them: atlas slots inside the texture with borders
// that wrap, facade uvs that stay in one slot and count whole storeys and bays, markings just
// above the road, and stunt surfaces whose pictures point the way they work. The checked-in
// meshes and materials are read through the engine's own loaders.
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/render.h"
#include "tools/content/city/city_gen.h"
#include "tools/content/texture/texture_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

using namespace platform;
namespace fs = std::filesystem;
namespace tex = content::texture;

namespace {

// Every checked-in city mesh whose file name starts with `prefix`, loaded as the game loads it.
std::vector<std::shared_ptr<Mesh>> cityMeshes(const std::string& prefix) {
    settings::setAssetsDir(KB_ASSETS_DIR);
    std::vector<std::shared_ptr<Mesh>> out;
    for (const auto& e : fs::directory_iterator(fs::path(KB_ASSETS_DIR) / "city/meshes"))
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            auto m = Mesh::tryLoad("city/meshes/" + e.path().filename().string());
            EXPECT_TRUE(m) << e.path();
            if (m) out.push_back(*m);
        }
    return out;
}

float luminance(Color c) { return c.r * 0.3f + c.g * 0.59f + c.b * 0.11f; }

// Rows (as v) where a column of the image turns from dark to bright, top to bottom.
std::vector<float> brightOnsets(const tex::Image& img, float u) {
    const int x = std::clamp(int(u * float(img.width)), 0, img.width - 1);
    std::vector<float> out;
    for (int y = 1; y < img.height; ++y)
        if (luminance(img.at(x, y - 1)) < 0.45f && luminance(img.at(x, y)) >= 0.45f) out.push_back(float(y) / float(img.height));
    return out;
}

// A picture that points toward v = 0: an edge met in the middle column lies further down
// (larger v) a little way off the middle, as the arms of a "^" do.
void pointsTowardSmallV(const tex::Image& img, const char* name) {
    const auto mid = brightOnsets(img, 0.5f), off = brightOnsets(img, 0.6f);
    ASSERT_FALSE(mid.empty()) << name;
    ASSERT_FALSE(off.empty()) << name;
    float nearest = off.front();
    for (float v : off)
        if (std::fabs(v - mid.front()) < std::fabs(nearest - mid.front())) nearest = v;
    EXPECT_GT(nearest, mid.front()) << name << " points the other way";
}

}  // namespace

TEST(CityTextures, AtlasSlotsFitTheTextureAndTheirBordersWrap) {
    EXPECT_EQ(Material::kAtlasStride, tex::kAtlasStride);
    const tex::Image atlas = tex::atlas();
    ASSERT_EQ(atlas.width, tex::kAtlasPx);
    ASSERT_EQ(atlas.height, tex::kAtlasPx);
    EXPECT_LE(atlas.width, 1024);

    std::set<std::pair<int, int>> used;
    std::vector<tex::Slot> slots;
    for (int s = 0; s < tex::kFacadeStyles; ++s)
        for (auto p : {tex::FacadePart::Storey, tex::FacadePart::GroundFloor, tex::FacadePart::Parapet})
            slots.push_back(tex::facadeSlot(s, p));
    for (auto p : {tex::RoofPiece::Gravel, tex::RoofPiece::Metal, tex::RoofPiece::Tank, tex::RoofPiece::Concrete})
        slots.push_back(tex::roofSlot(p));
    for (auto p : {tex::Surface::Asphalt, tex::Surface::Pavement, tex::Surface::Kerb, tex::Surface::Grass,
                   tex::Surface::Chevrons, tex::Surface::Arrows})
        slots.push_back(tex::surfaceSlot(p));
    for (const tex::Slot& sl : slots) {
        EXPECT_TRUE(sl.column >= 0 && sl.column < tex::kAtlasSlots && sl.row >= 0 && sl.row < tex::kAtlasSlots)
            << sl.column << "," << sl.row;
        used.insert({sl.column, sl.row});
    }
    EXPECT_EQ(used.size(), slots.size()) << "two parts share a slot";

    // The border texels repeat the tile's opposite edge, so filtering across a seam stays in the tile.
    const int g = tex::kGutterPx, inner = tex::kSlotPx - 2 * g;
    for (const tex::Slot& sl : slots) {
        const int x0 = sl.column * tex::kSlotPx + g, y0 = sl.row * tex::kSlotPx + g;
        for (int k = 0; k < inner; k += 7) {
            EXPECT_EQ(atlas.at(x0 - 1, y0 + k), atlas.at(x0 + inner - 1, y0 + k)) << sl.column << "," << sl.row;
            EXPECT_EQ(atlas.at(x0 + inner, y0 + k), atlas.at(x0, y0 + k)) << sl.column << "," << sl.row;
            EXPECT_EQ(atlas.at(x0 + k, y0 - g), atlas.at(x0 + k, y0 + inner - g)) << sl.column << "," << sl.row;
            EXPECT_EQ(atlas.at(x0 + k, y0 + inner), atlas.at(x0 + k, y0)) << sl.column << "," << sl.row;
        }
    }

    // One small texture with a whole mip chain.
    ASSERT_EQ(tex::cityTextures().size(), 1u);
    size_t bytes = 0;
    for (const tex::TextureFile& t : tex::cityTextures()) {
        EXPECT_LE(std::max(t.image.width, t.image.height), 1024) << t.name;
        EXPECT_TRUE((t.image.width & (t.image.width - 1)) == 0 && (t.image.height & (t.image.height - 1)) == 0) << t.name;
        bytes += tex::gpuBytes(t.image);
    }
    std::printf("city textures on the GPU: %zu bytes\n", bytes);
    EXPECT_LE(bytes, size_t(8) << 20);
}

TEST(CityTextures, UvsStayInOneSlotAndFacadesCountWholeStoreysAndBays) {
    std::vector<std::shared_ptr<Mesh>> meshes;
    for (const char* kind : {"facade_", "road_", "pavement_", "kerb_", "grass_", "ramp_", "booster_pad_"}) {
        const auto some = cityMeshes(kind);
        EXPECT_FALSE(some.empty()) << kind;
        meshes.insert(meshes.end(), some.begin(), some.end());
    }
    std::set<std::pair<int, int>> storeySlots, seen;
    for (int s = 0; s < tex::kFacadeStyles; ++s) {
        const tex::Slot sl = tex::facadeSlot(s, tex::FacadePart::Storey);
        storeySlots.insert({sl.column, sl.row});
    }
    const float stride = Material::kAtlasStride;
    int storeyFaces = 0;
    for (const auto& m : meshes) {
        const auto& p = m->positions();
        const auto& uv = m->uvs();
        const auto& n = m->normals();
        const auto& idx = m->indices();
        for (size_t t = 0; t + 2 < idx.size(); t += 3) {
            std::pair<int, int> slot{-1, -1};
            for (size_t k = 0; k < 3; ++k) {
                const Vec2 w = uv[idx[t + k]];
                const std::pair<int, int> s{int(std::floor(w.x / stride)), int(std::floor(w.y / stride))};
                if (k == 0) slot = s;
                ASSERT_EQ(s, slot) << m->assetPath() << ": a triangle spans two atlas slots";
                ASSERT_TRUE(s.first >= 0 && s.first < tex::kAtlasSlots && s.second >= 0 && s.second < tex::kAtlasSlots)
                    << m->assetPath() << ": uv " << w.x << "," << w.y << " names no slot";
                // Clear of the slots' steps, where rounding could tip a uv into the next slot.
                const Vec2 local{w.x - float(s.first) * stride, w.y - float(s.second) * stride};
                ASSERT_TRUE(local.x > 1 && local.y > 1 && local.x < stride - 1 && local.y < stride - 1)
                    << m->assetPath() << ": uv " << w.x << "," << w.y << " near the edge of its slot";
            }
            seen.insert(slot);
            const Vec3 nn = n[idx[t]];
            if (!storeySlots.count(slot) || std::fabs(nn.y) > 0.1f) continue;
            // One tile a storey up the wall, one a bay (about 3 m) along it.
            const Vec3 a = p[idx[t]], b = p[idx[t + 1]], c = p[idx[t + 2]];
            const Vec2 ta = uv[idx[t]], tb = uv[idx[t + 1]], tc = uv[idx[t + 2]];
            const float dy = std::max({a.y, b.y, c.y}) - std::min({a.y, b.y, c.y});
            const float dv = std::max({ta.y, tb.y, tc.y}) - std::min({ta.y, tb.y, tc.y});
            const float dh = std::max({a.x + a.z, b.x + b.z, c.x + c.z}) - std::min({a.x + a.z, b.x + b.z, c.x + c.z});
            const float du = std::max({ta.x, tb.x, tc.x}) - std::min({ta.x, tb.x, tc.x});
            ASSERT_GT(dv, 0.9f) << m->assetPath();
            EXPECT_NEAR(dy / dv, tex::kStoreyHeight, 0.01f) << m->assetPath();
            EXPECT_NEAR(dv, std::round(dv), 0.01f) << m->assetPath() << ": storeys come whole";
            ASSERT_GT(du, 0.9f) << m->assetPath();
            EXPECT_TRUE(dh / du > 1.5f && dh / du < 4.5f) << m->assetPath() << ": a bay of " << dh / du << " m";
            ++storeyFaces;
        }
    }
    EXPECT_GT(storeyFaces, 100);
    // Every style's storeys, ground floors and parapets, and the gravel roofs, are in use.
    for (int s = 0; s < tex::kFacadeStyles; ++s)
        for (auto part : {tex::FacadePart::Storey, tex::FacadePart::GroundFloor, tex::FacadePart::Parapet}) {
            const tex::Slot sl = tex::facadeSlot(s, part);
            EXPECT_TRUE(seen.count({sl.column, sl.row})) << "style " << s << " part " << int(part);
        }
    const tex::Slot gravel = tex::roofSlot(tex::RoofPiece::Gravel);
    EXPECT_TRUE(seen.count({gravel.column, gravel.row}));
}

TEST(CityTextures, MarkingsLieJustAboveTheRoadNeverInIt) {
    content::city::CityParams params;
    params.bakeNavMesh = false;
    const content::city::CityReport city = content::city::buildCity(params);
    const auto& road = city.roadSurface;
    // The highest road surface under p that is not above it (the deck of the overpass lies over a street).
    auto roadBelow = [&](Vec3 p, float& height) {
        bool found = false;
        for (size_t t = 0; t + 2 < road.indices.size(); t += 3) {
            const Vec3 a = road.positions[size_t(road.indices[t])], b = road.positions[size_t(road.indices[t + 1])],
                       c = road.positions[size_t(road.indices[t + 2])];
            if (p.x < std::min({a.x, b.x, c.x}) || p.x > std::max({a.x, b.x, c.x}) || p.z < std::min({a.z, b.z, c.z}) ||
                p.z > std::max({a.z, b.z, c.z}))
                continue;
            const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
            if (std::fabs(d) < 1e-9f) continue;
            const float l0 = ((b.z - c.z) * (p.x - c.x) + (c.x - b.x) * (p.z - c.z)) / d;
            const float l1 = ((c.z - a.z) * (p.x - c.x) + (a.x - c.x) * (p.z - c.z)) / d;
            if (l0 < -1e-4f || l1 < -1e-4f || 1 - l0 - l1 < -1e-4f) continue;
            const float h = a.y * l0 + b.y * l1 + c.y * (1 - l0 - l1);
            if (h <= p.y + 0.005f && (!found || h > height)) {
                height = h;
                found = true;
            }
        }
        return found;
    };
    int checked = 0;
    for (const char* kind : {"marking_white_", "marking_yellow_"})
        for (const auto& m : cityMeshes(kind)) {
            const auto& p = m->positions();
            const auto& idx = m->indices();
            for (size_t t = 0; t + 2 < idx.size(); t += 3 * 7) {
                const Vec3 c = (p[idx[t]] + p[idx[t + 1]] + p[idx[t + 2]]) * (1.0f / 3.0f);
                float h = 0;
                ASSERT_TRUE(roadBelow(c, h)) << m->assetPath() << ": paint at " << c.x << "," << c.y << "," << c.z
                                             << " has no road under it";
                // High enough to win the depth test far down the street, low enough to look painted on.
                EXPECT_GE(c.y - h, 0.02f) << m->assetPath() << " at " << c.x << "," << c.z;
                EXPECT_LE(c.y - h, 0.05f) << m->assetPath() << " at " << c.x << "," << c.z;
                ++checked;
            }
        }
    EXPECT_GT(checked, 200);
}

// White paint never lies over yellow paint: at one height the two would fight for the pixel
// (the centre lines stop at the stop line instead of running through the crossing).
TEST(CityTextures, WhiteAndYellowPaintNeverOverlap) {
    struct Tri {
        Vec2 p[3];
    };
    auto plan = [](const std::string& prefix) {
        std::vector<Tri> out;
        for (const auto& m : cityMeshes(prefix)) {
            const auto& p = m->positions();
            const auto& idx = m->indices();
            for (size_t t = 0; t + 2 < idx.size(); t += 3) {
                Tri tri;
                for (int k = 0; k < 3; ++k) tri.p[k] = {p[idx[t + size_t(k)]].x, p[idx[t + size_t(k)]].z};
                out.push_back(tri);
            }
        }
        return out;
    };
    // The area two triangles share, by clipping one against the other's edges.
    auto shared = [](const Tri& a, const Tri& b) {
        std::vector<Vec2> poly(a.p, a.p + 3);
        const float orient = (b.p[1].x - b.p[0].x) * (b.p[2].y - b.p[0].y) - (b.p[1].y - b.p[0].y) * (b.p[2].x - b.p[0].x);
        for (int e = 0; e < 3 && !poly.empty(); ++e) {
            const Vec2 e0 = b.p[e], e1 = b.p[(e + 1) % 3];
            auto side = [&](Vec2 q) { return ((e1.x - e0.x) * (q.y - e0.y) - (e1.y - e0.y) * (q.x - e0.x)) * orient; };
            std::vector<Vec2> next;
            for (size_t i = 0; i < poly.size(); ++i) {
                const Vec2 c = poly[i], d = poly[(i + 1) % poly.size()];
                const float sc = side(c), sd = side(d);
                if (sc >= 0) next.push_back(c);
                if ((sc >= 0) != (sd >= 0)) next.push_back(c + (d - c) * (sc / (sc - sd)));
            }
            poly = std::move(next);
        }
        float area = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
            const Vec2 c = poly[i], d = poly[(i + 1) % poly.size()];
            area += c.x * d.y - d.x * c.y;
        }
        return std::fabs(area) * 0.5f;
    };
    const std::vector<Tri> white = plan("marking_white_"), yellow = plan("marking_yellow_");
    ASSERT_GT(white.size(), 100u);
    ASSERT_GT(yellow.size(), 10u);
    // Yellow triangles by 4 m cell, so each white one meets only its neighbours.
    constexpr float kCell = 4;
    std::map<std::pair<int, int>, std::vector<size_t>> cells;
    auto cellsOf = [&](const Tri& t, auto&& visit) {
        const float x0 = std::min({t.p[0].x, t.p[1].x, t.p[2].x}), x1 = std::max({t.p[0].x, t.p[1].x, t.p[2].x});
        const float z0 = std::min({t.p[0].y, t.p[1].y, t.p[2].y}), z1 = std::max({t.p[0].y, t.p[1].y, t.p[2].y});
        for (int cx = int(std::floor(x0 / kCell)); cx <= int(std::floor(x1 / kCell)); ++cx)
            for (int cz = int(std::floor(z0 / kCell)); cz <= int(std::floor(z1 / kCell)); ++cz) visit(std::pair{cx, cz});
    };
    for (size_t i = 0; i < yellow.size(); ++i) cellsOf(yellow[i], [&](std::pair<int, int> c) { cells[c].push_back(i); });
    int overlaps = 0;
    for (const Tri& w : white) {
        std::set<size_t> near;
        cellsOf(w, [&](std::pair<int, int> c) {
            if (auto it = cells.find(c); it != cells.end()) near.insert(it->second.begin(), it->second.end());
        });
        for (size_t y : near) {
            const float area = shared(w, yellow[y]);
            if (area > 1e-4f && ++overlaps <= 5)
                ADD_FAILURE() << "white paint over yellow near " << w.p[0].x << "," << w.p[0].y << ": " << area << " m2";
        }
    }
    EXPECT_EQ(overlaps, 0);
}

TEST(CityTextures, StuntSurfacesPointTheWayTheyWork) {
    // The pictures: chevrons and arrows both point toward v = 0.
    pointsTowardSmallV(tex::surfaceTile(tex::Surface::Chevrons, 128), "chevrons");
    pointsTowardSmallV(tex::surfaceTile(tex::Surface::Arrows, 128), "arrows");

    // Up a ramp's running surface v falls, so its chevrons point up the slope.
    int slopes = 0;
    for (const auto& m : cityMeshes("ramp_")) {
        const auto& p = m->positions();
        const auto& idx = m->indices();
        for (size_t t = 0; t + 2 < idx.size(); t += 3) {
            const Vec3 n = m->normals()[idx[t]];
            if (n.y < 0.5f || n.y > 0.9999f) continue;   // the slope alone: neither flat nor upright
            size_t hi = idx[t], lo = idx[t];
            for (size_t k = 0; k < 3; ++k) {
                if (p[idx[t + k]].y > p[hi].y) hi = idx[t + k];
                if (p[idx[t + k]].y < p[lo].y) lo = idx[t + k];
            }
            EXPECT_LT(m->uvs()[hi].y, m->uvs()[lo].y) << m->assetPath();
            ++slopes;
        }
    }
    EXPECT_GE(slopes, 8);

    // A booster's top has v falling toward its front (+z, the way it pushes), and the material
    // slides the picture toward smaller v: the arrows run forward.
    int tops = 0;
    for (const auto& m : cityMeshes("booster_pad_")) {
        const auto& p = m->positions();
        for (size_t i = 0; i < p.size(); ++i)
            for (size_t j = 0; j < p.size(); ++j)
                if (m->normals()[i].y > 0.99f && m->normals()[j].y > 0.99f && p[i].z > p[j].z + 1.0f) {
                    EXPECT_LT(m->uvs()[i].y, m->uvs()[j].y) << m->assetPath();
                    ++tops;
                }
    }
    EXPECT_GT(tops, 0);
    auto booster = Material::tryLoad("city/materials/booster.json");
    ASSERT_TRUE(booster);
    ASSERT_TRUE((*booster)->texture);
    EXPECT_GT((*booster)->uvScroll.y, 0);
    EXPECT_EQ((*booster)->uvScroll.x, 0);
}

TEST(CityTextures, EveryCityMaterialLoadsWithItsTexture) {
    settings::setAssetsDir(KB_ASSETS_DIR);
    log::Capture cap;
    int textured = 0;
    for (const auto& e : fs::directory_iterator(fs::path(KB_ASSETS_DIR) / "city/materials")) {
        auto m = Material::tryLoad("city/materials/" + e.path().filename().string());
        ASSERT_TRUE(m) << e.path();
        if ((*m)->texture) {
            ++textured;
            EXPECT_LE(std::max((*m)->texture->width(), (*m)->texture->height()), 1024) << e.path();
            // Where the quality leaves textures out it draws this, a colour of its own and not the
            // white the texture is tinted with (bright orange is fine, near-white is not).
            EXPECT_GT((*m)->flatColor.a, 0) << e.path();
            EXPECT_LT(std::min({(*m)->flatColor.r, (*m)->flatColor.g, (*m)->flatColor.b}), 0.8f) << e.path();
        }
        if (e.path().filename().string().rfind("facade_", 0) == 0) {
            ASSERT_TRUE((*m)->texture);
            EXPECT_EQ((*m)->atlasTiles, tex::kAtlasSlots);
            EXPECT_FLOAT_EQ((*m)->atlasGutter, tex::kAtlasGutter);
            EXPECT_EQ((*m)->texture->width(), tex::kAtlasPx);
        }
    }
    EXPECT_GE(textured, 10);
    EXPECT_TRUE(cap.errors().empty()) << cap.errors().front();
}

// Buildings of one style differ by the tint their walls carry (one mesh, one material a kind);
// the tints stay near enough to white that windows read as windows, roofs keep their own colour,
// and nothing but the facades is tinted.
TEST(CityTextures, BuildingsOfOneStyleDifferByTheirWallsTint) {
    std::map<int, std::set<std::tuple<float, float, float>>> tintsOfStyle;
    int roofs = 0;
    const tex::Slot gravel = tex::roofSlot(tex::RoofPiece::Gravel);
    const float stride = Material::kAtlasStride;
    for (const auto& m : cityMeshes("facade_")) {
        SCOPED_TRACE(m->assetPath());
        // A mesh whose every building came out in its style's own colour carries no tints.
        ASSERT_TRUE(m->colors().empty() || m->colors().size() == m->positions().size());
        const std::vector<Color> colors = m->colors().empty() ? std::vector<Color>(m->positions().size(), Color::white()) : m->colors();
        const auto& idx = m->indices();
        for (size_t t = 0; t + 2 < idx.size(); t += 3) {
            const Vec2 w = m->uvs()[idx[t]];
            const std::pair<int, int> slot{int(std::floor(w.x / stride)), int(std::floor(w.y / stride))};
            const Color c = colors[idx[t]];
            for (size_t k = 1; k < 3; ++k) ASSERT_EQ(colors[idx[t + k]], c) << "a face of two tints";
            ASSERT_TRUE(c.r >= 0.6f && c.g >= 0.6f && c.b >= 0.6f)
                << "tint " << c.r << " " << c.g << " " << c.b;
            if (slot == std::pair{gravel.column, gravel.row}) {
                EXPECT_EQ(c, Color::white()) << "a tinted roof";
                ++roofs;
            }
            for (int s = 0; s < tex::kFacadeStyles; ++s) {
                const tex::Slot storey = tex::facadeSlot(s, tex::FacadePart::Storey);
                if (slot == std::pair{storey.column, storey.row}) {
                    tintsOfStyle[s].insert({c.r, c.g, c.b});
                    // Glass takes the tint only on the glass facades (the offices and the tower).
                    if (c != Color::white()) {
                        EXPECT_EQ(c.a, s == 1 || s == 6 ? 1.0f : 0.0f) << "style " << s;
                    }
                }
            }
        }
    }
    EXPECT_GT(roofs, 10);
    for (int s = 0; s < tex::kFacadeStyles; ++s) EXPECT_GE(tintsOfStyle[s].size(), 2u) << "style " << s << " in one colour";
    for (const char* kind : {"road_", "pavement_", "kerb_", "grass_", "concrete_"})
        for (const auto& m : cityMeshes(kind)) EXPECT_TRUE(m->colors().empty()) << m->assetPath();
}
