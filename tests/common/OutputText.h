#pragma once
// Reading the converter's console text in tests.

#include <cstddef>
#include <string>
#include <vector>

namespace testutil {

/// How often what stands in text (overlapping places count).
size_t Count(const std::string& text, const std::string& what);

/// The block that ends a pass: the processed, failed and total file counts between two lines of
/// 69 dashes.
std::string Summary(int processed, int errors, int total);

/// The sum of the error counts of every pass summary ("Processed: N - Errors: E / T files.") in text.
int SummedErrors(const std::string& text);

/// The lines of text (without their line ends) that hold what, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& what);

}  // namespace testutil
