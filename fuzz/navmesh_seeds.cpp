// Writes the seed nav meshes of the navmesh fuzz target with the project's own build
// and bake: a square, a crossing, a ring round a hole, a ramp onto a deck over a road,
// and scattered islands. Usage: fuzz_navmesh_seeds DIR (it writes DIR/<name>.bin).
#include "platform/core/log.h"
#include "platform/nav/nav.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace platform;

namespace {

struct Soup {
    std::vector<Vec3> vertices;
    std::vector<int> indices;
    // A flat or sloping quad from (x0, z0) to (x1, z1), its height y0 at z0 and y1 at z1.
    void quad(float x0, float z0, float x1, float z1, float y0 = 0, float y1 = 0) {
        const int b = int(vertices.size());
        vertices.insert(vertices.end(), {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z1}, {x0, y1, z1}});
        indices.insert(indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_navmesh_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, Soup>> meshes;
    {
        Soup s;
        s.quad(0, 0, 30, 30);
        meshes.emplace_back("square", s);
    }
    {
        Soup s;
        s.quad(-40, -4, 40, 4);
        s.quad(-4, -40, 4, -4);
        s.quad(-4, 4, 4, 40);
        meshes.emplace_back("crossing", s);
    }
    {
        Soup s;
        s.quad(0, 0, 40, 6);
        s.quad(0, 34, 40, 40);
        s.quad(0, 6, 6, 34);
        s.quad(34, 6, 40, 34);
        meshes.emplace_back("ring", s);
    }
    {
        Soup s;
        s.quad(-30, -4, 30, 4);                 // the road below
        s.quad(-4, -40, 4, -20, 0, 6);          // the ramp up
        s.quad(-4, -20, 4, 20, 6, 6);           // the deck over the road
        meshes.emplace_back("overpass", s);
    }
    {
        Soup s;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) s.quad(i * 12.0f, j * 12.0f, i * 12.0f + 7, j * 12.0f + 7, float(i + j) * 0.1f, float(i + j) * 0.1f);
        meshes.emplace_back("islands", s);
    }
    int failed = 0;
    for (const auto& [name, soup] : meshes) {
        NavMeshData mesh;
        if (!mesh.build(soup.vertices, soup.indices) || !mesh.bake(dir + "/" + name + ".bin")) {
            ++failed;
            continue;
        }
        std::printf("%s: %d polygons\n", name.c_str(), mesh.polygonCount());
    }
    return failed == 0 ? 0 : 1;
}
