#pragma once
// The configuration that main derives from the command line before any conversion or watch thread
// exists. Afterwards it is only read: by the processors (destination and backup paths, project)
// and by the change handler (watch path, destinations, exporter tool folder).

#include <array>
#include <cstdint>

#include "vlib/vstring.h"

/// Game projects; g_ProjectCode holds one of these.
enum ProjectCode : int32_t {
    kProjectUnknown = 0,
    kProjectKD = 1,
    kProjectKA = 2,
    kProjectKB = 3,
    kProjectKC = 4,
};

/// Number of destination folders the converter can serve at once.
inline constexpr int kMaxDestinations = 2;

/// The source folder: lower-cased and normalised (backslashes, no trailing one).
extern VLib::String g_WatchPath;
/// g_WatchPath followed by "_converter_backup": where outputs of removed sources go.
extern VLib::String g_BackupPath;
/// Destination roots by destination index, normalised like g_WatchPath; entry 1 may be empty.
extern std::array<VLib::String, kMaxDestinations> g_DestinationPaths;
/// The exporter tool folder (ending with a backslash) at the index of the destination it was
/// found under; at most one entry is set.
extern std::array<VLib::String, kMaxDestinations> g_ToolPaths;
/// The detected game project (ProjectCode).
extern int32_t g_ProjectCode;
/// By destination index: false when that destination's file system cannot keep creation times;
/// the up-to-date test of its outputs then compares last-write times alone, since a copy's
/// creation time would never match its source's there.
extern std::array<bool, kMaxDestinations> g_CreationTimesKept;
