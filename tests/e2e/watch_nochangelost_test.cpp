// No accepted change is lost: a removal still waiting for its pass at a stop, a stop during a pass
// whose writes keep failing, removals and renames across a kernel queue overflow, a file added
// during a long initial pass, and a file saved again and again.
//
// A pass is made long or failing without special rights: a file in the destination where the
// source has a folder makes every copy below it fail (root ignores permission bits, not that).

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;

constexpr const char* kFolderFailure = "Failed to create destination directory structure";

struct Tree {
    TempDir dir;
    fs::path src, out, cwd;
    Tree() {
        dir.WriteFile("src/[PROJECT_KA]", "");
        src = dir / "src";
        out = dir.MakeDir("out");
        cwd = dir.MakeDir("cwd");
    }
    bool Start(ConverterProcess& run) const { return run.Start({src.string(), out.string()}, cwd); }
    /// Starts the converter and waits until it watches.
    bool StartWatching(ConverterProcess& run) const {
        return Start(run) && run.WaitForLog("INFO: beginning to monitor [");
    }
};

TEST(WatchNoChangeLost, ARemovalWaitingForItsPassIsBackedUpAtStop) {
    Tree t;
    t.dir.WriteFile("src/a.xml", "a");
    ConverterProcess run;
    ASSERT_TRUE(t.StartWatching(run)) << run.Stdout() << run.Stderr();
    ASSERT_TRUE(fs::exists(t.out / "a.xml"));

    fs::remove(t.src / "a.xml");
    ASSERT_TRUE(run.WaitForLog("EVENT On_FileRemoved:")) << run.Log();
    const auto status = run.Stop();  // well within the 3-second delay
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
    EXPECT_FALSE(fs::exists(t.out / "a.xml"));
    EXPECT_EQ(e2e::ReadFile(t.dir / "src_converter_backup/a.xml"), "a") << run.Log();
}

TEST(WatchNoChangeLost, RemovalsReportedByAVanishingSourceAreBackedUpBeforeTheEnd) {
    Tree t;
    t.dir.WriteFile("src/m/a.xml", "a");
    ConverterProcess run;
    ASSERT_TRUE(t.StartWatching(run)) << run.Stdout() << run.Stderr();
    ASSERT_TRUE(fs::exists(t.out / "m/a.xml"));

    fs::remove_all(t.src);
    const auto status = run.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 2)) << *status;
    EXPECT_FALSE(fs::exists(t.out / "m/a.xml"));
    EXPECT_EQ(e2e::ReadFile(t.dir / "src_converter_backup/m/a.xml"), "a") << run.Log();
}

TEST(WatchNoChangeLost, AStopEndsAFailingPassWithoutItsRetries) {
    Tree t;
    t.dir.WriteFile("out/Blocked", "a file where the source has a folder");
    ConverterProcess run;
    ASSERT_TRUE(t.StartWatching(run)) << run.Stdout() << run.Stderr();
    for (int i = 0; i < 3; ++i) {
        t.dir.WriteFile("src/Blocked/f" + std::to_string(i) + ".xml", "x");
    }
    ASSERT_TRUE(run.WaitForLog(kFolderFailure)) << run.Log();
    // Retrying all three would take 3 x 4 attempts with 4-second waits; the stop gives them up.
    // The bound leaves room for a slow sanitizer build.
    const auto status = run.Stop(SIGTERM, std::chrono::seconds(20));
    ASSERT_TRUE(status) << "still retrying after the stop\n" << run.Log();
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
    EXPECT_NE(run.Log().find("INFO: skipping event (File_AddedModified) for File: "), std::string::npos) << run.Log();
}

TEST(WatchNoChangeLost, ASecondStopSignalEndsTheProgramAtOnce) {
    Tree t;
    t.dir.WriteFile("out/Blocked", "a file where the source has a folder");
    ConverterProcess run;
    ASSERT_TRUE(t.StartWatching(run)) << run.Stdout() << run.Stderr();
    t.dir.WriteFile("src/Blocked/f.xml", "x");
    ASSERT_TRUE(run.WaitForLog(kFolderFailure)) << run.Log();
    // Two different signals, so that neither is merged into the other while both wait for the
    // paused program: the first asks for the end, the second ends it at once.
    ASSERT_EQ(::kill(run.Pid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(run.Pid(), SIGINT), 0);
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(run.Pid(), SIGCONT), 0);
    const auto status = run.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::KilledBy(*status, SIGTERM) || e2e::KilledBy(*status, SIGINT)) << *status;
}

