#pragma once
// A manual-reset event: stays signalled until reset, releasing every waiter meanwhile. The
// conditions and the reader/writer lock are built on it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vlib/noncopyable.h"

namespace VLib {

class ManualResetEvent : NonCopyable {
public:
    explicit ManualResetEvent(bool signalled = false) : m_signalled(signalled) {}
    /// Signals the event and wakes every waiter.
    void Set();
    /// Clears the signal.
    void Reset();
    /// Waits until the event is signalled.
    void Wait();
    /// Waits at most the given time; true when the event was signalled.
    bool WaitFor(std::uint32_t milliseconds);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled;
};

}  // namespace VLib
