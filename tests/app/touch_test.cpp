// The console's fingers on the headless game program's engine: they reach the UI's buttons
// and the on-screen driving pads in the screen's pixels, whatever the screen's shape.
#include "app/app.h"
#include "app/sample.h"
#include "common/bindings.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using namespace platform;
using Json = nlohmann::json;

namespace {

// Drives an engine without a window through the text console and checks where simulated fingers
// land. SetUp builds a small UI with a counting button in the middle and a throttle pad near a
// corner, and the tests aim at them through middleOf instead of fixed pixels. A touch becomes a
// command line, run executes it and parses the JSON answer, and "frames" commands let the engine
// act on the new input. Input and prefs live outside the fixture, so they are reset at both ends
// of a test.
class ConsoleTouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::registerAllComponents();
        prefs::openInMemory();
        Input::reset();
        installGameBindings();
        engine = std::make_unique<Engine>();
        app::addSubsystems(*engine, nullptr);
        console = std::make_unique<app::Console>(*engine);

        // Canvas/Add (a button that counts) and Canvas/Gas (the throttle pad), bottom right.
        GameObject* holder = GameObject::create("Holder");
        counter = holder->addComponent<app::SampleCounter>();
        GameObject* canvas = GameObject::create("Canvas");
        canvas->addComponent<Canvas>();
        canvas->addComponent<UIRect>()->setStretch();
        add = GameObject::create("Add");
        add->transform().setParent(&canvas->transform(), false);
        add->addComponent<UIRect>()->setBox({0.5f, 0.5f}, {}, {200, 100});
        add->addComponent<Image>();
        add->addComponent<Button>()->onClick.push_back({holder, "SampleCounter", "Increment", "", false});
        gas = GameObject::create("Gas");
        gas->transform().setParent(&canvas->transform(), false);
        // Anchored to the corner at (1, 1), with a negative offset that pulls the pad back onto
        // the screen. The anchor follows the screen's size, which is why the pad moves when a test
        // turns the screen to portrait.
        gas->addComponent<UIRect>()->setBox({1, 1}, {-90, -110}, {130, 170});
        gas->addComponent<Image>();
        GameObject* pads = GameObject::create("Pads");
        pads->addComponent<TouchButtons>()->throttleButton = gas;
        run("frames 1");
    }
    void TearDown() override {
        // The console was built on a reference to the engine, so it has to go first.
        console.reset();
        engine.reset();
        Input::reset();
        prefs::close();
    }
    Json run(const std::string& line) { return Json::parse(console->execute(line)); }
    Json touch(const std::string& action, int id, Vec2 at) {
        // std::to_string writes six decimals, so a position survives the trip through text well
        // within the 0.01 px the portrait test allows.
        return run("touch " + action + " " + std::to_string(id) + " " + std::to_string(at.x) + " " + std::to_string(at.y));
    }
    static Vec2 middleOf(GameObject* g) {
        const Rect r = g->getComponent<UIRect>()->screenRect();
        return {r.x + r.width / 2, r.y + r.height / 2};
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<app::Console> console;
    app::SampleCounter* counter = nullptr;
    GameObject* add = nullptr;
    GameObject* gas = nullptr;
};

}  // namespace

TEST_F(ConsoleTouchTest, BadTouchesAnswerTheirUsage) {
    struct Case {
        const char* line;
        const char* errorPart;
    };
    // In order: an unknown action, a negative id, an id and a coordinate that are not numbers, a
    // missing coordinate, and "nan", which common number parsers accept. The last two are well
    // formed but lie just past the right edge and just above the top; the second of them shows
    // that lifting is checked as well as pressing.
    for (const Case& c : {Case{"touch tap 1 10 10", "usage: touch"}, Case{"touch down -1 10 10", "usage: touch"},
                          Case{"touch down one 10 10", "usage: touch"}, Case{"touch down 1 ten 10", "usage: touch"},
                          Case{"touch down 1 10", "usage: touch"}, Case{"touch down 1 nan 10", "usage: touch"},
                          Case{"touch down 1 1281 10", "off the 1280x720 screen"},
                          Case{"touch up 1 10 -0.5", "off the 1280x720 screen"}}) {
        SCOPED_TRACE(c.line);
        const Json j = run(c.line);
        EXPECT_FALSE(j["ok"].get<bool>());
        EXPECT_NE(j.value("error", "").find(c.errorPart), std::string::npos) << j;
    }
    // A refused line must not leave a finger behind.
    EXPECT_EQ(Input::touchCount(), 0);
}

// A tap is a click; a finger that slides off the button before it lifts is none. Two fingers are
// two pointers: one resting on the pad does not stop the other's click.
TEST_F(ConsoleTouchTest, FingersClickButtonsAndHoldThePads) {
    const Vec2 button = middleOf(add);
    Json j = touch("down", 1, button);
    ASSERT_TRUE(j["ok"].get<bool>()) << j;
    EXPECT_EQ(j["over"], "Canvas/Add");
    EXPECT_EQ(j["touch"], "down");
    run("frames 1");
    EXPECT_EQ(touch("up", 1, button)["over"], "Canvas/Add");
    // No frame runs between the lift and this check, so the click has to arrive while the "up"
    // command executes.
    EXPECT_EQ(counter->count, 1);

    touch("down", 2, button);
    // Same column as the button but near the top edge, clear of its 100-unit height, so nothing
    // lies under the finger and "over" is null.
    touch("move", 2, {button.x, 20});
    EXPECT_TRUE(touch("up", 2, {button.x, 20})["over"].is_null());
    EXPECT_EQ(counter->count, 1) << "lifted off the button";

    touch("down", 3, middleOf(gas));
    // Unlike a click, the axis is read only after a frame has run.
    run("frames 1");
    EXPECT_EQ(Input::getAxis("throttle"), 1.0f) << "held on the pad";
    touch("down", 4, button);
    touch("up", 4, button);
    EXPECT_EQ(counter->count, 2);
    run("frames 1");
    EXPECT_EQ(Input::getAxis("throttle"), 1.0f) << "still held";
    touch("up", 3, middleOf(gas));
    run("frames 2");
    EXPECT_EQ(Input::getAxis("throttle"), 0.0f);
}

// On a portrait screen the pad is elsewhere: a finger lands where the picture shows it.
TEST_F(ConsoleTouchTest, APortraitScreenMapsFingersToItsOwnPixels) {
    engine->subsystem<Renderer>()->setHeadlessScreenSize(720, 1280);
    // The new size needs a frame before middleOf returns the pad's new place.
    run("frames 1");
    const Vec2 pad = middleOf(gas);
    // Neither check could hold in the 1280x720 layout, where the pad sits close to the right edge
    // and no y exceeds 720.
    EXPECT_GT(pad.y, 1000.0f);
    EXPECT_LT(pad.x, 720.0f);
    EXPECT_FALSE(run("touch down 1 700 1281")["ok"].get<bool>()) << "off the 720x1280 screen";
    ASSERT_TRUE(touch("down", 1, pad)["ok"].get<bool>());
    run("frames 1");
    // The refused touch above also used id 1, so a count of exactly one shows that it registered
    // nothing.
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_NEAR(Input::touch(0).position.x, pad.x, 0.01f);
    EXPECT_NEAR(Input::touch(0).position.y, pad.y, 0.01f);
    EXPECT_EQ(Input::getAxis("throttle"), 1.0f);
}
