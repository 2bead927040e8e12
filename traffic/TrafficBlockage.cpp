// Blockage (see TrafficBlockage.h): the rules beyond a lane's own window, the stretch past
// its end, the player and siren tests, and whether a lane, road or junction path takes a
// car. Calls the lane data only.
#include "traffic/TrafficBlockage.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace traffic {

BlockageRules::BlockageType BlockageRules::FollowingLanesStartByLinks(const TrafficLaneData& lane) const {
    for (size_t k = 0; k < lane.JointLanes.size(); ++k) {
        const TrafficLaneData& N = LinkedLane(*map, lanes, lane, k);
        const BlockageType c = Window(N, -1, spacing / N.CurveLength);
        if (c != BlockageType::None) return c;
    }
    return BlockageType::None;
}

[[gnu::hot]] BlockageRules::BlockageType BlockageRules::InProgress(const TrafficLaneData& lane, float minProgress, int32_t mode,
                                                             float distanceMultiplier) const {
    const LaneCurveCache& c = lane.Curve;
    const float maxProgress = minProgress + spacing / lane.CurveLength * distanceMultiplier;
    const BlockageType b = Window(lane, minProgress, maxProgress);
    if (b != BlockageType::None) return b;
    if (mode > 1) return BlockageType::None;

    bool linksChecked = false;
    bool haveWindow = false;
    Vec2 A, B, fA, rA, fB, rB;
    for (const MonitoredPoint& T : watch.points) {
        // The following lanes' first spacing (the same answer for every monitored point).
        if (maxProgress >= 1 && !linksChecked) {
            linksChecked = true;
            const BlockageType cb = FollowingLanesStart(lane);
            if (cb != BlockageType::None) return cb;
        }
        if (mode == 1 || !T.valid) continue;

        if (!haveWindow) {
            haveWindow = true;
            A = xz(c.position(minProgress, true));
            B = xz(c.position(maxProgress, true));
            const int ia = LaneCurveCache::dirIndex(minProgress);
            const int ib = LaneCurveCache::dirIndex(maxProgress);
            fA = c.Fwd(size_t(ia));
            rA = c.Right(size_t(ia));
            fB = c.Fwd(size_t(ib));
            rB = c.Right(size_t(ib));
        }
        const Vec2 P = xz(T.pos);
        const float W = kLaneWidth;
        if (dot2(fA, normalise2(P - A)) < 0) continue;
        if (dot2(fB * -1.0f, normalise2(P - B)) < 0) continue;
        if (dot2(rA, normalise2(P - (A - rA * W))) >= 0 && dot2(rA * -1.0f, normalise2(P - (A + rA * W))) >= 0)
            return BlockageType::Player;
        if (dot2(rB, normalise2(P - (B - rB * W))) >= 0 && dot2(rB * -1.0f, normalise2(P - (B + rB * W))) >= 0)
            return BlockageType::Player;
    }
    return BlockageType::None;
}

[[gnu::hot]] bool BlockageRules::SirenBehind(const TrafficLaneData& lane, const AIVehicleLaneData& e,
                                       platform::Vec3 carPos) const {
    if (!watch.siren.on) return false;
    const Vec2 f = lane.Curve.Fwd(size_t(LaneCurveCache::dirIndex(e.VehicleProgress)));
    const float fl = std::sqrt(dot2(f, f));
    if (fl <= 1e-5f) return false;
    const Vec2 fn{f.x / fl, f.y / fl};
    const Vec2 d = xz(watch.siren.pos) - xz(carPos);
    const float along = dot2(d, fn);
    const float side = std::fabs(d.x * fn.y - d.y * fn.x);
    return along < 0 && along >= -kSirenYieldDistance && side <= kLaneWidth && dot2(watch.siren.fwd, fn) > 0.5f;
}

