/*
 * Finds the sources that compete for one output: case twins within a folder or across folder
 * spellings below the watch folder, the first rival of an output, and a case-blind key for
 * outputs. Folder spellings are built one component at a time and cached under a mutex, since
 * worker threads converting ahead ask too. Each answer reflects the disk at the moment of the
 * call.
 */
#include "pass/SharedOutputs.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "Globals.h"
#include "pass/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "vlib/pathutils.h"

namespace {

// Folder spellings found in this pass. The pass asks for them only for the sources it converts or
// removes, but many sources share a folder; conversions made ahead ask from worker threads.
std::mutex g_SpellingsMutex;
std::map<VLib::String, std::vector<VLib::String>> g_Spellings;

std::vector<VLib::String> FindFolderSpellings(const VLib::String& folder) {
    const VLib::String& root = g_WatchPath;
    // Only paths below the watch folder, with a '\' right after its prefix, are respelled; C:\w2
    // is not below C:\w and keeps just itself.
    if (root.empty() || folder.size() < root.size() || folder.compare(0, root.size(), root) != 0 ||
        (folder.size() > root.size() && folder[root.size()] != '\\')) {
        return {folder};
    }
    std::vector<VLib::String> spellings{root};
    size_t at = root.size();
    // Each step extends every spelling so far by the case variants of the next component. Once no
    // variant exists, the list stays empty and the folder has no spellings.
    while (at < folder.size() && !spellings.empty()) {
        const size_t start = at + 1;
        size_t end = folder.find('\\', start);
        if (end == VLib::String::npos) {
            end = folder.size();
        }
        const VLib::String component = folder.substr(start, end - start);
        at = end;
        if (component.empty()) {
            continue;
        }
        std::vector<VLib::String> next;
        for (const VLib::String& spelling : spellings) {
            const std::vector<VLib::String> names = SharedOutputs::NamesFolding(spelling, component);
            for (const VLib::String& name : names) {
                VLib::String path = FileUtils::JoinPath(spelling, name);
                // The folder as named is taken on trust: the lookups below it find nothing when it
                // is no folder. Any other spelling must be one.
                if ((names.size() == 1 && name == component) || plat::IsDirectory(path)) {
                    next.push_back(std::move(path));
                }
            }
        }
        spellings = std::move(next);
    }
    std::sort(spellings.begin(), spellings.end());
    return spellings;
}

}  // namespace

