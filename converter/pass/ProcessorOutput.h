#pragma once
// Console output of the processors and the start-up: each text goes out at once, so that it
// keeps its place among the lines other threads and the log tee write. Work done on another
// thread keeps its text instead, in a line sink: work done ahead of the pass (CapturedOutput) for
// the pass to print in its turn, a document's outputs made side by side to be printed in order.

#include "vlib/vstring.h"

/// A line of 70 dashes and a line end, around the processors' error messages.
inline constexpr const char* kProcessorDashLine =
    "----------------------------------------------------------------------\n";
/// A line of 69 dashes and a line end, around the change handler's summary and exporter messages.
inline constexpr const char* kHandlerDashLine =
    "---------------------------------------------------------------------\n";

/// Writes text to std::cout and flushes it, or to this thread's line sink while one is set.
void PrintNow(const VLib::String& text);

/// Writes an error message between two lines of dashes (kProcessorDashLine), in one piece.
void PrintProcessorError(const VLib::String& message);

/// Takes the text PrintNow would write on a thread.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Add(const VLib::String& text) = 0;
};
/// Sets this thread's line sink (null: the console again); returns the one it replaces.
LineSink* SetLineSink(LineSink* sink);

/// Sets this thread's line sink while it lives, then puts back the one it replaced.
class ScopedLineSink {
public:
    explicit ScopedLineSink(LineSink* sink) : m_previous(SetLineSink(sink)) {}
    ~ScopedLineSink() { SetLineSink(m_previous); }
    ScopedLineSink(const ScopedLineSink&) = delete;
    ScopedLineSink& operator=(const ScopedLineSink&) = delete;

private:
    LineSink* m_previous;
};

/// While one lives, what PrintNow writes on the thread that made it is kept here.
class CapturedOutput : public LineSink {
public:
    /// Hands over what was kept so far.
    VLib::String Take();
    void Add(const VLib::String& text) override { m_text += text; }

private:
    VLib::String m_text;
    ScopedLineSink m_scope{this};  // after m_text: the thread's sink is put back before the text goes
};
