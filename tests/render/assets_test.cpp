// Generated meshes face outward; mesh paths parse; bad data is refused with its reason and code.
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace platform;

// Every triangle must be clockwise seen from outside, or back-face culling eats it.
TEST(Meshes, GeneratedShapesWindOutward) {
    const std::shared_ptr<Mesh> shapes[] = {Mesh::box({2, 1, 3}), Mesh::cylinder(0.5f, 2, 12), Mesh::wedge({2, 1, 4}),
                                            Mesh::plane({4, 4}, 3), Mesh::sphere(1, 12)};
    // The shapes are convex: every vertex lies behind the plane of every front face (the plane: below nothing).
    for (const auto& m : shapes) {
        ASSERT_TRUE(m);
        const auto& p = m->positions();
        const auto& ix = m->indices();
        ASSERT_EQ(ix.size() % 3, 0u);
        const bool flat = m->bounds().size().y < 1e-4f;
        int bad = 0;
        for (size_t t = 0; t < ix.size(); t += 3) {
            const Vec3 a = p[ix[t]], b = p[ix[t + 1]], d = p[ix[t + 2]];
            const Vec3 n = Vec3::cross(b - a, d - a);
            if (n.sqrLength() < 1e-12f) continue;   // sphere poles
            if (flat) {
                bad += n.y <= 0;
                continue;
            }
            for (const Vec3& v : p) bad += Vec3::dot(n.normalised(), v - a) > 1e-3f;
        }
        EXPECT_EQ(bad, 0) << m->assetPath();
    }
}

TEST(Meshes, BuiltinPathsAndBadData) {
    auto box = Mesh::loadAsset("builtin:box(2,1,4)");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->bounds().size(), (Vec3{2, 1, 4}));
    EXPECT_EQ(Mesh::loadAsset("builtin:box(2,1,4)"), box);   // cached
    // A generated mesh's path rebuilds the same shape (scene files store it).
    auto again = Mesh::loadAsset(Mesh::wedge({3, 2, 5})->assetPath());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bounds().size(), (Vec3{3, 2, 5}));
    // A segment count beyond any int is held at the cap, like any other too-large count.
    auto huge = Mesh::loadAsset("builtin:sphere(1,1e30)");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->positions().size(), Mesh::sphere(1, 128)->positions().size());

    for (const auto& [path, code] : std::vector<std::pair<const char*, Code>>{{"builtin:teapot", Code::NotFound},
                                                                             {"builtin:box(1,x,1)", Code::BadData},
                                                                             {"builtin:box(1,1", Code::BadData},
                                                                             {"../outside.json", Code::RefusedPath},
                                                                             {"meshes/none.json", Code::NotFound}})
        EXPECT_EQ(Mesh::tryLoad(path).code(), code) << path;
    log::Capture cap;
    EXPECT_FALSE(Mesh::loadAsset("builtin:teapot"));
    EXPECT_FALSE(Mesh::loadAsset("builtin:box(1,x,1)"));
    EXPECT_FALSE(Mesh::loadAsset("../outside.json"));
    EXPECT_FALSE(Mesh::triangles({{0, 0, 0}, {1, 0, 0}}, {0, 1, 2}));
    EXPECT_FALSE(Mesh::triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1}));
    EXPECT_FALSE(Texture::create(2, 2, std::vector<uint8_t>(15)));
    EXPECT_EQ(cap.errors().size(), 6u);

    auto tri = Mesh::triangles({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 1, 2});   // clockwise from above
    ASSERT_TRUE(tri);
    EXPECT_GT(tri->normals()[0].y, 0.99f);
}

// OBJ files from the content tools: either winding, fanned polygons, sub-meshes per material.
TEST(Meshes, ObjFilesLoad) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kb_render_obj";
    fs::create_directories(dir / "m");
    {
        std::ofstream f(dir / "m/quad.obj");
        f << "# two squares facing up, the second wound the other way\n"
             "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nvn 0 1 0\n"
             "usemtl asphalt\nf 1//1 2//1 3//1 4//1\n"
             "usemtl kerb\nf -4//1 -1//1 -2//1 -3//1\n";
        std::ofstream bad(dir / "m/bad.obj");
        bad << "v 0 0 0\nf 1 2 3\n";
    }
    const std::string old = settings::assetsDir();
    settings::setAssetsDir(dir.string());
    auto m = Mesh::loadAsset("m/quad.obj");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->subMeshes().size(), 2u);
    EXPECT_EQ(m->subMeshes()[1].indexCount, 6u);
    const auto& p = m->positions();
    const auto& ix = m->indices();
    for (size_t t = 0; t < ix.size(); t += 3)
        EXPECT_GT(Vec3::cross(p[ix[t + 1]] - p[ix[t]], p[ix[t + 2]] - p[ix[t]]).y, 0) << t / 3;
    EXPECT_EQ(Mesh::tryLoad("m/bad.obj").code(), Code::BadData);
    log::Capture cap;
    EXPECT_FALSE(Mesh::loadAsset("m/bad.obj"));
    EXPECT_TRUE(cap.containsSubstring("missing vertex"));
    settings::setAssetsDir(old);
    fs::remove_all(dir);
}

