/*
 * Tests the frame-timing and benchmark-file code: path-part validation, per-stage frame-time
 * smoothing and totals, a string hash, and the CSV files written for a benchmark run. Frame times
 * live in static state that every test here shares, so the benchmark test reads the stage-0 total
 * back instead of assuming it starts at zero. Files are opened with FrapsDate (and, for scenarios,
 * FrapsTag) already set, rows follow FrameTimeAdd calls, and CloseFrapsFiles ends a run. The date
 * and tag are cleared at the end of each test so later ones start unset.
 */
#include "vlib/timings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/DebugCapture.h"
#include "common/TempDir.h"
#include "vlib/support/file_service_host.h"

namespace {

using VLib::Timings;
namespace fs = std::filesystem;

TEST(Timings, PathComponents) {
    struct Row {
        std::string text;
        bool allowComma;
        bool valid;
        const char* why;
    } rows[] = {
        {std::string(100, 'a'), false, true, "100 characters"},
        {std::string(101, 'a'), false, false, "101 characters"},
        {"2026,12,13,01,02,03", true, true, "a date with commas allowed"},
        {"2026,12,13,01,02,03", false, false, "a date without"},
        {".hidden", false, false, "a leading dot"},
        {"", true, false, "empty"},
        {"a/b", false, false, "a separator"},
        {"..", true, false, "a parent folder"},
        {"Test 1_a-b.c", false, true, "letters, digits, blank, - _ ."},
    };
    // Each row names its case so a failure shows which rule broke; commas are accepted only when
    // allowComma is set, and 100 characters is the longest length accepted.
    for (const Row& r : rows) EXPECT_EQ(VLib::ValidatePathComponent(r.text.c_str(), r.allowComma), r.valid) << r.why;
}

TEST(Timings, FrameTimesSmoothAndAccumulate) {
    // Stage 5 is written by no other test in this file, so its values start at zero. The expected
    // numbers match new = old * 0.95 + sample * 0.05: 0 becomes 0.001, then 0.001 * 0.95 + 0.001 =
    // 0.00195, while SMOOTHED_TOTAL adds up each smoothed value.
    Timings::FrameTimeAdd(5, 0.02);
    Timings::FrameTimeAdd(5, 0.02);
    EXPECT_DOUBLE_EQ(Timings::FrameTimeGet(5, Timings::LAST), 0.02);
    EXPECT_DOUBLE_EQ(Timings::FrameTimeGet(5, Timings::SMOOTHED), 0.00195);
    EXPECT_DOUBLE_EQ(Timings::FrameTimeGet(5, Timings::TOTAL), 0.04);
    EXPECT_DOUBLE_EQ(Timings::FrameTimeGet(5, Timings::SMOOTHED_TOTAL), 0.001 + 0.00195);
    Timings::FrameTimeAdd(7, 1.0);  // refused, writes nothing
    Timings::FrameTimeAdd(-1, 1.0);
    // A stage or kind outside the accepted range reads as 0.0; the last read is of stage 6, to
    // which nothing was added in this file.
    EXPECT_EQ(Timings::FrameTimeGet(7, 0), 0.0);
    EXPECT_EQ(Timings::FrameTimeGet(0, 4), 0.0);
    EXPECT_EQ(Timings::FrameTimeGet(6, 2), 0.0);
}

TEST(Timings, ClosingWhenNotOpenSaysSoOnce) {
    testutil::DebugCapture capture;
    Timings::CloseFrapsFiles();
    // The second call also finds nothing open, yet the message is counted once, so a repeat is not
    // reported again.
    Timings::CloseFrapsFiles();
    EXPECT_EQ(capture.Count("Timings::CloseFrapsFiles() can't stop because it's not running!"), 1);
}

TEST(Timings, HashString) {
    const std::uint64_t start = 0x811C9DC5ull;
    EXPECT_EQ(VLib::HashString(""), start);
    // Each byte first multiplies the running value and is then XORed in: 'a' is a single step from
    // the start value with 0x61.
    EXPECT_EQ(VLib::HashString("a"), (start * 16777619ull) ^ 0x61ull);
    const char high[] = {static_cast<char>(0x80), 0};
    // Bytes are taken as signed char, so 0x80 widens to 0xFFFFFFFFFFFFFF80 before the XOR.
    EXPECT_EQ(VLib::HashString(high), (start * 16777619ull) ^ 0xFFFFFFFFFFFFFF80ull);
    // The counted form hashes only the first n bytes, and the String overload matches the C-string
    // one.
    EXPECT_EQ(VLib::HashString("abc"), VLib::HashString("abcdef", 3));
    EXPECT_EQ(VLib::HashString(VLib::String("abc")), VLib::HashString("abc"));
}

// The benchmark files in a personal folder under a temporary home.
class BenchmarkFiles : public ::testing::Test {
protected:
    // One host serves the whole suite, so both tests see the same personal folder.
    static void SetUpTestSuite() { host = new testutil::FileServiceHost(); }
    static void TearDownTestSuite() { delete host; }
    static fs::path Personal() { return host->Personal(); }
    // Splits on '\n' without producing an empty last entry: "a\nb\n" gives "a" and "b", and a last
    // line with no '\n' runs to the end through npos.
    static std::vector<std::string> Lines(const fs::path& file) {
        std::vector<std::string> lines;
        const std::string text = testutil::ReadFile(file);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    static testutil::FileServiceHost* host;
};
testutil::FileServiceHost* BenchmarkFiles::host = nullptr;

TEST_F(BenchmarkFiles, RowsOfEachStageAreWrittenUnderTheTestAndDate) {
    Timings::FrapsDate = "2026,12,13,01,02,03";
    // The date must be set before opening because it names the folder and appears in every file
    // name; the file names then begin with two empty fields where the scenario test has its tag
    // and name.
    Timings::OpenFrapsFilesForTest("");
    ASSERT_TRUE(Timings::AreFilesOpen());
    // A second open is refused while files are already open.
    EXPECT_FALSE(Timings::OpenFrapsFiles({"benchmark"}, "", "", "2026")) << "already open";
    Timings::FrameTimeAdd(0, 0.010);  // render
    Timings::FrameTimeAdd(1, 0.004);  // move
    // Each row is written after that frame's stage times have been added, and its four numbers
    // become the last four columns.
    Timings::WriteFrameRow(1, 2, 3, 4);
    Timings::FrameTimeAdd(0, 0.020);
    Timings::WriteFrameRow(5, 6, 7, 8);
    Timings::CloseFrapsFiles();
    Timings::FrapsDate = "";

    const fs::path folder = Personal() / "benchmark" / "2026,12,13,01,02,03";
    const fs::path render = folder / ",,2026,12,13,01,02,03,win,O_o,render.csv";
    ASSERT_TRUE(fs::exists(render)) << render;
    for (const char* stage : {"move", "gpu", "present"})
        EXPECT_TRUE(fs::exists(folder / (std::string(",,2026,12,13,01,02,03,win,O_o,") + stage + ".csv")));
    const std::vector<std::string> lines = Lines(render);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Frame, AbsTime (ms), Time (ms), QueueComponent, ProcessGeomCalls, ProcessGeomPassed, Drawcalls");
    // Earlier tests of this process may have added render time: compute the totals as rows do.
    const double total = Timings::FrameTimeGet(0, Timings::TOTAL);
    char row[200];
    std::snprintf(row, sizeof row, "%5d, %10.3f, %10.4f, %d, %d, %d, %d", 0, (total - 0.020) * 1000.0, 10.0, 1, 2, 3,
                  4);
    EXPECT_EQ(lines[1], row);
    std::snprintf(row, sizeof row, "%5d, %10.3f, %10.4f, %d, %d, %d, %d", 1, total * 1000.0, 20.0, 5, 6, 7, 8);
    EXPECT_EQ(lines[2], row);
}

TEST_F(BenchmarkFiles, ScenarioNamesAreCheckedBeforeAnythingIsMade) {
    Timings::FrapsDate = "";
    // An empty date is refused before any other check.
    EXPECT_FALSE(Timings::OpenFrapsFilesScenario("run"));
    Timings::FrapsDate = "2026,12,13";
    Timings::FrapsTag = "../escape";
    EXPECT_FALSE(Timings::OpenFrapsFilesScenario("run"));
    Timings::FrapsTag = "nightly";
    EXPECT_FALSE(Timings::OpenFrapsFilesScenario("../../run"));
    // None of the refused calls created the scenario folder.
    EXPECT_FALSE(fs::exists(Personal() / "scenario"));
    EXPECT_TRUE(Timings::OpenFrapsFilesScenario("run"));
    Timings::CloseFrapsFiles();
    // The folder joins date and tag with a blank, then adds the scenario name; the file names
    // start with the tag and the name.
    EXPECT_TRUE(
        fs::exists(Personal() / "scenario" / "2026,12,13 nightly" / "run" / "nightly,run,2026,12,13,win,O_o,gpu.csv"));
    Timings::OpenFrapsFilesForTest("../outside");
    EXPECT_FALSE(Timings::AreFilesOpen()) << "a test name that leaves the folder is refused";
    Timings::FrapsDate = "";
    Timings::FrapsTag = "";
}

}  // namespace
