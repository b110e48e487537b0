#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

/// Result of a wait that ran out of time.
inline constexpr uint32_t kWaitTimeout = 258;
/// Wait time without limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

/// An event as the file service's loader uses it: auto-reset (one waiter takes the signal and
/// clears it) or manual-reset (stays signalled until reset). Any thread may set it; a thread may
/// wait for one event or for the first of several.
class WaitEvent {
public:
    explicit WaitEvent(bool manualReset, bool signalled = false);
    WaitEvent(const WaitEvent&) = delete;
    WaitEvent& operator=(const WaitEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    /// Waits at most timeoutMs (kInfinite: no limit); true when the event was signalled (an
    /// auto-reset event is then cleared).
    bool Wait(uint32_t timeoutMs);

private:
    friend uint32_t WaitForMultipleEvents(WaitEvent* const* events, size_t count, uint32_t timeoutMs);
    bool m_manualReset;
    bool m_signalled;
};

/// Waits until one of the events is signalled and returns the lowest such index (an auto-reset
/// event is then cleared), or kWaitTimeout after timeoutMs (kInfinite: no limit).
uint32_t WaitForMultipleEvents(WaitEvent* const* events, size_t count, uint32_t timeoutMs);

}  // namespace plat
