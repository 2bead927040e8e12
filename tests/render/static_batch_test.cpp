// Static merging: pieces that stand still, each with a mesh of its own, are drawn through one
// mesh per material once they have held for a while; a change undoes the group at once, and
// what each piece sees (its visibility calls) stays its own.
#include "render_fixture.h"

#include "platform/render/backend.h"

#include <cmath>
#include <map>
#include <set>
#include <tuple>

using namespace platform;
using rendertest::RenderFixture;
using rendertest::VisibilityLog;

namespace {

constexpr int kSettle = 31;   // frames after which still pieces are merged (the renderer waits 30)

struct Pieces : RenderFixture {
    std::shared_ptr<Material> grey = Material::create({0.6f, 0.6f, 0.6f, 1});
    Camera* cam = nullptr;
    Pieces() { cam = makeCamera({0, 2, -10}); }

    // A box of its own mesh (a fresh one each call) at pos.
    MeshRenderer* piece(Vec3 pos, std::shared_ptr<Material> mat, int layer = 0, Vec3 size = Vec3::one()) {
        auto* go = GameObject::create("Piece");
        go->setLayer(layer);
        go->transform().setPosition(pos);
        auto* r = go->addComponent<MeshRenderer>();
        r->mesh = Mesh::box(size);
        r->setMaterial(std::move(mat));
        return r;
    }
    const RenderStats& run(int frames) {
        engine.runFrames(frames);
        return renderer->stats();
    }
    // The camera's opaque draws.
    size_t opaqueBatches() const { return renderer->frameData().cameras.at(0).opaqueBatches.size(); }
};

}  // namespace

TEST_F(Pieces, StillPiecesOfOneMaterialDrawAsOneMeshAndAChangeUndoesItAtOnce) {
    std::vector<MeshRenderer*> ps;
    for (float x : {-3.0f, -1.0f, 1.0f, 3.0f}) ps.push_back(piece({x, 0, 5}, grey));
    EXPECT_EQ(run(1).batches, 4);
    EXPECT_EQ(run(kSettle).batches, 1);
    const RenderStats& merged = renderer->stats();
    EXPECT_EQ(merged.drawItems, 1);
    EXPECT_EQ(merged.triangles, 4 * 12);   // every piece's triangles, in one draw
    EXPECT_EQ(merged.renderers, 4);
    EXPECT_EQ(merged.visible, 4);
    const DrawItem& item = renderer->frameData().cameras.at(0).opaque.at(0);
    EXPECT_NEAR(item.mesh->bounds().min.x, -3.5f, 1e-4f);   // in world space: the pieces where they stand
    EXPECT_NEAR(item.mesh->bounds().max.z, 5.5f, 1e-4f);

    // One piece moves: the group is undone that frame; the three still ones merge again, the
    // one that moved draws on its own from then on, even once it stands still again.
    ps[0]->transform().setPosition({-3, 1, 5});
    EXPECT_EQ(run(1).batches, 2);
    EXPECT_EQ(renderer->stats().triangles, 4 * 12);
    EXPECT_EQ(run(2 * kSettle).batches, 2);

    // Another material for one piece, then one piece switched off and one destroyed: each undoes
    // the group and the rest merge again.
    ps[1]->setMaterial(Material::create(Color::red()));
    EXPECT_EQ(run(1).batches, 3);   // the moved one, the recoloured one, the two left merged
    ps[2]->setEnabled(false);
    EXPECT_EQ(run(1).batches, 3);   // the moved one, the recoloured one, the last grey one
    EXPECT_EQ(renderer->stats().renderers, 3);
    ps[2]->setEnabled(true);
    destroy(&ps[3]->gameObject());
    run(1);
    EXPECT_EQ(run(kSettle).batches, 3);   // the grey one switched back on and the last one: no group of one
    EXPECT_EQ(renderer->stats().renderers, 3);
}

