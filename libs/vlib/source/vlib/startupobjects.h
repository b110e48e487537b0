#pragma once
// The process-wide objects that the asset manager, the job threads, the profiler and the benchmark
// timings share, built before main in one unit (startupobjects.cpp) so their order is fixed.

#include "vlib/profilemanager.h"
#include "vlib/sys/semaphore.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"
#include "vlib/vtl/fixedtree.h"

namespace VLib::Detail {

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
