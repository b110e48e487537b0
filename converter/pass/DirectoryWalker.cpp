#include "pass/DirectoryWalker.h"

#include <algorithm>
#include <string>
#include <utility>

#include "pass/DefaultDirectoryChangeHandler.h"
#include "platform/Path.h"
#include "pass/FileUtils.h"
#include "Globals.h"
#include "vlib/pathutils.h"

VLib::String DirectoryWalker::Entry::FullPath() const { return FileUtils::JoinPath(folder, record.name); }

DirectoryWalker::DirectoryWalker(Settings settings) : m_settings(std::move(settings)) {}

void DirectoryWalker::Run() {
    m_entries.clear();
    Run([this](const VLib::String& folder, plat::DirEntry& item, bool) {
        m_entries.push_back(Entry{std::move(item), folder});
    });
}

void DirectoryWalker::Run(const Visitor& visit) { Walk(m_settings.root, visit); }

bool DirectoryWalker::Walk(const VLib::String& folder, const Visitor& visit) {
    std::vector<plat::DirEntry> items;
    if (!plat::ListDirectoryKinds(folder, items)) {
        return true;  // an unreadable folder contributes nothing
    }
    // Names of the listing that fold equal to another one (every kind counts), byte-sorted.
    std::vector<std::string> folded;
    folded.reserve(items.size());
    for (const plat::DirEntry& item : items) {
        folded.push_back(plat::Folded(item.name));
    }
    std::sort(folded.begin(), folded.end());
    std::vector<std::string> twinFolds;
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i] == folded[i - 1] && (twinFolds.empty() || twinFolds.back() != folded[i])) {
            twinFolds.push_back(folded[i]);
        }
    }
    for (plat::DirEntry& item : items) {
        if (m_settings.stopFlag != nullptr && *m_settings.stopFlag) {
            return false;
        }
        if (item.isDirectory) {
            if (FileUtils::MatchesPatternList(item.name, m_settings.excludeFolderPatterns)) {
                continue;
            }
            // A link could lead out of the tree or round in a circle.
            if (m_settings.recursive && !item.isSymlink) {
                if (!Walk(FileUtils::JoinPath(folder, item.name), visit)) {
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
        const bool twinListed =
            !twinFolds.empty() && std::binary_search(twinFolds.begin(), twinFolds.end(), plat::Folded(item.name));
        visit(folder, item, twinListed);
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
    // Records are made as the walk meets the files: a long tree is not held twice.
    walker.Run([this](const VLib::String& folder, plat::DirEntry& item, bool caseTwinListed) {
        FileChangeRecord record;
        record.Action = kFileModified;
        record.ListedWithoutCaseTwin = !caseTwinListed;
        record.ReportedPath = FileUtils::JoinPath(folder, item.name);
        record.Path = FileUtils::ToLower(record.ReportedPath);
        record.Extension = VLib::GetExtension(VLib::String(item.name.data(), item.name.size()));
        QueueRecord(std::move(record));
    });
    ProcessChanges();
}