[[gnu::hot]] bool BlockageRules::CanJoin(const TrafficLaneData& newLane, const AIVehicleLaneData& car, float carDistance,
                                   bool roadChange) const {
    if (!roadChange) {
        // The stretch from two spacings to one spacing behind the car, and (so the car never
        // lands on one already there) from one spacing behind to one ahead.
        const float p = car.VehicleProgress;
        if (InProgress(newLane, p - 2 * carDistance, car.CalculationMode, 1) != BlockageType::None) return false;
        return Window(newLane, p - carDistance - 1e-6f, p + carDistance) == BlockageType::None;
    }
    if (newLane.RoadID < 0 || size_t(newLane.RoadID) >= map->RoadData.size()) return false;
    const TrafficRoadData& road = map->RoadData[size_t(newLane.RoadID)];
    if (road.RoadClosed) return false;
    if (road.IntersectionID < 0) {
        // A car standing at exactly progress 0 (one that joined and stopped there) holds
        // the lane's start too; the window alone leaves it out and the next car would land on it.
        if (Window(newLane, -1, 1e-6f) != BlockageType::None) return false;
        const BlockageType r = InProgress(newLane, 0, 0, 1);
        return r == BlockageType::None || r == BlockageType::PlayerSiren;
    }
    const size_t n = std::min(road.Lanes.size(), size_t(road.LaneCount < 0 ? 0 : road.LaneCount));
    if (newLane.WaitForClearIntersection) {
        if (newLane.ConflictLanes.empty()) {
            for (size_t i = 0; i < n; ++i) {
                const TrafficLaneData& l = road.Lanes[i];
                if (&l == &newLane || !LaneOccupied(*map, lanes, road, i)) continue;
                if (!l.DontWaitForThisLane) return false;
            }
            return PathHasRoom(newLane, car, carDistance);
        }
        return CrossingPathsClear(road, newLane) && PathHasRoom(newLane, car, carDistance);
    }
    if (newLane.DontWaitForThisLane) return true;
    for (size_t i = 0; i < n; ++i)
        if (LaneOccupied(*map, lanes, road, i) && road.Lanes[i].WaitForClearIntersection) return false;
    return true;
}

[[gnu::hot]] bool BlockageRules::CrossingPathsClear(const TrafficRoadData& road, const TrafficLaneData& path) const {
    // A path of the active map asks its list of the lanes that can hold it back.
    const size_t r = size_t(&road - map->RoadData.data());
    const size_t i = size_t(path.LaneIndex);
    if (path.LaneIndex >= 0 && i + 1 < lanes.holdStart.size() && size_t(path.RoadID) == r)
        return lanes.HoldListClear(uint32_t(i));
    const size_t n = std::min(road.Lanes.size(), size_t(road.LaneCount < 0 ? 0 : road.LaneCount));
    for (const int32_t c : path.ConflictLanes) {
        if (c < 0 || size_t(c) >= n) continue;
        const TrafficLaneData& l = road.Lanes[size_t(c)];
        if (&l != &path && LaneOccupied(*map, lanes, road, size_t(c)) && !l.DontWaitForThisLane) return false;
    }
    return true;
}

[[gnu::hot]] bool BlockageRules::PathHasRoom(const TrafficLaneData& path, const AIVehicleLaneData& car,
                                       float carDistance) const {
    if (!path.ConflictLanes.empty() && Window(path, -1, spacing / path.CurveLength) != BlockageType::None) return false;
    // Don't block the box: a car that could not leave would stop inside the junction
    // and hold every path through it, and the cars it waits on in turn.
    // The exit is asked as the car will ask it at the path's end (for a short exit that
    // takes in the lanes after it); an exit inside another junction needs its first spacing.
    // The cars already on the path will take the exit first: it must have room for them
    // and this one, a spacing each (else a follower stops inside the junction).
    const float room = spacing * float(path.ActiveAIVehicles.size() + 1);
    for (size_t k = 0; k < path.JointLanes.size(); ++k) {
        const TrafficLaneData& exit = LinkedLane(*map, lanes, path, k);
        const bool ordinary = map->RoadData[size_t(exit.RoadID)].IntersectionID < 0;
        if (ordinary ? !CanJoin(exit, car, carDistance, true)
                     : Window(exit, -1, spacing / exit.CurveLength) != BlockageType::None)
            return false;
        if (!path.ActiveAIVehicles.empty() && Window(exit, -1, room / exit.CurveLength) != BlockageType::None)
            return false;
    }
    return true;
}

// A spawn's window reaches `metres` back past the start of its lane: a car within that
// stretch of the end of a lane leading into it would stand on the new car (the window
// alone looks forward into the next lanes only, so cars spawned at the start of a lane
// stood on cars waiting at the end of the lane before).
bool BlockageRules::LanesBeforeHoldCarNear(const TrafficLaneData& lane, float metres) const {
    const size_t i = LaneIndexOf(map, lanes, lane);
    if (i == SIZE_MAX || i + 1 >= lanes.incomingStart.size()) return false;
    for (uint32_t k = lanes.incomingStart[i]; k < lanes.incomingStart[i + 1]; ++k) {
        const TrafficLaneData& before = *lanes.incoming[k];
        if (Window(before, 1 - metres / before.CurveLength, 2) != BlockageType::None) return true;
    }
    return false;
}

}  // namespace traffic
