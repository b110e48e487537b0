// A destination folder that is away while watching (moved elsewhere, or replaced by a file):
// every change that needs it fails with an error line that names it, is tried again and counted,
// as on a read-only destination. A removal never passes for done because its output cannot be
// found, and nothing is made in the folder's place. Once the folder is back, a retry does the work.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/SampleSources.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::kMonitoring;
using e2e::TempDir;
using testutil::Count;
using testutil::SummedErrors;

constexpr const char* kSkipAdded = "INFO: skipping event (File_AddedModified) for File: ";
constexpr const char* kSkipRemoved = "INFO: skipping event (File_Removed) for File: ";

// Sources of each processor, converted before the destination goes, and their outputs.
struct Converted {
    fs::path source;
    std::vector<fs::path> outputs;
};
const std::vector<Converted> kConverted = {
    {"data/units.xml", {"data/units.xml"}},
    {"tex/plain.png", {"tex/plain.gz"}},
    {"units/ship.dae", {"units/ship.dae", "units/ship/ship-lod0.vmf"}},
};
// Sources of each processor added while the destination is away.
const std::vector<fs::path> kAdded = {"data/new.xml", "tex/new.png", "units/new.dae"};

struct Project {
    TempDir tree{"vo_destaway"};
    fs::path src = tree.MakeDir("src"), out = tree.MakeDir("out"), cwd = tree.MakeDir("cwd");
    fs::path away = tree / "away", backup = tree / "src_converter_backup";
    ConverterProcess run;

    Project() { tree.WriteFile("src/[PROJECT_KA]", ""); }

    ::testing::AssertionResult Start() {
        if (!run.Start({src.string(), out.string()}, cwd)) return ::testing::AssertionFailure() << "cannot start";
        if (!run.WaitForStdout(kMonitoring)) {
            return ::testing::AssertionFailure() << "no monitor line\n" << run.Stdout() << run.Stderr();
        }
        return ::testing::AssertionSuccess();
    }
    // The start of the error line of a change that needs the destination while it is away.
    std::string AwayLine() const { return "> is missing or not a folder (needed for file <"; }
    std::string AwayFolder() const { return "Destination folder <" + out.string() + AwayLine(); }
};

struct Away {
    const char* name;
    bool replacedByFile;
};

void PrintTo(const Away& away, std::ostream* os) { *os << away.name; }

class DestinationAway : public testing::TestWithParam<Away> {};

TEST_P(DestinationAway, ChangesThatNeedItFailAreCountedAndNothingIsMadeInItsPlace) {
    Project p;
    for (const Converted& c : kConverted) e2e::WriteSampleSource(p.tree, c.source, 1);
    ASSERT_TRUE(p.Start());
    std::vector<std::string> before;
    for (const Converted& c : kConverted) {
        for (const fs::path& output : c.outputs) {
            ASSERT_TRUE(fs::exists(p.out / output)) << output << "\n" << p.run.Stdout();
            before.push_back(testutil::ReadFile(p.out / output));
        }
    }

    fs::rename(p.out, p.away);
    if (GetParam().replacedByFile) p.tree.WriteFile("out", "a file where the folder was");
    for (const Converted& c : kConverted) fs::remove(p.src / c.source);
    for (const fs::path& added : kAdded) e2e::WriteSampleSource(p.tree, added, 2);

    // The first failure; a stop then gives each failing record up after its attempt.
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(p.run.Stdout(), p.AwayFolder()) >= 1; })) << p.run.Stdout();
    ASSERT_TRUE(p.run.Stop());
    const std::string out = p.run.Stdout();
    SCOPED_TRACE(out);

    size_t at = 0;
    for (const Converted& c : kConverted) {
        EXPECT_EQ(Count(out, kSkipRemoved + (p.src / c.source).string() + "\n"), 1u) << c.source;
        for (const fs::path& output : c.outputs) {
            EXPECT_EQ(testutil::ReadFile(p.away / output), before[at++]) << output << " stays where it was";
        }
    }
    for (const fs::path& added : kAdded) {
        EXPECT_EQ(Count(out, kSkipAdded + (p.src / added).string() + "\n"), 1u) << added;
    }
    EXPECT_EQ(Count(out, p.AwayFolder()), Count(out, p.AwayLine())) << "every such line names the destination";
    EXPECT_GE(Count(out, p.AwayFolder()), kConverted.size() + kAdded.size());
    EXPECT_EQ(SummedErrors(out), int(kConverted.size() + kAdded.size()));
    EXPECT_EQ(Count(out, "BACKUP: "), 0u);
    EXPECT_FALSE(fs::exists(p.backup));
    if (GetParam().replacedByFile) {
        EXPECT_EQ(testutil::ReadFile(p.out), "a file where the folder was");
    } else {
        EXPECT_FALSE(fs::exists(p.out)) << "made again in the place of the folder that was moved away";
    }
    EXPECT_EQ(p.run.Stderr().find("runtime error"), std::string::npos) << p.run.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Both, DestinationAway,
                         testing::Values(Away{"MovedAway", false}, Away{"ReplacedByAFile", true}),
                         [](const testing::TestParamInfo<Away>& info) { return std::string(info.param.name); });

TEST(DestinationBack, ARemovalRetriedOnceTheFolderIsBackMovesTheOutputToTheBackup) {
    Project p;
    p.tree.WriteFile("src/data/units.xml", "<units/>\n");
    ASSERT_TRUE(p.Start());
    ASSERT_EQ(testutil::ReadFile(p.out / "data/units.xml"), "<units/>\n") << p.run.Stdout();

    fs::rename(p.out, p.away);
    fs::remove(p.src / "data/units.xml");
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(p.run.Stdout(), p.AwayFolder()) >= 1; })) << p.run.Stdout();
    fs::rename(p.away, p.out);
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(p.run.Stdout(), "Processed: ") >= 2; })) << p.run.Stdout();
    const std::string out = p.run.Stdout();
    SCOPED_TRACE(out);
    // The pass of the removal, after its failed attempt.
    EXPECT_NE(out.find(testutil::Summary(1, 0, 1), out.find(p.AwayFolder())), std::string::npos);
    EXPECT_EQ(Count(out, "BACKUP: "), 1u);
    EXPECT_EQ(testutil::ReadFile(p.backup / "data/units.xml"), "<units/>\n");
    EXPECT_FALSE(fs::exists(p.out / "data/units.xml"));
    p.run.Stop();
}

}  // namespace
