#pragma once
// The mesh of a geometry: sources, the vertices element and polygon sets.

#include <memory>
#include <string_view>
#include <vector>

#include "dae/Polygons.h"
#include "dae/Source.h"

namespace dae {

class Mesh {
public:
    ~Mesh();
    Geometry* GetParent() const { return m_parent; }

    size_t GetSourceCount() const { return m_sources.size(); }
    /// The source at index (document order), or null beyond the count.
    Source* GetSource(size_t index) const;
    /// The source with a document id, or null.
    Source* FindSourceById(std::string_view id) const;
    /// The first source of a type, or null.
    Source* FindSourceByType(Semantic type) const;
    /// The source the vertices element gives as POSITION, or null.
    Source* GetPositionSource() const;
    /// The sources the vertices element lists, in order.
    const std::vector<Source*>& GetVertexSources() const { return m_vertexSources; }

    size_t GetPolygonsCount() const { return m_polygons.size(); }
    /// The polygon set at index, or null beyond the count.
    Polygons* GetPolygons(size_t index) const;
    /// True when every polygon set is made of triangles (false for a mesh without sets).
    bool IsTriangles() const;

    /// Removes a source from the mesh and the document, with every input that reads it.
    void ReleaseSource(Source* source);
    /// Removes a polygon set from the mesh and the document.
    void ReleasePolygons(Polygons* polygons);

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class Geometry;
    friend bool GenerateUniqueIndices(Mesh*);
    Geometry* m_parent = nullptr;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<Source*> m_vertexSources;
    std::vector<std::unique_ptr<Polygons>> m_polygons;
    _xmlNode* m_element = nullptr;
    _xmlNode* m_verticesElement = nullptr;
};

}  // namespace dae
