#pragma once
// Wall-clock time and its texts.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "vlib/vstring.h"

namespace VLib {

/// Seconds since 1970 (UTC).
std::int64_t GetTime();
/// Local time (now when time is 0) formatted with strftime into 200 bytes. An empty result for a
/// non-empty format (invalid, or longer than 199 characters) prints an error and gives "".
String TimeToString(const char* format, std::int64_t time = 0);
/// Local time (now when time is 0) as "%a %b %d %H:%M:%S %Y".
String GetTimeString(std::int64_t time = 0);
/// Local time (now when time is 0) as the locale's "%x %X".
String GetLocaleTimeString(std::int64_t time = 0);
/// strftime that returns 0 instead of failing on a bad format; returns the length written.
std::size_t SafeStrftime(char* buffer, std::size_t size, const char* format, const std::tm* tm);

}  // namespace VLib
