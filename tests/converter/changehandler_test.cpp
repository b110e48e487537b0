/*
 * Tests the directory change handler in two layers. HandlerTest runs it on the test thread with a
 * manual clock and fake processors that log every call. That lets notification filtering, the
 * delay timer, retries and stop requests be checked by pumping messages and reading the time
 * slept. HandlerDiskTest builds a converter tree on disk and uses the real copy processor,
 * exporter scripts and look-ahead workers to check outputs, spellings and printed lines. SetUp
 * sets the global watch, backup, destination and tool paths for every test, and TearDown clears
 * them.
 */
#include "pass/DefaultDirectoryChangeHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pass/FileChangeProcessor.h"
#include "Globals.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/OutputText.h"
#include "platform/FileSystem.h"
#include "platform/ThreadMessages.h"
#include "vlib/pathutils.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::Count;
using testutil::Record;
using testutil::Summary;
using testutil::SystemPath;

// Records what the handler asks of it; fails as many calls as told (-1: every call).
class FakeProcessor : public FileChangeProcessorInterface {
public:
    // The log is held by reference, so several processors can append to one vector and a test sees
    // their calls interleaved in call order. The name prefixes each entry to tell them apart.
    FakeProcessor(const char* extensions, std::vector<std::string>& log, std::string name = "p")
        : m_extensions(extensions), m_log(log), m_name(std::move(name)) {}

    bool ProcessFile(const FileChangeRecord& r) override {
        // Logs the reported, original-case path and whether the handler marked the record Skip.
        // PresentationToolFoldersAreMarkedSkip looks for that " skip" suffix.
        m_log.push_back(m_name + " file " + r.ReportedPath.c_str() + (r.Skip ? " skip" : ""));
        return Result(failFiles);
    }
    bool ProcessRemoved(const FileChangeRecord& r) override {
        // A removal also logs the action number, the folded path and the extension. This lets the
        // renaming test see that the old name arrives as a removal with its lowercased path.
        m_log.push_back(m_name + " removed " + r.ReportedPath.c_str() + " " + std::to_string(r.Action) + " " +
                        r.Path.c_str() + " " + r.Extension.c_str() + (r.Skip ? " skip" : ""));
        return Result(failRemovals);
    }
    bool CheckFile(const FileChangeRecord&) override { return true; }
    const VLib::String& GetExtensionList() const override { return m_extensions; }
    VLib::String GetDestinationPath(const VLib::String& source) const override { return source + ".out"; }
    void AppendDestinationPath(const VLib::String& source, std::vector<VLib::String>& outputs) const override {
        outputs.push_back(GetDestinationPath(source));
    }

    int failFiles = 0;
    int failRemovals = 0;

private:
    // A positive count goes down by one per failure and then calls succeed; a negative count never
    // changes. So failFiles = 2 gives false, false, true, true…, and -1 fails every call.
    static bool Result(int& failures) {
        if (failures == 0) return true;
        if (failures > 0) --failures;
        return false;
    }
    VLib::String m_extensions;
    std::vector<std::string>& m_log;
    std::string m_name;
};

// The handler runs on this thread with a manual clock: its timer fires when the test pumps
// messages after advancing the clock, and retry sleeps only move the clock.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the manual clock installed, the handler's timer and retry sleeps follow
        // AdvanceMilliseconds and SleptMilliseconds. TearDown must put nullptr back so later tests
        // get the real clock.
        plat::SetClock(&m_clock);
        g_WatchPath = "\\w\\src";
        g_BackupPath = "\\w\\src_converter_backup";
        // The second destination is left empty here.
        // PresentationFoldersGoToTheScriptOfEachDestination fills it in when it needs two.
        g_DestinationPaths = {"\\w\\dst", ""};
        g_ToolPaths = {};
    }
    void TearDown() override {
        plat::SetClock(nullptr);
        g_WatchPath.clear();
        g_BackupPath.clear();
        g_DestinationPaths = {};
        g_ToolPaths = {};
    }
    static std::unique_ptr<DefaultDirectoryChangeHandler> MakeHandler() {
        // The tests fix two of these numbers. 3000 is the delay after an accepted change:
        // EachAcceptedChangeRestartsTheDelay fires exactly 3000 ms after the last change. 4000 is
        // the wait after each failed call: the retry tests expect 4000 ms slept per failure.
        return std::make_unique<DefaultDirectoryChangeHandler>("_test*;*[*]*", 3000, 6, 4000);
    }
    // What the delayed-notification layer does with one change: ask, then report when accepted.
    static bool Notify(DefaultDirectoryChangeHandler& h, int32_t action, const VLib::String& path,
                       const VLib::String& newPath = "") {
        // Only a change that On_FilterNotification accepts reaches an On_File* handler. An action
        // outside the four cases is still reported as accepted but queues nothing here.
        if (!h.On_FilterNotification(static_cast<uint32_t>(action), path.c_str(),
                                     newPath.empty() ? nullptr : newPath.c_str())) {
            return false;
        }
        switch (action) {
            case kFileAdded:
                h.On_FileAdded(path);
                break;
            case kFileRemoved:
                h.On_FileRemoved(path);
                break;
            case kFileModified:
                h.On_FileModified(path);
                break;
            case kFileRenamed:
                h.On_FileNameChanged(path, newPath);
                break;
        }
        return true;
    }
    // Dispatches every message due now; returns how many timer messages there were.
    static int Pump() {
        int timers = 0;
        plat::ThreadMessage msg;
        // Drains every message due now. Dispatching runs the handler's timer callback on this same
        // thread, so a whole pass has finished when Pump returns.
        while (plat::PeekMessage(msg)) {
            timers += msg.message == plat::kMsgTimer;
            plat::DispatchMessage(msg);
        }
        return timers;
    }

    plat::ManualClock m_clock;
    std::vector<std::string> m_log;
};

