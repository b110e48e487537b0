#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

/// Exit status reported when a script could not be started at all (last error set).
inline constexpr int kProcessStartFailed = -1;

/// Runs a script with /bin/sh and waits for it. The script path and every argument are resolved as
/// paths and passed as separate arguments: no text is ever parsed by a shell, so quotes, "$()" or
/// backticks in a folder name arrive intact and run nothing. Buffered standard output is flushed
/// first so the script's output follows ours in order.
/// Returns the script's exit status (0-255), 128 + the signal number when a signal ended it, or
/// kProcessStartFailed.
int RunShellScript(std::string_view scriptPath, const std::vector<std::string>& pathArguments);

/// The processors this process may run on (its CPU affinity, e.g. as taskset set it), at least 1.
unsigned UsableProcessorCount();

}  // namespace plat