// A mesh's low-detail variant travels in its file; a variant that cannot stand in for it is refused.
TEST(Meshes, LowDetailVariantSavesLoadsAndIsChecked) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kb_render_lod";
    fs::remove_all(dir);
    const std::string old = settings::assetsDir();
    settings::setAssetsDir(dir.string());
    auto full = Mesh::sphere(1, 24);
    full->setSubMeshes({{0, 6}, {6, uint32_t(full->indices().size() - 6)}});
    auto light = Mesh::sphere(1, 6);
    light->setSubMeshes({{0, 3}, {3, uint32_t(light->indices().size() - 3)}});
    ASSERT_TRUE(full->setLowDetail(light));
    ASSERT_TRUE(full->saveAsset("m/ball.json"));
    auto back = Mesh::loadAsset("m/ball.json");
    ASSERT_TRUE(back && back->lowDetail());
    EXPECT_EQ(back->positions().size(), full->positions().size());
    EXPECT_EQ(back->lowDetail()->indices(), light->indices());
    ASSERT_EQ(back->lowDetail()->subMeshes().size(), 2u);
    EXPECT_EQ(back->lowDetail()->subMeshes()[0].indexCount, 3u);
    EXPECT_FALSE(back->lowDetail()->lowDetail());

    EXPECT_EQ(light->setLowDetail(full).code(), Code::BadData);   // more sub-meshes than the mesh, and one of its own
    EXPECT_EQ(full->setLowDetail(full).code(), Code::BadData);
    auto three = Mesh::box();
    three->setSubMeshes({{0, 12}, {12, 12}, {24, 12}});
    EXPECT_EQ(full->setLowDetail(three).code(), Code::BadData);
    EXPECT_EQ(full->lowDetail(), light);                     // kept as it was
    {
        std::ofstream(dir / "m/badlow.json") << R"({"positions": [0,0,0, 1,0,0, 0,0,1], "indices": [0,1,2],
                                                     "lowDetail": {"positions": [0,0,0], "indices": [0,1,2]}})";
        std::ofstream(dir / "m/notmesh.json") << R"({"positions": [0,0,0, 1,0,0, 0,0,1], "indices": [0,1,2], "lowDetail": 7})";
    }
    auto bad = Mesh::tryLoad("m/badlow.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.code(), Code::BadData);
    EXPECT_NE(bad.error().find("lowDetail"), std::string::npos) << bad.error();
    auto notMesh = Mesh::tryLoad("m/notmesh.json");
    ASSERT_FALSE(notMesh);
    EXPECT_EQ(notMesh.code(), Code::BadData);
    EXPECT_NE(notMesh.error().find("lowDetail"), std::string::npos) << notMesh.error();
    ASSERT_TRUE(full->setLowDetail(nullptr));
    EXPECT_FALSE(full->lowDetail());
    settings::setAssetsDir(old);
    fs::remove_all(dir);
}

