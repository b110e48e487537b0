/*
 * Tests drive JobThreadManager with one plain job function, CountJob, whose argument is a
 * fixed-size byte payload. Queue packs a Payload into those bytes; CountJob copies it back out,
 * optionally spins on a Gate, appends its tag to a shared list and bumps a counter. A gated first
 * job keeps a single worker busy, so the jobs queued after it stay queued while pausing, removing,
 * counting and dumping are checked. The flags given to QueueJob act as job type bits that the
 * pause, resume, remove and count calls select by mask.
 */
#include "vlib/jobthreadmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/singleton.h"
#include "vlib/sys/semaphore.h"
#include "vlib/support/wait_until.h"

namespace {

using testutil::WaitUntil;
using VLib::JobThreadManager;

// A gate that jobs block on until the test opens it.
struct Gate {
    // open releases every job spinning at the gate; waiting counts jobs that reached it, which
    // tests poll to know the worker is inside a job.
    std::atomic<bool> open{false};
    std::atomic<int> waiting{0};
};

// Copied byte for byte into the job payload; a null pointer makes CountJob skip that step.
struct Payload {
    std::atomic<int>* counter;
    Gate* gate;
    std::vector<int>* order;
    std::mutex* orderMutex;
    int tag;
};

// memcpy reads the Payload out of raw bytes that carry no promised alignment. The gate comes
// first, so a gated job records nothing until it is released.
void CountJob(void* data, void*) {
    Payload p;
    std::memcpy(&p, data, sizeof p);
    if (p.gate) {
        ++p.gate->waiting;
        while (!p.gate->open.load()) std::this_thread::yield();
    }
    if (p.order) {
        std::lock_guard<std::mutex> lock(*p.orderMutex);
        p.order->push_back(p.tag);
    }
    if (p.counter) ++*p.counter;
}

std::uint32_t Queue(JobThreadManager& m, std::uint32_t flags, std::atomic<int>* counter, Gate* gate = nullptr,
                    std::vector<int>* order = nullptr, std::mutex* orderMutex = nullptr, int tag = 0) {
    // Zeroed so the bytes past the Payload are defined; sizeof(Payload) must not exceed
    // kJobPayloadSize.
    unsigned char data[VLib::kJobPayloadSize] = {};
    const Payload p{counter, gate, order, orderMutex, tag};
    std::memcpy(data, &p, sizeof p);
    return m.QueueJob(&CountJob, data, flags);
}

// Expected counts are processors minus two, held to between 4 and 32: 8 gives 6, 3 gives 1 raised
// to 4, and 40 gives 38 cut to 32.
TEST(JobThreadManager, WorkerCountLeavesTwoProcessorsAndClamps) {
    struct Row {
        std::uint32_t processors, workers;
    } rows[] = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {8, 6}, {34, 32}, {40, 32}};
    for (const Row& r : rows) EXPECT_EQ(JobThreadManager::WorkerCountFor(r.processors), r.workers) << r.processors;
}

// Job 0 blocks the single worker at the gate, so the other 50 stay queued; CountJobs includes the
// running one, giving 51.
TEST(JobThreadManager, OneWorkerRunsJobsFirstInFirstOut) {
    JobThreadManager m(1);
    Gate gate;
    std::atomic<int> count{0};
    std::vector<int> order;
    std::mutex orderMutex;
    Queue(m, 1, &count, &gate, &order, &orderMutex, 0);
    for (int i = 1; i <= 50; ++i) Queue(m, 1, &count, nullptr, &order, &orderMutex, i);
    EXPECT_EQ(m.CountJobs(1), 51);
    gate.open = true;
    m.WaitForAllJobs();
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(m.AreAllJobTypesIdle());
    EXPECT_EQ(m.DumpJobs(3), "JOBS:    51 ");
    EXPECT_EQ(m.DumpJobs(5), "JOBTYPE:   [ 0] C: 0 T:  51 | [ 1] C: 0 T:   0 | [ 2] C: 0 T:   0 | [ 3] C: 0 T:   0 | ");
    EXPECT_EQ(m.DumpJobs(4), "");
}

