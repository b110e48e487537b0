/*
 * Tests the tee stream buffer that copies console text into a log file, and the ConsoleLog class
 * that puts that tee on std::cout. TeeTest drives a teebuf directly over two in-memory buffers. It
 * checks that only the file side gets a ctime stamp at each line start and a flush at each line
 * end. It also checks that text from a second thread is held until the first thread ends its
 * unfinished line. The later fixtures set TZ or the current folder, then check log names, moving
 * an earlier log aside, opening failures and debug output reaching the file.
 */
#include "ConsoleLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "vlib/debug.h"
#include "vlib/singleton.h"

namespace fs = std::filesystem;

namespace {

using testutil::ReadFile;

// The ctime form without its line end, e.g. "Fri Dec 11 00:01:13 2026".
const std::string kStamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})";

// A file side that counts its flushes and can be told to refuse characters.
class RecordingBuf : public std::stringbuf {
public:
    // Counts sync calls, so the tests can compare it with the number of line ends written.
    int syncs = 0;
    // When set, both put paths below write nothing, so the tee's put on the file side fails.
    bool refuse = false;

protected:
    int sync() override {
        ++syncs;
        return 0;
    }
    // Returning eof from overflow marks a single-character put as failed.
    int_type overflow(int_type c) override { return refuse ? traits_type::eof() : std::stringbuf::overflow(c); }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return refuse ? 0 : std::stringbuf::xsputn(s, n);
    }
};

class TeeTest : public ::testing::Test {
protected:
    // g_TeeAtLineStart is shared global state the tee reads, so each test resets it and the first
    // character written here is stamped.
    void SetUp() override { g_TeeAtLineStart = true; }
    std::stringbuf m_Console;
    RecordingBuf m_File;
    // Declared after both buffers so they are built first; the console goes first and the file
    // second, and only the second gets stamps and flushes.
    teebuf m_Tee{&m_Console, &m_File};
    std::ostream m_Out{&m_Tee};
};

TEST_F(TeeTest, StampsEachLineInTheFileOnly) {
    m_Out << "a\nb\n";
    EXPECT_EQ(m_Console.str(), "a\nb\n");
    // regex_match must cover the whole file text, so an extra stamp or a missing line end fails
    // the check.
    EXPECT_TRUE(std::regex_match(m_File.str(), std::regex(kStamp + ": a\n" + kStamp + ": b\n"))) << m_File.str();
}

TEST_F(TeeTest, StampsALineWhereItStarts) {
    m_Out << "start";
    // The stamp is written with a line's first character, not when the line ends, so "start" alone
    // is already stamped.
    EXPECT_TRUE(std::regex_match(m_File.str(), std::regex(kStamp + ": start"))) << m_File.str();
    // " more" continues the open line and gets no second stamp; "next" follows a line end and gets
    // one.
    m_Out << " more\nnext";
    EXPECT_EQ(m_Console.str(), "start more\nnext");
    EXPECT_TRUE(std::regex_match(m_File.str(), std::regex(kStamp + ": start more\n" + kStamp + ": next")))
        << m_File.str();
}

TEST_F(TeeTest, FlushesAtEveryLineEnd) {
    m_Out << "no line end yet";
    // Text without a line end never flushes the file side.
    EXPECT_EQ(m_File.syncs, 0);
    m_Out << "\n";
    EXPECT_EQ(m_File.syncs, 1);
    m_Out << "x\ny\n";
    // Two more line ends give two more flushes: 1 + 2 = 3.
    EXPECT_EQ(m_File.syncs, 3);
}

TEST_F(TeeTest, ReportsAFailingFileSide) {
    m_File.refuse = true;
    m_Out << "a";
    // A refused file write sets badbit on the stream even though the console accepted the
    // character.
    EXPECT_TRUE(m_Out.bad());
    EXPECT_EQ(m_Console.str(), "a") << "the console still gets the character";
}