TEST_F(HandlerTest, RepeatWindowAndExclusions) {
    // advanceMs is added to the clock before the notification, so each step's time is relative to
    // the one before it.
    struct Step {
        int64_t advanceMs;
        int32_t action;
        const char* path;
        bool accepted;
        const char* newPath = "";  // of a renaming
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const char* a = "\\w\\src\\m\\a.xml";
    // Action numbers follow the case names: 1 addition, 2 removal, 3 modification, 4 renaming. In
    // the window case, modifications at 0 ms (accepted), 1999 ms (dropped) and 2000 ms (accepted)
    // show the window is shorter than 2000 ms from the last accepted change. In the next case the
    // drop at 1500 ms does not restart the window, so 2500 ms after the first change is accepted.
    const Case cases[] = {
        {"modification 500 ms after a modification", {{0, 3, a, true}, {500, 3, a, false}}},
        {"modification after an addition", {{0, 1, a, true}, {500, 3, a, false}}},
        {"removal after a modification", {{0, 3, a, true}, {500, 2, a, true}}},
        {"addition after a modification", {{0, 3, a, true}, {500, 1, a, true}}},
        {"repeated addition, removal, new name",
         {{0, 1, a, true},
          {10, 1, a, false},
          {10, 2, a, true},
          {10, 2, a, false},
          {10, 4, a, true},
          {10, 4, a, false}}},
        {"window is below 2000 ms", {{0, 3, a, true}, {1999, 3, a, false}, {1, 3, a, true}}},
        {"a dropped change does not extend the window", {{0, 3, a, true}, {1500, 3, a, false}, {1000, 3, a, true}}},
        {"another path is no repeat", {{0, 3, a, true}, {1, 3, "\\w\\src\\m\\b.xml", true}}},
        // Names that differ only in case are two files, whether by a file's name or its folder's.
        {"a case twin's addition is no repeat",
         {{0, 1, a, true}, {200, 1, "\\w\\src\\m\\A.xml", true}, {200, 1, "\\w\\src\\m\\A.xml", false}}},
        {"a case twin's modification is no repeat",
         {{0, 3, a, true}, {200, 3, "\\w\\src\\M\\a.xml", true}, {200, 3, "\\w\\src\\M\\A.XML", true}}},
        {"a case twin's modification after an addition is no repeat",
         {{0, 1, a, true}, {200, 3, "\\w\\src\\m\\A.xml", true}}},
        {"a case twin's removal is no repeat", {{0, 2, a, true}, {200, 2, "\\w\\src\\m\\A.xml", true}}},
        {"renamings from case twins are no repeat",
         {{0, 4, a, true, "\\w\\src\\m\\t.xml"}, {200, 4, "\\w\\src\\m\\A.xml", true, a}}},
        // A renaming is its two names: one temporary name saved over one file twice is a repeat,
        // over two files in turn it is not.
        {"one temporary saved over two files",
         {{0, 4, "\\w\\src\\m\\t.tmp", true, a},
          {200, 4, "\\w\\src\\m\\t.tmp", true, "\\w\\src\\m\\A.xml"},
          {200, 4, "\\w\\src\\m\\t.tmp", false, "\\w\\src\\m\\A.xml"}}},
        {"[old] below the watch folder is excluded", {{0, 3, "\\w\\src\\tex\\[old]\\a.xml", false}}},
        {"an excluded change leaves the last accepted values",
         {{0, 3, a, true}, {1, 3, "\\w\\src\\[x]\\a.xml", false}, {1, 3, a, false}}},
        {"_test below the watch folder is not excluded here", {{0, 3, "\\w\\src\\_test\\a.xml", true}}},
    };
    // A fresh handler per case keeps one case's window and last accepted path from reaching the
    // next. The manual clock keeps advancing across cases.
    for (const Case& c : cases) {
        auto handler = MakeHandler();
        CaptureCout quiet;
        size_t step = 0;
        for (const Step& s : c.steps) {
            m_clock.AdvanceMilliseconds(s.advanceMs);
            EXPECT_EQ(Notify(*handler, s.action, s.path, s.newPath), s.accepted) << c.what << ", step " << step;
            ++step;
        }
    }
}

TEST_F(HandlerTest, ExclusionLooksOnlyBelowTheWatchFolder) {
    // The watch folder's own name matches *[*]*, yet the change is accepted. Exclusion is
    // therefore tested only on the part of the path below the watch folder.
    g_WatchPath = "\\w[1]\\src";
    auto handler = MakeHandler();
    CaptureCout quiet;
    EXPECT_TRUE(Notify(*handler, kFileModified, "\\w[1]\\src\\a.xml"));
}

TEST_F(HandlerTest, EachAcceptedChangeRestartsTheDelay) {
    auto handler = MakeHandler();
    FakeProcessor p(".xml", m_log);
    handler->AddFileChangeProcessor(&p);
    CaptureCout out;
    ASSERT_TRUE(Notify(*handler, kFileModified, "\\w\\src\\A.xml"));
    m_clock.AdvanceMilliseconds(2000);
    // 2000 ms after the first change the 3000 ms delay has not run out, so no timer message is
    // due.
    EXPECT_EQ(Pump(), 0);
    ASSERT_TRUE(Notify(*handler, kFileAdded, "\\w\\src\\B.xml"));
    // The second change restarts the delay. 2999 ms after it nothing fires, although 4999 ms have
    // passed since the first change.
    m_clock.AdvanceMilliseconds(2999);
    EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(handler->GetPendingChanges().size(), 2u);
    m_clock.AdvanceMilliseconds(1);
    // Exactly 3000 ms after the last accepted change one timer message runs the pass, which works
    // both records in queue order.
    EXPECT_EQ(Pump(), 1);
    EXPECT_TRUE(handler->GetPendingChanges().empty());
    EXPECT_EQ(m_log, (std::vector<std::string>{"p file \\w\\src\\A.xml", "p file \\w\\src\\B.xml"}));
    // Event lines show the path with forward slashes in the case reported, followed by the pass's
    // summary: two processed, no errors, two files.
    EXPECT_EQ(out.str(),
              "EVENT:\tOn_FileModified\t: /w/src/A.xml\n"
              "EVENT:\tOn_FileAdded\t: /w/src/B.xml\n" +
                  Summary(2, 0, 2));
    m_clock.AdvanceMilliseconds(60000);
    EXPECT_EQ(Pump(), 0) << "the callback stops the timer until the next accepted change";
}

TEST_F(HandlerTest, SteadyChangesDelayThePassByAtMostTenDelays) {
    struct Case {
        const char* what;
        int64_t everyMs;
        const char* path2;  // changes alternate between two paths when set
        int64_t passDueMs;  // after the first change
    };
    // Every accepted change restarts the 3000 ms delay; the pass still comes 30000 ms after the
    // first change that waits for it.
    const Case cases[] = {
        {"one file saved every 100 ms", 100, nullptr, 30000},
        {"one file saved every 700 ms, the last 600 ms before the pass", 700, nullptr, 30000},
        {"two files edited in turn every 500 ms", 500, "\\w\\src\\b.xml", 30000},
        {"changes 3000 ms apart are not steady", 3000, nullptr, 3000},
    };
    // For the 3000 ms case the first delay runs out at elapsed 3000, inside the first interval,
    // before a second change is ever sent.
    for (const Case& c : cases) {
        auto handler = MakeHandler();
        FakeProcessor p(".xml", m_log);
        handler->AddFileChangeProcessor(&p);
        CaptureCout quiet;
        int64_t elapsed = 0;
        int passes = 0;
        // Stops at the first pass or after 40000 ms. A handler that never forces a pass then fails
        // on the pass count instead of looping forever.
        for (int i = 0; passes == 0 && elapsed <= 40000; ++i) {
            const char* path = (c.path2 != nullptr && i % 2) ? c.path2 : "\\w\\src\\a.xml";
            Notify(*handler, kFileModified, path);
            // The clock moves in 100 ms steps with a pump after each, so elapsed is measured to
            // 100 ms. With a change every 100 ms the 3000 ms delay never runs out, and the pass
            // comes at the 30000 ms cap, ten delays after the first change.
            for (int64_t step = 0; step < c.everyMs && passes == 0; step += 100) {
                m_clock.AdvanceMilliseconds(100);
                elapsed += 100;
                passes += Pump();
            }
        }
        EXPECT_EQ(passes, 1) << c.what;
        EXPECT_EQ(elapsed, c.passDueMs) << c.what;
        EXPECT_TRUE(handler->GetPendingChanges().empty()) << c.what;
        // A pass forced by steady changes may begin within the repeat window of the last one: a
        // save right after it must still be heard, or the pass's copy would stay the last.
        m_clock.AdvanceMilliseconds(100);
        EXPECT_TRUE(Notify(*handler, kFileModified, "\\w\\src\\a.xml")) << c.what;
    }
}

TEST_F(HandlerTest, AStopGivesUpRetriesAndTriesEachRecordOnce) {
    auto handler = MakeHandler();
    FakeProcessor p(".xml", m_log);
    p.failFiles = -1;
    p.failRemovals = -1;
    handler->AddFileChangeProcessor(&p);
    handler->QueueRecord(Record("\\w\\src\\a.xml", kFileAdded));
    handler->QueueRecord(Record("\\w\\src\\b.xml", kFileRemoved));
    // The stop is requested before the pass. Each record is still tried once and counted as an
    // error, but nothing is retried, so the clock records no sleep.
    handler->RequestStop();
    const uint64_t sleptBefore = m_clock.SleptMilliseconds();
    CaptureCout out;
    handler->ProcessPendingNow();
    EXPECT_EQ(m_log.size(), 2u) << "one attempt each";
    EXPECT_EQ(m_clock.SleptMilliseconds(), sleptBefore) << "no retry waits";
    EXPECT_TRUE(out.Has("INFO: skipping event (File_AddedModified) for File: /w/src/a.xml\n"));
    EXPECT_TRUE(out.Has("INFO: skipping event (File_Removed) for File: /w/src/b.xml\n"));
    // Both records count as errors: none processed, two failed, of two.
    EXPECT_TRUE(out.Has(Summary(0, 2, 2)));
    EXPECT_TRUE(handler->GetPendingChanges().empty());
}

TEST_F(HandlerTest, AStopDuringARetryWaitEndsTheWait) {
    plat::SetClock(nullptr);  // a real wait, ended by the stop from another thread
    // No exclusion patterns, and a 60000 ms wait per failure. The wait is long enough that
    // returning promptly shows it was cut short.
    auto handler = std::make_unique<DefaultDirectoryChangeHandler>("", 3000, 6, 60000);
    // Says when its first attempt has failed, so the stop comes during the wait after it.
    struct Signalling : FakeProcessor {
        using FakeProcessor::FakeProcessor;
        bool ProcessFile(const FileChangeRecord& r) override {
            const bool result = FakeProcessor::ProcessFile(r);
            attempted = true;
            return result;
        }
        std::atomic<bool> attempted{false};
    } p(".xml", m_log);
    p.failFiles = -1;
    handler->AddFileChangeProcessor(&p);
    handler->QueueRecord(Record("\\w\\src\\a.xml", kFileAdded));
    // The stopper spins until the first attempt has failed, so RequestStop arrives after it, while
    // the handler is entering or inside its wait.
    std::thread stopper([&] {
        while (!p.attempted.load()) std::this_thread::yield();
        handler->RequestStop();
    });
    CaptureCout out;
    handler->ProcessChanges();  // would wait 4 x 60 s without the stop
    stopper.join();
    // Only one call was logged, so no attempt followed the stop.
    EXPECT_EQ(m_log.size(), 1u);
    EXPECT_TRUE(out.Has(Summary(0, 1, 1)));
}

TEST_F(HandlerTest, HeldNotificationsWaitUntilReleased) {
    auto handler = MakeHandler();
    handler->HoldNotifications();
    std::atomic<bool> asked{false};
    std::thread watcher([&] {
        CaptureCout quiet;
        handler->On_FilterNotification(kFileAdded, "\\w\\src\\a.xml", nullptr);
        asked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // long enough to see it would wait
    // If the hold did not block, the watcher would set asked within these 50 ms.
    EXPECT_FALSE(asked.load());
    handler->ReleaseNotifications();
    // join only returns once ReleaseNotifications lets the blocked On_FilterNotification finish.
    watcher.join();
    EXPECT_TRUE(asked.load());
}

TEST_F(HandlerTest, EventLinesAndRecords) {
    auto handler = MakeHandler();
    CaptureCout out;
    Notify(*handler, kFileRemoved, "\\w\\src\\Gone.XML");
    Notify(*handler, kFileRenamed, "\\w\\src\\Old.Dae", "\\w\\src\\New.Dae");
    // The directory error is printed but queues no record, so three notifications leave two
    // pending entries.
    handler->On_ReadDirectoryChangesError(5, "\\w\\src");
    EXPECT_EQ(out.str(),
              "EVENT On_FileRemoved:\t/w/src/Gone.XML\n"
              "EVENT:\tOn_FileNameChanged\t: /w/src/Old.Dae to : /w/src/New.Dae\n"
              "ERROR EVENT:\tOn_ReadDirectoryChangesError in dir:/w/src\n");
    const auto& pending = handler->GetPendingChanges();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].Action, kFileRemoved);
    // Path and Extension are lowercased with backslashes kept. ReportedPath keeps the case the
    // watcher gave.
    EXPECT_EQ(pending[0].Path, "\\w\\src\\gone.xml");
    EXPECT_EQ(pending[0].ReportedPath, "\\w\\src\\Gone.XML");
    EXPECT_EQ(pending[0].Extension, ".xml");
    EXPECT_EQ(pending[1].Action, kFileRenamed);
    // A renaming is one record under its new name. The old name is kept both folded, in OldPath,
    // and as reported, in ReportedOldPath.
    EXPECT_EQ(pending[1].Path, "\\w\\src\\new.dae");
    EXPECT_EQ(pending[1].OldPath, "\\w\\src\\old.dae");
    EXPECT_EQ(pending[1].ReportedOldPath, "\\w\\src\\Old.Dae");
    EXPECT_EQ(pending[1].RetryCount, 0u);
    EXPECT_FALSE(pending[1].Skip);
}

TEST_F(HandlerTest, RetriesCountTwicePerFailedWriteAndOncePerFailedRemoval) {
    struct Case {
        const char* what;
        int32_t action;
        int failures;
        size_t expectedCalls;
        const char* expectedLine;
        int processed;
        int errors;
    };
    // Worked numbers: an addition that always fails is called 4 times and waits 4 × 4000 = 16000
    // ms. A removal that always fails is called 7 times. An addition failing twice succeeds on
    // call 3 after 8000 ms of waiting.
    const Case cases[] = {
        {"added, always failing", kFileAdded, -1, 4, "INFO: skipping event (File_AddedModified) for File: ", 0, 1},
        {"modified, always failing", kFileModified, -1, 4, "INFO: skipping event (File_AddedModified) for File: ", 0,
         1},
        {"removed, always failing", kFileRemoved, -1, 7, "INFO: skipping event (File_Removed) for File: ", 0, 1},
        {"added, failing twice", kFileAdded, 2, 3, nullptr, 1, 0},
        {"removed, failing six times", kFileRemoved, 6, 7, nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        m_log.clear();
        auto handler = MakeHandler();
        FakeProcessor p(".xml", m_log);
        p.failFiles = p.failRemovals = c.failures;
        handler->AddFileChangeProcessor(&p);
        handler->QueueRecord(Record("\\w\\src\\Broken.xml", c.action));
        const uint64_t sleptBefore = m_clock.SleptMilliseconds();
        CaptureCout out;
        handler->ProcessChanges();
        EXPECT_EQ(m_log.size(), c.expectedCalls) << c.what;
        // Every failed call is followed by a 4000 ms wait, the last call of an always-failing
        // record included. Limited failures wait once per failure.
        const uint64_t failedCalls = c.failures < 0 ? c.expectedCalls : static_cast<uint64_t>(c.failures);
        EXPECT_EQ(m_clock.SleptMilliseconds() - sleptBefore, 4000 * failedCalls) << c.what;
        if (c.expectedLine != nullptr) {
            EXPECT_TRUE(out.Has(std::string(c.expectedLine) + "/w/src/Broken.xml\n")) << c.what;
        }
        EXPECT_TRUE(out.Has(Summary(c.processed, c.errors, 1))) << c.what << "\n" << out.str();
        // The record leaves the list whether it succeeded or was given up.
        EXPECT_TRUE(handler->GetPendingChanges().empty());
    }
}

TEST_F(HandlerTest, WithTwoDestinationsEachFailingOneCountsARetryOfItsOwn) {
    struct Case {
        const char* what;
        int32_t action;
        int secondFailures;
        size_t attempts;
        size_t failedCalls;
    };
    // With both processors failing, each attempt makes two failed calls, so 3 attempts give 6
    // waits. With only the first failing there are 4 attempts and 4 waits. Removals with both
    // failing take 7 attempts and 14 waits.
    const Case cases[] = {
        {"added, both failing", kFileAdded, -1, 3, 6},
        {"added, the first failing", kFileAdded, 0, 4, 4},
        {"removed, both failing", kFileRemoved, -1, 7, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.clear();
        auto handler = MakeHandler();
        FakeProcessor first(".xml", m_log, "first"), second(".xml", m_log, "second");
        first.failFiles = first.failRemovals = -1;
        second.failFiles = second.failRemovals = c.secondFailures;
        handler->AddFileChangeProcessor(&first);
        handler->AddFileChangeProcessor(&second);
        handler->QueueRecord(Record("\\w\\src\\Broken.xml", c.action));
        const uint64_t sleptBefore = m_clock.SleptMilliseconds();
        CaptureCout out;
        handler->ProcessChanges();
        EXPECT_EQ(m_log.size(), 2 * c.attempts) << "each attempt asks both";
        EXPECT_EQ(m_clock.SleptMilliseconds() - sleptBefore, 4000 * c.failedCalls) << "a wait per failed call";
        // In every case the single record counts as one error of one, however many processors
        // failed on it.
        EXPECT_TRUE(out.Has(Summary(0, 1, 1))) << out.str();
    }
}

TEST_F(HandlerTest, NewNameRemovesTheOldOutputsBeforeProcessingTheNewFile) {
    auto handler = MakeHandler();
    FakeProcessor first(".dae", m_log, "first");
    FakeProcessor second(".dae", m_log, "second");
    handler->AddFileChangeProcessor(&first);
    handler->AddFileChangeProcessor(&second);
    CaptureCout out;
    ASSERT_TRUE(Notify(*handler, kFileRenamed, "\\w\\src\\Old.dae", "\\w\\src\\New.dae"));
    handler->ProcessChanges();
    // For each processor in registration order, the old name is handed over first as a removal
    // with its folded path and extension, then the new file is processed. The whole renaming
    // counts as one processed record.
    EXPECT_EQ(m_log,
              (std::vector<std::string>{
                  "first removed \\w\\src\\Old.dae 2 \\w\\src\\old.dae .dae",
                  "first file \\w\\src\\New.dae",
                  "second removed \\w\\src\\Old.dae 2 \\w\\src\\old.dae .dae",
                  "second file \\w\\src\\New.dae",
              }));
    EXPECT_TRUE(out.Has(Summary(1, 0, 1)));
}

TEST_F(HandlerTest, RecordsWithoutProcessorOrWithAnUnknownActionLeaveTheList) {
    auto handler = MakeHandler();
    FakeProcessor p(".xml", m_log);
    handler->AddFileChangeProcessor(&p);
    // readme.txt matches no processor's extension and leaves the list counted as processed. The
    // record with action 9 prints the unsupported-action error and is the one error in Summary(1,
    // 1, 2).
    handler->QueueRecord(Record("\\w\\src\\readme.txt"));
    FileChangeRecord odd = Record("\\w\\src\\a.xml");
    odd.Action = 9;
    handler->QueueRecord(odd);
    CaptureCout out;
    handler->ProcessChanges();
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(out.str(), "ERROR unsupported/invalid FileAction (ProcessChanges)\n" + Summary(1, 1, 2));
    EXPECT_TRUE(handler->GetPendingChanges().empty());
}

TEST_F(HandlerTest, PresentationToolFoldersAreMarkedSkip) {
    auto handler = MakeHandler();
    FakeProcessor p(".bgf", m_log);
    handler->AddFileChangeProcessor(&p);
    // Paths under AnarkExport, and under fx\GUI\Presentations in any case, reach the processor
    // marked Skip. fx\gui alone does not.
    handler->QueueRecord(Record("\\w\\src\\AnarkExport\\a.bgf", kFileRemoved));
    handler->QueueRecord(Record("\\w\\src\\fx\\GUI\\Presentations\\b.bgf", kFileRemoved));
    handler->QueueRecord(Record("\\w\\src\\fx\\gui\\c.bgf", kFileRemoved));
    CaptureCout quiet;
    handler->ProcessChanges();
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_NE(m_log[0].find(" skip"), std::string::npos);
    EXPECT_NE(m_log[1].find(" skip"), std::string::npos);
    EXPECT_EQ(m_log[2].find(" skip"), std::string::npos);
}

TEST_F(HandlerTest, IncludeFilterListsExtensionsInRegistrationOrderInBothCases) {
    auto handler = MakeHandler();
    FakeProcessor copy(".bsg,.bgf", m_log);
    FakeProcessor collada(".dae", m_log);
    handler->AddFileChangeProcessor(&copy);
    handler->AddFileChangeProcessor(&collada);
    // Each processor's comma-separated extensions become *.ext patterns in registration order,
    // followed by the same list in upper case.
    EXPECT_EQ(handler->GetIncludeFilter(), "*.bsg;*.bgf;*.dae;*.BSG;*.BGF;*.DAE");
}

TEST_F(HandlerTest, TimerWithNothingPendingPrintsNothing) {
    auto handler = MakeHandler();
    CaptureCout out;
    // The static callback is called directly with the handler's timer id and nothing queued. It
    // must print nothing, not even a summary of zeros.
    DefaultDirectoryChangeHandler::TimerCallback(nullptr, plat::kMsgTimer, handler->GetTimerId(), 0);
    EXPECT_EQ(out.str(), "");
}

// On disk: the copy processor, the up-to-date test and the exporter script.
class HandlerDiskTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // An empty root means the tree could not be made, and nothing below can run.
        ASSERT_FALSE(m_tree.Root().empty());
        m_tree.Configure(1);
        m_root = m_tree.Root();
        // The exporter is found as [tools]\convert.bat below the tool path, as
        // ExporterFailuresAreReported's error line shows.
        fs::create_directories(m_root / "Tools/[tools]");
        m_calls = m_root / "calls.txt";
    }
    // Creation time is fixed and lastWrite is an offset from it. Rewriting a source with a new
    // offset makes its output stale, while the same offset leaves it looking unchanged.
    VLib::String Source(const std::string& relative, const std::string& content = "x", uint64_t lastWrite = 2) {
        plat::FileTimes t = testutil::Times(130000000000000000ull, 1);
        t.lastWrite.value = 130000000000000000ull + lastWrite;
        return m_tree.WriteSource(relative, content, t);
    }
    // An exporter script that writes one line per run: its arguments, each followed by '|'.
    void Script(const std::string& tail = "") {
        // The .bat name is kept, but the body is shell: each argument is appended with a trailing
        // '|', then one newline per run. Calls() therefore gives one line per run holding exactly
        // its arguments.
        g_ToolPaths[0] = SystemPath(m_root / "Tools") + "\\";
        std::ofstream(m_root / "Tools/[tools]/convert.bat")
            << "for a in \"$@\"; do printf '%s|' \"$a\" >> '" << m_calls.string() << "'; done\n"
            << "echo >> '" << m_calls.string() << "'\n"
            << tail;
    }
    // A missing calls file yields an empty list, meaning the script never ran.
    std::vector<std::string> Calls() {
        std::vector<std::string> lines;
        std::ifstream in(m_calls);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testutil::ConverterTree m_tree{"vo_CH"};
    fs::path m_root;
    fs::path m_calls;
};

TEST_F(HandlerDiskTest, AnUpToDateSourceIsNotCopiedAgainUntilItsLastWriteChanges) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    const VLib::String source = Source("Cfg/A.xml");
    for (int pass = 0; pass < 3; ++pass) {
        // Pass 0 copies, pass 1 finds the output up to date, and pass 2 sees lastWrite move to 99
        // and copies again. Every pass counts the record as processed.
        if (pass == 2) Source("Cfg/A.xml", "x", 99);
        handler->QueueRecord(Record(source));
        CaptureCout out;
        handler->ProcessChanges();
        EXPECT_EQ(Count(out.str(), "COPY: "), pass == 1 ? 0u : 1u) << "pass " << pass;
        EXPECT_TRUE(out.Has(Summary(1, 0, 1)));
    }
}

// Where a destination cannot keep creation times, an output whose creation time differs from the
// source's still counts as up to date by its last-write time; elsewhere it is copied again.
TEST_F(HandlerDiskTest, WithoutCreationTimesOnlyTheLastWriteDecides) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    const VLib::String source = Source("Cfg/A.xml");
    const VLib::String output = SystemPath(m_root / "Dst0/Cfg/A.xml");
    {
        handler->QueueRecord(Record(source));
        CaptureCout out;
        handler->ProcessChanges();
        ASSERT_EQ(Count(out.str(), "COPY: "), 1u);
    }
    // Only the test of the destination that cannot keep them (the output's is the first) changes.
    for (const auto& [kept, keptByTheOther] : {std::pair{false, true}, {true, true}, {true, false}}) {
        // The output's creation time is moved by one tick each round. A destination that keeps
        // creation times copies again. In the (false, true) round, the output's destination keeps
        // none and the unchanged lastWrite is enough. The other destination's setting never
        // matters.
        SCOPED_TRACE(std::to_string(kept) + std::to_string(keptByTheOther));
        plat::FileTimes t;
        ASSERT_TRUE(plat::GetFileTimes(output, t));
        t.creation.value += 1;
        ASSERT_TRUE(plat::SetFileTimes(output, t));
        g_CreationTimesKept = {kept, keptByTheOther};
        handler->QueueRecord(Record(source));
        CaptureCout out;
        handler->ProcessChanges();
        // Restored right after the pass and before any check, so later rounds and tests see the
        // default.
        g_CreationTimesKept = {true, true};
        EXPECT_EQ(Count(out.str(), "COPY: "), kept ? 1u : 0u);
    }
}

