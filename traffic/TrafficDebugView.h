// The traffic debug view's drawing (see TrafficDebugView.cpp); the manager's
// DebugView switches it on and off.
#pragma once

namespace traffic {

// Adds the view's overlay pass to the current renderer (once per renderer; nothing headless).
void installDebugView();

}  // namespace traffic
