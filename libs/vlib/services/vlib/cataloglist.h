#pragma once
// Catalogs: packed game data, many files back to back in one data file (".dat") described by a
// text index (".cat"). The list registers catalog pairs, imports their indexes into two ordered
// maps (game and personal files) and answers look-ups by relative, lower-cased name.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "vlib/vstring.h"

namespace VLib {

/// One registered catalog pair.
struct CatalogInfo {
    String Name;  ///< index file, base + ".cat"
    String DataFileName;  ///< data file, base + ".dat"
    bool InPersonalFolder = false;
    bool PersonalCatalog = false;
    bool Hidden = false;
    String EntryPrefix;
    std::uint64_t TimeStamp = 0;  ///< last-write time of the data file at registration
    std::uint64_t DataFileSize = 0;  ///< size of the data file at registration
};

/// One catalogued file: a byte range of its catalog's data file.
class CatalogEntry {
public:
    const String& GetName() const { return Name; }
    std::uint64_t GetOffset() const { return Offset; }
    std::int64_t GetSize() const { return Size; }
    const CatalogInfo* GetCatalog() const { return Catalog; }

    String Name;
    std::uint64_t Offset = 0;
    CatalogInfo* Catalog = nullptr;
    std::int64_t Size = 0;
};

class CatalogList {
public:
    using EntryMap = std::map<String, CatalogEntry>;

    CatalogList() = default;
    ~CatalogList();
    CatalogList(const CatalogList&) = delete;
    CatalogList& operator=(const CatalogList&) = delete;

    /// Registers base.cat/base.dat and, when present, base_sig.cat/base_sig.dat.
    bool AddNewCatalog(const String& base, bool inPersonalFolder, const String& entryPrefix, bool personalCatalog,
                       bool hidden);
    /// Registers folder\namePrefix01, 02, ... up to the first missing pair; returns the count.
    std::size_t AddNewCatalogs(const String& folder, bool inPersonalFolder, const String& namePrefix,
                               const String& entryPrefix, bool personalCatalog, bool hidden);
    /// Reads every registered index (through the file service) into the maps, once.
    void ImportCatalogs();
    /// Parses one index text into map: the import's core, also used on its own (tests, fuzzing).
    /// Entries that would lie outside a data file of dataFileSize bytes are refused.
    static void ParseIndex(const char* text, std::size_t size, CatalogInfo* catalog, EntryMap& map);
    /// The entry of an exact name (relative, lower-case), or null.
    CatalogEntry* Lookup(const String& name, bool personal);
    bool HasPersonalEntries() const { return !PersonalEntries.empty(); }
    bool IsImported() const { return !GameEntries.empty() || !PersonalEntries.empty(); }
    /// Catalog side of directory listings.
    void EnumerateEntries(std::vector<String>& result, const String& folder, const String& pattern, bool personal,
                          bool recursive, bool directoriesOnly, bool clearFirst, bool includeHidden) const;
    /// Loads every catalogued file whose name starts with prefix with its signature checked.
    bool VerifyCatalogSignatures(const String& prefix);

    const std::vector<CatalogInfo*>& GetCatalogs() const { return Catalogs; }
    const EntryMap& GetGameEntries() const { return GameEntries; }

private:
    std::vector<CatalogInfo*> Catalogs;
    EntryMap GameEntries;
    EntryMap PersonalEntries;
};

}  // namespace VLib
