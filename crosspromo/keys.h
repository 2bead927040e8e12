// The persisted keys of the cross-promotion manager (the store is
// platform/storage/prefs.h). game/keys.h includes this, so the game's table of
// keys stays whole.
#pragma once

#include <string>

namespace crosspromo::keys {

// Rotation position of one menu screen: "CPX_ADSlot_" + (screen - 1), so screen 1
// gives "CPX_ADSlot_0". Integer, default 0; written only for screens 1 to 5 whose
// isAd flag is set.
inline constexpr const char* kAdSlotPrefix = "CPX_ADSlot_";
inline std::string adSlot(int screen) { return kAdSlotPrefix + std::to_string(screen - 1); }

}  // namespace crosspromo::keys
