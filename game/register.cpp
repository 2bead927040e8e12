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
#include "game/WaterZone.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/nav/nav.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"
#include "traffic/register.h"
#include "world/register.h"

namespace game {

void registerAllComponents() {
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

void registerGameComponents() {
    platform::registerComponent<GameManager>("GameManager");
    platform::registerComponent<MainMenu_handler>("MainMenu_handler");
    platform::registerComponent<Booster>("Booster");
    platform::registerComponent<WaterZone>("WaterZone");
    platform::registerComponent<CoinPickup>("CoinPickup");
    platform::registerComponent<ClearOfBanner>("ClearOfBanner");
    platform::registerComponent<GarageCarInfo>("GarageCarInfo");
}

}  // namespace game
