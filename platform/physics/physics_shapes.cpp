// Collision shapes from colliders: boxes, spheres and triangle meshes (given as
// triangles or read from an OBJ file under assets/, each file read once), scaled by
// the collider's transform, with the volume and extents that mass and inertia use.
#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/physics/physics_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
namespace physics_detail {

namespace {
// Turns a collider into a Bullet shape plus the offset, volume and half extents that go with it.
// makeShape picks a branch by the collider's dynamic type; its mesh branch takes triangles from
// the collider itself or from loadObj, which keeps parsed files in a static cache. Box and sphere
// sizes use the scale's magnitude, while offsets and mesh vertices keep its sign. Triangle data is
// handed to the owning actor, because the Bullet shape only points at it.
struct ObjMesh {
    std::vector<Vec3> vertices;
    std::vector<int> indices;
};

// A failure is cached as null, so a bad path is logged once and not tried again, even if the file
// appears later.
std::shared_ptr<ObjMesh> loadObj(const std::string& path) {
    static std::unordered_map<std::string, std::shared_ptr<ObjMesh>> cache;
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    if (Status inside = files::checkAssetPath(path); !inside) {
        log::error("MeshCollider: " + inside.error());
        cache[path] = nullptr;
        return nullptr;
    }
    // Read from the asset source, which takes regular files only (never waits on a FIFO).
    Result<std::string> text = assets::read(path);
    FILE* f = text ? fmemopen(text->data(), text->size(), "rb") : nullptr;
    if (!f) {
        log::error("MeshCollider: cannot open mesh \"" + path + "\"");
        cache[path] = nullptr;
        return nullptr;
    }
    auto mesh = std::make_shared<ObjMesh>();
    char line[1024];
    int lineNo = 0;
    bool bad = false;
    while (std::fgets(line, sizeof line, f)) {
        ++lineNo;
        // The space after the letter keeps "vt" and "vn" records out; any other record is skipped.
        if (line[0] == 'v' && line[1] == ' ') {
            Vec3 v;
            if (std::sscanf(line + 2, "%f %f %f", &v.x, &v.y, &v.z) != 3) {
                bad = true;
                break;
            }
            mesh->vertices.push_back(v);
        } else if (line[0] == 'f' && line[1] == ' ') {
            std::vector<int> poly;
            char* p = line + 2;
            while (*p) {
                while (*p == ' ' || *p == '\t') ++p;
                if (!*p || *p == '\n' || *p == '\r') break;
                char* end = nullptr;
                long idx = std::strtol(p, &end, 10);
                if (end == p) {
                    bad = true;
                    break;
                }
                // Negative indices count back from the newest vertex read so far: with 8 vertices,
                // -1 becomes 8 and is stored as 7. An index of 0 is stored as -1, which
                // makeShape's range check refuses.
                if (idx < 0) idx = long(mesh->vertices.size()) + idx + 1;
                poly.push_back(int(idx - 1));
                p = end;
                while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;   // skip /vt/vn
            }
            if (bad) break;
            // Fans the polygon from its first corner: 0 1 2 3 gives 0 1 2 and 0 2 3. This fits
            // convex faces; fewer than three corners add nothing.
            for (size_t i = 2; i < poly.size(); ++i) {
                mesh->indices.push_back(poly[0]);
                mesh->indices.push_back(poly[i - 1]);
                mesh->indices.push_back(poly[i]);
            }
        }
    }
    std::fclose(f);
    if (bad) {
        log::error("MeshCollider: mesh \"" + path + "\" has a bad line " + std::to_string(lineNo));
        cache[path] = nullptr;
        return nullptr;
    }
    cache[path] = mesh;
    return mesh;
}
}  // namespace

// A null return means no shape, and offset, volume and halfExtents are then left unwritten.
std::unique_ptr<btCollisionShape> World::makeShape(Collider& c, Vec3 scale, Actor& owner, bool dynamicBody, Vec3& offset,
                                                   float& volume, Vec3& halfExtents) {
    const Vec3 s{std::abs(scale.x), std::abs(scale.y), std::abs(scale.z)};
    if (auto* box = dynamic_cast<BoxCollider*>(&c)) {
        const Vec3 h = Vec3::scale(box->size(), s) * 0.5f;
        // A flat box keeps some thickness and volume: size (1, 0, 1) gives half extents (0.5,
        // 0.005, 0.5) and volume 0.01.
        const Vec3 he = Vec3::max(h, Vec3(0.005f, 0.005f, 0.005f));
        offset = Vec3::scale(box->center(), scale);
        volume = 8 * he.x * he.y * he.z;
        halfExtents = he;
        auto shape = std::make_unique<btBoxShape>(bt(he));
        // Thin boxes get a smaller margin, so it stays within their extents: a smallest half
        // extent of 0.1 gives 0.02, and 0.2 or more gives 0.04.
        shape->setMargin(std::min(0.04f, 0.2f * std::min({he.x, he.y, he.z})));
        return shape;
    }
    if (auto* sph = dynamic_cast<SphereCollider*>(&c)) {
        // A sphere cannot stretch, so the largest axis wins: radius 0.5 at scale (1, 2, 1) becomes
        // 1.
        const float r = std::max(0.005f, sph->radius() * std::max({s.x, s.y, s.z}));
        offset = Vec3::scale(sph->center(), scale);
        volume = 4.18879f * r * r * r;
        halfExtents = {r, r, r};
        return std::make_unique<btSphereShape>(r);
    }
    if (auto* mc = dynamic_cast<MeshCollider*>(&c)) {
        // Bullet's BVH triangle mesh is meant for bodies that the solver does not move.
        if (dynamicBody) {
            log::error("MeshCollider on a moving body is not supported (object " + c.gameObject().name() +
                       "); use boxes or spheres there");
            return nullptr;
        }
        const std::vector<Vec3>* verts = &mc->vertices();
        const std::vector<int>* idx = &mc->indices();
        std::shared_ptr<ObjMesh> obj;
        // A named mesh file takes precedence over the collider's own triangles.
        if (!mc->mesh().empty()) {
            obj = loadObj(mc->mesh());
            if (!obj) return nullptr;
            verts = &obj->vertices;
            idx = &obj->indices;
        }
        if (idx->size() < 3) return nullptr;
        auto data = std::make_unique<TriangleData>();
        data->vertices.reserve(verts->size() * 3);
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const Vec3& v : *verts) {
            const Vec3 w = Vec3::scale(v, scale);
            data->vertices.push_back(w.x);
            data->vertices.push_back(w.y);
            data->vertices.push_back(w.z);
            lo = Vec3::min(lo, w);
            hi = Vec3::max(hi, w);
        }
        const int nv = int(verts->size());
        data->indices.reserve(idx->size());
        // One or two leftover indices are ignored: 7 indices make two triangles.
        for (size_t i = 0; i + 2 < idx->size(); i += 3) {
            const int a = (*idx)[i], b = (*idx)[i + 1], cc = (*idx)[i + 2];
            // Bullet does not check indices when it reads vertices, so one bad triangle refuses
            // the whole mesh.
            if (a < 0 || b < 0 || cc < 0 || a >= nv || b >= nv || cc >= nv) {
                log::error("MeshCollider: triangle index out of range (object " + c.gameObject().name() + ")");
                return nullptr;
            }
            data->indices.push_back(a);
            data->indices.push_back(b);
            data->indices.push_back(cc);
        }
        if (data->indices.empty()) return nullptr;
        // The array stores raw pointers into data's vectors, so they must not grow or be freed
        // while the shape lives.
        data->array = std::make_unique<btTriangleIndexVertexArray>(int(data->indices.size() / 3), data->indices.data(),
                                                                   int(3 * sizeof(int)), nv, data->vertices.data(),
                                                                   int(3 * sizeof(btScalar)));
        auto shape = std::make_unique<btBvhTriangleMeshShape>(data->array.get(), true, true);
        // Moving the unique_ptr leaves the TriangleData at its address, so the shape's pointers
        // stay valid.
        owner.meshes.push_back(std::move(data));
        offset = Vec3::zero();
        // Half the size of the vertices' box, wherever it lies: x from 2 to 6 gives 2, with the
        // offset still zero.
        halfExtents = (hi - lo) * 0.5f;
        volume = 0;
        return shape;
    }
    return nullptr;
}

}  // namespace physics_detail
}  // namespace platform
