#pragma once
// Console output of the processors and the start-up: each text goes out at once, so that it
// keeps its place among the lines other threads and the log tee write. Work done ahead of the pass
// on another thread keeps its text instead (CapturedOutput), for the pass to print in its turn.

#include "vlib/vstring.h"

/// Writes text to std::cout and flushes it; while a CapturedOutput lives on the calling thread,
/// appends it to that instead.
void PrintNow(const VLib::String& text);

/// Writes an error message between two lines of dashes (kProcessorDashLine), in one piece.
void PrintProcessorError(const VLib::String& message);

/// While one lives, what PrintNow writes on the thread that made it is kept here.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    /// Hands over what was kept so far.
    VLib::String Take();

private:
    friend void PrintNow(const VLib::String& text);
    VLib::String m_text;
    CapturedOutput* m_previous;
};
