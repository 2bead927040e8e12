// Lane data (see TrafficLanes.h): the lane order made when a map is activated, the map's
// checks and curve caches, the monitored points read as a pass starts. The ground floor:
// it calls no other traffic rule.
#include "traffic/TrafficLanes.h"

#include "platform/device/device.h"
#include "traffic/LaneBezierHandler.h"

#include <algorithm>

using namespace platform;

namespace traffic {

namespace {

// CheckMap and CacheCurves both measure with this value, so the length that passes the check is
// the length the lanes later run on.
constexpr int kLengthAccuracy = 10;

// A rotation has unit length, so four exact zeros mean a direction that was never filled in. The
// comparison is exact: a tiny but non-zero value passes.
bool isZero(Quat q) { return q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0; }

}  // namespace

// ---------------------------------------------------------------- monitored points

void Watch::Refresh() {
    // Cleared first, so a missing car or a silent siren leaves it off. In that case pos and fwd
    // keep their values from an earlier pass, and readers must test `on` before using them.
    siren.on = false;
    if (Transform* t = sirenCar->get())
        if (*sirenIsOn && (*sirenIsOn)()) {
            siren.pos = t->position();
            // A car pointing straight up or down has no direction across the ground, and
            // normalise2 then gives a zero vector rather than dividing by nearly zero.
            siren.fwd = normalise2(xz(t->rotation() * Vec3::forward()));
            siren.on = true;
        }
    points.clear();
    for (const Ref<Transform>& r : *monitored) {
        Transform* t = r.get();
        // A transform that is gone still gets a record, marked invalid, so point i stays the i-th
        // monitored transform.
        points.push_back(MonitoredPoint{t ? t->position() : Vec3::zero(), t != nullptr});
    }
}

// ---------------------------------------------------------------- the lane order

void LaneOrder::Build(MapTrafficData& map) {
    // The lists below are appended to, not reset, so an earlier order has to be dropped with
    // Unbind before this runs again.
    size_t laneTotal = 0;
    for (const TrafficRoadData& road : map.RoadData) laneTotal += road.Lanes.size();
    count.assign(laneTotal, 0);
    // One bit per lane, rounded up to whole words: 130 lanes give (130 + 63) / 64 = 3 words.
    occupied.assign((laneTotal + 63) / 64, 0);
    heapLanes.assign((laneTotal + 63) / 64, 0);
    // These are raw pointers into the three arrays, so the arrays get their final size first.
    // Resizing one while lanes are bound would leave the entry lists writing to freed memory.
    occupancy = LaneOccupancy{count.data(), occupied.data(), heapLanes.data()};
    lane.reserve(laneTotal);
    laneRoad.reserve(laneTotal);
    roadFirst.reserve(map.RoadData.size());
    for (size_t r = 0; r < map.RoadData.size(); ++r) {
        // Roads with 2, 0 and 3 lanes get first lanes 0, 2 and 2, and the closing entry is 5. A
        // road's lane count is therefore always the next entry minus its own, even when it is
        // empty.
        roadFirst.push_back(uint32_t(lane.size()));
        for (TrafficLaneData& l : map.RoadData[r].Lanes) {
            l.LaneIndex = int32_t(lane.size());
            l.ActiveAIVehicles.Bind(&occupancy, uint32_t(lane.size()));
            lane.push_back(&l);
            laneRoad.push_back(uint32_t(r));
        }
    }
    roadFirst.push_back(uint32_t(lane.size()));   // the end of the last road
    nearRoads.assign((map.RoadData.size() + 63) / 64, 0);
    // Needs roadFirst complete with its closing entry, from which it takes the number of roads,
    // and nearRoads already sized.
    MarkAllRoadsNear();
    // Each lane's conflict table as the lanes of the map that hold it back: those of its
    // road it names, other than itself, that wait for others (BlockageRules::CrossingPathsClear).
    holdStart.reserve(laneTotal + 1);
    for (size_t r = 0; r < map.RoadData.size(); ++r) {
        const TrafficRoadData& road = map.RoadData[r];
        const size_t n = std::min(road.Lanes.size(), size_t(road.LaneCount < 0 ? 0 : road.LaneCount));
        for (const TrafficLaneData& l : road.Lanes) {
            holdStart.push_back(uint32_t(hold.size()));
            for (const int32_t c : l.ConflictLanes) {
                if (c < 0 || size_t(c) >= n) continue;
                const TrafficLaneData& other = road.Lanes[size_t(c)];
                // Conflict tables number lanes within the road, the hold list across the map: lane
                // 2 of a road whose first lane is 5 is stored as 7.
                if (&other != &l && !other.DontWaitForThisLane) hold.push_back(roadFirst[r] + uint32_t(c));
            }
        }
    }
    // The closing entry lets HoldListClear read holdStart[i + 1] for the last lane too.
    holdStart.push_back(uint32_t(hold.size()));
    // A pass reads mostly the first line of each occupied lane's record; while those lines
    // for every lane fit in half of a core's cache they stay there from pass to pass, and
    // asking for them ahead is only work.
    lookAhead = uint64_t(laneTotal) * 64u > uint64_t(device::coreCacheBytes()) / 2u;
    // A separate walk, because a link may lead to a later road, whose lanes have their LaneIndex
    // only once the first walk is over. LaneAt does not check its indices, so the links must
    // already be known to be good.
    for (TrafficRoadData& road : map.RoadData)
        for (TrafficLaneData& l : road.Lanes) {
            l.LinkOffset = uint32_t(links.size());
            for (const JointLaneData& j : l.JointLanes) links.push_back(uint32_t(LaneAt(map, j).LaneIndex));
        }
}

// After Build: a lane's place in the map's order is its road's first lane plus its own.
void LaneOrder::BuildIncoming(const MapTrafficData& map) {
    // A counting sort by target lane: count the links into each lane, turn the counts into start
    // positions, then drop each source lane into its slot.
    const std::vector<uint32_t>& first = roadFirst;
    std::vector<uint32_t> n(first.back() + 1, 0);
    for (const TrafficRoadData& road : map.RoadData)
        for (const TrafficLaneData& l : road.Lanes)
            for (const JointLaneData& j : l.JointLanes) ++n[first[size_t(j.RoadID)] + uint32_t(j.LaneID)];
    incomingStart.assign(n.size(), 0);
    // Counts 2, 0, 1 and the spare 0 at the end become starts 0, 2, 2, 3, the last being the
    // total.
    for (size_t i = 1; i < n.size(); ++i) incomingStart[i] = incomingStart[i - 1] + n[i - 1];
    incoming.assign(incomingStart.back(), nullptr);
    // A copy serves as the write positions, so incomingStart still holds the starts after filling.
    // A lane with two links to the same target is listed twice there.
    std::vector<uint32_t> at(incomingStart.begin(), incomingStart.end());
    for (const TrafficRoadData& road : map.RoadData)
        for (const TrafficLaneData& l : road.Lanes)
            for (const JointLaneData& j : l.JointLanes)
                incoming[at[first[size_t(j.RoadID)] + uint32_t(j.LaneID)]++] = &l;
}

void LaneOrder::Unbind(MapTrafficData* last) {
    if (last)
        for (TrafficRoadData& road : last->RoadData)
            for (TrafficLaneData& l : road.Lanes) {
                // The lists let go of the occupancy record before the arrays behind it are cleared
                // below.
                l.ActiveAIVehicles.Bind(nullptr, 0);
                // With a negative index LinkedLane goes by the link's road and lane instead of the
                // flat array, which is emptied here.
                l.LaneIndex = -1;
                l.LinkOffset = 0;
            }
    lane.clear();
    laneRoad.clear();
    count.clear();
    occupied.clear();
    heapLanes.clear();
    occupancy = LaneOccupancy{};
    roadFirst.clear();
    links.clear();
    holdStart.clear();
    hold.clear();
    nearRoads.clear();
}

void LaneOrder::MarkAllRoadsNear() {
    // Bits past the last road must stay 0, or NextNearRoad would return a road that does not
    // exist. With 70 roads the second word gets only its bits 0 to 5.
    std::fill(nearRoads.begin(), nearRoads.end(), uint64_t(0));
    const size_t roads = roadFirst.empty() ? 0 : roadFirst.size() - 1;
    for (size_t r = 0; r < roads && r >> 6 < nearRoads.size(); ++r) nearRoads[r >> 6] |= uint64_t(1) << (r & 63);
}

size_t LaneIndexOf(const MapTrafficData* map, const LaneOrder& order, const TrafficLaneData& lane) {
    // roadFirst has one entry more than there are roads, so with 3 roads a RoadID of 3 is turned
    // away here.
    if (!map || lane.RoadID < 0 || size_t(lane.RoadID) + 1 >= order.roadFirst.size()) return SIZE_MAX;
    const TrafficRoadData& road = map->RoadData[size_t(lane.RoadID)];
    // The lane is recognised by its address, so a copy of a lane record gives SIZE_MAX even if its
    // ids match.
    if (&lane < road.Lanes.data() || &lane >= road.Lanes.data() + road.Lanes.size()) return SIZE_MAX;
    return order.roadFirst[size_t(lane.RoadID)] + size_t(&lane - road.Lanes.data());
}

// ---------------------------------------------------------------- activation

bool CheckMap(MapTrafficData& map, int32_t mapId, std::string& error) {
    const std::string where = "Traffic map " + std::to_string(mapId);
    if (map.RoadCount != int32_t(map.RoadData.size())) {
        error = where + ": RoadCount " + std::to_string(map.RoadCount) + " but " +
                   std::to_string(map.RoadData.size()) + " roads";
        return false;
    }
    for (size_t r = 0; r < map.RoadData.size(); ++r) {
        TrafficRoadData& road = map.RoadData[r];
        const std::string rw = where + ", road " + std::to_string(r);
        if (road.LaneCount != int32_t(road.Lanes.size())) {
            error = rw + ": LaneCount " + std::to_string(road.LaneCount) + " but " +
                       std::to_string(road.Lanes.size()) + " lanes";
            return false;
        }
        for (size_t l = 0; l < road.Lanes.size(); ++l) {
            TrafficLaneData& lane = road.Lanes[l];
            const std::string lw = rw + ", lane " + std::to_string(l);
            if (lane.RoadID != int32_t(r)) {
                error = lw + ": RoadID is " + std::to_string(lane.RoadID);
                return false;
            }
            if (lane.JointLaneCount != int32_t(lane.JointLanes.size())) {
                error = lw + ": JointLaneCount " + std::to_string(lane.JointLaneCount) + " but " +
                           std::to_string(lane.JointLanes.size()) + " links";
                return false;
            }
            for (const JointLaneData& j : lane.JointLanes) {
                // Tested against the target road's real lane list, since that road may come later
                // and its LaneCount may not have been checked yet.
                if (j.RoadID < 0 || size_t(j.RoadID) >= map.RoadData.size() || j.LaneID < 0 ||
                    size_t(j.LaneID) >= map.RoadData[size_t(j.RoadID)].Lanes.size()) {
                    error = lw + ": link to road " + std::to_string(j.RoadID) + " lane " +
                               std::to_string(j.LaneID) + " names no lane";
                    return false;
                }
            }
            for (const int32_t c : lane.ConflictLanes)
                if (c < 0 || size_t(c) >= road.Lanes.size()) {
                    error = lw + ": conflict table names lane " + std::to_string(c) + ", not a lane of its road";
                    return false;
                }
            LaneBezierHandler* curve = lane.Bezier.get();
            if (!curve) {
                error = lw + ": has no lane curve";
                return false;
            }
            const float length = curve->GetLength(kLengthAccuracy);
            // Written as a negation so that a NaN length is refused as well.
            if (!(length > 0)) {
                error = lw + ": lane has zero length";
                return false;
            }
            for (const Quat& q : curve->CachedDir)
                if (isZero(q)) {
                    error = lw + ": lane has no cached directions";
                    return false;
                }
        }
    }
    return true;
}

// Every lane must have a curve handler, which CheckMap makes sure of; the pointer is not tested
// here.
void CacheCurves(MapTrafficData& map) {
    for (TrafficRoadData& road : map.RoadData)
        for (TrafficLaneData& lane : road.Lanes) {
            LaneBezierHandler& b = *lane.Bezier.get();
            LaneCurveCache& c = lane.Curve;
            c.P0 = b.CachedPoints[0];
            c.P1 = b.CachedPoints[1];
            c.P2 = b.CachedPoints[2];
            c.P3 = b.CachedPoints[3];
            c.ControlPoints = std::min<int32_t>(2, b.controlPointCount());
            c.Length = b.GetLength(kLengthAccuracy);
            for (size_t i = 0; i < 6; ++i) {
                c.Dir[i] = b.CachedDir[i];
                // The yaw is worked out once here, so readers of the cache need no conversion from
                // the quaternion.
                c.Yaw[i] = c.Dir[i].eulerAngles().y;
            }
            c.Valid = true;
            // The same length is held in the lane record itself and in its curve cache; a change
            // to one has to reach the other.
            lane.CurveLength = c.Length;
        }
}

}  // namespace traffic
