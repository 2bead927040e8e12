// A headless engine with the renderer, and a behaviour that records visibility calls.
#pragma once

#include "platform/render/render.h"
#include "platform/scene/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rendertest {

class VisibilityLog : public platform::Behaviour {
public:
    std::vector<std::string> calls;
    void onBecameVisible() override { calls.push_back("visible"); }
    void onBecameInvisible() override { calls.push_back("invisible"); }
};

struct RenderFixture : ::testing::Test {
    platform::Engine engine;
    platform::Renderer* renderer = nullptr;

    RenderFixture() {
        platform::registerSceneComponents();
        platform::registerRenderComponents();
        renderer = engine.addSubsystem<platform::Renderer>();
    }

    // A camera at the origin looking along +z.
    platform::Camera* makeCamera(platform::Vec3 pos = {}, float far = 1000) {
        auto* go = platform::GameObject::create("Camera");
        go->setTag("MainCamera");
        go->transform().setPosition(pos);
        auto* cam = go->addComponent<platform::Camera>();
        cam->farClipPlane = far;
        return cam;
    }

    // A 1 m box with a visibility log.
    VisibilityLog* makeBox(platform::Vec3 pos, int layer = 0, const char* name = "Box") {
        auto* go = platform::GameObject::create(name);
        go->setLayer(layer);
        go->transform().setPosition(pos);
        auto* r = go->addComponent<platform::MeshRenderer>();
        r->mesh = platform::Mesh::box();
        return go->addComponent<VisibilityLog>();
    }

    void frame() { engine.runFrames(1); }
};

}  // namespace rendertest
