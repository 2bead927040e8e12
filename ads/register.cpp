/*
 * Binds each advert class to the string name the platform knows it by, so these strings must stay
 * stable.
 */
#include "ads/register.h"

#include "ads/AdmobManager.h"
#include "ads/AdmobTestCall.h"
#include "ads/AdsPersonlize.h"

namespace game {
void registerAdsComponents() {
    platform::registerComponent<AdmobManager>("AdmobManager");
    platform::registerComponent<AdsPersonlize>("AdsPersonlize");
    platform::registerComponent<AdmobTestCall>("AdmobTestCall");
}
}  // namespace game
