// Blockage: whether a car may go on. The cars in the stretch of a lane ahead of it and
// at the start of the lanes after it; for the near cars (modes 0-1) the monitored
// points (the player) in that stretch, and the player's siren closing from behind;
// whether a lane, a road or a junction path will take a car (lane changes, joins at
// lane ends, spawns). Questions only: nothing here moves a car or notes anything.
//
// Calls the lane data below it. The window of a lane and the far cars' check are defined
// here, inline: the movement pass asks them for nearly every car in every step and folds
// them into its loop. Internal to traffic/; no stability promise.
#pragma once

#include "traffic/TrafficLanes.h"

namespace traffic {

// Made by the manager for one pass or one call; no car is added while it is in use.
struct BlockageRules {
    using BlockageType = TrafficTypes::BlockageType;

    const MapTrafficData* map;                  // the active map (null: none)
    const LaneOrder& lanes;
    const std::vector<VehicleHotState>& hot;    // the cars' dense state, by vehicle id
    const Watch& watch;
    float spacing;                              // DistanceBetweenVehicles, metres
    bool stopForOffRoadCars;                    // StopForOffRoadCars

    // The first car with a progress strictly inside (min, max) of `lane`: Player when that
    // car last stopped for the player, else AI; None when there is none.
    BlockageType Window(const TrafficLaneData& lane, float minProgress, float maxProgress) const;
    // The check of a far car (modes 2 and 3) whose entry is on `lane` at `progress`: its own
    // lane's window of one spacing (a share of the lane), and the start of the lanes after it
    // once the window reaches the end.
    BlockageType FarCar(const TrafficLaneData& lane, float progress, float spacingShare) const;
    // The first spacing of each lane after `lane`, in link order: the first blockage found.
    // A lane of the active map reads its links from the flat array and passes an empty
    // following lane on its dense count (inline: far cars near their lane's end ask it in
    // every step); any other lane goes by its links' road and lane.
    BlockageType FollowingLanesStart(const TrafficLaneData& lane) const;
    BlockageType FollowingLanesStartByLinks(const TrafficLaneData& lane) const;
    // The window of distanceMultiplier spacings from minProgress on `lane` and, past its end, the
    // next lanes' starts; for mode 0 also the monitored points inside that stretch.
    BlockageType InProgress(const TrafficLaneData& lane, float minProgress, int32_t mode, float distanceMultiplier) const;
    // The player's siren stands on the car's lane (within kLaneWidth of its centre line),
    // behind it by at most kSirenYieldDistance, heading the same way.
    bool SirenBehind(const TrafficLaneData& lane, const AIVehicleLaneData& e, platform::Vec3 carPos) const;
    // Whether `newLane` takes `car`: beside it (a lane change) or, roadChange, at its start
    // (a join at a lane end: closed roads, junction paths that wait for a clear junction).
    // carDistance: one spacing as a share of newLane.
    bool CanJoin(const TrafficLaneData& newLane, const AIVehicleLaneData& car, float carDistance, bool roadChange) const;
    // The paths of the junction `road` that cross, merge with or share a start with `path`
    // (its conflict table) hold no car; don't-wait paths never hold anyone back.
    bool CrossingPathsClear(const TrafficRoadData& road, const TrafficLaneData& path) const;
    // A wait-for-clear path takes one more car: with a conflict table, a car follows one
    // spacing behind the last that entered; and the exit has room for it and the cars ahead
    // of it on the path.
    bool PathHasRoom(const TrafficLaneData& path, const AIVehicleLaneData& car, float carDistance) const;
    // A car within `metres` of the end of a lane leading into `lane` (the spawn's look
    // behind the start of its lane).
    bool LanesBeforeHoldCarNear(const TrafficLaneData& lane, float metres) const;
};

// ---------------------------------------------------------------- the rules

inline BlockageRules::BlockageType BlockageRules::Window(const TrafficLaneData& lane, float minProgress,
                                                         float maxProgress) const {
    for (const AIVehicleLaneData& e : lane.ActiveAIVehicles) {
        if (e.VehicleProgress > minProgress && e.VehicleProgress < maxProgress &&
            (stopForOffRoadCars || hot[size_t(e.VehicleID)].IsOnRoad))
            return e.LastBlockageReason == BlockageType::Player ? BlockageType::Player : BlockageType::AI;
    }
    return BlockageType::None;
}

inline BlockageRules::BlockageType BlockageRules::FollowingLanesStart(const TrafficLaneData& lane) const {
    if (lane.LaneIndex < 0) return FollowingLanesStartByLinks(lane);
    const uint32_t* link = lanes.links.data() + lane.LinkOffset;
    for (int32_t k = 0; k < lane.JointLaneCount; ++k) {
        if (lanes.count[link[k]] == 0) continue;
        const TrafficLaneData& N = *lanes.lane[link[k]];
        const BlockageType c = Window(N, -1, spacing / N.CurveLength);
        if (c != BlockageType::None) return c;
    }
    return BlockageType::None;
}

// Near cars look past the end of their lane into the first spacing of every lane after
// it; far cars once looked at their own lane only, so one drove up to the end of its lane
// onto a car that had just started the next (a pair on one spot in most samples of every
// run, bodies drawn on top of each other as the player came near). They now look past the
// end too; only the player test stays the near cars' own.
inline BlockageRules::BlockageType BlockageRules::FarCar(const TrafficLaneData& lane, float progress,
                                                         float spacingShare) const {
    // The car's own entry, at exactly `progress`, never counts: on a lane it has to itself
    // the window holds nothing.
    const BlockageType b =
        lane.ActiveAIVehicles.size() > 1 ? Window(lane, progress, progress + spacingShare) : BlockageType::None;
    if (b != BlockageType::None || progress + spacingShare < 1) return b;
    return FollowingLanesStart(lane);
}

}  // namespace traffic
