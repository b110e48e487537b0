/*
 * Tests how DetectProjectCode picks a project code and what ProjectName returns for each code.
 * Each test builds folders and files below a temporary root and passes them in the program's path
 * form. The order of evidence is checked case by case: marker files in the watch folder beat words
 * of the watch path, and those words beat game executables in the destinations. The current
 * folder's words are tried with no destinations given.
 */
#include "ProjectDetection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Globals.h"
#include "common/ConverterTree.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary root, so folders and files made by one test never reach
// another.
class ProjectDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty temporary path would make every later path relative to the process's current
        // folder, so the test stops here instead.
        ASSERT_FALSE(m_Tmp.Path().empty());
        m_Root = m_Tmp.Path();
    }
    // The program's form (backslashes, lower-cased) of a folder below the root, created.
    VLib::String Folder(const std::string& relative) {
        fs::create_directories(m_Root / relative);
        return testutil::SystemPath(m_Root / relative);
    }
    // Creates the parent folders first, then a one-byte file. Marker files must be files: a folder
    // of the same name does not count.
    void Touch(const std::string& relative) {
        fs::create_directories((m_Root / relative).parent_path());
        std::ofstream(m_Root / relative) << "x";
    }
    // The default current folder holds no project word, so it decides nothing unless a test passes
    // its own.
    int32_t Detect(const VLib::String& watch, std::vector<VLib::String> destinations = {},
                   std::string_view currentFolder = "\\home\\user") {
        ProjectDetectionInput input;
        input.watchPath = watch;
        input.destinations = destinations;
        input.currentFolder = currentFolder;
        return DetectProjectCode(input);
    }
    testutil::TempDir m_Tmp{"vo_detect"};
    fs::path m_Root;
};

TEST_F(ProjectDetectionTest, MarkerFilesComeFirstInTheirOrder) {
    struct Case {
        std::vector<const char*> markers;
        int32_t code;
    };
    // The two-marker rows show that a fixed order among markers decides, not the order they were
    // written: KD with KB gives KB, and KC with KA gives KA.
    const Case cases[] = {
        {{"[PROJECT_KA]"}, kProjectKA},
        {{"[PROJECT_KB]"}, kProjectKB},
        {{"[PROJECT_KC]"}, kProjectKC},
        {{"[PROJECT_KD]"}, kProjectKD},
        {{"[PROJECT_KD]", "[PROJECT_KB]"}, kProjectKB},
        {{"[PROJECT_KC]", "[PROJECT_KA]"}, kProjectKA},
    };
    // Each case gets a fresh "srcN" folder, so markers from earlier cases never sit beside later
    // ones.
    int n = 0;
    for (const Case& c : cases) {
        const std::string src = "src" + std::to_string(n++);
        for (const char* marker : c.markers) Touch(src + "/" + marker);
        EXPECT_EQ(Detect(Folder(src)), c.code) << src;
    }
    // A marker beats the words of the path.
    Touch("orvane/Src/[PROJECT_KC]");
    // "orvane" alone would give KD by the path's words, but the KC marker wins.
    EXPECT_EQ(Detect(Folder("orvane/Src")), kProjectKC);
}

TEST_F(ProjectDetectionTest, AMarkerFolderDoesNotCount) {
    fs::create_directories(m_Root / "src/[PROJECT_KA]");
    EXPECT_EQ(Detect(Folder("src")), kProjectUnknown);
}

TEST_F(ProjectDetectionTest, WordsOfTheSourcePath) {
    struct Case {
        const char* folder;
        int32_t code;
    };
    // Matching ignores case and needs the word at the start of a path component. "KaGame" and
    // "kc_main" match, but "xka" does not.
    const Case cases[] = {
        {"KaGame/assets", kProjectKA},   {"kb/assets", kProjectKB}, {"kc_main/assets", kProjectKC},
        {"Orvane/assets", kProjectKD},   {"ka/kb", kProjectKA},  // the rules' order, not the position in the path
        {"xka/assets", kProjectUnknown},  // a word must start a component
    };
    for (const Case& c : cases) EXPECT_EQ(Detect(Folder(c.folder)), c.code) << c.folder;
}

