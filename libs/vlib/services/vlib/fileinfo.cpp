/*
 * Resolves a name to an existing file by building candidates from a language suffix and an
 * extension list and testing each in the catalogs or on disk, in an order set by the loose-file
 * preference. TestFilename checks one candidate: a catalog hit takes its size and the catalog's
 * time stamp from the entry, while a disk hit asks the platform. Disk misses outside the personal
 * folder go into a process-wide set that only grows, so repeated tests of them skip the disk.
 * ToString and FromString carry the resolved name and request flags, and FromString resolves that
 * name again.
 */
#include "vlib/fileinfo.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <regex>
#include <set>
#include <vector>

#include "platform/FileSystem.h"
#include "vlib/cataloglist.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/fileio.h"
#include "vlib/shownname.h"
#include "vlib/singleton.h"
#include "vlib/sys/memory.h"
#include "vlib/sys/sync.h"

namespace VLib {

namespace {

// Canonical paths a disk test did not find; the set only grows.
struct MissingFiles {
    std::set<String> names;
    Mutex lock;
};
// Allocated once and never deleted; every access to names goes through lock.
MissingFiles& NonExistingFiles() {
    static MissingFiles* missing = new MissingFiles();
    return *missing;
}

std::atomic<std::uint64_t> g_diskTests{0};

std::size_t LastSeparator(const String& name) { return name.find_last_of("\\/"); }

// The extension after the last dot that follows the last separator; npos when there is none.
std::size_t ExtensionDot(const String& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == String::npos) return String::npos;
    const std::size_t separator = LastSeparator(name);
    // Example: for "a.b\\c" the dot is at 1 and the separator at 3, so the dot belongs to a folder
    // and the result is npos.
    return separator == String::npos || dot > separator ? dot : String::npos;
}

// On this system a name beginning with a dot is what the hidden attribute marks elsewhere.
bool IsHiddenName(const String& path) {
    const std::size_t separator = LastSeparator(path);
    const std::size_t start = separator == String::npos ? 0 : separator + 1;
    // ".cfg" counts as hidden; "." and "..", or a path ending in a separator (start equals size),
    // do not.
    return start < path.size() && path[start] == '.' && path.compare(start, String::npos, ".") != 0 &&
        path.compare(start, String::npos, "..") != 0;
}

}  // namespace

FileInfo::FileInfo(const String& name, const char* extensions, std::uint32_t language, bool personal,
                   bool catalogAllowed, bool rememberMisses)
    : Name(name), Personal(personal) {
    VLIB_ASSERT(extensions != nullptr,
                "Invalid call to FileInfo ctor. extensions must not be null. Fix the incorrect call.");
    const char* list = extensions ? extensions : "";
    if (FileIOChannelOn())
        Debug::Print(Debug::CH_FileIO, "FileInfo(%s, ext=<%s>, lang=%d%s)", ShownName(name).c_str(), list,
                     static_cast<int>(language), personal ? ", personal=true" : "");
    VLIB_ASSERT_KIND(1, !personal || language == 0, "Using language suffix in personal folder is not recommended");
    FileIOClass& fio = FileIOClass::GetInstance();
    // Personal names keep language 0 and so never get a suffix; other names fall back to the
    // service's language.
    if (!personal && language == 0) language = fio.GetLanguage();
    // Example: language 7 gives "-l007".
    const String suffix = language != 0 ? SPrintf("-l%03u", language) : String();

    std::vector<String> exts;
    // Runs of blanks yield no empty entries: "dds  tga" gives {"dds", "tga"}.
    for (const char* p = list; *p;) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        if (p > start) exts.emplace_back(start, p);
    }
    String base = name;
    const std::size_t dot = ExtensionDot(name);
    // With no list, the name's extension becomes the only one. With a list, it is stripped only
    // when listed; otherwise it stays in base and each listed extension follows it, e.g. "tex.dds"
    // with "png" tries "tex.dds.png".
    if (dot != String::npos) {
        const String ext = name.substr(dot + 1);
        if (exts.empty()) {
            base = name.substr(0, dot);
            exts.push_back(ext);
        } else {
            for (const String& e : exts) {
                if (e == ext) {
                    base = name.substr(0, dot);
                    break;
                }
            }
        }
    }
    // Catalog allowed: two passes, catalogs first unless loose files are preferred. Otherwise one
    // disk-only pass.
    bool passes[2] = {true, false};
    int passCount = 1;
    if (catalogAllowed) {
        passCount = 2;
        passes[0] = !fio.GetPreferLooseFiles();
        passes[1] = !passes[0];
    } else {
        passes[0] = false;
    }
    for (int pass = 0; pass < passCount; ++pass) {
        // Within a pass, every extension is tried with the suffix before any is tried without it:
        // "tex-l007.dds", "tex-l007.tga", "tex.dds", "tex.tga".
        for (int variant = language != 0 ? 0 : 1; variant < 2; ++variant) {
            for (const String& ext : exts) {
                const String candidate = base + (variant == 0 ? suffix : String()) + "." + ext;
                // TestFilename also returns true for directories and hidden files, which leave
                // ExistsFlag false; only ExistsFlag accepts a candidate. When none matches, Name
                // stays the name passed in.
                if (TestFilename(candidate, personal, passes[pass], rememberMisses) && ExistsFlag) {
                    Name = candidate;
                    Extension = ext;
                    Language = variant == 0 ? language : 0;
                    return;
                }
            }
        }
    }
}