TEST_F(HandlerDiskTest, NewNameOnDiskBacksUpTheOldCopyThenCopiesTheNewFile) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    const VLib::String oldSource = Source("a.xml", "content");
    handler->QueueRecord(Record(oldSource));
    {
        CaptureCout quiet;
        handler->ProcessChanges();
    }
    // The file is renamed on disk before the notification, in the order a watcher reports it.
    fs::rename(m_root / "Src/a.xml", m_root / "Src/b.xml");
    const VLib::String newSource = g_WatchPath + "\\b.xml";
    CaptureCout out;
    ASSERT_TRUE(Notify(*handler, kFileRenamed, oldSource, newSource));
    handler->ProcessChanges();
    EXPECT_FALSE(fs::exists(m_root / "Dst0/a.xml"));
    // The old output moves into the backup folder rather than being deleted.
    EXPECT_TRUE(fs::exists(m_root / "src_converter_backup/a.xml"));
    EXPECT_TRUE(fs::exists(m_root / "Dst0/b.xml"));
    const std::string text = out.str();
    ASSERT_NE(text.find("BACKUP: "), std::string::npos);
    // The backup must happen before the new copy; the order is checked by position in the printed
    // text.
    EXPECT_LT(text.find("BACKUP: "), text.find("COPY: "));
}

