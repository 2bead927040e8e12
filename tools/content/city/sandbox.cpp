/*
 * Composes the sandbox scene as JSON and writes it. writeSandbox looks up what depends on the
 * disk, namely the root name inside the car template and whether a traffic file exists, and hands
 * both to sandboxScene. That function touches no files and builds the document from its arguments
 * alone. City, car and traffic go in as includes, while camera, sun and sky are written out in
 * full.
 */
#include "tools/content/city/sandbox.h"

#include "platform/core/log.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace content::city {

using nlohmann::json;

json sandboxScene(const CityReport& city, const std::string& carTemplate, const std::string& carRoot,
                  bool withTraffic) {
    json objects = json::array();
    objects.push_back({{"include", "city/city.json"}});

    const Vec3 spawn = city.playerSpawn;
    // An empty carRoot leaves out the car but nothing else, so the city can still be viewed from
    // the start spot.
    if (!carRoot.empty())
        objects.push_back({{"include", "templates/" + carTemplate + ".json"},
                           {"transform", {{"position", vecJson(spawn)}, {"rotation", vecJson({0, city.playerSpawnYaw, 0})}}}});
    const std::string& carName = carRoot;

    const Quat yaw = Quat::euler(0, city.playerSpawnYaw, 0);
    // Starts the camera 7 units behind the car and 2.6 above it, in the car's own heading. With
    // yaw 0 a spawn at (10, 0, 20) puts it at (10, 2.6, 13).
    const Vec3 camPos = spawn + yaw * Vec3{0, 2.6f, -7};
    json chase = {{"type", "ChaseCamera"}, {"fields", json::object()}};
    // The camera finds the car by its root's name, so this must be the name inside the template,
    // not the template's path.
    if (!carName.empty()) chase["fields"]["target"] = carName;
    objects.push_back({{"name", "Main Camera"},
                       {"tag", "MainCamera"},
                       {"transform", {{"position", vecJson(camPos)}, {"rotation", vecJson({12, city.playerSpawnYaw, 0})}}},
                       {"components",
                        json::array({{{"type", "Camera"}, {"fields", {{"fieldOfView", 62}, {"farClipPlane", 1500}}}},
                                     chase,
                                     {{"type", "AudioListener"}}})}});
    objects.push_back({{"name", "Sun"},
                       {"transform", {{"rotation", vecJson({52, -35, 0})}}},
                       {"components", json::array({{{"type", "Light"},
                                                    {"fields", {{"color", colorJson({1, 0.96f, 0.88f, 1})},
                                                                {"intensity", 1.1}}}}})}});
    objects.push_back({{"name", "Sky"},
                       {"components", json::array({{{"type", "RenderSettings"},
                                                    {"fields", {{"environment", {{"fogStartDistance", 150}, {"fogEndDistance", 900}}}}}}})}});
    if (withTraffic) objects.push_back({{"include", "traffic/traffic.json"}});
    return json{{"objects", objects}};
}

bool writeSandbox(const CityReport& city, const std::string& assetsDir, const std::string& carTemplate) {
    namespace fs = std::filesystem;
    std::string root;
    const fs::path templ = fs::path(assetsDir) / "templates" / (carTemplate + ".json");
    if (std::ifstream in{templ}) {
        std::stringstream ss;
        ss << in.rdbuf();
        // With exceptions turned off, broken JSON gives a discarded value that is not an object,
        // so it ends in the same error line as a template without a name.
        const json car = json::parse(ss.str(), nullptr, false);
        // The order of the tests matters: `car` is const, and operator[] on a const json needs the
        // key to exist, so each contains() comes before the lookup.
        if (car.is_object() && car.contains("object") && car["object"].is_object() &&
            car["object"].contains("name") && car["object"]["name"].is_string())
            root = car["object"]["name"].get<std::string>();
        if (root.empty()) platform::log::error("Sandbox: " + templ.string() + " holds no template object; the sandbox has no car");
    } else {
        platform::log::error("Sandbox: no car template " + templ.string() + "; the sandbox has no car");
    }
    // Checked at the time of writing: if the traffic file appears later, the scene has to be
    // written again to include it.
    const bool traffic = fs::exists(fs::path(assetsDir) / "traffic" / "traffic.json");
    // A car that was not found does not make this false; the result says only whether the scene
    // file was written.
    return writeText((fs::path(assetsDir) / "scenes" / "Sandbox.json").string(),
                     sandboxScene(city, carTemplate, root, traffic).dump(1) + "\n");
}

}  // namespace content::city
