#include "ProcessorOutput.h"

#include <iostream>

#include "FileChangeProcessor.h"

void PrintNow(const VLib::String& text) { std::cout << text << std::flush; }

void PrintProcessorError(const VLib::String& message) {
    PrintNow(VLib::String(kProcessorDashLine) + message + kProcessorDashLine);
}