TEST_F(HandlerDiskTest, CaseTwinsGiveOneOutputFromTheByteSmallestNameEveryTime) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    const VLib::String upper = Source("M/Foo.xml", "upper");
    // lower gets lastWrite 5 and is queued first, yet Foo.xml wins every time because 'F' sorts
    // before 'f' by byte.
    const VLib::String lower = Source("M/foo.xml", "lower", 5);
    for (int pass = 0; pass < 2; ++pass) {
        handler->QueueRecord(Record(lower));
        handler->QueueRecord(Record(upper));
        CaptureCout out;
        handler->ProcessChanges();
        // The first pass warns once and copies once. The second neither warns again nor copies,
        // since the chosen output is up to date.
        EXPECT_EQ(Count(out.str(), "WARNING: two sources have one output <"), pass == 0 ? 1u : 0u)
            << "named once\n"
            << out.str();
        EXPECT_EQ(Count(out.str(), "COPY: "), pass == 0 ? 1u : 0u) << out.str();
    }
    EXPECT_EQ(testutil::ReadFile(m_root / "Dst0/M/Foo.xml"), "upper");
    EXPECT_FALSE(fs::exists(m_root / "Dst0/M/foo.xml"));

    // The chosen twin goes: its outputs now belong to the other, under its spelling.
    fs::remove(m_root / "Src/M/Foo.xml");
    // Removing the chosen twin hands its output over: the old spelling disappears and the content
    // becomes lower's.
    handler->QueueRecord(Record(upper, kFileRemoved));
    CaptureCout out;
    handler->ProcessChanges();
    EXPECT_EQ(testutil::ReadFile(m_root / "Dst0/M/foo.xml"), "lower") << out.str();
    EXPECT_FALSE(fs::exists(m_root / "Dst0/M/Foo.xml"));
}

