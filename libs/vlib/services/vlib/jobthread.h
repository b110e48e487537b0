#pragma once
// A worker of the job thread manager: takes queued jobs first in, first out and runs them with a
// scratch buffer of its own.

#include <atomic>
#include <cstdint>

#include "vlib/sys/thread.h"

namespace VLib {

class JobThreadManager;

class JobThread : public Runnable {
public:
    JobThread() = default;
    ~JobThread() override = default;

    /// Runs jobs until the manager shuts down; returns 0.
    int Run() override;

    /// Size of the scratch buffer each worker hands to every job it runs.
    static constexpr std::size_t kScratchSize = 65536;

    JobThreadManager* JobManager = nullptr;
    /// Flags of the job being run, 0 while idle.
    std::atomic<std::uint32_t> RunningFlags{0};
    /// Position among the manager's workers, -1 until set up.
    std::int32_t ThreadIndex = -1;
};

}  // namespace VLib
