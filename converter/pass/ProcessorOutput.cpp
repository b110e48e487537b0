/*
 * Sends console text straight to std::cout, or, on a thread that has set a LineSink, into that
 * sink.
 */
#include "pass/ProcessorOutput.h"

#include <iostream>
#include <utility>

namespace {

// Kept per thread, so a sink set by one worker never captures another thread's text.
thread_local LineSink* t_sink = nullptr;

}  // namespace

void PrintNow(const VLib::String& text) {
    if (t_sink != nullptr) {
        t_sink->Add(text);
        return;
    }
    std::cout << text << std::flush;
}

LineSink* SetLineSink(LineSink* sink) { return std::exchange(t_sink, sink); }

void PrintProcessorError(const VLib::String& message) {
    PrintNow(VLib::String(kProcessorDashLine) + message + kProcessorDashLine);
}

VLib::String CapturedOutput::Take() { return std::exchange(m_text, VLib::String()); }
