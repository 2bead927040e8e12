// The generated city: its layout guarantees, that the checked-in files are
// what the generator makes, and that the real engine loads them (Bullet
// colliders on the roads, the nav mesh with the scene).
#include "common/layers.h"
#include "game/register.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/nav/nav.h"
#include "platform/nav/nav_surface.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "tools/content/city/city_gen.h"
#include "tools/content/city/sandbox.h"
#include "traffic/TrafficLaneManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Point-in-triangle on the ground plane, with the surface height there.
bool surfaceUnder(const content::MeshData& m, Vec3 p, float& height) {
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const Vec3 a = m.positions[size_t(m.indices[t])], b = m.positions[size_t(m.indices[t + 1])],
                   c = m.positions[size_t(m.indices[t + 2])];
        const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
        if (std::fabs(d) < 1e-9f) continue;
        const float l0 = ((b.z - c.z) * (p.x - c.x) + (c.x - b.x) * (p.z - c.z)) / d;
        const float l1 = ((c.z - a.z) * (p.x - c.x) + (a.x - c.x) * (p.z - c.z)) / d;
        const float l2 = 1 - l0 - l1;
        if (l0 >= -1e-4f && l1 >= -1e-4f && l2 >= -1e-4f) {
            height = a.y * l0 + b.y * l1 + c.y * l2;
            return true;
        }
    }
    return false;
}

