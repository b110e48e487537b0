/*
 * Tests Startup's steps from the command line to an open log. The steps cover argument
 * normalisation and the argument count check. They derive the watch, backup and destination
 * globals and refuse folders that meet the source, through links as well. They check that the
 * folders exist, detect the project with a KA fallback, search for the tool folders and check
 * whether creation times can be kept. Last, Run is tested, which prints the banner and opens the
 * log only after every check has passed. The fixture resets the globals Startup writes, sends
 * std::cout to a string buffer and makes a temporary tree the current folder, so relative
 * arguments resolve inside it. TearDown undoes both the redirection and the folder change.
 */
#include "Startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "ConsoleLog.h"
#include "common/ConverterTree.h"
#include "common/TempDir.h"
#include "pass/FileUtils.h"
#include "Globals.h"

namespace fs = std::filesystem;

namespace {

using testutil::SystemPath;

// Resets the configuration, captures std::cout and gives each test a temporary tree that is also
// its current folder.
class StartupTest : public ::testing::Test {
protected:
    // The globals outlive each test in the process, so every one that Startup writes is reset
    // before the test runs.
    void SetUp() override {
        g_WatchPath.clear();
        g_BackupPath.clear();
        g_DestinationPaths = {};
        g_ToolPaths = {};
        g_ProjectCode = kProjectUnknown;
        g_CreationTimesKept = {true, true};
        g_TeeAtLineStart = true;
        ASSERT_FALSE(m_Tmp.Path().empty());
        m_Root = m_Tmp.Path();
        // The current folder is saved for TearDown. Arguments such as "src" then resolve against
        // the temporary root.
        m_SavedCwd = fs::current_path();
        fs::current_path(m_Root);
        // rdbuf returns the previous buffer, which TearDown puts back. Otherwise later output
        // would go to this fixture's buffer after the fixture is destroyed.
        m_SavedCout = std::cout.rdbuf(&m_Console);
    }
    // Runs even after a failed ASSERT in the test body, so the redirection and folder change never
    // leak into later tests.
    void TearDown() override {
        std::cout.rdbuf(m_SavedCout);
        fs::current_path(m_SavedCwd);
    }
    std::string Console() const { return m_Console.str(); }
    std::string ReadLog() const { return testutil::ReadFile(m_Root / kLogFileName); }
    fs::path Dir(const std::string& relative) {
        fs::create_directories(m_Root / relative);
        return m_Root / relative;
    }
    // The pointers point into "folders", which lives for the whole call. DerivePaths gets only the
    // folder arguments, not a program name.
    bool Derive(std::vector<std::string> folders) {
        std::vector<const char*> args;
        for (const std::string& f : folders) args.push_back(f.c_str());
        return Startup::DerivePaths(args);
    }

