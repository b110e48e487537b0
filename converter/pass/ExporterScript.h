#pragma once
// The exporter script ("convert.bat" in the exporter tool folder) that turns the presentations a
// pass copied into the engine's form. It takes the presentations' folders as arguments, so a long
// list is handed over in batches that each stay within the argument room of one run.

#include <vector>

#include "vlib/vstring.h"

/// The exporter script, below the exporter tool folder (relative to the current folder without one).
inline constexpr const char* kExporterScriptName = "[tools]\\convert.bat";

/// Hands the folders of the presentations still present to the exporter script of every
/// destination, in batches; reports a missing script once and stops.
void RunExporterScript(const std::vector<VLib::String>& presentations);
/// Runs the exporter script with the given folders, each as its own argument, and reports the
/// result.
void ExecuteExporterScript(const VLib::String& command, const std::vector<VLib::String>& folders);
