/*
 * Tests DefaultFileChangeProcessor against a temporary tree holding a source folder Src and the
 * destinations Dst0 and Dst1. The cases cover copying a changed source to the same relative path
 * under the chosen destination with its times, and a source that has vanished or whose destination
 * folder cannot be made. They also cover moving the copy of a removed source into the
 * Src_converter_backup tree, and mapping paths. Each test builds records with Record, runs
 * ProcessFile or ProcessRemoved, then checks the files on disk and the text that CaptureCout took
 * from standard output.
 */
#include "pass/FileChangeProcessor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Globals.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/OutputText.h"
#include "common/TempDir.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::Record;

// A temporary source folder with two destinations, set as the converter's configuration.
class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so no test builds paths on an empty root.
        ASSERT_FALSE(m_tree.Root().empty());
        m_root = m_tree.Root();
    }

    // Writes a source file below Src (relative path with '/'), with fixed distinct times.
    VLib::String MakeSource(const std::string& relative, const std::string& content = "data") {
        // Every source gets the same fixed times, so a copy can be checked against its source's
        // times with exact equality.
        return m_tree.WriteSource(relative, content, testutil::Times(130000000000000000ull, 1));
    }
    // Used for a source that is never written, as a record of a file that has vanished.
    VLib::String Reported(const std::string& relative) { return m_tree.Reported(relative); }

    testutil::ConverterTree m_tree{"vo_FCP"};
    fs::path m_root;
};

TEST_F(ProcessorTest, CopiesToTheSameRelativePathWithTheSourcesTimes) {
    const VLib::String source = MakeSource("Models/Sub/Chair.bgf", "chair");
    // The second argument picks the destination: 0 writes below Dst0, 1 below Dst1.
    DefaultFileChangeProcessor copy(".bgf", 0);
    CaptureCout out;
    ASSERT_TRUE(copy.ProcessFile(Record(source)));

    // Src/Models/Sub/Chair.bgf maps to Dst0/Models/Sub/Chair.bgf, the part below the source root
    // kept as it is.
    const fs::path copied = m_root / "Dst0/Models/Sub/Chair.bgf";
    ASSERT_TRUE(fs::exists(copied)) << "folders keep the source's case";
    plat::FileTimes src, dst;
    ASSERT_TRUE(plat::GetFileTimes((m_root / "Src/Models/Sub/Chair.bgf").string(), src));
    ASSERT_TRUE(plat::GetFileTimes(copied.string(), dst));
    // The copy must carry all of the source's times, not the time of copying.
    EXPECT_EQ(src, dst);
    EXPECT_EQ(testutil::ReadFile(copied), "chair");  // after the times: reading may touch the last-access time
    // A successful copy prints exactly one line, source then copy, each between "< " and " >".
    EXPECT_EQ(out.str(),
              "COPY: < " + (m_root / "Src/Models/Sub/Chair.bgf").string() + " >   ->   < " + copied.string() + " >\n");
}

TEST_F(ProcessorTest, DestinationIndexOneWritesToTheSecondDestination) {
    const VLib::String source = MakeSource("a.xml", "x");
    DefaultFileChangeProcessor second(".xml", 1);
    CaptureCout out;
    ASSERT_TRUE(second.ProcessFile(Record(source)));
    EXPECT_TRUE(fs::exists(m_root / "Dst1/a.xml"));
    // Index 1 leaves the first destination untouched.
    EXPECT_FALSE(fs::exists(m_root / "Dst0/a.xml"));
}

TEST_F(ProcessorTest, AVanishedSourceIsNoFailure) {
    DefaultFileChangeProcessor copy(".xml", 0);
    CaptureCout out;
    // A source that is gone when processed counts as success, prints nothing and leaves no copy.
    EXPECT_TRUE(copy.ProcessFile(Record(Reported("gone.xml"))));
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(m_root / "Dst0/gone.xml"));
}

