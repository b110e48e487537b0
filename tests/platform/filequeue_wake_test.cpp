// The hand-over of finished operations to the owner of a file queue, io_uring and worker pool
// alike: however the threads that finish operations and the owner interleave, the owner never
// sleeps through an event it was handed. The order of the threads is forced through the queue's
// test hook, so an owner that would sleep for ever shows as a failure within the time limit. When
// the owner really sleeps is read from the kernel's view of its thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/TempDir.h"
#include "platform/FileQueue.h"
#include "platform/support/filequeue_kind.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether the thread tid of this process sleeps in one of the kernel's waits for a futex word or
// for io_uring completions: where the owner of a queue sleeps for want of events. (Its state alone
// says "sleeping" also while it waits for a lock of the kernel's on its way to such a wait.) Where
// the kernel does not name the place of a wait, its state has to do.
bool InQueueWait(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream wchanFile(task + "/wchan");
    std::string wchan;
    std::getline(wchanFile, wchan);
    if (!wchan.empty() && wchan != "0") {
        return wchan == "futex_do_wait" || wchan.rfind("futex_wait_queue", 0) == 0 || wchan == "io_cqring_wait";
    }
    std::ifstream statFile(task + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    // The command name in parentheses may hold anything: the state follows its last ')'.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// What the hook does, set by the test and read by every thread that reaches a step.
struct Steps {
    bool holdFirstKicker = false;  // the first thread to reach Signalled waits there
    bool firstKickerHeld = false;
    std::thread::id firstKicker;
    bool releaseFirstKicker = false;
    bool firstKickerDone = false;  // it reached Kicked
    bool holdFinishing = false;  // threads about to hand an event over wait until the owner sleeps
    bool catchSleep = false;  // the owner's next sleep lets the held kicker finish first
    pid_t owner = 0;
    bool giveUp = false;  // the test ends: nobody waits any more
};
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    Steps steps;
    // The owner passed the point where the held kicker finished: nothing but its sleep is left.
    // Set without the lock and without a notice, as the owner's very last step before that sleep:
    // to a thread that watches for the sleep, a wait of the owner's for the lock (or inside a
    // notice) would look like it.
    std::atomic<bool> ownerAsleepSoon{false};
    std::atomic<bool> giveUp{false};
};
Script g_script;

constexpr auto kStepLimit = std::chrono::seconds(20);

void Hook(plat::WakeStep step) {
    std::unique_lock<std::mutex> lock(g_script.mutex);
    Steps& s = g_script.steps;
    std::condition_variable& changed = g_script.changed;
    switch (step) {
        case plat::WakeStep::Signalled:
            if (!s.holdFirstKicker || s.firstKickerHeld) return;
            s.firstKickerHeld = true;
            s.firstKicker = std::this_thread::get_id();
            changed.notify_all();
            changed.wait_for(lock, kStepLimit, [&] { return s.releaseFirstKicker || s.giveUp; });
            return;
        case plat::WakeStep::Kicked:
            if (s.firstKickerHeld && std::this_thread::get_id() == s.firstKicker && !s.firstKickerDone) {
                s.firstKickerDone = true;
                changed.notify_all();
            }
            return;
        case plat::WakeStep::Sleeping:
            if (!s.catchSleep) return;
            s.catchSleep = false;
            // The late kicker ends its wake-up while the owner is on its way to sleep.
            s.releaseFirstKicker = true;
            changed.notify_all();
            changed.wait_for(lock, kStepLimit, [&] { return s.firstKickerDone || s.giveUp; });
            s.owner = gettid();
            lock.unlock();
            g_script.ownerAsleepSoon.store(true);
            return;
        case plat::WakeStep::Finishing: {
            if (!s.holdFinishing) return;
            lock.unlock();
            // The event comes once the owner really sleeps, not while it is still on its way.
            const auto limit = Clock::now() + kStepLimit;
            while (!g_script.ownerAsleepSoon.load() && !g_script.giveUp.load() && Clock::now() < limit)
                std::this_thread::yield();
            lock.lock();
            const pid_t owner = s.owner;
            lock.unlock();
            while (owner != 0 && !InQueueWait(owner) && Clock::now() < limit) std::this_thread::yield();
            return;
        }
    }
}

// Runs the script while it lives; at its end every held thread goes on and the hook is taken away.
struct ScriptGuard {
    ScriptGuard() {
        std::lock_guard<std::mutex> lock(g_script.mutex);
        g_script.steps = Steps{};
        g_script.ownerAsleepSoon = false;
        g_script.giveUp = false;
        plat::SetWakeObserver(Hook);
    }
    ~ScriptGuard() {
        {
            std::lock_guard<std::mutex> lock(g_script.mutex);
            g_script.steps.giveUp = true;
            g_script.giveUp = true;
        }
        g_script.changed.notify_all();
        plat::SetWakeObserver(nullptr);
    }
    template <typename Change>
    void Set(Change change) {
        std::lock_guard<std::mutex> lock(g_script.mutex);
        change(g_script.steps);
    }
    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(g_script.mutex);
        return g_script.changed.wait_for(lock, kStepLimit, [&] { return pred(g_script.steps); });
    }
    Steps Now() {
        std::lock_guard<std::mutex> lock(g_script.mutex);
        return g_script.steps;
    }
};

