#include "collada/EarlierOutputs.h"

#include <algorithm>
#include <string_view>

#include "pass/FileUtils.h"
#include "platform/FileSystem.h"
#include "vlib/pathutils.h"

namespace {

// The extensions of the files a conversion writes into a document's folder, as it spells them.
constexpr std::string_view kOutputExtensions[] = {".vmf", ".jcs"};

bool IsOutputName(std::string_view name) {
    return std::any_of(std::begin(kOutputExtensions), std::end(kOutputExtensions), [name](std::string_view ext) {
        return name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext;
    });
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
    std::vector<VLib::String> kept;
    kept.reserve(written.size());
    for (const VLib::String& path : written) {
        kept.push_back(VLib::ToLowerCopy(path));
    }
    std::sort(kept.begin(), kept.end());
    size_t removed = 0;
    for (const plat::DirEntry& entry : entries) {
        if (entry.isDirectory || entry.isSymlink || !IsOutputName(entry.name)) {
            continue;
        }
        const VLib::String path = FileUtils::JoinPath(folder, entry.name);
        if (std::binary_search(kept.begin(), kept.end(), VLib::ToLowerCopy(path))) {
            continue;
        }
        removed += plat::DeleteFile(path) ? 1 : 0;
    }
    if (removedCount != nullptr) {
        *removedCount = removed;
    }
    // The document written after this witnesses the conversion: once it stands, no earlier file
    // may come back.
    return removed == 0 || plat::FlushFolder(folder);
}