TEST_F(ProcessorTest, AnUncreatableDestinationFolderFailsWithItsMessage) {
    const VLib::String source = MakeSource("Blocked/a.xml");
    // A plain file named Blocked takes the place of the folder, so making Dst0/Blocked fails.
    std::ofstream(m_root / "Dst0/Blocked") << "a file where the folder should be";
    DefaultFileChangeProcessor copy(".xml", 0);
    CaptureCout out;
    EXPECT_FALSE(copy.ProcessFile(Record(source)));
    const std::string text = out.str();
    const std::string dashes(70, '-');
    // rfind from position 0 checks that the text begins with a line of 70 dashes followed by
    // "ERROR ".
    EXPECT_EQ(text.rfind(dashes + "\nERROR ", 0), 0u) << text;
    EXPECT_NE(text.find(" -> \tFailed to create destination directory structure for file <"), std::string::npos);
    // The last 71 characters are the closing line: 70 dashes and a newline.
    EXPECT_EQ(text.substr(text.size() - 71), dashes + "\n");
}

TEST_F(ProcessorTest, RemovalMovesTheCopyIntoTheBackupTreeReplacingAnOlderBackup) {
    const VLib::String source = MakeSource("Tex/Old/a.dds", "new copy");
    DefaultFileChangeProcessor copy(".dds", 0);
    DefaultFileChangeProcessor second(".dds", 1);
    {
        CaptureCout quiet;
        // Both destinations hold a copy before the removal is processed.
        ASSERT_TRUE(copy.ProcessFile(Record(source)));
        ASSERT_TRUE(second.ProcessFile(Record(source)));
    }
    const fs::path backup = m_root / "Src_converter_backup/Tex/Old/a.dds";
    fs::create_directories(backup.parent_path());
    // An older backup already there shows that the move replaces it rather than failing or keeping
    // it.
    std::ofstream(backup) << "older backup";
    // The source must be gone for the removal to move anything; the next test shows that nothing
    // moves when it is back.
    fs::remove(m_root / "Src/Tex/Old/a.dds");

    CaptureCout out;
    ASSERT_TRUE(copy.ProcessRemoved(Record(source, kFileRemoved)));
    EXPECT_FALSE(fs::exists(m_root / "Dst0/Tex/Old/a.dds"));
    EXPECT_EQ(testutil::ReadFile(backup), "new copy");
    // The destination path is taken before the second removal so that both destinations' backup
    // mappings can be compared below.
    const VLib::String output = copy.GetDestinationPath(source);
    EXPECT_EQ(out.str(),
              "BACKUP: < " + (m_root / "Dst0/Tex/Old/a.dds").string() + " >   ->   < " + backup.string() + " >\n");
    // The second destination backs up into the same tree.
    ASSERT_TRUE(second.ProcessRemoved(Record(source, kFileRemoved)));
    EXPECT_FALSE(fs::exists(m_root / "Dst1/Tex/Old/a.dds"));
    // Both destinations map to one backup path, so each removal replaces the backup the other
    // left.
    EXPECT_EQ(copy.MapToBackup(output), second.MapToBackup(second.GetDestinationPath(source)));
}

TEST_F(ProcessorTest, RemovalMovesNothingWhenThereIsNothingToMove) {
    const VLib::String source = MakeSource("a.xpm");
    DefaultFileChangeProcessor copy(".xpm", 0);
    {
        CaptureCout quiet;
        ASSERT_TRUE(copy.ProcessFile(Record(source)));
    }
    struct Case {
        const char* what;
        bool skip;
        bool sourceBack;
    };
    // Two cases in which the copy stays: a record marked Skip, and a record whose source exists
    // again.
    for (const Case& c : {Case{"skipped record", true, false}, Case{"source is back", false, true}}) {
        // The first case deletes the source, so only the Skip flag holds the copy in place; the
        // second writes the source again.
        if (!c.sourceBack)
            fs::remove(m_root / "Src/a.xpm");
        else
            MakeSource("a.xpm");
        FileChangeRecord r = Record(source, kFileRemoved);
        r.Skip = c.skip;
        CaptureCout out;
        EXPECT_TRUE(copy.ProcessRemoved(r)) << c.what;
        EXPECT_TRUE(fs::exists(m_root / "Dst0/a.xpm")) << c.what;
        EXPECT_EQ(out.str(), "") << c.what;
    }
    fs::remove(m_root / "Src/a.xpm");
    fs::remove(m_root / "Dst0/a.xpm");
    CaptureCout out;
    // With neither source nor copy, the removal succeeds without making the backup tree.
    EXPECT_TRUE(copy.ProcessRemoved(Record(source, kFileRemoved))) << "no copy: nothing to back up";
    EXPECT_FALSE(fs::exists(m_root / "Src_converter_backup"));
}

