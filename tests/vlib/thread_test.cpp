/*
 * Tests the thread wrapper: exit codes, joining, refused and repeated starts, the start callback,
 * adopting a thread not started through the wrapper, and thread names. GatedRun is the shared
 * runnable: it records which Thread object it runs on, signals that it started and then blocks
 * until the test opens its gate, so the test can inspect a thread known to be running. In these
 * tests Join(0) is expected to wait until the thread ends.
 */
#include "vlib/sys/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "vlib/sys/semaphore.h"

namespace {

// Runs until released, then returns its code.
class GatedRun : public VLib::Runnable {
public:
    explicit GatedRun(int code) : m_code(code) {}
    // Signals start before waiting on the gate, so WaitStarted returns only once Run is under way;
    // m_runs rises only after the gate opens.
    int Run() override {
        m_startedOn = VLib::Thread::GetCurrentXThread();
        m_started.Release();
        m_gate.Wait();
        ++m_runs;
        return m_code;
    }
    void WaitStarted() { m_started.Wait(); }
    void Open() { m_gate.Release(); }
    std::atomic<int> m_runs{0};
    VLib::Thread* m_startedOn = nullptr;

private:
    int m_code;
    VLib::Semaphore m_started{0, 1};
    VLib::Semaphore m_gate{0, 10};
};

TEST(Thread, ExitCodeIsMinusOneWhileRunningAndTheResultAfterwards) {
    VLib::Thread thread;
    EXPECT_EQ(thread.GetExitCode(), -1);
    EXPECT_TRUE(thread.Join(0)) << "never started: returns at once";
    GatedRun run(42);
    thread.Start(&run);
    run.WaitStarted();
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.GetExitCode(), -1);
    // Run is still blocked, so a join with a short limit returns false.
    EXPECT_FALSE(thread.Join(5)) << "still gated";
    EXPECT_NE(thread.GetThreadId(), 0u);
    EXPECT_EQ(run.GetThread(), &thread);
    EXPECT_EQ(run.m_startedOn, &thread) << "the started thread's own object is the starter";
    run.Open();
    // After Open the thread finishes Run; Join(0) waits for it, and the exit code becomes Run's
    // return value.
    EXPECT_TRUE(thread.Join(0));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetExitCode(), 42);
    // Cleanup keeps the exit code.
    thread.Cleanup();
    EXPECT_EQ(thread.GetExitCode(), 42);
}

TEST(Thread, StartOnARunningThreadChangesNothing) {
    VLib::Thread thread;
    GatedRun first(1);
    GatedRun second(2);
    thread.Start(&first);
    first.WaitStarted();
    thread.Start(&second);  // reported, ignored
    EXPECT_TRUE(thread.IsRunning());
    first.Open();
    ASSERT_TRUE(thread.Join(0));
    EXPECT_EQ(thread.GetExitCode(), 1);
    // The refused Start neither ran second nor tied it to the thread.
    EXPECT_EQ(second.m_runs, 0);
    EXPECT_EQ(second.GetThread(), nullptr);

    // The object can be started again once its thread has ended.
    second.Open();
    // second's gate is already open, so this run returns 2 without blocking; true asks for low
    // priority.
    thread.Start(&second, true);
    EXPECT_TRUE(thread.IsLowPriority());
    ASSERT_TRUE(thread.Join(0));
    EXPECT_EQ(thread.GetExitCode(), 2);
}

std::atomic<int> g_callbacks{0};

// The lambda captures nothing, so the count lives in a global; the gate is opened before Start so
// Run never blocks, and the callback is cleared before the check.
TEST(Thread, StartCallbackRunsOnEachNewThread) {
    VLib::Thread::SetStartCallback([] { ++g_callbacks; });
    GatedRun run(0);
    run.Open();
    VLib::Thread thread;
    thread.Start(&run);
    thread.Join(0);
    VLib::Thread::SetStartCallback(nullptr);
    EXPECT_EQ(g_callbacks, 1);
}

TEST(Thread, AdoptedThreadKeepsOneObject) {
    VLib::Thread* self = VLib::Thread::GetCurrentXThread();
    ASSERT_NE(self, nullptr);
    // The test thread was not started through Thread, yet it gets an object, the same one on each
    // call, with thread id 0.
    EXPECT_EQ(VLib::Thread::GetCurrentXThread(), self);
    EXPECT_EQ(self->GetThreadId(), 0u);
    EXPECT_TRUE(self->IsRunning());
    VLib::Thread::RecordMainThread();
    EXPECT_TRUE(VLib::Thread::HasMainThread());
    EXPECT_TRUE(VLib::Thread::IsMainThread());
}

TEST(Thread, NamesAreKeptInFullAndCutForTheSystem) {
    struct Case {
        const char* name;
        const char* system;
    };
    // The system name keeps at most 15 bytes and cuts before a multi-byte UTF-8 character that
    // would not fit whole, while GetCurrentThreadName returns the full name.
    const Case cases[] = {
        {"Async File Loader", "Async File Load"},
        {"short", "short"},
        {"JobThread-0x7ffc1234", "JobThread-0x7ff"},
        // 14 ASCII bytes then a two-byte character: the character does not fit and is dropped whole.
        {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VLib::SystemThreadName(c.name), c.system) << c.name;
        VLib::String full;
        char system[32] = {};
        // Each name is set on a fresh thread so the test thread's own name stays unchanged;
        // pthread_getname_np reads back what the system holds.
        std::thread([&] {
            VLib::Thread::SetCurrentThreadName(c.name);
            full = VLib::Thread::GetCurrentThreadName();
            pthread_getname_np(pthread_self(), system, sizeof system);
        }).join();
        EXPECT_EQ(full, c.name);
        EXPECT_STREQ(system, c.system);
    }
}

}  // namespace