TEST_F(ProjectDetectionTest, ExtensionFolders) {
    // "OXA_DLC_2" alone gives KD. Adding "oxa_dlc_vesk" gives KA, and names match whatever their
    // case. A file of that name gives nothing.
    fs::create_directories(m_Root / "a/Extensions/OXA_DLC_2");
    EXPECT_EQ(Detect(Folder("a")), kProjectKD);
    fs::create_directories(m_Root / "b/extensions/oxa_dlc_vesk");
    fs::create_directories(m_Root / "b/extensions/oxa_dlc_2");
    EXPECT_EQ(Detect(Folder("b")), kProjectKA);
    Touch("c/extensions/oxa_dlc_2");  // a file, not a folder
    EXPECT_EQ(Detect(Folder("c")), kProjectUnknown);
}

TEST_F(ProjectDetectionTest, GameExecutablesInTheDestinations) {
    struct Case {
        const char* executable;
        int32_t code;
    };
    const Case cases[] = {
        {"OrvaneClient.exe", kProjectKA}, {"KA_Game.exe", kProjectKA},  {"Ulmar.exe", kProjectKB},
        {"KB.exe", kProjectKB},           {"Drevan64.exe", kProjectKD}, {"KC.exe", kProjectKC},
        {"orvane.EXE", kProjectKA},  // the system's find ignores case
        {"Orvane.bin", kProjectUnknown},
    };
    // This source folder has no marker and no project word, so only the destinations can decide.
    const VLib::String src = Folder("src");
    int n = 0;
    for (const Case& c : cases) {
        // Each executable gets its own destination folder, so one case's file is never found by
        // the next.
        const std::string dest = "dest" + std::to_string(n++);
        Touch(dest + "/" + c.executable);
        EXPECT_EQ(Detect(src, {Folder(dest)}), c.code) << c.executable;
    }
    // For each destination in order, the first pattern that finds something.
    Touch("first/Ulmar.exe");
    Touch("first/KC.exe");
    Touch("second/KA.exe");
    // "first" holds both Ulmar.exe (KB) and KC.exe, and KB wins. An empty first destination passes
    // the search on to the second, which gives KA.
    EXPECT_EQ(Detect(src, {Folder("first"), Folder("second")}), kProjectKB);
    EXPECT_EQ(Detect(src, {Folder("empty"), Folder("second")}), kProjectKA);
    // The source path's words come before the executables.
    EXPECT_EQ(Detect(Folder("orvane/assets"), {Folder("second")}), kProjectKD);
}

TEST_F(ProjectDetectionTest, WordsOfTheCurrentFolder) {
    const VLib::String src = Folder("src");
    struct Case {
        std::string current;
        int32_t code;
    };
    // The length limit is 260 characters: a backslash, 257 x's and "\\ka" make 261 characters and
    // are ignored, while 256 x's make exactly 260 and give KA.
    const Case cases[] = {
        {"\\home\\KA_work", kProjectKA},
        {"\\home\\kb", kProjectKB},
        {"\\home\\kc\\tools", kProjectKC},
        {"\\Projects\\Orvane", kProjectKD},
        {"\\home\\user", kProjectUnknown},
        {"", kProjectUnknown},
        {"\\" + std::string(257, 'x') + "\\ka", kProjectUnknown},  // 261 characters
        {"\\" + std::string(256, 'x') + "\\ka", kProjectKA},  // exactly 260
    };
    for (const Case& c : cases) EXPECT_EQ(Detect(src, {}, c.current), c.code) << c.current;
}

TEST(ProjectName, NamesEveryCode) {
    EXPECT_STREQ(ProjectName(kProjectKD),
                 "KD (are you sure?"
                 "?)");
    EXPECT_STREQ(ProjectName(kProjectKA), "KA");
    EXPECT_STREQ(ProjectName(kProjectKB), "KB");
    EXPECT_STREQ(ProjectName(kProjectKC), "KC");
    EXPECT_STREQ(ProjectName(kProjectUnknown), "UNSUPPORTED PROJECT!");
    // A code that names no project, such as 7, gets the same text as kProjectUnknown.
    EXPECT_STREQ(ProjectName(7), "UNSUPPORTED PROJECT!");
}

}  // namespace
