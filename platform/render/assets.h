// What the renderer draws with: textures (RGBA images), triangle meshes with their
// sub-meshes and low-detail variants, and materials. All three are shared assets, loaded
// from files under assets/ (cached by path) or made in code; meshes and materials can
// be saved back for scene files to name.
//
// Units: metres; colours are 0..1.
#pragma once

#include "platform/core/math.h"
#include "platform/core/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// An RGBA8 image. Loaded from PNG/JPEG under assets/ or made from pixels (network images).
class Texture {
public:
    // A PNG/JPEG under assets/ (path relative to it), cached by path; the reason when the
    // path lies outside the assets folder (RefusedPath), the file is missing (NotFound) or it
    // does not decode (decode's codes).
    [[nodiscard]] static Result<std::shared_ptr<Texture>> tryLoad(const std::string& path);
    // tryLoad for scene files and game code: nullptr, with the reason as an error line.
    static std::shared_ptr<Texture> loadAsset(const std::string& path);
    // rgba: width * height * 4 bytes, top row first. nullptr, with an error line, on a size mismatch.
    static std::shared_ptr<Texture> create(int width, int height, std::vector<uint8_t> rgba, std::string name = "");
    // The largest side of a decoded image, as for images fetched from the network.
    static constexpr int kMaxSide = 4096;
    // Decodes PNG/JPEG bytes; the reason when they do not decode or are of another format
    // (BadData), or are larger than kMaxSide a side (OutOfRange, checked before decoding).
    [[nodiscard]] static Result<std::shared_ptr<Texture>> decode(const uint8_t* data, size_t size, std::string name = "");

    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<uint8_t>& pixels() const { return m_pixels; }
    const std::string& assetPath() const { return m_path; }
    const std::string& name() const { return m_name; }
    uint64_t serial() const { return m_serial; }   // unique per texture (backend caches)

private:
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_pixels;
    std::string m_path, m_name;
    uint64_t m_serial = 0;
};

struct Bounds {
    Vec3 min, max;
    Vec3 center() const { return (min + max) * 0.5f; }
    Vec3 size() const { return max - min; }
};

// Triangle mesh: positions, normals, uvs and 32-bit indices, split in sub-meshes
// (sub-mesh i draws with the renderer's material i, or its last one).
class Mesh {
public:
    struct SubMesh { uint32_t firstIndex = 0, indexCount = 0; };

    // Generated shapes, centred on the origin (the wedge and plane sit on y = 0 / y = -size.y/2 as noted).
    static std::shared_ptr<Mesh> box(Vec3 size = Vec3::one());
    static std::shared_ptr<Mesh> cylinder(float radius = 0.5f, float height = 1.0f, int segments = 24);  // axis y
    // A ramp: full height at +z, zero at -z; base on y = -size.y/2.
    static std::shared_ptr<Mesh> wedge(Vec3 size = Vec3::one());
    static std::shared_ptr<Mesh> plane(Vec2 size = {10, 10}, int subdivisions = 1);   // in y = 0, facing +y
    static std::shared_ptr<Mesh> sphere(float radius = 0.5f, int segments = 16);
    // Indexed triangles (clockwise seen from the front, left-handed). Normals are computed
    // when empty; uvs default to zero. nullptr, with an error line, on bad indices.
    static std::shared_ptr<Mesh> triangles(std::vector<Vec3> positions, std::vector<uint32_t> indices,
                                           std::vector<Vec3> normals = {}, std::vector<Vec2> uvs = {});
    // "builtin:box", "builtin:box(2,1,4)", "builtin:cylinder(r,h,seg)", "builtin:wedge(x,y,z)",
    // "builtin:plane(w,d,sub)", "builtin:sphere(r,seg)", or a mesh file under assets/
    // ("meshes/road.json", "meshes/kerb.obj"), cached by path; the reason when the path lies
    // outside the assets folder (RefusedPath), names no shape or no file (NotFound), or the
    // shape's numbers or the file are malformed (BadData).
    [[nodiscard]] static Result<std::shared_ptr<Mesh>> tryLoad(const std::string& path);
    // tryLoad for scene files and game code: nullptr, with the reason as an error line.
    static std::shared_ptr<Mesh> loadAsset(const std::string& path);
    // Writes the mesh as JSON under assets/ (path relative to it) and adopts that path; the
    // reason when the path lies outside the assets folder (RefusedPath) or the file cannot be
    // written (Io), the mesh's path unchanged.
    Status saveAsset(const std::string& path);