TEST_F(HandlerDiskTest, ACaseOnlyRenameGivesTheOutputTheNewSpelling) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    const VLib::String before = Source("M/tex.xml", "list");
    handler->QueueRecord(Record(before));
    {
        CaptureCout quiet;
        handler->ProcessChanges();
    }
    fs::rename(m_root / "Src/M/tex.xml", m_root / "Src/M/Tex.xml");
    // A case-only renaming built by hand: the new path in the tree's reported form, the old one
    // lowercased and as written.
    FileChangeRecord rename = Record(m_tree.Reported("M/Tex.xml"), kFileRenamed);
    rename.OldPath = FileUtils::ToLower(before);
    rename.ReportedOldPath = before;
    handler->QueueRecord(rename);
    CaptureCout out;
    handler->ProcessChanges();
    EXPECT_EQ(Count(out.str(), "BACKUP: "), 0u) << "the source still exists\n" << out.str();
    EXPECT_EQ(testutil::ReadFile(m_root / "Dst0/M/Tex.xml"), "list");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_root / "Dst0/M")) names.push_back(entry.path().filename());
    // Exactly one entry, with the new spelling, so the old output was replaced rather than kept
    // beside it.
    EXPECT_EQ(names, std::vector<std::string>{"Tex.xml"});
}

// The content of the one file below root whose path folds to `relative`; "?" and what was found
// when there are more or fewer.
std::string OnlyOutput(const fs::path& root, const std::string& relative) {
    const std::vector<fs::path> found = testutil::PathsFolding(root, relative);
    // Anything but one match returns "?" and the paths found, so a failed comparison shows what
    // the destination held.
    if (found.size() != 1) {
        std::string all = "?";
        for (const fs::path& path : found) all += " " + path.string();
        return all;
    }
    return testutil::ReadFile(found.front());
}

