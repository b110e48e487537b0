/*
 * Tests assertion reporting, panics, fatal errors, the error log and message boxes. Each assertion
 * site reports at most once per assertion generation, which NewAssertionGeneration advances;
 * DebugCapture records the printed lines and levels, while BackendCapture records writes, boxes
 * and breaks and supplies the box answer. The ErrorReporting fixture sets up error reporting and
 * restores the box switches afterwards, and the death tests run the fatal paths in a child process
 * and check its exit status and output.
 */
#include "vlib/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/DebugCapture.h"
#include "common/TempDir.h"
#include "support/backend_capture.h"
#include "vlib/debug.h"

namespace {

using VLib::String;

// The message is formatted from the call that reports, so values from later failures at the same
// site never print.
void FailAt(int i) { VLIB_ASSERT(i < 0, "fail %d", i); }

TEST(Assertions, OneReportPerSiteAndGeneration) {
    testutil::DebugCapture capture;
    // A hundred failures at one site give one report, and after a new generation the same site
    // reports once more, two in all.
    for (int i = 0; i < 100; ++i) FailAt(i);
    EXPECT_EQ(capture.Count("Assertion failure: fail 0"), 1);
    EXPECT_EQ(capture.Count("Assertion failure: fail"), 1);
    VLib::NewAssertionGeneration();
    for (int i = 0; i < 100; ++i) FailAt(i);
    EXPECT_EQ(capture.Count("Assertion failure: fail"), 2);
    // Framed: the frame line, the report, the frame line.
    ASSERT_GE(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[0], std::string(38, '='));
    // The report between the frames carries the assertion level of kind 0.
    EXPECT_EQ(capture.levels[1], Debug::LEVEL_ASSERT_KIND0);
    EXPECT_EQ(capture.lines[2], std::string(38, '='));
}

TEST(Assertions, SiteWordDecidesWhetherToReport) {
    testutil::DebugCapture capture;
    const unsigned generation = VLib::GetAssertionGeneration();
    // The first argument is the site word: 0 means not yet reported, and the call returns the
    // current generation for the caller to keep there; passing that generation back suppresses the
    // report.
    EXPECT_EQ(VLib::ReportAssertionFailure(0u, String("first"), "x", "f", "a/b/c.cpp", 12, 0), generation);
    EXPECT_EQ(VLib::ReportAssertionFailure(generation, String("second"), "x", "f", "c.cpp", 1, 0), generation);
    EXPECT_EQ(capture.Count("first"), 1);
    EXPECT_EQ(capture.Count("second"), 0);
    // The location is printed as the compiler was given it.
    EXPECT_EQ(capture.Count("a/b/c.cpp(12): Assertion failure: first\n(version: )"), 1);

    VLib::ReportAssertionFailure(0u, String("kind one"), "x", "f", "k.cpp", 3, 1);
    ASSERT_EQ(capture.Count("kind one"), 1);
    // The last argument selects the assertion kind; the report is the second-to-last line because
    // the closing frame follows it.
    EXPECT_EQ(capture.levels[capture.levels.size() - 2], Debug::LEVEL_ASSERT_KIND1);
}

// Many threads failing at one site at once still give one report per generation.
TEST(Assertions, ConcurrentFailuresAtOneSiteReportOnce) {
    testutil::DebugCapture capture;
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&go] {
                // Threads spin until go is set so their failures overlap; the generation advances
                // after each round, so the count grows by one per round.
                while (!go.load()) {}
                for (int i = 0; i < 200; ++i) VLIB_ASSERT(false, "shared site");
            });
        }
        go = true;
        for (auto& th : threads) th.join();
        EXPECT_EQ(capture.Count("Assertion failure: shared site"), round + 1);
        VLib::NewAssertionGeneration();
    }
}

void ListenerSite() { VLIB_ASSERT(false, "listener site"); }

struct AssertingListener : Debug::DebugListener {
    void Output(const char*, int, unsigned, bool) override { ListenerSite(); }
};