TEST_F(TeeTest, AnotherThreadsTextWaitsForTheUnfinishedLineAndKeepsItsOrder) {
    m_Out << "first half";
    // The join returns, so the other thread's writes must not block while they are held.
    std::thread([&] {
        m_Out << "other one\n"
              << "other two" << std::flush;
    }).join();
    // std::flush from the other thread does not release its text while our line is open.
    EXPECT_EQ(m_Console.str(), "first half") << "held while the first thread's line is unfinished";
    m_Out << ", second half\n";
    // Once our line ends, the held text follows in its order; "other two" stays unfinished.
    EXPECT_EQ(m_Console.str(), "first half, second half\nother one\nother two");
    EXPECT_TRUE(std::regex_match(
        m_File.str(),
        std::regex(kStamp + ": first half, second half\n" + kStamp + ": other one\n" + kStamp + ": other two")))
        << m_File.str();
    // The other thread's line is now the unfinished one: ours waits for it.
    m_Out << "mine\n";
    // Console unchanged: "mine\n" is held because the other thread's "other two" line is now the
    // open one.
    EXPECT_EQ(m_Console.str(), "first half, second half\nother one\nother two");
}

TEST_F(TeeTest, HeldLinesAreFlushedEachAtItsEnd) {
    m_Out << "first";
    std::thread([&] { m_Out << "one\ntwo\nthree"; }).join();
    EXPECT_EQ(m_File.syncs, 0) << "nothing ended yet in the outputs";
    m_Out << "\n";
    EXPECT_EQ(m_Console.str(), "first\none\ntwo\nthree");
    // Three flushes: "first\n", "one\n" and "two\n"; "three" has no line end yet.
    EXPECT_EQ(m_File.syncs, 3) << "our line, then each ended line of the held text";
    EXPECT_TRUE(std::regex_match(
        m_File.str(), std::regex(kStamp + ": first\n" + kStamp + ": one\n" + kStamp + ": two\n" + kStamp + ": three")))
        << m_File.str();
}

TEST_F(TeeTest, TextForTheFileAloneIsStampedAndKeepsItsPlaceAmongTheLines) {
    // On the writing thread's own line it goes at once, and never to the console.
    m_Tee.WriteToFile("from the error stream\n");
    EXPECT_EQ(m_Console.str(), "");
    EXPECT_TRUE(std::regex_match(m_File.str(), std::regex(kStamp + ": from the error stream\n"))) << m_File.str();
    // A WriteToFile call on the current line goes out at once, stamped and flushed, while the
    // console stays empty.
    EXPECT_EQ(m_File.syncs, 1) << "flushed at its line end";

    // Another thread's text waits for the unfinished line, its pieces of both kinds in its order.
    m_Out << "first half";
    std::thread([&] {
        m_Out << "other one\n";
        // File-only text from the waiting thread is held too, and keeps its place between that
        // thread's console lines.
        m_Tee.WriteToFile("other two\n");
        m_Out << "other three\n";
    }).join();
    m_Out << ", second half\n";
    // The console lacks "other two" because it went to the file only.
    EXPECT_EQ(m_Console.str(), "first half, second half\nother one\nother three\n");
    EXPECT_TRUE(
        std::regex_match(m_File.str(),
                         std::regex(kStamp + ": from the error stream\n" + kStamp + ": first half, second half\n" +
                                    kStamp + ": other one\n" + kStamp + ": other two\n" + kStamp + ": other three\n")))
        << m_File.str();
}

