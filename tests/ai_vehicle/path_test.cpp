// Path generation over a small baked mesh: a straight road 10 m wide between
// pavements, the phases counted in frames, the waypoints a quarter across from the
// left edge, and the failures with their texts.
#include "fixture.h"

#include "common/layers.h"
#include "platform/nav/nav.h"

namespace aicartest {
namespace {

struct Paths : OneCar {
    std::shared_ptr<NavMeshData> mesh = std::make_shared<NavMeshData>();

    static void quad(std::vector<Vec3>& v, std::vector<int>& i, float x0, float z0, float x1, float z1, float y) {
        const int b = int(v.size());
        v.insert(v.end(), {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}});
        i.insert(i.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    static void surface(const char* name, int layer, float x0, float x1, float y) {
        std::vector<Vec3> v;
        std::vector<int> i;
        quad(v, i, x0, -20, x1, 220, y);
        GameObject* g = GameObject::create(name);
        g->setLayer(layer);
        g->addComponent<MeshCollider>()->setTriangles(v, i);
    }

    void build(bool pavements) {
        surface("Road", gamelayers::Road, -5, 5, 0);
        if (pavements) {
            surface("PavementL", gamelayers::Default, -12, -5, 0.15f);
            surface("PavementR", gamelayers::Default, 5, 12, 0.15f);
        }
        std::vector<Vec3> v;
        std::vector<int> i;
        quad(v, i, -5, -20, 5, 220, 0);
        ASSERT_TRUE(mesh->build(v, i));
        NavMesh::setActive(mesh);
        engine.runFrames(1, kDt);
        place({2.5f, 0, 10});
    }
    void TearDown() override {
        NavMesh::setActive(nullptr);
        OneCar::TearDown();
    }
    void place(Vec3 p) {
        h->transform().setPosition(p);
        h->transform().setEulerAngles({0, 0, 0});
        body->setPosition(p);
        body->setRotation(Quat::identity());
    }
    // Starts a path to `dest` and runs frames until the routine ends; returns the frames run.
    int plan(Vec3 dest) {
        h->PathPlanStats = {};
        h->startRoutine(h->GeneratePath(dest));
        int frames = 0;
        while (h->PathPlanStats.Routines == 0 && frames < 1000) {
            engine.runFrames(1, kDt);
            ++frames;
        }
        return frames;
    }
};

TEST_F(Paths, A99MetrePathTakes78FramesAndKeepsAQuarterFromTheLeftEdge) {
    build(true);
    h->PathData.HasPathGenerated = false;
    const int frames = plan({2.5f, 0, 109});
    // 3 end-point pauses, 5 samples (0, 20, 40, 60, 80 m), and for each sample
    // 12 ring probes, the added waypoint and the end of the sample.
    EXPECT_EQ(frames, 3 + 5 + 5 * (12 + 1 + 1));
    EXPECT_EQ(h->PathPlanStats.Published, 1);
    EXPECT_EQ(h->PathPlanStats.Slices, frames + 1);
    const std::vector<Vec3>& w = h->PathData.GeneratedPath;
    ASSERT_EQ(w.size(), 6u);
    for (size_t k = 0; k + 1 < w.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(w[k].x, -2.5f, 1.0f);   // travelling +z the left edge is at -5
        EXPECT_NEAR(w[k].z, 10 + 20 * float(k), 1.5f);
    }
    EXPECT_NEAR(w.back().x, 2.5f, 1e-3f);   // the lane position itself, on the road
    EXPECT_NEAR(w.back().z, 109, 1e-3f);
    EXPECT_NEAR(w.back().y, 0, 1e-3f);
    EXPECT_TRUE(h->PathData.HasPathGenerated);
    EXPECT_EQ(h->PathData.CurPathId, 0);
    EXPECT_FALSE(h->PathData.Path.has_value());
    EXPECT_EQ(h->PathPlanStats.Started, 1);   // on its lane: no successor
}

TEST_F(Paths, FailuresEndEarlyOrDropWhatCannotBeFound) {
    struct Case {
        const char* what;
        bool pavements;
        Vec3 car, dest;
        int frames;              // -1: not checked
        int published;
        size_t waypoints;
        const char* error;       // a line the run must write, or ""
    };
    const Case cases[] = {
        {"no ground under the car", true, {300, -500, 0}, {2.5f, 0, 60}, 0, 0, 0, ""},
        {"no ground under the destination", true, {2.5f, 0, 10}, {300, -500, 60}, 1, 0, 0, ""},
        {"destination 0 m away: only the final point", true, {2.5f, 0, 10}, {2.5f, 0, 10}, 3, 1, 1, ""},
        {"the final ray finds nothing", true, {2.5f, 0, 10}, {2.5f, 60, 49}, -1, 1, 2,
         "Failed to raycast final point. Final point not added to path list!"},
        {"no ground beside the road: ring probes miss", false, {2.5f, 0, 10}, {2.5f, 0, 49}, -1, 1, 1,
         "Failed to hit ground alignment raycast!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (GameObject* g : {GameObject::find("Road"), GameObject::find("PavementL"), GameObject::find("PavementR")})
            if (g) destroy(g);
        engine.runFrames(1, kDt);
        build(c.pavements);
        place(c.car);
        h->PathData.GeneratedPath = {{7, 7, 7}};
        log::Capture cap;
        const int frames = plan(c.dest);
        if (c.frames >= 0) {
            EXPECT_EQ(frames, c.frames);
        }
        EXPECT_EQ(h->PathPlanStats.Published, c.published);
        if (c.published) {
            EXPECT_EQ(h->PathData.GeneratedPath.size(), c.waypoints);
        } else {
            EXPECT_EQ(h->PathData.GeneratedPath, std::vector<Vec3>{Vec3(7, 7, 7)});   // the old path stays
        }
        if (*c.error) {
            EXPECT_TRUE(cap.contains(c.error));
        }
    }
}

}  // namespace
}  // namespace aicartest
