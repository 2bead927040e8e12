// The hot loop of the traffic passes. Hot loops work on the lane records (whose first
// two lines hold the entry list, with the first two 32-byte entries inline, and what a
// visit reads), the dense per-lane counts and per-car state, and the flat link array; a
// car's record in CarObjects is read only for cars in modes 0-2 and for the rules that
// need its handles. They allocate nothing.
//
// The steps of one car are functions of their own, named by what they do, and forced
// inline into the one loop over the roads: most roads hold one or two cars, whose steps
// are short beside the cost of entering a call. The rules the loop calls in other files
// (blockage, junction turns, modes, alignment, placement) are marked [[gnu::hot]], which
// has the linker keep their code beside this loop's.
#include "traffic/TrafficMovement.h"

#include "ai_vehicle/AICarHandler.h"
#include "platform/audio/audio.h"
#include "platform/core/random.h"
#include "platform/physics/physics.h"

#include <algorithm>
#include <cstddef>

using namespace platform;

namespace traffic {

namespace {

using BlockageType = TrafficTypes::BlockageType;

constexpr float kSpeedScale = 15.0f;                       // units per second at speed factor 1
constexpr float kWaitDelay[4] = {0.1f, 0.25f, 0.5f, 1.5f};   // by mode: a car stopped at its lane end asks again
constexpr float kDeadEndDelay = 10.0f;
constexpr float kLaneChangeSettleSpeed = 2.5f;
constexpr float kLaneChangeSettled = 0.1f;

// The pass's counters (PassStats), kept in the walk's own frame and added to the manager's
// once as the walk ends, so no lane or car stores to the shared counters.
struct WalkCounts {
    uint64_t steps = 0, lanes = 0, roads = 0, nearSteps = 0, joinChecks = 0;

