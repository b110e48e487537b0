// Process-wide objects of the asset manager, the job threads, the profiler and the benchmark
// timings. They live in one unit so that they are built in this order before main and destroyed
// in reverse at exit; none of them starts a thread or touches a file.

#include "vlib/jobthreadmanager.h"

namespace VLib {

namespace {
Semaphore g_jobSemaphore(0, static_cast<std::int32_t>(MAXJOBS));
}  // namespace

Semaphore& GetJobSemaphore() { return g_jobSemaphore; }

}  // namespace VLib
