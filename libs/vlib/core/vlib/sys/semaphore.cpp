/*
 * Counts permits under a mutex. Release adds to the count and notifies only after the lock is
 * dropped. Wait and TryWait sleep on the condition variable until the count is positive, then take
 * one.
 */
#include "vlib/sys/semaphore.h"

#include <algorithm>
#include <chrono>

namespace VLib {

// Clamps the initial count into 0..max(maximumCount, 0), so (5, 3) starts at 3 and (-2, 3) starts
// at 0.
Semaphore::Semaphore(std::int32_t initialCount, std::int32_t maximumCount)
    : m_count(std::clamp(initialCount, 0, std::max(maximumCount, 0))), m_maximum(maximumCount) {}

bool Semaphore::Release(std::int32_t count) {
    {
        std::lock_guard lock(m_mutex);
        if (count <= 0 || count > m_maximum - m_count) {
            return false;
        }
        m_count += count;
    }
    if (count == 1) {
        m_available.notify_one();
    } else {
        m_available.notify_all();
    }
    return true;
}

void Semaphore::Wait() {
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [this] { return m_count > 0; });
    --m_count;
}

bool Semaphore::TryWait(std::uint32_t milliseconds) {
    std::unique_lock lock(m_mutex);
    if (!m_available.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_count > 0; })) {
        return false;
    }
    --m_count;
    return true;
}

std::int32_t Semaphore::GetCount() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

}  // namespace VLib
