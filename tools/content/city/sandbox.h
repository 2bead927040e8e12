// The driving sandbox: the player's car on the city's start spot with the
// chase camera and a sun, the city (and the traffic, once its file exists)
// included. Written to assets/scenes/Sandbox.json.
#pragma once

#include "tools/content/city/city_gen.h"

#include <nlohmann/json.hpp>

#include <string>

namespace content::city {

// The scene document. The car is the template `carTemplate` ("cars/hatch": assets/templates/cars/hatch.json)
// included at the start spot; `carRoot` is its root's name (the chase camera's target), "" for no car.
// `withTraffic` adds {"include": "traffic/traffic.json"}.
nlohmann::json sandboxScene(const CityReport& city, const std::string& carTemplate, const std::string& carRoot,
                            bool withTraffic);

// Reads the template's root name from assets/templates/<carTemplate>.json (no car, with an error
// line, when it is missing) and writes assets/scenes/Sandbox.json.
bool writeSandbox(const CityReport& city, const std::string& assetsDir, const std::string& carTemplate);

}  // namespace content::city
