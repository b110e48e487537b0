#pragma once
// The process-wide objects that the asset manager, the job threads, the profiler and the benchmark
// timings share, built before main in one unit (startupobjects.cpp) so their order is fixed.

#include "vlib/profilemanager.h"
#include "vlib/sys/semaphore.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"
#include "vlib/vtl/fixedtree.h"

#include <atomic>
#include <cstdint>

namespace VLib::Detail {

/// Asset types counted by the per-type arrays.
inline constexpr int ASSET_COUNT_TYPES = 15;

/// The order in which these objects were built (their numbers) and destroyed (negated).
inline constexpr int kMaxStartupEvents = 64;
int StartupEventCount();
int StartupEvent(int i);
/// Prints the whole order to the error stream when the first of these objects goes at exit.
void PrintStartupEventsAtExit();

/// Loaded assets per type and their highest number.
std::atomic<std::uint32_t>* AssetActiveCounts();
std::atomic<std::uint32_t>* AssetPeakCounts();
/// Wakes the collection thread (maximum 1).
Semaphore& AssetCollectSemaphore();
/// One count per queued load request (maximum 35000).
Semaphore& AssetLoadSemaphore();
/// Signals a finished urgent load (maximum 1).
Semaphore& AssetLoadDoneSemaphore();
/// Lets one caller at a time wait for an urgent load.
Mutex& AssetLoadWaitMutex();

using ProfileFloatLimits = VTL::fixedmap<VTL::fixedmap_traits<String, float>>;
using ProfileCallLimits = VTL::fixedmap<VTL::fixedmap_traits<String, std::uint32_t>>;

/// Lower and upper average limits and call limits of profile samples, by name.
ProfileFloatLimits& ProfileRangeLowMap();
ProfileFloatLimits& ProfileRangeHighMap();
ProfileCallLimits& ProfileCallLimitMap();
/// Guards the three limit maps (samples of several threads create nodes).
Mutex& ProfileLimitsMutex();
/// The profiler's thread slots.
CProfileThreadSlot* ProfileSlots();

}  // namespace VLib::Detail
