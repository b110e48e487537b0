/*
 * Keeps the job table, its queues and the worker threads of the job system, all guarded by
 * JobMutex. QueueJob takes a free id, copies the payload and puts the id either on BusySlots with
 * one semaphore count or, when its flags meet PausedFlags, on PausedSlots without one. Workers pop
 * BusySlots in order. Pausing and removing overwrite queue places with kInvalidJobId instead of
 * erasing them, so each place keeps its semaphore count. ReleaseJob returns ids to FreeSlots and
 * signals JobFinished, which every wait here loops on.
 */
#include "vlib/jobthreadmanager.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "vlib/debug.h"
#include "vlib/sys/check.h"
#include "vlib/timer.h"

namespace VLib {

namespace {

// Ids are always below MAXJOBS, so this value in CurrentJob cannot be taken for a job.
constexpr std::uint32_t kIdle = MAXJOBS;

// What QueueRunnable puts in a payload.
struct RunnablePayload {
    Runnable* runnable;
    bool deleteAfterRun;
};
// The payload must fit in a job's data bytes, which QueueRunnable copies in full.
static_assert(sizeof(RunnablePayload) <= kJobPayloadSize);

void RunnableJob(void* data, void* /*scratch*/) {
    RunnablePayload payload;
    // Copied out with memcpy because the data bytes give no alignment for the pointer.
    std::memcpy(&payload, data, sizeof payload);
    if (!payload.runnable) return;
    payload.runnable->Run();
    // The runnable is deleted only after Run returns; without deleteAfterRun it stays the
    // caller's.
    if (payload.deleteAfterRun) delete payload.runnable;
}

}  // namespace

JobThreadManager::JobThreadManager(std::uint32_t threadCount) : RequestedThreads(threadCount) {
    // Every id starts free, in order 0, 1, 2 and so on, so the first jobs get the lowest ids.
    for (std::uint32_t id = 0; id < MAXJOBS; ++id) FreeSlots.push_back(id);
    // All kMaxJobThreads workers are linked to this manager, although StartThreads starts only
    // NumThreads of them.
    for (std::uint32_t i = 0; i < kMaxJobThreads; ++i) {
        JobThreads[i].JobManager = this;
        JobThreads[i].ThreadIndex = static_cast<std::int32_t>(i);
        CurrentJob[i] = kIdle;
    }
    StartThreads();
}

JobThreadManager::~JobThreadManager() {
    Active.store(0);
    Semaphore& semaphore = GetJobSemaphore();
    // A release beyond the maximum would be refused as a whole; the room left is always enough, as
    // the counts already there wake workers too.
    const std::int32_t room = static_cast<std::int32_t>(MAXJOBS) - semaphore.GetCount();
    if (room > 0) semaphore.Release(room);
    for (std::uint32_t i = 0; i < kMaxJobThreads; ++i) {
        if (!WorkerThreads[i]) continue;
        WorkerThreads[i]->Join(0);
        delete WorkerThreads[i];
        WorkerThreads[i] = nullptr;
    }
    // The semaphore outlives this manager: counts left for dropped jobs would wake the workers of
    // a later manager onto an empty queue.
    while (semaphore.TryWait(0)) {}
}

std::uint32_t JobThreadManager::WorkerCountFor(std::uint32_t logicalProcessors) {
    // Example: 16 processors give 14; 64 give 62, clamped to 32; 2 give 0 and 1 gives 1, both
    // raised to 4.
    std::uint32_t n = logicalProcessors > 1 ? logicalProcessors - 2 : logicalProcessors;
    return std::clamp<std::uint32_t>(n, 4, kMaxJobThreads);
}

std::uint32_t JobThreadManager::GetSupportedThreadCount() {
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) Debug::Error("JobThreadManager::GetSupportedThreadCount() Failed to get the processor information.");
    return n;
}

void JobThreadManager::StartThreads() {
    // Active must be 1 before a worker starts, or its loop would end at once.
    Active.store(1);
    PausedFlags.store(0);
    NumThreads =
        RequestedThreads != 0 ? std::min(RequestedThreads, kMaxJobThreads) : WorkerCountFor(GetSupportedThreadCount());
    for (std::uint32_t i = 0; i < NumThreads; ++i) {
        // Threads that already exist are kept, so a second call only starts the missing ones.
        if (WorkerThreads[i]) continue;
        WorkerThreads[i] = new Thread();
        WorkerThreads[i]->Start(&JobThreads[i], false);
    }
}

