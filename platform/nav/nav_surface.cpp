/*
 * Keeps the scene-wide active mesh in step with this component's own mesh and active flag.
 * Attaching, detaching, toggling and swapping meshes each change that state and then call
 * publish(). Mesh and activation may arrive in either order, since publish() installs the mesh
 * only once both are there.
 */
#include "platform/nav/nav_surface.h"

#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"

namespace platform {

void NavMeshSurface::reflect(Fields& f) {
    Component::reflect(f);
    f("file", file);
}

void NavMeshSurface::onFieldsLoaded() {
    if (!file.empty()) loadFile(file).ignore();   // a refusal is an error line; the surface stays empty
}

Status NavMeshSurface::loadFile(const std::string& path) {
    if (Status inside = files::checkAssetPath(path); !inside) {
        const Status refused = inside.withContext("NavMeshSurface: no nav mesh for " + gameObject().name());
        log::error(refused.error());
        return refused;
    }
    auto mesh = std::make_shared<NavMeshData>();
    if (Status loaded = mesh->load(settings::assetPath(path)); !loaded) {
        // The mesh's own line said why; this one says whose mesh it was.
        const std::string why = "NavMeshSurface: no nav mesh for " + gameObject().name() + " from " + path;
        log::error(why);
        return Status::fail(loaded.code(), why);
    }
    file = path;
    setMesh(std::move(mesh));
    return Status::ok();
}

void NavMeshSurface::setMesh(std::shared_ptr<NavMeshData> mesh) {
    // Must run before m_mesh is replaced: publish() only recognises the current mesh, so with a
    // null new mesh or an inactive surface the old one would stay active.
    if (m_mesh && NavMesh::active() == m_mesh && m_mesh != mesh) NavMesh::setActive(nullptr);
    m_mesh = std::move(mesh);
    publish();
}

void NavMeshSurface::onAttach() {
    m_active = gameObject().activeInHierarchy();
    publish();
}

void NavMeshSurface::onActiveChanged(bool activeAndEnabled) {
    m_active = activeAndEnabled;
    publish();
}

void NavMeshSurface::onDetach() {
    m_active = false;
    publish();
}

// Clears the active mesh only if it is this surface's own, so deactivating one surface leaves a
// mesh set by another in place.
void NavMeshSurface::publish() {
    if (m_active && m_mesh)
        NavMesh::setActive(m_mesh);
    else if (m_mesh && NavMesh::active() == m_mesh)
        NavMesh::setActive(nullptr);
}

void registerNavComponents() { registerComponent<NavMeshSurface>("NavMeshSurface"); }

}  // namespace platform