// Four threads write 2000 lines each, every line in seven insertions; the tee must keep each
// line's pieces together.
TEST(Tee, LinesWrittenByManyThreadsAtOnceStayWhole) {
    std::stringbuf console;
    std::stringbuf file;
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    {
        g_TeeAtLineStart = true;
        // The scope ends the stream and tee before the two buffers are read.
        teebuf tee(&console, &file);
        std::ostream out(&tee);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&out, t] {
                for (int i = 0; i < kLines; ++i) {
                    // Several pieces per line, as the change handler writes them.
                    out << "INFO: writer " << t << " line " << i << " of " << kLines << std::endl;
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
    }
    // next[t] holds the line number expected next from writer t.
    std::vector<int> next(kThreads, 0);
    std::istringstream lines(console.str());
    std::string line;
    int count = 0;
    // The literal 2000 matches kLines.
    const std::regex pattern("INFO: writer ([0-9]+) line ([0-9]+) of 2000");
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << "a broken line: " << line;
        const int t = std::stoi(m[1]);
        // Only each writer's own order is checked; lines of different writers may interleave
        // freely.
        EXPECT_EQ(std::stoi(m[2]), next[static_cast<size_t>(t)]++) << "each writer's lines in its order";
        ++count;
    }
    // 4 * 2000 = 8000 whole lines, none lost or merged.
    EXPECT_EQ(count, kThreads * kLines);
    std::istringstream fileLines(file.str());
    const std::regex filePattern(kStamp + ": INFO: writer [0-9]+ line [0-9]+ of 2000");
    int fileCount = 0;
    while (std::getline(fileLines, line)) {
        ASSERT_TRUE(std::regex_match(line, filePattern)) << "a broken line in the file: " << line;
        ++fileCount;
    }
    EXPECT_EQ(fileCount, kThreads * kLines);
}

TEST(LogTimeStamp, IsCtimeWithoutLineEnd) {
    const std::time_t t = 1709647629;  // 2024-03-05 14:07:09 UTC
    const VLib::String stamp = LogTimeStamp(t);
    // Only the shape is checked, since the stamp is in local time and depends on the zone.
    EXPECT_TRUE(std::regex_match(std::string(stamp), std::regex(kStamp))) << stamp;
}

// Runs a check with TZ set, restoring the earlier zone afterwards.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // m_Had tells an unset TZ apart from one set to an empty value.
        if (const char* tz = std::getenv("TZ")) m_Saved = tz, m_Had = true;
    }
    void TearDown() override {
        if (m_Had)
            setenv("TZ", m_Saved.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes later local-time conversions see the restored zone.
        tzset();
    }
    void Use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    std::string m_Saved;
    bool m_Had = false;
};

TEST_F(TimeZoneTest, RotatedNameUsesLocalTime) {
    const std::int64_t t = 1709647629;  // 2024-03-05 14:07:09 UTC
    Use("UTC0");
    // "UTC0" makes local time equal UTC; the name holds year, month, day, hour, minute and second
    // in that order.
    EXPECT_EQ(RotatedLogName(t), "VoConverterLog_2024_03_05_14_07_09.txt");
    // Index 0 adds no suffix; index n adds "_" and n + 1, so 1 gives _2 and 11 gives _12.
    EXPECT_EQ(StampedLogName(t, 0), "VoConverterLog_2024_03_05_14_07_09.txt");
    EXPECT_EQ(StampedLogName(t, 1), "VoConverterLog_2024_03_05_14_07_09_2.txt");
    EXPECT_EQ(StampedLogName(t, 11), "VoConverterLog_2024_03_05_14_07_09_12.txt");
    // As in ctime, a one-digit day is padded with a space.
    EXPECT_EQ(LogTimeStamp(t), "Tue Mar  5 14:07:09 2024");
    Use("XST-10");  // ten hours east of UTC: past midnight
    // Moving ten hours east turns 14:07:09 into 00:07:09 of the following day, so the date part of
    // the name changes too.
    EXPECT_EQ(RotatedLogName(t), "VoConverterLog_2024_03_06_00_07_09.txt");
}

