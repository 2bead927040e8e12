// Registers the advert behaviours (AdmobManager, AdsPersonlize, AdmobTestCall).
#pragma once

namespace game {
void registerAdsComponents();
}
