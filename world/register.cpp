#include "world/register.h"

#include "world/UnfreezeManager.h"
#include "world/policeSirens.h"

namespace game {

void registerWorldComponents() {
    platform::registerComponent<policeSirens>("policeSirens");
    platform::registerComponent<UnfreezeManager>("UnfreezeManager");
    platform::registerComponent<UnfreezeOnCollision>("UnfreezeOnCollision");
}

}  // namespace game
