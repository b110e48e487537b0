// The worker pool that texture conversions running side by side share: every job runs once, a
// group's wait returns only when its own jobs have ended, what a job captured is gone by then,
// and one thread means the caller's.

#include "pass/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, ConversionsSideBySideEachGetEveryJobOfTheirOwnDone) {
    constexpr int kCallers = 6;
    constexpr size_t kJobs = 500;
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    for (auto& counts : runs) counts = std::vector<std::atomic<int>>(kJobs);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            WorkerPool::ParallelFor(kJobs, [&](size_t i) { runs[c][i].fetch_add(1); });
            // The wait has returned: every job of this caller has ended.
            for (size_t i = 0; i < kJobs; ++i) EXPECT_EQ(runs[c][i].load(), 1) << c << " " << i;
        });
    }
    for (std::thread& caller : callers) caller.join();
}

// Captured by a job: counts the copies of itself alive. Its destruction takes a moment, as that
// of a job's buffers does, so that a wait returning before it ends is caught.
class CaptureProbe {
public:
    explicit CaptureProbe(std::atomic<int>& alive) : m_alive(&alive) { m_alive->fetch_add(1); }
    CaptureProbe(const CaptureProbe& other) : m_alive(other.m_alive) { m_alive->fetch_add(1); }
    CaptureProbe& operator=(const CaptureProbe&) = delete;
    ~CaptureProbe() {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        m_alive->fetch_sub(1);
    }

private:
    std::atomic<int>* m_alive;
};

// How a caller lets go of its jobs; each must find what the jobs captured destroyed.
enum class Release { Wait, GroupGone, WaitUntilAtMostTwo };

TEST(WorkerPool, WhatAJobCapturedIsGoneOnceItsGroupHasWaitedOrIsGone) {
    constexpr int kRounds = 400;
    constexpr int kJobs = 8;
    for (Release release : {Release::Wait, Release::GroupGone, Release::WaitUntilAtMostTwo}) {
        int caught = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::atomic<int> alive{0};
            {
                WorkerPool::JobGroup group;
                for (int j = 0; j < kJobs; ++j) {
                    // A shared block too, as jobs capture their buffers: freed on whichever thread
                    // drops it last, never after the wait.
                    group.Run([probe = CaptureProbe(alive), block = std::make_shared<std::vector<int>>(64, j)] {
                        (void)probe;
                        EXPECT_EQ(block->size(), 64u);
                    });
                }
                if (release == Release::Wait) {
                    group.Wait();
                    caught += alive.load() != 0;
                } else if (release == Release::WaitUntilAtMostTwo) {
                    group.WaitUntilAtMost(2);
                    // Jobs that have not ended may still hold their captures; no other may.
                    caught += alive.load() > 2;
                    group.Wait();
                    caught += alive.load() != 0;
                }
            }
            caught += alive.load() != 0;
        }
        EXPECT_EQ(caught, 0) << "captures still alive after the wait, release " << static_cast<int>(release);
    }
}

TEST(WorkerPool, OneThreadRunsEveryJobOnTheCaller) {
    const std::thread::id caller = std::this_thread::get_id();
    int ran = 0;
    WorkerPool::JobGroup group(1);
    for (int i = 0; i < 10; ++i) {
        group.Run([&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++ran;
        });
        EXPECT_EQ(ran, i + 1) << "run at once";
    }
    group.Wait();
    EXPECT_GE(WorkerPool::ProcessorCount(), 1u);
}

}  // namespace
