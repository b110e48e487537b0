#pragma once
// Skin and morph controllers and their library.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dae/Entity.h"
#include "dae/EntityLibrary.h"
#include "dae/Types.h"

namespace dae {

/// One joint of a skin: its identifier as the skin lists it (a Name_array entry, normally the
/// sid of a scene node, or an IDREF_array entry) and its inverse bind matrix.
struct SkinJoint {
    std::string id;
    Matrix44 bindPoseInverse;
};

/// One (joint, weight) pair of a vertex. A joint index of -1 binds to the bind shape itself.
struct JointWeightPair {
    int32_t jointIndex = -1;
    float weight = 0.0f;
    uint32_t weightIndex = 0;  ///< position of the weight in the document's weight array
};

/// The influences of one vertex, in the order the document stores them.
struct SkinInfluence {
    std::vector<JointWeightPair> pairs;
};

class SkinController {
public:
    Controller* GetParent() const { return m_parent; }
    /// The geometry the skin's "source" names directly, or null when it names a controller (or
    /// nothing that exists: such a skin has no base geometry).
    Geometry* GetTargetGeometry() const { return m_targetGeometry; }
    /// The controller the skin's "source" names, or null when it names a geometry.
    Controller* GetTargetController() const { return m_targetController; }
    /// The geometry under the skin, followed through nested controllers; null when none.
    Geometry* GetBaseGeometry() const;

    const Matrix44& GetBindShapeTransform() const { return m_bindShape; }
    void SetBindShapeTransform(const Matrix44& matrix) { m_bindShape = matrix; }

    size_t GetJointCount() const { return m_joints.size(); }
    /// The joint at index, or null beyond the count.
    SkinJoint* GetJoint(size_t index) { return index < m_joints.size() ? &m_joints[index] : nullptr; }
    const SkinJoint* GetJoint(size_t index) const { return index < m_joints.size() ? &m_joints[index] : nullptr; }

    /// Number of vertex influence records: one per vertex of the base geometry's positions.
    size_t GetInfluenceCount() const { return m_influences.size(); }
    /// The influences of vertex index, or null beyond the count.
    const SkinInfluence* GetVertexInfluence(size_t index) const {
        return index < m_influences.size() ? &m_influences[index] : nullptr;
    }
    /// Replaces the influence records (one per vertex).
    void SetInfluences(std::vector<SkinInfluence> influences) { m_influences = std::move(influences); }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class Geometry;
    Controller* m_parent = nullptr;
    Geometry* m_targetGeometry = nullptr;
    Controller* m_targetController = nullptr;
    Matrix44 m_bindShape;
    std::vector<SkinJoint> m_joints;
    std::vector<SkinInfluence> m_influences;
    _xmlNode* m_element = nullptr;
    _xmlNode* m_inverseBindArray = nullptr;  // float_array of the inverse bind matrices
    size_t m_inverseBindOffset = 0;
    uint32_t m_inverseBindStride = 16;  // accessor stride within the array
    std::vector<uint32_t> m_inverseBindPositions;  // where the 16 values lie within a stride
};

/// One morph target: a geometry and its weight.
struct MorphTarget {
    Geometry* geometry = nullptr;
    float weight = 0.0f;
};

class MorphController {
public:
    Controller* GetParent() const { return m_parent; }
    /// The base geometry (a controller named as the base is followed to its geometry); null when
    /// the base names nothing that exists.
    Geometry* GetBaseTarget() const { return m_baseTarget; }
    /// Targets whose geometry exists; a target naming no geometry is left out.
    size_t GetTargetCount() const { return m_targets.size(); }
    /// The target at index, or null beyond the count.
    const MorphTarget* GetTarget(size_t index) const { return index < m_targets.size() ? &m_targets[index] : nullptr; }

private:
    friend class detail::Reader;
    friend class Geometry;
    Controller* m_parent = nullptr;
    Geometry* m_baseTarget = nullptr;
    std::vector<MorphTarget> m_targets;
};

/// A controller element: a skin or a morph.
class Controller : public Entity {
public:
    bool IsSkin() const { return m_skin != nullptr; }
    bool IsMorph() const { return m_morph != nullptr; }
    /// The skin, or null for a morph.
    SkinController* GetSkinController() const { return m_skin.get(); }
    /// The morph, or null for a skin.
    MorphController* GetMorphController() const { return m_morph.get(); }
    /// The geometry at the bottom of the controller chain, or null.
    Geometry* GetBaseGeometry() const;

private:
    friend class detail::Reader;
    std::unique_ptr<SkinController> m_skin;
    std::unique_ptr<MorphController> m_morph;
};

using ControllerLibrary = EntityLibrary<Controller>;

}  // namespace dae
