#pragma once
// Warnings of the platform layer (names it cannot represent and the like). The layer knows no log:
// the base library's debug output installs itself as the sink, so that these lines go wherever its
// other lines go. Without a sink they go to the error stream.

namespace plat {

/// Receives one warning line, without a line end. Must be callable from any thread.
using WarningSink = void (*)(const char* line);

/// Installs the sink (null restores the error stream); returns the previous one.
WarningSink SetWarningSink(WarningSink sink);

/// Formats one warning line (no line end) and hands it to the sink.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat
