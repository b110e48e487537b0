#include "platform/WaitEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plat {

namespace {

// One lock and one condition for every event: a waiter may watch any set of events, and the
// loader's waits are few, so waking all waiters on each signal costs little.
std::mutex& Lock() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& Changed() {
    static std::condition_variable cv;
    return cv;
}

}  // namespace

WaitEvent::WaitEvent(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}

void WaitEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(Lock());
        m_signalled = true;
    }
    Changed().notify_all();
}

void WaitEvent::Reset() {
    std::lock_guard<std::mutex> lock(Lock());
    m_signalled = false;
}

bool WaitEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(Lock());
    return m_signalled;
}

bool WaitEvent::Wait(uint32_t timeoutMs) {
    WaitEvent* self = this;
    return WaitForMultipleEvents(&self, 1, timeoutMs) == 0;
}

uint32_t WaitForMultipleEvents(WaitEvent* const* events, size_t count, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(Lock());
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            if (events[i] != nullptr && events[i]->m_signalled) {
                if (!events[i]->m_manualReset) events[i]->m_signalled = false;
                return static_cast<uint32_t>(i);
            }
        }
        if (timeoutMs == kInfinite) {
            Changed().wait(lock);
        } else if (Changed().wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a signal may have come with the timeout.
            for (size_t i = 0; i < count; ++i) {
                if (events[i] != nullptr && events[i]->m_signalled) {
                    if (!events[i]->m_manualReset) events[i]->m_signalled = false;
                    return static_cast<uint32_t>(i);
                }
            }
            return kWaitTimeout;
        }
    }
}

}  // namespace plat
