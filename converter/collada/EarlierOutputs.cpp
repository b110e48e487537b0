#include "collada/EarlierOutputs.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "pass/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "vlib/pathutils.h"

namespace {

// The extensions of the files a conversion writes into a document's folder, as it spells them.
constexpr std::string_view kOutputExtensions[] = {".vmf", ".jcs"};

bool IsOutputName(std::string_view name) {
    return std::any_of(std::begin(kOutputExtensions), std::end(kOutputExtensions), [name](std::string_view ext) {
        return name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext;
    });
}

// The last component of a path.
std::string_view NameOf(const VLib::String& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == VLib::String::npos ? std::string_view(path) : std::string_view(path).substr(separator + 1);
}

}  // namespace

bool RemoveEarlierOutputs(const VLib::String& folder, const std::vector<VLib::String>& written, size_t* removedCount) {
    if (removedCount != nullptr) {
        *removedCount = 0;
    }
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(folder, entries)) {
        return true;  // no folder, nothing earlier in it
    }
    // Each written file by its folded path, with the spelling it was written under (the later of
    // two that fold alike: it is what stands).
    std::map<VLib::String, VLib::String> kept;
    for (const VLib::String& path : written) {
        kept[VLib::ToLowerCopy(path)] = VLib::String(NameOf(path));
    }
    // The spellings found of each written file, byte-sorted as the listing is.
    std::map<VLib::String, std::vector<std::string_view>> found;
    size_t removed = 0;
    for (const plat::DirEntry& entry : entries) {
        if (entry.isDirectory || entry.isSymlink || !IsOutputName(entry.name)) {
            continue;
        }
        const VLib::String path = FileUtils::JoinPath(folder, entry.name);
        const VLib::String folded = VLib::ToLowerCopy(path);
        if (kept.count(folded) != 0) {
            found[folded].push_back(entry.name);
            continue;
        }
        removed += plat::DeleteFile(path) ? 1 : 0;
    }
    size_t renamed = 0;
    for (const auto& [folded, names] : found) {
        // The file was written under the name its lookup found: its own spelling when that was
        // there, else the byte-smallest of the others. That one stays; the other spellings hold
        // earlier versions of it.
        const VLib::String& spelling = kept.at(folded);
        const bool asWritten = std::find(names.begin(), names.end(), std::string_view(spelling)) != names.end();
        const std::string_view holder = asWritten ? std::string_view(spelling) : names.front();
        for (const std::string_view name : names) {
            if (name != holder) {
                removed += plat::DeleteFile(FileUtils::JoinPath(folder, name)) ? 1 : 0;
            }
        }
        // Alone now under another spelling, it takes the one it was written under: whatever the
        // destination held before, the folder names the file as the conversion does.
        if (!asWritten && plat::MatchNameCase(FileUtils::JoinPath(folder, spelling))) {
            ++renamed;
        }
    }
    if (removedCount != nullptr) {
        *removedCount = removed;
    }
    // The document written after this witnesses the conversion: once it stands, no earlier file
    // may come back, and no earlier spelling.
    return removed + renamed == 0 || plat::FlushFolder(folder);
}
