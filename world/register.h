// Registers the world behaviours (sirens, props and their registry) with the
// component registry. Call once at start-up, after the platform modules' own
// register functions.
#pragma once

namespace game {
void registerWorldComponents();
}
