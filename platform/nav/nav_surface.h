// NavMeshSurface: the scene object that carries the scene's baked nav mesh.
// When it is loaded (its `file` field, a path under assets/, e.g.
// "city/navmesh.bin") and active, its mesh is the one NavMesh's queries use;
// deactivating or destroying it clears that again.
#pragma once

#include "platform/nav/nav.h"
#include "platform/scene/scene.h"

#include <memory>
#include <string>

namespace platform {

class NavMeshSurface final : public Component {
public:
    std::string file;   // under the assets folder

    void reflect(Fields& f) override;
    void onFieldsLoaded() override;
    void onAttach() override;
    void onActiveChanged(bool activeAndEnabled) override;
    void onDetach() override;

    // Loads `path` (under the assets folder) into this surface. On failure the
    // surface keeps its mesh and the reason is also an error line: Code::RefusedPath
    // for a path outside the assets folder, else the code of NavMeshData::load.
    Status loadFile(const std::string& path);
    // Uses a mesh built in code (tests, tools).
    void setMesh(std::shared_ptr<NavMeshData> mesh);
    const std::shared_ptr<NavMeshData>& mesh() const { return m_mesh; }

private:
    void publish();
    std::shared_ptr<NavMeshData> m_mesh;
    bool m_active = false;
};

}  // namespace platform
