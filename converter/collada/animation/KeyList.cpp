/*
 * Keeps a channel's keys within kCapacity. Append refuses a key past it and sets the overflow
 * flag, which stays set until Clear; AppendWithPaired checks that both keys fit before adding
 * either.
 */
#include "collada/animation/KeyList.h"

void KeyList::Clear() {
    m_keys.clear();
    m_overflow = false;
}

bool KeyList::Append(const AnimationKey& key) {
    if (m_keys.size() >= kCapacity) {
        m_overflow = true;
        return false;
    }
    if (m_keys.capacity() == 0) {
        m_keys.reserve(64);
    }
    m_keys.push_back(key);
    return true;
}

bool KeyList::AppendWithPaired(const AnimationKey& key) {
    if (m_keys.size() + (key.Paired ? 2 : 1) > kCapacity) {
        m_overflow = true;
        return false;
    }
    Append(key);
    if (key.Paired) {
        Append(*key.Paired);
    }
    return true;
}
