// The file profiler: records per request, the report's columns, markers and sort orders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vlib/fileiorequest.h"
#include "vlib/fileprofiler.h"
#include "vlib/support/file_service_host.h"

namespace {

using VLib::FileProfiler;

// Splits a report at its newlines so tests can index it: element 0 is the header, and each later
// element is one row.
std::vector<std::string> Lines(const VLib::String& report) {
    std::vector<std::string> lines;
    std::istringstream in(report.c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The report ends with "\n  ": its last line is the indentation alone.
    EXPECT_EQ(lines.back(), "  ");
    // Dropping the indentation-only tail means the size counts the header plus data rows. For
    // example, an empty profiler gives exactly one element.
    lines.pop_back();
    return lines;
}

// One request's hooks in the loader's order; reads hooks called `reads` times.
void Request(FileProfiler& p, const char* name, int reads) {
    p.OpenBegin(name);
    p.OpenEnd(name);
    // The Reads column counts these begin calls, not ReadEnd. Request(p, "b.bin", 3) shows 3 in
    // the report, while ReadEnd runs once per request.
    for (int i = 0; i < reads; ++i) p.ReadBegin(name);
    p.ReadEnd(name);
    p.CloseBegin(name);
    p.CloseEnd(name);
    // Only a request that reaches FinishRequest appears in the report. The begun-only
    // "unfinished.bin" in the second test stays out.
    p.FinishRequest(name);
}

// The profiler is one process-wide instance reached through Get(). This guard empties its records
// before and after a test. On exit it also puts back SORT_READ descending, the default that the
// first test's header shows as "Read Time(v)".
struct ProfilerState {
    ProfilerState() { FileProfiler::Get().Clear(); }
    ~ProfilerState() {
        FileProfiler& p = FileProfiler::Get();
        p.Clear();
        p.SortOrder = FileProfiler::SORT_READ;
        p.SortAscending = false;
    }
};

// The sorted column's header carries "(v)" for descending or "(^)" for ascending. A report with no
// records is the header alone, followed by "\n  ".
TEST(FileProfiler, HeaderMarksTheSortedColumn) {
    ProfilerState state;
    FileProfiler& p = FileProfiler::Get();
    EXPECT_EQ(
        std::string(p.GenerateReport(0, false).c_str()),
        "Open Time     Close Time    Reads    Read Time(v)  Decompress     File Name        Chronological   \n  ");
    // Switching to name ascending moves the marker to "File Name(^)" and removes it from Read
    // Time.
    p.SortOrder = FileProfiler::SORT_NAME;
    p.SortAscending = true;
    EXPECT_EQ(Lines(p.GenerateReport(0, false))[0],
              "Open Time     Close Time    Reads    Read Time     Decompress     File Name(^)     Chronological   ");
}

TEST(FileProfiler, RowsPerRequestOrAveragedPerFile) {
    ProfilerState state;
    // Collects log output, so the invalid sort order at the end can be checked for its message.
    testutil::ThreadSafeCapture capture;
    FileProfiler& p = FileProfiler::Get();
    Request(p, "b.bin", 1);
    Request(p, "b.bin", 3);
    Request(p, "a.bin", 2);
    // This request is opened but never finished, so the report has four lines: the header and
    // three finished requests.
    p.OpenBegin("unfinished.bin");
    p.SortOrder = FileProfiler::SORT_NAME;
    p.SortAscending = true;
    const auto rows = Lines(p.GenerateReport(0, false));
    ASSERT_EQ(rows.size(), 4u) << "header and three finished requests";
    // Name ascending puts a.bin on row 1, and the two b.bin requests on rows 2 and 3.
    EXPECT_NE(rows[1].find("   a.bin"), std::string::npos);
    EXPECT_NE(rows[3].find("   b.bin"), std::string::npos);
    // In aggregate mode there is one row per file name: header, a.bin, b.bin. b.bin's read counts
    // are summed, 1 + 3 = 4.
    const auto aggregate = Lines(p.GenerateReport(0, true));
    ASSERT_EQ(aggregate.size(), 3u);
    // Columns: 11 + 14 characters of times, then the read count in 9.
    EXPECT_EQ(aggregate[2].substr(2 + 11 + 14, 9), "        4") << "read counts are summed";
    EXPECT_EQ(aggregate[1].substr(2 + 11 + 14, 9), "        2");
    // From offset 2+11+14+9+14+14 = 64, the rest of an aggregate row is the padded name and
    // nothing after it.
    EXPECT_EQ(aggregate[1].substr(2 + 11 + 14 + 9 + 14 + 14), "   a.bin");

    p.SortOrder = FileProfiler::SORT_READS;
    p.SortAscending = false;
    // A limit of 2 keeps the two highest read counts in descending order, 3 and then 2. The
    // single-read b.bin request is dropped.
    const auto byReads = Lines(p.GenerateReport(2, false));
    ASSERT_EQ(byReads.size(), 3u) << "header and at most two rows";
    EXPECT_EQ(byReads[1].substr(2 + 11 + 14, 9), "        3");
    EXPECT_EQ(byReads[2].substr(2 + 11 + 14, 9), "        2");
    // 9 names no sort order. The report is still produced, but no column gets the "(v)" marker,
    // and an error is logged.
    p.SortOrder = 9;
    const auto invalid = Lines(p.GenerateReport(0, false));
    EXPECT_EQ(invalid[0].find("(v)"), std::string::npos);
    EXPECT_TRUE(capture.Contains("Invalid sort criteria in file profiler report generation"));
}

// Decompress hooks given the name with doubled backslashes still land on the record opened with a
// single backslash, so exactly one row results.
TEST(FileProfiler, DecompressionFindsTheRecordOfTheSingleBackslashName) {
    ProfilerState state;
    FileProfiler& p = FileProfiler::Get();
    p.OpenBegin("dir\\file.gz");
    p.DecompressBegin("dir\\\\file.gz");
    p.DecompressEnd("dir\\\\file.gz");
    p.FinishRequest("dir\\file.gz");
    p.SortOrder = FileProfiler::SORT_DECOMPRESS;
    const auto rows = Lines(p.GenerateReport(0, false));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find("dir\\file.gz"), std::string::npos);
}

// The loader calls the hooks itself. Two loads of one file give two chronological rows, each with
// one read. The name carries the base folder prefix ".\".
TEST(FileProfiler, TheLoaderTimesEveryRequest) {
    ProfilerState state;
    testutil::FileServiceHost host;
    std::ofstream(host.Base() / "timed.bin") << "some bytes";
    for (int i = 0; i < 2; ++i) {
        VLib::FileIORequest request{VLib::LoadFile("timed.bin")};
        ASSERT_EQ(request.WaitForResult(nullptr), VLib::FERR_OK);
    }
    VLib::FileIOClass::GetInstance().Shutdown();  // every request finished its records
    FileProfiler& p = FileProfiler::Get();
    p.SortOrder = FileProfiler::SORT_CHRONOLOGICAL;
    const auto rows = Lines(p.GenerateReport(0, false));
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_NE(rows[static_cast<std::size_t>(i)].find("   .\\timed.bin"), std::string::npos);
        EXPECT_EQ(rows[static_cast<std::size_t>(i)].substr(2 + 11 + 14, 9), "        1") << "one read each";
    }
}

}  // namespace
