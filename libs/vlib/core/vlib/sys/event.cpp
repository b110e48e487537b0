/*
 * The signal is a bool guarded by a mutex, and waiters are woken through a condition variable: Set
 * notifies all of them, while Reset only clears the flag.
 */
#include "vlib/sys/event.h"

#include <chrono>

namespace VLib {

void ManualResetEvent::Set() {
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    m_cv.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

void ManualResetEvent::Wait() {
    std::unique_lock lock(m_mutex);
    // The predicate form checks the flag again after each wakeup, so a spurious wakeup does not
    // return.
    m_cv.wait(lock, [this] { return m_signalled; });
}

bool ManualResetEvent::WaitFor(std::uint32_t milliseconds) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_signalled; });
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

}  // namespace VLib