// Type 2 is paused before its jobs are queued, so only type 1 runs on the four workers, while the
// held jobs still count in CountJobs.
TEST(JobThreadManager, PausedTypeWaitsForResumeWhileOtherTypesRun) {
    JobThreadManager m(4);
    std::atomic<int> typeOne{0}, typeTwo{0};
    m.PauseJobs(2);
    for (int i = 0; i < 10; ++i) Queue(m, 2, &typeTwo);
    for (int i = 0; i < 10; ++i) Queue(m, 1, &typeOne);
    ASSERT_TRUE(WaitUntil([&] { return typeOne.load() == 10; }));
    EXPECT_EQ(typeTwo.load(), 0);
    EXPECT_EQ(m.CountJobs(2), 10);
    EXPECT_EQ(m.DumpJobs(0).substr(0, 15), "#Queued Jobs:  ");
    m.ResumeJobs(2);
    m.WaitForAllJobs();
    EXPECT_EQ(typeTwo.load(), 10);
}

TEST(JobThreadManager, PauseHoldsQueuedJobsAndWaitsForTheRunningOne) {
    JobThreadManager m(1);
    Gate blocker;
    std::atomic<int> done{0};
    Queue(m, 1, &done, &blocker);  // runs and blocks the only worker
    ASSERT_TRUE(WaitUntil([&] { return blocker.waiting.load() == 1; }));
    for (int i = 0; i < 5; ++i) Queue(m, 1, &done);
    std::atomic<bool> paused{false};
    // PauseJobs gets its own thread because it does not return while a job of its type is still
    // running.
    std::thread pauser([&] {
        m.PauseJobs(1);
        paused = true;
    });
    // The queued jobs are held back first; then the pause waits for the running one.
    EXPECT_TRUE(WaitUntil([&] {
        return std::string(m.DumpJobs(0).c_str()).find("Freeslots: 32762 PausedSlots:   5") != std::string::npos;
    })) << m.DumpJobs(0);
    EXPECT_FALSE(paused.load()) << "a job of the paused type still runs";
    blocker.open = true;
    pauser.join();
    EXPECT_EQ(done.load(), 1) << "only the job that was running has run";
    m.ResumeJobs(1);
    m.WaitForAllJobs();
    EXPECT_EQ(done.load(), 6);
}

TEST(JobThreadManager, RemoveDropsQueuedAndPausedJobsAndWaitsForRunningOnes) {
    JobThreadManager m(1);
    Gate blocker;
    std::atomic<int> removed{0}, kept{0}, first{0};
    Queue(m, 1, &first, &blocker);
    ASSERT_TRUE(WaitUntil([&] { return blocker.waiting.load() == 1; }));
    for (int i = 0; i < 4; ++i) Queue(m, 1, &removed);
    for (int i = 0; i < 3; ++i) Queue(m, 4, &kept);
    // Flags combine as a mask: 8 is the running flag-1 job, four queued flag-1 jobs and three of
    // type 4.
    EXPECT_EQ(m.CountJobs(1 | 4), 8);
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        m.RemoveJobs(1);
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return m.CountJobs(1) == 1; })) << "the queued ones are gone";
    EXPECT_FALSE(returned.load()) << "the running job of the type is waited for";
    // Seven is the three kept jobs plus the marks the four removed ones leave; the running job is
    // not queued.
    EXPECT_EQ(m.DumpJobs(0).substr(0, 17), "#Queued Jobs:   7") << "marks still count";
    blocker.open = true;
    remover.join();
    m.WaitForAllJobs();
    EXPECT_EQ(removed.load(), 0);
    EXPECT_EQ(kept.load(), 3);
    EXPECT_EQ(first.load(), 1);
    // T counts all five flag-1 jobs, though only the first of them ran.
    EXPECT_EQ(m.DumpJobs(5).substr(0, 30), "JOBTYPE:   [ 0] C: 0 T:   5 | ");
}

