/*
 * Turns a scene node's animated transforms into the engine's key lists. GetAnimationCurves sorts
 * the transforms into curve slots: translation, scale, one angle curve per rotation axis, and the
 * pre- and post-scale axis rotations. The slots point at the document's curves, and CheckCurves
 * refuses layouts the conversion cannot handle. ParseSceneNode then fills each channel:
 * translation and scale give one key per key index; axis rotations give Euler angles in radians,
 * or rotation vectors for TCB keys; each scale-axis rotation gives axis keys that carry their
 * angle as a paired key. The slots must be filled before the Process methods read them.
 */
#include "collada/animation/SlaveAnimatedValue.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pass/ProcessorOutput.h"
#include "vlib/debug.h"
#include "vlib/sys/check.h"
#include "vlib/vstring.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

using KeyArray = std::vector<dae::AnimationKey>;

// A missing index reads as no curve, so a slot vector shorter than three behaves like missing
// components.
const dae::AnimationCurve* SlotCurve(const std::vector<CurveSlot>& slots, size_t index) {
    return index < slots.size() ? slots[index].Curve : nullptr;
}

// Unknown stands both for no curve and for no key at that index, so such a component differs from
// every real kind in the checks.
dae::Interpolation KindAt(const dae::AnimationCurve* curve, size_t index) {
    const dae::AnimationKey* key = curve ? curve->GetKey(index) : nullptr;
    return key ? key->interpolation : dae::Interpolation::Unknown;
}

// The keys of each of three components: the curve's own, or keys made for a missing component
// from the reference curve's times. Holds the made keys for as long as the views are used.
struct ComponentKeys {
    const KeyArray* keys[3] = {};
    KeyArray made[3];
    size_t count = 0;  // keys every component has
};

// A missing component of a translation or scale holds its static value and steps.
void StepKeys(const dae::AnimationCurve& reference, float value, KeyArray& keys) {
    // Example: a translation with only X animated, at 0 and 1 s, and a static Y of 2 gets the Y
    // keys (0 s, 2) and (1 s, 2), both stepping.
    keys.clear();
    for (const dae::AnimationKey& ref : reference.GetKeys()) {
        dae::AnimationKey key;
        key.input = ref.input;
        key.output = value;
        key.interpolation = dae::Interpolation::Step;
        keys.push_back(key);
    }
}

// The smallest of the three lengths, so no component is read past its end. After the checks,
// present curves share one count and made keys copy the reference's count.
size_t CommonCount(const ComponentKeys& components) {
    size_t count = components.keys[0]->size();
    for (const KeyArray* keys : components.keys) {
        count = std::min(count, keys->size());
    }
    return count;
}

// Curves of three slots with the first present one as reference (or fallback when none is).
const dae::AnimationCurve* Reference(const CurveSlot* const slots[3], const dae::AnimationCurve* fallback) {
    for (int i = 0; i < 3; ++i) {
        if (slots[i] && slots[i]->Curve) {
            return slots[i]->Curve;
        }
    }
    return fallback;
}

// Kinds with no engine number fail the named check.
int32_t TranslationKind(dae::Interpolation kind) {
    const int32_t engine = ToEngineInterpolation(kind);
    VLIB_CHECK_NAMED(engine != kAniInterpolationUnknown, "SlaveAnimatedValue::ProcessTranslationAndScalingAnimation",
                     "(interpolationx != FUDaeInterpolation::UNKNOWN) && (interpolationy != "
                     "FUDaeInterpolation::UNKNOWN) && (interpolationz != FUDaeInterpolation::UNKNOWN)",
                     "SlaveAnimatedValue::ProcessTranslationAndScalingAnimation() - Unknown interpolation type "
                     "found. Check and handle apropriately.");
    return engine;
}

// The same mapping, under the rotation's check.
int32_t RotationKind(dae::Interpolation kind) {
    const int32_t engine = ToEngineInterpolation(kind);
    VLIB_CHECK_NAMED(engine != kAniInterpolationUnknown, "SlaveAnimatedValue::ProcessRotationAnimation",
                     "interpolation != FUDaeInterpolation::UNKNOWN",
                     "SlaveAnimatedValue::ProcessRotationAnimation() - Unknown interpolation type. Check and "
                     "handle properly.");
    return engine;
}