// Changes to sources whose names differ only in case (or their folders'), 200 ms apart as a user
// makes them: each one is heard, and the output holds the content of the twin that comes first.
TEST_F(HandlerDiskTest, ChangesToCaseTwinsCloseTogetherAreEachHeard) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    uint64_t tick = 10;
    const auto write = [&](const std::string& relative, const std::string& content) {
        // Each write moves lastWrite forward by 10000000, so every rewrite is newer than the
        // output made before it.
        return Source(relative, content, tick += 10000000);
    };
    const auto move = [&](const std::string& from, const std::string& to) {
        fs::rename(m_root / "Src" / from, m_root / "Src" / to);
        // Changes are 200 ms apart, well inside the repeat window. Each can only be accepted
        // because twins are distinct paths.
        m_clock.AdvanceMilliseconds(200);
        EXPECT_TRUE(Notify(*handler, kFileRenamed, m_tree.Reported(from), m_tree.Reported(to))) << from;
    };
    const auto change = [&](int32_t action, const std::string& relative, const std::string& content) {
        const VLib::String path = write(relative, content);
        m_clock.AdvanceMilliseconds(200);
        EXPECT_TRUE(Notify(*handler, action, path)) << relative;
    };

    // Converted before: pairs to be saved, saved through one temporary name, and swapped.
    for (const char* folder : {"Save/", "Temp/", "Swap/"}) {
        // Both spellings of each pair exist before the first pass. "Wall" sorts before "wall", so
        // each pair's output starts with Wall's content.
        handler->QueueRecord(Record(write(std::string(folder) + "Wall.xml", "Wall")));
        handler->QueueRecord(Record(write(std::string(folder) + "wall.xml", "wall")));
    }
    {
        CaptureCout quiet;
        handler->ProcessChanges();
    }
    ASSERT_EQ(OnlyOutput(m_root / "Dst0", "Swap/wall.xml"), "Wall");

    CaptureCout captured;
    // New gets rock then Rock, and Old gets the same in the other order. Rock wins both by byte
    // order, whatever the order of adding.
    change(kFileAdded, "New/rock.xml", "rock");
    change(kFileAdded, "New/Rock.xml", "Rock");
    change(kFileAdded, "Old/Rock.xml", "Rock");
    change(kFileAdded, "Old/rock.xml", "rock");
    // Here the twins differ only in the folder's case, and Tex/r.xml wins.
    change(kFileAdded, "tex/r.xml", "tex");
    change(kFileAdded, "Tex/r.xml", "Tex");
    change(kFileModified, "Save/wall.xml", "wall saved");
    change(kFileModified, "Save/Wall.xml", "Wall saved");
    // One temporary file is written and renamed over each twin in turn: two renamings from one
    // name to two targets.
    write("Temp/t.tmp", "wall saved");
    move("Temp/t.tmp", "Temp/wall.xml");
    write("Temp/t.tmp", "Wall saved");
    move("Temp/t.tmp", "Temp/Wall.xml");
    // Three renamings swap the twins' contents, so Wall.xml now holds "wall" and the output
    // follows it.
    move("Swap/Wall.xml", "Swap/tmp.xml");
    move("Swap/wall.xml", "Swap/Wall.xml");
    move("Swap/tmp.xml", "Swap/wall.xml");
    // 3000 ms after the last change, a single pass handles everything queued.
    m_clock.AdvanceMilliseconds(3000);
    EXPECT_EQ(Pump(), 1);
    const std::string out = captured.str();

    const fs::path dst = m_root / "Dst0";
    EXPECT_EQ(OnlyOutput(dst, "New/rock.xml"), "Rock") << out;
    EXPECT_EQ(OnlyOutput(dst, "Old/rock.xml"), "Rock") << out;
    EXPECT_EQ(OnlyOutput(dst, "tex/r.xml"), "Tex") << out;
    EXPECT_EQ(OnlyOutput(dst, "Save/wall.xml"), "Wall saved") << out;
    EXPECT_EQ(OnlyOutput(dst, "Temp/wall.xml"), "Wall saved") << out;
    EXPECT_EQ(OnlyOutput(dst, "Swap/wall.xml"), "wall") << out;
    // Six additions and five renamings, each printed once, so none was dropped as a repeat.
    EXPECT_EQ(Count(out, "EVENT:\tOn_FileAdded\t: "), 6u) << out;
    EXPECT_EQ(Count(out, "EVENT:\tOn_FileNameChanged\t: "), 5u) << out;
    EXPECT_EQ(testutil::SummedErrors(out), 0) << out;
}

TEST_F(HandlerDiskTest, PresentationFoldersGoToTheScriptOfEachDestination) {
    Script();
    const fs::path dst0 = fs::canonical(m_root / "Dst0");
    const fs::path dst1 = fs::canonical(m_root / "Dst1");
    // A folder name holding command substitutions, backticks and both kinds of quote must reach
    // the script as one literal argument. It must also create no file named pwned in either folder
    // checked.
    const std::string hostile = "P $(touch pwned) `touch pwned2` \"q\" 'r'";
    Source("P1/a.bgf");
    Source("P1/b.bgf");
    Source(hostile + "/c.bgf");
    {
        // One destination: one run with three folders, one repeated.
        auto handler = MakeHandler();
        DefaultFileChangeProcessor copy(".bgf", 0);
        handler->AddFileChangeProcessor(&copy);
        // InitialScan copies every .bgf source, then runs the script with the destination folders
        // of the copies.
        handler->InitialScan("", "");
        const std::string p1 = (dst0 / "P1").string();
        // One argument per copied file: the hostile folder once, P1 twice. The hostile folder
        // comes first because a space sorts before '1'.
        EXPECT_EQ(Calls(), (std::vector<std::string>{(dst0 / hostile).string() + "|" + p1 + "|" + p1 + "|"}));
        EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
        EXPECT_FALSE(fs::exists(m_root / "pwned"));
    }
    fs::remove(m_calls);
    fs::remove_all(dst0 / "P1");
    fs::remove_all(dst0 / hostile);
    {
        // Two destinations, both with a script: each run receives the copies of both.
        g_DestinationPaths[1] = SystemPath(m_root / "Dst1");
        // The second destination now gets the same tool folder, so each destination runs the
        // script.
        g_ToolPaths[1] = g_ToolPaths[0];
        auto handler = MakeHandler();
        DefaultFileChangeProcessor copy0(".bgf", 0);
        DefaultFileChangeProcessor copy1(".bgf", 1);
        handler->AddFileChangeProcessor(&copy0);
        handler->AddFileChangeProcessor(&copy1);
        CaptureCout out;
        handler->InitialScan("", "");
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), 2u);
        // Both runs receive identical lists, three folders for each of the two destinations, six
        // arguments in all.
        EXPECT_EQ(calls[0], calls[1]);
        EXPECT_EQ(Count(calls[0], "|"), 6u);
        EXPECT_EQ(Count(out.str(), "Found 6 Anark presentations to process...\n"), 2u);
        EXPECT_EQ(Count(out.str(), "SUCCESS: Anark presentations processed successfully.\n"), 2u);
    }
}

TEST_F(HandlerDiskTest, ExporterFailuresAreReported) {
    Source("P/a.bgf");
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".bgf", 0);
    handler->AddFileChangeProcessor(&copy);
    {
        // No script: the tool folder is empty, so the name is looked up in the current folder.
        CaptureCout out;
        handler->InitialScan("", "");
        EXPECT_EQ(Count(out.str(),
                        "ERROR: processed 1 Anark presentations but required file "
                        "'[tools]\\convert.bat' could not be found!\n"),
                  1u);
    }
    // The script now ends with exit 3. The copied output is deleted first, so the next scan copies
    // again and runs the script.
    Script("exit 3\n");
    fs::remove(m_root / "Dst0/P/a.bgf");
    {
        CaptureCout out;
        handler->InitialScan("", "");
        EXPECT_TRUE(
            out.Has(std::string(69, '-') + "\nERROR: Processing Anark presentations failed with error code 3!\n"));
    }
    CaptureCout out;
    // Running a path that does not exist reports file not found, with the path in the platform's
    // native form.
    handler->ExecuteCommand(SystemPath(m_root / "missing.bat"), {});
    EXPECT_TRUE(
        out.Has("ERROR: unable to execute command " + (m_root / "missing.bat").string() + " - file not found!\n"));
}

