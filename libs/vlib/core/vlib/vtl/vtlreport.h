#pragma once
// Misuse reports of the containers. Their expression texts name the rule that was broken, which
// is not always the C++ condition tested, so the reports pass the text themselves.

#include <atomic>

#include "vlib/error.h"

/// Reports a broken container rule once per site and generation; the caller then goes on.
#define VTL_REPORT(exprText, message)                                                                                \
    do {                                                                                                             \
        static std::atomic<unsigned> vtlReportSite_{0};                                                              \
        ::VLib::ReportAssertionFailure(vtlReportSite_, (message), (exprText), VLIB_FUNCTION, __FILE__, __LINE__, 0); \
    } while (0)

/// Reports when cond does not hold.
#define VTL_CHECK(cond, exprText, message)          \
    do {                                            \
        if (!(cond)) VTL_REPORT(exprText, message); \
    } while (0)
