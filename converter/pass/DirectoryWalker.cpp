#include "pass/DirectoryWalker.h"

#include <algorithm>
#include <compare>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pass/DefaultDirectoryChangeHandler.h"
#include "pass/SharedOutputs.h"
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
// "-array" as a file's key (an image and an array folder of its name). Names that differ only in
// case share every key. A file that shares none is told apart from every other source by the
// listings alone.
struct ListingKey {
    bool folder = false;
    std::string_view text;
    auto operator<=>(const ListingKey&) const = default;
};

struct ListedName {
    std::string folded;
    ListingKey key;
    ListingKey arrayKey;  // empty text when it is no array folder
};

// The keys of an item whose folded name `name.folded` is set and stays where it is.
void SetKeys(const plat::DirEntry& item, ListedName& name) {
    std::string_view text = name.folded;
    if (item.isDirectory) {
        name.key = ListingKey{true, text};
        if (EndsWith(text, kArrayFolderEnd)) {
            name.arrayKey = ListingKey{false, text.substr(0, text.size() - kArrayFolderEnd.size())};
        }
        return;
    }
    const size_t dot = text.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        text = text.substr(0, dot);
    }
    if (EndsWith(text, kReducedSuffix)) {
        text = text.substr(0, text.size() - kReducedSuffix.size());
    }
    name.key = ListingKey{false, text};
}

// The values that `values` holds more than once, byte-sorted; `values` is sorted on the way.
template <class T>
std::vector<T> Repeated(std::vector<T>& values) {
    std::sort(values.begin(), values.end());
    std::vector<T> repeated;
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i] == values[i - 1] && (repeated.empty() || repeated.back() != values[i])) {
            repeated.push_back(values[i]);
        }
    }
    return repeated;
}

// What the listing tells of the sources among an item's case twins (FileChangeRecord's
// ListedCaseTwins): the names that are files, as the listing's kinds say, and its own alone when
// none of the others is one. Nothing when there are no twins, or when a symbolic link among them
// leaves open whether it names a file.
std::vector<std::string> ListedCaseTwinSources(const plat::DirEntry& item, const std::vector<plat::DirEntry>& twins) {
    if (twins.empty() ||
        std::any_of(twins.begin(), twins.end(), [](const plat::DirEntry& twin) { return twin.isSymlink; })) {
        return {};
    }
    std::vector<std::string> names;
    names.reserve(twins.size());
    for (const plat::DirEntry& twin : twins) {
        names.push_back(twin.name);
    }
    std::vector<std::string> sources = SharedOutputs::CaseTwinSources(item.name, names, [&](const std::string& name) {
        return std::any_of(twins.begin(), twins.end(),
                           [&](const plat::DirEntry& twin) { return twin.name == name && !twin.isDirectory; });
    });
    if (sources.empty()) {
        sources.push_back(item.name);
    }
    return sources;
}

}  // namespace

VLib::String DirectoryWalker::Entry::FullPath() const { return FileUtils::JoinPath(folder, record.name); }

DirectoryWalker::DirectoryWalker(Settings settings) : m_settings(std::move(settings)) {}

void DirectoryWalker::Run() {
    m_entries.clear();
    Run([this](const VLib::String& folder, plat::DirEntry& item, const std::vector<plat::DirEntry>&, bool) {
        m_entries.push_back(Entry{std::move(item), folder});
    });
}

void DirectoryWalker::Run(const Visitor& visit) { Walk(m_settings.root, visit, false); }

bool DirectoryWalker::Walk(const VLib::String& folder, const Visitor& visit, bool rivalsAbove) {
    std::vector<plat::DirEntry> items;
    if (!plat::ListDirectoryKinds(folder, items)) {
        return true;  // an unreadable folder contributes nothing
    }
    // Each name folded once; the keys point into it, so it is filled before they are made.
    std::vector<ListedName> names(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        names[i].folded = plat::Folded(items[i].name);
    }
    std::vector<std::string_view> folds;
    std::vector<ListingKey> keys;
    folds.reserve(items.size());
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SetKeys(items[i], names[i]);
        folds.push_back(names[i].folded);
        keys.push_back(names[i].key);
        if (!names[i].arrayKey.text.empty()) {
            keys.push_back(names[i].arrayKey);
        }
    }
    // Names of the listing that fold equal to another one (every kind counts), and keys that more
    // than one item has.
    const std::vector<std::string_view> twinFolds = Repeated(folds);
    const std::vector<ListingKey> sharedKeys = Repeated(keys);
    const auto shared = [&](const ListingKey& key) {
        return !key.text.empty() && std::binary_search(sharedKeys.begin(), sharedKeys.end(), key);
    };
    // The items of each name that folds equal to another, copied before any is visited (and may
    // be moved from); in listing order, which is byte order.
    std::map<std::string_view, std::vector<plat::DirEntry>> twinGroups;
    for (size_t i = 0; i < items.size() && !twinFolds.empty(); ++i) {
        if (std::binary_search(twinFolds.begin(), twinFolds.end(), std::string_view(names[i].folded))) {
            twinGroups[names[i].folded].push_back(items[i]);
        }
    }
    static const std::vector<plat::DirEntry> kNoTwins;
    size_t index = 0;
    for (plat::DirEntry& item : items) {
        if (m_settings.stopFlag != nullptr && *m_settings.stopFlag) {
            return false;
        }
        const ListedName& name = names[index++];
        const bool rivalListed = rivalsAbove || shared(name.key) || shared(name.arrayKey);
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
        const auto group = twinGroups.find(name.folded);
        const bool twinListed = group != twinGroups.end();
        visit(folder, item, twinListed ? group->second : kNoTwins, rivalListed || twinListed);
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
    walker.Run([this](const VLib::String& folder, plat::DirEntry& item, const std::vector<plat::DirEntry>& caseTwins,
                      bool rivalListed) {
        FileChangeRecord record;
        record.Action = kFileModified;
        record.ListedWithoutCaseTwin = caseTwins.empty();
        record.ListedCaseTwins = ListedCaseTwinSources(item, caseTwins);
        record.ListedWithoutRival = !rivalListed;
        record.ReportedPath = FileUtils::JoinPath(folder, item.name);
        record.Path = FileUtils::ToLower(record.ReportedPath);
        record.Extension = VLib::GetExtension(VLib::String(item.name.data(), item.name.size()));
        QueueRecord(std::move(record));
    });
    ProcessChanges();
}
