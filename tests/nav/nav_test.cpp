#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/nav/nav.h"
#include "platform/nav/nav_surface.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace platform;

namespace {

// A triangle list: v holds positions and i three indices into it per triangle. Each quad adds its
// own four corners, so neighbouring quads share positions but not indices, and the build has to
// join them by where they lie.
struct Soup {
    std::vector<Vec3> v;
    std::vector<int> i;
    // Horizontal quad at height y; `flip` winds it the other way.
    void quad(float x0, float z0, float x1, float z1, float y, bool flip = false) {
        // Index of the quad's first corner, which lets several quads go into one list. The
        // unflipped order b, b+1, b+2 gives a normal pointing up (+y); the flipped one points
        // down.
        const int b = int(v.size());
        v.push_back({x0, y, z0});
        v.push_back({x0, y, z1});
        v.push_back({x1, y, z1});
        v.push_back({x1, y, z0});
        if (flip)
            i.insert(i.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
        else
            i.insert(i.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
};

// A 10 m wide road all round a 40 m x 40 m block: outer edge at +-30, inner at +-20.
Soup ringRoad(bool flip = false) {
    Soup s;
    // Two strips run the full 60 m along x, and the two side strips fill the 40 m between them, so
    // the four meet at z = -20 and z = 20 without overlapping.
    s.quad(-30, -30, 30, -20, 0, flip);
    s.quad(-30, 20, 30, 30, 0, flip);
    s.quad(-30, -20, -20, 20, 0, flip);
    s.quad(20, -20, 30, 20, 0, flip);
    return s;
}

bool onRing(Vec3 p, float slack) {
    // The larger of |x| and |z| is constant along a square round the origin. (0, -25) gives 25 and
    // is on the road; (10, 15) gives 15 and is inside the block. Height is ignored.
    const float m = std::max(std::fabs(p.x), std::fabs(p.z));
    return m >= 20 - slack && m <= 30 + slack;
}

// This run's scratch folder, removed with everything in it when the test program ends.
const std::filesystem::path& scratchDir() {
    struct Scratch {
        std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kb_nav_test_" + std::to_string(::getpid()));
        ~Scratch() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    static const Scratch scratch;
    return scratch.dir;
}

std::filesystem::path tempFile(const std::string& name) {
    std::filesystem::create_directories(scratchDir());
    return scratchDir() / name;
}

class RingNav : public ::testing::Test {
protected:
    void SetUp() override {
        const Soup s = ringRoad();
        // If the build fails here, the fatal assertion keeps the test body from running on an
        // empty mesh.
        ASSERT_TRUE(mesh.build(s.v, s.i));
    }
    NavMeshData mesh;
};

}  // namespace

TEST_F(RingNav, PathAroundTheBlockIsCompleteAndStaysOnTheRoad) {
    NavMeshPath path;
    // The straight line between these points runs through the block, so a complete path has to go
    // round one side.
    ASSERT_TRUE(mesh.calculatePath({0, 0, -25}, {0, 0, 25}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Complete);
    ASSERT_GE(path.corners.size(), 4u);   // start, two block corners, end
    EXPECT_NEAR(path.corners.front().z, -25, 0.5f);
    EXPECT_NEAR(path.corners.back().z, 25, 0.5f);
    for (size_t k = 0; k < path.corners.size(); ++k) {
        const Vec3 c = path.corners[k];
        EXPECT_TRUE(onRing(c, 0.01f)) << "corner " << k << " at " << c.x << "," << c.z;
        // The mesh may lie a little above the source triangles at y = 0, so the height has a range
        // and not an exact value.
        EXPECT_GE(c.y, -0.01f);
        EXPECT_LE(c.y, 0.5f);
        // Every stretch between corners stays off the block.
        if (k + 1 < path.corners.size())
            for (int t = 0; t <= 20; ++t) {
                // Both ends and 19 points between them are checked, because corners on the road do
                // not prove that the line joining them is.
                const Vec3 p = Vec3::lerpUnclamped(c, path.corners[k + 1], float(t) / 20);
                EXPECT_TRUE(onRing(p, 0.01f)) << "segment " << k << " crosses the block at " << p.x << "," << p.z;
            }
    }
}

TEST_F(RingNav, NearestPointHonoursTheDistance) {
    NavMeshHit hit;
    EXPECT_FALSE(mesh.nearestPoint({500, 0, 500}, 5, hit));
    // A miss writes to the result too: the flag is off and the position is infinite, so it can't
    // be taken for a real point at the origin.
    EXPECT_FALSE(hit.hit);
    EXPECT_TRUE(std::isinf(hit.position.x));
    // Over the middle of the block: the road is 20 m away sideways.
    EXPECT_FALSE(mesh.nearestPoint({0, 0, 0}, 5, hit));

    ASSERT_TRUE(mesh.nearestPoint({0, 3, -25}, 5, hit));
    EXPECT_TRUE(hit.hit);
    EXPECT_NEAR(hit.position.x, 0, 0.01f);
    EXPECT_NEAR(hit.position.z, -25, 0.01f);
    EXPECT_NEAR(hit.position.y, 0.2f, 0.25f);
    // The nearest point lies straight below, so the distance is just the height difference: 2.8 m
    // if the mesh is at 0.2.
    EXPECT_NEAR(hit.distance, 3 - hit.position.y, 1e-3f);
    // Beside the road, 4 m out from its outer edge: the edge is the nearest point.
    ASSERT_TRUE(mesh.nearestPoint({0, 0, -34}, 5, hit));
    EXPECT_NEAR(hit.position.z, -30, 0.9f);
}

TEST_F(RingNav, NearestEdgeIsTheKerbWithANormalIntoTheRoad) {
    NavMeshHit hit;
    // 2 m from the block's kerb (z = -20), 8 m from the outer one.
    ASSERT_TRUE(mesh.nearestEdgePoint({0, 0, -22}, hit));
    EXPECT_NEAR(hit.position.z, -20, 0.9f);
    EXPECT_NEAR(hit.position.x, 0, 0.5f);
    EXPECT_NEAR(hit.distance, 2, 0.9f);
    // The normal points from the kerb into the road. At z = -20 the road lies towards smaller z,
    // so it is -1; at the outer kerb, z = -30, it is +1.
    EXPECT_NEAR(hit.normal.z, -1, 0.05f);
    EXPECT_NEAR(hit.normal.y, 0, 1e-4f);
    // Nearer the outer kerb the normal flips.
    ASSERT_TRUE(mesh.nearestEdgePoint({5, 0, -29}, hit));
    EXPECT_NEAR(hit.position.z, -30, 0.9f);
    EXPECT_NEAR(hit.normal.z, 1, 0.05f);
    // Far from the mesh there is no edge.
    EXPECT_FALSE(mesh.nearestEdgePoint({0, 0, 0}, hit));
    EXPECT_FALSE(hit.hit);
}

TEST(Nav, UnconnectedAndOffMeshPaths) {
    Soup s = ringRoad();
    s.quad(100, -5, 120, 5, 0);   // an island with no road to it
    NavMeshData mesh;
    ASSERT_TRUE(mesh.build(s.v, s.i));

    NavMeshPath path;
    EXPECT_TRUE(mesh.calculatePath({0, 0, -25}, {110, 0, 0}, path));
    // The call returns true for a partial path as well, so callers that need to arrive must look
    // at the status. The corners then end on the ring, not on the island.
    EXPECT_EQ(path.status, NavMeshPathStatus::Partial);
    ASSERT_FALSE(path.corners.empty());
    EXPECT_TRUE(onRing(path.corners.back(), 0.01f));

    // An end 50 m from any road: no path at all.
    EXPECT_FALSE(mesh.calculatePath({0, 0, -25}, {0, 0, 80}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Invalid);
    // The path object still held the corners of the call before; a failed call clears them.
    EXPECT_TRUE(path.corners.empty());
    // A path to where it starts has just its two end corners (or one).
    EXPECT_TRUE(mesh.calculatePath({0, 0, -25}, {0, 0, -25}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Complete);
    EXPECT_LE(path.corners.size(), 2u);
}

TEST(Nav, OverpassKeepsBothLevelsApart) {
    Soup s;
    s.quad(-50, -5, 50, 5, 0);     // street along x
    s.quad(-5, -50, 5, 50, 6);     // a deck 6 m above it, along z
    NavMeshData mesh;
    ASSERT_TRUE(mesh.build(s.v, s.i));

    NavMeshHit hit;
    // From 1 m up the street is about 1 m away and the deck about 5 m, so a reach of 3 m finds
    // just the street. The query at 7 m does the same for the deck.
    ASSERT_TRUE(mesh.nearestPoint({0, 1, 0}, 3, hit));
    EXPECT_NEAR(hit.position.y, 0.2f, 0.3f);
    ASSERT_TRUE(mesh.nearestPoint({0, 7, 0}, 3, hit));
    EXPECT_NEAR(hit.position.y, 6.2f, 0.3f);

    NavMeshPath path;
    ASSERT_TRUE(mesh.calculatePath({0, 6, -40}, {0, 6, 40}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Complete);
    // The route passes over the street where the two cross in plan, and must not drop to it.
    for (Vec3 c : path.corners) EXPECT_NEAR(c.y, 6.2f, 0.3f);
    ASSERT_TRUE(mesh.calculatePath({-40, 0, 0}, {40, 0, 0}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Complete);
    for (Vec3 c : path.corners) EXPECT_NEAR(c.y, 0.2f, 0.3f);
    // The deck is not joined to the street.
    EXPECT_TRUE(mesh.calculatePath({-40, 0, 0}, {0, 6, 40}, path));
    // The two levels overlap at the origin seen from above, but a 6 m step does not link them.
    EXPECT_EQ(path.status, NavMeshPathStatus::Partial);
}

TEST(Nav, WindingOfTheSourceDoesNotMatter) {
    // These triangles face down, so a build that took only upward-facing ones would find no road.
    const Soup s = ringRoad(/*flip=*/true);
    NavMeshData mesh;
    ASSERT_TRUE(mesh.build(s.v, s.i));
    NavMeshPath path;
    EXPECT_TRUE(mesh.calculatePath({0, 0, -25}, {0, 0, 25}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Complete);
}

TEST(Nav, BadInputIsRefusedAndKeepsTheOldMesh) {
    const Soup ring = ringRoad();
    NavMeshData mesh;
    ASSERT_TRUE(mesh.build(ring.v, ring.i));
    const int polys = mesh.polygonCount();

    struct Case {
        const char* what;
        std::vector<Vec3> v;
        std::vector<int> i;
        const char* error;
        NavMeshBuildSettings settings = {};
        Code code = Code::BadData;
    };
    NavMeshBuildSettings flat;
    flat.cellSize = 0;
    const std::vector<Case> cases = {
        {"empty", {}, {}, "empty"},
        {"ragged", {{0, 0, 0}, {1, 0, 0}}, {0, 1}, "multiple of three"},
        {"index out of range", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 3}, "out of range"},
        {"only a wall", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {0, 1, 2, 0, 2, 3}, "no drivable surface"},
        {"cells of no size", ring.v, ring.i, "bad settings", flat, Code::OutOfRange},
    };
    for (const Case& c : cases) {
        const Status built = mesh.build(c.v, c.i, c.settings);
        EXPECT_EQ(built.code(), c.code) << c.what;
        EXPECT_NE(built.error().find(c.error), std::string::npos) << c.what << ": " << built.error();
        EXPECT_EQ(mesh.polygonCount(), polys) << c.what;
    }
    NavMeshHit hit;
    EXPECT_TRUE(mesh.nearestPoint({0, 0, -25}, 1, hit));
}

TEST(Nav, BakedFileLoadsTheSameMeshAndDamageIsRefused) {
    const Soup s = ringRoad();
    NavMeshData built;
    ASSERT_TRUE(built.build(s.v, s.i));
    const auto file = tempFile("ring.bin");
    ASSERT_TRUE(built.bake(file.string()));

    NavMeshData loaded;
    ASSERT_TRUE(loaded.load(file.string()));
    EXPECT_EQ(loaded.polygonCount(), built.polygonCount());
    NavMeshPath a, b;
    ASSERT_TRUE(built.calculatePath({0, 0, -25}, {0, 0, 25}, a));
    ASSERT_TRUE(loaded.calculatePath({0, 0, -25}, {0, 0, 25}, b));
    ASSERT_EQ(a.corners.size(), b.corners.size());
    for (size_t k = 0; k < a.corners.size(); ++k) EXPECT_EQ(a.corners[k], b.corners[k]);

    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Damage {
        const char* what;
        std::string content;
    };
    std::string flipped = bytes;
    flipped[bytes.size() / 2] = char(flipped[bytes.size() / 2] ^ 0x5a);
    std::string badMagic = bytes;
    badMagic[0] = 'X';
    // Vertex count of the tile raised, with the checksum made to match: the sizes no longer add up
    // (Detour itself would read past the data).
    std::string badCounts = bytes;
    int32_t verts = 0;
    std::memcpy(&verts, &badCounts[16 + 28], 4);
    verts += 5000;
    std::memcpy(&badCounts[16 + 28], &verts, 4);
    auto resum = [](std::string& data) {
        uint32_t sum = 2166136261u;
        for (size_t k = 16; k < data.size(); ++k) sum = (sum ^ uint8_t(data[k])) * 16777619u;
        std::memcpy(&data[12], &sum, 4);
    };
    resum(badCounts);
    // The first polygon's first corner pointed past the vertex list, checksum matching: the sizes
    // add up, but Detour would follow the index out of the data.
    std::string badIndex = bytes;
    std::memcpy(&verts, &badIndex[16 + 28], 4);
    const size_t firstPoly = 16 + 100 + size_t(verts) * 12;   // file header, tile header, vertices
    const uint16_t farCorner = 0xfff0;
    std::memcpy(&badIndex[firstPoly + 4], &farCorner, 2);
    resum(badIndex);
    const std::vector<Damage> damages = {
        {"truncated", bytes.substr(0, bytes.size() - 7)},
        {"flipped byte", flipped},
        {"wrong magic", badMagic},
        {"counts that do not fit the data", badCounts},
        {"a polygon corner past the vertex list", badIndex},
        {"trailing bytes", bytes + "junk"},
        {"empty", ""},
    };
    for (const Damage& d : damages) {
        const auto bad = tempFile("bad.bin");
        {
            std::ofstream out(bad, std::ios::binary | std::ios::trunc);
            out << d.content;
        }
        const Status refused = loaded.load(bad.string());
        EXPECT_EQ(refused.code(), Code::BadData) << d.what;
        EXPECT_NE(refused.error().find(bad.string()), std::string::npos) << d.what << ": " << refused.error();
        EXPECT_TRUE(loaded.calculatePath({0, 0, -25}, {0, 0, 25}, b)) << d.what << ": the old mesh is gone";
        EXPECT_EQ(loaded.polygonCount(), built.polygonCount()) << d.what;
    }
    log::Capture cap;
    const Status missing = loaded.load(tempFile("missing.bin").string());
    EXPECT_EQ(missing.code(), Code::NotFound);
    EXPECT_EQ(cap.errors(), std::vector<std::string>{missing.error()}) << "one error line, the answer's text";
    // Nothing to bake, and a file that cannot be written (a file stands where its folder would).
    EXPECT_EQ(NavMeshData().bake(tempFile("none.bin").string()).code(), Code::Unavailable);
    EXPECT_EQ(built.bake((file.string() + "/under-a-file.bin")).code(), Code::Io);
    // The file the fuzzer made of the city's mesh: a checksum that matches over an index past its array.
    EXPECT_EQ(loaded.load(std::string(KB_SOURCE_DIR) + "/fuzz/crashes/navmesh/index-past-its-array.bin").code(),
              Code::BadData);
    EXPECT_EQ(loaded.polygonCount(), built.polygonCount());
    // The city's own baked mesh still loads.
    NavMeshData city;
    EXPECT_TRUE(city.load(std::string(KB_ASSETS_DIR) + "/city/navmesh.bin"));
}

TEST(Nav, SceneQueriesAnswerNothingWithoutAMesh) {
    // The active mesh is shared by the process, so it is cleared first in case something else has
    // set it.
    NavMesh::setActive(nullptr);
    NavMeshHit hit;
    NavMeshPath path;
    EXPECT_FALSE(NavMesh::nearestPoint({0, 0, -25}, 10, hit));
    EXPECT_FALSE(NavMesh::nearestEdgePoint({0, 0, -25}, hit));
    EXPECT_FALSE(NavMesh::calculatePath({0, 0, -25}, {0, 0, 25}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Invalid);

    auto mesh = std::make_shared<NavMeshData>();
    const Soup s = ringRoad();
    ASSERT_TRUE(mesh->build(s.v, s.i));
    NavMesh::setActive(mesh);
    EXPECT_TRUE(NavMesh::nearestPoint({0, 0, -25}, 10, hit));
    EXPECT_TRUE(NavMesh::calculatePath({0, 0, -25}, {0, 0, 25}, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Complete);
    NavMesh::setActive(nullptr);
}

// ---------------------------------------------------------------- the scene's surface

TEST(NavSurface, FollowsItsObjectAndLoadsFromASceneFile) {
    registerSceneComponents();
    registerNavComponents();
    const auto dir = tempFile("assets").parent_path() / "assets";
    std::filesystem::create_directories(dir / "nav");
    NavMeshData ring;
    const Soup s = ringRoad();
    ASSERT_TRUE(ring.build(s.v, s.i));
    ASSERT_TRUE(ring.bake((dir / "nav/ring.bin").string()));
    settings::setAssetsDir(dir.string());
    NavMesh::setActive(nullptr);
    {
        Engine engine;
        std::string error;
        const Json doc = Json::parse(
            R"({"objects": [{"name": "Nav", "components": [{"type": "NavMeshSurface", "fields": {"file": "nav/ring.bin"}}]}]})");
        const auto roots = scenefile::loadJson(doc, "nav scene", &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(roots.size(), 1u);
        auto* surface = roots[0]->getComponent<NavMeshSurface>();
        ASSERT_NE(surface, nullptr);
        ASSERT_NE(NavMesh::active(), nullptr);
        EXPECT_EQ(NavMesh::active(), surface->mesh());
        NavMeshPath path;
        EXPECT_TRUE(NavMesh::calculatePath({0, 0, -25}, {0, 0, 25}, path));

        roots[0]->setActive(false);
        EXPECT_EQ(NavMesh::active(), nullptr);
        roots[0]->setActive(true);
        EXPECT_EQ(NavMesh::active(), surface->mesh());

        // A missing file, or a path outside the assets, keeps the mesh it has and says which file.
        const Status missing = surface->loadFile("nav/missing.bin");
        EXPECT_EQ(missing.code(), Code::NotFound);
        EXPECT_NE(missing.error().find("nav/missing.bin"), std::string::npos) << missing.error();
        EXPECT_EQ(surface->loadFile("../nav/ring.bin").code(), Code::RefusedPath);
        EXPECT_EQ(NavMesh::active(), surface->mesh());

        destroy(roots[0]);
        engine.runFrames(1);
        EXPECT_EQ(NavMesh::active(), nullptr);
    }
    settings::setAssetsDir(KB_ASSETS_DIR);
}
