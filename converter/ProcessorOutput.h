#pragma once
// Console output of the processors and the start-up: each text goes out at once, so that it
// keeps its place among the lines other threads and the log tee write.

#include "vlib/vstring.h"

/// Writes text to std::cout and flushes it, or to this thread's line sink while one is set.
void PrintNow(const VLib::String& text);

/// Takes the text PrintNow would write on a thread (work done side by side keeps its lines in
/// order through one).
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Add(const VLib::String& text) = 0;
};
/// Sets this thread's line sink (null: the console again); returns the one it replaces.
LineSink* SetLineSink(LineSink* sink);

/// Writes an error message between two lines of dashes (kProcessorDashLine), in one piece.
void PrintProcessorError(const VLib::String& message);
