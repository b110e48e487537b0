#pragma once

#include <atomic>
#include <cstdint>

namespace plat {

/// A manual-reset event on one futex word: setting it costs a system call only when a thread is
/// waiting, and waking touches that event's waiters alone. For one-to-many signals such as "this
/// request is complete"; WaitEvent remains for waits on several events at once.
class LightEvent {
public:
    explicit LightEvent(bool signalled = false) : m_state(signalled ? kSet : kClear) {}
    LightEvent(const LightEvent&) = delete;
    LightEvent& operator=(const LightEvent&) = delete;

    /// Signals the event and wakes every waiter.
    void Set();
    /// Clears the signal.
    void Reset();
    bool IsSet() const { return m_state.load(std::memory_order_acquire) == kSet; }
    /// Waits at most timeoutMs (kInfinite from WaitEvent.h: no limit); true when signalled.
    bool Wait(uint32_t timeoutMs);

private:
    static constexpr uint32_t kClear = 0;
    static constexpr uint32_t kSet = 1;
    static constexpr uint32_t kClearWithWaiters = 2;
    std::atomic<uint32_t> m_state;
};

/// Sleeps on a futex word while it holds `expected`, at most timeoutMs (0xFFFFFFFF: no limit).
/// Returns on a wake, a change of the word, a signal or the timeout; callers look again.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs);
/// Wakes every thread sleeping on the word.
void FutexWakeAll(std::atomic<uint32_t>& word);

}  // namespace plat
