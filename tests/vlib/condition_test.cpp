/*
 * Exercises the condition variables, the thread-safe queues and the read-write lock with real
 * threads. Waiters gives each test a shared mutex and condition: spawned threads count themselves
 * in and block, the test waits until the count is reached, then notifies under the mutex and
 * watches the atomic counter of woken threads. The queue test runs one consumer per queue form
 * against a single producer, and the lock test takes a writer through shared, exclusive,
 * downgraded and upgraded states.
 */
#include "vlib/sys/condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vlib/sys/readwritelock.h"
#include "vlib/sys/threadsafequeue.h"

namespace {

// Waiters announce themselves under the mutex before waiting; holding the mutex afterwards means
// every announced waiter is inside Wait.
struct Waiters {
    VLib::Mutex mutex;
    VLib::Condition condition;
    int waiting = 0;
    // Atomic because the test reads it without holding the mutex.
    std::atomic<int> woken{0};

    std::thread Spawn() {
        return std::thread([this] {
            VLib::ScopedLock lock(mutex);
            ++waiting;
            condition.Wait(mutex);
            ++woken;
        });
    }
    void AwaitWaiting(int n) {
        for (;;) {
            VLib::ScopedLock lock(mutex);
            if (waiting == n) return;
        }
    }
};

TEST(Condition, NotifyAllWakesOnlyThoseWaitingAtThatMoment) {
    Waiters w;
    {
        VLib::ScopedLock lock(w.mutex);
        w.condition.NotifyOne();  // nobody waits: nothing happens
    }
    std::vector<std::thread> first;
    for (int i = 0; i < 3; ++i) first.push_back(w.Spawn());
    w.AwaitWaiting(3);
    {
        VLib::ScopedLock lock(w.mutex);
        w.condition.NotifyAll();
    }
    for (auto& t : first) t.join();
    EXPECT_EQ(w.woken, 3);

    // A notice is not stored: neither the NotifyOne sent with no waiters nor the finished
    // NotifyAll wakes this fourth thread.
    std::thread late = w.Spawn();
    w.AwaitWaiting(4);
    EXPECT_EQ(w.woken, 3) << "the earlier notice does not release a later waiter";
    {
        VLib::ScopedLock lock(w.mutex);
        w.condition.NotifyOne();
    }
    late.join();
    EXPECT_EQ(w.woken, 4);
}

TEST(Condition, NotifyOneReleasesOneWaiterPerNotice) {
    Waiters w;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(w.Spawn());
    w.AwaitWaiting(4);
    for (int i = 1; i <= 4; ++i) {
        {
            VLib::ScopedLock lock(w.mutex);
            w.condition.NotifyOne();
        }
        while (w.woken < i) std::this_thread::yield();
        EXPECT_EQ(w.woken, i);
    }
    for (auto& t : threads) t.join();
}

TEST(ConditionLW, ANoticeBeforeTheWaitIsLost) {
    VLib::Mutex mutex;
    VLib::ConditionLW condition;
    std::atomic<bool> entered{false};
    std::atomic<bool> woken{false};
    condition.Notify();  // nobody waits: lost
    std::thread waiter([&] {
        VLib::ScopedLock lock(mutex);
        entered = true;
        condition.Wait(mutex);
        woken = true;
    });
    while (!entered) std::this_thread::yield();
    {
        VLib::ScopedLock lock(mutex);  // the waiter has released it inside Wait
        EXPECT_FALSE(woken);
    }
    // Notices keep being sent until one lands, since any that reaches the condition before the
    // waiter blocks is dropped just like the first one.
    while (!woken) {
        condition.Notify();
        std::this_thread::yield();
    }
    waiter.join();
}

TEST(ThreadSafeQueue, ValuesComeOutInOrderForBothForms) {
    VLib::ThreadSafeQueue queue;
    VLib::ThreadSafeQueueLW light;
    std::uint32_t v = 0;
    // An empty queue makes TryPop return false without blocking.
    EXPECT_FALSE(queue.TryPop(v));
    std::vector<std::uint32_t> got, gotLight;
    // The consumers block in Pop until values arrive; their vectors are only read after join.
    std::thread consumer([&] {
        for (int i = 0; i < 100; ++i) {
            queue.Pop(v);
            got.push_back(v);
        }
    });
    std::thread lightConsumer([&] {
        std::uint32_t x;
        for (int i = 0; i < 100; ++i) {
            light.Pop(x);
            gotLight.push_back(x);
        }
    });
    for (std::uint32_t i = 0; i < 100; ++i) {
        queue.Push(i);
        light.Push(i);
    }
    consumer.join();
    lightConsumer.join();
    ASSERT_EQ(got.size(), 100u);
    ASSERT_EQ(gotLight.size(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i], i);
        EXPECT_EQ(gotLight[i], i);
    }
}

TEST(ReadWriteLock, ReadersShareAndAWriterExcludesThem) {
    VLib::ReadWriteLock lock;
    lock.LockRead();
    lock.LockRead();
    EXPECT_TRUE(lock.IsReadLocked());
    std::atomic<bool> writing{false};
    // While the two reads are held, the writer thread blocks in LockWrite.
    std::thread writer([&] {
        lock.LockWrite();
        writing = true;
        lock.UnlockWrite();
    });
    lock.UnlockRead();
    EXPECT_FALSE(writing) << "one reader is still inside";
    lock.UnlockRead();
    writer.join();
    EXPECT_TRUE(writing);
    EXPECT_FALSE(lock.IsReadLocked());

    EXPECT_TRUE(lock.TryLockWrite());
    std::atomic<bool> tried{true};
    // TryLockRead runs on another thread, so it meets the write lock held here and returns false
    // instead of blocking.
    std::thread([&] { tried = lock.TryLockRead(); }).join();
    EXPECT_FALSE(tried) << "a writer holds the lock";
    // The held write lock becomes a read lock without being released, and UpgradeToWrite turns it
    // back.
    lock.DowngradeToRead();
    EXPECT_TRUE(lock.IsReadLocked());
    lock.UpgradeToWrite();
    EXPECT_FALSE(lock.IsReadLocked());
    lock.UnlockWrite();
}

}  // namespace
