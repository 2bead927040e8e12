// Helpers for content tools that build live objects with real components and
// save them with the scene module's writer (library kb_content_objects).
//
//   content::ToolEngine engine;                       // engine + every engine component type
//   GameObject* ramp = content::makeObject("Ramp", nullptr, {0, 0, 10}, {0, 90, 0}, "Road");
//   MeshData m; m.wedge({}, 5, 12, 2.4f);
//   auto mesh = content::saveMesh(m, "stunts/meshes/ramp.obj");
//   content::addMesh(*ramp, mesh, content::material("stunts/materials/ramp.json", {1, 0.5f, 0.1f, 1}));
//   content::addMeshCollider(*ramp, "stunts/meshes/ramp.obj");
//   platform::scenefile::save(platform::settings::assetPath("stunts/stunts.json"), {ramp});
#pragma once

#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "tools/content/common/meshdata.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace content {

// An engine for a tool run: registers the scene, physics (with the game's layers), nav and
// render component types once, and points the assets folder at `assetsDir` when given.
class ToolEngine {
public:
    explicit ToolEngine(const std::string& assetsDir = "");
    platform::Engine& engine() { return m_engine; }

private:
    platform::Engine m_engine;
};

// A live object at the scene root or under `parent`, with a local pose; an empty layer or tag
// keeps the default. An unknown layer name logs an error and keeps Default.
platform::GameObject* makeObject(std::string_view name, platform::Transform* parent = nullptr, Vec3 position = {},
                                 Vec3 eulerDeg = {}, std::string_view layer = {}, std::string_view tag = {});

// Writes the mesh as an OBJ under assets/ and returns the renderer's asset for it (nullptr,
// with an error line, on failure). Colliders can use the same path.
std::shared_ptr<platform::Mesh> saveMesh(const MeshData& mesh, const std::string& assetPath);
// A material asset written under assets/ (and cached by the renderer by its path).
std::shared_ptr<platform::Material> material(const std::string& assetPath, platform::Color color,
                                             platform::Color emission = platform::Color::black(),
                                             bool transparent = false, float shininess = 0.0f);

platform::MeshRenderer* addMesh(platform::GameObject& go, std::shared_ptr<platform::Mesh> mesh,
                                std::shared_ptr<platform::Material> material, bool castShadows = true);
platform::BoxCollider* addBox(platform::GameObject& go, Vec3 center, Vec3 size, bool isTrigger = false);
platform::MeshCollider* addMeshCollider(platform::GameObject& go, const std::string& meshAssetPath);

}  // namespace content
