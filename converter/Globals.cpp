/*
 * Defines the shared configuration; every destination starts out assumed able to keep creation
 * times.
 */
#include "Globals.h"

VLib::String g_WatchPath;
VLib::String g_BackupPath;
std::array<VLib::String, kMaxDestinations> g_DestinationPaths;
std::array<VLib::String, kMaxDestinations> g_ToolPaths;
int32_t g_ProjectCode = kProjectUnknown;
std::array<bool, kMaxDestinations> g_CreationTimesKept = {true, true};
