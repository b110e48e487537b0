/*
 * Tests the FileUtils helpers, SplitString and MicroStopwatch. Wildcard and pattern-list matching,
 * the case helpers and JoinPath are checked on plain strings. Existence, read state, file times,
 * finding files and emptying folders are checked against a fresh temporary tree. The stopwatch
 * runs on a manual clock. Paths passed to the helpers are in the program's backslash form, built
 * by Sys from the tree's root. TearDown gives the owner full rights on the root again, so the tree
 * can be removed after tests that take them away.
 */
#include "pass/FileUtils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/TempDir.h"
#include "common/Unprivileged.h"
#include "platform/Errors.h"
#include "platform/ThreadMessages.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Tmp.Path().empty());
        m_Root = m_Tmp.Path();
    }
    // Whatever a test did to the root's permissions, its removal needs them.
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failure here from throwing out of TearDown.
        fs::permissions(m_Root, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The program's form of a path below the root.
    VLib::String Sys(const fs::path& relative = {}) const {
        // An empty relative path gives the root itself; each '/' then becomes '\\', so root /tmp/x
        // with Sub/File.txt gives \\tmp\\x\\Sub\\File.txt.
        std::string native = (relative.empty() ? m_Root : m_Root / relative).string();
        for (char& c : native) {
            if (c == '/') c = '\\';
        }
        return VLib::String(native);
    }
    void Write(const fs::path& relative, const std::string& content = "x") {
        // Missing parent folders are made first, so any depth can be written in one call.
        fs::create_directories((m_Root / relative).parent_path());
        std::ofstream(m_Root / relative) << content;
    }
    testutil::TempDir m_Tmp{"vo_fileutils"};
    fs::path m_Root;
};

// One row of a match table; "shows" names the rule the row checks and is printed when the row
// fails.
struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
    const char* shows;
};

// '*' and '?' act as wildcards, and letters must match in case. A piece before the first star must
// begin the name, and a piece after the last star must end it.
TEST(WildcardMatch, FollowsTheConvertersRule) {
    const MatchCase cases[] = {
        {"*.dae", "model.dae", true, "suffix pattern"},
        {"*.dae", "model.DAE", false, "case-sensitive"},
        {"*.dae", "dae", false, "too short for the dot"},
        {"*.dae", "xdae", true, "the name's first character takes no part from the back"},
        {"_test*", "_testdata", true, "prefix pattern"},
        {"_test*", "\\_test\\a.dae", false, "prefix must start the name"},
        {"_test*", "_tes", false, "name shorter than the prefix"},
        {"*[*]*", "tex[old]", true, "both brackets"},
        {"*[*]*", "a]b[c", true, "middle pieces in any order"},
        {"*[*]*", "tex[old", false, "one bracket only"},
        {"model.dae", "model.dae", true, "no star, equal"},
        {"model.dae", "model.daex", false, "no star, longer name"},
        {"m?del.dae", "model.dae", true, "question mark in front"},
        {"*.t?a", "stone.tga", true, "question mark at the back"},
        {"*max_defines.fxh", "a_max_defines.fxh", true, "long suffix"},
        {"*", "anything", true, "lone star"},
        {"", "", true, "empty pattern, empty name"},
        {"", "a", false, "empty pattern, non-empty name"},
        {"a*b*c", "axxbyyc", true, "front, middle and back"},
        {"a*b*c", "axxyyc", false, "missing middle piece"},
    };
    // Each row is checked on its own, so one failing row does not hide the others.
    for (const MatchCase& c : cases) {
        EXPECT_EQ(FileUtils::WildcardMatch(c.pattern, c.name), c.matches)
            << c.shows << ": pattern " << c.pattern << " name " << c.name;
    }
}

// MatchesPatternList takes the name first and the ';'-separated list second, the reverse of
// WildcardMatch, and is true when any piece matches.
TEST(MatchesPatternList, TriesEachPiece) {
    const MatchCase cases[] = {
        {"_test*;*[*]*", "[old]", true, "second piece"},
        {"_test*;*[*]*", "_testdata", true, "first piece"},
        {"_test*;*[*]*", "\\_test\\a.dae", false, "no piece"},
        {"_test*;*[*]*", "textures", false, "plain folder"},
        {"", "a.dae", false, "empty list"},
        {"*.tmp;", "", true, "a trailing empty piece matches the empty name"},
        {"*.tmp;", "a.bak", false, "a trailing empty piece matches no other name"},
        {"*.blend;*max_defines.fxh;*.TMP;*.tmp;*.max;*.bak;*.old", "scene.TMP", true, "upper form"},
        {"*.blend;*max_defines.fxh;*.TMP;*.tmp;*.max;*.bak;*.old", "scene.Tmp", false, "mixed case"},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(FileUtils::MatchesPatternList(c.name, c.pattern), c.matches)
            << c.shows << ": list " << c.pattern << " name " << c.name;
    }
}