// An assertion inside a listener cannot be delivered (the thread is delivering already); it
// must neither hang nor use up its site's one report.
TEST(Assertions, FailureInsideAListenerReportsLaterOutsideIt) {
    testutil::DebugCapture capture;
    AssertingListener listener;
    auto* base = VLib::Singleton<Debug::DebugBase>::GetInstance();
    base->AddListener(&listener);
    std::thread other([] {
        for (int i = 0; i < 50; ++i) VLIB_ASSERT(false, "other thread %d", i);
    });
    // Each Print calls the listener, whose failure is dropped, while the other thread's failures
    // are reported once as usual.
    for (int i = 0; i < 50; ++i) Debug::Print(0, "trigger");
    other.join();
    base->RemoveListener(&listener);
    EXPECT_EQ(capture.Count("listener site"), 0);
    // Outside delivery the same site still has its report.
    ListenerSite();
    EXPECT_EQ(capture.Count("Assertion failure: listener site"), 1);
    EXPECT_EQ(capture.Count("Assertion failure: other thread 0"), 1);
}

TEST(Panic, ReturnsBeforeErrorReportingIsSetUp) {
    // Fails if an earlier test left error reporting set up.
    ASSERT_FALSE(VLib::IsErrorReportingInitialized());
    BackendCapture backend;
    VLib::Panic("ignored", 1097);
    EXPECT_TRUE(backend.writes.empty());
    EXPECT_TRUE(backend.boxes.empty());
}

TEST(ErrorLog, SeveritiesAndCollector) {
    testutil::DebugCapture capture;
    std::vector<VLib::ErrorLog::Entry> entries;
    VLib::ErrorLog log;
    log.collector = &entries;
    // Severity 1 prints without setting hasErrors, 2 sets it and enters the error ring, 3 and 4
    // are reported as assertion failures; every entry reaches the collector in order, and Clear
    // resets the flag and empties it.
    log.LogError("note", 1);
    EXPECT_FALSE(log.hasErrors);
    EXPECT_EQ(capture.Count("note"), 1);
    log.LogError("bad", 2);
    EXPECT_TRUE(log.hasErrors);
    EXPECT_EQ(capture.Count("bad"), 1);
    EXPECT_STREQ(Debug::GetLastError(-1), "bad");
    log.LogError("assert one", 3);
    log.LogError("assert zero", 4);
    EXPECT_EQ(capture.Count("Assertion failure: assert one"), 1);
    EXPECT_EQ(capture.Count("Assertion failure: assert zero"), 1);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].severity, 4u);
    log.Clear();
    EXPECT_FALSE(log.hasErrors);
    EXPECT_TRUE(entries.empty());
}

TEST(ErrorLog, SilentLogPrintsOnThePedanticChannelOnly) {
    testutil::DebugCapture capture;
    VLib::ErrorLog log;
    log.silent = true;
    // A silent log still sets hasErrors, but prints only while the pedantic channel is on, as
    // "[severity] text" at print level.
    log.LogError("quiet", 3);
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_TRUE(log.hasErrors);
    auto* base = VLib::Singleton<Debug::DebugBase>::GetInstance();
    base->SetChannelEnabled(Debug::CH_Pedantic, true);
    log.LogError("quiet", 3);
    base->SetChannelEnabled(Debug::CH_Pedantic, false);
    ASSERT_EQ(capture.lines, std::vector<std::string>{"[3] quiet"});
    EXPECT_EQ(capture.levels[0], Debug::LEVEL_PRINT);
}

TEST(ErrorTexts, SlashesFatalTextAndSystemErrorText) {
    String path("a/b\\c/d");
    // Forward slashes become backslashes; existing backslashes stay.
    VLib::ConvertSlashes(path);
    EXPECT_EQ(path, String("a\\b\\c\\d"));

    // The saved text is cut to 8191 characters.
    VLib::SaveLastFatalErrorText(String(9000, 'f'));
    EXPECT_EQ(std::string(VLib::GetLastFatalErrorText()), std::string(8191, 'f'));

    // GetLastErrorText describes the current errno.
    errno = ENOENT;
    EXPECT_STREQ(VLib::GetLastErrorText(), "No such file or directory");
}

// ---- With error reporting set up ------------------------------------------------------------------

class ErrorReporting : public testing::Test {
protected:
    void SetUp() override { VLib::InitErrorReporting(); }
    void TearDown() override {
        // The box switches are reset so the next test starts with boxes shown.
        VLib::SetNoMessageBoxes(false);
        VLib::SetAssertionBoxSuppression(false, false);
        VLib::ShutdownErrorReporting();
    }
    BackendCapture backend;
};

