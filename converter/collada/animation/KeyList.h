#pragma once
// A channel's keys, with the fixed room the animation file format allows.

#include <cstddef>
#include <vector>

#include "collada/animation/AnimationKey.h"

class KeyList {
public:
    /// Most keys one channel holds.
    static constexpr size_t kCapacity = 2048;

    /// Removes every key and clears the overflow flag.
    void Clear();
    /// Appends a copy of key (with its paired key); when the list is full, sets the overflow flag
    /// instead and returns false.
    bool Append(const AnimationKey& key);
    /// Appends key and, when it has one, a copy of its paired key as the next entry, so the pair
    /// takes two places; false (overflow flag set) when they do not both fit.
    bool AppendWithPaired(const AnimationKey& key);

    size_t Count() const { return m_keys.size(); }
    bool Empty() const { return m_keys.empty(); }
    bool Overflowed() const { return m_overflow; }
    AnimationKey& operator[](size_t index) { return m_keys[index]; }
    const AnimationKey& operator[](size_t index) const { return m_keys[index]; }
    AnimationKey& Back() { return m_keys.back(); }

    /// Copies the keys of the window [start, end] seconds (a key on either side of it included,
    /// so playback can interpolate into it) into out, with times made relative to start; the last
    /// key copied steps. False, with a line on the standard output, when out overflows.
    bool GetKeys(KeyList& out, double start, double end) const;

private:
    std::vector<AnimationKey> m_keys;
    bool m_overflow = false;
};
