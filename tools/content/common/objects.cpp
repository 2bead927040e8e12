/*
 * Builds live objects and the mesh and material files they use. A ToolEngine given a folder has to
 * come first, since saveMesh and material resolve their paths through the assets setting it
 * changes. Both write a file and then load it back by asset path, and the pointers they return go
 * into addMesh, which accepts a null material.
 */
#include "tools/content/common/objects.h"

#include "common/layers.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/nav/nav.h"
#include "tools/content/common/objectfile.h"

namespace content {

using namespace platform;

ToolEngine::ToolEngine(const std::string& assetsDir) {
    // The static initialiser runs once per process, so a second ToolEngine skips registration but
    // can still change the assets folder.
    static const bool registered = [] {
        registerSceneComponents();
        registerPhysicsComponents();
        registerGameLayers();
        registerNavComponents();
        registerRenderComponents();
        return true;
    }();
    (void)registered;
    if (!assetsDir.empty()) settings::setAssetsDir(assetsDir);
}

GameObject* makeObject(std::string_view name, Transform* parent, Vec3 position, Vec3 eulerDeg, std::string_view layer,
                       std::string_view tag) {
    GameObject* go = GameObject::create(name);
    if (parent) go->transform().setParent(parent, false);
    // Set after parenting, so the pose is relative to the parent.
    go->transform().setLocalPosition(position);
    go->transform().setLocalEulerAngles(eulerDeg);
    if (!layer.empty()) {
        const int l = layers::nameToLayer(layer);
        // A negative index means the name is unknown; the object is still returned.
        if (l < 0)
            log::error("Content: object \"" + std::string(name) + "\": no layer named \"" + std::string(layer) + "\"");
        else
            go->setLayer(l);
    }
    if (!tag.empty()) go->setTag(tag);
    return go;
}

std::shared_ptr<Mesh> saveMesh(const MeshData& mesh, const std::string& assetPath) {
    // Rejected before writing, so no file is created or replaced.
    if (mesh.empty()) {
        log::error("Content: mesh " + assetPath + " has no triangles");
        return nullptr;
    }
    const size_t slash = assetPath.find_last_of('/');
    // "stunts/meshes/ramp.obj" gives "ramp.obj"; a path without a slash is used whole.
    const std::string name = assetPath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!mesh.writeObj(settings::assetPath(assetPath), name)) return nullptr;
    return Mesh::loadAsset(assetPath);
}

std::shared_ptr<Material> material(const std::string& assetPath, Color color, Color emission, bool transparent,
                                   float shininess) {
    if (!writeMaterial(settings::assetPath(assetPath), color, emission, transparent, shininess)) return nullptr;
    return Material::loadAsset(assetPath);
}

MeshRenderer* addMesh(GameObject& go, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> mat, bool castShadows) {
    auto* r = go.addComponent<MeshRenderer>();
    r->mesh = std::move(mesh);
    // With a null material the renderer keeps the materials it was created with.
    if (mat) r->setMaterials({std::move(mat)});
    r->castShadows = castShadows;
    return r;
}

BoxCollider* addBox(GameObject& go, Vec3 center, Vec3 size, bool isTrigger) {
    auto* b = go.addComponent<BoxCollider>();
    b->setCenter(center);
    b->setSize(size);
    b->setTrigger(isTrigger);
    return b;
}

MeshCollider* addMeshCollider(GameObject& go, const std::string& meshAssetPath) {
    auto* m = go.addComponent<MeshCollider>();
    m->setMesh(meshAssetPath);
    return m;
}

}  // namespace content
