// Built while the scene module is not part of the build: no component to register.
#include "platform/nav/nav.h"

namespace platform {
void registerNavComponents() {}
}  // namespace platform