std::uint32_t JobThreadManager::QueueJob(JobFunction function, const void* data, std::uint32_t flags) {
    if (Active.load() == 0) {
        static const char kText[] =
            "JobThreadManager::QueueJob() called while JobThreadManager shuts down. Consider to verify "
            "with JobThreadManager::IsActive() before adding this specific job.";
        Debug::Error("%s", kText);
        VLIB_CHECK_NAMED(false, "VLib::JobThreadManager::QueueJob", "false", SPrintf("%s [Quist]", kText).c_str());
        return kInvalidJobId;
    }
    ScopedLock lock(JobMutex);
    while (FreeSlots.empty()) {
        VLIB_CHECK_NAMED(false, "VLib::JobThreadManager::QueueJob", "unreachable section",
                         "JobThreadManager::QueueJob() needs to wait because the manager exceeds "
                         "MAXJOBS. This should not happen! [Quist]");
        // ReleaseJob returns an id to FreeSlots and notifies JobFinished, which ends this wait.
        JobFinished.Wait(JobMutex);
    }
    const std::uint32_t id = FreeSlots.front();
    FreeSlots.pop_front();
    // Only the four low bits are counted. For example flags 0x5 add one to types 0 and 2; a job
    // with none of these bits is seen neither by CountJobs nor by WaitForAllJobs.
    for (int bit = 0; bit < 4; ++bit) {
        if (flags & (1u << bit)) {
            ++JobTypeCount[bit];
            ++JobTypeTotal[bit];
        }
    }
    sJobInfo& job = JobTable[id];
    job.Function = function;
    if (data)
        std::memcpy(job.Data, data, kJobPayloadSize);
    else
        std::memset(job.Data, 0, kJobPayloadSize);
    job.Flags = flags;
    job.InUse.store(1);
    // A paused job gets no semaphore count here; RequeueJob gives it one when ResumeJobs releases
    // it.
    if (FlagsMeet(flags, PausedFlags.load())) {
        PausedSlots.push_back(id);
    } else {
        BusySlots.push_back(id);
        WakeOneWorker();
    }
    return id;
}

std::uint32_t JobThreadManager::QueueRunnable(Runnable* runnable, std::uint32_t flags, bool deleteAfterRun) {
    // Zeroed first, so bytes past the payload are defined for the payload comparison in
    // RemoveJobsByFunctionAndData.
    unsigned char data[kJobPayloadSize] = {};
    const RunnablePayload payload{runnable, deleteAfterRun};
    std::memcpy(data, &payload, sizeof payload);
    return QueueJob(&RunnableJob, data, flags);
}

sJobInfo* JobThreadManager::LookupJob(std::uint32_t id) {
    // The mark left in the queue is turned away without an error, because workers and the removal
    // loops meet it normally.
    if (id == kInvalidJobId) return nullptr;
    if (id >= MAXJOBS) {
        Debug::Error("JobThreadManager::GetJobInfo() jobid %u isn't < MAXJOBS %u!", id, MAXJOBS);
        return nullptr;
    }
    if (JobTable[id].InUse.load() == 0) {
        Debug::Error("JobThreadManager::GetJobInfo() jobid %u doesn't have InUse set.", id);
        return nullptr;
    }
    return &JobTable[id];
}

void* JobThreadManager::GetJobInfo(std::uint32_t id) {
    sJobInfo* job = LookupJob(id);
    return job ? job->Data : nullptr;
}

bool JobThreadManager::IsJobDone(std::uint32_t id) const {
    if (id >= MAXJOBS) return true;
    // Ids are reused once freed, so a later job with the same id reads as not done again.
    return JobTable[id].InUse.load() == 0;
}

void JobThreadManager::WaitForJob(std::uint32_t id) {
    if (id >= MAXJOBS) return;
    ScopedLock lock(JobMutex);
    while (JobTable[id].InUse.load() != 0) JobFinished.Wait(JobMutex);
}

void JobThreadManager::WaitForAllJobs() {
    ScopedLock lock(JobMutex);
    while (!AreAllJobTypesIdle()) JobFinished.Wait(JobMutex);
}

void JobThreadManager::WaitForRunningFlags(std::uint32_t flags) {
    // Each wait lets the workers move on, so full passes repeat until one pass finds no worker
    // running a job whose flags meet flags. JobFinished.Wait needs JobMutex held by the caller.
    bool waited = true;
    while (waited) {
        waited = false;
        for (std::uint32_t i = 0; i < NumThreads; ++i) {
            while (FlagsMeet(JobThreads[i].RunningFlags.load(), flags)) {
                waited = true;
                JobFinished.Wait(JobMutex);
            }
        }
    }
}

