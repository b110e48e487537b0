/*
 * Maps document interpolation kinds to engine numbers and gives AnimationKey its copying, pairing
 * and z mirroring. The copy operations carry the paired key along as an owned copy, so each copied
 * key owns its partner.
 */
#include "collada/animation/AnimationKey.h"

#include <algorithm>

int32_t ToEngineInterpolation(dae::Interpolation kind) {
    // Unknown, and any value outside the enum, falls through to kAniInterpolationUnknown.
    switch (kind) {
        case dae::Interpolation::Step:
            return kAniInterpolationStep;
        case dae::Interpolation::Linear:
            return kAniInterpolationLinear;
        case dae::Interpolation::Bezier:
            return kAniInterpolationBezier;
        case dae::Interpolation::TCB:
            return kAniInterpolationTCB;
        case dae::Interpolation::Unknown:
            break;
    }
    return kAniInterpolationUnknown;
}

// Members start at their defaults and are then overwritten by the assignment below, Paired
// included.
AnimationKey::AnimationKey(const AnimationKey& other) { *this = other; }

AnimationKey& AnimationKey::operator=(const AnimationKey& other) {
    if (this == &other) {
        return *this;
    }
    Time = other.Time;
    std::copy(std::begin(other.Value), std::end(other.Value), Value);
    std::copy(std::begin(other.Interpolation), std::end(other.Interpolation), Interpolation);
    std::copy(std::begin(other.Tangents), std::end(other.Tangents), Tangents);
    std::copy(std::begin(other.Tcb), std::end(other.Tcb), Tcb);
    Flag = other.Flag;
    std::copy(std::begin(other.Extra0), std::end(other.Extra0), Extra0);
    std::copy(std::begin(other.Extra1), std::end(other.Extra1), Extra1);
    // Deep copy: the paired key is copied together with its own Paired, recursively. A null Paired
    // in other clears this key's partner.
    Paired = other.Paired ? std::make_unique<AnimationKey>(*other.Paired) : nullptr;
    return *this;
}

void AnimationKey::SetPaired(const AnimationKey& key) {
    Paired = std::make_unique<AnimationKey>(key);
    Paired->Paired.reset();
}

// Tangent times and the x and y components are untouched. Applying it twice restores the key.
void AnimationKey::MirrorZ() {
    Value[2] = -Value[2];
    Tangent(2, kOutTangentValue) = -Tangent(2, kOutTangentValue);
    Tangent(2, kInTangentValue) = -Tangent(2, kInTangentValue);
}