const content::city::CityReport& city() {
    static const content::city::CityReport r = [] {
        content::city::CityParams p;
        p.bakeNavMesh = false;
        return content::city::buildCity(p);
    }();
    return r;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(City, HasTheStuntsTheWaterAndThePlacesTheGameNeeds) {
    const auto& c = city();
    const content::GridParams grid;
    EXPECT_NEAR(grid.sizeX(), 600, 1);

    std::set<float> rampHeights;
    for (const auto& r : c.ramps) rampHeights.insert(r.height);
    EXPECT_GE(rampHeights.size(), 3u);

    int boosters = 0, gravity = 0, water = 0;
    Vec3 waterCenter;
    for (const auto& z : c.zones) {
        boosters += z.tag == "Booster";
        gravity += z.tag == "GravityTrigger";
        if (z.tag == "Water") {
            ++water;
            waterCenter = z.center;
        }
    }
    EXPECT_GE(boosters, 3);
    EXPECT_GE(gravity, 2);
    ASSERT_EQ(water, 1);

    // Respawn points stand on a road, beside the water.
    ASSERT_GE(c.respawnPoints.size(), 3u);
    for (Vec3 r : c.respawnPoints) {
        float h = 0;
        EXPECT_TRUE(surfaceUnder(c.roadSurface, r, h)) << r.x << "," << r.z;
        EXPECT_NEAR(r.y - h, 0.6f, 0.05f);
        EXPECT_LT(Vec3::distance(Vec3{r.x, 0, r.z}, Vec3{waterCenter.x, 0, waterCenter.z}), 110);
    }
    // The player starts on the road surface (a start never drops the car into a jump), on a
    // street with nothing to jump or be thrown by in its first seconds, the stunt lot a short
    // drive away; every ramp and booster sits on the road surface too.
    float h = 0;
    ASSERT_TRUE(surfaceUnder(c.roadSurface, c.playerSpawn, h));
    EXPECT_NEAR(c.playerSpawn.y - h, 0.0f, 0.05f);
    const Vec3 flatSpawn{c.playerSpawn.x, 0, c.playerSpawn.z};
    for (const auto& z : c.zones)
        if (z.tag != "Water") {
            EXPECT_GT(Vec3::distance(flatSpawn, Vec3{z.center.x, 0, z.center.z}), 60) << z.tag;
        }
    float nearestRamp = 1e9f;
    for (const auto& r : c.ramps) nearestRamp = std::min(nearestRamp, Vec3::distance(flatSpawn, Vec3{r.base.x, 0, r.base.z}));
    EXPECT_GT(nearestRamp, 60);
    EXPECT_LT(nearestRamp, 250);
    // Coins to collect on the streets and over the stunt lot.
    EXPECT_GE(c.streetCoins.size(), 40u);
    EXPECT_GE(c.stuntCoins.size(), 6u);
    for (const auto& r : c.ramps) {
        ASSERT_TRUE(surfaceUnder(c.roadSurface, r.base, h));
        EXPECT_NEAR(r.base.y, h, 0.05f);
    }
    EXPECT_GE(c.propSpots.size(), 20u);
    // The generator's own check: no stunt piece on a driving lane (the shipped lanes are tested below).
    EXPECT_TRUE(c.stuntsOnLanes.empty()) << c.stuntsOnLanes.front();
    EXPECT_EQ(c.stuntSigns.size(), 2u);

    // Roads climb and fall: the drivable surface spans metres of height.
    const float lo = c.roadSurface.boundsMin().y, hi = c.roadSurface.boundsMax().y;
    EXPECT_GT(hi - lo, 6);
}

TEST(City, CheckedInFilesAreWhatTheGeneratorMakes) {
    const fs::path fresh = fs::temp_directory_path() / ("kb_city_" + std::to_string(::getpid()));
    fs::remove_all(fresh);
    content::city::CityReport report;
    ASSERT_TRUE(content::city::generateCity(content::city::CityParams{}, fresh.string(), &report));
    const fs::path checkedIn = fs::path(KB_ASSETS_DIR) / "city";
    std::set<std::string> generated;
    for (const std::string& f : report.files) {
        generated.insert(f);
        EXPECT_EQ(readFile(fresh / f), readFile(checkedIn / f))
            << f << " differs: run tools/regenerate-content.sh and commit assets/city";
    }
    for (const auto& e : fs::recursive_directory_iterator(checkedIn))
        if (e.is_regular_file()) {
            EXPECT_TRUE(generated.count(fs::relative(e.path(), checkedIn).generic_string()))
                << "stale file " << e.path();
        }
    fs::remove_all(fresh);

    // The sandbox puts the hatch on the lot's start spot (with the traffic when its file exists).
    const nlohmann::json hatch = nlohmann::json::parse(readFile(fs::path(KB_ASSETS_DIR) / "templates/cars/hatch.json"), nullptr, false);
    ASSERT_TRUE(hatch.is_object() && hatch.contains("object"));
    const nlohmann::json want = content::city::sandboxScene(report, "cars/hatch", hatch["object"].value("name", ""),
                                                            fs::exists(fs::path(KB_ASSETS_DIR) / "traffic/traffic.json"));
    EXPECT_EQ(nlohmann::json::parse(readFile(fs::path(KB_ASSETS_DIR) / "scenes/Sandbox.json")), want)
        << "assets/scenes/Sandbox.json is stale: run tools/regenerate-content.sh";
}

class CityScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        game::registerAllComponents();
    }
    void SetUp() override {
        settings::setAssetsDir(KB_ASSETS_DIR);
        engine.addSubsystem<PhysicsWorld>();
        log::Capture cap;
        std::string error;
        roots = scenefile::load("city/city.json", &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(roots.size(), 1u);
        engine.runFrames(2);
    }
    Engine engine;
    std::vector<GameObject*> roots;
};