std::int64_t JobThreadManager::CountJobs(std::uint32_t flags) {
    ScopedLock lock(JobMutex);
    std::int64_t count = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (flags & (1u << bit)) count += JobTypeCount[bit];
    return count;
}

bool JobThreadManager::AreAllJobTypesIdle() {
    ScopedLock lock(JobMutex);
    for (std::int64_t count : JobTypeCount)
        if (count != 0) return false;
    return true;
}

void JobThreadManager::PauseJobs(std::uint32_t flags) {
    ScopedLock lock(JobMutex);
    // Only one pause may be active; a second one is reported and then goes ahead anyway.
    if (PausedFlags.load() != 0 || !PausedSlots.empty()) {
        const String text =
            SPrintf("JobThreadManager::PauseJobs(%u) called direcly after another PauseJobs(%u) [Quist]", flags,
                    PausedFlags.load());
        Debug::Error("%s", text.c_str());
        VLIB_CHECK_NAMED(false, "VLib::JobThreadManager::PauseJobs", "unreachable section", text.c_str());
    }
    for (std::uint32_t& slot : BusySlots) {
        sJobInfo* job = LookupJob(slot);
        // The job's flags must share a bit with flags; entries already marked give null and are
        // passed over.
        if (!job || !FlagsMeet(job->Flags, flags)) continue;
        PausedSlots.push_back(slot);
        // The place keeps its semaphore count; the worker that takes the mark passes over it.
        slot = kInvalidJobId;
    }
    // Set after the queue is scanned, so QueueJob sends new jobs of these types to PausedSlots
    // from now on.
    PausedFlags.store(flags);
    WaitForRunningFlags(flags);
}

void JobThreadManager::ResumeJobs(std::uint32_t flags) {
    ScopedLock lock(JobMutex);
    if (flags != PausedFlags.load()) {
        const String text =
            SPrintf("JobThreadManager::ResumeJobs() called with different flags %u than PausedFlags %u [Quist]", flags,
                    PausedFlags.load());
        Debug::Error("%s", text.c_str());
        VLIB_CHECK_NAMED(false, "VLib::JobThreadManager::ResumeJobs", "unreachable section", text.c_str());
    }
    // One counter for this call site, passed on to ReportAssertionFailure.
    static std::atomic<unsigned> missingJobSite{0};
    TakePausedJobs(flags, missingJobSite, "VLib::JobThreadManager::ResumeJobs",
                   "JobThreadManager::ResumeJobs() got NULL sJobInfo for jobid %u which should never "
                   "happen in this case! [Quist]",
                   &JobThreadManager::RequeueJob);
    VLIB_CHECK_NAMED(PausedSlots.empty(), "VLib::JobThreadManager::ResumeJobs", "PausedSlots.empty()",
                     SPrintf("JobThreadManager::ResumeJobs() PausedSlots should be empty but has %llu "
                             "elements left. [Quist]",
                             static_cast<unsigned long long>(PausedSlots.size()))
                         .c_str());
    PausedFlags.store(0);
}

void JobThreadManager::TakePausedJobs(std::uint32_t flags, std::atomic<unsigned>& missingJobSite, const char* function,
                                      const char* missingJobFormat, void (JobThreadManager::*take)(std::uint32_t)) {
    for (auto it = PausedSlots.begin(); it != PausedSlots.end();) {
        sJobInfo* job = LookupJob(*it);
        if (!job) {
            // No entry to test: the id is passed over and left where it is.
            ReportAssertionFailure(missingJobSite, SPrintf(missingJobFormat, *it).c_str(), "jobinfo", function,
                                   __FILE__, __LINE__, 0);
            ++it;
            continue;
        }
        if (!FlagsMeet(job->Flags, flags)) {
            ++it;
            continue;
        }
        (this->*take)(*it);
        // erase returns the next element, so the loop goes on without skipping an id.
        it = PausedSlots.erase(it);
    }
}

void JobThreadManager::RequeueJob(std::uint32_t id) {
    BusySlots.push_back(id);
    WakeOneWorker();
}

void JobThreadManager::WakeOneWorker() {
    // Release fails when the semaphore is at its maximum; the count is kept and paid back by a
    // worker after it pops a place.
    if (!GetJobSemaphore().Release(1)) ++DeferredWakeups;
}

