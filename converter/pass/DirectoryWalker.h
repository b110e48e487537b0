#pragma once
// The recursive directory walker behind the initial scan. Names are tested against ';'-separated
// wildcard patterns (case-sensitive); the items of each folder come in byte order of their names,
// so runs are repeatable, and the files of a sub-folder come where the sub-folder was met.

#include <functional>
#include <vector>

#include "platform/FileSystem.h"
#include "vlib/vstring.h"

class DirectoryWalker {
public:
    struct Settings {
        /// Descend into accepted sub-folders (never through a symbolic link).
        bool recursive = true;
        /// Also list accepted folders themselves.
        bool listFolders = false;
        /// When it points to a set flag, the walk ends after the current item.
        const bool* stopFlag = nullptr;
        /// The folder to walk.
        VLib::String root;
        /// Patterns a file name must match.
        VLib::String includePatterns;
        /// A file whose name matches one of these is left out.
        VLib::String excludeFilePatterns;
        /// A folder whose name matches one of these is neither entered nor listed.
        VLib::String excludeFolderPatterns;
    };

    struct Entry {
        /// The item as the folder listing gave it (name, folder bit).
        plat::DirEntry record;
        /// The folder holding the item, as the walker built it from the root.
        VLib::String folder;
        /// The item's full path: folder and name joined.
        VLib::String FullPath() const;
    };

    /// Called for each accepted item, in walk order, with the folder holding it, the items of the
    /// folder's listing whose names equal the item's after ASCII case folding (every kind, the
    /// item itself included, byte-sorted) when there is more than one, else none, and whether
    /// another source may write an output of the item as far as the listings walked tell (a name
    /// like it in its folder, a folder on its way listed beside one spelt otherwise or beside an
    /// image of an array folder's name); the item may be moved from, the others may not.
    using Visitor = std::function<void(const VLib::String& folder, plat::DirEntry& item,
                                       const std::vector<plat::DirEntry>& caseTwins, bool rivalListed)>;

    explicit DirectoryWalker(Settings settings);
    /// Empties the entries and walks the root.
    void Run();
    /// Walks the root, handing each accepted item to visit instead of keeping it.
    void Run(const Visitor& visit);
    const std::vector<Entry>& GetEntries() const { return m_entries; }

private:
    /// False when the walk was stopped. `rivalsAbove`: a folder on the way was listed beside one
    /// whose files may write the same outputs.
    bool Walk(const VLib::String& folder, const Visitor& visit, bool rivalsAbove);

    Settings m_settings;
    std::vector<Entry> m_entries;
};

/// Patterns of folders the initial scan does not enter.
inline constexpr const char* kScanFolderExcludePatterns = "_test*;*[*]*";
/// Patterns of files neither the scan nor the watch reports.
inline constexpr const char* kFileExcludePatterns = "*.blend;*max_defines.fxh;*.TMP;*.tmp;*.max;*.bak;*.old";
