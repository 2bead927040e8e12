// What a traffic car's own controller (AICarHandler) asks of the system that drives
// the cars along their lanes: the scene's settings and effects for struck cars, the
// car's record in that system, and what the console's debug calls look through.
//
// The traffic manager implements it; traffic/ sits above this folder, so nothing here
// knows its types. The car's record (VehicleTrafficData) is only a name here: the car
// holds the pointer Setup gave it and hands it back to the host that owns it.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {
class AudioClip;
class AudioSource;
class Material;
}  // namespace platform
class AICarHandler;
struct VehicleTrafficData;

// What a struck car does (the manager's TrafficActionWhenHit).
enum class StruckCarAction : int32_t {
    NothingIgnoreCollisions = 0,
    StopBecomePhysical = 1,
    SmartAIDynamicallyRejoin = 2,
};

class AICarHost {
public:
    // The scene's driving system (the traffic manager's Instance), or nullptr: the cars'
    // settings and effects come from it. It installs the locator when it wakes.
    static AICarHost* Current() { return s_locate ? s_locate() : nullptr; }
    static void SetLocator(AICarHost* (*locate)()) { s_locate = locate; }

    // ---- settings and effects for struck cars (scene data of the host)
    virtual StruckCarAction StruckAction() const = 0;
    virtual platform::LayerMask PlayerMask() const = 0;      // a contact from these layers damages the car
    virtual platform::LayerMask ObstacleMask() const = 0;    // what a car driving itself sees ahead
    virtual platform::GameObject* SmokeEffect() const = 0;   // effect templates; each may be null
    virtual platform::GameObject* FireEffect() const = 0;
    virtual platform::GameObject* ExplosionEffect() const = 0;
    virtual const std::shared_ptr<platform::Material>& BurntLook() const = 0;
    virtual platform::AudioSource* HitAudio() const = 0;     // may be null
    virtual const std::shared_ptr<platform::AudioClip>& HitClip(bool big) const = 0;
    virtual void SparkAt(platform::Vec3 at) = 0;             // one spark effect of the host's pool

    // ---- the car's record, which the host that spawned the car handed over at Setup
    virtual bool RecordOnRoad(const VehicleTrafficData& record) const = 0;
    virtual void SetRecordOnRoad(VehicleTrafficData& record, bool onRoad) = 0;
    // Where the car's lane entry stands (its last place on the lane).
    virtual platform::Vec3 RecordLanePosition(const VehicleTrafficData& record) const = 0;
    // A struck car driving back asks for a place on a lane where it stands (`at`, moving
    // along `heading`). The host answers after its pass: when a lane runs under the car
    // within about a metre, in the car's direction, with room there, it moves the car's
    // lane entry to that place and calls the car's HandBackOnLane; otherwise nothing
    // happens and the car drives on (it asks again next tick). `last`: the car's patience is
    // over; it is handed back in any case, at the nearest lane point within a few metres when
    // that is nearer than its entry's place.
    virtual void AskLanePlace(VehicleTrafficData& record, platform::Vec3 at, platform::Vec3 heading, bool last) = 0;

    // ---- what the console's debug calls look through
    virtual platform::Transform* FirstMonitoredPoint() const = 0;   // the player's point, or nullptr
    struct Car {
        AICarHandler* handler = nullptr;
        platform::GameObject* object = nullptr;
        bool onRoad = false;
    };
    virtual size_t CarCount() const = 0;
    virtual Car CarAt(size_t id) const = 0;   // id < CarCount()

protected:
    ~AICarHost() = default;

private:
    static inline AICarHost* (*s_locate)() = nullptr;
};
