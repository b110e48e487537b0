#pragma once
// Error lines of the COLLADA layer.

namespace dae::detail {

/// Sends one error line (printf format) to the base library's debug output.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dae::detail