// Every character of the delimiter string splits the text. Neighbouring delimiters, or one at the
// end, give empty pieces, and empty text gives one empty piece.
TEST(SplitString, AppendsEveryPiece) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<VLib::String> pieces;
    };
    const Case cases[] = {
        {".tga,.png", ",", {".tga", ".png"}}, {"a,,b", ",", {"a", "", "b"}}, {"a,", ",", {"a", ""}}, {"", ",", {""}},
        {"a;b,c", ",;", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        std::vector<VLib::String> list;
        SplitString(c.text, list, c.delimiters);
        EXPECT_EQ(list, c.pieces) << c.text;
    }
    // The list is filled beforehand to show that new pieces go after the old ones.
    std::vector<VLib::String> list{"kept"};
    SplitString("x", list, ",");
    EXPECT_EQ(list, (std::vector<VLib::String>{"kept", "x"})) << "the list is not emptied first";
}

TEST(CaseHelpers, ChangeAsciiOnlyAndFindWithoutCase) {
    // Only ASCII letters change case; the two UTF-8 bytes of the non-ASCII letter in the next line
    // pass unchanged.
    EXPECT_EQ(FileUtils::ToLower("C:\\Src\\Model.DAE"), "c:\\src\\model.dae");
    EXPECT_EQ(FileUtils::ToUpper("a\xc3\xa4z"), "A\xc3\xa4Z");
    // The literal "Textures\\Stone" holds one backslash, so "Stone" begins at index 9 and is found
    // despite its case.
    EXPECT_EQ(FileUtils::FindNoCase("Textures\\Stone", "STONE"), 9u);
    // A needle longer than the text gives npos, and an empty needle is found at 0.
    EXPECT_EQ(FileUtils::FindNoCase("ab", "abc"), VLib::String::npos);
    EXPECT_EQ(FileUtils::FindNoCase("ab", ""), 0u);
    // FindLastNoCase gives the last match, here the lower-case x at index 3; an empty needle is
    // found at the text's length.
    EXPECT_EQ(FileUtils::FindLastNoCase("aXbxc", "x"), 3u);
    EXPECT_EQ(FileUtils::FindLastNoCase("abc", ""), 3u);
}

TEST(JoinPath, AddsOneBackslash) {
    // No backslash is doubled when the first part already ends in one, and an empty part returns
    // the other part unchanged.
    EXPECT_EQ(FileUtils::JoinPath("a", "b"), "a\\b");
    EXPECT_EQ(FileUtils::JoinPath("a\\", "b"), "a\\b");
    EXPECT_EQ(FileUtils::JoinPath("", "b"), "b");
    EXPECT_EQ(FileUtils::JoinPath("a", ""), "a");
}

using FileExistsTest = TempTree;

TEST_F(FileExistsTest, CountsOnlyReadableRegularFiles) {
    Write("Sub/File.txt");
    fs::create_directories(m_Root / "[PROJECT_KA]");
    Write("locked.txt");
    fs::permissions(m_Root / "locked.txt", fs::perms::none);

    EXPECT_TRUE(FileUtils::FileExists(Sys("Sub/File.txt")));
    // The file is still found when the whole path is lower-cased.
    EXPECT_TRUE(FileUtils::FileExists(FileUtils::ToLower(Sys()) + "\\sub\\file.txt"))
        << "a lower-cased path still finds the file";
    EXPECT_FALSE(FileUtils::FileExists(Sys("Sub"))) << "a folder";
    // A folder is never a file, even one whose name is bracketed like the others tested.
    EXPECT_FALSE(FileUtils::FileExists(Sys("[PROJECT_KA]"))) << "a folder named like a marker";
    EXPECT_FALSE(FileUtils::FileExists(Sys("missing.txt")));
    if (geteuid() != 0) {
        EXPECT_FALSE(FileUtils::FileExists(Sys("locked.txt"))) << "no read permission";
    }
}

TEST_F(FileExistsTest, AFileStillBeingWrittenDoesNotCountYet) {
    Write("growing.dae");
    {
        // The stream stays open until the block ends, and while it is open the file counts as not
        // yet there.
        std::ofstream writer(m_Root / "growing.dae", std::ios::app);
        writer << "more";
        writer.flush();
        EXPECT_FALSE(FileUtils::FileExists(Sys("growing.dae")));
    }
    // Once the writer is closed, the same file counts.
    EXPECT_TRUE(FileUtils::FileExists(Sys("growing.dae")));
}

