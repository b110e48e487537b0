// Process-wide objects of the asset manager, the job threads, the profiler and the benchmark
// timings. They live in one unit so that they are built in this order before main and destroyed
// in reverse at exit; none of them starts a thread or touches a file.

#include "vlib/startupobjects.h"

#include "vlib/jobthreadmanager.h"

namespace VLib {

namespace {
std::atomic<std::uint32_t> g_assetActive[15];
std::atomic<std::uint32_t> g_assetPeak[15];
Semaphore g_assetCollectSemaphore(0, 1);
Semaphore g_assetLoadSemaphore(0, 35000);
Semaphore g_assetLoadDoneSemaphore(0, 1);
Mutex g_assetLoadWaitMutex;
Detail::ProfileFloatLimits g_profileRangeLow;
Detail::ProfileFloatLimits g_profileRangeHigh;
CProfileThreadSlot g_profileSlots[MAX_PROFILE_THREADS];
Detail::ProfileCallLimits g_profileCallLimits;
Mutex g_profileLimitsMutex;
Semaphore g_jobSemaphore(0, static_cast<std::int32_t>(MAXJOBS));
}  // namespace

ProfilerReport ProfileReport;

Semaphore& GetJobSemaphore() { return g_jobSemaphore; }

namespace Detail {
std::atomic<std::uint32_t>* AssetActiveCounts() { return g_assetActive; }
std::atomic<std::uint32_t>* AssetPeakCounts() { return g_assetPeak; }
Semaphore& AssetCollectSemaphore() { return g_assetCollectSemaphore; }
Semaphore& AssetLoadSemaphore() { return g_assetLoadSemaphore; }
Semaphore& AssetLoadDoneSemaphore() { return g_assetLoadDoneSemaphore; }
Mutex& AssetLoadWaitMutex() { return g_assetLoadWaitMutex; }
ProfileFloatLimits& ProfileRangeLowMap() { return g_profileRangeLow; }
ProfileFloatLimits& ProfileRangeHighMap() { return g_profileRangeHigh; }
ProfileCallLimits& ProfileCallLimitMap() { return g_profileCallLimits; }
Mutex& ProfileLimitsMutex() { return g_profileLimitsMutex; }
CProfileThreadSlot* ProfileSlots() { return g_profileSlots; }
}  // namespace Detail

}  // namespace VLib
