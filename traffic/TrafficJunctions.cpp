// Junction turns (see TrafficJunctions.h): the link a car at the end of its lane draws and
// when it may take it, with turns taken at generated junctions. Calls the blockage rules
// and the lane data only.
#include "traffic/TrafficJunctions.h"

#include "platform/core/random.h"

using namespace platform;

namespace traffic {

void JunctionTurns::Build(const MapTrafficData& map, const LaneOrder& lanes) {
    base.assign(map.RoadData.size(), 0);
    size_t slots = 0;
    for (size_t r = 0; r < map.RoadData.size(); ++r) {
        base[r] = uint32_t(slots);
        if (map.RoadData[r].IntersectionID >= 0) slots += map.RoadData[r].Lanes.size();
    }
    wait.assign(slots, PathWait{});
    turnSlot.assign(lanes.count.size(), kNoTurnSlot);
    for (size_t r = 0; r < map.RoadData.size() && r + 1 < lanes.roadFirst.size(); ++r) {
        const TrafficRoadData& road = map.RoadData[r];
        if (road.IntersectionID < 0) continue;
        for (size_t i = 0; i < road.Lanes.size(); ++i)
            if (road.Lanes[i].WaitForClearIntersection && !road.Lanes[i].ConflictLanes.empty())
                turnSlot[lanes.roadFirst[r] + i] = base[r] + uint32_t(i);
    }
}

[[gnu::hot]] PathWait* JunctionTurns::WaitAt(size_t road, size_t lane) {
    if (road >= base.size()) return nullptr;
    const size_t i = base[road] + lane;
    return i < wait.size() ? &wait[i] : nullptr;
}

// The car draws its way on once, on reaching the end, and waits only for that lane:
// waiting for every link to accept (though it takes one) let a full street behind an
// unused turn hold the car, and cycles of such waits locked whole districts. At a
// generated junction a car that has waited kRedrawAfter seconds for its path takes
// another turn if one would take it now (drawn among those with the same random source),
// as a driver would: a ring of full streets whose head cars all wait for the next street
// of the ring is undone so.
[[gnu::hot]] int32_t JunctionTurns::LinkToTakeNow(const BlockageRules& rules, const TrafficLaneData& lane,
                                     const AIVehicleLaneData& e, VehicleHotState& v) {
    if (v.NextLink < 0 || v.NextLink >= lane.JointLaneCount) v.NextLink = int8_t(random::range(0, lane.JointLaneCount));
    const int32_t k = v.NextLink;
    const uint32_t drawn = rules.lanes.links[lane.LinkOffset + uint32_t(k)];   // the pass's lanes are the active map's
    if (JoinAtLaneEnd(rules, drawn, e)) {
        v.NextLink = -1;
        return k;
    }
    PathWait* w = lane.JointLaneCount > 1 ? TurnWaitAt(drawn) : nullptr;
    if (!w || w->askedInPass != passNo || clock - w->since < kRedrawAfter) return -1;
    int32_t open[8];
    int32_t n = 0;
    for (int32_t j = 0; j < lane.JointLaneCount && n < 8; ++j)
        if (j != k && PathTakesCarNow(rules, LinkedLane(*rules.map, rules.lanes, lane, size_t(j)), e, w->since))
            open[n++] = j;
    if (n == 0) return -1;
    *w = PathWait{};
    v.NextLink = -1;
    return open[n == 1 ? 0 : random::range(0, n)];
}

// As JoinAtLaneEnd would answer for a car that has waited since `since`, without noting
// anything: for a junction path with a conflict table only.
[[gnu::hot]] bool JunctionTurns::PathTakesCarNow(const BlockageRules& rules, const TrafficLaneData& path,
                                    const AIVehicleLaneData& car, double since) {
    const TrafficRoadData& road = rules.map->RoadData[size_t(path.RoadID)];
    if (road.IntersectionID < 0 || !path.WaitForClearIntersection || path.ConflictLanes.empty()) return false;
    return !road.RoadClosed && rules.CrossingPathsClear(road, path) && rules.PathHasRoom(path, car, 0) &&
           !AnOlderCarWaitsToCross(rules, road, path, since);
}

// A car bound for a crossing path has waited kTurnAfter seconds or more, longer than the
// one asking (which waits since `since`), and could go now but for the crossing traffic:
// it goes first. Slots not asked in this pass or the last are stale (their car left, was
// struck or drew another way).
[[gnu::hot]] bool JunctionTurns::AnOlderCarWaitsToCross(const BlockageRules& rules, const TrafficRoadData& road,
                                           const TrafficLaneData& path, double since) {
    for (const int32_t c : path.ConflictLanes) {
        if (c < 0 || size_t(c) >= road.Lanes.size()) continue;
        const TrafficLaneData& other = road.Lanes[size_t(c)];
        if (&other == &path) continue;
        // The slot by the road's place and the lane's: the lane's record is read only
        // when the slot says its car has waited long enough.
        const PathWait* w = WaitAt(size_t(&road - rules.map->RoadData.data()), size_t(c));
        const bool fresh = w && w->askedInPass != 0 && w->askedInPass + 1 >= passNo;
        if (fresh && w->since < since && clock - w->since >= kTurnAfter &&
            rules.PathHasRoom(other, AIVehicleLaneData(-1), 0))
            return true;
    }
    return false;
}

[[gnu::hot]] bool JunctionTurns::JoinAtLaneEnd(const BlockageRules& rules, uint32_t next, const AIVehicleLaneData& car) {
    PathWait* w = TurnWaitAt(next);
    if (!w) return rules.CanJoin(*rules.lanes.lane[next], car, 0, true);
    if (w->askedInPass + 1 < passNo) w->since = clock;
    w->askedInPass = passNo;
    // The paths that hold this one back first: most waiting cars wait for them, and
    // they are read from the dense counts.
    if (!rules.lanes.HoldListClear(next)) return false;
    const TrafficLaneData& path = *rules.lanes.lane[next];
    const TrafficRoadData& road = rules.map->RoadData[size_t(path.RoadID)];
    if (road.RoadClosed || !rules.PathHasRoom(path, car, 0) || AnOlderCarWaitsToCross(rules, road, path, w->since))
        return false;
    *w = PathWait{};
    return true;
}

}  // namespace traffic
