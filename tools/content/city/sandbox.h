// The driving sandbox: the player's car on the city's start spot with the
// chase camera and a sun, the city (and the traffic, once its file exists)
// included. Written to assets/scenes/Sandbox.json.
#pragma once

#include "tools/content/city/city_gen.h"

#include <nlohmann/json.hpp>

#include <string>

namespace content::city {

// The scene document. `carTemplate` is the player's car template JSON ({"object": {...}}), or null
// for a sandbox without a car; `withTraffic` adds {"include": "traffic/traffic.json"}.
nlohmann::json sandboxScene(const CityReport& city, const nlohmann::json& carTemplate, bool withTraffic);

// Reads assets/templates/<carTemplate>.json (when present) and writes assets/scenes/Sandbox.json.
bool writeSandbox(const CityReport& city, const std::string& assetsDir, const std::string& carTemplate);

}  // namespace content::city