TEST_F(CityScene, RoadsCarryCollidersOnTheRoadLayerAndTheNavMeshComesWithIt) {
    const LayerMask road = layers::getMask({"Road"});
    // Straight down onto every junction: the road, on the Road layer, at the junction's height.
    for (const auto& n : city().graph.nodes) {
        RaycastHit hit;
        ASSERT_TRUE(Physics::raycast(n.position + Vec3{0.5f, 20, 0.5f}, Vec3::down(), hit, 40, road))
            << "junction " << n.id;
        EXPECT_EQ(hit.gameObject()->layer(), layers::nameToLayer("Road"));
        EXPECT_NEAR(hit.point.y, n.position.y, 0.1f);
    }
    // The deck of the overpass is road too, and there is a street under it.
    const content::RoadEdge* deck = nullptr;
    for (const auto& e : city().graph.edges)
        if (e.bridge) deck = &e;
    ASSERT_NE(deck, nullptr);
    const content::GridParams grid;
    const Vec3 over{deck->centre.front().x, 30,
                    -grid.sizeZ() * 0.5f + float(content::overpassCrossZ(grid)) * grid.blockSize};
    const auto hits = Physics::raycastAll(over, Vec3::down(), 60, road);
    ASSERT_GE(hits.size(), 2u);
    EXPECT_NEAR(hits.front().point.y - hits.back().point.y, grid.overpassHeight, 0.1f);
    // Traffic finds its height with a ray from 10 m above its lane: under the deck that ray
    // must start below the deck and land on the street, not on the deck above it.
    const Vec3 street = hits.back().point;
    RaycastHit under;
    ASSERT_TRUE(Physics::raycast(street + Vec3{0, 10, 0}, Vec3::down(), under, 30, road));
    EXPECT_NEAR(under.point.y, street.y, 0.1f);

    // Triggers: boosters and gravity zones by tag on the Trigger layer, the water on Water.
    const auto boosters = GameObject::findGameObjectsWithTag("Booster");
    const auto gravity = GameObject::findGameObjectsWithTag("GravityTrigger");
    ASSERT_FALSE(boosters.empty());
    ASSERT_FALSE(gravity.empty());
    for (GameObject* g : boosters) {
        ASSERT_NE(g->getComponent<BoxCollider>(), nullptr);
        EXPECT_TRUE(g->getComponent<BoxCollider>()->isTrigger());
        EXPECT_EQ(g->layer(), gamelayers::Trigger);
    }
    GameObject* water = GameObject::find("City/Water");
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->layer(), gamelayers::Water);
    EXPECT_TRUE(water->getComponent<BoxCollider>()->isTrigger());
    EXPECT_NE(water->getComponent("WaterZone"), nullptr);

    // The scene's nav mesh: a path from one corner of the city to the other lies on the roads.
    ASSERT_NE(NavMesh::active(), nullptr);
    const auto& nodes = city().graph.nodes;
    NavMeshPath path;
    ASSERT_TRUE(NavMesh::calculatePath(nodes.front().position, nodes.back().position, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::Complete);
    ASSERT_GE(path.corners.size(), 2u);
    for (size_t k = 0; k < path.corners.size(); ++k) {
        const Vec3 c = path.corners[k];
        RaycastHit hit;
        ASSERT_TRUE(Physics::raycast(c + Vec3{0, 1.5f, 0}, Vec3::down(), hit, 3, layers::kAll)) << "corner " << k;
        EXPECT_EQ(hit.gameObject()->layer(), gamelayers::Road) << "corner " << k << " at " << c.x << "," << c.z;
        EXPECT_NEAR(c.y, hit.point.y, 0.5f) << "corner " << k;
    }
    // Far from every road (out in the fields) there is no point within 5 m.
    NavMeshHit far;
    EXPECT_FALSE(NavMesh::nearestPoint({0, 0, grid.sizeZ() * 0.5f + 80}, 5, far));

    // Destroying the city takes its nav mesh away again.
    destroy(roots[0]);
    engine.runFrames(1);
    EXPECT_EQ(NavMesh::active(), nullptr);
}