TEST_F(HandlerDiskTest, LongFolderListsAreSplitIntoRunsWithinTheBudget) {
    Script();
    const int folders = 40;
    for (int i = 0; i < folders; ++i) {
        // Each folder name has 203 characters, so the full destination paths of all 40 are too
        // long for one run.
        Source(std::string(200, 'f') + std::to_string(100 + i) + "/x.bgf");
    }
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".bgf", 0);
    handler->AddFileChangeProcessor(&copy);
    CaptureCout quiet;
    handler->InitialScan("", "");
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    size_t total = 0;
    for (const std::string& call : calls) {
        size_t cost = 0;
        for (size_t start = 0, bar; (bar = call.find('|', start)) != std::string::npos; start = bar + 1) {
            // Each argument is counted as its length plus 3, and each run must stay within 7000.
            // 40 arguments of at least 206 exceed that but fit in two runs, which is what the scan
            // produces.
            cost += bar - start + 3;
            ++total;
        }
        EXPECT_LE(cost, 7000u);
    }
    EXPECT_EQ(total, static_cast<size_t>(folders));
}

}  // namespace

// A pass long enough to have its up-to-date tests worked out ahead on worker threads still works
// and prints every record in order, exactly as a record at a time: stale sources are copied,
// outputs spelt otherwise take the source's spelling, a record queued twice is copied once, and
// of two case twins only the byte-smallest has an output.
TEST_F(HandlerDiskTest, ALongPassGivesTheResultsOfOneRecordAtATimeInOrder) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    constexpr int kFiles = 300;
    std::vector<VLib::String> sources;
    for (int i = 0; i < kFiles; ++i) {
        // 300 sources spread over three folders, enough for the pass to work out up-to-date tests
        // ahead.
        sources.push_back(Source("L" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".xml"));
    }
    const VLib::String upper = Source("L0/Twin.xml", "upper");
    const VLib::String lower = Source("L0/twin.xml", "lower", 3);  // times of its own: see OneOutputIsItsSourcesOnly
    const auto queueAll = [&] {
        for (const VLib::String& source : sources) handler->QueueRecord(Record(source));
        handler->QueueRecord(Record(lower));
        handler->QueueRecord(Record(upper));
    };
    // A COPY line names the source between "< " and " >"; only that part is compared.
    const auto copies = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("COPY: < ", 0) == 0) lines.push_back(line.substr(8, line.find(" >") - 8));
        }
        return lines;
    };
    // Lines name the sources by the folder on disk, with slashes.
    const auto shown = [&](const VLib::String& source) {
        // Strips the watch-path prefix and turns backslashes into slashes, giving the on-disk Src
        // path the lines print.
        std::string below(source.c_str() + g_WatchPath.size());
        std::replace(below.begin(), below.end(), '\\', '/');
        return (m_root / "Src").string() + below;
    };
    std::vector<std::string> expected;
    for (const VLib::String& source : sources) expected.push_back(shown(source));
    expected.push_back(shown(upper));
    {
        queueAll();
        CaptureCout out;
        handler->ProcessChanges();
        EXPECT_EQ(copies(out.str()), expected);
        EXPECT_EQ(Count(out.str(), "WARNING: two sources have one output <"), 1u);
    }

    expected.clear();
    for (int i = 0; i < kFiles; ++i) {
        const std::string folder = "L" + std::to_string(i % 3) + "/";
        // Every 7th source gets a new lastWrite, and its copy is expected in queue order.
        if (i % 7 == 0) {
            Source(folder + "f" + std::to_string(i) + ".xml", "x", 50);
            expected.push_back(shown(sources[static_cast<size_t>(i)]));
        }
        if (i % 11 == 0) {  // some of them stale as well
            // The renamed outputs return to the source's spelling without a COPY line unless they
            // are also stale. That is why the expected list holds only the i % 7 sources.
            fs::rename(m_root / "Dst0" / folder / ("f" + std::to_string(i) + ".xml"),
                       m_root / "Dst0" / folder / ("F" + std::to_string(i) + ".xml"));
        }
    }
    queueAll();
    handler->QueueRecord(Record(sources[7]));  // up to date by now
    CaptureCout out;
    handler->ProcessChanges();
    EXPECT_EQ(copies(out.str()), expected);
    EXPECT_EQ(Count(out.str(), "WARNING: two sources have one output <"), 0u) << "named once";
    // 303 records: the 300 sources, the two twins, and sources[7] queued a second time. All are
    // processed and none fails.
    EXPECT_TRUE(out.Has(Summary(kFiles + 3, 0, kFiles + 3)));
    for (int i = 0; i < kFiles; i += 11) {
        const fs::path folder = m_root / "Dst0" / ("L" + std::to_string(i % 3));
        EXPECT_TRUE(fs::exists(folder / ("f" + std::to_string(i) + ".xml"))) << i;
        EXPECT_FALSE(fs::exists(folder / ("F" + std::to_string(i) + ".xml"))) << i;
        if (i % 7 == 0) {
            EXPECT_EQ(testutil::ReadFile(folder / ("f" + std::to_string(i) + ".xml")), "x") << i;
        }
    }
    EXPECT_EQ(testutil::ReadFile(m_root / "Dst0/L0/Twin.xml"), "upper");
    EXPECT_FALSE(fs::exists(m_root / "Dst0/L0/twin.xml"));
}

// Calls `turn` when its record comes up; its output never exists.
class TurnProcessor : public FileChangeProcessorInterface {
public:
    explicit TurnProcessor(std::function<void()> turn) : m_turn(std::move(turn)) {}
    // The callback runs when this record is worked, in queue order among the copy records.
    bool ProcessFile(const FileChangeRecord&) override {
        m_turn();
        return true;
    }
    bool ProcessRemoved(const FileChangeRecord&) override { return true; }
    bool CheckFile(const FileChangeRecord&) override { return true; }
    const VLib::String& GetExtensionList() const override { return m_extensions; }
    // The .none outputs are never written by this processor.
    VLib::String GetDestinationPath(const VLib::String& source) const override { return source + ".none"; }
    void AppendDestinationPath(const VLib::String& source, std::vector<VLib::String>& outputs) const override {
        outputs.push_back(GetDestinationPath(source));
    }

private:
    VLib::String m_extensions = ".turn";
    std::function<void()> m_turn;
};

