// Canonical names and the resolution of names into existing files: language variants, extension
// lists, catalogs before or after the disk, and remembered disk misses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "vlib/fileinfo.h"
#include "vlib/fileio.h"
#include "vlib/support/file_service_host.h"

namespace {

using VLib::FileInfo;
using VLib::FileIOClass;
using VLib::String;

// Touch writes a small file (one byte by default) under the folders that a
// testutil::FileServiceHost exposes through Base() and Personal(), creating parent directories
// first. The tests then ask FileIOClass or FileInfo what they resolve. Resolution tests build the
// host before touching anything, because every path they create comes from it. Tests that check
// log text hold a testutil::ThreadSafeCapture across the calls and count or search its lines
// afterward.
void Touch(const std::filesystem::path& path, const std::string& content = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(FileNames, RelativeCanonicalForms) {
    // The capture must exist before the loop so that warnings logged while canonicalizing are
    // recorded.
    testutil::ThreadSafeCapture capture;
    struct Row {
        const char* name;
        bool keepCase;
        const char* expected;
    } rows[] = {
        {"Data/Sub//File.TXT", false, "data\\sub\\file.txt"},
        {"Data/Sub//File.TXT", true, "Data\\Sub\\File.TXT"},
        {"\\\\lead\\x", false, "lead\\x"},
        {"x\\a\\..\\b", false, "x\\b"},
        {"a\\..\\b", false, "b"},
        {"a\\b\\..", false, "a"},
        {"a\\..", false, ""},
        {"a\\..\\..\\b", false, "b"},
        {"..", false, ""},
        {".\\keep\\.\\dots", false, ".\\keep\\.\\dots"},
        {"c:\\windows", false, "INVALID.FILENAME"},
        {"stream:name", true, "INVALID.FILENAME"},
    };
    // The rows show these rules. Slashes become backslashes and doubled separators collapse.
    // Leading backslashes are stripped. Names are lowercased unless keepCase is set. A '..'
    // cancels the previous component, and a '..' with nothing left to cancel is dropped. A '.'
    // stays as written. A drive or a colon yields INVALID.FILENAME.
    for (const Row& row : rows)
        EXPECT_EQ(std::string(VLib::GetRelativeCanonicalPathName(row.name, row.keepCase).c_str()), row.expected)
            << row.name;
    // Each unmatched '..' is logged once with the text remaining at that point, shown with forward
    // slashes. In "a\\..\\..\\b", "a\\.." cancels first, so "../b" is logged.
    EXPECT_EQ(capture.Count("GetRelativeCanonicalPathName() Illegal '..' in ../b"), 1);
    EXPECT_EQ(capture.Count("GetRelativeCanonicalPathName() Illegal '..' in .."), 1);
}

TEST(FileNames, CanonicalPathsPutTheFolderInFrontAndRevert) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    FileIOClass& fio = FileIOClass::GetInstance();
    // Names outside the personal folder gain a ".\\" prefix and are lowercased, and reverting
    // strips only that prefix.
    const String base = fio.GetCanonicalPathName("Data/File.TXT", false);
    EXPECT_EQ(std::string(base.c_str()), ".\\data\\file.txt");
    EXPECT_EQ(std::string(fio.RevertCanonicalPathName(base, false).c_str()), "data\\file.txt");
    // Personal names take GetPersonalFolder() as their prefix and keep their case because keepCase
    // is true.
    const String personal = fio.GetCanonicalPathName("Save/Slot.DAT", true);
    EXPECT_EQ(std::string(personal.c_str()), std::string(fio.GetPersonalFolder().c_str()) + "Save\\Slot.DAT");
    EXPECT_EQ(std::string(fio.RevertCanonicalPathName(personal, true).c_str()), "Save\\Slot.DAT");
    // A path lacking the expected prefix comes back unchanged, and a warning is logged showing it
    // with forward slashes.
    EXPECT_EQ(std::string(fio.RevertCanonicalPathName("elsewhere\\x", true).c_str()), "elsewhere\\x");
    EXPECT_TRUE(
        capture.Contains("FileIOClass::RevertCanonicalPathName() - Specified path 'elsewhere/x' is not "
                         "properly canonicalized. Fall back to return the canonicalpath."));
}

TEST(FileNames, ExtensionListsAndLanguageVariantsAreTriedInOrder) {
    testutil::FileServiceHost host;
    // Language 49 makes "-l049" variants candidates.
    FileIOClass::GetInstance().SetLanguage(49);
    // Each row creates files and names the one that must win.
    struct Row {
        const char* files[3];
        const char* name;
        const char* extensions;
        const char* winner;
        std::uint32_t language;
    } rows[] = {
        {{"a/b.gz", "a/b.xml", nullptr}, "a\\b", "xml gz", "a\\b.xml", 0},
        {{"c/b.gz", "c/b-l049.gz", nullptr}, "c\\b", "xml gz", "c\\b-l049.gz", 49},
        {{"d/b-l049.gz", "d/b.xml", nullptr}, "d\\b", "xml gz", "d\\b-l049.gz", 49},
        {{"tex.tga", "tex.dds", nullptr}, "tex.dds", "tga dds", "tex.tga", 0},
        {{"img.png.dds", "img.png", nullptr}, "img.png", "tga dds", "img.png.dds", 0},
        {{"my.dir/file.cfg", nullptr, nullptr}, "my.dir\\file", "cfg", "my.dir\\file.cfg", 0},
        {{"only.one", nullptr, nullptr}, "only.one", "", "only.one", 0},
    };
    // Files persist between rows, so each row uses its own names. A language variant beats a plain
    // file even when its extension comes later in the list. A listed extension on the name is
    // replaced ("tex.dds" becomes "tex.tga"), while an unlisted one is kept and extended
    // ("img.png.dds"). A dot in a folder name is not an extension.
    for (const Row& row : rows) {
        for (const char* file : row.files)
            if (file) Touch(host.Base() / file);
        const FileInfo info(row.name, row.extensions, 0, false, true, true);
        EXPECT_TRUE(info.Exists()) << row.name;
        EXPECT_EQ(std::string(info.GetName().c_str()), row.winner) << row.name;
        EXPECT_EQ(info.GetLanguage(), row.language) << row.name;
        // The size is 1 because Touch writes "x".
        EXPECT_EQ(info.GetFileSize(), 1) << row.name;
    }
    const FileInfo none("nothing\\here", "xml gz", 0, false, true, true);
    EXPECT_FALSE(none.Exists());
    // With no match, the name stays as given, with no extension added.
    EXPECT_EQ(std::string(none.GetName().c_str()), "nothing\\here");
}

TEST(FileNames, DiskMissesAreRememberedOutsideThePersonalFolderOnly) {
    testutil::FileServiceHost host;
    // The third argument enables remembering misses, and GetDiskTestCount counts real disk
    // lookups.
    const std::uint64_t before = FileInfo::GetDiskTestCount();
    EXPECT_FALSE(FileInfo("late.txt", false, true).Exists());
    const std::uint64_t afterFirst = FileInfo::GetDiskTestCount();
    EXPECT_EQ(afterFirst - before, 1u);
    Touch(host.Base() / "late.txt");
    EXPECT_FALSE(FileInfo("late.txt", false, true).Exists()) << "the miss is remembered";
    EXPECT_EQ(FileInfo::GetDiskTestCount(), afterFirst) << "the disk is not asked again";

    EXPECT_FALSE(FileInfo("fresh.txt", false, false).Exists());
    Touch(host.Base() / "fresh.txt");
    EXPECT_TRUE(FileInfo("fresh.txt", false, false).Exists()) << "misses not remembered when not asked";

    // A true second argument selects the personal folder.
    EXPECT_FALSE(FileInfo("mine.txt", true, true).Exists());
    Touch(host.Personal() / "mine.txt");
    EXPECT_TRUE(FileInfo("mine.txt", true, true).Exists()) << "personal names are never remembered";
}

TEST(FileNames, HiddenFilesAndFoldersAreNotFiles) {
    testutil::FileServiceHost host;
    Touch(host.Base() / ".hidden");
    std::filesystem::create_directories(host.Base() / "folder");
    const FileInfo hidden(".hidden", false, false);
    // Names beginning with a dot are not reported as existing.
    EXPECT_FALSE(hidden.Exists());
    FileInfo folder("folder", false, false);
    // A folder does not count as an existing file, yet IsDir still reports it.
    EXPECT_FALSE(folder.Exists());
    EXPECT_TRUE(folder.IsDir());
}

TEST(FileNames, ToStringAndFromStringResolveTheSameFile) {
    testutil::FileServiceHost host;
    Touch(host.Base() / "cfg/game.ini", "abc");
    const FileInfo info("cfg\\game", "txt ini", 0, false, true, true);
    ASSERT_TRUE(info.Exists());
    const String text = info.ToString(true);
    // The name carries the chosen extension, followed by that extension and further '?'-separated
    // fields.
    EXPECT_EQ(std::string(text.c_str()), "cfg\\game.ini?ini?0?0?0?1");
    bool flag = false;
    // FromString's result is released by running the destructor and then SMem::Free, which this
    // deleter does.
    std::unique_ptr<FileInfo, void (*)(FileInfo*)> back(FileInfo::FromString(text, flag), [](FileInfo* p) {
        p->~FileInfo();
        SMem::Free(p);
    });
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(back->Exists());
    EXPECT_EQ(std::string(back->GetName().c_str()), "cfg\\game.ini");
    EXPECT_EQ(back->GetFileSize(), 3);
    // Text with no '?' separators produces nullptr.
    EXPECT_EQ(FileInfo::FromString("no separators", flag), nullptr);
}

}  // namespace
