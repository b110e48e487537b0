#pragma once
// Identity shared by every named element of a document.

#include <string>

#include "dae/Forward.h"

namespace dae {

/// An element with a document id and a name. The name is the "name" attribute, or the id
/// when the element has no name attribute.
class Entity {
public:
    virtual ~Entity() = default;
    /// The "id" attribute; empty when the element has none.
    const std::string& GetDaeId() const { return m_daeId; }
    /// The "name" attribute, falling back to the id.
    const std::string& GetName() const { return m_name; }

protected:
    Entity() = default;
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class Mesh;
    friend class Geometry;
    std::string m_daeId;
    std::string m_name;
    _xmlNode* m_element = nullptr;  // the element the entity was read from; owned by the document
};

}  // namespace dae