void JobThreadManager::ReleaseJob(std::uint32_t id) {
    sJobInfo& job = JobTable[id];
    for (int bit = 0; bit < 4; ++bit)
        if (job.Flags & (1u << bit)) --JobTypeCount[bit];
    job.InUse.store(0);
    // The freed id goes to the back, so ids are handed out again in turn.
    FreeSlots.push_back(id);
    JobFinished.NotifyAll();
}

void JobThreadManager::RemoveJobs(std::uint32_t flags) {
    ScopedLock lock(JobMutex);
    for (std::uint32_t& slot : BusySlots) {
        sJobInfo* job = LookupJob(slot);
        if (!job || !FlagsMeet(job->Flags, flags)) continue;
        // Queued places are marked, not erased, because each one holds a semaphore count a worker
        // still takes.
        ReleaseJob(slot);
        slot = kInvalidJobId;
    }
    static std::atomic<unsigned> missingJobSite{0};
    // Paused ids hold no semaphore count, so TakePausedJobs erases them from PausedSlots after
    // ReleaseJob frees them.
    TakePausedJobs(flags, missingJobSite, "VLib::JobThreadManager::RemoveJobs",
                   "JobThreadManager::RemoveJobs() got nullptr sJobInfo for jobid %u which should "
                   "never happen in this case! [Quist]",
                   &JobThreadManager::ReleaseJob);
    WaitForRunningFlags(flags);
}

void JobThreadManager::RemoveQueuedJobs(JobFunction function, const void* data, std::size_t size) {
    // The comparison starts this many bytes into the payload, as the header describes.
    constexpr std::size_t kDataOffset = 8;
    const bool compare = data != nullptr && size != 0;
    // Clipped to the payload bytes past the offset, 152: a size of 200 compares 152 bytes. A null
    // data or a size of 0 matches on the function alone.
    if (compare && size > kJobPayloadSize - kDataOffset) size = kJobPayloadSize - kDataOffset;
    ScopedLock lock(JobMutex);
    // Only BusySlots is scanned, so paused jobs with the function stay.
    for (std::uint32_t& slot : BusySlots) {
        sJobInfo* job = LookupJob(slot);
        if (!job || job->Function != function) continue;
        if (compare && std::memcmp(job->Data + kDataOffset, data, size) != 0) continue;
        ReleaseJob(slot);
        slot = kInvalidJobId;
    }
}

void JobThreadManager::RemoveJobsByFunction(JobFunction function) { RemoveQueuedJobs(function, nullptr, 0); }

void JobThreadManager::RemoveJobsByFunctionAndData(JobFunction function, const void* data, std::size_t size) {
    RemoveQueuedJobs(function, data, size);
}

String JobThreadManager::DumpJobs(int kind) {
    ScopedLock lock(JobMutex);
    String text;
    switch (kind) {
        case 0:
            return SPrintf("#Queued Jobs: %3zu Freeslots: %3zu PausedSlots: %3zu", BusySlots.size(), FreeSlots.size(),
                           PausedSlots.size());
        case 1:
            text = "BUSY:";
            for (std::uint32_t i = 0; i < NumThreads; ++i) text += SPrintf("%6s ", CurrentJob[i] == kIdle ? "-" : "X");
            return text;
        case 2: {
            text = "TIME:";
            // A frequency of 0 gives 0.00 for each worker rather than a division by zero.
            const double frequency = static_cast<double>(GetPerformanceCounterFrequency());
            for (std::uint32_t i = 0; i < NumThreads; ++i)
                text += SPrintf("%6.2f ", frequency > 0 ? static_cast<double>(BusyTime[i]) / frequency : 0.0);
            return text;
        }
        case 3:
            text = "JOBS:";
            for (std::uint32_t i = 0; i < NumThreads; ++i) text += SPrintf("%6u ", JobsDone[i]);
            return text;
        // Kind 4 has no case here and falls to the default, an empty text.
        case 5:
            text = "JOBTYPE:   ";
            for (int bit = 0; bit < 4; ++bit)
                text +=
                    SPrintf("[%2zu] C:%2zu T:%4zu | ", static_cast<std::size_t>(bit),
                            static_cast<std::size_t>(JobTypeCount[bit]), static_cast<std::size_t>(JobTypeTotal[bit]));
            return text;
        default:
            return text;
    }
}

}  // namespace VLib