FileInfo::FileInfo(const String& name, bool personal, bool rememberMisses) : Name(name), Personal(personal) {
    if (FileIOChannelOn())
        Debug::Print(Debug::CH_FileIO, "FileInfo(%s, pers=%d)", ShownName(name).c_str(), personal ? 1 : 0);
    const bool catalogFirst = !FileIOClass::GetInstance().GetPreferLooseFiles();
    bool found = TestFilename(name, personal, catalogFirst, rememberMisses) && ExistsFlag;
    if (!found) found = TestFilename(name, personal, !catalogFirst, rememberMisses) && ExistsFlag;
    if (found) {
        // Extension is derived only on success and is empty for a name without a dot after its
        // last separator.
        const std::size_t dot = ExtensionDot(name);
        Extension = dot == String::npos ? String() : name.substr(dot + 1);
    }
}

bool FileInfo::TestFilename(const String& name, bool personal, bool fromCatalog, bool rememberMisses) {
    FileIOClass& fio = FileIOClass::GetInstance();
    if (fromCatalog) {
        if (!fio.HasCatalogList()) return false;
        CatalogList* catalogs = Singleton<CatalogList>::GetInstance();
        if (personal && !catalogs->HasPersonalEntries()) return false;
        // Catalog keys are relative and lower-cased, hence keepCase false.
        CatalogEntry* entry = catalogs->Lookup(GetRelativeCanonicalPathName(name, false), personal);
        if (!entry) return false;
        CatEntry = entry;
        ExistsFlag = true;
        FileSize = entry->Size;
        VLIB_ASSERT(entry->Catalog, "No catalog found for catalog entry [Zarn]");
        // The time stamp is the data file's write time at registration, shared by all entries of
        // that catalog.
        TimeStamp = entry->Catalog ? entry->Catalog->TimeStamp : 0;
        return true;
    }
    const String path = fio.GetCanonicalPathName(name, personal);
    MissingFiles& missing = NonExistingFiles();
    {
        // The lock covers only the set check; the disk query runs unlocked.
        ScopedLock lock(missing.lock);
        if (missing.names.count(path) != 0) return false;
    }
    // Counts only real disk queries, not misses answered by the set.
    ++g_diskTests;
    plat::FileInfo info;
    if (!plat::GetFileInfo(std::string_view(path.data(), path.size()), info)) {
        // Personal misses are never remembered, so a personal file created later is still found.
        if (rememberMisses && !personal) {
            if (FileIOChannelOn())
                Debug::Print(Debug::CH_FileIO, "TestFilename \"%s\" failed, adding to known NonExistingFiles!",
                             ShownName(name).c_str());
            ScopedLock lock(missing.lock);
            missing.names.insert(path);
        }
        return false;
    }
    // A hidden entry returns true yet sets neither ExistsFlag nor IsDirectory, so both
    // constructors reject it.
    const bool hidden = (info.attributes & plat::kFileAttributeHidden) != 0 || IsHiddenName(path);
    if (!hidden) {
        if (info.attributes & plat::kFileAttributeDirectory) {
            IsDirectory = true;
        } else {
            ExistsFlag = true;
            FileSize = static_cast<std::int64_t>(info.size);
        }
    }
    Personal = personal;
    TimeStamp = info.times.lastWrite.value;
    return true;
}

std::int64_t FileInfo::GetFileSize() const {
    VLIB_ASSERT(!ExistsFlag || FileSize >= 0, "!ExistsFlag || FileSize >= 0");
    return FileSize;
}

String FileInfo::ToString(bool flag) const {
    return SPrintf("%s?%s?%d?%d?%d?%d", Name.c_str(), Extension.c_str(), static_cast<int>(Language), Personal ? 1 : 0,
                   CatEntry ? 1 : 0, flag ? 1 : 0);
}

FileInfo* FileInfo::FromString(const String& text, bool& flag) {
    // Six '?'-separated fields, as ToString writes them.
    static const std::regex pattern("^(.*)\\?(.*)\\?(.*)\\?(.*)\\?(.*)\\?(.*)$");
    std::smatch match;
    const std::string plain(text.data(), text.size());
    if (!std::regex_match(plain, match, pattern)) return nullptr;
    const String name(match[1].str().c_str());
    const String extensions(match[2].str().c_str());
    // Non-numeric text gives 0, i.e. no language suffix.
    const std::uint32_t language = static_cast<std::uint32_t>(std::atoi(match[3].str().c_str()));
    const bool personal = match[4].str() == "1";
    // The stored extension becomes the extension list and the catalog flag becomes catalogAllowed,
    // so resolution reruns from the stored name.
    const bool fromCatalog = match[5].str() == "1";
    flag = match[6].str() == "1";
    void* block = SMem::Allocate(sizeof(FileInfo), SMem::File_IO, "FileInfo", 1, 16);
    if (!block) return nullptr;
    return new (block) FileInfo(name, extensions.c_str(), language, personal, fromCatalog, true);
}

std::uint64_t FileInfo::GetDiskTestCount() { return g_diskTests.load(); }

}  // namespace VLib
