// The navigation mesh the AI cars drive over: built from the drivable road
// surfaces (its edges sit at the kerbs), baked to a file beside the scene and
// loaded with it.
//
// Two ways in:
//  - NavMeshData: one mesh you own (the content tool builds and bakes it;
//    tests build small ones from triangles).
//  - NavMesh: the scene's mesh, set by the NavMeshSurface component of the
//    loaded scene. Its static queries answer "no result" while none is loaded.
//
// All queries use every area. Points returned lie on the mesh, which floats
// one cell height (0.2 m by default) above the road it was built from.
#pragma once

#include "platform/core/math.h"
#include "platform/core/status.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A point found on the mesh: a nearest point, or an edge point with the
// normal pointing away from the edge, into the drivable area.
struct NavMeshHit {
    Vec3 position{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity()};
    Vec3 normal;
    float distance = std::numeric_limits<float>::infinity();   // from the query point
    bool hit = false;
};

enum class NavMeshPathStatus { Complete, Partial, Invalid };

// Path corners from the start point to the end point (or to the reachable
// point nearest the end when Partial). Invalid paths have no corners.
struct NavMeshPath {
    std::vector<Vec3> corners;
    NavMeshPathStatus status = NavMeshPathStatus::Invalid;
    void clear() { corners.clear(); status = NavMeshPathStatus::Invalid; }
};

// How the road surfaces are turned into a mesh. Defaults suit cars on city roads.
struct NavMeshBuildSettings {
    float cellSize = 0.4f;        // horizontal voxel size, metres
    float cellHeight = 0.2f;      // vertical voxel size, metres
    float agentHeight = 2.0f;     // clearance needed under overpasses
    float agentRadius = 0.0f;     // edges stay at the kerbs (only road surfaces go in)
    float agentMaxClimb = 0.4f;   // steps between neighbouring surfaces
    float agentMaxSlope = 40.0f;  // degrees; steeper triangles are left out
    float minRegionArea = 8.0f;   // square cells; smaller islands are dropped
    float mergeRegionArea = 400.0f;
    float maxEdgeLength = 40.0f;  // metres
    float maxSimplificationError = 1.3f;
    float detailSampleDistance = 6.0f;
    float detailSampleMaxError = 0.2f;
};

class NavMeshData {
public:
    NavMeshData();
    ~NavMeshData();
    NavMeshData(const NavMeshData&) = delete;
    NavMeshData& operator=(const NavMeshData&) = delete;
    NavMeshData(NavMeshData&&) noexcept;
    NavMeshData& operator=(NavMeshData&&) noexcept;

    // Builds from a triangle soup of road surfaces (three indices per triangle).
    // Triangles whose normal points down are turned over first, so the winding
    // of the source mesh does not matter. On failure the previous mesh is kept
    // and the reason is also an error line: Code::BadData for malformed input or
    // input with nothing drivable in it, Code::OutOfRange for settings or an area
    // the one tile cannot take, Code::Failed when a step of the build gives up.
    Status build(const std::vector<Vec3>& vertices, const std::vector<int>& indices,
                 const NavMeshBuildSettings& settings = {});

    // Writes / reads the baked mesh. A failure is also an error line naming the
    // file; a failed load keeps the previous mesh. bake: Code::Unavailable with no
    // mesh, Code::Io when the file cannot be written. load: Code::NotFound for a
    // missing file, Code::Io for one that cannot be opened, Code::BadData for one
    // that is not a baked mesh of this version, or is truncated or damaged.
    Status bake(const std::string& path) const;
    Status load(const std::string& path);

    bool valid() const;
    int polygonCount() const;
    // Bounds of the mesh (zero when not valid).
    Vec3 boundsMin() const;
    Vec3 boundsMax() const;

    // Nearest mesh point within maxDistance of p (a sphere). False when none.
    bool nearestPoint(Vec3 p, float maxDistance, NavMeshHit& out) const;
    // Nearest point on the boundary of the drivable area, searched from the
    // mesh point nearest p (within searchDistance of p); out.distance is the
    // distance from that mesh point to the edge, out.normal points from the
    // edge into the area. False when p is not near the mesh.
    bool nearestEdgePoint(Vec3 p, NavMeshHit& out, float searchDistance = 5.0f) const;
    // Corners of the path between two points, each first put on the mesh
    // (within 5 m). Returns true for a Complete or Partial path.
    bool calculatePath(Vec3 from, Vec3 to, NavMeshPath& path) const;
    bool calculatePath(Vec3 from, Vec3 to, std::vector<Vec3>& corners, NavMeshPathStatus& status) const;

    // Triangles of the mesh surface (detail mesh), for debugging and drawing.
    void triangles(std::vector<Vec3>& vertices, std::vector<int>& indices) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The loaded scene's mesh.
struct NavMesh {
    static std::shared_ptr<NavMeshData> active();
    static void setActive(std::shared_ptr<NavMeshData> mesh);   // nullptr clears

    static bool nearestPoint(Vec3 p, float maxDistance, NavMeshHit& out);
    static bool nearestEdgePoint(Vec3 p, NavMeshHit& out, float searchDistance = 5.0f);
    static bool calculatePath(Vec3 from, Vec3 to, NavMeshPath& path);
    static bool calculatePath(Vec3 from, Vec3 to, std::vector<Vec3>& corners, NavMeshPathStatus& status);
};

// Registers NavMeshSurface (platform/nav/nav_surface.h).
void registerNavComponents();

}  // namespace platform
