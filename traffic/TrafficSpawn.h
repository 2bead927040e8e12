// Spawning: a new car on a lane of the active map, at a random place where it stands
// clear of the cars ahead of it on its lane, in the first spacing of the lanes after it
// and at the end of the lanes leading in, and away from the monitored points; the spawn
// loops of the game's set-up and of the console; afterwards the pass memory on huge pages.
//
// Calls the modes, the blockage rules and the lane data below it (and the AI car's
// Setup). Internal to traffic/; no stability promise.
#pragma once

#include "traffic/StableArray.h"
#include "traffic/TrafficBlockage.h"
#include "traffic/TrafficModes.h"

#include <string>
#include <vector>

namespace traffic {

// Spawn refusals, logged once a frame per distinct line: a spawn loop over a map or
// template set that cannot work writes one line, not thousands.
struct SpawnRefusals {
    int frame = -1;
    std::vector<std::string> thisFrame;
    void Error(const std::string& line);
};

// Made by the manager for one spawn or one spawn loop.
struct Spawner {
    MapTrafficData* map;                               // the active map (null: none)
    const std::vector<VehicleTrafficData>& templates;  // CarTemplates
    StableArray<VehicleTrafficData>& cars;             // CarObjects
    std::vector<VehicleHotState>& hot;                 // the cars' dense state, by vehicle id
    int32_t& total;                                    // TotalAIVehicles
    LaneOrder& lanes;
    Watch& watch;
    const BlockageRules& blocks;
    ModeRules& modes;
    float spacing;                                     // DistanceBetweenVehicles, metres
    float averagePlayerMass;                           // AveragePlayerMass
    AICarHost& host;                                   // handed to each new car's controller
    SpawnRefusals& refusals;

    // SpawnRandomTrafficVehicle: forceRoad and forceLane < 0 are drawn at random.
    void SpawnRandom(int32_t forceRoad, int32_t forceLane);
    // SpawnTrafficUntil: spawns until `wanted` cars or `maxAttempts` attempts, logs the
    // count placed, puts the pass memory on huge pages and returns the count.
    int32_t SpawnUntil(int32_t wanted, int32_t maxAttempts);
    // SpawnTrafficCount: up to `wanted` cars, bounded (with an error line) by LaneRoom.
    void SpawnCount(int32_t wanted);

private:
    // The random place of a new car, and whether it may stand there.
    bool PickPlace(int32_t forceRoad, int32_t forceLane, TrafficLaneData*& lane, float& progress);
    // A car from a random template at progress p of `lane`, set up for its mode.
    void AddCar(TrafficLaneData& lane, float p);
};

// The cars the ordinary lanes of `map` hold at `spacing` metres apart.
int64_t LaneRoom(const MapTrafficData* map, float spacing);
// The memory the movement pass walks every frame for every car (the lane records and
// the dense arrays) on huge pages where the system gives them.
void BackPassMemoryWithHugePages(const MapTrafficData* map, const LaneOrder& lanes,
                                 const std::vector<VehicleHotState>& hot);

}  // namespace traffic
