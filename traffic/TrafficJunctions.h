// Junction turns: the way a car at the end of its lane takes. The car draws its link
// once, on reaching the end, and waits only for that lane. At junction paths with
// conflict tables, turns are taken with the crossing traffic: per path, since when the
// car at the end of the lane feeding it has asked for it, and the movement pass in which
// it last asked. A car that has waited kTurnAfter seconds or more, and could go now but
// for crossing traffic, holds back the cars that came after it on the paths that cross,
// merge with or share a start with its own (a stream on one path cannot keep a car on a
// crossing path, or one bound for the same exit, waiting for good); a car that has waited
// kRedrawAfter seconds for its path takes another turn that would take it now.
//
// Calls the blockage rules and the lane data below it. Internal to traffic/; no
// stability promise.
#pragma once

#include "traffic/TrafficBlockage.h"

#include <cstdint>
#include <vector>

namespace traffic {

struct PathWait {
    double since = 0;
    uint64_t askedInPass = 0;   // 0: nobody waits
};

// The turn-taking state of the active map; the manager owns it.
struct JunctionTurns {
    static constexpr double kTurnAfter = 3.0;
    static constexpr double kRedrawAfter = 1.0;
    static constexpr uint32_t kNoTurnSlot = UINT32_MAX;

    std::vector<PathWait> wait;
    std::vector<uint32_t> base;   // per road: its first slot in `wait`
    // Per lane in visit order: its slot in `wait` when it takes turns, else kNoTurnSlot
    // (read densely, so a car waiting for a path reads no record of it or of its road
    // until the paths that hold it back are clear).
    std::vector<uint32_t> turnSlot;
    double clock = 0;             // step time of the movement passes run on the active map
    uint64_t passNo = 1;

    // After LaneOrder::Build: a slot for every lane of every junction of `map`.
    void Build(const MapTrafficData& map, const LaneOrder& lanes);
    // A movement pass of `dt` seconds starts.
    void StartPass(float dt) {
        ++passNo;
        clock += dt;
    }
    // The slot of lane `lane` (by index) when it is a junction path that takes turns: one
    // that waits for a clear junction and has a conflict table. Others have none.
    PathWait* TurnWaitAt(uint32_t lane) { return turnSlot[lane] != kNoTurnSlot ? &wait[turnSlot[lane]] : nullptr; }
    // The slot of lane `lane` of road `road` of the active map, or nullptr.
    PathWait* WaitAt(size_t road, size_t lane);

    // The link (index into lane.JointLanes) the car of `e` at the end of `lane` takes now,
    // or -1 while it waits; v.NextLink holds the drawn link meanwhile.
    int32_t LinkToTakeNow(const BlockageRules& rules, const TrafficLaneData& lane, const AIVehicleLaneData& e,
                          VehicleHotState& v);
    // The join a car at the end of its lane asks for, of lane `next` of the active map (by
    // its index): CanJoin's road-change form, and at a junction path that takes turns,
    // turns taken with the crossing traffic.
    bool JoinAtLaneEnd(const BlockageRules& rules, uint32_t next, const AIVehicleLaneData& car);

private:
    bool PathTakesCarNow(const BlockageRules& rules, const TrafficLaneData& path, const AIVehicleLaneData& car,
                         double since);
    bool AnOlderCarWaitsToCross(const BlockageRules& rules, const TrafficRoadData& road, const TrafficLaneData& path,
                                double since);
};

}  // namespace traffic
