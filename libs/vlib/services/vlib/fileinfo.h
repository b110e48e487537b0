#pragma once
// Resolution of a name relative to the base or personal folder into an existing file: language
// variants ("-l%03d") and a list of extensions, tried in the catalogs and on disk. Disk misses
// outside the personal folder are remembered for the rest of the process.

#include <cstdint>

#include "vlib/vstring.h"

namespace VLib {

class CatalogEntry;

class FileInfo {
public:
    /// Resolves name against a blank-separated extension list (see the resolution's notes).
    FileInfo(const String& name, const char* extensions, std::uint32_t language, bool personal, bool catalogAllowed,
             bool rememberMisses);
    /// Resolves one exact name, catalogs and disk.
    FileInfo(const String& name, bool personal, bool rememberMisses);

    /// Tests one candidate in the catalogs or on disk and fills the fields when it exists.
    bool TestFilename(const String& name, bool personal, bool fromCatalog, bool rememberMisses);

    bool Exists() const { return ExistsFlag; }
    std::int64_t GetFileSize() const;
    const String& GetName() const { return Name; }
    const String& GetExtension() const { return Extension; }
    bool IsPersonal() const { return Personal; }
    bool IsDir() const { return IsDirectory; }
    std::uint32_t GetLanguage() const { return Language; }
    CatalogEntry* GetCatalogEntry() const { return CatEntry; }
    std::uint64_t GetTimeStamp() const { return TimeStamp; }

    /// "name?ext?language?personal?catalog?flag".
    String ToString(bool flag) const;
    /// Parses that form and resolves it again; null when the text does not match.
    static FileInfo* FromString(const String& text, bool& flag);

    /// How many times the disk was asked (tests see that remembered misses stay off the disk).
    static std::uint64_t GetDiskTestCount();

    String Name;
    String Extension;
    bool ExistsFlag = false;
    bool Personal = false;
    bool IsDirectory = false;
    std::uint32_t Language = 0;
    CatalogEntry* CatEntry = nullptr;
    std::int64_t FileSize = -1;
    std::uint64_t TimeStamp = 0;
};

}  // namespace VLib
