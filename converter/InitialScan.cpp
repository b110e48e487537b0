/*
 * Gathers the source files for the first pass and hands them to the change handler. A depth-first
 * walk over the source tree keeps files that match the include patterns and no file exclusion, and
 * skips excluded folders. Each kept file is then queued as a modification, and one processing pass
 * runs over the whole queue.
 */
#include "InitialScan.h"

#include <utility>

#include "DefaultDirectoryChangeHandler.h"
#include "FileUtils.h"
#include "Globals.h"
#include "vlib/pathutils.h"

VLib::String DirectoryWalker::Entry::FullPath() const {
    return FileUtils::JoinPath(folder, record.name);
}

DirectoryWalker::DirectoryWalker(Settings settings) : m_settings(std::move(settings)) {}

void DirectoryWalker::Run() {
    // Cleared first so that a second Run does not repeat the first run's entries.
    m_entries.clear();
    Walk(m_settings.root);
}

// Returns false only when the stop flag is seen. Each caller then returns at once, and the entries
// gathered so far are kept.
bool DirectoryWalker::Walk(const VLib::String& folder) {
    std::vector<plat::DirEntry> items;
    if (!plat::ListDirectoryKinds(folder, items)) {
        return true;  // an unreadable folder contributes nothing
    }
    for (plat::DirEntry& item : items) {
        if (m_settings.stopFlag != nullptr && *m_settings.stopFlag) {
            return false;
        }
        // An excluded folder is neither entered nor listed. With listFolders, a folder's own entry
        // comes after everything found below it, since the recursion runs first.
        if (item.isDirectory) {
            if (FileUtils::MatchesPatternList(item.name, m_settings.excludeFolderPatterns)) {
                continue;
            }
            // A link could lead out of the tree or round in a circle.
            if (m_settings.recursive && !item.isSymlink) {
                if (!Walk(FileUtils::JoinPath(folder, item.name))) {
                    return false;
                }
            }
            if (!m_settings.listFolders) {
                continue;
            }
        } else if (!FileUtils::MatchesPatternList(item.name, m_settings.includePatterns) ||
                   FileUtils::MatchesPatternList(item.name, m_settings.excludeFilePatterns)) {
            continue;
        }
        m_entries.push_back(Entry{std::move(item), folder});
    }
    return true;
}

void DefaultDirectoryChangeHandler::InitialScan(const VLib::String& folderExcludePatterns,
                                                const VLib::String& fileExcludePatterns) {
    DirectoryWalker::Settings settings;
    settings.recursive = true;
    settings.listFolders = false;
    settings.root = g_WatchPath;
    settings.includePatterns = GetIncludeFilter();
    settings.excludeFilePatterns = fileExcludePatterns;
    settings.excludeFolderPatterns = folderExcludePatterns;

    DirectoryWalker walker(std::move(settings));
    walker.Run();
    for (const DirectoryWalker::Entry& entry : walker.GetEntries()) {
        // Path is the lower-cased form used for matching. ReportedPath keeps the names as the
        // listing gave them, joined under g_WatchPath.
        FileChangeRecord record;
        record.Action = kFileModified;
        record.ReportedPath = entry.FullPath();
        record.Path = FileUtils::ToLower(record.ReportedPath);
        record.Extension = VLib::GetExtension(VLib::String(entry.record.name.data(), entry.record.name.size()));
        QueueRecord(std::move(record));
    }
    // One pass runs, only after the whole tree is queued.
    ProcessChanges();
}