    testutil::TempDir m_Tmp{"vo_startup"};
    fs::path m_Root, m_SavedCwd;
    std::stringbuf m_Console;
    std::streambuf* m_SavedCout = nullptr;
};

TEST(NormalizeArgumentPath, LowerCasesThenNormalises) {
    struct Case {
        const char* argument;
        const char* path;
    };
    // Case is lowered and slashes become backslashes. A trailing separator is dropped, so "C:\\"
    // becomes "c:", and doubled backslashes collapse in a single pass. An empty argument stays
    // empty.
    const Case cases[] = {
        {"C:\\Src\\", "c:\\src"},
        {"/tmp/X/Src", "\\tmp\\x\\src"},
        {"/tmp/X/Src/", "\\tmp\\x\\src"},
        {"D:\\\\Data\\\\Meshes", "d:\\data\\meshes"},
        {"a\\\\\\b", "a\\\\b"},  // three backslashes become two: one pass
        {"C:\\", "c:"},
        {"Relative/Folder", "relative\\folder"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Startup::NormalizeArgumentPath(c.argument), c.path) << c.argument;
}

TEST_F(StartupTest, ArgumentCount) {
    // The count includes the program name, so only 3 or 4 (a source and one or two destinations)
    // are accepted. Each refusal prints the usage text.
    for (int argc : {1, 2, 5}) {
        m_Console.str("");
        EXPECT_FALSE(Startup::CheckArgumentCount(argc)) << argc;
        EXPECT_EQ(Console(),
                  "\nError pls specify a directory tree to watch/monitor and destination folder!\n"
                  "VoConverter.exe [src folder] [dest folder] [[dest folder 2]]\n");
    }
    m_Console.str("");
    EXPECT_TRUE(Startup::CheckArgumentCount(3));
    EXPECT_TRUE(Startup::CheckArgumentCount(4));
    EXPECT_EQ(Console(), "");
}

TEST_F(StartupTest, DerivesTheConfiguration) {
    // The backup folder is the normalised watch path followed by "_converter_backup", and
    // destinations are normalised the same way: "/Out/One/" becomes "\\out\\one".
    ASSERT_TRUE(Derive({"C:\\Game\\Src\\", "/Out/One/", "D:\\Out2"}));
    EXPECT_EQ(g_WatchPath, "c:\\game\\src");
    EXPECT_EQ(g_BackupPath, "c:\\game\\src_converter_backup");
    EXPECT_EQ(g_DestinationPaths[0], "\\out\\one");
    EXPECT_EQ(g_DestinationPaths[1], "d:\\out2");

    ASSERT_TRUE(Derive({"c:\\src", "d:\\out"}));
    EXPECT_EQ(g_DestinationPaths[1], "") << "one destination leaves entry 1 empty";
    EXPECT_TRUE(Derive({"c:\\src", "d:\\out", "D:\\Out\\"})) << "two equal destinations are allowed";
    // Containment is judged by whole folder names, so "c:\\srcx" is not inside "c:\\src" and the
    // backup sibling is accepted as a destination.
    EXPECT_TRUE(Derive({"c:\\src", "c:\\srcx"})) << "a sibling sharing the name's start";
    EXPECT_TRUE(Derive({"c:\\src", "c:\\src_converter_backup"}));
    EXPECT_EQ(Console(), "");
}

TEST_F(StartupTest, RefusesDestinationsThatMeetTheSource) {
    struct Case {
        std::vector<std::string> folders;
        const char* message;
    };
    const std::string cwd = m_Root.string();
    // Folders are compared after normalising and resolving against the current folder. So "src"
    // equals the current folder plus "/Src", and "./out/../src/x" lands inside the watch folder.
    // The last row shows the reverse case: the watch folder inside a destination.
    const Case cases[] = {
        {{"C:\\Src\\", "c:\\src"}, "Error: Watch folder and destination folder 1 are the same!\n"},
        {{"c:\\src", "d:\\out", "C:/SRC"}, "Error: Watch folder and destination folder 2 are the same!\n"},
        {{"src", cwd + "/Src"}, "Error: Watch folder and destination folder 1 are the same!\n"},
        {{"c:\\src", "c:\\src\\out"}, "Error: Destination folder 1 lies inside the watch folder!\n"},
        {{"c:\\src", "d:\\out", "C:\\Src\\Deep\\Out"}, "Error: Destination folder 2 lies inside the watch folder!\n"},
        {{"src", "src/out"}, "Error: Destination folder 1 lies inside the watch folder!\n"},
        {{"src", "./out/../src/x"}, "Error: Destination folder 1 lies inside the watch folder!\n"},
        {{"c:\\out\\src", "c:\\out"}, "Error: Watch folder lies inside destination folder 1!\n"},
    };
    for (const Case& c : cases) {
        m_Console.str("");
        EXPECT_FALSE(Derive(c.folders)) << c.folders[1];
        EXPECT_EQ(Console(), c.message) << c.folders[1];
    }
}

// The suffix goes on the resolved folder. "." run from Game/Src gives game\\src_converter_backup,
// and "Src/.." from Game gives game_converter_backup, never a name built from the dots.
TEST_F(StartupTest, TheBackupFolderLiesBesideTheSourceAsNamed) {
    Dir("Game/Src");
    const std::string cwd = m_Root.string();
    struct Case {
        std::string source;
        fs::path current;
        VLib::String backup;  // program form; empty: the source's own form followed by the suffix
    };
    const Case cases[] = {
        {"Game/Src", m_Root, VLib::String()},
        {".", m_Root / "Game/Src", SystemPath(m_Root / "game/src_converter_backup")},
        {"Src/.", m_Root / "Game", SystemPath(m_Root / "game/src_converter_backup")},
        {"Src/..", m_Root / "Game", SystemPath(m_Root / "game_converter_backup")},
    };
    for (const Case& c : cases) {
        // Each case sets its own current folder. The root is put back after the loop.
        fs::current_path(c.current);
        ASSERT_TRUE(Derive({c.source, cwd + "/Out"})) << c.source << Console();
        const VLib::String expected =
            c.backup.empty() ? g_WatchPath + "_converter_backup" : FileUtils::ToLower(c.backup);
        EXPECT_EQ(g_BackupPath, expected) << c.source;
        EXPECT_FALSE(Startup::IsInsideFolder(g_BackupPath, g_WatchPath)) << c.source;
    }
    fs::current_path(m_Root);
}

// The links are resolved before comparing. Dst leads into Src, and Same is Src itself.
// Src_converter_backup leads into Src, so the derived backup folder falls inside the watch folder,
// and the message names it as spelt.
TEST_F(StartupTest, RefusesFoldersThatMeetTheSourceThroughLinks) {
    Dir("Src/Inner");
    Dir("Elsewhere");
    fs::create_directory_symlink(m_Root / "Src/Inner", m_Root / "Dst");
    fs::create_directory_symlink(m_Root / "Src", m_Root / "Same");
    fs::create_directory_symlink(m_Root / "Src/Inner", m_Root / "Src_converter_backup");
    struct Case {
        std::vector<std::string> folders;
        const char* message;
    };
    const Case cases[] = {
        {{"Src", "Dst"}, "Error: Destination folder 1 lies inside the watch folder!\n"},
        {{"Src", "Same"}, "Error: Watch folder and destination folder 1 are the same!\n"},
        {{"Src", "Elsewhere"}, "Error: Backup folder 'Src_converter_backup' lies inside the watch folder!\n"},
    };
    for (const Case& c : cases) {
        m_Console.str("");
        EXPECT_FALSE(Derive(c.folders)) << c.folders[1];
        EXPECT_EQ(Console(), c.message) << c.folders[1];
    }
}

TEST_F(StartupTest, ChecksTheFolders) {
    Dir("Src");
    Dir("Out");
    Dir("Out2");
    std::ofstream(m_Root / "file.txt") << "x";
    struct Case {
        std::vector<std::string> folders;
        const char* message;
    };
    // The watch folder is checked first, then each destination in turn, and only the first failure
    // is printed. In the last row, "OUT" and "out2" are still found although the folders are spelt
    // "Out" and "Out2".
    const Case cases[] = {
        {{"Missing", "Out"}, "Error: Watch folder doesn't exist!\n"},
        {{"file.txt", "Out"}, "Error: Watch name is not a valid folder!\n"},
        {{"Src", "Missing"}, "Error: Destination 1 folder doesn't exist!\n"},
        {{"Src", "file.txt"}, "Error: Destination 1 name is not a valid folder!\n"},
        {{"Src", "Out", "Missing"}, "Error: Destination 2 folder doesn't exist!\n"},
        {{"Src", "Out", "file.txt"}, "Error: Destination 2 name is not a valid folder!\n"},
        {{"Missing", "Missing2"}, "Error: Watch folder doesn't exist!\n"},  // the first failure only
        {{SystemPath(m_Root / "Src").c_str(), "OUT", "out2"}, ""},
    };
    for (const Case& c : cases) {
        m_Console.str("");
        g_DestinationPaths = {};
        ASSERT_TRUE(Derive(c.folders));
        // An empty expected message means the check must pass.
        EXPECT_EQ(Startup::CheckFolders(), *c.message == '\0') << c.folders[0] << " " << c.folders[1];
        EXPECT_EQ(Console(), c.message);
    }
}

TEST_F(StartupTest, ProjectLineOrFallback) {
    Dir("src");
    Dir("out");
    // "src" has no marker and its path no project word, so detection falls back to KA with a
    // warning instead of the detection line.
    ASSERT_TRUE(Derive({"src", "out"}));
    Startup::DetectProject();
    EXPECT_EQ(g_ProjectCode, kProjectKA);
    EXPECT_EQ(Console(), "WARNING - unable to determine current project, falling back to KA mode!\n")
        << "the fallback prints no detection line";

    // An empty marker file is enough: after it is added, the same folders give KC.
    std::ofstream(m_Root / "src/[PROJECT_KC]") << "";
    m_Console.str("");
    Startup::DetectProject();
    EXPECT_EQ(g_ProjectCode, kProjectKC);
    EXPECT_EQ(Console(), "INFO - Detected project 'KC'\n");

    ASSERT_TRUE(Derive({SystemPath(Dir("Orvane/Src")).c_str(), "out"}));
    m_Console.str("");
    Startup::DetectProject();
    EXPECT_EQ(Console(),
              "INFO - Detected project 'KD (are you sure?"
              "?)'\n");
}

// For each destination in order, the search looks for its data folder and expects
// internal_tools\\anarkexport below it.
TEST_F(StartupTest, ToolFolderBelowTheFirstDataFolder) {
    Dir("src");
    Dir("game1/Data/Assets");
    Dir("game2/data/assets");
    Dir("game2/data/internal_tools/AnarkExport");
    Dir("plain");
    const VLib::String src = SystemPath(m_Root / "src");

    // The first destination's data folder has no tool folder: error, and the search ends there.
    ASSERT_TRUE(Derive({src.c_str(), SystemPath(m_Root / "game1/data/assets").c_str(),
                        SystemPath(m_Root / "game2/data/assets").c_str()}));
    // game1's data folder exists but has no tool folder, so an error is printed and neither entry
    // is filled, not even game2's valid one.
    Startup::FindToolPaths();
    EXPECT_EQ(g_ToolPaths[0], "");
    EXPECT_EQ(g_ToolPaths[1], "");
    EXPECT_EQ(
        Console(),
        "ERROR - tool path '" + (m_Root / "game1/Data").string() + "/internal_tools/anarkexport/' is not valid\n");

    // A destination without a data folder passes the search on.
    m_Console.str("");
    g_ToolPaths = {};
    // "plain" has no data folder, so only entry 1 is filled, with the tool path built from game2's
    // data folder as spelt on disk.
    ASSERT_TRUE(
        Derive({src.c_str(), SystemPath(m_Root / "plain").c_str(), SystemPath(m_Root / "game2/data/assets").c_str()}));
    Startup::FindToolPaths();
    EXPECT_EQ(g_ToolPaths[0], "");
    EXPECT_EQ(g_ToolPaths[1], SystemPath(m_Root / "game2/data") + "\\internal_tools\\anarkexport\\");
    EXPECT_EQ(Console(), "");

    // "\data" that names no existing folder passes it on as well.
    g_ToolPaths = {};
    // "datastore" only begins with "data", so it names no data folder and nothing is printed.
    ASSERT_TRUE(Derive({src.c_str(), SystemPath(m_Root / "datastore").c_str()}));
    Startup::FindToolPaths();
    EXPECT_EQ(g_ToolPaths[0], "");
    EXPECT_EQ(Console(), "");
}

// A destination whose file system keeps no user attributes (here /proc) is named once and turns
// the creation-time comparison off; an ordinary one leaves it on and prints nothing.
TEST_F(StartupTest, DestinationsThatCannotKeepCreationTimesAreNamed) {
    // An ordinary folder keeps creation times, and the empty second entry is not reported.
    g_DestinationPaths = {SystemPath(Dir("out")), ""};
    Startup::CheckCreationTimes();
    EXPECT_TRUE(g_CreationTimesKept[0]);
    EXPECT_EQ(Console(), "");

    // Only entry 1, "\\proc", is turned off and named.
    g_DestinationPaths = {SystemPath(Dir("out")), "\\proc"};
    Startup::CheckCreationTimes();
    EXPECT_TRUE(g_CreationTimesKept[0]) << "only the destination that cannot keep them";
    EXPECT_FALSE(g_CreationTimesKept[1]);
    EXPECT_EQ(Console(),
              "WARNING - creation times cannot be kept in '/proc': outputs count as up to date by "
              "their last-write time alone\n");
    g_CreationTimesKept = {true, true};
}

TEST_F(StartupTest, RunPrintsChecksAndOpensTheLogAfterwards) {
    Dir("Src");
    Dir("Out");
    std::ofstream(m_Root / "Src/[PROJECT_KB]") << "";
    const std::string src = (m_Root / "Src").string(), out = (m_Root / "Out").string();
    const char* argv[] = {"voconverter", src.c_str(), out.c_str()};
    {
        // The braces end the log's lifetime before the file is read below.
        ConsoleLog log;
        ASSERT_TRUE(Startup::Run(3, argv, log));
        ASSERT_TRUE(log.IsOpen());
    }
    const std::string banner = std::string(Startup::BannerLine());
    // The banner holds the version, the header version and a build stamp: a month abbreviation, a
    // space-padded day, the year and the time.
    EXPECT_TRUE(std::regex_match(
        banner,
        std::regex(
            R"(--VoConverter 0\.7\.700--    HeaderVersion<4>   <[A-Z][a-z]{2} [ 0-9]\d \d{4}  \d\d:\d\d:\d\d>\n)")))
        << banner;
    const std::string dashes(69, '-');
    // The console shows the banner framed by 69 dashes, then the project line, then the banner
    // again as the log opens.
    EXPECT_EQ(Console(), dashes + "\n" + banner + dashes + "\nINFO - Detected project 'KB'\n" + banner);
    // The banner line opens the log; the project line, printed before the log opened, follows it
    // there: the log records the whole run once its checks have passed.
    const std::string stamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}: )";
    const std::string log = ReadLog();
    EXPECT_TRUE(std::regex_match(
        log, std::regex(stamp + "--VoConverter 0\\.7\\.700--[^\n]*\n" + stamp + "INFO - Detected project 'KB'\n")))
        << log;
    // The stamp's times hold colons but never ": ", so the first ": " ends the first stamp, and
    // what follows must be the banner.
    EXPECT_EQ(log.substr(log.find(": ") + 2, banner.size()), banner);
    EXPECT_EQ(g_WatchPath, SystemPath(m_Root / "Src"));
}

TEST_F(StartupTest, RunStopsAtTheFirstFailedCheckWithoutALog) {
    const char* argv[] = {"voconverter", "missing", "out"};
    ConsoleLog log;
    // The missing watch folder fails the folder check. Run returns false before the log opens, so
    // no log file appears in the current folder.
    EXPECT_FALSE(Startup::Run(3, argv, log));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(fs::exists(m_Root / kLogFileName));
    // Searched for rather than compared whole, since other lines may come before the error.
    EXPECT_NE(Console().find("Error: Watch folder doesn't exist!\n"), std::string::npos);
}

}  // namespace
