// The persisted keys the advert manager and the consent panel own. The game's
// own keys are in game/keys.h, which lists these beside them.
#pragma once

namespace ads::keys {

inline constexpr const char* kAdForCar = "AdForCar";             // int flag: a finished video pays the car reward
inline constexpr const char* kAdForFuel = "AdForFuel";           // int flag: a finished video pays the fuel reward
inline constexpr const char* kNpa = "npa";                       // int: 1 = non-personalised adverts
inline constexpr const char* kPolicyCheck = "PolicyCheck";       // int: the consent panel was answered
inline constexpr const char* kYesPrivacy = "yesprivacy";         // int: consent given, banners may load at start

}  // namespace ads::keys
