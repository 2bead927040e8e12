/*
 * Declares the program's own settings keys during static initialisation and registers component
 * types on request. registerAllComponents() runs the registration of the engine modules and game
 * parts one after the other; registerGameComponents() is the share for the behaviours in game/ and
 * can be called alone.
 */
#include "game/register.h"

#include "ads/register.h"
#include "common/layers.h"
#include "crosspromo/register.h"
#include "game/Booster.h"
#include "game/ClearOfBanner.h"
#include "game/CoinPickup.h"
#include "game/GameManager.h"
#include "game/GarageCarInfo.h"
#include "game/MainMenu_handler.h"
#include "game/OptionsMenu.h"
#include "game/WaterZone.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/settings.h"
#include "platform/nav/nav.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"
#include "traffic/register.h"
#include "world/register.h"

namespace game {

namespace {
// The program's own keys (app/app.cpp reads them), declared with the game's parts so that every
// program loading the game's settings file (the game, its tools and benchmarks) knows them.
const platform::settings::Declare kProgramSettings{
    platform::settings::stringKey("app.title", "Kerbside", "the window's title"),
    platform::settings::stringKey("app.firstScene", "Garage", "the scene the game starts in (--scene names another)"),
    platform::settings::floatKey("app.frameDelta", 1.0 / 60.0, 0.001, 1, "seconds of game time a headless frame runs"),
    platform::settings::intKey("app.frameCap", 0, 0, 1000,
                               "most frames a second in a window (30 or 60 spare a battery); 0: no cap; headless runs are never capped"),
    platform::settings::boolKey("app.fullscreen", false, "a full-screen window (the options menu's; --fullscreen for one run)"),
};
}  // namespace

void registerAllComponents() {
    // A function-local static is initialised once, even with several threads calling, so the
    // lambda runs on the first call and later calls return at once. The value itself is unused; a
    // new module's registration goes inside the lambda, after those it depends on.
    static const bool done = [] {
        platform::registerSceneComponents();
        platform::registerPhysicsComponents();
        registerGameLayers();
        platform::registerNavComponents();
        platform::registerRenderComponents();
        platform::registerUiComponents();
        platform::registerAudioComponents();
        platform::registerVehicleComponents();
        platform::adsdk::registerAdsdkComponents();
        registerGameComponents();
        registerTrafficComponents();
        registerWorldComponents();
        registerAdsComponents();
        crosspromo::registerCrossPromoComponents();
        return true;
    }();
    (void)done;
}

// Unlike the function above, this has no once-only guard, so each direct call registers again. The
// strings are the names other code uses: OptionsMenu's buttons, for one, address their target
// component as "OptionsMenu", so a changed string here must be changed there too.
void registerGameComponents() {
    platform::registerComponent<GameManager>("GameManager");
    platform::registerComponent<MainMenu_handler>("MainMenu_handler");
    platform::registerComponent<Booster>("Booster");
    platform::registerComponent<WaterZone>("WaterZone");
    platform::registerComponent<CoinPickup>("CoinPickup");
    platform::registerComponent<ClearOfBanner>("ClearOfBanner");
    platform::registerComponent<GarageCarInfo>("GarageCarInfo");
    platform::registerComponent<OptionsMenu>("OptionsMenu");
}

}  // namespace game
