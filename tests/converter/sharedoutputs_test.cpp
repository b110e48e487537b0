#include "pass/SharedOutputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Globals.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/OutputText.h"
#include "common/TempDir.h"
#include "pass/DefaultDirectoryChangeHandler.h"
#include "pass/FileChangeProcessor.h"
#include "platform/ShownPath.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::Count;

// Rivals of a source, as "rival|main" texts below the watch path.
std::vector<std::string> Rivals(const FileChangeProcessorInterface& processor, const VLib::String& source,
                                const VLib::String& watch) {
    std::vector<SharedOutput> shared;
    processor.AppendSharedOutputs(source, shared);
    std::vector<std::string> rivals;
    for (const SharedOutput& entry : shared) {
        EXPECT_EQ(entry.owner, source);
        rivals.push_back(std::string(entry.rival.substr(watch.size())) + (entry.main ? "" : " (reduced)"));
    }
    return rivals;
}

// Spellings of "Art/Tex/a.xml" and what looks like them; returns the source written under it.
VLib::String WriteSpellings(const testutil::ConverterTree& tree) {
    const VLib::String source = tree.WriteSource("Art/Tex/a.xml", "1");
    tree.WriteSource("Art/Tex/A.xml", "its own folder: the case-twin rule");
    tree.WriteSource("art/TEX/A.XML", "an extension in upper case is a source");
    tree.WriteSource("art/Tex/a.Xml", "one in mixed case is none");
    tree.WriteSource("ART/tex/b.xml", "another name");
    fs::create_directories(tree.Root() / "Src/aRt/TeX/a.xml");  // a folder
    SharedOutputs::ForgetFolders();
    return source;
}

TEST(SharedOutputs, FolderSpellingsAreEveryFolderDifferingOnlyInCaseAtAnyDepth) {
    testutil::ConverterTree tree("vo_SO");
    const VLib::String watch = tree.Reported("");
    tree.WriteSource("Art/Tex/a.xml", "1");
    tree.WriteSource("art/TEX/a.xml", "2");
    tree.WriteSource("art/Tex/b.xml", "3");
    tree.WriteSource("ART", "a file, not a folder");
    SharedOutputs::ForgetFolders();
    std::vector<std::string> found;
    for (const VLib::String& folder : SharedOutputs::FolderSpellings(tree.Reported("Art/Tex"))) {
        found.push_back(std::string(folder.substr(watch.size())));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"Art\\Tex", "art\\TEX", "art\\Tex"}));
    // Asked for a spelling that is not on disk, the ones that are.
    SharedOutputs::ForgetFolders();
    EXPECT_EQ(SharedOutputs::FolderSpellings(tree.Reported("aRT/tex")).size(), 3u);
    EXPECT_EQ(SharedOutputs::FolderSpellings("\\elsewhere\\Art"), std::vector<VLib::String>{"\\elsewhere\\Art"});
}

TEST(SharedOutputs, CopiedFilesShareTheirOutputWithSourcesOfTheirNameInFoldersSpeltOtherwise) {
    testutil::ConverterTree tree("vo_SO");
    const VLib::String watch = tree.Reported("");
    const VLib::String source = WriteSpellings(tree);
    const DefaultFileChangeProcessor copy(".xml,.bsg", 0);
    EXPECT_EQ(Rivals(copy, source, watch), (std::vector<std::string>{"art\\TEX\\A.XML"}));
    std::vector<SharedOutput> shared;
    copy.AppendSharedOutputs(source, shared);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].output, copy.GetDestinationPath(source));
    EXPECT_EQ(shared[0].rivalFile, shared[0].rival);
}

TEST(SharedOutputs, CaseTwinsAreTheSourcesOfEveryOtherSpellingOfAPath) {
    testutil::ConverterTree tree("vo_SO");
    const VLib::String watch = tree.Reported("");
    const VLib::String source = WriteSpellings(tree);
    const auto below = [&](const std::vector<VLib::String>& paths) {
        std::vector<std::string> found;
        for (const VLib::String& path : paths) found.push_back(std::string(path.substr(watch.size())));
        return found;
    };
    EXPECT_EQ(below(SharedOutputs::CaseTwins(source)),
              (std::vector<std::string>{"Art\\Tex\\A.xml", "art\\TEX\\A.XML"}));
    // A spelling that is not on disk has them all.
    EXPECT_EQ(below(SharedOutputs::CaseTwins(tree.Reported("ART/TEX/a.xml"))),
              (std::vector<std::string>{"Art\\Tex\\A.xml", "Art\\Tex\\a.xml", "art\\TEX\\A.XML"}));
    EXPECT_TRUE(SharedOutputs::CaseTwins(tree.Reported("Art/Tex/c.xml")).empty());
}