TEST_F(FileExistsTest, ReadStateTellsAFileThatIsGoneFromOneThatCannotBeRead) {
    using FileUtils::ReadState;
    Write("File.txt");
    fs::create_directories(m_Root / "Sub");
    struct Case {
        const char* what;
        VLib::String path;
        uint32_t openError;  // what a failed opening for reading said
        ReadState state;
    };
    // The table shows that the state depends on the path as well as on the error code. Access
    // denied gives kGone for a folder but kUnreadable for a file, and a sharing violation counts
    // as gone because the file is still being written.
    const Case cases[] = {
        {"missing", Sys("missing.txt"), plat::kErrorFileNotFound, ReadState::kGone},
        {"below a missing folder", Sys("none/missing.txt"), plat::kErrorPathNotFound, ReadState::kGone},
        {"a folder", Sys("Sub"), plat::kErrorAccessDenied, ReadState::kGone},
        {"held open for writing", Sys("File.txt"), plat::kErrorSharingViolation, ReadState::kGone},
        {"refused", Sys("File.txt"), plat::kErrorAccessDenied, ReadState::kUnreadable},
        {"a failing device", Sys("File.txt"), plat::kErrorReadFault, ReadState::kUnreadable},
        {"a name too long to exist", Sys(std::string(300, 'n') + ".gz"), plat::kErrorFilenameExcedRange,
         ReadState::kGone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUtils::ReadStateAfterFailedOpen(c.path, c.openError), c.state) << c.what;
    }

    // The reason starts at 99 so that the test can see it being overwritten: each kGone result
    // here sets it to 0.
    uint32_t reason = 99;
    EXPECT_EQ(FileUtils::GetReadState(Sys("File.txt"), &reason), ReadState::kReadable);
    EXPECT_EQ(FileUtils::GetReadState(Sys("Sub"), &reason), ReadState::kGone);
    EXPECT_EQ(reason, 0u);
    EXPECT_EQ(FileUtils::GetReadState(Sys("missing.txt"), &reason), ReadState::kGone);
    // GetReadState leaves the error of its failed opening as the last error for the caller to
    // read.
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound) << "the last error stays the opening's";
    {
        std::ofstream writer(m_Root / "File.txt", std::ios::app);
        writer << "more";
        writer.flush();
        // The reason argument is optional, and is left out here.
        EXPECT_EQ(FileUtils::GetReadState(Sys("File.txt")), ReadState::kGone) << "still being written";
    }
    if (geteuid() != 0) {
        Write("locked.txt");
        fs::permissions(m_Root / "locked.txt", fs::perms::none);
        EXPECT_EQ(FileUtils::GetReadState(Sys("locked.txt"), &reason), ReadState::kUnreadable);
        EXPECT_EQ(reason, plat::kErrorAccessDenied);
    }
    // The system refuses a name longer than a file may have; no such file can be there.
    EXPECT_EQ(FileUtils::GetReadState(Sys(std::string(256, 'n') + ".gz"), &reason), ReadState::kGone);
    EXPECT_EQ(reason, 0u);
}

