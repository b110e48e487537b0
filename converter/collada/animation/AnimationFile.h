#pragma once
// The animation file (".ani"): a header, one entry per exported clip, then the key records of
// every entry's five channels (position, rotation, scale, pre-scale rotation, post-scale
// rotation), entry after entry. All numbers are little-endian.

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the animation file is written from memory as it lies");

/// Most entries one file holds.
inline constexpr uint32_t kAniMaxEntries = 2048;
/// Room of a name in an entry, terminator included.
inline constexpr size_t kAniNameSize = 64;
/// Value of the header's third word.
inline constexpr uint32_t kAniHeaderVersion = 1;

struct AniFileHeader {
    uint32_t EntryCount = 0;
    uint32_t KeyOffset = 0;  ///< byte offset of the first key record
    uint32_t Version = kAniHeaderVersion;
    uint32_t Reserved = 0;
};
static_assert(sizeof(AniFileHeader) == 16);
static_assert(offsetof(AniFileHeader, KeyOffset) == 4);
static_assert(offsetof(AniFileHeader, Version) == 8);

/// Channels of an entry, in the order their keys follow each other.
enum AniChannel : int {
    kAniPosition = 0,
    kAniRotation,
    kAniScale,
    kAniPreScaleRotation,
    kAniPostScaleRotation,
    kAniChannelCount,
};

struct AniFileEntry {
    char NodeName[kAniNameSize] = {};  ///< zero-terminated, zero-padded
    char ClipName[kAniNameSize] = {};
    uint32_t KeyCounts[kAniChannelCount] = {};  ///< a key and its paired key count as two
    float Duration = 0.0f;  ///< seconds
    uint8_t Reserved[8] = {};
};
static_assert(sizeof(AniFileEntry) == 160);
static_assert(offsetof(AniFileEntry, ClipName) == 64);
static_assert(offsetof(AniFileEntry, KeyCounts) == 128);
static_assert(offsetof(AniFileEntry, Duration) == 148);
static_assert(offsetof(AniFileEntry, Reserved) == 152);

struct AniFileKey {
    float Value[3] = {};
    int32_t Interpolation[3] = {};
    float Time = 0.0f;  ///< seconds from the start of the clip
    float Tangents[12] = {};  ///< per component: out time, out value, in time, in value
    float Tcb[5] = {};  ///< tension, continuity, bias, ease in, ease out
    uint32_t Flag = 0;
    float Extra0[3] = {};
    float Extra1[3] = {};
    uint32_t NextIsPaired = 0;  ///< 1 when the next record is this key's paired key
};
static_assert(sizeof(AniFileKey) == 128);
static_assert(offsetof(AniFileKey, Interpolation) == 12);
static_assert(offsetof(AniFileKey, Time) == 24);
static_assert(offsetof(AniFileKey, Tangents) == 28);
static_assert(offsetof(AniFileKey, Tcb) == 76);
static_assert(offsetof(AniFileKey, Flag) == 96);
static_assert(offsetof(AniFileKey, Extra0) == 100);
static_assert(offsetof(AniFileKey, Extra1) == 112);
static_assert(offsetof(AniFileKey, NextIsPaired) == 124);
