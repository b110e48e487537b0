// Catalogs built by the test from small data: index parsing, import through the file service,
// loads of catalogued files (packed or not), precedence of loose files, listings merged with
// the disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vlib/cataloglist.h"
#include "vlib/fileinfo.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/singleton.h"
#include "vlib/support/file_service_host.h"

namespace {

using VLib::CatalogList;
using VLib::FileIOClass;
using VLib::Singleton;
using VLib::String;

// Every index line's fourth field. The parsing test refuses the same field with 31 or 33
// characters, so it has to be exactly 32 characters long.
const std::string kSum(32, 'f');

std::string Line(const std::string& path, long long size) {
    return path + " " + std::to_string(size) + " 7 " + kSum + "\n";
}

// Writes base.cat and base.dat from (path, content) pairs, in order.
void WriteCatalog(const std::filesystem::path& base, const std::vector<std::pair<std::string, std::string>>& files) {
    // The parent is created first because a base such as Base()/"data"/"pack" names a folder that
    // does not exist yet.
    std::filesystem::create_directories(base.parent_path());
    std::string index;
    std::string data;
    // Contents are appended to the data string in the order given, so each entry's offset is the
    // sum of the sizes before it: after "alpha contents" (14 bytes), the 9000-byte entry starts at
    // offset 14.
    for (const auto& [path, content] : files) {
        index += Line(path, static_cast<long long>(content.size()));
        data += content;
    }
    std::ofstream(base.string() + ".cat", std::ios::binary) << index;
    std::ofstream(base.string() + ".dat", std::ios::binary) << data;
}

// host is constructed before the constructor body runs and destroyed after the destructor body, so
// the CatalogList singleton exists only while the file service runs.
struct CatalogHost {
    explicit CatalogHost(bool preferLoose = false) : host(preferLoose) { Singleton<CatalogList>::CreateInstance(); }
    ~CatalogHost() { Singleton<CatalogList>::DestroyInstance(); }
    CatalogList& List() { return *Singleton<CatalogList>::GetInstance(); }
    testutil::FileServiceHost host;
};

// An empty string stands for both an empty file and a failed load, so a caller that must tell them
// apart passes status. noCatalog goes to SetNoCatalog.
std::string Load(const char* name, std::uint32_t* status = nullptr, bool noCatalog = false) {
    VLib::FileIORequest request{VLib::LoadFile(name).SetNoCatalog(noCatalog)};
    VLib::FileData result;
    const std::uint32_t s = request.WaitForResult(&result);
    if (status) *status = s;
    return result.Data ? std::string(static_cast<const char*>(result.Data), result.Size) : std::string();
}

TEST(Catalogs, IndexLinesGiveEntriesAndOffsets) {
    testutil::ThreadSafeCapture capture;
    VLib::CatalogInfo info;
    info.EntryPrefix = "Pre\\";
    info.DataFileName = "x.dat";
    info.DataFileSize = 5000;
    // Only three lines are well-formed. The name is everything before the last three fields, so
    // "has blanks/in name.txt" keeps its space. The blank CR-LF lines are skipped. The 31- and
    // 33-character fourth fields, the three-field line, the negative sizes and "1x0" are refused.
    const std::string index = Line("Textures/Wall.DDS", 4096) + "\r\n\r\n" + "has blanks/in name.txt 100 1 " + kSum +
        "\n" + "short.txt 10 1 " + std::string(31, 'a') + "\n" + "long.txt 10 1 " + std::string(33, 'a') + "\n" +
        "threefields 10 " + kSum + "\n" + "ignored.txt -1 1 " + kSum + "\n" + "below.txt -5 1 " + kSum + "\n" +
        "garbage.txt 1x0 1 " + kSum + "\n" + "next.bin 200 1 " + kSum + "\n" + "outside.bin 1000 1 " + kSum;
    CatalogList::EntryMap map;
    CatalogList::ParseIndex(index.data(), index.size(), &info, map);
    ASSERT_EQ(map.size(), 3u) << "malformed lines are skipped";
    // A key is the prefix and the path, lowercased, with '/' turned into '\'.
    const auto& wall = map.at("pre\\textures\\wall.dds");
    EXPECT_EQ(wall.Offset, 0u);
    EXPECT_EQ(wall.Size, 4096);
    EXPECT_EQ(wall.Catalog, &info);
    EXPECT_EQ(map.at("pre\\has blanks\\in name.txt").Offset, 4096u);
    // Offsets run on from accepted entries only: 0 + 4096 gives 4096 for the name with blanks, and
    // 4096 + 100 gives 4196 for next.bin.
    EXPECT_EQ(map.at("pre\\next.bin").Offset, 4196u) << "ignored lines do not move the offsets";
    // outside.bin would span 4396 to 5396, past DataFileSize 5000.
    EXPECT_EQ(map.count("pre\\outside.bin"), 0u) << "a range beyond the data file is refused";

    const std::string removal = Line("textures/wall.dds", 0);
    VLib::CatalogInfo plain = info;
    plain.EntryPrefix = "";
    // Without the prefix the key is "textures\wall.dds", which matches no entry in the map, so
    // nothing is removed.
    CatalogList::ParseIndex(removal.data(), removal.size(), &plain, map);
    EXPECT_EQ(map.count("pre\\textures\\wall.dds"), 1u) << "the prefix is part of the name";
    CatalogList::ParseIndex(removal.data(), removal.size(), &info, map);
    EXPECT_EQ(map.count("pre\\textures\\wall.dds"), 0u) << "size 0 removes the entry";
    EXPECT_EQ(capture.Count("Catalog Entry pre\\textures\\wall.dds erased!"), 0) << "verbose channel is off";
}

TEST(Catalogs, ImportedFilesLoadFromTheirRangePackedOrNot) {
    CatalogHost c;
    testutil::ThreadSafeCapture capture;
    const std::string a = "alpha contents";
    const std::string b(9000, 'b');
    WriteCatalog(c.host.Base() / "data" / "pack", {{"Docs/A.txt", a}, {"docs/b.bin", b}});
    // The catalog is named with '\' and no extension; the log line shows it as data/pack.cat.
    ASSERT_TRUE(c.List().AddNewCatalog("data\\pack", false, "", false, false));
    EXPECT_TRUE(
        capture.Contains("CatalogList::AddNewCatalog() - Loading catalog data/pack.cat without a "
                         "corresponding signature catalog."));
    c.List().ImportCatalogs();
    ASSERT_TRUE(c.List().IsImported());
    // Lookups ignore case and accept either separator.
    EXPECT_EQ(Load("docs\\a.txt"), a);
    EXPECT_EQ(Load("DOCS/B.BIN"), b);
    std::uint32_t status = 0;
    VLib::FileIORequest ranged{VLib::LoadFile("docs\\b.bin").SetRange(8990, 100)};
    VLib::FileData result;
    ASSERT_EQ(ranged.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(result.Size, 10u) << "a range never reaches beyond its entry";
    Load("docs\\a.txt", &status, true);
    EXPECT_EQ(status, VLib::FERR_NOTFOUND) << "without the catalog the file does not exist";

    // FileInfo resolves the base name and extension through the catalog, so it reports the entry
    // and its size although no such file is on disk.
    const VLib::FileInfo info("docs\\a", "txt", 0, false, true, true);
    EXPECT_TRUE(info.Exists());
    EXPECT_NE(info.GetCatalogEntry(), nullptr);
    EXPECT_EQ(info.GetFileSize(), static_cast<std::int64_t>(a.size()));

    // A second import only logs, and once imported the list refuses new catalogs.
    c.List().ImportCatalogs();
    EXPECT_TRUE(capture.Contains("[CatalogList::ImportCatalogs] Trying to import catalogs more than once"));
    EXPECT_FALSE(c.List().AddNewCatalog("data\\pack", false, "", false, false));
}

TEST(Catalogs, LaterCatalogsOverrideAndRemoveAndLooseFilesWinWhenPreferred) {
    CatalogHost c(true);
    WriteCatalog(c.host.Base() / "cat01", {{"x.txt", "first x"}, {"y.txt", "first y"}, {"z.txt", "first z"}});
    WriteCatalog(c.host.Base() / "cat02", {{"x.txt", "second x"}});
    { std::ofstream(c.host.Base() / "cat02.cat", std::ios::app) << Line("y.txt", 0); }
    // The append above sits in its own block, so its stream is closed before the catalogs are
    // read. No cat03 is written, which leaves a gap in the series.
    WriteCatalog(c.host.Base() / "cat04", {{"w.txt", "never"}});
    // With the prefix "cat", cat01 and cat02 are added; cat04 is not, since cat03 is missing.
    ASSERT_EQ(c.List().AddNewCatalogs("", false, "cat", "", false, true), 2u) << "the series stops at the gap";
    c.List().ImportCatalogs();
    // cat02 is imported after cat01, so its x.txt replaces the earlier entry.
    EXPECT_EQ(Load("x.txt"), "second x");
    std::uint32_t status = 0;
    Load("y.txt", &status);
    EXPECT_EQ(status, VLib::FERR_NOTFOUND) << "removed by the later catalog";
    // The loose file is written after the import and still wins, because this host was made with
    // preferLoose set.
    std::ofstream(c.host.Base() / "z.txt", std::ios::binary) << "loose z";
    EXPECT_EQ(Load("z.txt"), "loose z") << "loose files first when preferred";
    EXPECT_EQ(Load("x.txt"), "second x") << "a missing loose file falls back to the catalog";
}

TEST(Catalogs, PersonalEntriesAreLookedUpApart) {
    CatalogHost c;
    // The catalog is written under the personal folder and added with the personal flags.
    WriteCatalog(c.host.Personal() / "mine", {{"save.dat", "saved"}});
    ASSERT_TRUE(c.List().AddNewCatalog("mine", true, "", true, true));
    c.List().ImportCatalogs();
    EXPECT_TRUE(c.List().HasPersonalEntries());
    // Lookup's second argument selects the personal entries; the same name is absent among the
    // others.
    EXPECT_EQ(c.List().Lookup("save.dat", false), nullptr);
    EXPECT_NE(c.List().Lookup("save.dat", true), nullptr);
    // Only a request marked for the personal folder reaches the personal entry.
    VLib::FileIORequest request{VLib::LoadFile("save.dat").InPersonalFolder(true)};
    VLib::FileData result;
    ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(result.Data), result.Size), "saved");
}