// One output, whichever destination and whichever of its spellings names it.
TEST(SharedOutputs, AnOutputIsOneWhateverItsDestinationAndSpelling) {
    testutil::ConverterTree tree("vo_SO", 2);
    const VLib::String first = g_DestinationPaths[0] + "\\Tex\\Rock.gz";
    EXPECT_EQ(SharedOutputs::OutputKey(first), "\\tex\\rock.gz");
    EXPECT_EQ(SharedOutputs::OutputKey(g_DestinationPaths[1] + "\\tex\\rock.gz"), SharedOutputs::OutputKey(first));
    EXPECT_NE(SharedOutputs::OutputKey(g_DestinationPaths[0] + "\\tex\\rock2.gz"), SharedOutputs::OutputKey(first));
    // A path that only begins like a root is below none.
    EXPECT_EQ(SharedOutputs::OutputKey(g_DestinationPaths[0] + "x\\A.gz"),
              FileUtils::ToLower(g_DestinationPaths[0]) + "x\\a.gz");
}

// The change handler's rule for two sources with one output, on disk with the copy processor.
class SharedOutputRule : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_tree.Root().empty()); }
    void TearDown() override { g_CreationTimesKept = {true, true}; }
    // Works the records of these sources (as the scan queues them) and returns what was printed.
    std::string Pass(const std::vector<VLib::String>& sources) {
        for (const VLib::String& source : sources) m_handler.QueueRecord(testutil::Record(source));
        CaptureCout out;
        m_handler.ProcessChanges();
        return out.str();
    }
    std::string Output(const std::string& relative) const {
        return testutil::ReadFile(m_tree.Root() / "Dst0" / relative);
    }

    testutil::ConverterTree m_tree{"vo_SO", 1};
    DefaultDirectoryChangeHandler m_handler{"", 3000, 6, 0};
    DefaultFileChangeProcessor m_copy{".xml", 0};
};

