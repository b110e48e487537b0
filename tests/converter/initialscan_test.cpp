/*
 * Tests the initial scan. DirectoryWalker is checked for its order, its include and exclude
 * patterns, links, the stop flag, and what it tells its callback about case twins and possible
 * rival sources. Then ConverterSetup::RunInitialScan runs whole on a temporary tree, and the
 * checks cover the COPY lines, warnings and summary it prints and the files it leaves in Dst0 and
 * Dst1. SetUp empties g_ToolPaths before every test. The second destination stays unset until a
 * test gives g_DestinationPaths[1] a path.
 */
#include "pass/DirectoryWalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ConverterSetup.h"
#include "pass/DefaultDirectoryChangeHandler.h"
#include "Globals.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/OutputText.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::Count;
using testutil::Summary;
using testutil::SystemPath;

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tree.Root().empty());
        m_root = m_tree.Root();
        // Tool paths set by earlier tests must not reach this one's setup.
        g_ToolPaths = {};
    }
    void File(const std::string& relative, const std::string& content = "x") { m_tree.WriteSource(relative, content); }
    // The walked files below the source folder, relative, with '/'.
    std::vector<std::string> Walk(const char* include, const char* excludeFiles, const char* excludeFolders,
                                  const bool* stop = nullptr) {
        // The three pattern arguments are ';'-separated lists, as in the calls below.
        DirectoryWalker::Settings s;
        s.root = g_WatchPath;
        s.includePatterns = include;
        s.excludeFilePatterns = excludeFiles;
        s.excludeFolderPatterns = excludeFolders;
        s.stopFlag = stop;
        DirectoryWalker walker(s);
        walker.Run();
        std::vector<std::string> names;
        for (const auto& e : walker.GetEntries()) {
            std::string full = e.FullPath().c_str();
            // The watch path and its following separator are cut off, and backslashes become '/'
            // for comparison.
            std::string rel = full.substr(g_WatchPath.size() + 1);
            for (char& c : rel)
                if (c == '\\') c = '/';
            names.push_back(rel);
        }
        return names;
    }

    testutil::ConverterTree m_tree{"vo_Scan", 1};
    fs::path m_root;
};

TEST_F(ScanTest, WalkOrderIsByNameWithSubFolderFilesWhereTheFolderWasMet) {
    // Folders and files are mixed, and names differ in case, to show the order.
    for (const char* f : {"b.xml", "A/z.xml", "A/Deep/y.xml", "a.xml", "C.xml", "B/x.xml"}) File(f);
    // Names sort by byte, capitals before small letters, and a folder's files are listed where the
    // folder sorts: A/Deep/y.xml comes before A/z.xml.
    EXPECT_EQ(Walk("*.xml", "", ""),
              (std::vector<std::string>{"A/Deep/y.xml", "A/z.xml", "B/x.xml", "C.xml", "a.xml", "b.xml"}));
}

TEST_F(ScanTest, NamesAreMatchedCaseSensitivelyAndExcludedFoldersAreNotEntered) {
    // Every file here tests a different pattern.
    for (const char* f : {"model.DAE", "model.Dae", "model.dae", "_test/a.dae", "_testdata/b.dae", "tex/[old]/c.dae",
                          "tex/_test.dae", "keep/d.dae", "keep/d.dae.bak", "x[1/e.dae"}) {
        File(f);
    }
    // model.Dae matches neither include, _test and _testdata fall to _test*, and tex/[old] to
    // *[*]*. d.dae.bak falls to *.bak. tex/_test.dae and x[1 stay, since folder patterns skip
    // files and x[1 has only one bracket.
    EXPECT_EQ(Walk("*.dae;*.DAE", "*.bak", "_test*;*[*]*"),
              (std::vector<std::string>{"keep/d.dae", "model.DAE", "model.dae", "tex/_test.dae", "x[1/e.dae"}));
}

TEST_F(ScanTest, SymbolicLinksToFoldersAreNeverEntered) {
    File("real/a.xml");
    fs::create_directory_symlink(m_root / "Src/real", m_root / "Src/link");
    // The second link points back to Src, and following it would loop without end.
    fs::create_directory_symlink(m_root / "Src", m_root / "Src/real/loop");
    EXPECT_EQ(Walk("*.xml", "", ""), (std::vector<std::string>{"real/a.xml"}));
}

