// Registers the cross-promotion behaviours (CPX_Manager, CPX_Handler, JarLoader).
#pragma once

namespace crosspromo {
void registerCrossPromoComponents();
}
