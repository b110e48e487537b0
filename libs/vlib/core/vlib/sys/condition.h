#pragma once
// Condition variables over VLib::Mutex. Condition releases its waiters by generation: a notice
// wakes only threads that were already waiting. ConditionLW is the light form for one waiter; a
// notice given while nobody waits is lost.

#include <cstdint>

#include "vlib/noncopyable.h"
#include "vlib/sys/event.h"
#include "vlib/sys/memory.h"
#include "vlib/sys/sync.h"

namespace VLib {

class Condition : NonCopyable {
public:
    Condition();
    /// Reports when threads still wait.
    ~Condition();
    /// Releases m (held by the caller), waits for a notice given after this call began, and takes m
    /// again before returning.
    void Wait(Mutex& m);
    /// Wakes one thread that waits now; nothing when none waits.
    void NotifyOne();
    /// Wakes every thread that waits now; later waiters are not released by it.
    void NotifyAll();

    VLIB_SMEM_CLASS_OPERATORS

private:
    std::uint64_t m_waiters = 0;
    std::uint64_t m_pendingReleases = 0;
    std::uint64_t m_generation = 0;
    Mutex m_inner;
    ManualResetEvent EventHandle;
};

class ConditionLW : NonCopyable {
public:
    ConditionLW() = default;
    /// Reports when a thread still waits.
    ~ConditionLW();
    /// Releases m, waits for Notify, takes m again. A second waiter at the same time is reported.
    void Wait(Mutex& m);
    /// Wakes the waiter; lost when nobody waits yet.
    void Notify();

    VLIB_SMEM_CLASS_OPERATORS

private:
    Atomic Waiting{0};
    ManualResetEvent m_event;
};

}  // namespace VLib
