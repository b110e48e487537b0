#pragma once
// Locks and atomics of the base library. VLib::Mutex is recursive: the owning thread may lock it
// again and must unlock it as often.

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "vlib/noncopyable.h"
#include "vlib/sys/memory.h"

namespace VLib {

/// Recursive lock with guard words that catch use of a destroyed or overwritten mutex.
class Mutex : NonCopyable {
public:
    Mutex();
    ~Mutex();
    void Lock();
    void Unlock();
    /// True when the lock was taken (also when this thread holds it already).
    bool TryLock();

    VLIB_SMEM_CLASS_OPERATORS

private:
    void BE_Constructor();
    void BE_Destructor();
    void BE_Lock();
    void BE_Unlock();
    bool BE_TryLock();
    bool GuardsIntact() const;

    static constexpr std::uint32_t kCheck1 = 0xBAADF00D;
    static constexpr std::uint32_t kCheck2 = 0xDEADBEEF;
    static constexpr int kSpinCount = 4096;

    volatile std::uint32_t MemoryCheck1 = 0;
    pthread_mutex_t CriticalSectionBuf;
    volatile std::uint32_t MemoryCheck2 = 0;
};

/// Holds a mutex for the lifetime of the guard.
class ScopedLock : NonCopyable {
public:
    explicit ScopedLock(Mutex* mutex) : m_mutex(mutex) { m_mutex->Lock(); }
    explicit ScopedLock(Mutex& mutex) : ScopedLock(&mutex) {}
    ~ScopedLock() { m_mutex->Unlock(); }

private:
    Mutex* m_mutex;
};

/// Like ScopedLock, but a null mutex means no locking.
class OptionalScopedLock : NonCopyable {
public:
    explicit OptionalScopedLock(Mutex* mutex) : m_mutex(mutex) {
        if (m_mutex) m_mutex->Lock();
    }
    ~OptionalScopedLock() {
        if (m_mutex) m_mutex->Unlock();
    }

private:
    Mutex* m_mutex;
};

/// 32-bit integer whose read-modify-write operations are interlocked with a full barrier.
/// Get and Set are plain whole-value accesses that order nothing.
class Atomic {
public:
    Atomic(std::int32_t value = 0) : m_value(value) {}
    Atomic(const Atomic& other) : m_value(other.Get()) {}
    Atomic& operator=(const Atomic& other) {
        Set(other.Get());
        return *this;
    }

    std::int32_t Get() const { return m_value.load(std::memory_order_relaxed); }
    void Set(std::int32_t v) { m_value.store(v, std::memory_order_relaxed); }
    /// Adds n; returns the new value.
    std::int32_t Add(std::int32_t n) { return m_value.fetch_add(n, std::memory_order_seq_cst) + n; }
    void AddNoResult(std::int32_t n) { m_value.fetch_add(n, std::memory_order_seq_cst); }
    std::int32_t Increment() { return Add(1); }
    void IncrementNoResult() { AddNoResult(1); }
    std::int32_t Decrement() { return Add(-1); }
    void DecrementNoResult() { AddNoResult(-1); }
    /// Stores v; returns the old value.
    std::int32_t Exchange(std::int32_t v) { return m_value.exchange(v, std::memory_order_seq_cst); }
    /// Stores v when the value equals comparand; returns the old value.
    std::int32_t CompareExchange(std::int32_t v, std::int32_t comparand) {
        m_value.compare_exchange_strong(comparand, v, std::memory_order_seq_cst);
        return comparand;
    }

private:
    std::atomic<std::int32_t> m_value;
};

/// Pointer-sized value with interlocked exchange.
class AtomicPointer {
public:
    AtomicPointer(void* value = nullptr) : m_value(value) {}
    AtomicPointer(const AtomicPointer& other) : m_value(other.Get()) {}
    AtomicPointer& operator=(const AtomicPointer& other) {
        Set(other.Get());
        return *this;
    }

    void* Get() const { return m_value.load(std::memory_order_relaxed); }
    void Set(void* v) { m_value.store(v, std::memory_order_relaxed); }
    /// Stores v; returns the old value.
    void* Exchange(void* v) { return m_value.exchange(v, std::memory_order_seq_cst); }

private:
    std::atomic<void*> m_value;
};

/// Suspends the calling thread for at least the given milliseconds.
void Sleep(std::uint32_t milliseconds);
/// Stops in an attached debugger; without one it does nothing (the report goes on).
void DebugBreak();

}  // namespace VLib
