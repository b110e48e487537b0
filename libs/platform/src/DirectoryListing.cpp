// Listings of a folder and the first match of a wildcard pattern.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "FileAccess.h"
#include "FileInternal.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/ShownPath.h"
#include "platform/Warnings.h"

namespace plat {

namespace {

using detail::AttributesFromMode;
using detail::Fail;
using detail::FailPath;

}  // namespace

namespace {

// Fills entries with the folder's names in byte order, leaving out ".", ".." and names that hold a
// backslash. With details false, readdir's type alone gives the kind when it is known and is not a
// link; other entries are checked with stat. If the folder cannot be opened, entries stay empty
// and FailPath's result is returned.
bool ListNative(const std::string& native, std::vector<DirEntry>& entries, bool details) {
    entries.clear();
    DIR* dir = opendir(native.c_str());
    if (dir == nullptr) {
        return FailPath(errno, native);
    }
    // fstatat is called relative to the open folder, so each name resolves inside it without
    // building a full path.
    const int fd = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        if (name.find('\\') != std::string_view::npos) {
            Warn("Warning: skipping \"%s/%s\": a name with a backslash cannot be handled", ShownPath(native).c_str(),
                 e->d_name);
            continue;
        }
        DirEntry entry;
        entry.name = std::string(name);
        if (!details && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) {
            // The listing tells the kind; nothing else is asked for.
            entry.isDirectory = e->d_type == DT_DIR;
            entries.push_back(std::move(entry));
            continue;
        }
        struct stat st {};
        struct stat lst {};
        // The entry's type tells links from the rest; only where the file system leaves it
        // unknown, or the link's target is gone, does an entry take a second stat.
        entry.isSymlink = e->d_type == DT_LNK;
        bool haveLink = false;
        if (e->d_type == DT_UNKNOWN) {
            haveLink = fstatat(fd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0;
            entry.isSymlink = haveLink && S_ISLNK(lst.st_mode);
        }
        // stat follows links, so a link to a folder counts as a folder and reports its target's
        // size and mode.
        const bool haveTarget = fstatat(fd, e->d_name, &st, 0) == 0;
        if (!haveTarget && e->d_type != DT_UNKNOWN) {
            haveLink = fstatat(fd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0;
            entry.isSymlink = haveLink && S_ISLNK(lst.st_mode);
        }
        if (haveTarget) {
            entry.isDirectory = S_ISDIR(st.st_mode);
            if (details) {
                // Only regular files have a size; folders and other kinds report 0.
                entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
                entry.attributes = AttributesFromMode(st.st_mode, entry.isSymlink);
            }
        } else if (haveLink) {
            // A dangling link: listed, but neither file nor folder to follow.
            if (details) {
                entry.attributes = AttributesFromMode(lst.st_mode, entry.isSymlink);
            }
        } else {
            continue;  // removed since readdir
        }
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    // Sorting by byte value makes the order independent of readdir's order; for example, "B" comes
    // before "a".
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace

bool ListDirectory(std::string_view path, std::vector<DirEntry>& entries) {
    return ListNative(ResolvePath(path).str(), entries, true);
}

bool ListDirectoryKinds(std::string_view path, std::vector<DirEntry>& entries) {
    return ListNative(ResolvePath(path).str(), entries, false);
}

namespace detail {

bool ListNativeKinds(const std::string& native, std::vector<DirEntry>& entries) {
    return ListNative(native, entries, false);
}

}  // namespace detail

namespace {

// '*' any run, '?' any one character, everything else equal after ASCII folding.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    // Matches greedily and falls back to the last '*' seen, which then takes one more character.
    // Example: "a*c" against "abbc": the star starts empty, 'c' fails on 'b' twice, so the star
    // takes "bb", then 'c' matches and p ends at 3, the size of the pattern.
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

bool FindFirstFile(std::string_view pattern, DirEntry& found) {
    // Splits at the last slash or backslash. A pattern with no separator searches ".", and an
    // empty folder part, as in "/x*", searches "/".
    const size_t sep = pattern.find_last_of("\\/");
    const std::string_view folder = sep == std::string_view::npos ? std::string_view(".") : pattern.substr(0, sep);
    std::string_view mask = sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
    // "*.*" is read as "*", so names without a dot match too.
    if (mask == "*.*") {
        mask = "*";
    }
    std::vector<DirEntry> entries;
    if (!ListDirectory(folder.empty() ? std::string_view("/") : folder, entries)) {
        return false;
    }
    // Entries are sorted, so the first match found is the smallest matching name by byte value.
    for (DirEntry& entry : entries) {
        if (MatchesWildcard(mask, entry.name)) {
            found = std::move(entry);
            return true;
        }
    }
    // No match sets the file-not-found error.
    return Fail(kErrorFileNotFound);
}

}  // namespace plat
