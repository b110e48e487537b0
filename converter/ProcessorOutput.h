#pragma once
// Console output of the processors and the start-up: each text goes out at once, so that it
// keeps its place among the lines other threads and the log tee write.

#include "vlib/vstring.h"

/// Writes text to std::cout and flushes it.
void PrintNow(const VLib::String& text);

/// Writes an error message between two lines of dashes (kProcessorDashLine), in one piece.
void PrintProcessorError(const VLib::String& message);
