#pragma once
// One key of an engine animation channel, as the curve conversion makes it and the animation
// file stores it.

#include <cstdint>
#include <memory>

#include "dae/Animation.h"

/// Interpolation kinds as the engine numbers them.
enum AniInterpolation : int32_t {
    kAniInterpolationUnknown = 0,
    kAniInterpolationStep = 1,
    kAniInterpolationLinear = 2,
    kAniInterpolationBezier = 5,
    kAniInterpolationTCB = 7,
};

/// The engine's number for a document interpolation kind; kAniInterpolationUnknown for kinds the
/// engine does not play.
int32_t ToEngineInterpolation(dae::Interpolation kind);

/// Positions inside one component's block of four tangent values.
enum TangentSlot : int {
    kOutTangentTime = 0,
    kOutTangentValue = 1,
    kInTangentTime = 2,
    kInTangentValue = 3,
};

struct alignas(16) AnimationKey {
    AnimationKey() = default;
    /// Copies every field and a copy of the paired key.
    AnimationKey(const AnimationKey& other);
    AnimationKey& operator=(const AnimationKey& other);
    AnimationKey(AnimationKey&&) noexcept = default;
    AnimationKey& operator=(AnimationKey&&) noexcept = default;

    /// Index into Tangents of a component's (0 x, 1 y, 2 z) tangent slot.
    static constexpr int TangentIndex(int component, TangentSlot slot) { return component * 4 + slot; }
    float& Tangent(int component, TangentSlot slot) { return Tangents[TangentIndex(component, slot)]; }
    float Tangent(int component, TangentSlot slot) const { return Tangents[TangentIndex(component, slot)]; }

    /// Makes a copy of key this key's paired key (a copy's own pairing is dropped).
    void SetPaired(const AnimationKey& key);
    /// Negates the z value and the z tangent values (the engine's frame mirrors z).
    void MirrorZ();

    float Time = 0.0f;  ///< seconds
    float Value[4] = {};  ///< x, y, z; the fourth is not written
    int32_t Interpolation[3] = {kAniInterpolationTCB, kAniInterpolationTCB, kAniInterpolationTCB};
    float Tangents[12] = {};  ///< per component: out time, out value, in time, in value
    float Tcb[5] = {};  ///< tension, continuity, bias, ease in, ease out
    uint8_t Flag = 0;
    float Extra0[4] = {};
    float Extra1[4] = {};
    /// A second key that belongs to this one (the angle of a pre- or post-scale rotation).
    std::unique_ptr<AnimationKey> Paired;
};