// The script for one kind of queue, on the calling thread as the queue's owner.
void KickerHeldBetweenItsSteps(const char* kind) {
    SCOPED_TRACE(*kind ? kind : "io_uring");
    testutil::TempDir dir("vo_filequeue_wake");
    std::unique_ptr<plat::FileQueue> queue = testutil::MakeQueue(kind);
    ScriptGuard script;
    script.Set([](Steps& s) { s.holdFirstKicker = true; });
    // The first operation's event is handed over; its thread stops before waking the owner. A
    // wait without time sends the operation and takes nothing yet.
    queue->CreateBeside((dir / "a.bin").string(), false, 0, 1);
    plat::FileEvent events[2];
    size_t got = queue->Wait(events, 2, 0);
    ASSERT_TRUE(script.WaitFor([](const Steps& s) { return s.firstKickerHeld; }));
    if (got == 0) got = queue->Wait(events, 2, 0);
    ASSERT_EQ(got, 1u) << "the event was handed over before the wake-up";
    ASSERT_EQ(events[0].tag, 1u);
    ASSERT_EQ(events[0].error, 0u);
    const plat::QueuedFile first = events[0].file;

    // The owner goes to sleep for the second operation; the held kicker ends its wake-up on the
    // way, and the second event comes once the owner sleeps. It wakes the owner long before the
    // wait's time runs out: an owner that slept through it would only find it then.
    script.Set([](Steps& s) {
        s.holdFinishing = true;
        s.catchSleep = true;
    });
    queue->CreateBeside((dir / "b.bin").string(), false, 0, 2);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    got = 0;
    while (got == 0 && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        got = queue->Wait(events, 2, static_cast<uint32_t>(left.count()) + 1);
    }
    const bool woken = Clock::now() < deadline;
    EXPECT_TRUE(script.Now().firstKickerDone);
    EXPECT_TRUE(g_script.ownerAsleepSoon.load());
    EXPECT_TRUE(woken) << "the owner slept through the second event until its wait ran out";
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(events[0].tag, 2u);
    EXPECT_EQ(events[0].error, 0u);
    queue->Discard(events[0].file);
    queue->Discard(first);
    EXPECT_EQ(queue->Pending(), 0u);
    EXPECT_TRUE(testutil::FilesBelow(dir.Path()).empty()) << "the new files are gone";
}

// A kicker held between handing its event over and waking the owner lets the owner take that
// event and go to sleep again before it goes on; a later event must still wake the owner. (The
// worker pool once let the late kicker take the sleeping owner's wake-up flag away: the owner
// then slept through every later event.) Each kind has an owner thread of its own: the kernel
// may wake a thread that had a ring once the ring is gone, which would hide an owner that sleeps
// through its events.
TEST(FileQueueWake, AKickerHeldBetweenItsStepsNeverKeepsALaterOneFromWakingTheOwner) {
    for (const char* kind : {"", "pool"}) {
        std::thread owner([kind] { KickerHeldBetweenItsSteps(kind); });
        owner.join();
    }
}

}  // namespace
