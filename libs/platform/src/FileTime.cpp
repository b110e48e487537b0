/*
 * Converts timespec values to and from FileTime tick counts, shifting seconds by
 * kFileTimeUnixEpochSeconds and counting the fraction in 100-nanosecond ticks; the current wall
 * clock goes through the same conversion.
 */
#include "platform/FileTime.h"

namespace plat {

FileTime FileTime::FromTimespec(const timespec& ts) {
    const int64_t epochSeconds = static_cast<int64_t>(kFileTimeUnixEpochSeconds);
    // Times before the FileTime epoch clamp to zero instead of wrapping the unsigned count.
    if (ts.tv_sec < -epochSeconds) {
        return FileTime{0};
    }
    const uint64_t seconds = static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) + epochSeconds);
    // A value past the FILETIME range cannot come from a real clock; saturate instead of wrapping.
    if (seconds > UINT64_MAX / kFileTimeTicksPerSecond - 1) {
        return FileTime{UINT64_MAX};
    }
    // Negative nanoseconds count as zero; 999999999 ns gives 9999999 ticks, dropping the remainder
    // below 100 ns.
    const uint64_t nanos = ts.tv_nsec < 0 ? 0 : static_cast<uint64_t>(ts.tv_nsec);
    return FileTime{seconds * kFileTimeTicksPerSecond + nanos / 100};
}

timespec FileTime::ToTimespec() const {
    timespec ts{};
    const int64_t seconds = static_cast<int64_t>(value / kFileTimeTicksPerSecond);
    ts.tv_sec = static_cast<time_t>(seconds - static_cast<int64_t>(kFileTimeUnixEpochSeconds));
    ts.tv_nsec = static_cast<long>((value % kFileTimeTicksPerSecond) * 100);
    return ts;
}

FileTime GetSystemTimeAsFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTime::FromTimespec(ts);
}

}  // namespace plat
