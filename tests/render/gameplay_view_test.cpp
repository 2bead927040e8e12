// The real gameplay scene (the player's car and 50 traffic cars in the city) in a window on
// this run's context (the es3.* run: OpenGL ES 3.0): what `render stats` answers there, the
// phone's budget of each tier in that view, and the same frame drawn on both contexts.
#include "app/app.h"
#include "platform/core/random.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/render/backend.h"
#include "platform/render/render.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

using namespace platform;
using Json = nlohmann::json;

namespace {

struct Frame {
    bool windowed = false;         // a window with a GL context could be made here
    bool ok = false;
    std::string why;               // when not ok
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;     // the last frame, top row first
    Json stats;                    // the console's answer to `render stats`
};

// `frames` frames of the fixed delta of GamePlay from the same seed and a fresh store, in a
// window of `api` at `quality`: the last picture and `render stats`. Past 30 frames the city's
// still pieces are merged, so the figures are those of the game in play.
Frame playGameplay(GLApi api, RenderQuality quality, int width, int height, int frames) {
    Frame out;
    settings::setString("render.gl", glApiName(api));
    settings::setString("render.quality", renderQualityName(quality));
    prefs::openInMemory();
    prefs::setInt("PolicyCheck", 1).ignore();   // no consent dialog over the scene
    Input::reset();
    random::seed(0x4b657262u);
    std::unique_ptr<Window> window = Window::create(width, height, false, &out.why);
    if (!window) return out;
    out.windowed = true;
    {
        Engine engine;
        app::addSubsystems(engine, window.get());
        app::Console console(engine);
        const Json loaded = Json::parse(console.execute("load GamePlay"));
        if (!loaded.value("ok", false)) {
            out.why = loaded.dump();
            return out;
        }
        console.execute("frames " + std::to_string(frames));
        out.stats = Json::parse(console.execute("render stats"));
        out.width = window->width();
        out.height = window->height();
        Renderer* renderer = Renderer::current();
        out.ok = renderer && renderer->backend().readPixels(out.width, out.height, out.rgba);
        if (!out.ok) out.why = "no picture read back";
    }
    prefs::close();
    return out;
}

struct GameplayView : ::testing::Test {
    void SetUp() override {
        app::registerAllComponents();
        ASSERT_TRUE(settings::load(settings::assetPath("settings.json")));
        if (!std::filesystem::exists(SceneManager::scenePath("GamePlay"))) GTEST_SKIP() << "scene files not generated yet";
        asked = configuredGLApi();   // this run's context (gl_main's --gl)
    }
    void TearDown() override { settings::setString("render.gl", glApiName(asked)); }
    GLApi asked = GLApi::Core;
};

}  // namespace

// At 1280x720, low and medium keep to the budget a phone of their tier has, and `render
// stats` answers every figure it names: the context, the quality, draw calls (3D part and UI),
// triangles, GPU bytes and the shadow casters.
TEST_F(GameplayView, EachTierKeepsToItsBudgetAndRenderStatsSaysSo) {
    struct Budget {
        RenderQuality quality;
        int drawCalls, triangles;
        double textureMB;
        bool shadows;
    };
    for (const Budget& b : {Budget{RenderQuality::Low, 120, 150000, 24, false}, Budget{RenderQuality::Medium, 200, 300000, 64, true}}) {
        SCOPED_TRACE(renderQualityName(b.quality));
        const Frame f = playGameplay(asked, b.quality, 1280, 720, 40);
        if (!f.windowed) GTEST_SKIP() << "no GL context here: " << f.why;
        ASSERT_TRUE(f.ok) << f.why;
        const Json& s = f.stats;
        ASSERT_TRUE(s.value("ok", false)) << s.dump();
        EXPECT_EQ(s["gl"]["api"], glApiName(asked));
        EXPECT_EQ(s["gl"]["version"].get<std::string>().rfind("OpenGL ES 3.", 0) == 0, asked == GLApi::ES3) << s["gl"];
        EXPECT_FALSE(s["gl"]["renderer"].get<std::string>().empty());
        EXPECT_EQ(s["quality"], renderQualityName(b.quality));
        const int scene = s["drawCalls"]["scene"], ui = s["drawCalls"]["ui"], total = s["drawCalls"]["total"];
        EXPECT_GT(scene, 10);
        EXPECT_GT(ui, 0);   // the HUD
        EXPECT_EQ(total, scene + ui);
        EXPECT_LE(total, b.drawCalls) << s.dump();
        EXPECT_GT(s["triangles"].get<int>(), 10000);
        EXPECT_LE(s["triangles"].get<int>(), b.triangles);
        const double textureMB = s["textureBytes"].get<double>() / (1024.0 * 1024.0);
        EXPECT_GT(textureMB, 1.0);   // the city's atlas and the UI's font at least
        EXPECT_LE(textureMB, b.textureMB);
        EXPECT_GT(s["bufferBytes"].get<double>(), 1e6);
        EXPECT_EQ(s["shadowCasters"].get<int>() > 0, b.shadows);
        EXPECT_EQ(s["shadowMapSize"].get<int>() > 0, b.shadows);
        EXPECT_EQ(s["antiAliasing"], b.shadows ? "msaa" : "none");
        EXPECT_GT(s["renderers"].get<int>(), s["visible"].get<int>());
    }
}

// The same frame of the gameplay view (same seed, same fixed frames) at medium on a 3.3 core
// context and on an ES 3.0 one: a finished picture (neither black nor one colour), and the two
// all but equal. Registered for the core pass only (it makes both contexts itself).
TEST_F(GameplayView, TheSameFrameLooksTheSameOnCoreAndES3) {
    const Frame core = playGameplay(GLApi::Core, RenderQuality::Medium, 640, 360, 40);
    if (!core.windowed) GTEST_SKIP() << "no GL context here: " << core.why;
    ASSERT_TRUE(core.ok) << core.why;
    const Frame es = playGameplay(GLApi::ES3, RenderQuality::Medium, 640, 360, 40);
    ASSERT_TRUE(es.ok) << es.why;
    EXPECT_EQ(es.stats["gl"]["api"], "es3");
    ASSERT_EQ(core.rgba.size(), es.rgba.size());
    double diff = 0, sum = 0, sumSq = 0;
    const size_t pixels = core.rgba.size() / 4;
    for (size_t i = 0; i < core.rgba.size(); i += 4)
        for (size_t k = 0; k < 3; ++k) {
            const double v = core.rgba[i + k];
            diff += std::abs(v - double(es.rgba[i + k]));
            sum += v;
            sumSq += v * v;
        }
    const double mean = sum / double(pixels * 3), spread = std::sqrt(sumSq / double(pixels * 3) - mean * mean);
    EXPECT_GT(mean, 40);     // not black
    EXPECT_LT(mean, 230);    // not washed out
    EXPECT_GT(spread, 25);   // not one colour: the city, the cars, the sky and the HUD
    EXPECT_LT(diff / double(pixels * 3), 2.0) << "mean difference per channel";
    EXPECT_EQ(core.stats["drawCalls"], es.stats["drawCalls"]);
    EXPECT_EQ(core.stats["triangles"], es.stats["triangles"]);
}
