// Process-wide objects of the asset manager, the job threads, the profiler and the benchmark
// timings. They live in one unit so that they are built in this order before main and destroyed
// in reverse at exit; none of them starts a thread or touches a file. A marker after each object
// notes its number as it is built and again as it goes, so the order can be checked.

#include "vlib/startupobjects.h"

#include <cstdio>

#include "vlib/asset.h"
#include "vlib/fileio.h"
#include "vlib/jobthreadmanager.h"
#include "vlib/timings.h"

namespace VLib {

namespace Detail {

namespace {
std::atomic<int> g_startupEvents[kMaxStartupEvents];
std::atomic<int> g_startupEventCount{0};
std::atomic<bool> g_printStartupEventsAtExit{false};

void RecordStartupEvent(int event) {
    const int at = g_startupEventCount.fetch_add(1);
    if (at < kMaxStartupEvents) g_startupEvents[at].store(event);
}

// Notes the object defined right before it: built after it, destroyed before it.
class StartupMarker {
public:
    StartupMarker(int number, bool last, int) : m_number(number), m_last(last) { RecordStartupEvent(number); }
    ~StartupMarker() {
        RecordStartupEvent(-m_number);
        if (m_last && g_printStartupEventsAtExit.load()) {
            // Written straight to the error stream: nothing else of the program is left to print.
            std::fputs("startup events:", stderr);
            const int n = std::min(g_startupEventCount.load(), kMaxStartupEvents);
            for (int i = 0; i < n; ++i) std::fprintf(stderr, " %d", g_startupEvents[i].load());
            std::fputs("\n", stderr);
        }
    }

private:
    int m_number;
    bool m_last;
};
}  // namespace

int StartupEventCount() { return std::min(g_startupEventCount.load(), kMaxStartupEvents); }
int StartupEvent(int i) { return i >= 0 && i < StartupEventCount() ? g_startupEvents[i].load() : 0; }
void PrintStartupEventsAtExit() { g_printStartupEventsAtExit = true; }

}  // namespace Detail

using Detail::StartupMarker;
namespace {
constexpr int kBuild = 0;

std::atomic<std::uint32_t> g_assetActive[Detail::ASSET_COUNT_TYPES];
StartupMarker g_mark13(13, true, kBuild);
std::atomic<std::uint32_t> g_assetPeak[Detail::ASSET_COUNT_TYPES];
StartupMarker g_mark14(14, false, kBuild);
Semaphore g_assetCollectSemaphore(0, 1);
StartupMarker g_mark15(15, false, kBuild);
Semaphore g_assetLoadSemaphore(0, 35000);
StartupMarker g_mark16(16, false, kBuild);
Semaphore g_assetLoadDoneSemaphore(0, 1);
StartupMarker g_mark17(17, false, kBuild);
Mutex g_assetLoadWaitMutex;
StartupMarker g_mark18(18, false, kBuild);
// The asset manager's statistics report goes through the file service.
[[maybe_unused]] FileIOClass* const g_fileServiceOfAssetManager = &FileIOClass::GetInstance();
StartupMarker g_mark19(19, false, kBuild);
[[maybe_unused]] constexpr AssetHandle g_noneHandleOfAssetManager{};
StartupMarker g_mark20(20, false, kBuild);
Detail::ProfileFloatLimits g_profileRangeLow;
StartupMarker g_mark22(22, false, kBuild);
Detail::ProfileFloatLimits g_profileRangeHigh;
StartupMarker g_mark23(23, false, kBuild);
CProfileThreadSlot g_profileSlots[MAX_PROFILE_THREADS];
StartupMarker g_mark24(24, false, kBuild);
Detail::ProfileCallLimits g_profileCallLimits;
StartupMarker g_mark25(25, false, kBuild);
// Guards the three maps above, which samples of several threads read.
Mutex g_profileLimitsMutex;
[[maybe_unused]] constexpr AssetHandle g_noneHandleOfJobs{};
StartupMarker g_mark26(26, false, kBuild);
Semaphore g_jobSemaphore(0, static_cast<std::int32_t>(MAXJOBS));
StartupMarker g_mark27(27, false, kBuild);
}  // namespace

String Timings::FrapsDate;
namespace {
StartupMarker g_mark28(28, false, kBuild);
}
String Timings::FrapsTag;
namespace {
StartupMarker g_mark29(29, false, kBuild);
}
String Timings::FrapsLabel("O_o");
namespace {
StartupMarker g_mark32(32, false, kBuild);
}
ProfilerReport ProfileReport;
namespace {
StartupMarker g_mark33(33, false, kBuild);
}
namespace {
// The benchmark files are made through the file service.
[[maybe_unused]] FileIOClass* const g_fileServiceOfTimings = &FileIOClass::GetInstance();
StartupMarker g_mark34(34, false, kBuild);
}  // namespace
BenchmarkStream Timings::BenchmarkStreams[kBenchmarkStreamCount] = {
    {"move", 1, 2, String()},
    {"render", 0, 2, String()},
    {"gpu", 2, 2, String()},
    {"present", 3, 2, String()},
};
namespace {
StartupMarker g_mark35(35, false, kBuild);
}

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