// No lane of the shipped traffic network, junction paths included, passes within half a lane's
// width of a ramp, a booster pad or a gravity zone (nor of the boards that sign the stunt yard),
// so neither traffic nor a player keeping to a lane meets one unawares; and each board is in
// plain view of a driver on the lane that comes toward it, from 60 m away.
TEST_F(CityScene, StuntPiecesStandOffTheDrivingLanesAndTheYardIsSignedFrom60m) {
    struct Piece {
        std::string name;
        const Transform* local;   // the footprint is a rectangle in this frame (null: world axes)
        float x0, z0, x1, z1;
    };
    std::vector<Piece> pieces;
    for (const char* tag : {"Booster", "GravityTrigger"})
        for (GameObject* g : GameObject::findGameObjectsWithTag(tag)) {
            const auto* box = g->getComponent<BoxCollider>();
            ASSERT_NE(box, nullptr) << g->name();
            const Vec3 c = box->center(), h = box->size() * 0.5f;
            pieces.push_back({g->transform().path(), &g->transform(), c.x - h.x, c.z - h.z, c.x + h.x, c.z + h.z});
        }
    std::vector<GameObject*> signs;
    for (const char* group : {"City/Ramps", "City/StuntSigns"}) {
        GameObject* parent = GameObject::find(group);
        ASSERT_NE(parent, nullptr) << group;
        for (int i = 0; i < parent->transform().childCount(); ++i) {
            GameObject* o = &parent->transform().child(i)->gameObject();
            const Bounds b = o->getComponent<MeshRenderer>()->worldBounds();   // ramps and boards stand square
            ASSERT_GT(b.size().x * b.size().z, 0.5f) << o->name();
            pieces.push_back({o->transform().path(), nullptr, b.min.x, b.min.z, b.max.x, b.max.z});
            if (std::string(group) == "City/StuntSigns") signs.push_back(o);
        }
    }
    ASSERT_GE(pieces.size(), 12u);   // 4 ramps, 4 pads, 2 gravity zones, 2 boards
    ASSERT_EQ(signs.size(), 2u);

    TrafficLaneManager::Instance = nullptr;
    const std::vector<GameObject*> traffic = scenefile::load("traffic/traffic.json");
    ASSERT_EQ(traffic.size(), 1u);
    auto* lanes = traffic[0]->getComponent<TrafficLaneManager>();
    ASSERT_NE(lanes, nullptr);
    lanes->setEnabled(false);
    lanes->SetActiveMap(0);
    ASSERT_NE(lanes->ActiveMapTrafficData, nullptr);
    const float halfLane = content::GridParams{}.laneWidth * 0.5f;
    std::map<std::string, float> nearest;
    std::vector<Vec3> lanePoints;
    for (const TrafficRoadData& road : lanes->ActiveMapTrafficData->RoadData)
        for (const TrafficLaneData& lane : road.Lanes) {
            const int steps = std::max(2, int(std::ceil(lane.Curve.Length / 0.5f)));
            for (int k = 0; k <= steps; ++k) {
                const Vec3 p = lane.Curve.position(float(k) / float(steps));
                lanePoints.push_back(p);
                for (const Piece& piece : pieces) {
                    const Vec3 q = piece.local ? piece.local->inverseTransformPoint(p) : p;
                    const float dx = std::max({piece.x0 - q.x, q.x - piece.x1, 0.0f});
                    const float dz = std::max({piece.z0 - q.z, q.z - piece.z1, 0.0f});
                    float& d = nearest.try_emplace(piece.name, 1e9f).first->second;
                    d = std::min(d, std::hypot(dx, dz));
                }
            }
        }
    ASSERT_GT(lanePoints.size(), 10000u);
    for (const Piece& piece : pieces) EXPECT_GT(nearest[piece.name], halfLane) << piece.name << " reaches onto a lane";

    // A driver's eye on the lane point nearest 60 m in front of each board sees the board first.
    for (GameObject* sign : signs) {
        const Transform& t = sign->transform();
        const Vec3 ahead = t.position() + t.forward() * 60.0f;
        Vec3 eye = lanePoints.front();
        for (const Vec3& p : lanePoints)
            if (Vec3::distance(p, ahead) < Vec3::distance(eye, ahead)) eye = p;
        ASSERT_LT(Vec3::distance(eye, ahead), 8.0f) << t.path() << ": no lane comes toward it";
        eye += Vec3{0, 1.2f, 0};
        const Vec3 board = t.position() + Vec3{0, 3.2f, 0};
        RaycastHit hit;
        ASSERT_TRUE(Physics::raycast(eye, board - eye, hit, Vec3::distance(eye, board) + 1.0f)) << t.path();
        EXPECT_EQ(hit.gameObject(), sign) << t.path() << " is hidden behind " << hit.gameObject()->transform().path();
        EXPECT_GT(Vec3::distance(eye, board), 55.0f);
    }
    destroy(traffic[0]);
}

