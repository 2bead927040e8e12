// Triangle meshes built in code by the content tools, written as Wavefront
// OBJ files under assets/ (read by the renderer and by MeshCollider).
//
// Winding: triangles are clockwise seen from the front (left-handed, y up),
// the renderer's convention; normals are stored per vertex.
#pragma once

#include "platform/core/math.h"

#include <string>
#include <vector>

namespace content {

using platform::Quat;
using platform::Vec2;
using platform::Vec3;

struct MeshData {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<int> indices;   // three per triangle
    // Texture coordinates: empty (none written), or one per position. Shapes made without
    // uvs get (0, 0) once any triangle of the mesh has them.
    std::vector<Vec2> uvs;
    // Per-vertex tints (platform::Mesh::colors: r, g, b, and a the share over glass, in 0..1):
    // empty (none written), or up to one per position, vertices past the end white. Written as
    // OBJ's "v x y z r g b a".
    std::vector<platform::Color> colors;

    bool empty() const { return indices.empty(); }
    size_t triangleCount() const { return indices.size() / 3; }
    void clear();

    // A triangle facing `normal` (the winding is chosen from it).
    void triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 normal);
    // A flat quad a-b-c-d (in order round its edge) facing `normal`.
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal);
    // The same with a texture coordinate per corner.
    void triangleUV(Vec3 a, Vec3 b, Vec3 c, Vec3 normal, Vec2 ta, Vec2 tb, Vec2 tc);
    void quadUV(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal, Vec2 ta, Vec2 tb, Vec2 tc, Vec2 td);
    // A quad whose facing is the side its corners wind to (clockwise from the front);
    // the normal is computed per triangle.
    void quadWound(Vec3 a, Vec3 b, Vec3 c, Vec3 d);
    // A box of this size centred at `center`, turned by `rotation`.
    void box(Vec3 center, Vec3 size, Quat rotation = Quat::identity());
    // An upright cylinder standing on `base`.
    void cylinder(Vec3 base, float radius, float height, int segments = 10);
    // A wedge (ramp) on `base` (centre of its footprint): rises along `rotation`'s forward axis
    // from 0 to `height` over `length`.
    void wedge(Vec3 base, float width, float length, float height, Quat rotation = Quat::identity());
    void append(const MeshData& other);
    // Tints the vertices from index `first` to the last one so far.
    void tint(size_t first, platform::Color color);

    // Axis-aligned bounds (zero when empty).
    Vec3 boundsMin() const;
    Vec3 boundsMax() const;

    // OBJ text / file (v, vn, f a//n b//n c//n; with uvs also vt, stored flipped as OBJ has them,
    // and f a/t/n; with tints other than white, each v carries its colour). Writing creates
    // folders; false with an error line on failure.
    std::string toObj(const std::string& name) const;
    bool writeObj(const std::string& path, const std::string& name) const;
    // Reads an OBJ (v, vn, f with any of v, v/t, v//n, v/t/n; polygons fanned). False with an error line.
    static bool readObj(const std::string& path, MeshData& out);
};

}  // namespace content
