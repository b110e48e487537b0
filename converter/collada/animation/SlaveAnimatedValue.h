#pragma once
// Gathers the animated transforms of one scene node, checks that they can be combined, and turns
// them into engine keys: times in seconds, angles in radians, z mirrored, the engine's
// interpolation numbers, and rotations about the principal axes as Euler angles (TCB keys as a
// rotation vector).

#include <string>
#include <vector>

#include "collada/animation/KeyList.h"
#include "dae/SceneNode.h"

/// One value of a transform: its curve, when animated, and its static value.
struct CurveSlot {
    const dae::AnimationCurve* Curve = nullptr;
    float Static = 0.0f;
};

class SlaveAnimatedValue {
public:
    /// Gathers the curves of node's transforms into the slot lists and checks them. False, with an
    /// error on the debug output, for transforms the engine cannot play (matrices, look-at, skew,
    /// animated rotation axes, oblique axes, duplicated rotations, inconsistent curves).
    bool GetAnimationCurves(const dae::SceneNode* node);
    /// Checks key counts and interpolation kinds of the gathered slots; false with an error.
    bool CheckCurves() const;
    /// Checks the four slots of a pre- or post-scale rotation; no slots pass.
    static bool CheckAnimatedRotationCurve(const std::vector<CurveSlot>& slots);

    /// Keys of a translation or scale from its x, y, z slots (further slots are ignored). A missing
    /// component steps at its static value. No slot or no curve gives no key and true. False, with
    /// a line on the standard output, when the list overflows.
    static bool ProcessTranslationAndScalingAnimation(const std::vector<CurveSlot>& slots, KeyList& list);
    /// Keys of the rotations about x, y and z (each slot may be null); a missing axis holds angle 0.
    /// False, with a line on the standard output, when the list overflows.
    static bool ProcessRotationAnimation(const CurveSlot* x, const CurveSlot* y, const CurveSlot* z, KeyList& list);
    /// Keys of a pre- or post-scale rotation: the axis keys (z mirrored), each paired with the angle
    /// key of the same index (the angle in radians as its x). False with an error on failure.
    static bool ProcessAnimatedRotationAnimation(const std::vector<CurveSlot>& slots, KeyList& list);
    /// Keys of a pre- or post-scale rotation that stands still while its partner moves: at each of
    /// the moving list's key times, the still rotation's value (its slots' static axis, z mirrored,
    /// paired with its static angle in radians), stepping. Without slots (no such transform) the
    /// value is no rotation: angle 0 about the moving key's axis.
    static void HoldStillRotation(const std::vector<CurveSlot>& slots, const KeyList& moving, KeyList& still);

    const std::vector<CurveSlot>& Position() const { return m_position; }
    const std::vector<CurveSlot>& Scale() const { return m_scale; }
    const CurveSlot* Rotation(int axis) const { return m_rotation[axis].Curve ? &m_rotation[axis] : nullptr; }
    const std::vector<CurveSlot>& PreScaleRotation() const { return m_preScale; }
    const std::vector<CurveSlot>& PostScaleRotation() const { return m_postScale; }

private:
    std::string m_nodeName;
    std::vector<CurveSlot> m_position;
    std::vector<CurveSlot> m_scale;
    CurveSlot m_rotation[3];
    std::vector<CurveSlot> m_preScale;
    std::vector<CurveSlot> m_postScale;
};

/// Keys for a missing rotation axis: per reference key its time, angle 0 and its interpolation
/// kind. A kind the conversion cannot play is reported and gives a zero key.
void ConstructEmptyColladaKeys(const dae::AnimationCurve& reference, std::vector<dae::AnimationKey>& keys);

/// Converts the animated transforms of node into the five channels; of the pre- and post-scale
/// rotations, one that stands still while the other moves gets keys at the other's key times
/// (HoldStillRotation). False with a line on the standard output (and the cause on the debug
/// output) when the node cannot be converted.
bool ParseSceneNode(const dae::SceneNode* node, KeyList& position, KeyList& rotation, KeyList& scale, KeyList& preScale,
                    KeyList& postScale);
