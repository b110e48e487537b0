// The worker pool that texture conversions running side by side share: every job runs once, a
// group's wait returns only when its own jobs have ended, and one thread means the caller's.

#include "pass/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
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
