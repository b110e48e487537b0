/*
 * Checks VLib::Semaphore, built from an initial and a maximum count. Release adds to the count and
 * is refused, with the count unchanged, when the amount is not positive or would pass the maximum.
 * TryWait takes one unit or gives up after the given milliseconds, and Wait blocks until another
 * thread releases.
 */
#include "vlib/sys/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Semaphore, ReleaseBeyondTheMaximumIsRefusedAndChangesNothing) {
    VLib::Semaphore s(0, 1);
    EXPECT_TRUE(s.Release(1));
    EXPECT_FALSE(s.Release(1));
    EXPECT_EQ(s.GetCount(), 1);
    VLib::Semaphore many(1, 3);
    EXPECT_FALSE(many.Release(3)) << "1 + 3 passes 3";
    EXPECT_TRUE(many.Release(2));
    EXPECT_EQ(many.GetCount(), 3);
    EXPECT_FALSE(many.Release(0));
    EXPECT_FALSE(many.Release(-1));
}

TEST(Semaphore, TryWaitIsFalseOnlyOnTimeout) {
    VLib::Semaphore s(2, 2);
    EXPECT_TRUE(s.TryWait(0));
    EXPECT_TRUE(s.TryWait(0));
    EXPECT_FALSE(s.TryWait(0));
    // A 5 ms timeout still returns false when nothing is released meanwhile.
    EXPECT_FALSE(s.TryWait(5));
    EXPECT_EQ(s.GetCount(), 0);
}

TEST(Semaphore, WaitReturnsOnceAnotherThreadReleases) {
    VLib::Semaphore s(0, 35000);
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) {
            s.Wait();
            ++taken;
        }
    });
    // A single Release of 3 wakes the waiter for all three Waits, leaving the count at 0.
    EXPECT_TRUE(s.Release(3));
    waiter.join();
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(s.GetCount(), 0);
}

}  // namespace