TEST_F(ProcessorTest, ADestinationRootThatIsAwayFailsEveryChangeAndIsNotMadeAgain) {
    // The same run is done twice: once with Dst0 moved away, and once with a plain file in its
    // place.
    for (const bool replacedByFile : {false, true}) {
        SCOPED_TRACE(replacedByFile ? "replaced by a file" : "moved away");
        const VLib::String kept = MakeSource("Kept/a.xml", "kept");
        DefaultFileChangeProcessor copy(".xml", 0);
        {
            CaptureCout quiet;
            ASSERT_TRUE(copy.ProcessFile(Record(kept)));
        }
        const fs::path away = m_root / "Away";
        fs::rename(m_root / "Dst0", away);
        if (replacedByFile) std::ofstream(m_root / "Dst0") << "a file";
        fs::remove(m_root / "Src/Kept/a.xml");
        const VLib::String added = MakeSource("New/b.xml", "new");

        CaptureCout out;
        // A missing destination root makes the removal fail instead of counting as a copy that
        // needs no backup.
        EXPECT_FALSE(copy.ProcessRemoved(Record(kept, kFileRemoved))) << "no output found is no output there";
        EXPECT_FALSE(copy.ProcessFile(Record(added)));
        const std::string text = out.str();
        // Each of the two failed calls prints the missing-root message once.
        EXPECT_EQ(testutil::Count(text, "> is missing or not a folder (needed for file <"), 2u) << text;
        EXPECT_EQ(testutil::ReadFile(away / "Kept/a.xml"), "kept");
        EXPECT_FALSE(fs::exists(m_root / "Src_converter_backup"));
        // Processing never makes the destination root again, so it is no folder in either case.
        EXPECT_EQ(fs::is_directory(m_root / "Dst0"), false) << "made again in its place";

        // The next run needs the old layout back: Dst0 restored from Away and Src emptied.
        fs::remove_all(m_root / "Dst0");
        fs::rename(away, m_root / "Dst0");
        fs::remove_all(m_root / "Src");
        fs::create_directories(m_root / "Src");
    }
}

TEST_F(ProcessorTest, PathMapping) {
    // The extension list is a comma-separated string and is returned unchanged.
    DefaultFileChangeProcessor copy(".bsg,.xml", 0);
    EXPECT_EQ(copy.GetExtensionList(), ".bsg,.xml");
    const VLib::String source = g_WatchPath + "\\Dir\\Src\\x.bsg";
    // Only the root changes: g_WatchPath is swapped for the first destination, and the
    // backslash-separated rest is kept.
    EXPECT_EQ(copy.GetDestinationPath(source), g_DestinationPaths[0] + "\\Dir\\Src\\x.bsg");
    std::vector<VLib::String> outputs{"kept"};
    // AppendDestinationPath adds to the vector, keeping what was in it.
    copy.AppendDestinationPath(source, outputs);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1], copy.GetDestinationPath(source));
    // MapToBackup swaps the destination root for g_BackupPath.
    EXPECT_EQ(copy.MapToBackup(outputs[1]), g_BackupPath + "\\Dir\\Src\\x.bsg");
    // CheckFile accepts the record although no such file was written.
    EXPECT_TRUE(copy.CheckFile(Record(source)));
}

}  // namespace
