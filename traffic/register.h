// Registers the traffic and AI vehicle component types (TrafficLaneManager,
// LaneBezierHandler, VehicleRefData, AICarHandler). Call once at start-up.
#pragma once

namespace game {
void registerTrafficComponents();
}