// Each test runs in a fresh current folder with std::cout captured.
class ConsoleLogTest : public ::testing::Test {
protected:
    // The log file name is relative, so working in a fresh temporary folder keeps each test's log
    // apart; std::cout goes to m_Console so its text can be checked.
    void SetUp() override {
        g_TeeAtLineStart = true;
        // An ASSERT in SetUp stops the test if the temporary folder could not be made.
        ASSERT_FALSE(m_Tmp.Path().empty());
        m_Dir = m_Tmp.Path();
        m_SavedCwd = fs::current_path();
        fs::current_path(m_Dir);
        m_SavedCout = std::cout.rdbuf(&m_Console);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order.
        std::cout.rdbuf(m_SavedCout);
        fs::current_path(m_SavedCwd);
    }
    std::vector<fs::path> RotatedLogs() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(m_Dir)) {
            const std::string name = e.path().filename().string();
            // rfind at position 0 is a prefix test.
            if (name.rfind("VoConverterLog_", 0) == 0) found.push_back(e.path());
        }
        return found;
    }
    testutil::TempDir m_Tmp{"vo_consolelog"};
    fs::path m_Dir, m_SavedCwd;
    std::stringbuf m_Console;
    std::streambuf* m_SavedCout = nullptr;
};

TEST_F(ConsoleLogTest, TeesOnlyWhatIsWrittenWhileOpen) {
    std::cout << "before the log\n";
    {
        ConsoleLog log;
        // The source path decides only whether an earlier log is overwritten or moved aside; this
        // ordinary one moves it aside.
        ASSERT_TRUE(log.Open("\\tmp\\src"));
        EXPECT_TRUE(log.IsOpen());
        std::cout << "logged line\n";
        // The line is already on disk while the log is open, because each line end flushes the
        // file.
        EXPECT_TRUE(std::regex_match(ReadFile(m_Dir / kLogFileName), std::regex(kStamp + ": logged line\n")))
            << "the line is in the file before the log is closed";
    }
    // The destructor puts std::cout's earlier buffer back.
    EXPECT_EQ(std::cout.rdbuf(), &m_Console) << "closing gives std::cout its console back";
    std::cout << "after the log\n";
    // The console gets everything, whether the log was open or not.
    EXPECT_EQ(m_Console.str(), "before the log\nlogged line\nafter the log\n");
    EXPECT_TRUE(std::regex_match(ReadFile(m_Dir / kLogFileName), std::regex(kStamp + ": logged line\n")));
}

TEST_F(ConsoleLogTest, MovesAnEarlierLogAside) {
    std::ofstream(m_Dir / kLogFileName) << "earlier run\n";
    ConsoleLog log;
    ASSERT_TRUE(log.Open("\\tmp\\src"));
    std::cout << "new run\n";
    const auto rotated = RotatedLogs();
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_TRUE(std::regex_match(rotated[0].filename().string(),
                                 std::regex(R"(VoConverterLog_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.txt)")));
    // The rotated file holds only the earlier run's text, and the new log holds only the new run's
    // text.
    EXPECT_EQ(ReadFile(rotated[0]), "earlier run\n");
    EXPECT_TRUE(std::regex_match(ReadFile(m_Dir / kLogFileName), std::regex(kStamp + ": new run\n")));
}

TEST_F(ConsoleLogTest, AnExporterFolderOverwritesTheEarlierLog) {
    std::ofstream(m_Dir / kLogFileName) << "earlier run\n";
    ConsoleLog log;
    // A source path in the exporter folder makes Open truncate the earlier log instead of moving
    // it aside.
    ASSERT_TRUE(log.Open("d:\\tools\\anarkexport\\src"));
    EXPECT_TRUE(RotatedLogs().empty());
    EXPECT_EQ(ReadFile(m_Dir / kLogFileName), "");
}

TEST_F(ConsoleLogTest, ALogThatCannotBeOpenedLeavesTheConsoleAlone) {
    // A folder with the log's name makes opening the file fail.
    fs::create_directory(m_Dir / kLogFileName);  // a folder takes the log's name
    testing::internal::CaptureStderr();
    ConsoleLog log;
    EXPECT_FALSE(log.Open("\\tmp\\src"));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("WARNING"), std::string::npos) << warning;
    EXPECT_NE(warning.find(kLogFileName), std::string::npos) << warning;
    EXPECT_FALSE(log.IsOpen());
    // On failure std::cout keeps its buffer and still prints.
    EXPECT_EQ(std::cout.rdbuf(), &m_Console);
    std::cout << "still printed\n";
    EXPECT_TRUE(std::cout.good());
    EXPECT_EQ(m_Console.str(), "still printed\n");
}