TEST_F(ErrorReporting, MessageBoxAnswersAreMapped) {
    struct Row {
        int systemAnswer;
        unsigned style;
        int mapped;
        int breaks;
    } rows[] = {
        {plat::IDOK, 0x10, VLib::BOX_OK, 0},        {plat::IDYES, 0x34, VLib::BOX_OK, 0},
        {plat::IDNO, 0x34, VLib::BOX_NO, 0},        {plat::IDABORT, 0x212, VLib::BOX_ABORT, 0},
        {plat::IDIGNORE, 0x212, VLib::BOX_NONE, 0}, {plat::IDRETRY, 0x212, VLib::BOX_OTHER, 1},
        {plat::IDCANCEL, 0x10, VLib::BOX_OTHER, 0}, {plat::IDFAILED, 0x10, VLib::BOX_OTHER, 0},
    };
    for (const Row& row : rows) {
        backend.Clear();
        backend.answer = row.systemAnswer;
        // Only Retry makes a break, and it maps to BOX_OTHER alongside Cancel and failure, while
        // Ignore maps to BOX_NONE. The low 16 bits of the style reach the back end unchanged.
        EXPECT_EQ(VLib::ShowMessageBox("text", "caption", row.style, false, false), row.mapped) << row.systemAnswer;
        EXPECT_EQ(backend.breaks, row.breaks) << row.systemAnswer;
        ASSERT_EQ(backend.boxes.size(), 1u);
        EXPECT_EQ(backend.boxes[0].style & 0xFFFF, row.style);
    }
    backend.answer = plat::IDYES;
    // AskYesNo gives true for Yes and false for No.
    EXPECT_TRUE(VLib::AskYesNo("Sure?", "Question"));
    backend.answer = plat::IDNO;
    EXPECT_FALSE(VLib::AskYesNo("Sure?", "Question"));
}

TEST_F(ErrorReporting, BoxesOffShowNothingAndMayBreak) {
    VLib::SetNoMessageBoxes(true);
    // With boxes off nothing is shown and 0 comes back; the fourth argument set to true turns the
    // call into a break.
    EXPECT_EQ(VLib::ShowMessageBox("t", "c", 0x10, false, false), 0);
    EXPECT_EQ(backend.breaks, 0);
    EXPECT_EQ(VLib::ShowMessageBox("t", "c", 0x10, true, false), 0);
    EXPECT_EQ(backend.breaks, 1);
    EXPECT_TRUE(backend.boxes.empty());
}

TEST_F(ErrorReporting, AssertionShowsItsBoxUnlessSuppressed) {
    testutil::DebugCapture capture;
    backend.answer = plat::IDIGNORE;
    // Ignore lets the call return; the box text joins the message, expression, function, location
    // and an empty version.
    VLib::ReportAssertionFailure(0u, String("boxed"), "a == b", "VLib::Fn", "dir/file.cpp", 7, 0);
    ASSERT_EQ(backend.boxes.size(), 1u);
    EXPECT_EQ(backend.boxes[0].caption, "Orvane - Assertion Failure");
    EXPECT_EQ(backend.boxes[0].style & 0xFFFF, 0x212u);
    EXPECT_EQ(backend.boxes[0].text,
              "The following assertion failure occurred:\nboxed\n\nExpression: a == b\nFunction: "
              "VLib::Fn\nLocation: dir/file.cpp(7)\nVersion: \n\n(Press Retry to begin debugging.)");
    EXPECT_EQ(capture.Count("Assertion failure: boxed"), 1);

    // Suppression is per kind: kind 0 loses its box but is still logged, while kind 1 keeps
    // showing one.
    VLib::SuppressAssertionBoxes(0);
    EXPECT_FALSE(VLib::AreAssertionBoxesEnabled(0));
    EXPECT_TRUE(VLib::AreAssertionBoxesEnabled(1));
    VLib::ReportAssertionFailure(0u, String("no box"), "x", "f", "f.cpp", 1, 0);
    EXPECT_EQ(backend.boxes.size(), 1u);
    VLib::ReportAssertionFailure(0u, String("kind one box"), "x", "f", "f.cpp", 1, 1);
    EXPECT_EQ(backend.boxes.size(), 2u);
    EXPECT_EQ(capture.Count("Assertion failure: no box"), 1);
}