// An output carries the times of the source that made it. It is the source's own only when no
// rival carries the same times as this destination compares them: else the source that comes
// first is made again at each pass rather than taken as up to date on a guess.
TEST_F(SharedOutputRule, OneOutputIsItsSourcesOnly) {
    m_handler.AddFileChangeProcessor(&m_copy);
    struct Row {
        const char* what;
        bool creationKept;
        bool sameCreation;
        bool sameLastWrite;
        bool madeAgain;
    };
    const Row rows[] = {
        {"all times alike", true, true, true, true},
        {"last-write alike, no creation times kept", false, false, true, true},
        {"last-write alike, creation times apart", true, false, true, false},
        {"last-write apart, no creation times kept", false, false, false, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_CreationTimesKept = {row.creationKept, true};
        const std::string folder = "M" + std::to_string(n++) + "/";
        const plat::FileTimes lowerTimes = testutil::Times(130000000000000000ull);
        plat::FileTimes upperTimes = lowerTimes;
        upperTimes.creation.value += row.sameCreation ? 0 : 1;
        upperTimes.lastWrite.value += row.sameLastWrite ? 0 : 1;
        const VLib::String lower = m_tree.WriteSource(folder + "foo.xml", "lower", lowerTimes);
        Pass({lower});
        ASSERT_EQ(Output(folder + "foo.xml"), "lower");

        // Its twin comes first: the output is its, whatever the times say.
        const VLib::String upper = m_tree.WriteSource(folder + "Foo.xml", "upper", upperTimes);
        const std::string first = Pass({lower, upper});
        EXPECT_EQ(Output(folder + "Foo.xml"), "upper") << first;
        EXPECT_EQ(Count(first, "COPY: "), 1u) << first;
        EXPECT_EQ(Count(first, "WARNING: two sources have one output <"), 1u) << first;

        const std::string again = Pass({lower, upper});
        EXPECT_EQ(Count(again, "COPY: "), row.madeAgain ? 1u : 0u) << again;
        EXPECT_EQ(Output(folder + "Foo.xml"), "upper");
        EXPECT_EQ(Count(again, "WARNING: two sources have one output <"), 0u) << "once a run\n" << again;
    }
}

// A source removed, or renamed, while another whose path differs from it only in case (here by
// its folder) is left: the outputs stay and are made from the one left when the one gone had
// them, though its times are the outputs'. The events name the file that went.
TEST_F(SharedOutputRule, AFileGoneUnderItsExactNameHandsItsOutputsToItsCaseTwin) {
    m_handler.AddFileChangeProcessor(&m_copy);
    g_CreationTimesKept = {false, true};
    const plat::FileTimes times = testutil::Times(130000000000000000ull);
    const VLib::String upper = m_tree.WriteSource("T/a.xml", "upper", times);
    const VLib::String lower = m_tree.WriteSource("t/a.xml", "lower", times);
    Pass({upper, lower});
    ASSERT_EQ(Output("T/a.xml"), "upper");

    fs::remove_all(m_tree.Root() / "Src/T");
    {
        CaptureCout out;
        m_handler.On_FileRemoved(upper);
        m_handler.ProcessChanges();
        EXPECT_EQ(Output("T/a.xml"), "lower") << out.str();
        std::string watched(g_WatchPath.c_str());
        std::replace(watched.begin(), watched.end(), '\\', '/');
        EXPECT_TRUE(out.Has("EVENT On_FileRemoved:\t" + watched + "/T/a.xml\n")) << out.str();
        EXPECT_EQ(Count(out.str(), "/t/a.xml\n"), 0u) << out.str();
        EXPECT_EQ(Count(out.str(), "BACKUP: "), 0u) << out.str();
    }

    // Back, and renamed (by its folder) with the one left coming after it.
    m_tree.WriteSource("T/a.xml", "again", times);
    Pass({upper});
    ASSERT_EQ(Output("T/a.xml"), "again");
    fs::rename(m_tree.Root() / "Src/T", m_tree.Root() / "Src/X");
    {
        CaptureCout out;
        m_handler.On_FileNameChanged(upper, m_tree.Reported("X/a.xml"));
        m_handler.ProcessChanges();
        EXPECT_EQ(Output("X/a.xml"), "again") << out.str();
        EXPECT_EQ(Output("T/a.xml"), "lower") << out.str();
        EXPECT_EQ(Count(out.str(), "BACKUP: "), 0u) << out.str();
        EXPECT_TRUE(out.Has("/T/a.xml to : ")) << out.str();
    }

    // The one left out goes: nothing changes.
    fs::remove_all(m_tree.Root() / "Src/X");
    fs::create_directories(m_tree.Root() / "Src/T");
    m_tree.WriteSource("T/a.xml", "third", times);
    Pass({upper});
    ASSERT_EQ(Output("T/a.xml"), "third");
    fs::remove_all(m_tree.Root() / "Src/t");
    CaptureCout out;
    m_handler.On_FileRemoved(lower);
    m_handler.ProcessChanges();
    EXPECT_EQ(Count(out.str(), "COPY: "), 0u) << out.str();
    EXPECT_EQ(Count(out.str(), "BACKUP: "), 0u) << out.str();
    EXPECT_EQ(Output("T/a.xml"), "third");
}

// Whenever the source an output is made from changes (a twin that comes first arrives, the one
// converted goes, a name changes so that another comes first), the log names the pair as it now
// is, once; changes that leave the pair as it was name nothing.
TEST_F(SharedOutputRule, TheLogNamesThePairAsItIsOnceAfterEveryHandOver) {
    m_handler.AddFileChangeProcessor(&m_copy);
    uint64_t tick = 130000000000000000ull;
    const auto write = [&](const std::string& relative) {
        return m_tree.WriteSource(relative, relative, testutil::Times(tick += 100000000));
    };
    const auto warnings = [](const std::string& out) { return testutil::LinesWith(out, "WARNING: two sources"); };
    const std::string watched = plat::ShownPath(g_WatchPath);
    const std::string destination = plat::ShownPath(g_DestinationPaths[0]);
    const auto line = [&](const std::string& output, const std::string& from, const std::string& leftOut) {
        return "WARNING: two sources have one output <" + destination + "/" + output + ">: it is made from <" +
            watched + "/" + from + ">; <" + watched + "/" + leftOut + "> is left out of it";
    };
    using Lines = std::vector<std::string>;

    // Three names of one file: the first one goes, and comes back.
    const VLib::String first = write("A/A.xml");
    const VLib::String upper = write("A/a.XML");
    const VLib::String lower = write("A/a.xml");
    EXPECT_EQ(warnings(Pass({lower, upper, first})),
              (Lines{line("A/A.xml", "A/A.xml", "A/a.xml"), line("A/A.xml", "A/A.xml", "A/a.XML")}));
    fs::remove(m_tree.Root() / "Src/A/A.xml");
    m_handler.On_FileRemoved(first);
    std::string out = Pass({});
    EXPECT_EQ(warnings(out), (Lines{line("A/A.xml", "A/a.XML", "A/a.xml")})) << out;
    EXPECT_EQ(Output("A/a.XML"), "A/a.XML");
    EXPECT_EQ(warnings(Pass({lower, upper})), Lines{}) << "the pair as it was";
    write("A/A.xml");
    m_handler.On_FileAdded(first);
    out = Pass({});
    EXPECT_EQ(warnings(out), (Lines{line("A/a.XML", "A/A.xml", "A/a.XML"), line("A/a.XML", "A/A.xml", "A/a.xml")}))
        << out;
    EXPECT_EQ(Output("A/A.xml"), "A/A.xml");

    // The one left out takes a name that comes first.
    const VLib::String wall = write("W/Wall.xml");
    const VLib::String wallLower = write("W/wall.xml");
    EXPECT_EQ(warnings(Pass({wall, wallLower})), (Lines{line("W/Wall.xml", "W/Wall.xml", "W/wall.xml")}));
    fs::rename(m_tree.Root() / "Src/W/wall.xml", m_tree.Root() / "Src/W/WALL.xml");
    m_handler.On_FileNameChanged(wallLower, m_tree.Reported("W/WALL.xml"));
    out = Pass({});
    EXPECT_EQ(warnings(out), (Lines{line("W/Wall.xml", "W/WALL.xml", "W/Wall.xml")})) << out;
    EXPECT_EQ(Output("W/WALL.xml"), "W/wall.xml");

    // A twin that comes first arrives beside one converted alone, by its name or by its folder's.
    const VLib::String rock = write("R/rock.xml");
    const VLib::String inLower = write("t/a.xml");
    EXPECT_EQ(warnings(Pass({rock, inLower})), Lines{});
    const VLib::String rockUpper = write("R/Rock.xml");
    const VLib::String inUpper = write("T/a.xml");
    m_handler.On_FileAdded(rockUpper);
    m_handler.On_FileAdded(inUpper);
    out = Pass({});
    EXPECT_EQ(warnings(out),
              (Lines{line("R/rock.xml", "R/Rock.xml", "R/rock.xml"), line("t/a.xml", "T/a.xml", "t/a.xml")}))
        << out;
    EXPECT_EQ(Output("R/Rock.xml"), "R/Rock.xml");
    EXPECT_EQ(Output("t/a.xml"), "T/a.xml");
    // The one converted goes: nothing is left to pair with. Back, it is named again.
    fs::remove(m_tree.Root() / "Src/T/a.xml");
    m_handler.On_FileRemoved(inUpper);
    EXPECT_EQ(warnings(Pass({})), Lines{});
    EXPECT_EQ(Output("t/a.xml"), "t/a.xml");
    write("T/a.xml");
    m_handler.On_FileAdded(inUpper);
    out = Pass({});
    EXPECT_EQ(warnings(out), (Lines{line("t/a.xml", "T/a.xml", "t/a.xml")})) << out;
    EXPECT_EQ(Output("t/a.xml"), "T/a.xml");
}

}  // namespace
