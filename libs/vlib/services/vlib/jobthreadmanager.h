#pragma once
// Runs small jobs on a pool of worker threads. A job is a function, a 160-byte payload copied when
// it is queued, and a flag word whose four low bits are job types, by which callers pause, resume,
// remove, count and wait for jobs. Jobs live in a fixed table; a job id is its entry's index.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "vlib/jobthread.h"
#include "vlib/sys/condition.h"
#include "vlib/sys/semaphore.h"
#include "vlib/sys/sync.h"
#include "vlib/sys/thread.h"
#include "vlib/vstring.h"

namespace VLib {

inline constexpr std::uint32_t MAXJOBS = 0x8000;
inline constexpr std::size_t kJobPayloadSize = 160;
/// The id QueueJob answers when it refuses a job; also the mark of a removed or paused queue place.
inline constexpr std::uint32_t kInvalidJobId = 0xFFFFFFFF;
inline constexpr std::uint32_t kMaxJobThreads = 32;
/// The four job type bits of a flag word.
inline constexpr std::uint32_t kJobTypeBits = 0xF;

/// A job function: the job's payload and the worker's scratch buffer.
using JobFunction = void (*)(void* data, void* scratch);

/// One entry of the job table.
struct sJobInfo {
    alignas(16) unsigned char Data[kJobPayloadSize];
    JobFunction Function = nullptr;
    std::atomic<std::uint32_t> InUse{0};
    std::uint32_t Flags = 0;
};

/// The process-wide job semaphore: one count per element of the queue of queued jobs.
Semaphore& GetJobSemaphore();

class JobThreadManager : NonCopyable {
public:
    /// Starts the workers; threadCount 0 takes the count from the machine (StartThreads).
    explicit JobThreadManager(std::uint32_t threadCount = 0);
    /// Stops the workers: a running job finishes, queued jobs are dropped.
    ~JobThreadManager();

    /// Starts the workers (the count as the constructor was given it).
    void StartThreads();
    /// Logical processors of the machine, 0 when they cannot be counted.
    static std::uint32_t GetSupportedThreadCount();
    /// Workers for a machine with the given logical processors: two are left to the host, clamped
    /// to 4..32 (0, a failed count, gives 4).
    static std::uint32_t WorkerCountFor(std::uint32_t logicalProcessors);

    /// Queues function with a copy of kJobPayloadSize bytes at data (null: zeros); the job's id, or
    /// kInvalidJobId while the manager shuts down. Waits while every id is taken.
    std::uint32_t QueueJob(JobFunction function, const void* data, std::uint32_t flags);
    /// Queues a job that runs runnable and, with deleteAfterRun, then deletes it.
    std::uint32_t QueueRunnable(Runnable* runnable, std::uint32_t flags, bool deleteAfterRun);
    /// The payload of a job in use; null for the mark, out-of-range ids and free ids (the last two
    /// print an error).
    void* GetJobInfo(std::uint32_t id);
    /// True when the id is free (also for an id outside the table).
    bool IsJobDone(std::uint32_t id) const;
    /// Waits until the job has run or been removed; returns at once for an id outside the table.
    void WaitForJob(std::uint32_t id);
    /// Waits until no job of any type is queued, paused or running.
    void WaitForAllJobs();
    /// With JobMutex held: waits until no worker runs a job whose flags meet flags.
    void WaitForRunningFlags(std::uint32_t flags);
    /// Live jobs (queued, paused or running) summed over the type bits of flags.
    std::int64_t CountJobs(std::uint32_t flags);
    bool AreAllJobTypesIdle();
    /// Holds back queued and later jobs of the given types; returns when none of them runs.
    void PauseJobs(std::uint32_t flags);
    /// Releases the held-back jobs to the back of the queue, in their order.
    void ResumeJobs(std::uint32_t flags);
    /// Removes queued and paused jobs of the given types, then waits until none of them runs.
    void RemoveJobs(std::uint32_t flags);
    /// Removes the queued (not the paused) jobs with that function.
    void RemoveJobsByFunction(JobFunction function);
    /// As RemoveJobsByFunction; with data and size, only jobs whose payload from byte 8 on equals
    /// the size bytes at data.
    void RemoveJobsByFunctionAndData(JobFunction function, const void* data, std::size_t size);
    /// A one-line text of the job state (kinds 0, 1, 2, 3, 5; others give "").
    String DumpJobs(int kind);

    bool IsActive() const { return Active.load() == 1; }
    std::uint32_t GetNumThreads() const { return NumThreads; }

    VLIB_SMEM_CLASS_OPERATORS

private:
    friend class JobThread;

    static bool FlagsMeet(std::uint32_t a, std::uint32_t b) { return (a & b) != 0; }
    /// The entry of a job in use, or null (printing for out-of-range and free ids).
    sJobInfo* LookupJob(std::uint32_t id);
    /// With JobMutex held: frees a job without running it.
    void ReleaseJob(std::uint32_t id);
    /// With JobMutex held: hands every paused job whose flags meet flags to take and drops it from
    /// PausedSlots, in order; ids without a job are reported with missingJobFormat and stay.
    void TakePausedJobs(std::uint32_t flags, std::atomic<unsigned>& missingJobSite, const char* function,
                        const char* missingJobFormat, void (JobThreadManager::*take)(std::uint32_t));
    /// With JobMutex held: puts a job at the back of the queue.
    void RequeueJob(std::uint32_t id);
    void RemoveQueuedJobs(JobFunction function, const void* data, std::size_t size);

    std::deque<std::uint32_t> PausedSlots;
    JobThread JobThreads[kMaxJobThreads];
    Thread* WorkerThreads[kMaxJobThreads] = {};
    std::uint32_t NumThreads = 0;
    std::atomic<std::uint32_t> PausedFlags{0};
    std::atomic<std::uint32_t> Active{0};
    Mutex JobMutex;
    std::deque<std::uint32_t> BusySlots;
    std::deque<std::uint32_t> FreeSlots;
    sJobInfo JobTable[MAXJOBS];
    std::int64_t JobTypeCount[4] = {};
    Condition JobFinished;
    std::uint32_t CurrentJob[kMaxJobThreads];
    std::int64_t BusyTime[kMaxJobThreads] = {};
    std::uint32_t JobsDone[kMaxJobThreads] = {};
    std::int64_t JobTypeTotal[4] = {};
    std::uint32_t RequestedThreads = 0;
    /// Wake-ups the semaphore refused at its maximum (marks hold counts too); paid back as workers
    /// take places. Guarded by JobMutex.
    std::uint32_t DeferredWakeups = 0;
    /// With JobMutex held: one count for a new queue place, or a deferred one when it is full.
    void WakeOneWorker();
};

}  // namespace VLib
