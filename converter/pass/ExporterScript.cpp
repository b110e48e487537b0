/*
 * Runs the exporter script of each destination that has a path, passing the folders of the
 * presentations that still exist. For each such destination, the script path is that destination's
 * tool folder joined with kExporterScriptName. RunExporterScript gathers folders into batches
 * under a character budget and hands each batch to ExecuteExporterScript. ExecuteExporterScript
 * checks the script again, runs it through the platform shell, and prints a success or error
 * block. Console output is flushed before each run so the script's own lines come after what this
 * code printed.
 */
#include "pass/ExporterScript.h"

#include <iostream>
#include <string>
#include <utility>

#include "Globals.h"
#include "pass/FileUtils.h"
#include "pass/ProcessorOutput.h"
#include "platform/Process.h"
#include "platform/ShownPath.h"
#include "vlib/pathutils.h"

namespace {

// Longest argument text of one exporter run; each folder costs its length and 3 (blank, quotes).
constexpr size_t kExporterArgumentBudget = 7000;
constexpr size_t kExporterArgumentOverhead = 3;

}  // namespace

void RunExporterScript(const std::vector<VLib::String>& presentations) {
    for (int k = 0; k < kMaxDestinations; ++k) {
        if (g_DestinationPaths[static_cast<size_t>(k)].empty()) {
            continue;
        }
        const VLib::String script = g_ToolPaths[static_cast<size_t>(k)] + kExporterScriptName;
        if (!FileUtils::FileExists(script)) {
            std::cout << kHandlerDashLine
                      << VLib::SPrintf(
                             "ERROR: processed %zu Anark presentations but required file "
                             "'[tools]\\convert.bat' could not be found!\n",
                             presentations.size())
                      << kHandlerDashLine << std::flush;
            // Returning here leaves the whole function, so the destinations after this one are not
            // run either.
            return;
        }
        std::cout << VLib::SPrintf("Found %zu Anark presentations to process...\n", presentations.size()) << std::flush;
        size_t budget = kExporterArgumentBudget;
        std::vector<VLib::String> batch;
        for (const VLib::String& entry : presentations) {
            // Presentations removed since they were listed are left out of every batch.
            if (!FileUtils::FileExists(entry)) {
                continue;
            }
            VLib::String folder = VLib::GetDirectory(entry);
            const size_t cost = folder.size() + kExporterArgumentOverhead;
            // A batch is flushed before the folder that would use up the rest of the budget. With
            // every folder costing 100, 100 remains after 69 folders, so the 70th starts a new
            // batch and each batch carries 6900 characters. A folder costing more than the whole
            // budget still goes alone into an empty batch.
            if (budget <= cost && !batch.empty()) {
                ExecuteExporterScript(script, batch);
                batch.clear();
                budget = kExporterArgumentBudget;
            }
            // Clamped at zero so an oversized folder cannot wrap the unsigned count; the next
            // folder then flushes the batch it sits in.
            budget = budget > cost ? budget - cost : 0;
            batch.push_back(std::move(folder));
        }
        if (!batch.empty()) {
            ExecuteExporterScript(script, batch);
        }
    }
}

void ExecuteExporterScript(const VLib::String& command, const std::vector<VLib::String>& folders) {
    if (!FileUtils::FileExists(command)) {
        std::cout << kHandlerDashLine
                  << VLib::SPrintf("ERROR: unable to execute command %s - file not found!\n",
                                   plat::ShownPath(command).c_str())
                  << kHandlerDashLine << std::flush;
        return;
    }
    std::vector<std::string> arguments;
    arguments.reserve(folders.size());
    for (const VLib::String& folder : folders) {
        arguments.emplace_back(folder.data(), folder.size());
    }
    // Must come before the run, since the script writes to the same console.
    std::cout << std::flush;  // the script's own output must follow ours
    const int result = plat::RunShellScript(command, arguments);
    if (result == 0) {
        std::cout << kHandlerDashLine << "SUCCESS: Anark presentations processed successfully.\n"
                  << kHandlerDashLine << std::flush;
    } else {
        std::cout << kHandlerDashLine
                  << VLib::SPrintf("ERROR: Processing Anark presentations failed with error code %d!\n", result)
                  << kHandlerDashLine << std::flush;
    }
}
