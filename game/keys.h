// Every key the game keeps in the persisted store (platform/storage/prefs.h),
// with the default its readers pass. The behaviours read and write the store
// directly at the moment of use; these names only keep the spelling in one
// place.
#pragma once

#include "ads/keys.h"
#include "crosspromo/keys.h"

#include <string>

namespace game::keys {

inline constexpr const char* kCash = "Cash";                     // int, default 100
inline constexpr int kCashDefault = 100;
inline constexpr const char* kPlayerNo = "PlayerNo";             // int, default 0
inline constexpr const char* kTotalVideosWatched = "TotalVideosWatched";  // int, default 0
inline constexpr const char* kSound = "Sound";                   // int, default 1; 1 = on, anything else off
inline constexpr int kSoundDefault = 1;
inline constexpr const char* kBigAir = "BigAir";                 // float, default 0
inline constexpr const char* kHighJump = "HighJump";             // float, default 0
inline constexpr const char* kHome = "home";                     // int, read without default
inline constexpr const char* kOnClick = "ONCLICK";               // int flag, read without default
inline constexpr const char* kFuelTank = "FuelTank";             // int, written only
// The advert and consent keys belong to ads/ (ads/keys.h); listed here so the
// whole table reads in one place.
using ads::keys::kAdForCar;
using ads::keys::kAdForFuel;
using ads::keys::kNpa;
using ads::keys::kPolicyCheck;
using ads::keys::kYesPrivacy;

// Unlock flag of a garage car: "buyCar" + (index + 1), so index 1 -> "buyCar2".
inline std::string buyCar(int carIndex) { return "buyCar" + std::to_string(carIndex + 1); }

// Cross-promotion rotation of screen 1..5: "CPX_ADSlot_0".."CPX_ADSlot_4", int, default 0
// (crosspromo/keys.h, written by the cross-promotion manager).
using crosspromo::keys::adSlot;

}  // namespace game::keys