TEST(JobThreadManager, RemoveByFunctionAndDataMatchesThePayloadFromByteEight) {
    JobThreadManager m(1);
    Gate blocker;
    std::atomic<int> a{0}, b{0}, first{0};
    Queue(m, 1, &first, &blocker);
    ASSERT_TRUE(WaitUntil([&] { return blocker.waiting.load() == 1; }));
    const std::uint32_t idA = Queue(m, 2, &a, nullptr, nullptr, nullptr, 7);
    Queue(m, 2, &b, nullptr, nullptr, nullptr, 8);
    // Byte 8 on is the gate pointer, then the order pointers and the tag: match the tag 7 job only.
    Payload key{&a, nullptr, nullptr, nullptr, 7};
    unsigned char bytes[sizeof key];
    std::memcpy(bytes, &key, sizeof key);
    // Up to the end of the tag: the padding after it holds no defined bytes.
    m.RemoveJobsByFunctionAndData(&CountJob, bytes + 8, offsetof(Payload, tag) + sizeof(int) - 8);
    // A removed job counts as done at once.
    EXPECT_TRUE(m.IsJobDone(idA));
    blocker.open = true;
    m.WaitForAllJobs();
    EXPECT_EQ(a.load(), 0);
    EXPECT_EQ(b.load(), 1);
}

class DeletingRunnable : public VLib::Runnable {
public:
    explicit DeletingRunnable(std::atomic<int>* runs, std::atomic<int>* deletes) : m_runs(runs), m_deletes(deletes) {}
    ~DeletingRunnable() override { ++*m_deletes; }
    int Run() override {
        ++*m_runs;
        return 0;
    }

private:
    std::atomic<int>* m_runs;
    std::atomic<int>* m_deletes;
};

TEST(JobThreadManager, RunnableJobsRunAndAreDeletedWhenAsked) {
    JobThreadManager m(2);
    std::atomic<int> runs{0}, deletes{0};
    // true has the manager delete the runnable after its run. kept is queued with false and lives
    // on the stack, so its destructor runs only after the checks, leaving deletes at 1.
    const std::uint32_t id = m.QueueRunnable(new DeletingRunnable(&runs, &deletes), 8, true);
    m.WaitForJob(id);
    DeletingRunnable kept(&runs, &deletes);
    m.WaitForJob(m.QueueRunnable(&kept, 8, false));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(deletes.load(), 1);
}

TEST(JobThreadManager, IdsOutsideTheTableAreRefused) {
    JobThreadManager m(1);
    EXPECT_EQ(m.GetJobInfo(VLib::kInvalidJobId), nullptr);
    EXPECT_EQ(m.GetJobInfo(VLib::MAXJOBS), nullptr);
    EXPECT_EQ(m.GetJobInfo(5), nullptr) << "free id";
    EXPECT_TRUE(m.IsJobDone(VLib::MAXJOBS + 7));
    m.WaitForJob(VLib::kInvalidJobId);  // returns at once
}

TEST(JobThreadManager, QueueingDuringShutdownIsRefusedAndTheRunningJobFinishes) {
    struct Ctx {
        JobThreadManager* manager;
        std::atomic<int> started{0};
        std::uint32_t answer = 0;
        std::atomic<int> lateRuns{0};
    };
    // Static, so the capture-less lambdas that QueueJob takes as plain function pointers can reach
    // it.
    static Ctx ctx;

    auto* m = new JobThreadManager(1);
    ctx.manager = m;
    m->QueueJob(
        [](void*, void*) {
            ++ctx.started;
            // Wait (bounded) for the destructor to begin, then try to queue.
            WaitUntil([] { return !ctx.manager->IsActive(); });
            ctx.answer = ctx.manager->QueueJob([](void*, void*) { ++ctx.lateRuns; }, nullptr, 1);
        },
        nullptr, 1);
    ASSERT_TRUE(WaitUntil([] { return ctx.started.load() == 1; }));
    delete m;
    EXPECT_EQ(ctx.answer, VLib::kInvalidJobId);
    EXPECT_EQ(ctx.lateRuns.load(), 0);
}