TEST(WatchNoChangeLost, RemovalsAndRenamesSurviveAQueueOverflow) {
    // The kernel's queue holds max_queued_events events; three per new file overflow it.
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 100000) {
        GTEST_SKIP() << "the kernel's event queue is too large to overflow quickly: " << limit;
    }
    Tree t;
    constexpr int kKept = 30;
    for (int i = 0; i < kKept; ++i) {
        t.dir.WriteFile("src/keep/k" + std::to_string(i) + ".xml", std::to_string(i));
    }
    constexpr int kNoiseFiles = 64;  // not converted (".txt"); written to while the converter is paused
    for (int i = 0; i < kNoiseFiles; ++i) {
        t.dir.WriteFile("src/noise/n" + std::to_string(i) + ".txt", "");
    }
    ConverterProcess run;
    ASSERT_TRUE(t.StartWatching(run)) << run.Stdout() << run.Stderr();
    ASSERT_TRUE(fs::exists(t.out / "keep/k29.xml"));

    // Paused, the converter reads nothing: two events per append fill the queue, and the
    // removals and renames that follow are lost in the overflow.
    ASSERT_EQ(::kill(run.Pid(), SIGSTOP), 0);
    for (long i = 0; i < limit / 2 + 1000; ++i) {
        std::ofstream(t.src / ("noise/n" + std::to_string(i % kNoiseFiles) + ".txt"), std::ios::app) << 'x';
    }
    for (int i = 0; i < 10; ++i) {
        fs::remove(t.src / ("keep/k" + std::to_string(i) + ".xml"));
    }
    for (int i = 10; i < 20; ++i) {
        fs::rename(t.src / ("keep/k" + std::to_string(i) + ".xml"), t.src / ("keep/r" + std::to_string(i) + ".xml"));
    }
    ASSERT_EQ(::kill(run.Pid(), SIGCONT), 0);

    ASSERT_TRUE(run.WaitForLog("overflowed", std::chrono::seconds(60))) << run.Log().substr(0, 4000);
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            for (int i = 0; i < 20; ++i) {
                if (!fs::exists(t.dir / ("src_converter_backup/keep/k" + std::to_string(i) + ".xml"))) return false;
            }
            for (int i = 10; i < 20; ++i) {
                if (!fs::exists(t.out / ("keep/r" + std::to_string(i) + ".xml"))) return false;
            }
            return true;
        },
        std::chrono::seconds(60)))
        << run.Log().substr(0, 6000);
    for (int i = 0; i < kKept; ++i) {
        const std::string k = "keep/k" + std::to_string(i) + ".xml";
        EXPECT_EQ(fs::exists(t.out / k), i >= 20) << k;
    }
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
}

TEST(WatchNoChangeLost, AFileAddedDuringTheInitialPassIsConverted) {
    Tree t;
    t.dir.WriteFile("src/Sub/a.xml", "a");
    t.dir.WriteFile("out/Sub", "a file where the source has a folder");
    ConverterProcess run;
    ASSERT_TRUE(t.Start(run));
    // The initial pass is retrying now (a 4-second wait after each failure).
    ASSERT_TRUE(run.WaitForLog(kFolderFailure)) << run.Stdout() << run.Stderr();
    t.dir.WriteFile("src/late.xml", "late");
    fs::remove(t.out / "Sub");
    ASSERT_TRUE(run.WaitForLog("INFO: beginning to monitor [")) << run.Log();
    EXPECT_TRUE(fs::exists(t.out / "Sub/a.xml"));
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(t.out / "late.xml"); })) << run.Log();
    EXPECT_EQ(e2e::ReadFile(t.out / "late.xml"), "late");
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
}

TEST(WatchNoChangeLost, AFileSavedEveryTenthOfASecondIsStillConverted) {
    Tree t;
    ConverterProcess run;
    ASSERT_TRUE(t.StartWatching(run)) << run.Stdout() << run.Stderr();
    const auto passes = [&run] {
        const std::string log = run.Log();
        size_t count = 0;
        for (size_t at = log.find("Processed: "); at != std::string::npos; at = log.find("Processed: ", at + 1)) {
            ++count;
        }
        return count;
    };
    const size_t passesAtStart = passes();
    // Each save restarts the 3-second delay; a pass still comes within 30 seconds of the first.
    // Whether that pass could read the file between two saves depends on the machine's load, so
    // the saving stops once a pass has run, and the last save must then arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int saves = 0;
    while (passes() == passesAtStart && std::chrono::steady_clock::now() < until && run.IsRunning()) {
        std::ofstream(t.src / "busy.xml") << "save " << ++saves;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the editor's pace, not a wait
    }
    ASSERT_GT(passes(), passesAtStart) << "no pass while the file kept changing\n" << run.Log();
    const std::string last = "save " + std::to_string(saves);
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return fs::exists(t.out / "busy.xml") && e2e::ReadFile(t.out / "busy.xml") == last;
    })) << run.Log();
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
}

}  // namespace
