#include "platform/Warnings.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/DebugBackend.h"

namespace plat {

namespace {

std::atomic<WarningSink> g_sink{nullptr};

}  // namespace

WarningSink SetWarningSink(WarningSink sink) { return g_sink.exchange(sink); }

void Warn(const char* format, ...) {
    // A path or two and a few words: a longer line is cut rather than allocated for.
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (const WarningSink sink = g_sink.load()) {
        sink(line);
    } else {
        GetDebugBackend().WriteError(line, "\n");
    }
}

}  // namespace plat
