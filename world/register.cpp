/*
 * Ties each world behaviour type to a string name in the platform's component registry.
 */
#include "world/register.h"

#include "world/BodyPaint.h"
#include "world/CarDriverHandler.h"
#include "world/LimitRenderDistance.h"
#include "world/StreetLamps.h"
#include "world/UnfreezeManager.h"
#include "world/policeSirens.h"

namespace game {

void registerWorldComponents() {
    // The name is a literal separate from the type, so renaming a class leaves its registered name
    // as it was.
    platform::registerComponent<policeSirens>("policeSirens");
    platform::registerComponent<UnfreezeManager>("UnfreezeManager");
    platform::registerComponent<UnfreezeOnCollision>("UnfreezeOnCollision");
    platform::registerComponent<LimitRenderDistance>("LimitRenderDistance");
    // Declared in LimitRenderDistance.h, not in a header of its own.
    platform::registerComponent<rotate>("rotate");
    platform::registerComponent<BodyPaint>("BodyPaint");
    platform::registerComponent<CarDriverHandler>("CarDriverHandler");
    platform::registerComponent<StreetLamps>("StreetLamps");
}

}  // namespace game
