// Error and assertion reports of the mesh library, through the base library's debug output.
// Every assertion site keeps its own word, so a site reports once per assertion generation;
// processing always goes on after a report.
#pragma once

#include <atomic>

#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/vstring.h"

#define VGFX_ERROR(...) ::Debug::Error(__VA_ARGS__)

// VGFX_ASSERT(condition, "expression text", "Function::Name", "message format", args...)
// The expression text is the one the report names, which need not be the C++ condition.
#define VGFX_ASSERT(cond, exprText, function, ...)                                                                    \
    do {                                                                                                              \
        if (!(cond)) {                                                                                                \
            static std::atomic<unsigned> vgfxAssertSite_{0};                                                          \
            ::VLib::ReportAssertionFailure(vgfxAssertSite_, ::VLib::SPrintf(__VA_ARGS__).c_str(), exprText, function, \
                                           __FILE__, __LINE__, 0);                                                    \
        }                                                                                                             \
    } while (0)
