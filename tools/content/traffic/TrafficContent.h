// The traffic content built in code: the traffic car looks, the effect objects
// the manager hands to struck cars, and the manager object itself with the lane
// network of a road graph. The content tool saves what these build; the
// traffic benchmark builds them in the running engine. Internal to the traffic
// code; no stability promise.
#pragma once

#include "platform/core/math.h"
#include "platform/scene/scene.h"

#include <string>
#include <vector>

namespace content {
struct RoadGraph;
}
class TrafficLaneManager;

namespace traffic {

struct CarLook {
    std::string name;          // "saloon": the template is "traffic/saloon"
    platform::Vec3 size;       // body box, metres (width, height, length)
    platform::Color paint;
    float mass = 1200;         // kg
    float cabinLength = 0.5f;  // share of the length under the cabin
    bool roofSign = false;     // the taxi's sign
};
const std::vector<CarLook>& carLooks();

// Where materials built here are saved (under assets/) when `saveAssets` is on;
// otherwise they stay in memory.
struct ContentOptions {
    bool saveAssets = false;
    std::string materialDir = "traffic/materials";
};

// A traffic car: root (layer AI) with body, horn, AICarHandler and VehicleRefData;
// first child the collider, then the body renderer, four wheel colliders and
// models, and the two hazard-light objects; last the windows and the driver, on the
// detail layer (drawn near the camera only).
platform::GameObject* buildTrafficCar(const CarLook& look, const ContentOptions& opt);

// Effects: a spark burst, smoke, fire, an explosion (particle objects).
platform::GameObject* buildSpark(const ContentOptions& opt);
platform::GameObject* buildSmoke(const ContentOptions& opt);
platform::GameObject* buildFire(const ContentOptions& opt);
platform::GameObject* buildExplosion(const ContentOptions& opt);
// Chunks of debris an explosion throws: one burst, the most its system holds.
inline constexpr int kDebrisChunks = 24;

// Templates the manager refers to; a null entry leaves the field empty.
struct TrafficTemplates {
    std::vector<platform::GameObject*> cars;
    platform::GameObject* spark = nullptr;
    platform::GameObject* smoke = nullptr;
    platform::GameObject* fire = nullptr;
    platform::GameObject* explosion = nullptr;
};

// Makes the car and effect templates (registered under "traffic/<name>"); with
// opt.saveAssets their files are written to assets/templates/traffic/.
TrafficTemplates makeTrafficTemplates(const ContentOptions& opt);
// Loads them from assets/templates/traffic/, building in memory whatever is missing.
TrafficTemplates loadOrMakeTrafficTemplates();

// The manager object "TrafficLaneManager": the game's settings, layer masks, sounds,
// burnt material, templates, a "HitSource" child and the lane network of `graph`
// under a "Lanes" child as map 0. Returns nullptr (error line) when the graph is unusable.
platform::GameObject* buildTrafficManagerObject(const content::RoadGraph& graph, const TrafficTemplates& templates,
                                                const ContentOptions& opt);

}  // namespace traffic
