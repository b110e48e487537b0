#pragma once
// The start-up steps of the converter, in the order main runs them: banner, argument count,
// paths, folder checks, project, exporter tool folder, log. Each step prints its own messages to
// std::cout; a step that returns false has printed why, and main then ends with exit code 1.

#include <span>
#include <string_view>

#include "vlib/vstring.h"

class ConsoleLog;

namespace Startup {

inline constexpr const char* kVersionText = "VoConverter 0.7.700";
inline constexpr int kHeaderVersion = 4;
/// Exit code of every failed start-up check.
inline constexpr int kExitStartupFailed = 1;

/// "--VoConverter 0.7.700--    HeaderVersion<4>   <date  time>\n" with the build date and time.
VLib::String BannerLine();
/// The banner between two lines of 69 dashes.
void PrintBanner();
/// The banner line alone: the first line of the log.
void PrintBannerLine();

/// True for two or three folders after the program name; otherwise prints the usage.
bool CheckArgumentCount(int argc);

/// A command-line path in the program's form: lower-cased first, then slashes turned into
/// backslashes, doubled backslashes collapsed and one trailing backslash dropped.
VLib::String NormalizeArgumentPath(std::string_view argument);

/// An absolute form of a program path for comparisons only: relative paths are taken from the
/// current folder (lower-cased), "." and ".." components are folded away.
VLib::String AbsoluteForComparison(std::string_view path);

/// True when inner lies below outer (both in the program's form, compared as absolute paths).
bool IsInsideFolder(std::string_view inner, std::string_view outer);

/// Sets g_WatchPath, g_BackupPath and g_DestinationPaths from the folder arguments (source, then
/// one or two destinations). Refuses a destination equal to the source, lying inside it, or
/// holding it: the converter would convert its own outputs again and again.
bool DerivePaths(std::span<const char* const> folders);

/// Checks that the source and each destination exist and are folders.
bool CheckFolders();

/// Sets g_ProjectCode from the detection rules and prints the project, or warns and falls back
/// to KA when no rule matches.
void DetectProject();

/// Sets g_ToolPaths for the first destination below an existing "\data" folder; prints an error
/// when its exporter tool folder is missing.
void FindToolPaths();

/// Runs every step above, then opens the log, tees std::cout into it and prints the banner line
/// (the log's first line), followed in the log by what the project and tool folder steps printed.
/// False after a failed check (the log is not opened then).
bool Run(int argc, const char* const* argv, ConsoleLog& log);
/// Says once for each destination whose file system cannot keep creation times, and lets the
/// up-to-date test of that destination fall back to last-write times (g_CreationTimesKept).
void CheckCreationTimes();

/// Installs the SIGTERM/SIGINT handling. Until EnterIdlePhase a stop signal ends the process at
/// once, as if unhandled (every printed line is already flushed); afterwards the first one wakes
/// WaitForStopSignal, so main can work off the accepted changes and tear down in order, and a
/// second one ends the process at once.
void InstallStopSignals();
/// Marks the end of start-up work: from now on a stop signal is served by WaitForStopSignal. Call
/// it before printing the last start-up line, so that a signal sent by whoever waits for that line
/// is never taken for one during start-up.
void EnterIdlePhase();
/// Waits without busy looping until a stop signal arrives; returns its number.
int WaitForStopSignal();

}  // namespace Startup
