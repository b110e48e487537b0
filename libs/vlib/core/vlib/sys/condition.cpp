/*
 * Condition runs on one manual-reset event guarded by an inner mutex. Notify calls set the event
 * and count releases, and a waiter takes a release only for a generation newer than its own; the
 * last release taken resets the event. ConditionLW is one event plus a waiting flag.
 */
#include "vlib/sys/condition.h"

#include <thread>

#include "vlib/sys/check.h"

namespace VLib {

Condition::Condition() = default;

Condition::~Condition() {
    std::uint64_t waiters;
    {
        ScopedLock lock(m_inner);
        waiters = m_waiters;
    }
    VLIB_CHECK_NAMED(waiters == 0, "VLib::Condition::~Condition", "correct", "");
}

void Condition::Wait(Mutex& m) {
    std::uint64_t generation;
    {
        ScopedLock lock(m_inner);
        ++m_waiters;
        generation = m_generation;
    }
    m.Unlock();
    for (;;) {
        EventHandle.Wait();
        {
            ScopedLock lock(m_inner);
            // Example: A waits at generation 0 and NotifyOne makes it 1 with one release. B then
            // waits at generation 1, wakes on the still-set event, fails this test and yields
            // until A takes the release.
            if (m_pendingReleases > 0 && m_generation != generation) {
                --m_waiters;
                if (--m_pendingReleases == 0) {
                    EventHandle.Reset();
                }
                break;
            }
        }
        // The signal is for earlier waiters; let them take it.
        std::this_thread::yield();
    }
    m.Lock();
}

void Condition::NotifyOne() {
    ScopedLock lock(m_inner);
    if (m_pendingReleases < m_waiters) {
        EventHandle.Set();
        ++m_pendingReleases;
        ++m_generation;
    }
}

void Condition::NotifyAll() {
    ScopedLock lock(m_inner);
    if (m_waiters > 0) {
        EventHandle.Set();
        ++m_generation;
        m_pendingReleases = m_waiters;
    }
}

ConditionLW::~ConditionLW() {
    VLIB_CHECK_NAMED(!Waiting.Get(), "VLib::ConditionLW::~ConditionLW", "!Waiting.Get()", "");
}

void ConditionLW::Wait(Mutex& m) {
    // Reset comes first, so a Set left over from an earlier round cannot release this wait.
    m_event.Reset();
    VLIB_CHECK_NAMED(!Waiting.Get(), "VLib::ConditionLW::Wait", "!Waiting.Get()", "");
    Waiting.Set(1);
    m.Unlock();
    m_event.Wait();
    Waiting.Set(0);
    m.Lock();
}

void ConditionLW::Notify() {
    if (Waiting.Get()) {
        m_event.Set();
    }
}

}  // namespace VLib
