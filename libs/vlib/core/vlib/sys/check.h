#pragma once
// A check with a fixed function name and expression text, for reports whose texts are part of the
// program's output. Reports once per site and generation through the assertion report and goes on.

#include <atomic>

#include "vlib/error.h"

#define VLIB_CHECK_NAMED(cond, function, expression, message)                                                       \
    do {                                                                                                            \
        if (!(cond)) {                                                                                              \
            static std::atomic<unsigned> vlibCheckSite_{0};                                                         \
            ::VLib::ReportAssertionFailure(vlibCheckSite_, (message), (expression), (function), __FILE__, __LINE__, \
                                           0);                                                                      \
        }                                                                                                           \
    } while (0)