TEST_F(HandlerDiskTest, AFirstPassShowsEachOutputAtItsTurnWithItsSourceAsItIsThen) {
    auto handler = MakeHandler();
    DefaultFileChangeProcessor copy(".xml", 0);
    handler->AddFileChangeProcessor(&copy);
    constexpr int kFiles = 300;
    constexpr int kTurnAt = 150;
    constexpr int kChanged = 40;
    // Four folders, M0 to M3, share the 300 sources.
    const auto name = [](int i) { return "M" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".xml"; };
    std::vector<VLib::String> sources;
    for (int i = 0; i < kFiles; ++i) sources.push_back(Source(name(i)));
    // Halfway through, the destination holds exactly the outputs of the records already worked,
    // whatever was copied ahead meanwhile; then some of the sources still to come change.
    std::vector<std::string> seen;
    TurnProcessor turn([&] {
        for (const auto& entry : fs::recursive_directory_iterator(m_root / "Dst0")) {
            // Snapshot of the destination when the turn record, queued just before source 150, is
            // worked.
            if (!entry.is_directory()) seen.push_back(entry.path().lexically_relative(m_root / "Dst0").string());
        }
        // Sources 150 to 189 are rewritten with lastWrite 60 after the pass may already have
        // tested them ahead. Their outputs must end up with the new content and times.
        for (int i = kTurnAt; i < kTurnAt + kChanged; ++i) Source(name(i), "changed " + std::to_string(i), 60);
    });
    handler->AddFileChangeProcessor(&turn);
    const VLib::String turnSource = Source("turn.turn");
    for (int i = 0; i < kFiles; ++i) {
        if (i == kTurnAt) handler->QueueRecord(Record(turnSource));
        handler->QueueRecord(Record(sources[static_cast<size_t>(i)]));
    }
    CaptureCout out;
    handler->ProcessChanges();
    EXPECT_TRUE(out.Has(Summary(kFiles + 1, 0, kFiles + 1)));

    std::vector<std::string> expected;
    for (int i = 0; i < kTurnAt; ++i) expected.push_back(name(i));
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    // The destination held exactly the outputs of sources 0 to 149 at the turn, so no copy made
    // ahead had become visible early.
    EXPECT_EQ(seen, expected);
    for (int i = 0; i < kFiles; ++i) {
        const bool changed = i >= kTurnAt && i < kTurnAt + kChanged;
        plat::FileTimes source;
        plat::FileTimes output;
        ASSERT_TRUE(plat::GetFileTimes(sources[static_cast<size_t>(i)], source)) << i;
        ASSERT_TRUE(plat::GetFileTimes(copy.GetDestinationPath(sources[static_cast<size_t>(i)]), output)) << i;
        // Each output carries its source's creation and last-write times as they are now,
        // including the sources changed midway.
        EXPECT_EQ(output.creation, source.creation) << i;
        EXPECT_EQ(output.lastWrite, source.lastWrite) << i;
        EXPECT_EQ(testutil::ReadFile(m_root / "Dst0" / name(i)), changed ? "changed " + std::to_string(i) : "x") << i;
    }
}

// Writes the outputs of its sources into the destination, with their sources' times; the first
// source's record writes the output of another as well (as an array writes the output its layers
// share), slowly, so that a look-ahead worker tests the other source while it writes.
class SharedWriteProcessor : public FileChangeProcessorInterface {
public:
    // m_pass is the thread that constructs the processor, the one the test runs the pass on.
    // AppendDestinationPath calls from any other thread count as look-ahead workers.
    SharedWriteProcessor(fs::path destination, VLib::String first, VLib::String other, std::vector<VLib::String> holders)
        : m_destination(std::move(destination)), m_first(std::move(first)), m_other(std::move(other)),
          m_holders(std::move(holders)), m_pass(std::this_thread::get_id()) {}

    bool ProcessFile(const FileChangeRecord& record) override {
        // Counts how often the other source reaches ProcessFile; the test expects zero.
        if (record.ReportedPath == m_other) ++m_otherWritten;
        if (record.ReportedPath == m_first) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_firstBegun = true;
            m_changed.notify_all();
            // Waits up to 10 s for a worker to ask about the other source. m_otherTested records
            // whether that happened instead of failing here.
            m_otherTested = m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_otherAsked; });
            lock.unlock();
            // Time for the worker to finish its test of the other source before its output is there.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The other source's output is written, with its times, before the first's own output,
            // so it is up to date by the time its record comes.
            Write(m_other);
        }
        Write(record.ReportedPath);
        return true;
    }
    bool ProcessRemoved(const FileChangeRecord&) override { return true; }
    bool CheckFile(const FileChangeRecord&) override { return true; }
    const VLib::String& GetExtensionList() const override { return m_extensions; }
    VLib::String GetDestinationPath(const VLib::String& source) const override {
        return SystemPath(m_destination / (std::string(VLib::GetFileName(source).c_str()) + ".out"));
    }
    void AppendDestinationPath(const VLib::String& source, std::vector<VLib::String>& outputs) const override {
        // Only calls from workers are held back or signalled; the pass thread's own calls go
        // straight through.
        if (std::this_thread::get_id() != m_pass) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Every worker is held on a record ahead of the other source until the first record's
            // write has begun: the other source is then tested while it goes on.
            if (std::find(m_holders.begin(), m_holders.end(), source) != m_holders.end()) {
                m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_firstBegun; });
            } else if (source == m_other && m_firstBegun) {
                m_otherAsked = true;
                m_changed.notify_all();
            }
        }
        outputs.push_back(GetDestinationPath(source));
    }
    // Gives the output its source's times so the up-to-date test finds them equal. An ASSERT
    // failure here only returns from Write.
    void Write(const VLib::String& source) {
        plat::FileTimes times;
        ASSERT_TRUE(plat::GetFileTimes(source, times));
        std::ofstream(m_destination / (std::string(VLib::GetFileName(source).c_str()) + ".out")) << "made";
        ASSERT_TRUE(plat::SetFileTimes(GetDestinationPath(source), times));
    }

    std::atomic<int> m_otherWritten{0};
    bool m_otherTested = false;

private:
    VLib::String m_extensions = ".pair";
    fs::path m_destination;
    VLib::String m_first, m_other;
    std::vector<VLib::String> m_holders;
    std::thread::id m_pass;
    // These are mutable because the const AppendDestinationPath waits and signals on them.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_firstBegun = false;
    mutable bool m_otherAsked = false;
};

// A source whose output an earlier record of the pass writes is found up to date at its turn,
// also when a look-ahead worker tested it while that write went on.
TEST_F(HandlerDiskTest, ASourceMadeUpToDateByAnEarlierRecordIsNotConvertedAgain) {
    auto handler = MakeHandler();
    constexpr int kHolders = 8;  // more than the look-ahead's workers
    constexpr int kOthers = 300;  // enough for the look-ahead to run
    const VLib::String first = Source("P/first.pair");
    std::vector<VLib::String> holders;
    for (int i = 0; i < kHolders; ++i) holders.push_back(Source("P/hold" + std::to_string(i) + ".pair"));
    const VLib::String other = Source("P/other.pair");
    std::vector<VLib::String> rest;
    for (int i = 0; i < kOthers; ++i) rest.push_back(Source("P/rest" + std::to_string(i) + ".pair"));
    fs::create_directories(m_root / "Dst0/P");
    SharedWriteProcessor processor(m_root / "Dst0/P", first, other, holders);
    // Everything but the first and the other source is up to date already.
    for (const VLib::String& source : holders) processor.Write(source);
    for (const VLib::String& source : rest) processor.Write(source);
    handler->AddFileChangeProcessor(&processor);
    // The queue order is first, then the holders, then other, then the rest. The holders occupy
    // every worker until the first record's write starts, so a worker reaches other during that
    // write.
    handler->QueueRecord(Record(first));
    for (const VLib::String& source : holders) handler->QueueRecord(Record(source));
    handler->QueueRecord(Record(other));
    for (const VLib::String& source : rest) handler->QueueRecord(Record(source));
    CaptureCout out;
    handler->ProcessChanges();
    EXPECT_TRUE(out.Has(Summary(kOthers + kHolders + 2, 0, kOthers + kHolders + 2))) << out.str();
    // Without this the test would pass without ever testing a source during the earlier write.
    EXPECT_TRUE(processor.m_otherTested) << "a worker tested the other source while the first was written";
    EXPECT_EQ(processor.m_otherWritten.load(), 0) << "the other source was up to date at its turn";
}
