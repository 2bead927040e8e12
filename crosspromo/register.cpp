/*
 * Ties the platform's component registry to the three cross-promotion classes, each under a string
 * equal to its class name.
 */
#include "crosspromo/register.h"

#include "crosspromo/CPX_Handler.h"
#include "crosspromo/CPX_Manager.h"
#include "crosspromo/JarLoader.h"

namespace crosspromo {

void registerCrossPromoComponents() {
    platform::registerComponent<CPX_Manager>("CPX_Manager");
    platform::registerComponent<CPX_Handler>("CPX_Handler");
    platform::registerComponent<JarLoader>("JarLoader");
}

}  // namespace crosspromo
