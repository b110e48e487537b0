#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

namespace plat {

/// A file time in 100-ns units since 1601-01-01 UTC (the Windows FILETIME counting).
struct FileTime {
    uint64_t value = 0;

    bool operator==(const FileTime&) const = default;
    auto operator<=>(const FileTime&) const = default;

    /// Converts a Unix time; times before 1601 clamp to 0.
    static FileTime FromTimespec(const timespec& ts);
    /// Converts to a Unix time (may be negative for times before 1970).
    timespec ToTimespec() const;
    /// Low and high 32-bit halves, as the FILETIME structure stores them.
    uint32_t Low() const { return static_cast<uint32_t>(value); }
    uint32_t High() const { return static_cast<uint32_t>(value >> 32); }
};
static_assert(sizeof(FileTime) == 8);

/// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpochSeconds = 11644473600ull;
/// 100-ns ticks per second.
inline constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

/// The three times of a file.
struct FileTimes {
    FileTime creation;
    FileTime lastAccess;
    FileTime lastWrite;
    bool operator==(const FileTimes&) const = default;
};

/// The current time as a file time.
FileTime GetSystemTimeAsFileTime();

}  // namespace plat