TEST(JobThreadManager, MarksBeyondTheSemaphoreMaximumLoseNoWakeUp) {
    JobThreadManager m(1);
    Gate blocker;
    std::atomic<int> done{0}, first{0};
    Queue(m, 2, &first, &blocker);
    ASSERT_TRUE(WaitUntil([&] { return blocker.waiting.load() == 1; }));
    // All of them are queued behind the blocked type-2 job, so the pause and resume pass over
    // every one.
    constexpr int kJobs = 0x4100;
    for (int i = 0; i < kJobs; ++i) Queue(m, 1, &done);
    // Pausing leaves one mark per job, each with its count; resuming queues them all again.
    m.PauseJobs(1);
    m.ResumeJobs(1);
    // Pause and resume leave more marks than jobs; the semaphore count must still stay within
    // MAXJOBS, and every job must run, so no wake-up is lost.
    EXPECT_LE(VLib::GetJobSemaphore().GetCount(), static_cast<std::int32_t>(VLib::MAXJOBS));
    blocker.open = true;
    m.WaitForAllJobs();
    EXPECT_EQ(done.load(), kJobs);
}

TEST(JobThreadManager, AJobBeyondTheTableWaitsUntilAnIdIsFree) {
    JobThreadManager m(1);
    Gate blocker;
    std::atomic<int> done{0};
    Queue(m, 1, &done, &blocker);
    ASSERT_TRUE(WaitUntil([&] { return blocker.waiting.load() == 1; }));
    // The blocker plus MAXJOBS - 1 more take every id.
    for (std::uint32_t i = 1; i < VLib::MAXJOBS; ++i) Queue(m, 1, &done);
    std::atomic<bool> queued{false};
    std::thread late([&] {
        Queue(m, 2, &done);
        queued = true;
    });
    // Every id is taken while the only worker is blocked: the late job cannot get one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(queued.load());
    blocker.open = true;
    late.join();
    m.WaitForAllJobs();
    EXPECT_EQ(done.load(), static_cast<int>(VLib::MAXJOBS) + 1);
}

TEST(JobThreadManager, MismatchedPauseAndResumeAreReportedAndGoOn) {
    JobThreadManager m(1);
    testutil::DebugCapture capture;
    m.PauseJobs(1);
    // The second pause replaces the first, as the resume message's PausedFlags 2 shows. A resume
    // with other flags is reported, yet it still clears the pause, as the job queued below shows.
    m.PauseJobs(2);
    EXPECT_TRUE(capture.Contains("JobThreadManager::PauseJobs(2) called direcly after another PauseJobs(1) [Quist]"));
    m.ResumeJobs(1);
    EXPECT_TRUE(
        capture.Contains("JobThreadManager::ResumeJobs() called with different flags 1 than PausedFlags 2 [Quist]"));
    std::atomic<int> done{0};
    m.WaitForJob(Queue(m, 1, &done));
    EXPECT_EQ(done.load(), 1) << "nothing is paused any more";
}

TEST(JobThreadManager, SingletonIsNullUntilCreated) {
    EXPECT_FALSE(VLib::Singleton<JobThreadManager>::Exists());
    JobThreadManager* m = VLib::Singleton<JobThreadManager>::CreateInstance();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(VLib::Singleton<JobThreadManager>::GetInstance(), m);
    // At least four, matching the lower bound of the worker count.
    EXPECT_GE(m->GetNumThreads(), 4u);
    VLib::Singleton<JobThreadManager>::DestroyInstance();
}

}  // namespace