TEST_F(FileExistsTest, ReadStateCannotTellBehindAFolderThatMayNotBeSearched) {
    using FileUtils::ReadState;
    Write("Closed/inside.txt");
    Write("Open/refused.txt");
    // The root and Open may be searched by others, so the unprivileged user reaches Open and
    // Closed. Closed, with no permissions, cannot be searched.
    fs::permissions(m_Root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m_Root / "Open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m_Root / "Open/refused.txt", fs::perms::none);
    fs::permissions(m_Root / "Closed", fs::perms::none);
    // Declared before nobody, so it is destroyed after it, and permissions are restored only once
    // the test acts as itself again.
    struct Reopen {
        fs::path folder;
        ~Reopen() { fs::permissions(folder, fs::perms::owner_all); }
    } reopen{m_Root / "Closed"};  // for the tree's removal, after the test acts as itself again
    testutil::Unprivileged nobody;
    // Without a way to act as another user, the refused cases cannot be built.
    if (!nobody.Active()) GTEST_SKIP() << "root could not act as nobody here";

    struct Case {
        const char* what;
        const char* path;
        ReadState state;
    };
    // Behind Closed a file cannot be told from a missing one, so both give kUnknown; the folder
    // Closed itself is still kGone.
    const Case cases[] = {
        {"a file there in a folder that may not be searched", "Closed/inside.txt", ReadState::kUnknown},
        {"a file gone from such a folder", "Closed/missing.txt", ReadState::kUnknown},
        {"a refused file in a folder that may be searched", "Open/refused.txt", ReadState::kUnreadable},
        {"a file gone from such a folder", "Open/missing.txt", ReadState::kGone},
        {"the folder that may not be searched", "Closed", ReadState::kGone},
    };
    for (const Case& c : cases) {
        uint32_t reason = 99;
        EXPECT_EQ(FileUtils::GetReadState(Sys(c.path), &reason), c.state) << c.what;
        // The reason is 0 for kGone and access denied for every other state.
        EXPECT_EQ(reason, c.state == ReadState::kGone ? 0u : plat::kErrorAccessDenied) << c.what;
        // Given the same access-denied error, ReadStateAfterFailedOpen agrees with GetReadState in
        // every row.
        EXPECT_EQ(FileUtils::ReadStateAfterFailedOpen(Sys(c.path), plat::kErrorAccessDenied), c.state) << c.what;
    }
}

using FileTimesTest = TempTree;

TEST_F(FileTimesTest, CopyFileTimesGivesTheSourcesTimes) {
    Write("src.txt");
    Write("dst.txt");
    FileUtils::FileTimes set;
    // The three times differ by one and by two seconds, at the 10,000,000 units per second used in
    // the next test.
    set.creation.value = 130000000000000000ull;
    set.lastAccess.value = 130000000010000000ull;
    set.lastWrite.value = 130000000020000000ull;
    ASSERT_TRUE(FileUtils::SetFileTimes(Sys("src.txt"), set));

    FileUtils::FileTimes before;
    ASSERT_TRUE(FileUtils::GetFileTimes(Sys("dst.txt"), before));
    EXPECT_FALSE(FileUtils::CopyFileTimes("", Sys("dst.txt")));
    EXPECT_FALSE(FileUtils::CopyFileTimes(Sys("src.txt"), ""));
    FileUtils::FileTimes unchanged;
    ASSERT_TRUE(FileUtils::GetFileTimes(Sys("dst.txt"), unchanged));
    EXPECT_EQ(unchanged, before) << "an empty path touches nothing";

    ASSERT_TRUE(FileUtils::CopyFileTimes(Sys("src.txt"), Sys("dst.txt")));
    FileUtils::FileTimes copied;
    ASSERT_TRUE(FileUtils::GetFileTimes(Sys("dst.txt"), copied));
    // All three times are copied exactly, last access included.
    EXPECT_EQ(copied, set);

    // A missing source or destination fails the copy.
    EXPECT_FALSE(FileUtils::CopyFileTimes(Sys("missing.txt"), Sys("dst.txt")));
    EXPECT_FALSE(FileUtils::CopyFileTimes(Sys("src.txt"), Sys("missing.txt")));
    fs::create_directories(m_Root / "folder");
    // GetFileTimes refuses a folder.
    EXPECT_FALSE(FileUtils::GetFileTimes(Sys("folder"), copied)) << "folders have no file times here";
}

TEST_F(FileTimesTest, IsNotOlderComparesTheLaterOfCreationAndWrite) {
    Write("a.txt");
    Write("b.txt");
    // Times in seconds after a fixed day in 2012.
    auto set = [&](const char* name, uint64_t creation, uint64_t write) {
        // The arguments are seconds, scaled to units and added to a fixed base; the last-access
        // time is set equal to the write time.
        constexpr uint64_t kBase = 130000000000000000ull, kSecond = 10000000ull;
        FileUtils::FileTimes t;
        t.creation.value = kBase + creation * kSecond;
        t.lastAccess.value = kBase + write * kSecond;
        t.lastWrite.value = kBase + write * kSecond;
        ASSERT_TRUE(FileUtils::SetFileTimes(Sys(name), t));
    };
    set("a.txt", 200, 100);
    set("b.txt", 100, 150);
    // The arguments are a name and its folder for each file. 200 against 150 gives true, and the
    // swapped call below gives false.
    EXPECT_TRUE(FileUtils::IsNotOlder("a.txt", Sys(), "b.txt", Sys())) << "a's creation is later";
    EXPECT_FALSE(FileUtils::IsNotOlder("b.txt", Sys(), "a.txt", Sys()));
    set("b.txt", 100, 200);
    EXPECT_TRUE(FileUtils::IsNotOlder("b.txt", Sys(), "a.txt", Sys())) << "equal counts as not older";
    // When either file is missing the answer is true.
    EXPECT_TRUE(FileUtils::IsNotOlder("missing.txt", Sys(), "a.txt", Sys()));
    EXPECT_TRUE(FileUtils::IsNotOlder("a.txt", Sys(), "missing.txt", Sys()));
}

using FindFilesTest = TempTree;

TEST_F(FindFilesTest, FindsFilesAndFoldersWithoutRegardToCase) {
    Write("Game/OrvaneClient.EXE");
    fs::create_directories(m_Root / "Game/KA_tools.exe");
    FileUtils::FindRecord found;
    // The folder and the pattern are matched without regard to case, and found.name carries the
    // name as it is on disk.
    EXPECT_TRUE(FileUtils::FindFiles(Sys("Game") + "\\Orvane*.exe", found));
    EXPECT_EQ(found.name, "OrvaneClient.EXE");
    EXPECT_TRUE(FileUtils::FindFiles(FileUtils::ToLower(Sys("Game")) + "\\orvane*.exe", found));
    // A folder matching the pattern is found as well, with isDirectory set.
    EXPECT_TRUE(FileUtils::FindFiles(Sys("Game") + "\\KA*.exe", found)) << "a folder counts too";
    EXPECT_TRUE(found.isDirectory);
    EXPECT_FALSE(FileUtils::FindFiles(Sys("Game") + "\\Ulmar*.exe", found));
    // A pattern in a missing folder finds nothing and fails.
    EXPECT_FALSE(FileUtils::FindFiles(Sys("Missing") + "\\*.exe", found));
}

using DeleteDirectoryContentsTest = TempTree;

TEST_F(DeleteDirectoryContentsTest, EmptiesTheTreeAndKeepsTheFolder) {
    Write("out/a.vmf");
    Write("out/Sub/b.vmf");
    Write("out/Sub/Deeper/c.jcs");
    // Files and sub-folders go at every depth, while the folder itself stays.
    FileUtils::DeleteDirectoryContents(Sys("out"));
    EXPECT_TRUE(fs::is_directory(m_Root / "out"));
    EXPECT_TRUE(fs::is_empty(m_Root / "out"));

    FileUtils::DeleteDirectoryContents(Sys("missing"));  // nothing to list, nothing happens
    EXPECT_FALSE(fs::exists(m_Root / "missing"));
}

TEST_F(DeleteDirectoryContentsTest, RemovesLinksWithoutFollowingThem) {
    Write("outside/keep.txt");
    Write("outside/Sub/keep2.txt");
    Write("out/a.vmf");
    // One link to a folder and one to a file point outside the emptied folder.
    fs::create_directory_symlink(m_Root / "outside", m_Root / "out/linkdir");
    fs::create_symlink(m_Root / "outside/keep.txt", m_Root / "out/linkfile");

    // Links are removed as links: what they point to, and the sub-folders below it, stay.
    FileUtils::DeleteDirectoryContents(Sys("out"));
    EXPECT_TRUE(fs::is_empty(m_Root / "out"));
    EXPECT_TRUE(fs::exists(m_Root / "outside/keep.txt"));
    EXPECT_TRUE(fs::exists(m_Root / "outside/Sub/keep2.txt"));
}

class MicroStopwatchTest : public ::testing::Test {
protected:
    // Each test runs on the manual clock, which TearDown clears so that it does not outlive
    // m_Clock.
    void SetUp() override { plat::SetClock(&m_Clock); }
    void TearDown() override { plat::SetClock(nullptr); }
    plat::ManualClock m_Clock;
};

// The watch reads 0 before it starts and 0 right after it. It reads 1500 after 1500 microseconds,
// and is stopped at 2000. It still reads 2000 after 7000 more, and a restart brings it back to 0.
TEST_F(MicroStopwatchTest, CountsMicrosecondsOfTheProcessClock) {
    MicroStopwatch watch;
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.GetElapsed(), 0);
    watch.Start();
    EXPECT_EQ(watch.GetElapsed(), 0) << "read twice within the same microsecond";
    m_Clock.AdvanceMicroseconds(1500);
    EXPECT_EQ(watch.GetElapsed(), 1500);
    m_Clock.AdvanceMicroseconds(500);
    watch.Stop();
    m_Clock.AdvanceMicroseconds(7000);
    EXPECT_EQ(watch.GetElapsed(), 2000) << "a stopped watch keeps its time";
    watch.Start();
    EXPECT_EQ(watch.GetElapsed(), 0) << "a restart counts from now";
}

}  // namespace
