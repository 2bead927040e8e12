// Traffic cars' body colours: each copy that wakes takes the next palette colour on its body and
// cabin paint slot, leaves the other slots alone, and a copy made from a template keeps the palette.
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "world/BodyPaint.h"
#include "world/register.h"

#include <gtest/gtest.h>

#include <set>

using namespace platform;

namespace {

struct BodyPaintTest : ::testing::Test {
    Engine engine;
    std::vector<std::shared_ptr<Material>> palette;
    std::shared_ptr<Material> paint = Material::create(Color::white()), trim = Material::create(Color::black());
    void SetUp() override {
        registerSceneComponents();
        registerRenderComponents();
        game::registerWorldComponents();
        for (int i = 0; i < 5; ++i) palette.push_back(Material::create({0.1f * float(i), 0.2f, 0.3f, 1}));
    }
    // An inactive car: body (paint, trim), cabin (paint, glass) and its BodyPaint.
    GameObject* car() {
        auto* root = GameObject::create("Car");
        root->setActive(false);
        auto part = [&](const char* name) {
            auto* g = GameObject::create(name);
            g->transform().setParent(&root->transform(), false);
            auto* r = g->addComponent<MeshRenderer>();
            r->mesh = Mesh::box();
            r->setMaterials({paint, trim});
            return r;
        };
        auto* bp = root->addComponent<BodyPaint>();
        bp->Body = Ref<MeshRenderer>(part("Body"));
        bp->Cabin = Ref<MeshRenderer>(part("Cabin"));
        bp->Paints = palette;
        return root;
    }
};

}  // namespace

TEST_F(BodyPaintTest, EachWakingCarTakesTheNextColourOnItsPaintSlots) {
    std::set<Material*> seen;
    for (int i = 0; i < 5; ++i) {
        GameObject* c = car();
        c->setActive(true);
        auto* bp = c->getComponent<BodyPaint>();
        const auto& body = bp->Body->materials();
        EXPECT_NE(body[0], paint);
        EXPECT_EQ(body[1], trim);                              // trim stays
        EXPECT_EQ(bp->Cabin->materials()[0], body[0]);         // the cabin's roof matches
        seen.insert(body[0].get());
    }
    EXPECT_EQ(seen.size(), palette.size());   // five cars, five colours
}

TEST_F(BodyPaintTest, EmptyPaletteLeavesTheTemplatePaint) {
    GameObject* c = car();
    c->getComponent<BodyPaint>()->Paints.clear();
    c->setActive(true);
    EXPECT_EQ(c->getComponent<BodyPaint>()->Body->materials()[0], paint);
}
