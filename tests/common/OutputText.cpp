/*
 * Helpers that read the converter's captured console text. They count substrings, build the dashed
 * summary block that ends a pass, add up the error counts of such blocks and pick out matching
 * lines. Each works on a whole string and keeps no state. The text Summary writes must stay in
 * step with the pattern SummedErrors parses.
 */
#include "common/OutputText.h"

#include <cstdio>

namespace testutil {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The next search starts at p + 1, not past the whole match, so overlapping places count: "aa"
    // in "aaa" gives 2. An empty what is found at every position, giving text.size() + 1.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string Summary(int processed, int errors, int total) {
    const std::string dashes(69, '-');
    return dashes + "\nProcessed: " + std::to_string(processed) + " - Errors: " + std::to_string(errors) + " / " +
        std::to_string(total) + " files.\n" + dashes + "\n";
}

int SummedErrors(const std::string& text) {
    int sum = 0;
    for (size_t at = text.find("Processed: "); at != std::string::npos; at = text.find("Processed: ", at + 1)) {
        int processed = 0, errors = 0, total = 0;
        // An occurrence of "Processed: " that is not followed by all three numbers in this shape
        // is skipped, so a stray mention of the phrase adds nothing.
        if (std::sscanf(text.c_str() + at, "Processed: %d - Errors: %d / %d files.", &processed, &errors, &total) ==
            3) {
            sum += errors;
        }
    }
    return sum;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(what) != std::string::npos) lines.push_back(line);
        // A last line without a newline is still examined. A trailing newline makes start equal
        // text.size(), so no empty final line is produced.
        start = end + 1;
    }
    return lines;
}

}  // namespace testutil
