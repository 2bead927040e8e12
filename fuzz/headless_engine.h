// The game's engine as a headless run builds it (input, physics, adverts,
// silent audio, the null renderer, the UI), with every component type known.
#pragma once

#include "common/bindings.h"
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"

#include <memory>

namespace fuzz {

inline std::unique_ptr<platform::Engine> headlessEngine() {
    using namespace platform;
    static bool registered = [] {
        game::registerAllComponents();
        prefs::openInMemory();
        return true;
    }();
    (void)registered;
    auto engine = std::make_unique<Engine>();
    engine->addSubsystem<InputSystem>(InputSystem::Config{true});
    installGameBindings();   // key lines drive the car as in the game
    engine->addSubsystem<PhysicsWorld>();
    engine->addSubsystem<adsdk::AdsSystem>();
    AudioSystem::Config ac;
    ac.device = AudioSystem::Device::None;
    engine->addSubsystem<AudioSystem>(ac);
    engine->addSubsystem<Renderer>(nullptr);
    engine->addSubsystem<UiSystem>();
    return engine;
}

}  // namespace fuzz