TEST_F(Pieces, WhatMayNotMergeDrawsOnItsOwn) {
    // Two pieces that share a mesh are instanced, not merged; transparent pieces are sorted
    // back to front one by one; a layer the camera culls by distance keeps its pieces apart.
    auto shared = Mesh::box();
    for (float x : {-4.0f, -2.0f}) {
        auto* r = piece({x, 0, 5}, grey);
        r->mesh = shared;
    }
    auto glass = Material::create({0.2f, 0.3f, 0.4f, 0.5f});
    glass->transparent = true;
    piece({0, 0, 5}, glass);
    piece({1, 0, 5}, glass);
    cam->layerCullDistances[9] = 40;
    piece({2, 0, 5}, grey, 9);
    piece({4, 0, 5}, grey, 9);
    // And two that may: unique meshes on an unlimited layer.
    piece({-2, 2, 5}, grey);
    piece({2, 2, 5}, grey);
    run(kSettle);
    const CameraFrame& cf = renderer->frameData().cameras.at(0);
    EXPECT_EQ(cf.transparent.size(), 2u);
    // The instanced pair, the two on layer 9, the merged pair.
    ASSERT_EQ(cf.opaqueBatches.size(), 4u);
    size_t instanced = 0;
    for (const Batch& b : cf.opaqueBatches) instanced += b.count == 2 ? 1 : 0;
    EXPECT_EQ(instanced, 1u);
}

TEST_F(Pieces, EachPieceKeepsItsOwnVisibilityCalls) {
    // A merged group is drawn while any of its pieces is in view; each piece still hears when
    // it leaves and comes back, as it would unmerged.
    std::vector<VisibilityLog*> logs;
    for (float x : {-8.0f, 8.0f}) {
        MeshRenderer* r = piece({x, 0, 5}, grey);
        logs.push_back(r->gameObject().addComponent<VisibilityLog>());
    }
    run(kSettle);
    ASSERT_EQ(opaqueBatches(), 1u);
    cam->transform().setEulerAngles({0, 45, 0});   // turned right: only the right piece in view
    run(1);
    EXPECT_EQ(opaqueBatches(), 1u);
    EXPECT_EQ(logs[0]->calls, (std::vector<std::string>{"visible", "invisible"}));
    EXPECT_EQ(logs[1]->calls, (std::vector<std::string>{"visible"}));
    cam->transform().setEulerAngles({0, 180, 0});   // away from both: nothing drawn
    run(1);
    EXPECT_EQ(opaqueBatches(), 0u);
    EXPECT_EQ(logs[1]->calls, (std::vector<std::string>{"visible", "invisible"}));
}

TEST_F(Pieces, MergedPiecesKeepEachOnesTints) {
    // The city's buildings differ by their vertex tints inside one merged mesh a material: the
    // merge carries each piece's tints, and white for a piece that has none.
    const Color red{1, 0.3f, 0.2f, 0}, blue{0.3f, 0.5f, 1, 1};
    MeshRenderer* a = piece({-3, 0, 5}, grey);
    MeshRenderer* b = piece({0, 0, 5}, grey);
    piece({3, 0, 5}, grey);
    a->mesh->setColors(std::vector<Color>(a->mesh->positions().size(), red));
    b->mesh->setColors(std::vector<Color>(b->mesh->positions().size(), blue));
    EXPECT_EQ(run(kSettle).batches, 1);
    const Mesh& merged = *renderer->frameData().cameras.at(0).opaque.at(0).mesh;
    ASSERT_EQ(merged.colors().size(), merged.positions().size());
    std::map<int, std::set<std::tuple<float, float, float, float>>> byPiece;   // the tints found at each piece's x
    for (size_t i = 0; i < merged.positions().size(); ++i) {
        const Color c = merged.colors()[i];
        byPiece[int(std::lround(merged.positions()[i].x / 3))].insert({c.r, c.g, c.b, c.a});
    }
    using T = std::set<std::tuple<float, float, float, float>>;
    EXPECT_EQ(byPiece[-1], (T{{red.r, red.g, red.b, red.a}}));
    EXPECT_EQ(byPiece[0], (T{{blue.r, blue.g, blue.b, blue.a}}));
    EXPECT_EQ(byPiece[1], (T{{1.0f, 1.0f, 1.0f, 1.0f}}));
}
