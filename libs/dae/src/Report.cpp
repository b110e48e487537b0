#include "Report.h"

#include <cstdarg>
#include <cstdio>

#include "vlib/debug.h"

namespace dae::detail {

void ReportError(const char* format, ...) {
    // Formatted here so that a long document path cannot overrun the debug output's buffer.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Debug::Error("%s", text);
}

}  // namespace dae::detail