TEST(Catalogs, DamagedIndexFilesImportWhatIsReadable) {
    CatalogHost c;
    testutil::ThreadSafeCapture capture;
    WriteCatalog(c.host.Base() / "good", {{"g.txt", "good"}});
    WriteCatalog(c.host.Base() / "bad", {{"b.txt", "bad data"}});
    // Truncated mid-line, with binary noise and a size beyond the data file.
    std::ofstream(c.host.Base() / "bad.cat", std::ios::binary | std::ios::trunc)
        << std::string("\x01\x02\xff garbage\n", 13) << Line("huge.txt", 1LL << 40) << "b.txt 8 1 ffff";
    ASSERT_TRUE(c.List().AddNewCatalog("good", false, "", false, true));
    ASSERT_TRUE(c.List().AddNewCatalog("bad", false, "", false, true));
    c.List().ImportCatalogs();
    EXPECT_EQ(Load("g.txt"), "good");
    // huge.txt's size of 2^40 lies beyond bad.dat. b.txt's line has a four-character fourth field
    // and no newline. Neither becomes an entry.
    EXPECT_EQ(c.List().Lookup("huge.txt", false), nullptr);
    EXPECT_EQ(c.List().Lookup("b.txt", false), nullptr);
}

TEST(Catalogs, ListingsMergeCatalogAndDiskEntries) {
    CatalogHost c;
    // "a/c" exists only in the catalog; the disk never gets such a folder.
    WriteCatalog(c.host.Base() / "lst", {{"a/b.xml", "1"}, {"a/c/d.xml", "2"}, {"a/noext", "3"}});
    ASSERT_TRUE(c.List().AddNewCatalog("lst", false, "", false, false));
    c.List().ImportCatalogs();
    std::filesystem::create_directories(c.host.Base() / "a" / "sub");
    std::ofstream(c.host.Base() / "a" / "sub" / "f") << "f";
    std::ofstream(c.host.Base() / "a" / "disk.txt") << "d";
    // ".dot" appears in no expected row, so the dot-file is left out of every listing.
    std::ofstream(c.host.Base() / "a" / ".dot") << ".";
    // "loop" points back at "a": the recursive row lists it but nothing below it, so the listing
    // does not descend through the link.
    std::filesystem::create_directory_symlink(c.host.Base() / "a", c.host.Base() / "a" / "loop");

    // In every row catalog names come first, then disk names. Catalog paths below the folder use
    // '\' and disk paths use '/'. "*" drops b.xml but keeps disk.txt. With directoriesOnly, "c"
    // comes from the catalog and "sub" from disk, and "loop" is not listed.
    struct Row {
        const char* pattern;
        bool recursive;
        bool directoriesOnly;
        std::vector<std::string> expected;
    } rows[] = {
        {"*.*", false, false, {"b.xml", "noext", "disk.txt", "loop", "sub"}},
        {"*.*", true, false, {"b.xml", "c\\d.xml", "noext", "sub/f", "disk.txt", "loop", "sub"}},
        {"*", false, false, {"noext", "disk.txt", "loop", "sub"}},
        {"*.*", false, true, {"c", "sub"}},
    };
    for (const Row& row : rows) {
        std::vector<String> result;
        FileIOClass::GetInstance().ListDirectory(result, "a", row.pattern, row.recursive, row.directoriesOnly, false,
                                                 true, true, false);
        std::vector<std::string> got;
        for (const String& s : result) got.emplace_back(s.c_str());
        EXPECT_EQ(got, row.expected) << row.pattern << " recursive=" << row.recursive;
    }
    // The vector starts non-empty to show that ListDirectory adds to it rather than clearing it.
    std::vector<String> kept = {"earlier"};
    FileIOClass::GetInstance().ListDirectory(kept, "a\\c", "*.*", false, false, false, true, false, false);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::string(kept[0].c_str()), "d.xml") << "catalog entries go in front";
    EXPECT_EQ(std::string(kept[1].c_str()), "earlier");
}

TEST(Catalogs, CorrespondingFilesNameTheSubfoldersThatHoldTheFile) {
    testutil::FileServiceHost host;
    // ".skip" holds desc.xml too but is never reported.
    for (const char* dir : {"one", "two", ".skip"}) std::filesystem::create_directories(host.Base() / dir);
    std::ofstream(host.Base() / "one" / "desc.xml") << "1";
    std::ofstream(host.Base() / ".skip" / "desc.xml") << "2";
    std::vector<String> result;
    // Each result names the subfolder and the file without its extension, joined with '\'.
    FileIOClass::GetInstance().GetCorrespondingFiles(result, "", "desc", "xml", false, true);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(std::string(result[0].c_str()), "one\\desc");
    // The same vector is passed again and comes back empty, so this call replaces earlier results;
    // a path of "c:" finds nothing.
    FileIOClass::GetInstance().GetCorrespondingFiles(result, "c:", "desc", "xml", false, true);
    EXPECT_TRUE(result.empty());
}

}  // namespace
