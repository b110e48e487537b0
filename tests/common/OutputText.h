#pragma once
// Reading the converter's console text in tests.

#include <cstddef>
#include <string>

namespace testutil {

/// How often what stands in text (overlapping places count).
size_t Count(const std::string& text, const std::string& what);

/// The block that ends a pass: the processed, failed and total file counts between two lines of
/// 69 dashes.
std::string Summary(int processed, int errors, int total);

/// The sum of the error counts of every pass summary ("Processed: N - Errors: E / T files.") in text.
int SummedErrors(const std::string& text);

}  // namespace testutil
