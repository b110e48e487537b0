/*
 * Backs VLib::Mutex with a recursive pthread mutex placed between two guard words, and adds Sleep
 * and DebugBreak. The public methods forward to BE_ functions. Each of these except the
 * constructor first compares the guard words, reports through ReportAssertionFailure when they
 * differ, and then still makes the pthread call. The constructor writes the guard words only after
 * initialising the pthread mutex, and the destructor zeroes them after destroying it, so a lock on
 * an already destroyed object is reported.
 */
#include "vlib/sys/sync.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

#include "platform/DebugBackend.h"
#include "vlib/error.h"

namespace VLib {

Mutex::Mutex() { BE_Constructor(); }

Mutex::~Mutex() { BE_Destructor(); }

void Mutex::Lock() { BE_Lock(); }

void Mutex::Unlock() { BE_Unlock(); }

bool Mutex::TryLock() { return BE_TryLock(); }

bool Mutex::GuardsIntact() const { return MemoryCheck1 == kCheck1 && MemoryCheck2 == kCheck2; }

// The guard checks name the expression that failed; the reports go on to the lock call itself.
#define VLIB_MUTEX_GUARD(fn, text)                                                                         \
    do {                                                                                                   \
        if (!GuardsIntact()) {                                                                             \
            static std::atomic<unsigned> site{0};                                                          \
            ReportAssertionFailure(site, text, "MemoryCheck1 == 0xBAADF00D && MemoryCheck2 == 0xDEADBEEF", \
                                   "VLib::Mutex::" fn, __FILE__, __LINE__, 0);                             \
        }                                                                                                  \
    } while (0)

void Mutex::BE_Constructor() {
    pthread_mutexattr_t attr;
    // A failure at any of the three steps is reported, yet the guard words below are still
    // written, so later calls are not also reported as corruption.
    bool ok = pthread_mutexattr_init(&attr) == 0 && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
        pthread_mutex_init(&CriticalSectionBuf, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok) {
        static std::atomic<unsigned> site{0};
        ReportAssertionFailure(site, "", "pthread_mutex_init(&CriticalSectionBuf, &attr) == 0",
                               "VLib::Mutex::BE_Constructor", __FILE__, __LINE__, 0);
    }
    MemoryCheck1 = kCheck1;
    MemoryCheck2 = kCheck2;
}

void Mutex::BE_Destructor() {
    VLIB_MUTEX_GUARD("BE_Destructor", "Mutex::BE_Destructor() memory corruption detected! [dalm]");
    pthread_mutex_destroy(&CriticalSectionBuf);
    MemoryCheck1 = 0;
    MemoryCheck2 = 0;
}

void Mutex::BE_Lock() {
    VLIB_MUTEX_GUARD("BE_Lock", "Mutex::BE_Lock() memory corruption detected! [dalm]");
    // Spin a while before sleeping: most holds are short.
    for (int spin = 0; spin < kSpinCount; ++spin) {
        if (pthread_mutex_trylock(&CriticalSectionBuf) == 0) return;
        // Every 64th failed attempt (spin 63, 127, ...) yields the processor; after kSpinCount
        // attempts the thread blocks in pthread_mutex_lock.
        if ((spin & 63) == 63) sched_yield();
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    pthread_mutex_lock(&CriticalSectionBuf);
}

void Mutex::BE_Unlock() {
    VLIB_MUTEX_GUARD("BE_Unlock", "Mutex::BE_Unlock() memory corruption detected! [dalm]");
    pthread_mutex_unlock(&CriticalSectionBuf);
}

bool Mutex::BE_TryLock() {
    VLIB_MUTEX_GUARD("BE_TryLock", "Mutex::BE_TryLock() memory corruption detected! [dalm]");
    return pthread_mutex_trylock(&CriticalSectionBuf) == 0;
}

#undef VLIB_MUTEX_GUARD

void Sleep(std::uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into ts, so an interrupted sleep resumes for only the
    // remaining time; 1500 ms, for example, starts as {1 s, 500000000 ns}.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void DebugBreak() { plat::GetDebugBackend().DebugBreak(); }

}  // namespace VLib
