/*
 * Sends text to std::cout with a flush, or into the newest CapturedOutput living on the calling
 * thread.
 */
#include "ProcessorOutput.h"

#include <iostream>
#include <utility>

#include "FileChangeProcessor.h"

namespace {

thread_local CapturedOutput* t_capture = nullptr;

}  // namespace

void PrintNow(const VLib::String& text) {
    if (t_capture != nullptr) {
        t_capture->m_text += text;
        return;
    }
    std::cout << text << std::flush;
}

void PrintProcessorError(const VLib::String& message) {
    PrintNow(VLib::String(kProcessorDashLine) + message + kProcessorDashLine);
}

// Captures nest per thread: each saves the current one and its destructor restores it, so they
// must end in reverse order.
CapturedOutput::CapturedOutput() : m_previous(t_capture) { t_capture = this; }

CapturedOutput::~CapturedOutput() { t_capture = m_previous; }

VLib::String CapturedOutput::Take() { return std::exchange(m_text, VLib::String()); }
