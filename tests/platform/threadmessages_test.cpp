/*
 * Tests the per-thread message queue and its timers. Messages posted with PostThreadMessage come
 * out of GetMessage or PeekMessage in posting order, and a quit message makes GetMessage return
 * false. Posting fails with kErrorInvalidThreadId for a thread that has no queue; a thread gets
 * its queue once it posts to itself or peeks. Timers are driven by the clock installed with
 * plat::SetClock, so the fixture's ManualClock decides when they fall due. A timer belongs to
 * whichever thread last armed it, and queued posts are taken before due timers.
 */
#include "platform/ThreadMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Errors.h"

namespace {

class ThreadMessagesTest : public ::testing::Test {
protected:
    // SetClock stores a pointer to m_clock, so TearDown must reset it to nullptr before the
    // fixture and its clock go away.
    void SetUp() override { plat::SetClock(&m_clock); }
    void TearDown() override {
        // Timers are killed while the manual clock is still installed, so none falls due
        // afterwards on a later test's clock.
        for (uint32_t id : m_timers) {
            plat::KillTimer(id);
        }
        plat::SetClock(nullptr);
        // Leave no message behind for the next test on this thread.
        plat::ThreadMessage msg;
        while (plat::PeekMessage(msg)) {}
    }
    uint32_t Timer(uint32_t id, uint32_t elapse, plat::TimerProc proc) {
        // An id of 0 makes SetTimer hand out a new id. Recording it here lets TearDown kill the
        // timer even when an assertion ends the test early.
        id = plat::SetTimer(id, elapse, proc);
        m_timers.push_back(id);
        return id;
    }
    plat::ManualClock m_clock;
    std::vector<uint32_t> m_timers;
};

std::vector<uintptr_t> g_fired;
// Timer procedure for the tests: checks that it was called for a timer message and appends the
// timer id to g_fired. Tests that read g_fired clear it first.
void RecordTimer(void*, uint32_t message, uintptr_t id, uint32_t) {
    EXPECT_EQ(message, plat::kMsgTimer);
    g_fired.push_back(id);
}

TEST_F(ThreadMessagesTest, PostedMessagesComeOutInOrderAndQuitEndsTheLoop) {
    const plat::ThreadId self = plat::GetCurrentThreadId();
    ASSERT_TRUE(plat::PostThreadMessage(self, 0x8400, 1, 10));
    ASSERT_TRUE(plat::PostThreadMessage(self, 0x8400, 2, 20));
    ASSERT_TRUE(plat::PostThreadMessage(self, plat::kMsgQuit, 0, 0));
    plat::ThreadMessage msg;
    // GetMessage returns true for ordinary messages, and the messages arrive in posting order.
    ASSERT_TRUE(plat::GetMessage(msg));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 10);
    ASSERT_TRUE(plat::GetMessage(msg));
    EXPECT_EQ(msg.wParam, 2u);
    // The quit message makes GetMessage return false while still filling msg, which is how a loop
    // like the one at 336 ends.
    EXPECT_FALSE(plat::GetMessage(msg));
    EXPECT_EQ(msg.message, plat::kMsgQuit);
    EXPECT_FALSE(plat::PeekMessage(msg));
}

TEST_F(ThreadMessagesTest, PostingToAThreadWithoutQueueFailsWithInvalidThreadId) {
    std::atomic<plat::ThreadId> ended{0};
    std::thread([&] {
        ended = plat::GetCurrentThreadId();
        plat::ThreadMessage msg;
        // Posting to itself gives the thread a queue, and the peek takes the message back out.
        plat::PostThreadMessage(ended, 1, 0, 0);  // the thread had a queue ...
        plat::PeekMessage(msg);
    }).join();
    // The error is reset before each post, so the check sees only what this failing post set.
    plat::SetLastError(0);
    EXPECT_FALSE(plat::PostThreadMessage(ended, 1, 0, 0));  // ... which went with it
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidThreadId);
    plat::SetLastError(0);
    // An id that belongs to no thread made here fails in the same way.
    EXPECT_FALSE(plat::PostThreadMessage(0x7ffffff0u, 1, 0, 0));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidThreadId);
}

TEST_F(ThreadMessagesTest, AnotherThreadReceivesPostsInOrder) {
    std::atomic<plat::ThreadId> worker{0};
    std::vector<uintptr_t> received;
    std::thread t([&] {
        plat::ThreadMessage msg;
        plat::PeekMessage(msg);  // makes the queue before announcing the id
        worker = plat::GetCurrentThreadId();
        while (plat::GetMessage(msg)) {
            received.push_back(msg.wParam);
        }
    });
    // The posts must wait for the worker's id, which is only published after its queue exists;
    // posting earlier would fail as in the previous test.
    while (worker == 0) {
        std::this_thread::yield();
    }
    for (uintptr_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(plat::PostThreadMessage(worker, 0x8400, i, 0));
    }
    ASSERT_TRUE(plat::PostThreadMessage(worker, plat::kMsgQuit, 0, 0));
    // Joining before reading received makes all of the worker's writes visible to this thread.
    t.join();
    ASSERT_EQ(received.size(), 100u);
    for (uintptr_t i = 0; i < 100; ++i) {
        EXPECT_EQ(received[i], i);
    }
}