// Lamp posts, benches, bins, trees and the boards' posts are thin furniture: a car runs into them
// and a car driving itself sees them, but the chase camera looks past them (it keeps in front of
// buildings, walls, boards and the ground only). The buildings stop both.
TEST_F(CityScene, ThinFurnitureStopsCarsButNotTheChaseCamera) {
    const int furniture = gamelayers::Furniture;
    int colliders = 0;
    std::vector<GameObject*> stack;
    for (const char* group : {"City/Furniture", "City/StuntSigns"}) {
        GameObject* g = GameObject::find(group);
        ASSERT_NE(g, nullptr) << group;
        stack.push_back(g);
    }
    while (!stack.empty()) {
        GameObject* o = stack.back();
        stack.pop_back();
        for (int i = 0; i < o->transform().childCount(); ++i) stack.push_back(&o->transform().child(i)->gameObject());
        const Transform* up = o->transform().parent();
        const bool board = up && up->gameObject().name() == "StuntSigns";
        if (!o->getComponent<MeshCollider>() || board) continue;
        ++colliders;
        EXPECT_EQ(o->layer(), furniture) << o->transform().path();
    }
    EXPECT_GT(colliders, 10);

    ASSERT_GT(city().lampPosts.size(), 50u);
    for (size_t k = 0; k < city().lampPosts.size(); k += 17) {
        SCOPED_TRACE(k);
        const Vec3 post = city().lampPosts[k] + Vec3{0, 2.5f, 0};
        // Across the post from 3 m off, the way a chase camera's cast would cross it.
        for (Vec3 dir : {Vec3::right(), Vec3::forward()}) {
            const Vec3 from = post - dir * 3.0f;
            RaycastHit hit;
            ASSERT_TRUE(Physics::sphereCast(from, 0.3f, dir, hit, 6.0f, gamelayers::AIVisionObstacles));
            EXPECT_EQ(hit.gameObject()->layer(), furniture) << hit.gameObject()->transform().path();
            EXPECT_NEAR(hit.distance, 3.0f - 0.42f, 0.2f);
            // The camera's cast goes through the post: whatever it stops at (a wall behind) is not it.
            if (Physics::sphereCast(from, 0.3f, dir, hit, 6.0f, gamelayers::ChaseCameraObstacles)) {
                EXPECT_GT(std::hypot(hit.point.x - post.x, hit.point.z - post.z), 0.3f)
                    << "the camera stops at " << hit.gameObject()->transform().path();
            }
        }
    }
    // A building stops the camera's cast as it does a car's: a ray from the road into the first lot.
    const auto& nodes = city().graph.nodes;
    ASSERT_FALSE(nodes.empty());
    int walls = 0;
    for (const auto& n : nodes) {
        const Vec3 from = n.position + Vec3{12, 6, 12};
        RaycastHit hit;
        if (Physics::raycast(from, Vec3{1, 0, 1}.normalised(), hit, 60, gamelayers::ChaseCameraObstacles) &&
            hit.gameObject()->layer() == gamelayers::Obstacle)
            ++walls;
    }
    EXPECT_GT(walls, int(nodes.size()) / 3);
}