// Present curves give their own keys; missing components step at their slot's static value, or 0
// when the slot pointer itself is null. The reference, which is the first present curve or else
// fallback, sets the times of made keys. With no reference the list stays empty and true is
// returned.
bool TranslationKeys(const CurveSlot* const slots[3], const dae::AnimationCurve* fallback, KeyList& list) {
    list.Clear();
    const dae::AnimationCurve* reference = Reference(slots, fallback);
    if (!reference) {
        return true;
    }
    ComponentKeys components;
    for (int c = 0; c < 3; ++c) {
        if (slots[c] && slots[c]->Curve) {
            components.keys[c] = &slots[c]->Curve->GetKeys();
        } else {
            StepKeys(*reference, slots[c] ? slots[c]->Static : 0.0f, components.made[c]);
            components.keys[c] = &components.made[c];
        }
    }
    const size_t count = CommonCount(components);
    for (size_t i = 0; i < count; ++i) {
        const dae::AnimationKey* k[3] = {&(*components.keys[0])[i], &(*components.keys[1])[i],
                                         &(*components.keys[2])[i]};
        AnimationKey key;
        // The time is taken from x alone; the times of y and z at the same index are not compared.
        key.Time = k[0]->input;
        for (int c = 0; c < 3; ++c) {
            key.Value[c] = k[c]->output;
        }
        // x's kind picks the branch. A TCB key keeps the constructor's TCB kind in all three
        // components and takes its five parameters from x. Otherwise each component takes its own
        // kind, and Bezier components copy their tangents as (time, value) pairs.
        if (k[0]->interpolation == dae::Interpolation::TCB) {
            key.Tcb[0] = k[0]->tension;
            key.Tcb[1] = k[0]->continuity;
            key.Tcb[2] = k[0]->bias;
            key.Tcb[3] = k[0]->easeIn;
            key.Tcb[4] = k[0]->easeOut;
        } else {
            for (int c = 0; c < 3; ++c) {
                key.Interpolation[c] = TranslationKind(k[c]->interpolation);
                if (k[c]->interpolation == dae::Interpolation::Bezier) {
                    key.Tangent(c, kOutTangentTime) = k[c]->outTangent.x;
                    key.Tangent(c, kOutTangentValue) = k[c]->outTangent.y;
                    key.Tangent(c, kInTangentTime) = k[c]->inTangent.x;
                    key.Tangent(c, kInTangentValue) = k[c]->inTangent.y;
                }
            }
        }
        if (!list.Append(key)) {
            PrintNow("ProcessTranslationAndScaling Too many keys!\n");
            return false;
        }
    }
    return true;
}

struct Quaternion {
    double x = 0, y = 0, z = 0, w = 1;
};

struct Matrix3 {
    double m[3][3] = {};
    // Ordinary matrix product this * o, summed into a zeroed result.
    Matrix3 operator*(const Matrix3& o) const {
        Matrix3 r;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    r.m[i][j] += m[i][k] * o.m[k][j];
                }
            }
        }
        return r;
    }
};