TEST_F(ThreadMessagesTest, TimerFiresWhenDueAndSettingItAgainRestartsTheCountdown) {
    g_fired.clear();
    const uint32_t id = Timer(0, 3000, RecordTimer);
    ASSERT_NE(id, 0u);
    plat::ThreadMessage msg;
    // Trace: the timer is armed at 0 and due at 3000. At 2000 it is not due yet; re-arming there
    // moves the due time to 5000. At 4999 it is still not due, and at 5000 it fires.
    m_clock.AdvanceMilliseconds(2000);
    EXPECT_FALSE(plat::PeekMessage(msg));
    EXPECT_EQ(plat::SetTimer(id, 3000, RecordTimer), id);  // re-armed: due 3000 ms from now
    m_clock.AdvanceMilliseconds(2999);
    EXPECT_FALSE(plat::PeekMessage(msg));
    m_clock.AdvanceMilliseconds(1);
    ASSERT_TRUE(plat::PeekMessage(msg));
    EXPECT_EQ(msg.message, plat::kMsgTimer);
    EXPECT_EQ(msg.wParam, id);
    // Dispatching calls the timer's procedure with the message's timer id, which is how
    // RecordTimer sees it.
    plat::DispatchMessage(msg);
    EXPECT_EQ(g_fired, std::vector<uintptr_t>{id});
    EXPECT_FALSE(plat::PeekMessage(msg)) << "one message per expiry";
}

TEST_F(ThreadMessagesTest, PostedMessagesGoBeforeDueTimersAndAProcedurelessTimerIsStopped) {
    const uint32_t id = Timer(0, 50, RecordTimer);
    // The timer is already 50 ms overdue when the message is posted, yet the post is taken first.
    m_clock.AdvanceMilliseconds(100);
    ASSERT_TRUE(plat::PostThreadMessage(plat::GetCurrentThreadId(), 0x8400, 7, 0));
    plat::ThreadMessage msg;
    ASSERT_TRUE(plat::PeekMessage(msg));
    EXPECT_EQ(msg.message, 0x8400u);
    ASSERT_TRUE(plat::PeekMessage(msg));
    EXPECT_EQ(msg.message, plat::kMsgTimer);

    // A zero period with no procedure stops the timer without freeing its id, so nothing arrives
    // even 10 seconds later.
    EXPECT_EQ(plat::SetTimer(id, 0, nullptr), id);
    m_clock.AdvanceMilliseconds(10000);
    EXPECT_FALSE(plat::PeekMessage(msg));
    EXPECT_EQ(plat::SetTimer(id, 50, RecordTimer), id) << "a stopped timer keeps its id";
    EXPECT_TRUE(plat::KillTimer(id));
    // Killing an id that is already gone returns false.
    EXPECT_FALSE(plat::KillTimer(id));
}

TEST_F(ThreadMessagesTest, TimerSetByAnotherThreadFiresThereWhileGetMessageWaits) {
    // Made on this thread, then armed by the worker: it belongs to the worker from then on.
    const uint32_t id = Timer(0, 0, nullptr);
    std::atomic<bool> armed{false};
    plat::ThreadMessage got;
    std::thread t([&] {
        EXPECT_EQ(plat::SetTimer(id, 3000, RecordTimer), id);
        armed = true;
        plat::GetMessage(got);  // returns only once the manual clock has passed the due time
    });
    // The clock only advances after the worker has armed the timer, so GetMessage on the worker
    // must notice the change while it waits.
    while (!armed) {
        std::this_thread::yield();
    }
    plat::ThreadMessage msg;
    m_clock.AdvanceMilliseconds(3000);
    t.join();
    EXPECT_EQ(got.message, plat::kMsgTimer);
    EXPECT_EQ(got.wParam, id);
    EXPECT_FALSE(plat::PeekMessage(msg)) << "the timer is not this thread's any more";
}

TEST(ThreadMessagesRealClock, GetMessageWaitsForTheNextTimer) {
    // Without the fixture no manual clock is installed, so this 20 ms timer runs on real time, and
    // the test kills it itself.
    const uint32_t id = plat::SetTimer(0, 20, RecordTimer);
    plat::ThreadMessage msg;
    ASSERT_TRUE(plat::GetMessage(msg));
    EXPECT_EQ(msg.message, plat::kMsgTimer);
    EXPECT_EQ(msg.wParam, id);
    plat::KillTimer(id);
}

TEST(ManualClock, SleepingAdvancesTimeAndIsCounted) {
    plat::ManualClock clock;
    const int64_t start = clock.NowMicroseconds();
    // Each sleep advances the manual clock rather than waiting: 2 × 4000 ms = 8,000,000 µs, and
    // SleptMilliseconds adds the sleeps up to 8000.
    clock.SleepMilliseconds(4000);
    clock.SleepMilliseconds(4000);
    EXPECT_EQ(clock.NowMicroseconds() - start, 8'000'000);
    EXPECT_EQ(clock.SleptMilliseconds(), 8000u);
}

}  // namespace