TEST_F(ConsoleLogTest, WhatTheDebugOutputWritesGoesIntoTheFileToo) {
    // The singleton is destroyed at the end only if this test created it, so one made elsewhere
    // survives.
    const bool created = !VLib::Singleton<Debug::DebugBase>::Exists();
    VLib::Singleton<Debug::DebugBase>::CreateInstance();
    // Debug::Error writes to the error stream, so stderr is captured.
    testing::internal::CaptureStderr();
    {
        ConsoleLog log;
        ASSERT_TRUE(log.Open("\\tmp\\src"));
        std::cout << "printed\n";
        Debug::Error("refused [%s]\n", "x");
        Debug::Output(Debug::CH_General, Debug::LEVEL_WARNING, "a warning");
    }
    // Written after the log closed, so it must reach stderr and not the file.
    Debug::Error("after the log");
    const std::string err = testing::internal::GetCapturedStderr();
    if (created) VLib::Singleton<Debug::DebugBase>::DestroyInstance();

    EXPECT_EQ(m_Console.str(), "printed\n") << "the error stream shows the debug output, std::cout does not";
    const std::string frame = Debug::kFrameLine;
    // The file gets stamped copies of the frames and messages shown while the log was open, but
    // not the empty line seen on stderr.
    EXPECT_EQ(err, frame + "\nrefused [x]\n\n" + frame + "\na warning\n" + frame + "\nafter the log\n" + frame + "\n");
    EXPECT_TRUE(
        std::regex_match(ReadFile(m_Dir / kLogFileName),
                         std::regex(kStamp + ": printed\n" + kStamp + ": " + frame + "\n" + kStamp +
                                    ": refused \\[x\\]\n" + kStamp + ": " + frame + "\n" + kStamp + ": a warning\n")))
        << ReadFile(m_Dir / kLogFileName);
}

TEST_F(ConsoleLogTest, ALogThatARunningConverterHoldsIsLeftAlone) {
    std::ofstream(m_Dir / kLogFileName) << "earlier run\n";
    ConsoleLog running;
    ASSERT_TRUE(running.Open("\\tmp\\src"));
    // TookOwnName is false: the first log kept kLogFileName and moved the earlier one aside.
    EXPECT_FALSE(running.TookOwnName());
    EXPECT_EQ(running.FileName(), kLogFileName);
    std::cout << "running\n";

    // A second log opened while the first is held, as a second converter started in the same
    // folder opens it (on a console of its own).
    std::streambuf* runningTee = std::cout.rdbuf(&m_Console);
    fs::path secondFile;
    {
        ConsoleLog second;
        ASSERT_TRUE(second.Open("\\tmp\\other"));
        EXPECT_TRUE(second.TookOwnName());
        // The second log picks a stamped name, with an optional _n suffix from StampedLogName.
        secondFile = m_Dir / std::string(second.FileName());
        EXPECT_TRUE(std::regex_match(second.FileName().c_str(),
                                     std::regex(R"(VoConverterLog_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d(_\d+)?\.txt)")))
            << second.FileName();
        std::cout << "second\n";
    }
    std::cout.rdbuf(runningTee);
    std::cout << "running again\n";
    // Closed before its file is read, so all its text is there.
    running.Close();

    EXPECT_TRUE(std::regex_match(ReadFile(m_Dir / kLogFileName),
                                 std::regex(kStamp + ": running\n" + kStamp + ": running again\n")))
        << ReadFile(m_Dir / kLogFileName);
    EXPECT_TRUE(std::regex_match(ReadFile(secondFile), std::regex(kStamp + ": second\n"))) << ReadFile(secondFile);
    std::vector<std::string> rotated;
    for (const fs::path& file : RotatedLogs()) {
        // The second log's file shares the prefix, so it is left out of the rotated list.
        if (file != secondFile) rotated.push_back(ReadFile(file));
    }
    EXPECT_EQ(rotated, std::vector<std::string>{"earlier run\n"}) << "only the earlier run was moved aside";
}

}  // namespace