// Rotations by a radians about one axis, acting on column vectors.
Matrix3 RotationX(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Matrix3 RotationY(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Matrix3 RotationZ(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// The orientation of signed Euler angles e, through the engine's rotation order.
Quaternion EulerQuaternion(const double e[3]) {
    // The rotations are applied as X times Z times Y, with the y angle negated here.
    const Matrix3 r = RotationX(e[0]) * RotationZ(e[2]) * RotationY(-e[1]);
    const auto& m = r.m;
    Quaternion q;
    // The branch is chosen by the trace or else by the largest diagonal entry, which keeps the
    // square root and the divisor f away from zero.
    const double trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        q.w = 0.5 * std::sqrt(1 + trace);
        const double f = 4 * q.w;
        q.x = (m[1][2] - m[2][1]) / f;
        q.y = (m[2][0] - m[0][2]) / f;
        q.z = (m[0][1] - m[1][0]) / f;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        q.x = 0.5 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        const double f = 4 * q.x;
        q.y = (m[0][1] + m[1][0]) / f;
        q.z = (m[0][2] + m[2][0]) / f;
        q.w = (m[1][2] - m[2][1]) / f;
    } else if (m[1][1] > m[2][2]) {
        q.y = 0.5 * std::sqrt(1 - m[0][0] + m[1][1] - m[2][2]);
        const double f = 4 * q.y;
        q.x = (m[0][1] + m[1][0]) / f;
        q.z = (m[1][2] + m[2][1]) / f;
        q.w = (m[2][0] - m[0][2]) / f;
    } else {
        q.z = 0.5 * std::sqrt(1 - m[0][0] - m[1][1] + m[2][2]);
        const double f = 4 * q.z;
        q.x = (m[0][2] + m[2][0]) / f;
        q.y = (m[1][2] + m[2][1]) / f;
        q.w = (m[0][1] - m[1][0]) / f;
    }
    // The tiny addend keeps the division finite if every component is zero.
    const double length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + 1e-27;
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

// The rotation about the axis v / |v| by the angle |v|.
Quaternion AxisAngleQuaternion(const double v[3]) {
    const double angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Below this angle, sin(a/2)/a is taken as 1/2, which avoids dividing by a near-zero length; a
    // zero vector gives the identity (0, 0, 0, 1).
    if (angle < 0.0001) {
        return {v[0] / 2, v[1] / 2, v[2] / 2, std::cos(angle / 2)};
    }
    const double f = std::sin(angle / 2) / angle;
    return {v[0] * f, v[1] * f, v[2] * f, std::cos(angle / 2)};
}

Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
    // Hamilton product a * b: its vector part is a.w * b.v + b.w * a.v + a.v × b.v.
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

// Writes the rotation as axis times angle, where the angle is 2 * atan2(|v|, w). Example: (0, 0,
// sin 0.5, cos 0.5) gives (0, 0, 1), and the identity gives the zero vector.
void StoreRotationVector(const Quaternion& q, AnimationKey& key) {
    const double l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const double f = l > 0 ? 2 * std::atan2(l, q.w) / l : 0.0;
    key.Value[0] = static_cast<float>(q.x * f);
    key.Value[1] = static_cast<float>(q.y * f);
    key.Value[2] = static_cast<float>(q.z * f);
}

// Converts up to three angle curves, each about one axis, into keys in radians. Missing components
// get keys that copy the reference's times and kinds.
bool RotationKeys(const CurveSlot* const slots[3], KeyList& list) {
    list.Clear();
    const dae::AnimationCurve* reference = Reference(slots, nullptr);
    if (!reference) {
        return true;
    }
    // Each sign is the axis component stored for that slot (±1 from GetAnimationCurves), negated
    // for y and z; a missing slot gives 0 and so a zero angle. Example: a rotation about (0, 0,
    // -1) gives z the sign +1.
    const double sign[3] = {slots[0] ? slots[0]->Static : 0.0, slots[1] ? -slots[1]->Static : 0.0,
                            slots[2] ? -slots[2]->Static : 0.0};
    ComponentKeys components;
    for (int c = 0; c < 3; ++c) {
        if (slots[c] && slots[c]->Curve) {
            components.keys[c] = &slots[c]->Curve->GetKeys();
        } else {
            ConstructEmptyColladaKeys(*reference, components.made[c]);
            components.keys[c] = &components.made[c];
        }
    }
    const size_t count = CommonCount(components);
    // The rotation later TCB keys are composed with: the first key's, or the latest non-TCB key's.
    double earlier[3] = {};
    for (size_t i = 0; i < count; ++i) {
        const dae::AnimationKey* k[3] = {&(*components.keys[0])[i], &(*components.keys[1])[i],
                                         &(*components.keys[2])[i]};
        const dae::AnimationKey& ref = reference->GetKeys()[i];
        double e[3];
        for (int c = 0; c < 3; ++c) {
            // Degrees become radians scaled by the sign. Example: 90 degrees about (0, 1, 0) gives
            // a y angle of minus 90 degrees in radians.
            e[c] = sign[c] * static_cast<double>(k[c]->output * kDegreesToRadians);
        }
        AnimationKey key;
        key.Time = ref.input;
        // x's kind picks the branch for all three components; CheckCurves lets TCB appear in a key
        // either in every present curve or in none.
        if (k[0]->interpolation != dae::Interpolation::TCB) {
            for (int c = 0; c < 3; ++c) {
                key.Value[c] = static_cast<float>(e[c]);
                key.Interpolation[c] = RotationKind(k[c]->interpolation);
                if (k[c]->interpolation == dae::Interpolation::Bezier) {
                    const float s = static_cast<float>(sign[c]);
                    key.Tangent(c, kOutTangentTime) = k[c]->outTangent.x;
                    // Tangent values are angles too, so they get the same conversion and sign;
                    // tangent times stay as they are.
                    key.Tangent(c, kOutTangentValue) = k[c]->outTangent.y * kDegreesToRadians * s;
                    key.Tangent(c, kInTangentTime) = k[c]->inTangent.x;
                    key.Tangent(c, kInTangentValue) = k[c]->inTangent.y * kDegreesToRadians * s;
                }
                earlier[c] = key.Value[c];
            }
        } else {
            // A TCB key is stored as the rotation vector of its Euler rotation. The first key
            // stands alone; later keys are composed on the right with the rotation that reads
            // earlier as a rotation vector.
            const Quaternion current = EulerQuaternion(e);
            if (i == 0) {
                StoreRotationVector(current, key);
                std::copy(e, e + 3, earlier);
            } else {
                StoreRotationVector(Multiply(current, AxisAngleQuaternion(earlier)), key);
            }
            // The TCB parameters come from the reference curve's key, whichever component that
            // curve belongs to.
            key.Tcb[0] = ref.tension;
            key.Tcb[1] = ref.continuity;
            key.Tcb[2] = ref.bias;
            key.Tcb[3] = ref.easeIn;
            key.Tcb[4] = ref.easeOut;
        }
        if (!list.Append(key)) {
            PrintNow("ProcessRotationAnimation Too many rotkeys!\n");
            return false;
        }
    }
    return true;
}

void ReportCountMismatch(const dae::AnimationCurve* x, const dae::AnimationCurve* y, const dae::AnimationCurve* z,
                         const char* xyMessage, const char* xyzMessage, bool& ok) {
    // x and y are compared first, and a mismatch there ends the check. z is then compared with x,
    // or with y when x is missing; with only one curve present, nothing is compared.
    if (x && y && x->GetKeyCount() != y->GetKeyCount()) {
        Debug::Error("%s", xyMessage);
        ok = false;
        return;
    }
    const dae::AnimationCurve* first = x ? x : y;
    if (first && z && first->GetKeyCount() != z->GetKeyCount()) {
        Debug::Error("%s", xyzMessage);
        ok = false;
    }
}

size_t KeyCountOf(const dae::AnimationCurve* x, const dae::AnimationCurve* y, const dae::AnimationCurve* z) {
    // The count of the first present curve in x, y, z order, or 0 when none is present.
    return x ? x->GetKeyCount() : y ? y->GetKeyCount() : z ? z->GetKeyCount() : 0;
}

// A translation or scale: counts agree, and per key the three kinds are equal or hold no TCB.
bool CheckVectorSlots(const std::vector<CurveSlot>& slots, const char* name, const char* what,
                      const char* kindMessage) {
    const dae::AnimationCurve* c[3] = {SlotCurve(slots, 0), SlotCurve(slots, 1), SlotCurve(slots, 2)};
    if (!c[0] && !c[1] && !c[2]) {
        return true;
    }
    bool ok = true;
    const VLib::String xy = VLib::SPrintf(
        "[%s] Unsupported animated transformation. Number of key frames for %s curves x and y differs.", name, what);
    const VLib::String xyz = VLib::SPrintf(
        "[%s] Unsupported animated transformation. Number of key frames for %s curves x/y and z differs.", name, what);
    ReportCountMismatch(c[0], c[1], c[2], xy.c_str(), xyz.c_str(), ok);
    if (!ok) {
        return false;
    }
    const size_t count = KeyCountOf(c[0], c[1], c[2]);
    // Only the first three slots are read. Mixed kinds without TCB pass (x linear, y Bezier), but
    // TCB next to any other kind is refused, including a missing curve's Unknown: x as TCB with no
    // y curve fails.
    for (size_t i = 0; i < count; ++i) {
        const dae::Interpolation k[3] = {KindAt(c[0], i), KindAt(c[1], i), KindAt(c[2], i)};
        const bool equal = k[0] == k[1] && k[1] == k[2];
        const bool anyTcb =
            k[0] == dae::Interpolation::TCB || k[1] == dae::Interpolation::TCB || k[2] == dae::Interpolation::TCB;
        if (!equal && anyTcb) {
            Debug::Error(kindMessage, name, static_cast<unsigned>(i));
            return false;
        }
    }
    return true;
}

}  // namespace

// Each reference key gives one key with the reference's time and kind; no value is set here. A key
// of unknown kind prints its 1-based number and the animation's name, trips the named check, and
// stays a step key without the reference's time.
void ConstructEmptyColladaKeys(const dae::AnimationCurve& reference, std::vector<dae::AnimationKey>& keys) {
    keys.clear();
    for (size_t i = 0; i < reference.GetKeyCount(); ++i) {
        const dae::AnimationKey& ref = reference.GetKeys()[i];
        dae::AnimationKey key;
        key.interpolation = dae::Interpolation::Step;
        switch (ref.interpolation) {
            case dae::Interpolation::Step:
            case dae::Interpolation::Linear:
            case dae::Interpolation::Bezier:
            case dae::Interpolation::TCB:
                key.input = ref.input;
                key.interpolation = ref.interpolation;
                break;
            case dae::Interpolation::Unknown: {
                const std::string& owner = reference.GetAnimationName();
                PrintNow(
                    VLib::SPrintf("ERROR: animation key %zu (t=%f) of animation '%s' uses invalid interpolation "
                                  "method (only step, linear, bezier and tcb are supported. Mixing "
                                  "interpolation methods is not allowed)\n",
                                  i + 1, static_cast<double>(ref.input), owner.empty() ? "unknown" : owner.c_str()));
                VLIB_CHECK_NAMED(false, "ConstructEmptyColladaKeys", "ASSUME(false)", "ASSUME(false)");
                break;
            }
        }
        keys.push_back(key);
    }
}

// Rebuilds every slot from the node's transforms in order. Translations and scales each append
// three slots (a curve and a static value per component), so a second translation adds slots that
// later steps never read.
bool SlaveAnimatedValue::GetAnimationCurves(const dae::SceneNode* node) {
    // Kept in a member so the C string used in the messages stays valid for the whole walk.
    m_nodeName = node->GetName();
    const char* name = m_nodeName.c_str();
    m_position.clear();
    m_scale.clear();
    m_preScale.clear();
    m_postScale.clear();
    for (CurveSlot& slot : m_rotation) {
        slot = CurveSlot();
    }
    for (size_t t = 0; t < node->GetTransformCount(); ++t) {
        const dae::Transform* transform = node->GetTransform(t);
        const dae::AnimatedValue* animated = transform->GetAnimated();
        const dae::AnimationCurve* axis[3] = {animated->FindCurve(".X"), animated->FindCurve(".Y"),
                                              animated->FindCurve(".Z")};
        const dae::Vector3 v = transform->GetVector();
        const float statics[3] = {v.x, v.y, v.z};
        switch (transform->GetType()) {
            case dae::TransformType::Translation:
            case dae::TransformType::Scale: {
                auto& slots = transform->GetType() == dae::TransformType::Translation ? m_position : m_scale;
                for (int c = 0; c < 3; ++c) {
                    slots.push_back({axis[c], statics[c]});
                }
                break;
            }
            case dae::TransformType::Rotation: {
                const std::string& sid = transform->GetSubId();
                const dae::AnimationCurve* angle = animated->FindCurve(".ANGLE");
                // scaleaxis fills the pre-scale slots and scaleaxisr the post-scale ones: axis x,
                // y, z, then the angle curve with the static angle. A second transform of either
                // kind refuses the node.
                if (sid == "scaleaxis" || sid == "scaleaxisr") {
                    const bool pre = sid == "scaleaxis";
                    auto& slots = pre ? m_preScale : m_postScale;
                    if (!slots.empty()) {
                        Debug::Error(pre ? "SlaveAnimatedValue::GetAnimationCurves(): Duplicated prescale rotation "
                                           "animation data in node '%s'.\n"
                                         : "SlaveAnimatedValue::GetAnimationCurves(): Duplicated postscale "
                                           "rotation animation data in node '%s'.\n",
                                     name);
                        return false;
                    }
                    for (int c = 0; c < 3; ++c) {
                        slots.push_back({axis[c], statics[c]});
                    }
                    slots.push_back({angle, transform->GetAngle()});
                    break;
                }
                // Other rotations matter only when animated; a static one adds no slot.
                if (!transform->IsAnimated()) {
                    break;
                }
                if (axis[0] || axis[1] || axis[2]) {
                    Debug::Error(
                        "SlaveAnimatedValue::GetAnimationCurves(): Unsupported rotation animation. The "
                        "rotation axis itself is animated. This isn't supported atm. Add support or "
                        "alternatively reexport '%s'.\n",
                        name);
                    return false;
                }
                if (!angle) {
                    Debug::Error("SlaveAnimatedValue::GetAnimationCurves(): Failed to retrieve angle curve in '%s'.\n",
                                 name);
                    return false;
                }
                // The axis needs a component of magnitude exactly 1, and the first such component
                // is taken. (0, -1, 0) picks y with static -1, while a tilted axis such as (0.6,
                // 0.8, 0) is refused.
                int chosen = -1;
                for (int c = 0; c < 3 && chosen < 0; ++c) {
                    if (std::fabs(statics[c]) == 1.0f) {
                        chosen = c;
                    }
                }
                if (chosen < 0) {
                    Debug::Error(
                        "SlaveAnimatedValue::GetAnimationCurves() - Unsupported rotation axis in collada "
                        "node: %s\n",
                        name);
                    return false;
                }
                // Each axis takes one animated rotation; a second one on the same axis refuses the
                // node.
                if (m_rotation[chosen].Curve) {
                    static const char* const kAxisNames[3] = {"x", "y", "z"};
                    Debug::Error(
                        "SlaveAnimatedValue::GetAnimationCurves(): Duplicated %s-axis rotation animation "
                        "data in node '%s'.\n",
                        kAxisNames[chosen], name);
                    return false;
                }
                m_rotation[chosen] = {angle, statics[chosen]};
                break;
            }
            // Any other transform type, animated or not, refuses the node.
            default:
                Debug::Error(
                    "SlaveAnimatedValue::GetAnimationCurves(): Unsupported animated transformation in "
                    "collada node: %s - type = %d\n",
                    name, static_cast<int>(transform->GetType()));
                return false;
        }
    }
    if (!CheckCurves()) {
        Debug::Error("SlaveAnimatedValue::GetAnimationCurves(): Invalid animation curve in node %s\n", name);
        return false;
    }
    return true;
}

bool SlaveAnimatedValue::CheckCurves() const {
    // Translation and scale are checked by the same rules, and the checks stop at the first
    // failure.
    if (!CheckVectorSlots(m_position, "CheckCurves", "translation",
                          "[%s] Unsupported animated transformation. - Translation curve interpolation type is not "
                          "consistent for key %u.") ||
        !CheckVectorSlots(m_scale, "CheckCurves", "scale",
                          "[%s] Unsupported animated transformation. - Scaling curve interpolation type is not "
                          "consistent for key %u.\n")) {
        return false;
    }
    const dae::AnimationCurve* r[3] = {m_rotation[0].Curve, m_rotation[1].Curve, m_rotation[2].Curve};
    // Key counts must agree among the present axes. Per key, TCB must appear on all present axes
    // or on none, while linear next to Bezier is allowed.
    if (r[0] || r[1] || r[2]) {
        bool ok = true;
        ReportCountMismatch(r[0], r[1], r[2],
                            "SlaveAnimatedValue::CheckCurves(): Unsupported animated transformation. Number of key "
                            "frames for rotation curves x and y differs.\n",
                            "SlaveAnimatedValue::CheckCurves(): Unsupported animated transformation. Number of key "
                            "frames for rotation curves x/y and z differs.\n",
                            ok);
        if (!ok) {
            return false;
        }
        const size_t count = KeyCountOf(r[0], r[1], r[2]);
        for (size_t i = 0; i < count; ++i) {
            int present = 0;
            int tcb = 0;
            for (const dae::AnimationCurve* curve : r) {
                if (curve) {
                    ++present;
                    tcb += KindAt(curve, i) == dae::Interpolation::TCB;
                }
            }
            if (tcb != 0 && tcb != present) {
                Debug::Error(
                    "SlaveAnimatedValue::CheckCurves(): Unsupported animated transformation. Rotation curve "
                    "interpolation type is not constant for key %u.\n",
                    static_cast<unsigned>(i));
                return false;
            }
        }
    }
    return CheckAnimatedRotationCurve(m_preScale) && CheckAnimatedRotationCurve(m_postScale);
}

// Present curves (axis components and angle) must share one key count and, per key, one kind.
// Missing curves are ignored and show as 0 in the count message; a rotation with no curves passes.
bool SlaveAnimatedValue::CheckAnimatedRotationCurve(const std::vector<CurveSlot>& slots) {
    if (slots.empty()) {
        return true;
    }
    if (slots.size() != 4) {
        Debug::Error(
            "SlaveAnimatedValue::CheckAnimatedRotationCurve(): Unsupported animated rotation. Unsupported "
            "number of contained curves (%d).\n",
            static_cast<int>(slots.size()));
        return false;
    }
    const dae::AnimationCurve* reference = nullptr;
    int counts[4] = {};
    bool equal = true;
    for (int c = 0; c < 4; ++c) {
        const dae::AnimationCurve* curve = slots[static_cast<size_t>(c)].Curve;
        if (!curve) {
            continue;
        }
        counts[c] = static_cast<int>(curve->GetKeyCount());
        if (!reference) {
            reference = curve;
        } else if (curve->GetKeyCount() != reference->GetKeyCount()) {
            equal = false;
        }
    }
    if (!reference) {
        return true;
    }
    if (!equal) {
        Debug::Error(
            "SlaveAnimatedValue::CheckAnimatedRotationCurve(): Unsupported animated rotation. Number of key "
            "frames for curves differs (%d/%d/%d/%d).\n",
            counts[0], counts[1], counts[2], counts[3]);
        return false;
    }
    for (size_t i = 0; i < reference->GetKeyCount(); ++i) {
        for (const CurveSlot& slot : slots) {
            if (slot.Curve && KindAt(slot.Curve, i) != KindAt(reference, i)) {
                Debug::Error(
                    "SlaveAnimatedValue::CheckAnimatedRotationCurve(): Unsupported animated rotation. "
                    "Rotation curve interpolation type is not constant for key %u.\n",
                    static_cast<unsigned>(i));
                return false;
            }
        }
    }
    return true;
}

bool SlaveAnimatedValue::ProcessTranslationAndScalingAnimation(const std::vector<CurveSlot>& slots, KeyList& list) {
    // Fewer than three slots means no such transform, and the list is left empty; only the first
    // three slots are converted.
    if (slots.size() < 3) {
        list.Clear();
        return true;
    }
    const CurveSlot* const three[3] = {&slots[0], &slots[1], &slots[2]};
    return TranslationKeys(three, nullptr, list);
}

bool SlaveAnimatedValue::ProcessRotationAnimation(const CurveSlot* x, const CurveSlot* y, const CurveSlot* z,
                                                  KeyList& list) {
    const CurveSlot* const three[3] = {x, y, z};
    return RotationKeys(three, list);
}

bool SlaveAnimatedValue::ProcessAnimatedRotationAnimation(const std::vector<CurveSlot>& slots, KeyList& list) {
    list.Clear();
    if (slots.size() < 4) {
        return true;
    }
    // An animated angle about a fixed axis still gives keys: the axis then steps at its value.
    const CurveSlot* const axis[3] = {&slots[0], &slots[1], &slots[2]};
    // The axis keys take the angle curve as their fallback reference and are then mirrored in z,
    // as positions are.
    if (!TranslationKeys(axis, slots[3].Curve, list)) {
        Debug::Error(
            "SlaveAnimatedValue::ProcessAnimatedRotationAnimation(): Failed to process translation "
            "animation.\n");
        return false;
    }
    for (size_t i = 0; i < list.Count(); ++i) {
        list[i].MirrorZ();
    }
    // The angle in radians as the x of its key; an angle that is not animated holds its value.
    KeyList angles;
    // The angle runs through RotationKeys as the x component with static 1, so its sign is +1, and
    // y and z stay 0.
    const CurveSlot angle{slots[3].Curve, 1.0f};
    bool converted = true;
    if (angle.Curve) {
        converted = RotationKeys(std::array<const CurveSlot*, 3>{&angle, nullptr, nullptr}.data(), angles);
    } else {
        for (size_t i = 0; i < list.Count() && converted; ++i) {
            AnimationKey key;
            key.Time = list[i].Time;
            key.Value[0] = slots[3].Static * kDegreesToRadians;
            key.Interpolation[0] = key.Interpolation[1] = key.Interpolation[2] = kAniInterpolationStep;
            converted = angles.Append(key);
        }
    }
    if (!converted) {
        Debug::Error(
            "SlaveAnimatedValue::ProcessAnimatedRotationAnimation(): Failed to process rotation "
            "animation.\n");
        return false;
    }
    // Axis key i is paired with angle key i. The counts agree after CheckAnimatedRotationCurve;
    // any extra axis key would stay unpaired.
    for (size_t i = 0; i < list.Count() && i < angles.Count(); ++i) {
        list[i].SetPaired(angles[i]);
    }
    return true;
}

// One still key per moving key, at the same time, holding the static axis (mirrored in z) with the
// static angle in radians as its paired key; both of them step.
void SlaveAnimatedValue::HoldStillRotation(const std::vector<CurveSlot>& slots, const KeyList& moving, KeyList& still) {
    still.Clear();
    for (size_t i = 0; i < moving.Count(); ++i) {
        AnimationKey axis;
        AnimationKey angle;
        axis.Time = angle.Time = moving[i].Time;
        if (slots.size() >= 4) {
            for (int c = 0; c < 3; ++c) {
                axis.Value[c] = slots[static_cast<size_t>(c)].Static;
            }
            axis.MirrorZ();
            angle.Value[0] = slots[3].Static * kDegreesToRadians;
        } else {
            // No such transform: no rotation, an angle of 0 about the moving side's axis.
            std::copy(moving[i].Value, moving[i].Value + 3, axis.Value);
        }
        for (int c = 0; c < 3; ++c) {
            axis.Interpolation[c] = angle.Interpolation[c] = kAniInterpolationStep;
        }
        axis.SetPaired(angle);
        still.Append(axis);  // as many keys as the moving list holds: they fit
    }
}

bool ParseSceneNode(const dae::SceneNode* node, KeyList& position, KeyList& rotation, KeyList& scale, KeyList& preScale,
                    KeyList& postScale) {
    // The slots live only in this local value and point into the document's curves, so the whole
    // conversion happens within this call.
    SlaveAnimatedValue value;
    if (!value.GetAnimationCurves(node)) {
        PrintNow("ParseSceneNode - GetAnimationCurves() failed!\n");
        return false;
    }
    // Order: scale, then translation (mirrored in z), axis rotations, pre-scale and post-scale
    // rotations. The first failure stops the node with a line naming its step.
    if (!SlaveAnimatedValue::ProcessTranslationAndScalingAnimation(value.Scale(), scale)) {
        PrintNow("ParseSceneNode - Processing scale curves failed!\n");
        return false;
    }
    if (!SlaveAnimatedValue::ProcessTranslationAndScalingAnimation(value.Position(), position)) {
        PrintNow("ParseSceneNode - Processing translation curves failed!\n");
        return false;
    }
    for (size_t i = 0; i < position.Count(); ++i) {
        position[i].MirrorZ();
    }
    if (!SlaveAnimatedValue::ProcessRotationAnimation(value.Rotation(0), value.Rotation(1), value.Rotation(2),
                                                      rotation)) {
        PrintNow("ParseSceneNode - Processing rotation xyz curves failed!\n");
        return false;
    }
    if (!SlaveAnimatedValue::ProcessAnimatedRotationAnimation(value.PreScaleRotation(), preScale)) {
        PrintNow("ParseSceneNode - Processing presecale curves failed!\n");
        return false;
    }
    if (!SlaveAnimatedValue::ProcessAnimatedRotationAnimation(value.PostScaleRotation(), postScale)) {
        PrintNow("ParseSceneNode - Processing postscale curves failed!\n");
        return false;
    }
    // The engine plays the two rotations of the scale axis key by key, as pairs. When one of them
    // stands still, it holds its value at the other's key times, so that every key has its partner.
    if (preScale.Empty() != postScale.Empty()) {
        if (preScale.Empty()) {
            SlaveAnimatedValue::HoldStillRotation(value.PreScaleRotation(), postScale, preScale);
        } else {
            SlaveAnimatedValue::HoldStillRotation(value.PostScaleRotation(), preScale, postScale);
        }
    }
    return true;
}
