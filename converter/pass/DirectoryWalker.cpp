#include "pass/DirectoryWalker.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "pass/DefaultDirectoryChangeHandler.h"
#include "platform/Path.h"
#include "pass/FileUtils.h"
#include "Globals.h"
#include "vlib/pathutils.h"

namespace {

constexpr std::string_view kReducedSuffix = "-small";
constexpr std::string_view kArrayFolderEnd = "-array";

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

// Two items of one listing may give their files one output only where they share a key: files
// by their folded name without its extension and without "-small" (an image as ".png" and as
// ".tga", an image and a source named like its reduced copy), folders by their folded name (folders
// spelt otherwise hold the same outputs), array folders also by their folded name without
// "-array" (an image and an array folder of its name). Names that differ only in case share every
// key. A file that shares none is told apart from every other source by the listing alone.
struct ListingKeys {
    std::string key;  // a file's key, or a folder's whole folded name
    std::string arrayKey;  // an array folder's file key; else empty
};

ListingKeys KeysOf(const plat::DirEntry& item) {
    ListingKeys keys;
    keys.key = plat::Folded(item.name);
    if (item.isDirectory) {
        keys.key.insert(0, 1, '/');  // apart from the files' keys
        if (EndsWith(keys.key, kArrayFolderEnd)) {
            keys.arrayKey = keys.key.substr(1, keys.key.size() - 1 - kArrayFolderEnd.size());
        }
        return keys;
    }
    const size_t dot = keys.key.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        keys.key.resize(dot);
    }
    if (EndsWith(keys.key, kReducedSuffix)) {
        keys.key.resize(keys.key.size() - kReducedSuffix.size());
    }
    return keys;
}

}  // namespace

VLib::String DirectoryWalker::Entry::FullPath() const { return FileUtils::JoinPath(folder, record.name); }

DirectoryWalker::DirectoryWalker(Settings settings) : m_settings(std::move(settings)) {}

void DirectoryWalker::Run() {
    m_entries.clear();
    Run([this](const VLib::String& folder, plat::DirEntry& item, bool, bool) {
        m_entries.push_back(Entry{std::move(item), folder});
    });
}

void DirectoryWalker::Run(const Visitor& visit) { Walk(m_settings.root, visit, false); }

bool DirectoryWalker::Walk(const VLib::String& folder, const Visitor& visit, bool rivalsAbove) {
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
    // Keys that more than one item of the listing has, byte-sorted.
    std::vector<ListingKeys> itemKeys;
    itemKeys.reserve(items.size());
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const plat::DirEntry& item : items) {
        itemKeys.push_back(KeysOf(item));
        keys.push_back(itemKeys.back().key);
        if (!itemKeys.back().arrayKey.empty()) {
            keys.push_back(itemKeys.back().arrayKey);
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> sharedKeys;
    for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i] == keys[i - 1] && (sharedKeys.empty() || sharedKeys.back() != keys[i])) {
            sharedKeys.push_back(keys[i]);
        }
    }
    const auto shared = [&](const std::string& key) {
        return !key.empty() && std::binary_search(sharedKeys.begin(), sharedKeys.end(), key);
    };
    size_t index = 0;
    for (plat::DirEntry& item : items) {
        if (m_settings.stopFlag != nullptr && *m_settings.stopFlag) {
            return false;
        }
        const ListingKeys& itemKey = itemKeys[index++];
        const bool rivalListed = rivalsAbove || shared(itemKey.key) || shared(itemKey.arrayKey);
        if (item.isDirectory) {
            if (FileUtils::MatchesPatternList(item.name, m_settings.excludeFolderPatterns)) {
                continue;
            }
            // A link could lead out of the tree or round in a circle.
            if (m_settings.recursive && !item.isSymlink) {
                if (!Walk(FileUtils::JoinPath(folder, item.name), visit, rivalListed)) {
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
        visit(folder, item, twinListed, rivalListed || twinListed);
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
    walker.Run([this](const VLib::String& folder, plat::DirEntry& item, bool caseTwinListed, bool rivalListed) {
        FileChangeRecord record;
        record.Action = kFileModified;
        record.ListedWithoutCaseTwin = !caseTwinListed;
        record.ListedWithoutRival = !rivalListed;
        record.ReportedPath = FileUtils::JoinPath(folder, item.name);
        record.Path = FileUtils::ToLower(record.ReportedPath);
        record.Extension = VLib::GetExtension(VLib::String(item.name.data(), item.name.size()));
        QueueRecord(std::move(record));
    });
    ProcessChanges();
}