// What the content tools save is what scenes load back.
TEST(Materials, SaveThenLoadGivesTheSameSurface) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kb_render_mat";
    fs::remove_all(dir);
    const std::string old = settings::assetsDir();
    settings::setAssetsDir(dir.string());
    auto m = Material::create({0.2f, 0.4f, 0.6f, 0.5f}, "glassy");
    m->emission = {0.1f, 0.0f, 0.3f, 1};
    m->transparent = true;
    m->shininess = 0.7f;
    m->reflectivity = 0.35f;
    m->uvScroll = {0, -1.5f};
    m->atlasTiles = 4;
    m->atlasGutter = 0.0625f;
    m->flatColor = {0.3f, 0.2f, 0.1f, 1};
    m->nearFade = 2.5f;
    ASSERT_TRUE(m->saveAsset("mats/glassy.json"));
    EXPECT_EQ(m->assetPath(), "mats/glassy.json");
    auto back = Material::loadAsset("mats/glassy.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->color, m->color);
    EXPECT_EQ(back->emission, m->emission);
    EXPECT_TRUE(back->transparent);
    EXPECT_FLOAT_EQ(back->shininess, 0.7f);
    EXPECT_FLOAT_EQ(back->reflectivity, 0.35f);
    EXPECT_EQ(back->name(), "glassy");
    EXPECT_EQ(back->uvScroll, (Vec2{0, -1.5f}));
    EXPECT_EQ(back->atlasTiles, 4);
    EXPECT_FLOAT_EQ(back->atlasGutter, 0.0625f);
    EXPECT_EQ(back->flatColor, m->flatColor);
    EXPECT_FLOAT_EQ(back->nearFade, 2.5f);
    {
        std::ofstream(dir / "mats/odd.json") << R"({"name": 5, "color": [1, 0, 0]})";
        auto odd = Material::loadAsset("mats/odd.json");   // a name that is no text falls back to the file's
        ASSERT_TRUE(odd);
        EXPECT_EQ(odd->name(), "odd");
    }

    {
        // Slot layouts that leave nothing to draw load as a plain texture, a reflectivity outside
        // 0..1 as none, with the reason.
        log::Capture bad;
        for (const char* json : {R"({"atlasTiles": -1})", R"({"atlasTiles": 2.5})", R"({"atlasTiles": 4, "atlasGutter": 0.5})",
                                 R"({"atlasTiles": 100})", R"({"uvScroll": [1]})", R"({"reflectivity": 1.5})",
                                 R"({"nearFade": -1})", R"({"nearFade": "near"})"}) {
            std::ofstream(dir / "mats/bad.json", std::ios::trunc) << json;
            auto loaded = Material::loadAsset("mats/bad.json");
            ASSERT_TRUE(loaded) << json;
            EXPECT_EQ(loaded->atlasTiles, 0) << json;
            EXPECT_EQ(loaded->uvScroll, (Vec2{0, 0})) << json;
            EXPECT_EQ(loaded->reflectivity, 0.0f) << json;
            EXPECT_EQ(loaded->nearFade, 0.0f) << json;
            loaded.reset();
        }
        EXPECT_EQ(bad.errors().size(), 8u);
        for (const std::string& e : bad.errors()) EXPECT_NE(e.find("mats/bad.json"), std::string::npos) << e;
    }

    {
        std::ofstream(dir / "mats/list.json") << "[1, 2]";
        for (const auto& [path, code] : std::vector<std::pair<const char*, Code>>{{"", Code::NotFound},
                                                                                 {"mats/none.json", Code::NotFound},
                                                                                 {"/etc/passwd", Code::RefusedPath},
                                                                                 {"mats/list.json", Code::BadData}})
            EXPECT_EQ(Material::tryLoad(path).code(), code) << path;
    }
    log::Capture cap;
    EXPECT_FALSE(Material::loadAsset(""));           // made in code, never saved
    EXPECT_FALSE(Material::loadAsset("mats/none.json"));
    const Status escape = m->saveAsset("../escape.json");
    EXPECT_FALSE(escape);
    EXPECT_EQ(escape.code(), Code::RefusedPath);
    EXPECT_EQ(m->assetPath(), "mats/glassy.json");   // kept
    EXPECT_EQ(cap.errors().size(), 2u);
    settings::setAssetsDir(old);
    fs::remove_all(dir);
}

// Image bytes: PNG and JPEG only, their size checked from the header before a pixel is decoded.
TEST(Textures, DecodeRefusesOtherFormatsAndHugeImagesBeforeDecoding) {
    auto be32 = [](std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
    };
    // A valid 1x1 PNG (RGBA), then the same header claiming 16384 x 16384.
    const unsigned char onePixel[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::string png(reinterpret_cast<const char*>(onePixel), sizeof onePixel);
    {
        auto t = Texture::decode(reinterpret_cast<const uint8_t*>(png.data()), png.size(), "one");
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ((*t)->width(), 1);
    }
    std::string huge = png;
    be32(huge, 16, 16384);
    be32(huge, 20, 16384);
    // A PPM header of 13 bytes that asks for 133 MB (found by the PNG fuzz target).
    const std::string ppm = "P6666\r666060P";
    for (const auto& [what, bytes, part, code] : std::vector<std::tuple<const char*, std::string, const char*, Code>>{
             {"16384 x 16384 PNG", huge, "larger than 4096 pixels a side", Code::OutOfRange},
             {"PPM header", ppm, "not a PNG or JPEG", Code::BadData},
             {"GIF", "GIF89a\x01\x00\x01\x00", "not a PNG or JPEG", Code::BadData}}) {
        auto t = Texture::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "bad");
        EXPECT_FALSE(t) << what;
        EXPECT_EQ(t.code(), code) << what;
        EXPECT_NE(t.error().find(part), std::string::npos) << t.error();
    }
    // Loading one from the assets folder answers the same codes, and says why a file is not read.
    EXPECT_EQ(Texture::tryLoad("textures/none.png").code(), Code::NotFound);
    EXPECT_EQ(Texture::tryLoad("../none.png").code(), Code::RefusedPath);
}

