#pragma once
// Animation curves and the animated values of transforms.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dae/Forward.h"
#include "dae/Types.h"

namespace dae {

/// How a curve moves from one key to the next.
enum class Interpolation : int32_t {
    Step = 0,
    Linear = 1,
    Bezier = 2,
    TCB = 3,
    Unknown = 4,  ///< a name this layer does not know (CARDINAL, HERMITE, ...)
};

/// One key of a curve. The bezier control points are 2-D (time, value); the TCB fields are
/// zero unless the document gives them.
struct AnimationKey {
    float input = 0.0f;  ///< time in seconds
    float output = 0.0f;  ///< value
    Interpolation interpolation = Interpolation::Bezier;
    Vector2 inTangent;  ///< control point before the key
    Vector2 outTangent;  ///< control point after the key
    float tension = 0.0f;
    float continuity = 0.0f;
    float bias = 0.0f;
    float easeIn = 0.0f;
    float easeOut = 0.0f;
};

/// The keys that animate one value of a transform (for instance the x of a translation).
class AnimationCurve {
public:
    ~AnimationCurve();
    size_t GetKeyCount() const { return m_keys.size(); }
    /// The key at index, or null beyond the count.
    const AnimationKey* GetKey(size_t index) const { return index < m_keys.size() ? &m_keys[index] : nullptr; }
    AnimationKey* GetKey(size_t index) { return index < m_keys.size() ? &m_keys[index] : nullptr; }
    const std::vector<AnimationKey>& GetKeys() const { return m_keys; }
    /// Name of the animation element that holds the curve's channel (its id when it has no
    /// name); empty when the channel stands in no named animation.
    const std::string& GetAnimationName() const { return m_animationName; }
    /// Multiplies every value and tangent value by factor (times stay).
    void ScaleValues(float factor);

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class AnimatedValue;
    std::vector<AnimationKey> m_keys;
    std::string m_animationName;
    std::unique_ptr<detail::CurveBinding> m_binding;
};

/// The animated side of a transform: one optional curve per value of the transform, addressed
/// by qualifier (".X", ".Y", ".Z", ".ANGLE" for translations, scales and rotations; "(i)" for
/// look-at and skew values, "(r)(c)" for matrices).
class AnimatedValue {
public:
    AnimatedValue();
    ~AnimatedValue();
    Transform* GetParent() const { return m_parent; }
    /// Number of values of the transform.
    size_t GetValueCount() const { return m_curves.size(); }
    /// The qualifier of value index ("" beyond the count).
    std::string_view GetQualifier(size_t index) const;
    /// Index of a qualifier, or -1. ".X" and "(0)" address the same value of a translation.
    int FindQualifier(std::string_view qualifier) const;
    /// The curve of value index, or null when that value is not animated.
    AnimationCurve* GetCurve(size_t index) const;
    /// The curve of a qualifier, or null.
    AnimationCurve* FindCurve(std::string_view qualifier) const;
    /// True when at least one value has a curve.
    bool HasCurves() const;

    /// Moves curves between values: value i receives the curve of value from[i], multiplied by
    /// factor[i]. Used when the transform's values are re-expressed in another frame.
    void Remap(const std::vector<int>& from, const std::vector<float>& factor);

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class Transform;
    Transform* m_parent = nullptr;
    std::vector<std::unique_ptr<AnimationCurve>> m_curves;
};

}  // namespace dae
