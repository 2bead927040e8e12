// The drivable city: a seeded grid of blocks and two-way roads with
// junctions, kerbs and pavements, buildings, street furniture, a hill and an
// overpass, a stunt lot and a stunt yard with ramps, speed boosters and
// reversed-gravity zones (none of them on a driving lane), a pond with
// respawn points beside it and places for loose props.
//
// generateCity writes, under `outDir` (normally assets/city):
//   city.json       the object file scenes include ({"include": "city/city.json"})
//   roadgraph.json  the road graph (tools/content/common/roadgraph.h)
//   navmesh.bin     the nav mesh baked from the road surfaces
//   meshes/*.obj, materials/*.json
// The same parameters and seed always give the same files.
#pragma once

#include "tools/content/common/meshdata.h"
#include "tools/content/common/objectfile.h"
#include "tools/content/common/roadgraph.h"

#include <string>
#include <vector>

namespace content::city {

struct CityParams {
    GridParams grid;
    std::string assetDir = "city";   // where outDir sits under assets/ (paths inside city.json)
    bool bakeNavMesh = true;
    float chunkSize = 300.0f;        // scenery is merged into meshes per square of this size
};

struct Ramp {
    Vec3 base;         // centre of its footprint
    float yawDeg = 0;  // direction it rises toward
    float width = 0, length = 0, height = 0;
};

struct Zone {
    std::string tag;   // "Booster", "GravityTrigger" or "Water"
    Vec3 center;       // of the trigger box, world
    Vec3 size;
    float yawDeg = 0;
};

// What was generated, for tests and for the report of the tool.
struct CityReport {
    RoadGraph graph;
    MeshData roadSurface;                 // every drivable surface (the nav mesh input), world space
    std::vector<Ramp> ramps;
    std::vector<Zone> zones;
    std::vector<Vec3> respawnPoints;
    std::vector<Vec3> propSpots;
    // Coin places (centres of the coins): along the streets, and over the stunt lot's ramps and
    // the stunt yard's run.
    std::vector<Vec3> streetCoins, stuntCoins;
    std::vector<Vec3> stuntSigns;         // the boards that point into the stunt yard, at their feet
    std::vector<Vec3> lampPosts;          // the feet of the street lamps, on the pavement
    std::vector<Vec3> lampHeads;          // the middle of their lit undersides
    // Stunt pieces (ramps, boosters, gravity zones) that reach onto a driving lane or into a
    // junction, by name; the generator writes no files while there is one.
    std::vector<std::string> stuntsOnLanes;
    Vec3 playerSpawn;                     // on a street's lane, on the road surface
    float playerSpawnYaw = 0;
    std::vector<ObjectDesc> roots;        // the objects of city.json
    std::vector<std::string> files;       // written, relative to outDir
    int navPolygons = 0;
};

// Builds the city in memory (no files).
CityReport buildCity(const CityParams& params);
// Builds it and writes every file under outDir. False, with error lines, when a file cannot be written
// or the nav mesh cannot be built.
bool generateCity(const CityParams& params, const std::string& outDir, CityReport* report = nullptr);

}  // namespace content::city
