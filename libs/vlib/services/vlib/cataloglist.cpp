/*
 * Keeps the list of catalogs, each a pair of index (.cat) and data (.dat) files, optionally
 * followed by a signature catalog, and turns their indexes into two ordered maps, game and
 * personal, keyed by the lowercased, prefixed path with backslashes. Catalogs must be registered
 * before the import; once IsImported reports true, registration is refused, and a second import is
 * refused as well. ImportCatalogs reads each index in registration order, so a later catalog
 * overrides or erases keys from an earlier one in the same map. Lookup, EnumerateEntries and
 * VerifyCatalogSignatures then only read those maps.
 */
#include "vlib/cataloglist.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/fileinfo.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/pathutils.h"
#include "vlib/shownname.h"
#include "vlib/singleton.h"

namespace VLib {

namespace {

constexpr std::size_t kChecksumLength = 32;

// A plain decimal number with an optional minus sign, within 64 bits; false otherwise.
bool ParseDecimal(const char* begin, const char* end, std::int64_t& value) {
    // Accepts only digits after an optional leading minus, so the range is -INT64_MAX..INT64_MAX.
    // A lone "-" or an empty range is rejected at the begin == end check.
    bool negative = false;
    if (begin < end && *begin == '-') {
        negative = true;
        ++begin;
    }
    if (begin == end) return false;
    std::uint64_t v = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Refuses a digit that would push v past INT64_MAX. With v = 922337203685477580, the digit
        // 7 gives (max-7)/10 = 922337203685477580, which is accepted as exactly max. The digit 8
        // gives 922337203685477579, which is refused.
        if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

// One index line: path, size, a number and a 32-character field, read from the right.
bool ParseLine(const String& line, String& path, std::int64_t& size) {
    // Fields are found from the right, so the path may itself contain spaces. For "a b.txt 120 5
    // <32 chars>", the path is "a b.txt" and the size is 120. The number between the third and the
    // last space is not read.
    const std::size_t last = line.rfind(' ');
    // The checks last == 0 and third == 0 keep last - 1 and third - 1 from wrapping around below
    // zero.
    if (last == String::npos || last == 0) return false;
    if (line.size() - last - 1 != kChecksumLength) return false;
    const std::size_t third = line.rfind(' ', last - 1);
    if (third == String::npos || third == 0) return false;
    const std::size_t second = line.rfind(' ', third - 1);
    if (second == String::npos) return false;
    if (!ParseDecimal(line.data() + second + 1, line.data() + third, size)) return false;
    path = line.substr(0, second);
    return true;
}

}  // namespace

CatalogList::~CatalogList() {
    // The maps are emptied before the CatalogInfo objects are deleted, because their entries point
    // at those objects through Catalog.
    GameEntries.clear();
    PersonalEntries.clear();
    for (CatalogInfo* info : Catalogs) delete info;
    Catalogs.clear();
}

bool CatalogList::AddNewCatalog(const String& base, bool inPersonalFolder, const String& entryPrefix,
                                bool personalCatalog, bool hidden) {
    if (IsImported()) {
        Debug::Error("[CatalogList::AddNewCatalog] Trying to add new catalog after catalog import");
        return false;
    }
    // Both the index and the data file must exist. Otherwise the call returns false and adds
    // nothing, which is also what ends the numbering loop in AddNewCatalogs.
    const FileInfo index(base, "cat", 0, inPersonalFolder, false, true);
    if (!index.Exists()) return false;
    const FileInfo data(base, "dat", 0, inPersonalFolder, false, true);
    if (!data.Exists()) return false;
    // The data file's size is recorded here. ParseIndex later drops every entry whose range ends
    // beyond it.
    auto* info = new CatalogInfo{
        base + ".cat", base + ".dat", inPersonalFolder,    personalCatalog,
        hidden,        entryPrefix,   data.GetTimeStamp(), static_cast<std::uint64_t>(data.GetFileSize())};
    Catalogs.push_back(info);
    const String sigBase = base + "_sig";
    const FileInfo sigIndex(sigBase, "cat", 0, inPersonalFolder, false, true);
    const FileInfo sigData(sigBase, "dat", 0, inPersonalFolder, false, true);
    // The signature catalog is base plus "_sig" and is pushed right after its catalog with the
    // same flags, so it is imported into the same map. A missing one is only reported, and then
    // only for catalogs that are not hidden.
    if (sigIndex.Exists() && sigData.Exists()) {
        Catalogs.push_back(new CatalogInfo{sigBase + ".cat", sigBase + ".dat", inPersonalFolder, personalCatalog,
                                           hidden, entryPrefix, sigData.GetTimeStamp(),
                                           static_cast<std::uint64_t>(sigData.GetFileSize())});
    } else if (!hidden) {
        Debug::Error("CatalogList::AddNewCatalog() - Loading %s %s.cat without a corresponding signature catalog.",
                     inPersonalFolder ? "personal catalog" : "catalog", ShownName(base).c_str());
    }
    return true;
}

std::size_t CatalogList::AddNewCatalogs(const String& folder, bool inPersonalFolder, const String& namePrefix,
                                        const String& entryPrefix, bool personalCatalog, bool hidden) {
    if (IsImported()) {
        Debug::Error("[CatalogList::AddNewCatalogs] Trying to add new catalogs after catalog import");
        return 0;
    }
    // A separator is inserted only when the folder is non-empty and does not already end in a
    // slash.
    const bool plain = folder.empty() || folder.back() == '\\' || folder.back() == '/';
    // Tries numbered bases from 01 upward and stops at the first one that cannot be added. For
    // folder "data" and prefix "game", it tries "data\game01", "data\game02" and so on. If only 01
    // and 02 exist, it returns 2.
    for (std::size_t n = 1;; ++n) {
        const String base = SPrintf("%s%s%s%02zu", folder.c_str(), plain ? "" : "\\", namePrefix.c_str(), n);
        if (!AddNewCatalog(base, inPersonalFolder, entryPrefix, personalCatalog, hidden)) return n - 1;
    }
}

void CatalogList::ParseIndex(const char* text, std::size_t size, CatalogInfo* catalog, EntryMap& map) {
    // The entry lines name the data file as the user sees it, worked out once and only when shown.
    const bool verbose = Singleton<Debug::DebugBase>::Exists() &&
        Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(Debug::CH_Verbose);
    const std::string dataFile = verbose && catalog ? ShownName(catalog->DataFileName) : std::string();
    // Entries lie back to back in the data file in line order. offset is the running sum of the
    // sizes of the accepted lines.
    std::uint64_t offset = 0;
    std::size_t at = 0;
    String line;
    while (at < size) {
        std::size_t end = at;
        while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
        line.assign(text + at, end - at);
        at = end;
        while (at < size && (text[at] == '\n' || text[at] == '\r')) ++at;
        if (line.empty()) continue;
        std::replace(line.begin(), line.end(), '/', '\\');
        String path;
        std::int64_t entrySize = 0;
        // Lines with a size below -1 would move the following files backwards: refused like
        // malformed lines.
        if (!ParseLine(line, path, entrySize) || entrySize < 0) continue;
        const String key = ToLowerCopy((catalog ? catalog->EntryPrefix : String()) + path);
        // A size of 0 removes a key that an earlier line or catalog made, and advances no offset.
        // For sizes 100, 0 and 50, the two remaining entries start at 0 and 100.
        if (entrySize == 0) {
            if (map.erase(key) != 0) Debug::Print(Debug::CH_Verbose, "Catalog Entry %s erased!", key.c_str());
            continue;
        }
        const std::uint64_t length = static_cast<std::uint64_t>(entrySize);
        const std::uint64_t start = offset;
        // The addition saturates at the largest value instead of wrapping. Once it saturates, this
        // entry and every later one fail the range check below.
        offset = length > std::numeric_limits<std::uint64_t>::max() - offset ? std::numeric_limits<std::uint64_t>::max()
                                                                             : offset + length;
        // A range outside the data file could never be read: no entry is made for it.
        if (!catalog || offset > catalog->DataFileSize) continue;
        if (verbose)
            Debug::Print(Debug::CH_Verbose, "Catalog Entry %s %8llu %8zu <%s>", dataFile.c_str(),
                         static_cast<unsigned long long>(start), static_cast<std::size_t>(length), key.c_str());
        // Indexing the map overwrites an entry from an earlier line or catalog with the same key.
        CatalogEntry& entry = map[key];
        entry.Name = key;
        entry.Offset = start;
        entry.Catalog = catalog;
        entry.Size = entrySize;
    }
}

void CatalogList::ImportCatalogs() {
    if (IsImported()) {
        Debug::Error("[CatalogList::ImportCatalogs] Trying to import catalogs more than once");
        return;
    }
    for (CatalogInfo* catalog : Catalogs) {
        LoadFile params(catalog->Name);
        // The index is read with catalog lookup turned off and no signature check. A
        // FERR_SIGNATURE status is still accepted below.
        params.SetNoCatalog(true).InPersonalFolder(catalog->InPersonalFolder).SetSignatureCheck(0);
        FileIORequest request(params);
        FileData result;
        const std::uint32_t status = request.WaitForResult(&result, 0);
        if (status != FERR_OK && status != FERR_SIGNATURE) {
            Debug::Error("[CatalogList::ImportCatalogs] Could not load catalog index file %s!",
                         ShownName(catalog->Name).c_str());
            // A failed index is reported and skipped. The remaining catalogs are still imported.
            continue;
        }
        if (FileIOChannelOn()) Debug::Print(Debug::CH_FileIO, "Loading catalog %s", ShownName(catalog->Name).c_str());
        ParseIndex(static_cast<const char*>(result.Data), static_cast<std::size_t>(result.Size), catalog,
                   catalog->PersonalCatalog ? PersonalEntries : GameEntries);
    }
}

CatalogEntry* CatalogList::Lookup(const String& name, bool personal) {
    EntryMap& map = personal ? PersonalEntries : GameEntries;
    // This is an exact key match with no normalization, so the name must already be lowercased,
    // prefixed and written with backslashes like the stored keys.
    auto it = map.find(name);
    if (it == map.end()) return nullptr;
    CatalogEntry& entry = it->second;
    if (FileIOChannelOn())
        Debug::Print(Debug::CH_FileIO, "Lookup %s -> (%s, %llu, %zu)", name.c_str(),
                     entry.Catalog ? ShownName(entry.Catalog->DataFileName).c_str() : "",
                     static_cast<unsigned long long>(entry.Offset), static_cast<std::size_t>(entry.Size));
    return &entry;
}

void CatalogList::EnumerateEntries(std::vector<String>& result, const String& folderIn, const String& patternIn,
                                   bool personal, bool recursive, bool directoriesOnly, bool clearFirst,
                                   bool includeHidden) const {
    if (clearFirst) result.clear();
    String folder = ToLowerCopy(folderIn);
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // Normalizes the folder so that "Data/." and "data" both become "data\". An empty folder stays
    // empty and matches every key.
    if (folder.size() > 1 && folder.compare(folder.size() - 2, 2, "\\.") == 0) folder.pop_back();
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    const String pattern = ToLowerCopy(patternIn);
    // The pattern is split at its first dot into a name part and an extension part. Without a dot,
    // the extension part is empty.
    const std::size_t patternDot = pattern.find('.');
    const String namePattern = pattern.substr(0, patternDot);
    const String extPattern = patternDot == String::npos ? String() : pattern.substr(patternDot + 1);
    const EntryMap& map = personal ? PersonalEntries : GameEntries;
    // The map is ordered, so the keys under folder form one contiguous run starting at
    // lower_bound. The loop stops at the first key outside that run.
    for (auto it = map.lower_bound(folder); it != map.end() && it->first.compare(0, folder.size(), folder) == 0;) {
        const CatalogEntry& entry = it->second;
        if (entry.Catalog && entry.Catalog->Hidden && !includeHidden) {
            ++it;
            continue;
        }
        String rest = it->first.substr(folder.size());
        // When only directories are wanted, rest is cut to its first path component. Files
        // directly in folder have no backslash and are skipped.
        if (directoriesOnly) {
            const std::size_t slash = rest.find('\\');
            if (slash == String::npos) {
                ++it;
                continue;
            }
            rest.erase(slash);
        }
        // In non-recursive mode, only names directly in folder are matched. In either mode, only
        // the last component is split into base and extension for matching.
        if (recursive || rest.find('\\') == String::npos) {
            const std::size_t slash = rest.rfind('\\');
            const String name = slash == String::npos ? rest : rest.substr(slash + 1);
            const std::size_t dot = name.rfind('.');
            const String base = dot == String::npos ? name : name.substr(0, dot);
            const String ext = dot == String::npos ? String() : name.substr(dot + 1);
            if (MatchesPrefixPattern(namePattern, base) && MatchesPrefixPattern(extPattern, ext))
                result.push_back(rest);
        }
        if (directoriesOnly) {
            const String sub = folder + rest + "\\";
            if (recursive) {
                std::vector<String> below;
                // The recursive call appends to a fresh vector. Its results are prefixed with this
                // directory's name, so every result stays relative to folder.
                EnumerateEntries(below, sub, patternIn, personal, true, true, false, true);
                for (const String& b : below) result.push_back(rest + "\\" + b);
            }
            // Each subfolder once: skip every key below it.
            while (it != map.end() && it->first.compare(0, sub.size(), sub) == 0) ++it;
            continue;
        }
        ++it;
    }
}

bool CatalogList::VerifyCatalogSignatures(const String& prefix) {
    auto say = [](const char* format, auto... args) {
        if (Singleton<Debug::DebugBase>::Exists() &&
            Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(Debug::CH_General)) {
            // A text without arguments is printed as it stands, never read as a format.
            if constexpr (sizeof...(args) == 0)
                Debug::Output(Debug::CH_General, 1, "%s", format);
            else
                Debug::Output(Debug::CH_General, 1, format, args...);
        }
    };
    // Without a verifier nothing can be checked: that is never reported as a success.
    if (!FileIOClass::GetInstance().GetSignatureVerifier()) {
        Debug::Error("Catalog signature verification not possible: no signature verifier installed");
        return false;
    }
    say("List of loaded game catalogs:");
    // Only game catalogs are listed, because only the game map is checked.
    for (const CatalogInfo* info : Catalogs) {
        if (info->PersonalCatalog) continue;
        say("  %s%s", info->Name.c_str(), info->InPersonalFolder ? " (in personal folder)" : "");
    }
    std::size_t files = 0;
    std::size_t signatures = 0;
    // A first pass counts the files and the .sig entries under prefix, so that progress
    // percentages can be computed. The .sig entries are counted but never loaded. prefix is
    // compared against the stored keys, so it must be in key form.
    for (const auto& [name, entry] : GameEntries) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".sig") == 0) {
            ++signatures;
        } else {
            ++files;
        }
    }
    say("Starting catalog signature verification%s%s",
        prefix.empty() ? "" : " for files with prefix: ", prefix.c_str());
    say("Number of files to check: %zu, number of available signature files: %zu (total files in catalogs: %zu)", files,
        signatures, GameEntries.size());
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t lastPercent = 0;
    for (const auto& [name, entry] : GameEntries) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".sig") == 0) continue;
        // With 100 files or more, a line is printed only when the whole percentage grows. For 250
        // files, the first line is at done 0 (0%), the next at done 3 (1%). Fewer files are each
        // printed with a running number.
        if (files >= 100) {
            const std::size_t percent = done * 100 / files;
            if (percent > lastPercent || done == 0) {
                lastPercent = percent;
                say("  [%2zu%%] currently at file: %s", percent, name.c_str());
            }
        } else {
            say("  [#%zu] file: %s", done + 1, name.c_str());
        }
        LoadFile params(name);
        // This requests a checked load. A signature failure and any other load error both count as
        // failed.
        params.SetSignatureCheck(1);
        FileIORequest request(params);
        FileData result;
        const std::uint32_t status = request.WaitForResult(&result, 0);
        ++done;
        if (status == FERR_SIGNATURE) {
            say("    Signature verification failed for file: %s", name.c_str());
            ++failed;
        } else if (status != FERR_OK) {
            Debug::Error("    Error loading file: %s (error code %d)", ShownName(name).c_str(),
                         static_cast<int>(status));
            ++failed;
        }
    }
    // Both passes apply the same filter to the same map, so done should equal files.
    VLIB_ASSERT(done == files, "Mismatch between # files to be verified (%zu) and actually verified files (%zu) [Zarn]",
                files, done);
    say("Catalog signature verification finished: %zu successful, %zu failed", done - failed, failed);
    // Returns true only when every file under prefix loaded and passed its signature check.
    return failed == 0;
}

}  // namespace VLib
