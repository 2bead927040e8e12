// The quality levels: what each one asks of the renderer, how the setting is read, and what
// the shared code hands the backends (shadow casters, instanced batches, draw calls).
#include "render_fixture.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/backend.h"

#include <cmath>

using namespace platform;
using rendertest::RenderFixture;

TEST(RenderQuality, LevelsChooseShadowMapAntiAliasingAndDistances) {
    struct Case {
        const char* text;
        RenderQuality level;
        int shadowMap, msaa;
        bool toneMapping;
        float distanceScale;
    };
    const Case cases[] = {
        {"low", RenderQuality::Low, 0, 0, false, 1.0f},
        {"Medium", RenderQuality::Medium, 1024, 4, true, 1.0f},
        {"HIGH", RenderQuality::High, 2048, 8, true, 1.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RenderQuality q = RenderQuality::Low;
        ASSERT_TRUE(parseRenderQuality(c.text, q));
        EXPECT_EQ(q, c.level);
        const QualityProfile p = qualityProfile(q);
        EXPECT_EQ(p.shadowMapSize, c.shadowMap);
        EXPECT_EQ(p.msaaSamples, c.msaa);
        EXPECT_EQ(p.toneMapping, c.toneMapping);
        EXPECT_FLOAT_EQ(p.drawDistanceScale, c.distanceScale);
        EXPECT_EQ(p.shadowMapSize > 0, p.shadowDistance > 0);
    }
    RenderQuality q = RenderQuality::High;
    for (const char* bad : {"", "ultra", "lo w", "2"}) EXPECT_FALSE(parseRenderQuality(bad, q)) << bad;
    EXPECT_EQ(q, RenderQuality::High);   // left alone when refused
}

TEST(RenderQuality, SettingPicksTheLevelAndABadOneFallsBackWithAnError) {
    ASSERT_TRUE(settings::override("render.quality=high"));
    EXPECT_EQ(configuredRenderQuality(), RenderQuality::High);
    {
        Engine engine;
        EXPECT_EQ(engine.addSubsystem<Renderer>()->quality(), RenderQuality::High);
    }
    log::Capture cap;
    ASSERT_TRUE(settings::override("render.quality=fancy"));
    EXPECT_EQ(configuredRenderQuality(), RenderQuality::Medium);
    EXPECT_TRUE(cap.containsSubstring("render.quality \"fancy\""));
    ASSERT_TRUE(settings::override("render.quality=medium"));
}

// With no level named the tier chooses (low on the lowest tier only); a named level always wins.
TEST(RenderQuality, DefaultFollowsTheGraphicsTierUnlessALevelIsNamed) {
    struct Case {
        const char* setting;   // nullptr: render.quality absent
        int tier;
        RenderQuality expected;
        bool error;
    };
    const Case cases[] = {
        {nullptr, 0, RenderQuality::Low, false},     {nullptr, 1, RenderQuality::Medium, false},
        {nullptr, 2, RenderQuality::Medium, false},  {"auto", 0, RenderQuality::Low, false},
        {"Auto", 2, RenderQuality::Medium, false},   {"high", 0, RenderQuality::High, false},
        {"medium", 0, RenderQuality::Medium, false}, {"low", 2, RenderQuality::Low, false},
        {"fancy", 0, RenderQuality::Low, true},      {"fancy", 2, RenderQuality::Medium, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(absent)") + " tier " + std::to_string(c.tier));
        settings::clear();
        if (c.setting) {
            ASSERT_TRUE(settings::override(std::string("render.quality=") + c.setting));
        }
        log::Capture cap;
        EXPECT_EQ(configuredRenderQuality(c.tier), c.expected);
        EXPECT_EQ(!cap.errors().empty(), c.error);
        // The renderer reads the tier from the settings (a headless one detects none).
        ASSERT_TRUE(settings::override("device.graphicsTier=" + std::to_string(c.tier)));
        Engine engine;
        Renderer* r = engine.addSubsystem<Renderer>();
        EXPECT_EQ(r->graphicsTier(), c.tier);
        EXPECT_EQ(r->detectedGraphicsTier(), -1);
        EXPECT_EQ(r->quality(), c.expected);
    }
    settings::clear();
    // What the GL context is called decides the detected tier.
    EXPECT_EQ(graphicsTierOfRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"), 0);
    EXPECT_EQ(graphicsTierOfRenderer("Software Rasterizer"), 0);
    EXPECT_EQ(graphicsTierOfRenderer("SwiftShader Device (Subzero)"), 0);
    EXPECT_EQ(graphicsTierOfRenderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), 2);
}

// Multisampling where the context takes the asked samples (or at least two), else FXAA, else
// nothing; and nothing at all when the quality asks for none.
TEST(RenderQuality, AntiAliasingIsMultisamplingWhereOfferedElseFxaa) {
    struct Case {
        int asked, offered;
        bool fxaaUsable;
        AntiAliasing expected;
    };
    const Case cases[] = {
        {0, 8, true, AntiAliasing::None},  {0, 0, true, AntiAliasing::None},   {4, 8, true, AntiAliasing::Msaa},
        {8, 4, true, AntiAliasing::Msaa},  {4, 2, false, AntiAliasing::Msaa},  {4, 1, true, AntiAliasing::Fxaa},
        {4, 0, true, AntiAliasing::Fxaa},  {4, 0, false, AntiAliasing::None},  {1, 0, true, AntiAliasing::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseAntiAliasing(c.asked, c.offered, c.fxaaUsable), c.expected)
            << "asked " << c.asked << " offered " << c.offered << " fxaa " << c.fxaaUsable;

    // The setting that prefers FXAA; a headless renderer reports what a context would draw.
    ASSERT_TRUE(settings::override("render.antiAliasing=FXAA"));
    {
        Engine engine;
        Renderer* r = engine.addSubsystem<Renderer>();
        r->setQuality(RenderQuality::Medium);
        engine.runFrames(1);
        EXPECT_EQ(r->stats().antiAliasing, AntiAliasing::Fxaa);
        EXPECT_EQ(r->stats().msaaSamples, 0);
        r->setFxaaOnly(false);
        engine.runFrames(1);
        EXPECT_EQ(r->stats().antiAliasing, AntiAliasing::Msaa);
        EXPECT_EQ(r->stats().msaaSamples, 4);
        r->setQuality(RenderQuality::Low);
        engine.runFrames(1);
        EXPECT_EQ(r->stats().antiAliasing, AntiAliasing::None);
    }
    log::Capture cap;
    ASSERT_TRUE(settings::override("render.antiAliasing=smaa"));
    EXPECT_FALSE(configuredFxaaOnly());
    EXPECT_TRUE(cap.containsSubstring("render.antiAliasing \"smaa\""));
    settings::clear();
}

// The GL context a window is made with: render.gl names it (core when absent); a name that is
// neither is an error line and core.
TEST(RenderContext, SettingNamesCoreOrES3AndAnythingElseIsCoreWithAnError) {
    struct Case {
        const char* setting;   // nullptr: render.gl absent
        GLApi expected;
        bool error;
    };
    const Case cases[] = {
        {nullptr, GLApi::Core, false}, {"core", GLApi::Core, false}, {"es3", GLApi::ES3, false},
        {"ES3", GLApi::ES3, false},    {"gles2", GLApi::Core, true}, {"", GLApi::Core, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(absent)");
        settings::clear();
        if (c.setting) settings::setString("render.gl", c.setting);
        log::Capture cap;
        EXPECT_EQ(configuredGLApi(), c.expected);
        EXPECT_EQ(cap.containsSubstring("render.gl \""), c.error);
    }
    settings::clear();
    EXPECT_STREQ(glApiName(GLApi::ES3), "es3");
    EXPECT_STREQ(glApiName(GLApi::Core), "core");
}

namespace {

struct QualityScene : RenderFixture {
    std::shared_ptr<Material> grey = Material::create({0.6f, 0.6f, 0.6f, 1});
    std::shared_ptr<Material> red = Material::create({0.8f, 0.1f, 0.1f, 1});
    std::shared_ptr<Mesh> box = Mesh::box();

    MeshRenderer* add(Vec3 pos, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> mat, Vec3 scale = Vec3::one()) {
        auto* go = GameObject::create("Thing");
        go->transform().setPosition(pos);
        go->transform().setLocalScale(scale);
        auto* r = go->addComponent<MeshRenderer>();
        r->mesh = std::move(mesh);
        r->setMaterial(std::move(mat));
        return r;
    }
    // A sun, a camera above a ground plane looking along +z, three grey boxes and a red one.
    QualityScene() {
        GameObject::create("Sun")->addComponent<Light>()->transform().setEulerAngles({50, 30, 0});
        auto* cam = makeCamera({0, 3, -10});
        cam->transform().setEulerAngles({10, 0, 0});
        add({0, 0, 20}, Mesh::plane({60, 60}), grey);
        for (float x : {-3.0f, 0.0f, 3.0f}) add({x, 0.5f, 10}, box, grey);
        add({0, 0.5f, 14}, box, red);
    }
};

}  // namespace

TEST_F(QualityScene, LowKeepsBlobShadowsAndOneDrawPerBatch) {
    renderer->setQuality(RenderQuality::Low);
    frame();
    const RenderStats& s = renderer->stats();
    EXPECT_EQ(s.drawItems, 5);
    EXPECT_EQ(s.batches, 3);          // the plane, three grey boxes as one, the red box
    EXPECT_EQ(s.shadowCasters, 0);
    EXPECT_EQ(s.shadowMapSize, 0);
    EXPECT_EQ(s.drawCalls, 1 + 3 + 1);   // sky, batches, the blob shadows
}

TEST_F(QualityScene, MediumCastsFromWhatStandsUpAndDropsTheBlobs) {
    renderer->setQuality(RenderQuality::Medium);
    frame();
    const RenderStats& s = renderer->stats();
    EXPECT_EQ(s.shadowMapSize, 1024);
    EXPECT_EQ(s.shadowCasters, 4);    // the boxes; the flat ground casts nothing
    EXPECT_EQ(s.shadowBatches, 1);    // depth only: one mesh, one draw
    EXPECT_EQ(s.drawCalls, 1 + 3 + 1);   // sky, batches, the shadow pass; no blob draw
    // A box far outside the sun's box around the camera casts nothing.
    add({0, 0.5f, 900}, box, grey);
    frame();
    EXPECT_EQ(renderer->stats().shadowCasters, 4);
}

TEST_F(QualityScene, MirroredTransformsBatchApart) {
    renderer->setQuality(RenderQuality::Low);
    add({6, 0.5f, 10}, box, grey, {-1, 1, 1});
    frame();
    EXPECT_EQ(renderer->stats().batches, 4);
}

TEST_F(QualityScene, HighDrawsLayerDistancesFurther) {
    Camera* cam = Camera::main();
    cam->layerCullDistances[9] = 40;
    auto* far = add({0, 0.5f, 42}, box, red);   // 52 m ahead of the camera
    far->gameObject().setLayer(9);
    renderer->setQuality(RenderQuality::Medium);
    frame();
    EXPECT_FALSE(far->isVisible());
    renderer->setQuality(RenderQuality::High);   // 40 m * 1.3
    frame();
    EXPECT_TRUE(far->isVisible());
}

TEST(ShadowProjection, CoversTheCameraAndHoldsTexelsStillAsItMoves) {
    const Vec3 sun = Vec3{0.3f, -1, 0.4f}.normalised();
    const int size = 1024;
    const float distance = 70;
    auto texelsOfOrigin = [&](Vec3 camPos) {
        const Vec3 o = shadowViewProjection(sun, camPos, Vec3::forward(), distance, size).transformPoint(Vec3::zero());
        return Vec2{o.x * size * 0.5f, o.y * size * 0.5f};
    };
    for (float step : {0.0f, 0.013f, 0.021f, 7.37f}) {
        const Vec2 t = texelsOfOrigin({step, 1.5f, step * 0.5f});
        EXPECT_NEAR(t.x, std::round(t.x), 0.02f) << step;
        EXPECT_NEAR(t.y, std::round(t.y), 0.02f) << step;
    }
    const Mat4 vp = shadowViewProjection(sun, {10, 2, 10}, Vec3::forward(), distance, size);
    auto inside = [&](Vec3 p) {
        const Vec3 c = vp.transformPoint(p);
        return std::fabs(c.x) <= 1 && std::fabs(c.y) <= 1 && std::fabs(c.z) <= 1;
    };
    EXPECT_TRUE(inside({10, 0, 10}));
    EXPECT_TRUE(inside({10, 0, 40}));      // ahead, where most of the picture is
    EXPECT_TRUE(inside({10, 60, 10}));     // a tall building's top
    EXPECT_FALSE(inside({10, 0, 200}));
    EXPECT_FALSE(inside({-150, 0, 10}));
}

TEST(Batching, GroupsEqualMeshMaterialAndWinding) {
    auto a = Mesh::box(), b = Mesh::sphere();
    auto m1 = Material::create(Color::white()), m2 = Material::create(Color::red());
    std::vector<DrawItem> items = {
        {a, 0, m1, {}, 0, false}, {b, 0, m1, {}, 0, false}, {a, 0, m2, {}, 0, false},
        {a, 0, m1, {}, 0, true},  {a, 0, m1, {}, 0, false}, {b, 0, m1, {}, 0, false},
    };
    std::vector<Batch> batches;
    groupIntoBatches(items, batches, true);
    ASSERT_EQ(batches.size(), 4u);
    size_t total = 0;
    for (const Batch& bt : batches) {
        for (uint32_t i = bt.first; i < bt.first + bt.count; ++i) {
            EXPECT_EQ(items[i].mesh, items[bt.first].mesh);
            EXPECT_EQ(items[i].material, items[bt.first].material);
            EXPECT_EQ(items[i].mirrored, items[bt.first].mirrored);
        }
        total += bt.count;
    }
    EXPECT_EQ(total, items.size());
    groupIntoBatches(items, batches, false);   // depth only: materials do not matter
    EXPECT_EQ(batches.size(), 3u);
}

// At low quality a mesh's light variant is drawn in its place; what is seen is still decided on the mesh.
TEST_F(QualityScene, LowDrawsTheLightVariantAndSeesTheSame) {
    auto full = Mesh::sphere(0.5f, 24);
    auto light = Mesh::sphere(0.5f, 6);
    ASSERT_TRUE(full->setLowDetail(light));
    MeshRenderer* ball = add({0, 0.5f, 12}, full, red);
    auto drawnOf = [&]() -> const Mesh* {
        for (const DrawItem& it : renderer->frameData().cameras.at(0).opaque)
            if (it.mesh == full || it.mesh == light) return it.mesh.get();
        return nullptr;
    };
    renderer->setQuality(RenderQuality::Low);
    frame();
    EXPECT_EQ(drawnOf(), light.get());
    const int lowTriangles = renderer->stats().triangles;
    EXPECT_TRUE(ball->isVisible());
    renderer->setQuality(RenderQuality::Medium);
    frame();
    EXPECT_EQ(drawnOf(), full.get());
    EXPECT_EQ(renderer->stats().triangles - lowTriangles,
              int(full->indices().size() - light->indices().size()) / 3);
    EXPECT_TRUE(ball->isVisible());
}

// Low draws the lighter variant only past 20 m: a car alongside, or the one in the showroom,
// keeps its full mesh (pillars, windows); as it draws away the light one takes its place.
TEST_F(QualityScene, LowKeepsTheFullMeshNearTheCamera) {
    auto full = Mesh::sphere(0.5f, 24);
    auto light = Mesh::sphere(0.5f, 6);
    ASSERT_TRUE(full->setLowDetail(light));
    MeshRenderer* ball = add({0, 0.5f, -4}, full, red);   // 6 m ahead of the camera
    auto drawnOf = [&]() -> const Mesh* {
        for (const DrawItem& it : renderer->frameData().cameras.at(0).opaque)
            if (it.mesh == full || it.mesh == light) return it.mesh.get();
        return nullptr;
    };
    renderer->setQuality(RenderQuality::Low);
    frame();
    EXPECT_EQ(drawnOf(), full.get());
    ball->transform().setPosition({0, 0.5f, 15});   // 25 m ahead
    frame();
    EXPECT_EQ(drawnOf(), light.get());
}

// The draw lists keep last frame's grouping while nothing changes; whatever moves, comes, goes or
// changes its look shows in the very next frame's batches, as a fresh grouping would have it.
TEST_F(QualityScene, KeptGroupingFollowsEveryChangeOnTheNextFrame) {
    renderer->setQuality(RenderQuality::Medium);
    auto drawn = [&](const std::vector<DrawItem>& items, const std::vector<Batch>& batches, bool withMaterial) {
        // Every batch is one (mesh, sub-mesh, material, winding), the batches cover the list, and
        // the list is what a fresh grouping of the same items gives.
        std::vector<DrawItem> fresh = items;
        std::vector<Batch> freshBatches;
        groupIntoBatches(fresh, freshBatches, withMaterial);
        EXPECT_EQ(batches.size(), freshBatches.size());
        for (size_t b = 0; b < std::min(batches.size(), freshBatches.size()); ++b) {
            EXPECT_EQ(batches[b].first, freshBatches[b].first);
            EXPECT_EQ(batches[b].count, freshBatches[b].count);
        }
        for (size_t i = 0; i < std::min(items.size(), fresh.size()); ++i) {
            EXPECT_EQ(items[i].mesh, fresh[i].mesh);
            if (withMaterial) {
                EXPECT_EQ(items[i].material, fresh[i].material);
            }
            EXPECT_EQ(std::vector<float>(items[i].model.m, items[i].model.m + 16), std::vector<float>(fresh[i].model.m, fresh[i].model.m + 16));
        }
    };
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        const FrameData& fd = renderer->frameData();
        drawn(fd.cameras.at(0).opaque, fd.cameras.at(0).opaqueBatches, true);
        drawn(fd.shadowCasters, fd.shadowBatches, false);
    };
    auto hasModelAt = [&](Vec3 pos) {
        for (const DrawItem& it : renderer->frameData().cameras.at(0).opaque)
            if ((it.model.transformPoint(Vec3::zero()) - pos).length() < 1e-4f) return true;
        return false;
    };
    frame();
    frame();
    EXPECT_EQ(renderer->stats().listsRegrouped, 0);   // a still scene sorts nothing
    check("still");

    MeshRenderer* mover = add({5, 0.5f, 12}, box, grey);
    frame();
    EXPECT_GT(renderer->stats().listsRegrouped, 0);
    EXPECT_EQ(renderer->stats().batches, 3);
    EXPECT_TRUE(hasModelAt({5, 0.5f, 12}));
    check("added");

    mover->transform().setPosition({-5, 0.5f, 11});   // same lists, new matrix
    frame();
    EXPECT_EQ(renderer->stats().listsRegrouped, 0);
    EXPECT_TRUE(hasModelAt({-5, 0.5f, 11}));
    EXPECT_FALSE(hasModelAt({5, 0.5f, 12}));
    check("moved");

    mover->setMaterial(red);                           // joins the red box's batch
    frame();
    EXPECT_EQ(renderer->stats().batches, 3);
    size_t redCount = 0;
    for (const Batch& b : renderer->frameData().cameras.at(0).opaqueBatches)
        if (renderer->frameData().cameras.at(0).opaque[b.first].material == red) redCount = b.count;
    EXPECT_EQ(redCount, 2u);
    check("material switched");

    mover->mesh = Mesh::sphere();                      // a mesh of its own
    frame();
    EXPECT_EQ(renderer->stats().batches, 4);
    check("mesh switched");

    mover->transform().setLocalScale({-1, 1, 1});      // turned inside out: its winding flips
    frame();
    bool mirroredSeen = false;
    for (const DrawItem& it : renderer->frameData().cameras.at(0).opaque) mirroredSeen |= it.mirrored;
    EXPECT_TRUE(mirroredSeen);
    check("mirrored");

    red->transparent = true;                           // both red things leave the opaque list
    frame();
    EXPECT_EQ(renderer->frameData().cameras.at(0).transparent.size(), 2u);
    EXPECT_EQ(renderer->stats().batches, 2 + 2);
    check("turned transparent");
    red->transparent = false;

    destroy(&mover->gameObject());
    frame();
    EXPECT_FALSE(hasModelAt({-5, 0.5f, 11}));
    EXPECT_EQ(renderer->stats().batches, 3);
    check("removed");
}

// The dusk sky: chosen by the setting, it puts the sun low and warm and the ambient light dim.
TEST_F(QualityScene, DuskPutsTheSunLowAndWarm) {
    frame();
    const Vec3 dayDir = renderer->frameData().lightDirection;
    const Color daySun = renderer->frameData().lightColor;
    renderer->setSky(SkyPreset::Dusk);
    frame();
    const FrameData& fd = renderer->frameData();
    EXPECT_GT(fd.lightDirection.y, -0.3f);                       // a few degrees over the horizon
    EXPECT_LT(fd.lightDirection.y, 0.0f);                        // still shining down
    EXPECT_GT(Vec3::dot(Vec3{fd.lightDirection.x, 0, fd.lightDirection.z}.normalised(),
                        Vec3{dayDir.x, 0, dayDir.z}.normalised()), 0.99f);   // the same heading
    EXPECT_GT(fd.lightColor.r, fd.lightColor.b * 2);
    EXPECT_LT(fd.lightColor.r + fd.lightColor.g + fd.lightColor.b, daySun.r + daySun.g + daySun.b);
    EXPECT_LT(fd.environment.ambientLight.r, RenderEnvironment{}.ambientLight.r);

    ASSERT_TRUE(settings::override("render.sky=Dusk"));
    EXPECT_EQ(configuredSkyPreset(), SkyPreset::Dusk);
    log::Capture cap;
    ASSERT_TRUE(settings::override("render.sky=midnight"));
    EXPECT_EQ(configuredSkyPreset(), SkyPreset::Day);
    EXPECT_TRUE(cap.containsSubstring("render.sky \"midnight\""));
    settings::clear();
}
