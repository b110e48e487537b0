/*
 * Tests the recursive mutex, its scoped lock helpers, the atomic integer and pointer wrappers, and
 * the sleep and debug-break calls. Whether another thread can get the mutex is probed by
 * TryLockFromOtherThread, which releases the lock at once when it gets it, so the probe never
 * leaves the mutex held. The guard-word test reads and rewrites the mutex's first four bytes in
 * place, relying on the layout check it makes first.
 */
#include "vlib/sys/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/backend_capture.h"
#include "common/DebugCapture.h"

namespace {

// The attempt runs on a separate thread because a recursive mutex always lets its own owner in
// again; joining before returning means taken is read only after the other thread wrote it.
bool TryLockFromOtherThread(VLib::Mutex& mutex) {
    bool taken = false;
    std::thread other([&] {
        taken = mutex.TryLock();
        if (taken) mutex.Unlock();
    });
    other.join();
    return taken;
}

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
    VLib::Mutex mutex;
    mutex.Lock();
    mutex.Lock();
    // TryLock by the owner succeeds and raises the hold count to three, which is why three Unlock
    // calls are needed before another thread can take it.
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_FALSE(TryLockFromOtherThread(mutex));
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_FALSE(TryLockFromOtherThread(mutex));
    mutex.Unlock();
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(Mutex, ScopedLocksGuardACounter) {
    VLib::Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                VLib::ScopedLock lock(mutex);
                // Each iteration holds the mutex twice through recursion; the lock built from
                // nullptr must leave the counts balanced, as the final probe checks.
                VLib::OptionalScopedLock again(&mutex);
                VLib::OptionalScopedLock none(nullptr);
                ++counter;
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads times 20000 increments; a lost update would show as a smaller total.
    EXPECT_EQ(counter, 80000);
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

// A mutex whose guard word was overwritten reports it, and the lock still works.
TEST(Mutex, BrokenGuardWordIsReported) {
    testutil::DebugCapture capture;
    VLib::Mutex mutex;
    static_assert(std::is_standard_layout_v<VLib::Mutex>);
    // The guard word is read as the object's first 32 bits; the standard-layout assert ties the
    // cast address to the first member.
    auto* guard = reinterpret_cast<volatile std::uint32_t*>(&mutex);
    ASSERT_EQ(*guard, 0xBAADF00Du);
    *guard = 0;
    // With the word cleared, the test expects one report from each of Lock, TryLock and Unlock,
    // even though Unlock is called twice, and the lock still counts correctly.
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    mutex.Unlock();
    *guard = 0xBAADF00D;
    EXPECT_EQ(capture.Count("Mutex::BE_Lock() memory corruption detected! [dalm]"), 1);
    EXPECT_EQ(capture.Count("Mutex::BE_TryLock() memory corruption detected! [dalm]"), 1);
    EXPECT_EQ(capture.Count("Mutex::BE_Unlock() memory corruption detected! [dalm]"), 1);
    // Both holds taken while the word was cleared have been released.
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(Atomic, OperationsReturnWhatTheyPromise) {
    VLib::Atomic a(5);
    EXPECT_EQ(a.Get(), 5);
    EXPECT_EQ(a.Add(3), 8);
    EXPECT_EQ(a.Increment(), 9);
    EXPECT_EQ(a.Decrement(), 8);
    EXPECT_EQ(a.Exchange(20), 8);
    EXPECT_EQ(a.CompareExchange(30, 99), 20);  // no match: unchanged
    EXPECT_EQ(a.Get(), 20);
    // CompareExchange takes the new value first and the comparand second, and returns the previous
    // value whether or not it swapped; here 20 matches, so 30 is stored.
    EXPECT_EQ(a.CompareExchange(30, 20), 20);
    EXPECT_EQ(a.Get(), 30);
    VLib::Atomic copy(a);
    EXPECT_EQ(copy.Get(), 30);

    int x = 0, y = 0;
    VLib::AtomicPointer p(&x);
    EXPECT_EQ(p.Exchange(&y), &x);
    EXPECT_EQ(p.Get(), &y);
}

TEST(Atomic, IncrementsFromManyThreadsAreNotLost) {
    VLib::Atomic counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // 8 threads by 10000 increments must total 80000.
            for (int i = 0; i < 10000; ++i) counter.IncrementNoResult();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter.Get(), 80000);
}

TEST(SleepAndBreak, SleepWaitsAndBreakGoesToTheBackEnd) {
    const auto start = std::chrono::steady_clock::now();
    // Only a lower bound is checked, so a slow machine cannot fail this.
    VLib::Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // The test continues after DebugBreak, so the break must reach the capture instead of stopping
    // the run.
    BackendCapture backend;
    VLib::DebugBreak();
    EXPECT_EQ(backend.breaks, 1);
}

}  // namespace
