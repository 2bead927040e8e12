/*
 * Keeps the program's one active nav mesh in step with a scene component. A mesh comes from a file
 * or from code and is held in m_mesh; each change of mesh or active state ends in publish(), which
 * offers it to NavMesh while the component is active. The mesh is withdrawn only while it is still
 * the active one, so a surface does not clear a mesh that another has set since.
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
    if (!file.empty()) loadFile(file);
}

bool NavMeshSurface::loadFile(const std::string& path) {
    if (Status inside = files::checkAssetPath(path); !inside) {
        log::error("NavMeshSurface: no nav mesh for " + gameObject().name() + ": " + inside.error());
        return false;
    }
    auto mesh = std::make_shared<NavMeshData>();
    if (!mesh->load(settings::assetPath(path))) {
        log::error("NavMeshSurface: no nav mesh for " + gameObject().name() + " from " + path);
        return false;
    }
    file = path;
    setMesh(std::move(mesh));
    return true;
}

void NavMeshSurface::setMesh(std::shared_ptr<NavMeshData> mesh) {
    // The old mesh is withdrawn before m_mesh is overwritten: publish() compares with the new mesh
    // and could not recognise the old one.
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

void NavMeshSurface::publish() {
    if (m_active && m_mesh)
        NavMesh::setActive(m_mesh);
    else if (m_mesh && NavMesh::active() == m_mesh)
        NavMesh::setActive(nullptr);
}

void registerNavComponents() { registerComponent<NavMeshSurface>("NavMeshSurface"); }

}  // namespace platform