namespace SharedOutputs {

std::vector<VLib::String> FolderSpellings(const VLib::String& folder) {
    {
        std::lock_guard<std::mutex> lock(g_SpellingsMutex);
        auto it = g_Spellings.find(folder);
        if (it != g_Spellings.end()) {
            return it->second;
        }
    }
    // This is computed outside the lock so disk lookups block no other thread. Two threads may
    // then both compute one folder; emplace keeps the first entry, while each thread returns its
    // own answer.
    std::vector<VLib::String> spellings = FindFolderSpellings(folder);
    std::lock_guard<std::mutex> lock(g_SpellingsMutex);
    // Bounded: a pass over a huge tree meets many folders, each asked about while its files are.
    if (g_Spellings.size() >= 4096) {
        g_Spellings.clear();
    }
    g_Spellings.emplace(folder, spellings);
    return spellings;
}

void ForgetFolders() {
    std::lock_guard<std::mutex> lock(g_SpellingsMutex);
    g_Spellings.clear();
}

std::vector<VLib::String> NamesFolding(const VLib::String& folder, const VLib::String& name) {
    std::vector<VLib::String> names;
    for (const std::string& found : plat::NamesDifferingInCase(FileUtils::JoinPath(folder, name))) {
        names.emplace_back(found.data(), found.size());
    }
    return names;
}

// With ".png,.tga", "a.PNG" matches through ToUpper(".png"), but "a.Png" matches neither form. A
// name no longer than the extension, such as ".png" itself, never counts.
bool HasSourceExtension(const VLib::String& name, const VLib::String& extensionList) {
    std::vector<VLib::String> extensions;
    SplitString(extensionList, extensions, ",");
    for (const VLib::String& extension : extensions) {
        if (extension.empty() || name.size() <= extension.size()) {
            continue;
        }
        const VLib::String tail = name.substr(name.size() - extension.size());
        if (tail == FileUtils::ToLower(extension) || tail == FileUtils::ToUpper(extension)) {
            return true;
        }
    }
    return false;
}

// A name without a dot has an empty extension, which equals both its cases, so it counts as being
// in source case.
bool HasSourceCase(const VLib::String& name) {
    const size_t dot = name.rfind('.');
    const VLib::String extension = dot == VLib::String::npos ? VLib::String() : name.substr(dot);
    return extension == FileUtils::ToLower(extension) || extension == FileUtils::ToUpper(extension);
}

bool IsFile(const VLib::String& path) {
    const uint32_t attributes = plat::GetFileAttributes(path);
    return attributes != plat::kInvalidFileAttributes && (attributes & plat::kFileAttributeDirectory) == 0;
}

std::vector<std::string> CaseTwinSources(std::string_view own, const std::vector<std::string>& names,
                                         const std::function<bool(const std::string&)>& isFile) {
    // Fewer than two folded names, or `own` not among them, means there is no twin to compete
    // with.
    if (names.size() < 2 || std::find(names.begin(), names.end(), own) == names.end()) {
        return {};
    }
    std::vector<std::string> sources;
    bool ownTaken = false;
    for (const std::string& name : names) {
        const bool isOwn = name == own;
        // `own` is taken without asking isFile. For names {"A.png","a.png","a.Png"} and own
        // "a.png", "a.Png" drops out for its mixed case, and the result is {"A.png","a.png"} when
        // A.png is a file.
        if (HasSourceCase(VLib::String(name.data(), name.size())) && (isOwn || isFile(name))) {
            sources.push_back(name);
            ownTaken = ownTaken || isOwn;
        }
    }
    // If `own` is in mixed case it is never taken, so the result is empty even when two others
    // compete.
    if (sources.size() < 2 || !ownTaken) {
        return {};
    }
    return sources;
}

std::vector<std::string> CaseTwinSources(const VLib::String& path) {
    const VLib::String folder = VLib::GetDirectory(path);
    const VLib::String leaf = VLib::GetFileName(path);
    return CaseTwinSources(std::string_view(leaf), plat::NamesDifferingInCase(path), [&](const std::string& name) {
        return IsFile(FileUtils::JoinPath(folder, VLib::String(name.data(), name.size())));
    });
}

std::vector<VLib::String> CaseTwins(const VLib::String& path) {
    const VLib::String folder = VLib::GetDirectory(path);
    const VLib::String name = VLib::GetFileName(path);
    std::vector<VLib::String> twins;
    for (const VLib::String& spelling : FolderSpellings(folder)) {
        for (const VLib::String& other : NamesFolding(spelling, name)) {
            if (!HasSourceCase(other)) {
                continue;
            }
            VLib::String twin = FileUtils::JoinPath(spelling, other);
            if (twin != path && IsFile(twin)) {
                twins.push_back(std::move(twin));
            }
        }
    }
    std::sort(twins.begin(), twins.end());
    return twins;
}

VLib::String FirstRival(const std::vector<SharedOutput>& shared, const VLib::String& output) {
    VLib::String first;
    for (const SharedOutput& entry : shared) {
        // Takes the byte-wise minimum over the entries for this exact output spelling; for rivals
        // "b" then "a" the answer is "a".
        if (entry.output == output && (first.empty() || entry.rival < first)) {
            first = entry.rival;
        }
    }
    return first;
}

VLib::String OutputKey(const VLib::String& output) {
    for (const VLib::String& root : g_DestinationPaths) {
        // The root prefix is compared case-sensitively, and the first matching destination wins.
        // For root D:\out, "D:\out\Tex\A.dds" gives "tex\a.dds", while the root path itself falls
        // through to the whole path lowered.
        if (!root.empty() && output.size() > root.size() && output.compare(0, root.size(), root) == 0 &&
            output[root.size()] == '\\') {
            return FileUtils::ToLower(output.substr(root.size()));
        }
    }
    return FileUtils::ToLower(output);
}

}  // namespace SharedOutputs