TEST_F(ScanTest, StopFlagEndsTheWalk) {
    File("a.xml");
    File("b.xml");
    // A flag already set before Run yields no entries.
    const bool stop = true;
    EXPECT_TRUE(Walk("*.xml", "", "", &stop).empty());
}

TEST_F(ScanTest, EachItemIsToldWhetherItsFolderListsANameDifferingFromItOnlyInCase) {
    for (const char* f : {"Model.xml", "model.xml", "solo.xml", "Other.xml/inner.xml", "other.XML", "Deep/x.xml"}) {
        File(f);
    }
    DirectoryWalker::Settings s;
    s.root = g_WatchPath;
    s.includePatterns = "*.xml;*.XML";
    DirectoryWalker walker(s);
    std::vector<std::string> seen;
    // The last argument is the rival flag, which the next test covers.
    walker.Run([&](const VLib::String&, plat::DirEntry& item, const std::vector<plat::DirEntry>& caseTwins, bool) {
        // caseTwins is non-empty when the same folder lists a name that differs from the item's
        // only in case.
        seen.push_back(item.name + (!caseTwins.empty() ? " twin" : " alone"));
    });
    // A folder spelt like a file counts as its twin, as it does for the case lookup.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"x.xml alone", "Model.xml twin", "inner.xml alone", "model.xml twin",
                                        "other.XML twin", "solo.xml alone"}));
}

// The listings tell which files may share an output with another source; only those pay for the
// search of rivals when their outputs carry their times.
TEST_F(ScanTest, EachItemIsToldWhetherTheListingsLeaveRoomForASourceOfItsOutputs) {
    // The pairs give each file and whether the walker must report a possible rival source for it.
    // Rock-array has no Rock source, solo has no other form, and Hull.dae's folder holds only its
    // own outputs.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Tex/a.png", true},  // as ".png" and as ".tga"
        {"Tex/a.tga", true},
        {"Tex/x.png", true},  // and a source named like its reduced copy
        {"Tex/x-small.PNG", true},
        {"Tex/Stone.png", true},  // and an array folder of its name
        {"Tex/stone-array/layer_000.tga", true},
        {"Tex/Rock-array/layer_000.tga", false},
        {"Tex/solo.png", false},
        {"Tex/solo.bak.png", false},
        {"Models/Ship.dae", true},  // folders whose names differ only in case, at any depth below
        {"models/Ship.dae", true},
        {"Models/Deep/y.xml", true},
        {"Hull.dae", false},  // a folder of a document's name holds its outputs, shared with no one
        {"Hull/inner.xml", false},
        {"Cfg/Model.xml", true},  // names that differ only in case
        {"Cfg/model.xml", true},
    };
    for (const auto& [file, rival] : cases) File(file);
    DirectoryWalker::Settings s;
    s.root = g_WatchPath;
    s.includePatterns = "*.xml;*.png;*.tga;*.dae;*.PNG";
    DirectoryWalker walker(s);
    std::map<std::string, bool> told;
    walker.Run([&](const VLib::String& folder, plat::DirEntry& item, const std::vector<plat::DirEntry>&,
                   bool rivalListed) {
        std::string path = std::string(folder.substr(g_WatchPath.size())) + "/" + item.name;
        std::replace(path.begin(), path.end(), '\\', '/');
        told[path.substr(1)] = rivalListed;
    });
    // Every file is reported exactly once.
    ASSERT_EQ(told.size(), cases.size());
    for (const auto& [file, rival] : cases) EXPECT_EQ(told[file], rival) << file;
}