    void AddTo(PassStats& st) const {
        st.VehicleSteps += steps;
        st.LaneVisits += lanes;
        st.RoadVisits += roads;
        st.NearSteps += nearSteps;
        st.JoinChecks += joinChecks;
    }
};

// What one road's step carries from car to car.
struct RoadStep {
    TrafficRoadData& road;
    float dt;
    WalkCounts& counts;
    // The point the step worked out last: a car's place on its lane, or a struck car's
    // own position. It carries over from car to car of the road (a struck car without a
    // transform is classified at the point of the car before).
    Vec3 cur = Vec3::zero();
    bool near = false;   // an entry in modes 0-2 ended its step on the road
};

void SettleLaneChange(VehicleTrafficData& v, float dt) {
    v.LaneChangePositionOffset = Vec3::moveTowards(v.LaneChangePositionOffset, Vec3::zero(), kLaneChangeSettleSpeed * dt);
    if (v.LaneChangePositionOffset.length() <= kLaneChangeSettled) v.SetIsChangingLane(false);
}

// A car blocked by a siren behind it moves over to the lane on its left (lane index - 1)
// of an ordinary road when that lane has room; returns true when it moved.
bool ChangeLaneForSiren(const BlockageRules& blocks, StableArray<VehicleTrafficData>& cars, LaneOrder& lanes,
                        TrafficRoadData& road, size_t laneIndex, size_t entryIndex) {
    if (road.IntersectionID >= 0 || laneIndex == 0) return false;
    TrafficLaneData& from = road.Lanes[laneIndex];
    TrafficLaneData& to = road.Lanes[laneIndex - 1];
    const AIVehicleLaneData e = from.ActiveAIVehicles[entryIndex];
    const float carDistance = blocks.spacing / to.CurveLength;
    if (!blocks.CanJoin(to, e, carDistance, false)) return false;
    VehicleTrafficData& v = cars[size_t(e.VehicleID)];
    const bool curve = e.CalculationMode < 3;
    to.ActiveAIVehicles.push_back(AIVehicleLaneData(e.VehicleID, e.VehicleProgress, e.VehicleSpeed, e.CalculationMode));
    ++to.TotalActiveAIVehicles;
    if (e.CalculationMode < 3) lanes.MarkRoadNear(to.RoadID);
    v.SetIsChangingLane(true);
    v.LaneChangePositionOffset = from.Curve.position(e.VehicleProgress, curve) - to.Curve.position(e.VehicleProgress, curve);
    from.ActiveAIVehicles.erase(from.ActiveAIVehicles.begin() + std::ptrdiff_t(entryIndex));
    --from.TotalActiveAIVehicles;
    return true;
}

// 4. A struck car that moves physically: when its distance check is due it is classified
// where it stands, and a car that has become far is put back on its lane.
[[gnu::always_inline]] inline void CheckStruckCar(MovementPass& p, RoadStep& s, TrafficLaneData& lane,
                                                  AIVehicleLaneData& e) {
    if (e.TimeUntilNextDistanceCheck > 0) {
        e.TimeUntilNextDistanceCheck -= s.dt;
        return;
    }
    VehicleTrafficData& v = p.cars[size_t(e.VehicleID)];
    AICarHandler* h = v.CarHandler.get();
    if (h) s.cur = h->transform().position();
    else if (GameObject* g = v.VehicleObj.get()) s.cur = g->transform().position();
    const float delay = p.modes.Classify(e, lane, s.cur);
    if (e.CalculationMode < 3) {
        e.TimeUntilNextDistanceCheck = delay;
        return;
    }
    v.SetIsOnRoad(true);
    v.SetIsAllowedOffRoadMovement(false);
    if (h) h->ResetVehicle();
    if (RigidBody* b = v.VehicleRigidbody.get()) {
        b->setKinematic(true);
        b->setUseGravity(false);
    }
}

// 5, 6, 7. The car's speed and place on its lane (curved for near cars; far cars only when
// their mode is due), and its mode when due.
[[gnu::always_inline]] inline void FollowLane(MovementPass& p, RoadStep& s, TrafficLaneData& lane,
                                              AIVehicleLaneData& e, VehicleHotState& hot) {
    hot.Speed = e.VehicleSpeed;
    if (e.CalculationMode < 3 || e.TimeUntilNextDistanceCheck <= 0)
        s.cur = lane.Curve.position(e.VehicleProgress, e.CalculationMode < 3);
    if (hot.IsOnRoad && e.TimeUntilNextDistanceCheck <= 0)
        e.TimeUntilNextDistanceCheck = p.modes.Classify(e, lane, s.cur);
}

// What a blocked car does (or one at the end of its lane): the horn at the player, a
// wait before it asks again, its lane change settling, moving over for the siren, or a
// stop. Returns its entry, or nullptr when it moved over to the next lane.
[[gnu::always_inline]] inline AIVehicleLaneData* OnBlocked(MovementPass& p, RoadStep& s, TrafficLaneData& lane,
                                                           int32_t idx, AIVehicleLaneData* e,
                                                           const VehicleHotState& hot, BlockageType why) {
    if (e->CalculationMode <= 1 && why == BlockageType::Player && e->TimeUntilHornCanBeUsedAgain <= 0) {
        e->TimeUntilHornCanBeUsedAgain = random::range(1.0f, 5.0f);
        const float pitch = random::range(0.9f, 1.1f);
        if (AudioSource* horn = p.cars[size_t(e->VehicleID)].HornAudio.get()) {
            horn->pitch = pitch;
            horn->play();
        }
    }
    if (e->VehicleProgress >= 1) {
        if (e->VehicleSpeed <= 0) {
            const int32_t m = e->CalculationMode;
            e->TimeUntilNextProgressCheck = kWaitDelay[m < 0 ? 0 : (m > 3 ? 3 : m)];
        }
    } else if (hot.IsChangingLane) {
        SettleLaneChange(p.cars[size_t(e->VehicleID)], s.dt);
    } else if (why == BlockageType::PlayerSiren) {
        e->LastBlockageReason = why;
        const size_t li = size_t(&lane - s.road.Lanes.data());   // the lane's index on its road
        if (ChangeLaneForSiren(p.blocks, p.cars, p.st.lanes, s.road, li, size_t(idx))) {
            // Aligned on its new lane at once: the target is the new lane's point and the
            // offset keeps the body where it was until it settles (without this the body
            // would sit one lane further out).
            TrafficLaneData& to = s.road.Lanes[li - 1];
            AIVehicleLaneData& moved = to.ActiveAIVehicles.back();
            p.align.Align(p.cars[size_t(moved.VehicleID)], to, moved, to.Curve.position(moved.VehicleProgress, true),
                          s.dt, false);
            ++p.st.stats.SirenLaneChanges;
            return nullptr;
        }
        e = &lane.ActiveAIVehicles[size_t(idx)];
    } else {
        e->VehicleSpeed = 0;
    }
    return e;
}

// 8. The blockage check. Modes 2 and up: their own lane's window, and the start of the
// lanes after it once the window reaches the end (no player test). Returns the car's
// entry, or nullptr when it moved over to the next lane.
[[gnu::always_inline]] inline AIVehicleLaneData* CheckBlockage(MovementPass& p, RoadStep& s, TrafficLaneData& lane,
                                                               int32_t idx, AIVehicleLaneData* e,
                                                               const VehicleHotState& hot, float spacingShare) {
    BlockageType why = e->CalculationMode > 1 ? p.blocks.FarCar(lane, e->VehicleProgress, spacingShare)
                                              : p.blocks.InProgress(lane, e->VehicleProgress, e->CalculationMode, 1);
    // The player's siren closing from behind: the car yields (a free way only; a car that
    // must stop for another still stops).
    if (why == BlockageType::None && e->VehicleProgress < 1 && e->CalculationMode <= 1 && hot.IsOnRoad &&
        p.blocks.SirenBehind(lane, *e, s.cur))
        why = BlockageType::PlayerSiren;
    if (why == BlockageType::None && e->VehicleProgress < 1) {
        if (e->VehicleSpeed < 1) e->VehicleSpeed += s.dt;
        // A car that moved over keeps sliding onto its new lane on a free road too.
        if (hot.IsChangingLane) SettleLaneChange(p.cars[size_t(e->VehicleID)], s.dt);
    } else {
        e = OnBlocked(p, s, lane, idx, e, hot, why);
        if (!e) return nullptr;
    }
    e->LastBlockageReason = why;
    return e;
}

// 11. At the end of its lane: a dead end stops the car; otherwise it joins the link it
// takes now, or waits (far cars ask again a while later). Returns true when it joined.
[[gnu::always_inline]] inline bool AtLaneEnd(MovementPass& p, RoadStep& s, TrafficLaneData& lane, int32_t idx,
                                             AIVehicleLaneData& e, VehicleHotState& hot) {
    e.VehicleProgress = 1;
    if (lane.JointLaneCount < 1) {
        e.VehicleSpeed = 0;
        e.TimeUntilNextProgressCheck = kDeadEndDelay;
        return false;
    }
    const int32_t k = p.st.turns.LinkToTakeNow(p.blocks, lane, e, hot);
    ++s.counts.joinChecks;
    if (k >= 0) {
        const AIVehicleLaneData moved(e.VehicleID, 0, e.VehicleSpeed, e.CalculationMode);
        TrafficLaneData& target = p.st.lanes.LinkTarget(lane, k);
        target.ActiveAIVehicles.push_back(moved);
        ++target.TotalActiveAIVehicles;
        if (moved.CalculationMode < 3) p.st.lanes.MarkRoadNear(target.RoadID);
        lane.ActiveAIVehicles.erase(lane.ActiveAIVehicles.begin() + idx);
        --lane.TotalActiveAIVehicles;
        return true;
    }
    e.VehicleSpeed = 0;
    if (e.CalculationMode == 3) e.TimeUntilNextProgressCheck = 1.0f;
    else if (e.CalculationMode == 2) e.TimeUntilNextProgressCheck = 0.5f;
    return false;
}

// 10. The advance; 11. the end of the lane; 12. the timers. Returns true when the car
// joined the next lane (its entry here is gone).
[[gnu::always_inline]] inline bool AdvanceAndTick(MovementPass& p, RoadStep& s, TrafficLaneData& lane, int32_t idx,
                                                  AIVehicleLaneData& e, VehicleHotState& hot) {
    const float delta = e.VehicleSpeed / lane.CurveLength * s.dt * kSpeedScale;
    e.VehicleProgress = (1.0f - e.VehicleProgress <= delta) ? 1.0f : e.VehicleProgress + delta;
    if (e.VehicleProgress >= 1 && AtLaneEnd(p, s, lane, idx, e, hot)) return true;
    e.TimeUntilNextProgressCheck -= s.dt;
    e.TimeUntilNextDistanceCheck -= s.dt;
    e.TimeUntilHornCanBeUsedAgain -= s.dt;
    return false;
}

// The step of a far car on the road whose distance check is not due, most of the steps
// of a large network: StepCar's rules in the same order, less those its state rules out
// (the controller's tick and the alignment are for modes 0-2, the struck-car check for
// cars off the road, the place on the lane and the mode wait for the distance check, the
// siren is heard by near cars), and the road's near flag stays as it is.
[[gnu::always_inline]] inline void StepFarCar(MovementPass& p, RoadStep& s, TrafficLaneData& lane, int32_t idx,
                                              AIVehicleLaneData* e, VehicleHotState& hot, float spacingShare) {
    hot.Speed = e->VehicleSpeed;
    if (e->TimeUntilNextProgressCheck <= 0) {
        e = CheckBlockage(p, s, lane, idx, e, hot, spacingShare);
        if (!e) return;
    }
    AdvanceAndTick(p, s, lane, idx, *e, hot);
}

// One car's step (the entry at idx of a lane of the road).
[[gnu::always_inline]] inline void StepCar(MovementPass& p, RoadStep& s, VehicleHotState* carHot, TrafficLaneData& lane,
                                           int32_t idx, float spacingShare) {
    AIVehicleLaneData* e = &lane.ActiveAIVehicles[size_t(idx)];
    // A far car driving along reads only its entry and its dense state; the record
    // (engine handles, transforms) is looked up only where a rule needs it.
    VehicleHotState& hot = carHot[size_t(e->VehicleID)];
    if (e->CalculationMode == 3 && hot.IsOnRoad && e->TimeUntilNextDistanceCheck > 0) {
        StepFarCar(p, s, lane, idx, e, hot, spacingShare);
        return;
    }

    // 3. the controller's own tick
    if (e->CalculationMode < 3) {
        ++s.counts.nearSteps;
        if (AICarHandler* h = p.cars[size_t(e->VehicleID)].CarHandler.get()) h->TrafficAIUpdate();
    }
    // 4. a struck car that moves physically (it drives itself only in the smart mode)
    if (!hot.IsOnRoad) {
        CheckStruckCar(p, s, lane, *e);
        if (!p.smart) {
            s.near |= e->CalculationMode < 3;
            return;
        }
    }
    // 5, 6, 7
    FollowLane(p, s, lane, *e, hot);
    // 8
    if (e->TimeUntilNextProgressCheck <= 0) {
        e = CheckBlockage(p, s, lane, idx, e, hot, spacingShare);
        if (!e) return;
    }
    // 9. alignment at the progress before this step's advance
    if (e->CalculationMode <= 2 && e->VehicleSpeed > 0)
        p.align.Align(p.cars[size_t(e->VehicleID)], lane, *e, s.cur, s.dt, false);
    // 10, 11, 12
    if (AdvanceAndTick(p, s, lane, idx, *e, hot)) return;
    s.near |= e->CalculationMode < 3;
}

// The cars of one lane, last to first (a car that leaves the lane takes only its own
// place in the list).
[[gnu::always_inline]] inline void MoveLane(MovementPass& p, RoadStep& s, VehicleHotState* carHot,
                                            TrafficLaneData& lane) {
    const float spacingShare = p.spacing / lane.CurveLength;   // one spacing, as a share of the lane
    const int32_t count = lane.TotalActiveAIVehicles;
    WalkCounts& c = s.counts;
    ++c.lanes;
    c.steps += uint64_t(count > 0 ? count : 0);
    // Most lanes hold one car: its step alone, without the loop's count kept around it.
    if (count == 1) {
        StepCar(p, s, carHot, lane, 0, spacingShare);
        return;
    }
    for (int32_t idx = count - 1; idx >= 0; --idx) StepCar(p, s, carHot, lane, idx, spacingShare);
}

// The look-ahead of the walk, by words of the occupied-lane bitset: as the walk enters the
// word of 64 lanes that holds the lane it visits, it asks for the records of the occupied
// lanes of the next word, and for the entries of the lanes of this word that keep them
// apart from the record (their records were asked for a word before; the heap-lane bitset
// says which, so only those records are read). A lane filled during the pass after its
// word was entered only goes without its request.
struct LaneLookAhead {
    const LaneOrder& lanes;
    size_t word = SIZE_MAX;   // the word entered last