TEST_F(ErrorReporting, CallStacksKeepTheLastEight) {
    // Nine records into eight slots drop the first, so dump number 1 is record 2 and number 8 is
    // record 9.
    for (int i = 1; i <= 9; ++i) VLib::RecordAssertionCallstack(VLib::SPrintf("record %d", i), 0);
    EXPECT_EQ(VLib::GetAssertionCallstackCount(), 8u);
    testutil::DebugCapture capture;
    VLib::DumpAssertionCallstacks();
    EXPECT_EQ(capture.Count("***** Callstacks of 8 assertion failure(s) *****"), 1);
    EXPECT_EQ(capture.Count("Callstack #1, time=0.000000: record 2"), 1);
    EXPECT_EQ(capture.Count("Callstack #8, time=0.000000: record 9"), 1);
    EXPECT_EQ(capture.Count("record 1\n"), 0);
    // Each dump lists function addresses, more than eight lines over the eight stacks.
    EXPECT_GT(capture.Count("Function address 0x"), 8);
    EXPECT_EQ(capture.Count("***** End of callstack output"), 1);
}

// ---- Ending the process -----------------------------------------------------------------------------

class ErrorExitDeathTest : public testing::Test {
protected:
    // The threadsafe style runs the child by starting the test binary again.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ErrorExitDeathTest, FatalErrorLogsItsBoxTextAndExitsWithItsCode) {
    auto fatal = [] {
        VLib::Singleton<Debug::DebugBase>::CreateInstance();
        VLib::FatalError("disk on fire", 1092);
    };
    // Only the low 8 bits of an exit code reach the parent, so 1092 is checked as 1092 & 0xFF,
    // which is 68; the pattern is matched against the child's standard error.
    EXPECT_EXIT(fatal(), testing::ExitedWithCode(1092 & 0xFF),
                "FATAL ERROR \\(version \\): A fatal error has occurred and the game cannot "
                "recover.\nExit code: 1092\n\ndisk on fire\n");
}

// Whatever the program printed before a fatal exit must reach its file.
TEST_F(ErrorExitDeathTest, FatalExitFlushesStandardOutput) {
    // The child must write to this very file, so it is forked, not started anew.
    GTEST_FLAG_SET(death_test_style, "fast");
    char path[] = "/tmp/vo_fatal_XXXXXX";
    // mkstemp fills in the X characters and opens a new file that the forked child inherits.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    auto fatal = [fd] {
        // Standard output is redirected into the temporary file, and the text stays buffered with
        // no newline, so the file holds it only if both streams are flushed before the process
        // ends.
        dup2(fd, STDOUT_FILENO);
        std::cout << "last words";
        std::printf(" and more");
        VLib::FatalError("stop", 1078);
    };
    EXPECT_EXIT(fatal(), testing::ExitedWithCode(1078 & 0xFF), "");
    close(fd);
    EXPECT_EQ(testutil::ReadFile(path), "last words and more");
    std::remove(path);
}

TEST_F(ErrorExitDeathTest, ErrorLogSeverityAboveFiveIsFatal) {
    auto fatal = [] {
        VLib::ErrorLog log;
        log.LogError("too bad", 9);
    };
    EXPECT_EXIT(fatal(), testing::ExitedWithCode(VLib::EXIT_ERRORLOG_FATAL & 0xFF), "");
}

TEST_F(ErrorExitDeathTest, AbortInAnAssertionBoxEndsTheProcess) {
    auto abort = [] {
        static BackendCapture backend;
        backend.answer = plat::IDABORT;
        VLib::InitErrorReporting();
        VLib::ReportAssertionFailure(0u, String("abort me"), "x", "f", "f.cpp", 1, 0);
    };
    EXPECT_EXIT(abort(), testing::ExitedWithCode(VLib::EXIT_ASSERT_ABORT & 0xFF), "");
}

TEST_F(ErrorExitDeathTest, InitializedPanicLogsAndExits) {
    auto panic = [] {
        VLib::Singleton<Debug::DebugBase>::CreateInstance();
        VLib::InitErrorReporting();
        // Once reporting is set up, Panic prints its message with a PANIC prefix and exits, unlike
        // the earlier Panic, which returned.
        VLib::Panic("out of everything", 1113);
    };
    EXPECT_EXIT(panic(), testing::ExitedWithCode(1113 & 0xFF), "PANIC: out of everything");
}

}  // namespace