// A long first pass (its up-to-date tests worked out ahead) of a folder listing case twins
// converts the byte-smallest alone and names the other once; a second start copies nothing.
TEST_F(ScanTest, CaseTwinsOfALongScanGiveOneOutputFromTheByteSmallestName) {
    // Three hundred files make the scan long enough to work out its up-to-date tests ahead.
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        File("Data/f" + std::to_string(i) + ".xml");
    }
    // Twin.xml is byte-smaller than twin.xml, since 'T' comes before 't', so its content "upper"
    // is the content expected in the output.
    File("Data/Twin.xml", "upper");
    File("Data/twin.xml", "lower");
    for (int run = 0; run < 2; ++run) {
        ConverterSetup setup;
        CaptureCout out;
        setup.RunInitialScan();
        const std::string text = out.str();
        // The first run copies 300 files plus one twin; the second copies nothing, because every
        // output is already up to date.
        EXPECT_EQ(Count(text, "COPY: "), run == 0 ? static_cast<size_t>(kFiles + 1) : 0u) << text;
        // The shared output is warned about once in each run.
        EXPECT_EQ(Count(text, "WARNING: two sources have one output <"), 1u) << text;
        // kFiles + 2 counts both twins, along with all the numbered files.
        EXPECT_NE(text.find(Summary(kFiles + 2, 0, kFiles + 2)), std::string::npos) << text;
    }
    EXPECT_EQ(testutil::ReadFile(m_root / "Dst0/Data/Twin.xml"), "upper");
    EXPECT_FALSE(fs::exists(m_root / "Dst0/Data/twin.xml"));
}

TEST_F(ScanTest, FirstRunCopiesEachFileOnceWithItsTimesAndASecondRunCopiesNothing) {
    // Eight files, of which four are copied. The [old] and _test folders are excluded, and
    // skip.tmp and notes.txt are left out.
    for (const char* f : {"Data/Ui/Menu.bgf", "Data/Ui/menu.xml", "Data/Mixed/Case.BSG", "Data/tex/a.dds",
                          "Data/tex/[old]/stale.dds", "Data/_test/t.xml", "Data/skip.tmp", "Data/notes.txt"}) {
        File(f);
    }
    for (int run = 0; run < 2; ++run) {
        ConverterSetup setup;
        CaptureCout out;
        setup.RunInitialScan();
        const std::string text = out.str();
        EXPECT_EQ(Count(text, "COPY: "), run == 0 ? 4u : 0u) << text;
        EXPECT_NE(text.find(Summary(4, 0, 4)), std::string::npos) << text;
    }
    for (const char* f : {"Data/Ui/Menu.bgf", "Data/Ui/menu.xml", "Data/Mixed/Case.BSG", "Data/tex/a.dds"}) {
        // Each copy carries its source's times, which is what makes the second run see it as up to
        // date.
        plat::FileTimes src, dst;
        ASSERT_TRUE(plat::GetFileTimes((m_root / "Src" / f).string(), src)) << f;
        ASSERT_TRUE(plat::GetFileTimes((m_root / "Dst0" / f).string(), dst)) << f;
        EXPECT_EQ(src, dst) << f;
    }
    EXPECT_FALSE(fs::exists(m_root / "Dst0/Data/tex/[old]"));
    EXPECT_FALSE(fs::exists(m_root / "Dst0/Data/_test"));
    EXPECT_FALSE(fs::exists(m_root / "Dst1/Data")) << "no second destination configured";
}

TEST_F(ScanTest, EmptyTreeStillPrintsTheSummary) {
    ConverterSetup setup;
    CaptureCout out;
    setup.RunInitialScan();
    EXPECT_EQ(out.str(), Summary(0, 0, 0));
}

TEST_F(ScanTest, SecondDestinationIsServedOnlyWhenGiven) {
    File("a.xml");
    {
        ConverterSetup one;
        // With one destination configured, the include filter names *.xml once.
        EXPECT_EQ(Count(one.Handler().GetIncludeFilter().c_str(), "*.xml"), 1u);
    }
    g_DestinationPaths[1] = SystemPath(m_root / "Dst1");
    ConverterSetup two;
    // With a second destination, *.xml appears once for each, and one scan fills both.
    EXPECT_EQ(Count(two.Handler().GetIncludeFilter().c_str(), "*.xml"), 2u);
    CaptureCout out;
    two.RunInitialScan();
    EXPECT_TRUE(fs::exists(m_root / "Dst0/a.xml"));
    EXPECT_TRUE(fs::exists(m_root / "Dst1/a.xml"));
}

}  // namespace
