/*
 * Registers four component types by name; a repeat call changes nothing, because finding the first
 * name in the registry is taken to mean that all four are there.
 */
#include "traffic/register.h"

#include "ai_vehicle/AICarHandler.h"
#include "traffic/LaneBezierHandler.h"
#include "traffic/TrafficLaneManager.h"
#include "traffic/VehicleRefData.h"

namespace game {
void registerTrafficComponents() {
    if (platform::components::find("TrafficLaneManager")) return;
    platform::registerComponent<TrafficLaneManager>("TrafficLaneManager");
    platform::registerComponent<LaneBezierHandler>("LaneBezierHandler");
    platform::registerComponent<VehicleRefData>("VehicleRefData");
    platform::registerComponent<AICarHandler>("AICarHandler");
}
}  // namespace game
