// Directory listings of the file service: the disk side, merged with the catalog side.

#include <algorithm>
#include <vector>

#include "platform/FileSystem.h"
#include "vlib/cataloglist.h"
#include "vlib/error.h"
#include "vlib/fileinfo.h"
#include "vlib/fileio.h"
#include "vlib/pathutils.h"
#include "vlib/singleton.h"

namespace VLib {

namespace {

// The find-first pattern rule: '*' and '?' as wildcards, without regard to ASCII case; "*.*"
// matches every name.
bool DiskPatternMatch(const char* text, const char* pattern) {
    // A '*' tries every remaining tail of the text, the empty one included, so "a*" matches "a"
    // and "abc"; '?' takes exactly one character, so "a?" does not match "a".
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') {
        for (const char* t = text;; ++t) {
            if (DiskPatternMatch(t, pattern + 1)) return true;
            if (*t == '\0') return false;
        }
    }
    if (*text == '\0') return false;
    if (*pattern != '?' && ToLowerAscii(*pattern) != ToLowerAscii(*text)) return false;
    return DiskPatternMatch(text + 1, pattern + 1);
}

bool MatchesDiskPattern(const String& name, const String& pattern) {
    // These shortcuts matter for "*.*", which the matcher would otherwise read as demanding a dot.
    if (pattern.empty() || pattern == "*.*" || pattern == "*") return true;
    return DiskPatternMatch(name.c_str(), pattern.c_str());
}

// One folder's entries (no "." or ".."), kinds from the entry itself: a symbolic link is never
// taken for a folder, so a listing never follows one.
struct DiskEntry {
    String name;
    bool isDirectory;
};
bool ReadFolder(const String& path, std::vector<DiskEntry>& out) {
    out.clear();
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectoryKinds(std::string_view(path.data(), path.size()), entries)) return false;
    for (const plat::DirEntry& e : entries)
        out.push_back({String(e.name.data(), e.name.size()), e.isDirectory && !e.isSymlink});
    return true;
}

}  // namespace

bool MatchesPrefixPattern(const String& pattern, const String& text) {
    // "ab*" matches "ab" and "abc" but not "a"; a lone "*" matches every text, the empty one
    // included.
    if (!pattern.empty() && pattern.back() == '*')
        return text.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0 &&
            text.size() >= pattern.size() - 1;
    return text == pattern;
}

void FileIOClass::ListDirectory(std::vector<String>& result, const String& folder, const String& pattern,
                                bool recursive, bool directoriesOnly, bool personal, bool withCatalogs, bool clearFirst,
                                bool includeHidden) const {
    if (clearFirst) result.clear();
    if (withCatalogs && HasCatalogList()) {
        std::vector<String> catalogued;
        Singleton<CatalogList>::GetInstance()->EnumerateEntries(catalogued, folder, pattern, personal, recursive,
                                                                directoriesOnly, true, includeHidden);
        // Catalog entries go before whatever result already held, and disk entries are appended
        // after them; nothing here removes a name found on both sides.
        result.insert(result.begin(), catalogued.begin(), catalogued.end());
    }
    const String path = GetCanonicalPathName(folder, personal);
    std::vector<DiskEntry> entries;
    // A missing or unreadable folder ends the call quietly, keeping the catalog entries already
    // added.
    if (!ReadFolder(path, entries)) return;
    if (recursive) {
        for (const DiskEntry& entry : entries) {
            // Folders starting with '.' are neither descended into nor listed, whatever
            // includeHidden says; that flag only reaches the catalog side.
            if (!entry.isDirectory || entry.name.empty() || entry.name[0] == '.') continue;
            const std::size_t before = result.size();
            // The nested call skips catalogs and does not clear, so it only appends; the loop then
            // prefixes its additions, so "tex/a.dds" found below "models" becomes
            // "models/tex/a.dds", ahead of the folder's own entries.
            ListDirectory(result, folder + "/" + entry.name, pattern, true, directoriesOnly, personal, false, false,
                          includeHidden);
            for (std::size_t i = before; i < result.size(); ++i) result[i] = entry.name + "/" + result[i];
        }
    }
    for (const DiskEntry& entry : entries) {
        if (entry.name.empty() || entry.name[0] == '.') continue;
        if (!MatchesDiskPattern(entry.name, pattern)) continue;
        // Matching folders are listed in every mode; files only when directoriesOnly is false.
        if (entry.isDirectory || !directoriesOnly) result.push_back(entry.name);
    }
}

void FileIOClass::GetCorrespondingFiles(std::vector<String>& result, const String& folder, const String& fileName,
                                        const char* extensions, bool personal, bool clearFirst) const {
    VLIB_ASSERT(Initialized, "Invalid call to FileIO method w/o FileIO system having been initialized. [ Zarn ]");
    if (clearFirst) result.clear();
    // A folder containing ':' yields nothing.
    if (folder.find(':') != String::npos) return;
    const std::size_t first = result.size();
    // Files as well as folders come back here, from catalogs and disk, with no pattern; when
    // fileName is empty, every entry not starting with '.' is kept unchanged.
    ListDirectory(result, folder, String(), false, false, personal, true, false, true);
    for (std::size_t i = first; i < result.size();) {
        // A copy, since erasing from result below would leave a reference dangling.
        const String entry = result[i];
        if (entry.empty() || entry[0] == '.') {
            result.erase(result.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (!fileName.empty()) {
            const FileInfo info(entry + "\\" + fileName, extensions ? extensions : "", 0, false, true, true);
            if (!info.Exists()) {
                result.erase(result.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // A kept entry becomes the joined name as given, e.g. "maps" and "info.txt" give
            // "maps\info.txt", even when FileInfo found the file through one of the extensions.
            result[i] = entry + "\\" + fileName;
        }
        ++i;
    }
}

}  // namespace VLib
