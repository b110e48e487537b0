/*
 * Turns seconds since 1970 into local-time texts by formatting with strftime into a 200-byte stack
 * buffer. A time of 0 means now. Each formatter gives an empty String when the local conversion
 * fails.
 */
#include "vlib/timeutils.h"

#include "vlib/debug.h"

namespace VLib {
namespace {

constexpr std::size_t kTimeTextSize = 200;

// localtime_r writes into out instead of a shared static result, so concurrent callers do not
// overwrite each other.
bool LocalTime(std::int64_t time, std::tm& out) {
    std::time_t t = static_cast<std::time_t>(time == 0 ? GetTime() : time);
    return ::localtime_r(&t, &out) != nullptr;
}

}  // namespace

std::int64_t GetTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::size_t SafeStrftime(char* buffer, std::size_t size, const char* format, const std::tm* tm) {
    // strftime here has no failing mode beyond a text that does not fit: it then returns 0.
    if (!buffer || size == 0 || !format || !tm) return 0;
    // The buffer is emptied first, so it reads as an empty text whatever strftime leaves behind on
    // a 0 result.
    buffer[0] = '\0';
    std::size_t n = std::strftime(buffer, size, format, tm);
    if (n == 0) buffer[0] = '\0';
    return n;
}

String TimeToString(const char* format, std::int64_t time) {
    std::tm tm{};
    if (!format || !LocalTime(time, tm)) return String();
    char buffer[kTimeTextSize];
    std::size_t n = SafeStrftime(buffer, sizeof buffer, format, &tm);
    if (n > 0) return String(buffer, n);
    // An empty format rightly gives 0 characters, so only a non-empty one reports an error.
    if (format[0] != '\0') Debug::Error("Date/time format string is invalid or too long: '%s'", format);
    return String();
}

String GetTimeString(std::int64_t time) {
    std::tm tm{};
    if (!LocalTime(time, tm)) return String();
    char buffer[kTimeTextSize];
    // With the fixed format the returned length is used directly; a 0 result gives an empty
    // String.
    return String(buffer, SafeStrftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S %Y", &tm));
}

String GetLocaleTimeString(std::int64_t time) {
    std::tm tm{};
    if (!LocalTime(time, tm)) return String();
    char buffer[kTimeTextSize];
    return String(buffer, SafeStrftime(buffer, sizeof buffer, "%x %X", &tm));
}

}  // namespace VLib
