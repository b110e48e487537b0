#pragma once
// A document library of entities (geometries, controllers, materials) in document order.

#include <memory>
#include <string_view>
#include <vector>

#include "dae/Forward.h"

namespace dae {

template <typename T>
class EntityLibrary {
public:
    size_t GetEntityCount() const { return m_entities.size(); }
    bool IsEmpty() const { return m_entities.empty(); }
    /// The entity at index (document order), or null beyond the count.
    T* GetEntity(size_t index) const { return index < m_entities.size() ? m_entities[index].get() : nullptr; }
    /// The first entity with a document id, or null. The comparison is exact.
    T* FindDaeId(std::string_view id) const {
        for (const auto& entity : m_entities) {
            if (entity->GetDaeId() == id) {
                return entity.get();
            }
        }
        return nullptr;
    }

private:
    friend class detail::Reader;
    friend class Geometry;
    friend class Document;
    std::vector<std::unique_ptr<T>> m_entities;
};

}  // namespace dae
