#pragma once
// A polygon set of a mesh: its primitives, material symbol, inputs and index lists.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dae/Forward.h"
#include "dae/Semantic.h"

namespace dae {

/// Primitive kinds of a polygon set. "triangles", "polylist" and "polygons" are all Polygons.
enum class PrimitiveType : int32_t {
    Lines = 0,
    LineStrips = 1,
    Polygons = 2,
    TriangleFans = 3,
    TriangleStrips = 4,
    Points = 5,
};

/// One input of a polygon set. The inputs of the mesh's vertices element appear here in place
/// of the VERTEX input, each with the VERTEX input's offset.
class PolygonsInput {
public:
    Semantic GetSemantic() const { return m_semantic; }
    /// The source the input reads; never null for a loaded input.
    Source* GetSource() const { return m_source; }
    /// Position of the input's index within each corner as the document stores the corners.
    uint32_t GetOffset() const;
    /// The "set" attribute, or -1 when it has none.
    int32_t GetSet() const { return m_set; }
    Polygons* GetParent() const { return m_parent; }

    /// The input's index list, one index per corner (shared with inputs of the same offset).
    const std::vector<uint32_t>& GetIndices() const;
    size_t GetIndexCount() const { return GetIndices().size(); }
    /// Replaces the input's index list. An input that shared its list is first given its own,
    /// so the other inputs keep theirs.
    void SetIndices(std::vector<uint32_t> indices);
    /// Empties the input's index list (given its own list first, as SetIndices).
    void ClearIndices();
    /// Appends indices to the input's list (given its own list first, as SetIndices).
    void AddIndices(const uint32_t* indices, size_t count);
    void AddIndex(uint32_t index) { AddIndices(&index, 1); }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class Polygons;
    friend class Mesh;
    friend bool GenerateUniqueIndices(Mesh*);
    std::vector<uint32_t>& OwnIndices();
    Polygons* m_parent = nullptr;
    Semantic m_semantic = Semantic::Unknown;
    std::string m_semanticName;  // as written, for semantics this layer does not know
    Source* m_source = nullptr;
    int32_t m_set = -1;
    size_t m_list = 0;  // index into the set's index lists
    bool m_fromVertices = false;
};

/// A polygon set ("triangles", "polylist", "polygons", "lines", ...).
class Polygons {
public:
    ~Polygons();
    PrimitiveType GetPrimitiveType() const { return m_type; }
    /// The "material" attribute: the symbol the scene binds a material to; empty when none.
    const std::string& GetMaterialSemantic() const { return m_material; }

    /// Number of faces (triangles, polygons, lines or strips).
    size_t GetFaceCount() const { return m_faceVertexCounts.size(); }
    /// Corners of each face, in order.
    const std::vector<uint32_t>& GetFaceVertexCounts() const { return m_faceVertexCounts; }
    /// Sum of the face vertex counts: the length of every index list of a loaded set.
    size_t GetFaceVertexCountTotal() const;
    /// True for a set of primitive type Polygons whose every face has three corners.
    bool IsTriangles() const;

    size_t GetInputCount() const { return m_inputs.size(); }
    PolygonsInput* GetInput(size_t index) const;
    /// The first input of a semantic, or null.
    PolygonsInput* FindInput(Semantic semantic) const;
    /// The first input that reads a source, or null.
    PolygonsInput* FindInput(const Source* source) const;
    /// All inputs of a semantic, in order.
    std::vector<PolygonsInput*> FindInputs(Semantic semantic) const;
    /// The index list stored at an offset, or null when no input uses that offset.
    const std::vector<uint32_t>* FindIndices(uint32_t offset) const;
    /// The index list of an input of this set, or null for a foreign input.
    const std::vector<uint32_t>* FindIndices(const PolygonsInput* input) const;

    Mesh* GetParent() const { return m_parent; }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class PolygonsInput;
    friend class Mesh;
    friend bool GenerateUniqueIndices(Mesh*);
    struct IndexList {
        uint32_t offset = 0;
        std::vector<uint32_t> indices;
    };
    void RemoveInputsOf(const Source* source);
    Mesh* m_parent = nullptr;
    PrimitiveType m_type = PrimitiveType::Polygons;
    std::string m_elementName;  // "triangles", "polylist", ...
    std::string m_material;
    std::vector<uint32_t> m_faceVertexCounts;
    std::vector<std::unique_ptr<PolygonsInput>> m_inputs;
    std::vector<IndexList> m_lists;
    _xmlNode* m_element = nullptr;
};

}  // namespace dae