    void Visiting(uint32_t i) {
        const size_t w = i >> 6;
        if (w == word) return;
        word = w;
        const size_t words = lanes.occupied.size();
        if (w + 1 < words)
            for (uint64_t b = lanes.occupied[w + 1]; b != 0; b &= b - 1)
                __builtin_prefetch(lanes.lane[(w + 1) * 64 + size_t(__builtin_ctzll(b))]);
        for (uint64_t b = lanes.heapLanes[w]; b != 0; b &= b - 1)
            __builtin_prefetch(lanes.lane[w * 64 + size_t(__builtin_ctzll(b))]->ActiveAIVehicles.data());
    }
    // Before the walk: the records of the first word's occupied lanes.
    void Start() {
        if (!lanes.occupied.empty())
            for (uint64_t b = lanes.occupied[0]; b != 0; b &= b - 1)
                __builtin_prefetch(lanes.lane[size_t(__builtin_ctzll(b))]);
    }
};

// The placement alone (no movement in this pass): the roads that may hold near cars, in
// road order, read live from their bits.
void PlaceNearRoads(MovementPass& p, RoadPlacement placement) {
    const LaneOrder& lanes = p.st.lanes;
    std::vector<TrafficRoadData>& roads = p.map.RoadData;
    for (uint32_t r = lanes.NextNearRoad(0); r != LaneOrder::kNone && r < roads.size(); r = lanes.NextNearRoad(r + 1)) {
        if (placement == RoadPlacement::Frame) p.place.PlaceRoadFrame(roads[r]);
        else if (placement == RoadPlacement::PhysicsStep && !p.place.PlaceRoadPhysics(roads[r])) return;
    }
}

}  // namespace

[[gnu::hot]] void MovementPass::MoveAndPlaceRoads(float dt, bool move, RoadPlacement placement) {
    // The steps below work on a copy of the pass that no call outside this file sees, so
    // what it refers to stays at hand in the loop instead of being read back after every
    // call out of it.
    MovementPass p = *this;
    LaneOrder& lanes = p.st.lanes;
    std::vector<TrafficRoadData>& roads = p.map.RoadData;
    if (lanes.roadFirst.empty()) return;
    if (!move) {
        PlaceNearRoads(p, placement);
        return;
    }
    // The occupied lanes in visit order, each found in the bitset as the lists stand when
    // the walk gets there: a lane that a car joins further on is visited in this pass, one
    // behind is not. Each road's placement follows the step of its last occupied lane.
    WalkCounts counts;
    LaneLookAhead look{lanes};
    const bool ahead = lanes.lookAhead;
    // The lane order's arrays keep their places through a pass (only activating a map
    // remakes them), so the walk reads them through pointers of its own.
    const uint64_t* const occupied = lanes.occupied.data();
    const size_t words = lanes.occupied.size();
    const uint32_t* const laneRoad = lanes.laneRoad.data();
    const uint32_t* const roadFirst = lanes.roadFirst.data();
    TrafficLaneData* const* const lanePtr = lanes.lane.data();
    uint64_t* const nearRoads = lanes.nearRoads.data();
    // No car is added or removed during a pass, so the cars' dense state stays put too.
    VehicleHotState* const carHot = p.st.carHot.data();
    uint32_t i = LaneOrder::NextBit(occupied, words, 0);
    if (ahead) look.Start();
    while (i != LaneOrder::kNone) {
        const uint32_t r = laneRoad[i];
        const uint32_t end = roadFirst[r + 1];
        ++counts.roads;
        // Exact again after the step: does the road hold an entry in modes 0-2? Each entry
        // that ends its step on the road says so, and an entry that arrives on the road
        // during the step (a lane change, a join) marks the road as it arrives.
        uint64_t& nearWord = nearRoads[r >> 6];
        const uint64_t nearBit = uint64_t(1) << (r & 63);
        nearWord &= ~nearBit;
        RoadStep s{roads[r], dt, counts};
        do {
            if (ahead) look.Visiting(i);
            MoveLane(p, s, carHot, *lanePtr[i]);
            i = LaneOrder::NextBit(occupied, words, i + 1);
        } while (i < end);
        if (s.near) nearWord |= nearBit;
        if (!(nearWord & nearBit) || placement == RoadPlacement::None) continue;
        if (placement == RoadPlacement::Frame) p.place.PlaceRoadFrame(roads[r]);
        else if (!p.place.PlaceRoadPhysics(roads[r])) break;
        // A struck car's physics tick may have moved entries: the next lane as they stand now.
        i = LaneOrder::NextBit(occupied, words, end);
    }
    counts.AddTo(p.st.stats);
}

}  // namespace traffic
