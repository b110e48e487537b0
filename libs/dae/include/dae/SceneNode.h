#pragma once
// The visual scene: nodes and their transforms.

#include <memory>
#include <string>
#include <vector>

#include "dae/Animation.h"
#include "dae/Entity.h"
#include "dae/Types.h"

namespace dae {

/// Kinds of node transform, in the numbering the conversion prints.
enum class TransformType : int32_t {
    Translation = 0,
    Rotation = 1,
    Scale = 2,
    Matrix = 3,
    LookAt = 4,
    Skew = 5,
};

/// One transform element of a node, with its values in document order: translate x y z;
/// rotate axis x y z and angle in degrees; scale x y z; matrix 16 values row by row; lookat eye,
/// interest and up; skew angle, rotation axis and translation axis.
class Transform {
public:
    TransformType GetType() const { return m_type; }
    /// The "sid" attribute; empty when none.
    const std::string& GetSubId() const { return m_sid; }
    const std::vector<float>& GetValues() const { return m_values; }
    /// Replaces the values; false when the count does not fit the transform kind.
    bool SetValues(std::vector<float> values);
    /// Translation or scale vector, or the axis of a rotation.
    Vector3 GetVector() const;
    /// The angle of a rotation in degrees (0 for other kinds).
    float GetAngle() const;
    /// The values of a matrix transform (the identity for other kinds).
    Matrix44 GetMatrix() const;
    /// The animated value; never null (without a channel it simply holds no curve).
    AnimatedValue* GetAnimated() const { return m_animated.get(); }
    /// True when any value of the transform has a curve.
    bool IsAnimated() const { return m_animated->HasCurves(); }
    SceneNode* GetParent() const { return m_parent; }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    SceneNode* m_parent = nullptr;
    TransformType m_type = TransformType::Translation;
    std::string m_sid;
    std::vector<float> m_values;
    std::unique_ptr<AnimatedValue> m_animated;
    _xmlNode* m_element = nullptr;
};

/// A node of the visual scene. The root is the visual scene itself: its children are the
/// scene's top-level nodes and it has no transforms.
class SceneNode : public Entity {
public:
    /// The "sid" attribute; empty when none.
    const std::string& GetSubId() const { return m_sid; }
    size_t GetChildrenCount() const { return m_children.size(); }
    /// The child at index, or null beyond the count.
    SceneNode* GetChild(size_t index) const { return index < m_children.size() ? m_children[index].get() : nullptr; }
    SceneNode* GetParent() const { return m_parent; }
    size_t GetTransformCount() const { return m_transforms.size(); }
    /// The transform at index (document order), or null beyond the count.
    Transform* GetTransform(size_t index) const {
        return index < m_transforms.size() ? m_transforms[index].get() : nullptr;
    }
    /// Nodes this node instantiates with <instance_node> (library nodes, or nodes elsewhere in the
    /// document), in document order. They are owned where they are defined, not by this node, and
    /// one node may be instantiated in several places; the links never form a cycle.
    size_t GetInstancedNodeCount() const { return m_instances.size(); }
    /// The instantiated node at index, or null beyond the count.
    SceneNode* GetInstancedNode(size_t index) const {
        return index < m_instances.size() ? m_instances[index] : nullptr;
    }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    SceneNode* m_parent = nullptr;
    std::string m_sid;
    std::vector<std::unique_ptr<SceneNode>> m_children;
    std::vector<std::unique_ptr<Transform>> m_transforms;
    std::vector<SceneNode*> m_instances;
};

}  // namespace dae