// Per-vertex tints: read from OBJ's "v x y z r g b" and from a JSON mesh's colors, saved back;
// files without them (every mesh before tints) load with none and draw white; bad tints are refused.
TEST(Meshes, VertexTintsLoadFromObjAndJsonAndBadOnesAreRefused) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kb_render_tints";
    fs::remove_all(dir);
    fs::create_directories(dir / "m");
    const std::string old = settings::assetsDir();
    settings::setAssetsDir(dir.string());
    const std::string face = "vn 0 1 0\nf 1//1 2//1 3//1\n";
    struct Case {
        const char* name;
        std::string verts;
        std::vector<Color> tints;   // as loaded, by vertex of the one triangle
        const char* refused;       // the reason's words, when refused
    };
    const Case cases[] = {
        {"plain", "v 0 0 0\nv 1 0 0\nv 0 0 1\n", {}, nullptr},
        {"weight", "v 0 0 0 1\nv 1 0 0 1\nv 0 0 1 1\n", {}, nullptr},
        {"tinted", "v 0 0 0 1 0.5 0.25\nv 1 0 0 0 1 0 0.5\nv 0 0 1\n", {{1, 0.5f, 0.25f, 1}, {0, 1, 0, 0.5f}, Color::white()}, nullptr},
        {"bright", "v 0 0 0 255 128 0\nv 1 0 0\nv 0 0 1\n", {}, "colour outside 0..1"},
        {"short", "v 0 0 0 0.5 0.5\nv 1 0 0\nv 0 0 1\n", {}, "needs r g b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("m/") + c.name + ".obj";
        std::ofstream(dir / path) << c.verts << face;
        auto m = Mesh::tryLoad(path);
        if (c.refused) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.code(), Code::BadData);
            EXPECT_NE(m.error().find(c.refused), std::string::npos) << m.error();
            EXPECT_NE(m.error().find(path), std::string::npos) << m.error();
            continue;
        }
        ASSERT_TRUE(m) << m.error();
        // The loader keeps the file's vertices in order here (one triangle, each corner once).
        EXPECT_EQ((*m)->colors(), c.tints);
    }

    // JSON: saved and read back; a count that does not match the positions is refused.
    auto box = Mesh::box();
    std::vector<Color> tints(box->positions().size(), Color{0.8f, 0.6f, 0.4f, 0});
    tints[0] = Color::white();
    box->setColors(tints);
    ASSERT_TRUE(box->saveAsset("m/box.json"));
    auto back = Mesh::tryLoad("m/box.json");
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ((*back)->colors().size(), tints.size());
    for (size_t i = 0; i < tints.size(); ++i) {
        const Color c = (*back)->colors()[i], want = tints[i];
        EXPECT_LT(std::max({std::fabs(c.r - want.r), std::fabs(c.g - want.g), std::fabs(c.b - want.b), std::fabs(c.a - want.a)}), 1e-4f) << i;
    }
    std::ofstream(dir / "m/few.json") << R"({"positions": [0,0,0, 1,0,0, 0,0,1], "indices": [0,1,2], "colors": [1,1,1,1]})";
    std::ofstream(dir / "m/over.json") << R"({"positions": [0,0,0, 1,0,0, 0,0,1], "indices": [0,1,2], "colors": [1,1,1,1, 1,1,1,1, 1,2,1,1]})";
    for (const char* bad : {"m/few.json", "m/over.json"}) {
        auto r = Mesh::tryLoad(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.code(), Code::BadData) << bad;
    }
    // In code: a count that does not match is refused with an error line and the old tints kept.
    log::Capture cap;
    box->setColors({Color::white()});
    EXPECT_TRUE(cap.containsSubstring("tints for"));
    EXPECT_EQ(box->colors(), tints);
    settings::setAssetsDir(old);
    fs::remove_all(dir);
}
