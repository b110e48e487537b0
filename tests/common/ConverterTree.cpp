/*
 * Builds a temporary converter folder tree with Src, Dst0 and Dst1, and points the program's
 * global watch, backup and destination paths at it in lower-cased system form. The destructor
 * clears those globals, so they describe only one tree at a time. WriteSource writes under Src and
 * returns the watch path joined to the relative path. Record turns that returned path into a
 * FileChangeRecord.
 */
#include "common/ConverterTree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pass/FileUtils.h"
#include "Globals.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "vlib/pathutils.h"

namespace testutil {

namespace fs = std::filesystem;

VLib::String SystemPath(const fs::path& native) { return FileUtils::ToLower(plat::ToSystemPath(native.string())); }

plat::FileTimes Times(uint64_t base, uint64_t step) {
    plat::FileTimes t;
    t.creation.value = base;
    t.lastAccess.value = base + step;
    // For example, base 100 and step 10 give creation 100, last access 110 and last write 120.
    t.lastWrite.value = base + 2 * step;
    return t;
}

FileChangeRecord Record(const VLib::String& reported, int32_t action) {
    FileChangeRecord r;
    r.Action = action;
    r.ReportedPath = reported;
    // Only Path is lower-cased; ReportedPath keeps the case it was given, and the extension comes
    // from the lower-cased path.
    r.Path = FileUtils::ToLower(reported);
    r.Extension = VLib::GetExtension(r.Path);
    return r;
}

ConverterTree::ConverterTree(std::string_view prefix, int destinations) : m_dir(prefix) {
    // With an empty root, nothing is created and the globals are left unchanged.
    if (Root().empty()) return;
    for (const char* d : {"Src", "Dst0", "Dst1"}) fs::create_directory(Root() / d);
    Configure(destinations);
}

void ConverterTree::Configure(int destinations) const {
    // The platform finds the mixed-case folders from the lower-cased form the program keeps.
    g_WatchPath = SystemPath(Root() / "Src");
    g_BackupPath = g_WatchPath + "_converter_backup";
    g_DestinationPaths = {};
    // Destinations beyond kMaxDestinations are ignored, and the rest of the array stays empty.
    for (int i = 0; i < destinations && i < kMaxDestinations; ++i) {
        g_DestinationPaths[i] = SystemPath(Root() / ("Dst" + std::to_string(i)));
    }
}

ConverterTree::~ConverterTree() {
    g_WatchPath.clear();
    g_BackupPath.clear();
    g_DestinationPaths = {};
}

VLib::String ConverterTree::Reported(const std::string& relative) const {
    return g_WatchPath + "\\" + plat::ToSystemPath(relative).c_str();
}

VLib::String ConverterTree::WriteSource(const std::string& relative, const std::string& bytes) const {
    m_dir.WriteFile(fs::path("Src") / relative, bytes);
    return Reported(relative);
}

VLib::String ConverterTree::WriteSource(const std::string& relative, const std::string& bytes,
                                        const plat::FileTimes& times) const {
    const fs::path path = m_dir.WriteFile(fs::path("Src") / relative, bytes);
    // A failed time change is only a non-fatal expectation, and the reported path is returned
    // anyway.
    EXPECT_TRUE(plat::SetFileTimes(path.string(), times)) << path;
    return Reported(relative);
}

}  // namespace testutil
