#include "ProcessorOutput.h"

#include <iostream>

#include "FileChangeProcessor.h"

namespace {

thread_local LineSink* t_sink = nullptr;

}  // namespace

void PrintNow(const VLib::String& text) {
    if (t_sink != nullptr) {
        t_sink->Add(text);
        return;
    }
    std::cout << text << std::flush;
}

LineSink* SetLineSink(LineSink* sink) {
    LineSink* previous = t_sink;
    t_sink = sink;
    return previous;
}

void PrintProcessorError(const VLib::String& message) {
    PrintNow(VLib::String(kProcessorDashLine) + message + kProcessorDashLine);
}
