#include "common/OutputText.h"

namespace testutil {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string Summary(int processed, int errors, int total) {
    const std::string dashes(69, '-');
    return dashes + "\nProcessed: " + std::to_string(processed) + " - Errors: " + std::to_string(errors) + " / " +
        std::to_string(total) + " files.\n" + dashes + "\n";
}

}  // namespace testutil
