#pragma once
// A counting semaphore with a maximum: a release that would lift the count above the maximum is
// refused and changes nothing.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vlib/noncopyable.h"
#include "vlib/sys/memory.h"

namespace VLib {

class Semaphore : NonCopyable {
public:
    Semaphore(std::int32_t initialCount, std::int32_t maximumCount);
    ~Semaphore() = default;

    /// Adds count to the semaphore, waking as many waiters. False, with the count unchanged, when
    /// count is not positive or the count would pass the maximum.
    bool Release(std::int32_t count = 1);
    /// Waits without time limit for the count to be positive, then takes one.
    void Wait();
    /// Waits at most the given time; false only when the wait timed out.
    bool TryWait(std::uint32_t milliseconds);
    /// The current count (for tests and diagnostics).
    std::int32_t GetCount() const;

    VLIB_SMEM_CLASS_OPERATORS

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::int32_t m_count;
    std::int32_t m_maximum;
};

}  // namespace VLib