    const std::vector<Vec3>& positions() const { return m_positions; }
    const std::vector<Vec3>& normals() const { return m_normals; }
    const std::vector<Vec2>& uvs() const { return m_uvs; }
    // Per-vertex tint, multiplying the material's colour and texture: empty (the usual case) or
    // one per position; empty draws white, as every mesh without tints. Its alpha is how far the
    // tint also covers glass, the texture's blue texels: 0 tints a wall and leaves its windows
    // clear, 1 tints everything (a glass facade's own colour).
    const std::vector<Color>& colors() const { return m_colors; }
    // Sets the tints (one per position, or none); refused with an error line, the old ones kept,
    // when the count does not match. Call before the mesh is first drawn.
    void setColors(std::vector<Color> colors);
    const std::vector<uint32_t>& indices() const { return m_indices; }
    const std::vector<SubMesh>& subMeshes() const { return m_subMeshes; }
    void setSubMeshes(std::vector<SubMesh> subs);   // ignored (error line) when out of range
    const Bounds& bounds() const { return m_bounds; }
    const std::string& assetPath() const { return m_path; }
    uint64_t serial() const { return m_serial; }

    // A lighter variant drawn in this mesh's place at low quality (fewer segments, small parts
    // left out), with sub-mesh i in the same material slot; culling, bounds and shadows keep
    // to this mesh. Saved in, and loaded from, the same mesh file. nullptr when there is none.
    const std::shared_ptr<Mesh>& lowDetail() const { return m_lowDetail; }
    // Refused (BadData, kept as it was) when the variant has more sub-meshes than this mesh,
    // has one of its own, or is this mesh; nullptr removes it.
    Status setLowDetail(std::shared_ptr<Mesh> low);

private:
    friend struct MeshBuilder;
    std::vector<Vec3> m_positions, m_normals;
    std::vector<Vec2> m_uvs;
    std::vector<Color> m_colors;
    std::vector<uint32_t> m_indices;
    std::vector<SubMesh> m_subMeshes;
    Bounds m_bounds;
    std::string m_path;
    uint64_t m_serial = 0;
    std::shared_ptr<Mesh> m_lowDetail;
};

// Surface: base colour (times the texture), emission added unlit. Materials are shared
// assets: changing one changes every renderer that holds it.
class Material {
public:
    Color color = Color::white();
    std::shared_ptr<Texture> texture;      // optional
    Color emission = Color::black();       // added after lighting
    bool transparent = false;              // alpha-blended (color.a), drawn after opaque
    float shininess = 0.0f;                // 0 = matte; 0..1 specular strength
    float reflectivity = 0.0f;             // 0 = none; 0..1 of the sky's colour mirrored (most at grazing angles)
    // Texture repeats per second the uvs slide by (animated arrows); zero holds still.
    Vec2 uvScroll{0, 0};
    // A texture made of atlasTiles x atlasTiles square slots, each holding one repeating tile
    // with a border of atlasGutter (fraction of a slot, each side) that carries its wrapped edge.
    // 0 = a plain texture. A mesh picks slot (i, j) and repeats it by giving uvs
    // (i * kAtlasStride + u, j * kAtlasStride + v) with u, v in [0, kAtlasStride): the tile
    // repeats once per unit of u and v, and the mip level follows u and v across tile seams.
    int atlasTiles = 0;
    float atlasGutter = 0.0f;
    static constexpr float kAtlasStride = 256.0f;
    // Drawn in place of color times the texture where the quality leaves textures out (low);
    // alpha 0 (the default) draws color. Its alpha is not used: color's alpha stays.
    Color flatColor = Color::clear();
    // Metres from the camera inside which the surface fades out (dithered), gone by 40% of it:
    // thin street furniture that the chase camera passes close to never fills the view. 0 = none.
    float nearFade = 0.0f;

    static std::shared_ptr<Material> create(Color color, std::string name = "");
    // A JSON file under assets/ ({"color": [...], "texture": "textures/x.png", "emission": [...],
    // "transparent": false, "shininess": 0, "reflectivity": 0, "uvScroll": [u, v], "atlasTiles": n, "atlasGutter": g,
    // "flatColor": [...], "nearFade": metres}),
    // cached by path; the reason when the path is empty (NotFound) or lies outside the assets
    // folder (RefusedPath), or the file is missing (NotFound) or no JSON object (BadData). A bad
    // colour or texture inside it is an error line, and the material loads without it.
    [[nodiscard]] static Result<std::shared_ptr<Material>> tryLoad(const std::string& path);
    // tryLoad for scene files and game code: nullptr, with the reason as an error line.
    static std::shared_ptr<Material> loadAsset(const std::string& path);
    // Writes the file and adopts the path; the reason as Mesh::saveAsset gives it.
    Status saveAsset(const std::string& path);
    const std::string& assetPath() const { return m_path; }
    const std::string& name() const { return m_name; }
    void setName(std::string n) { m_name = std::move(n); }

private:
    std::string m_path, m_name;
};

}  // namespace platform
