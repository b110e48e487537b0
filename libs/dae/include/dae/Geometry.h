#pragma once
// Geometries of a document and their library.

#include <memory>

#include "dae/Entity.h"
#include "dae/EntityLibrary.h"
#include "dae/Mesh.h"

namespace dae {

/// A geometry element. Only meshes are read; other kinds (splines, convex meshes) have no mesh.
class Geometry : public Entity {
public:
    ~Geometry() override;
    /// True when the geometry holds a mesh.
    bool IsMesh() const { return m_mesh != nullptr; }
    /// The mesh, or null.
    Mesh* GetMesh() const { return m_mesh.get(); }
    /// Removes the mesh from the geometry and the document.
    void ReleaseMesh();
    /// Removes the geometry, with all its data, from its library and the document. The object
    /// is destroyed: the pointer must not be used afterwards.
    void Release();

    Document* GetDocument() const { return m_document; }

private:
    friend class detail::Reader;
    Document* m_document = nullptr;
    EntityLibrary<Geometry>* m_library = nullptr;
    std::unique_ptr<Mesh> m_mesh;
};

using GeometryLibrary = EntityLibrary<Geometry>;

}  // namespace dae
