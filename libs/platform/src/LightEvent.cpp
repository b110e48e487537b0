/*
 * Implements a manually reset event on one 32-bit futex word: Set stores kSet and wakes sleepers
 * only when a waiter has marked the word kClearWithWaiters, Reset turns kSet back into kClear, and
 * Wait rereads the word in a loop, marking itself a waiter before sleeping in the kernel.
 */
#include "platform/LightEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "platform/WaitEvent.h"

namespace plat {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
    timespec relative{};
    timespec* limit = nullptr;
    if (timeoutMs != kInfinite) {
        relative.tv_sec = static_cast<time_t>(timeoutMs / 1000);
        relative.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        limit = &relative;
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void LightEvent::Set() {
    if (m_state.exchange(kSet, std::memory_order_acq_rel) == kClearWithWaiters) FutexWakeAll(m_state);
}

void LightEvent::Reset() {
    uint32_t expected = kSet;
    m_state.compare_exchange_strong(expected, kClear, std::memory_order_acq_rel);
}

bool LightEvent::Wait(uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
    for (;;) {
        uint32_t state = m_state.load(std::memory_order_acquire);
        if (state == kSet) return true;
        // The mark is what makes Set issue a wake; a failed exchange means the state moved, so it
        // is read again.
        if (state == kClear && !m_state.compare_exchange_weak(state, kClearWithWaiters, std::memory_order_acq_rel)) {
            continue;
        }
        uint32_t left = kInfinite;
        if (timeoutMs != kInfinite) {
            const auto now = Clock::now();
            if (now >= deadline) return IsSet();
            // Adding one rounds the rest up: 0.4 ms left truncates to 0 and would spin, so it
            // becomes 1.
            left = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() +
                                         1);
        }
        // Returns at once if the word is no longer kClearWithWaiters; every wake loops back to
        // recheck.
        FutexWait(m_state, kClearWithWaiters, left);
    }
}

}  // namespace plat
