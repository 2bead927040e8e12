// Small behaviours shared by the scene tests.
#pragma once

#include "platform/scene/scene.h"

#include <string>
#include <vector>

namespace scenetest {

// Every hook call, as "name:hook", in one shared list.
inline std::vector<std::string>& events() {
    // A static inside an inline function is one object for the whole program, so entries survive
    // from test to test until someone clears them.
    static std::vector<std::string> e;
    return e;
}

class Recorder : public platform::Behaviour {
public:
    std::string label = "r";
    int ticks = 0;
    // Making label a field lets copies made by instantiate keep it, and naming Tick here lets
    // invoke and callMethod find it by string.
    void reflect(platform::Fields& f) override {
        Behaviour::reflect(f);
        f("label", label);
        f.method("Tick", &Recorder::Tick);
    }
    void Tick() {
        ++ticks;
        note("Tick");
    }
    void awake() override { note("awake"); }
    void onEnable() override { note("onEnable"); }
    void start() override { note("start"); }
    void fixedUpdate() override { note("fixedUpdate"); }
    void update() override { note("update"); }
    void lateUpdate() override { note("lateUpdate"); }
    void onDisable() override { note("onDisable"); }
    void onDestroy() override { note("onDestroy"); }

private:
    // The label is read at the time of the call, so hooks that run before a test sets it are
    // logged as "r".
    void note(const char* hook) { events().push_back(label + ":" + hook); }
};

// Runs before each lifecycle test, so the same names are registered repeatedly in one process.
inline void registerTestComponents() {
    platform::registerSceneComponents();
    platform::registerComponent<Recorder>("Recorder");
}

}  // namespace scenetest
