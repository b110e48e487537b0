#pragma once
// A float source of a mesh: positions, normals, texture coordinates and the like.

#include <cstdint>
#include <vector>

#include "dae/Entity.h"
#include "dae/Semantic.h"

namespace dae {

/// Float values grouped in entries of `stride` floats. Entry k starts at float k x stride. An
/// entry holds the values its accessor's named params bind (all values when it names none, or
/// when its one param is unnamed and spans the whole entry), read
/// from the array the accessor names, which may be shared with other sources; two-dimensional
/// positions get a z of 0.
class Source : public Entity {
public:
    /// The semantic of the input that references the source (the last one read wins); Unknown
    /// for a source no input references.
    Semantic GetType() const { return m_type; }
    void SetType(Semantic type) { m_type = type; }

    /// All floats, entry after entry.
    const float* GetData() const { return m_data.data(); }
    float* GetData() { return m_data.data(); }
    const std::vector<float>& GetDataVector() const { return m_data; }
    /// Number of floats (entries x stride): the count a float data buffer is built from.
    size_t GetDataCount() const { return m_data.size(); }
    /// Floats per entry, never 0 for a loaded source.
    uint32_t GetStride() const { return m_stride; }
    /// Number of entries (floats / stride).
    size_t GetValueCount() const { return m_stride ? m_data.size() / m_stride : 0; }
    /// The first float of entry index, or null beyond the entries.
    const float* GetValue(size_t index) const;

    /// Replaces the data; a stride of 0 is refused (false). Floats beyond the last whole entry
    /// are dropped.
    bool SetData(std::vector<float> data, uint32_t stride);

    Mesh* GetParent() const { return m_parent; }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class Mesh;
    Mesh* m_parent = nullptr;
    Semantic m_type = Semantic::Unknown;
    std::vector<float> m_data;
    uint32_t m_stride = 1;
    _xmlNode* m_floatArray = nullptr;  // the float_array the accessor reads (it may be another source's)
    _xmlNode* m_accessor = nullptr;
    bool m_ownArray = true;  // the array lies inside this source's element
    bool m_plainLayout = true;  // the accessor reads all of its own array, every value in order
};

}  // namespace dae
