/*
 * Runs one worker's loop for the job thread manager. Each semaphore count wakes the worker, which
 * pops the front queue place under JobMutex, runs that job's function outside the lock with the
 * worker's own scratch buffer, and then frees the job and records busy time and job count. The
 * loop ends once the manager's Active flag drops to 0; the scratch buffer lives for the whole
 * loop.
 */
#include "vlib/jobthread.h"

#include "vlib/debug.h"
#include "vlib/jobthreadmanager.h"
#include "vlib/sys/check.h"
#include "vlib/timer.h"

namespace VLib {

int JobThread::Run() {
    VLIB_CHECK_NAMED(JobManager != nullptr, "VLib::JobThread::Run", "JobManager",
                     "JobThreadFunc() jobmanager should be initialized!");
    // With no manager there is no queue or semaphore to use, so the worker exits at once.
    if (!JobManager) return 0;
    JobThreadManager& manager = *JobManager;
    // Out of range for the per-worker arrays: run nothing rather than write outside them.
    if (ThreadIndex < 0 || ThreadIndex >= static_cast<std::int32_t>(kMaxJobThreads)) return 0;
    const std::uint32_t index = static_cast<std::uint32_t>(ThreadIndex);

    void* scratch = SMem::Allocate(kScratchSize, SMem::General, "UBYTE");
    Thread::SetCurrentThreadName(SPrintf("JobThread-%p", scratch).c_str());
    Semaphore& semaphore = GetJobSemaphore();

    while (manager.Active.load() == 1) {
        semaphore.Wait();
        // The destructor clears Active and then releases counts, so a woken worker must test
        // Active again before taking a place.
        if (manager.Active.load() == 0) break;
        manager.JobMutex.Lock();
        VLIB_CHECK_NAMED(!manager.BusySlots.empty(), "VLib::JobThread::Run", "!JobManager->BusySlots.empty()",
                         "JobThread::Run: trying to access an empty std::deque is undefined behavior "
                         "(JobThreadManager->BusySlots) [Quist]");
        if (manager.BusySlots.empty()) {
            manager.JobMutex.Unlock();
            continue;
        }
        const std::uint32_t id = manager.BusySlots.front();
        manager.BusySlots.pop_front();
        // This wake-up made room in the semaphore for one refused earlier.
        while (manager.DeferredWakeups != 0 && semaphore.Release(1)) --manager.DeferredWakeups;
        // Removed and paused places hold kInvalidJobId, for which LookupJob returns null quietly,
        // so the semaphore count spent on such a place is used up here without running anything.
        sJobInfo* job = manager.LookupJob(id);
        if (!job) {
            manager.JobMutex.Unlock();
            continue;
        }
        manager.CurrentJob[index] = id;
        const std::int64_t start = ReadPerformanceCounter();
        VLIB_CHECK_NAMED(!(job->Flags & manager.PausedFlags.load()), "VLib::JobThread::Run",
                         "!(jobinfo->Flags & JobManager->PausedFlags.Get())",
                         SPrintf("JobThread::Run() executing flags %u which conflicts with PausedFlags "
                                 "%u! [Quist]",
                                 job->Flags, manager.PausedFlags.load())
                             .c_str());
        // Set before JobMutex is released, so WaitForRunningFlags, which runs under that lock,
        // always sees the running job's flags.
        RunningFlags.store(job->Flags);
        // The function is copied under the lock; the entry stays InUse until ReleaseJob, so its id
        // and payload cannot be reused while the job runs.
        const JobFunction function = job->Function;
        manager.JobMutex.Unlock();

        if (function) function(job->Data, scratch);
        RunningFlags.store(0);

        manager.JobMutex.Lock();
        // Counter ticks; DumpJobs kind 2 turns them into seconds.
        manager.BusyTime[index] += ReadPerformanceCounter() - start;
        manager.CurrentJob[index] = MAXJOBS;
        ++manager.JobsDone[index];
        // ReleaseJob notifies JobFinished, which wakes QueueJob and the Wait* methods.
        manager.ReleaseJob(id);
        manager.JobMutex.Unlock();
    }
    SMem::Free(scratch);
    return 0;
}

}  // namespace VLib
