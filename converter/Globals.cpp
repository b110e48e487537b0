#include "Globals.h"

VLib::String g_WatchPath;
VLib::String g_BackupPath;
std::array<VLib::String, kMaxDestinations> g_DestinationPaths;
std::array<VLib::String, kMaxDestinations> g_ToolPaths;
int32_t g_ProjectCode = kProjectUnknown;
bool g_CreationTimesKept = true;
