// A traffic car's windows and driver, as the shipped content builds them: drawn within the
// gameplay camera's detail distance only, for about one draw call more per car there (the
// see-through windows; the drivers of every car in view draw together), none further off.
#include "common/layers.h"
#include "game/register.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/scene/scene_json.h"
#include "platform/core/settings.h"
#include "tools/content/traffic/TrafficContent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace platform;

namespace {

// The detail layer's distance on the shipped gameplay camera (0 when it names none).
float shippedDetailDistance() {
    std::ifstream in(SceneManager::scenePath("GamePlay"));
    const Json doc = Json::parse(in, nullptr, false);
    float found = 0;
    std::function<void(const Json&)> visit = [&](const Json& o) {
        if (!o.is_object()) return;
        if (o.contains("components"))
            for (const Json& c : o["components"])
                if (c.value("type", "") == "LimitRenderDistance")
                    for (const Json& e : c["fields"]["RenderLimitData"])
                        if (e.value("LayerName", "") == "Detail") found = e.value("RenderDistance", 0.0f);
        if (o.contains("children"))
            for (const Json& ch : o["children"]) visit(ch);
    };
    if (!doc.is_discarded() && doc.contains("objects"))
        for (const Json& o : doc["objects"]) visit(o);
    return found;
}

}  // namespace

TEST(TrafficDetail, WindowsAndDriverDrawNearOnlyAtAboutOneCallACar) {
    if (!std::filesystem::exists(SceneManager::scenePath("GamePlay"))) GTEST_SKIP() << "scene files not generated yet";
    const float detail = shippedDetailDistance();
    ASSERT_GT(detail, 20.0f);   // a driver can be made out that far
    ASSERT_LT(detail, 80.0f);
    game::registerAllComponents();
    Engine engine;
    engine.addSubsystem<PhysicsWorld>();
    Renderer* renderer = engine.addSubsystem<Renderer>(nullptr);
    renderer->setHeadlessScreenSize(1280, 720);
    renderer->setQuality(RenderQuality::Medium);
    GameObject::create("Sun")->addComponent<Light>()->transform().setEulerAngles({50, -30, 0});
    GameObject* camGo = GameObject::create("Camera");
    camGo->transform().setPosition({0, 2.5f, 0});
    auto* cam = camGo->addComponent<Camera>();
    cam->fieldOfView = 62;
    cam->layerCullDistances[size_t(gamelayers::Detail)] = detail;
    cam->layerCullDistances[size_t(gamelayers::AI)] = 400;

    const traffic::CarLook& look = traffic::carLooks().front();
    for (float ahead : {detail * 0.4f, detail + 25.0f}) {
        SCOPED_TRACE(ahead);
        std::vector<GameObject*> cars;
        int bare1 = -1;
        for (int k = 0; k <= 4; ++k) {
            if (k > 0) {
                GameObject* car = traffic::buildTrafficCar(look, traffic::ContentOptions{});
                ASSERT_NE(car, nullptr);
                car->transform().setPositionAndRotation({-6.0f + 3.5f * float(k - 1), 0, ahead}, Quat::euler(0, 90, 0));
                cars.push_back(car);
            }
            auto detailParts = [&](bool on) {
                for (GameObject* c : cars)
                    for (const char* part : {"Windows", "Driver"}) {
                        Transform* t = c->transform().find(part);
                        ASSERT_NE(t, nullptr) << part;
                        t->gameObject().setActive(on);
                    }
            };
            detailParts(true);
            engine.runFrames(1);
            const int full = renderer->stats().drawCalls;
            detailParts(false);
            engine.runFrames(1);
            const int bare = renderer->stats().drawCalls;
            if (ahead < detail) {
                EXPECT_GE(full - bare, k) << k << " cars";       // each car's windows
                EXPECT_LE(full - bare, k + 3) << k << " cars";   // and the drivers, together
            } else {
                EXPECT_EQ(full, bare) << k << " cars";
            }
            // The cars themselves batch: more of them cost no more draws.
            if (k == 1) bare1 = bare;
            if (k > 1) {
                EXPECT_EQ(bare, bare1) << k << " cars";
            }
        }
        for (GameObject* c : cars) destroy(c);
        engine.runFrames(1);
    }
}
