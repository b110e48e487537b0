/*
 * Tests the pausing timer, system-timer registration and advancing, the frame-delta and
 * performance-counter helpers, and a two-thread logging run that must not deadlock. Pause
 * behaviour is table-driven: each PauseCase sets a starting scale and the unpause-reset flag,
 * applies Steps through Apply, checks scale and pause state after every step, then counts unpause
 * error messages. The counter tests swap in a fake counter source driven by globals the test sets,
 * then restore the real source and the global system timer so later tests see the usual setup.
 */
#include "vlib/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "vlib/support/file_service_host.h"
#include "common/DebugCapture.h"
#include "common/TempDir.h"
#include "support/backend_capture.h"
#include "vlib/singleton.h"

namespace {

// Texts of the reports for an unpause with no matching pause; the table compares their total with
// each case's errors.
const char kUnpauseMessage[] = "TimerBase.TB_UnPause(): Trying to unpause while game was not paused";
const char kTempUnpauseMessage[] =
    "TimerBase.TB_UnpauseTemporarily(): Trying to unpause while game was not paused temporarily";

enum class Op { Pause, PauseTemp, UnPause, UnPauseNoRestore, UnpauseTemp, UnpauseTempNoRestore };

struct Step {
    Op op;
    bool result;  // for unpause operations
    double scale;  // scale after the step
    bool paused;
    bool permanently;
};

struct PauseCase {
    const char* what;
    double startScale;
    bool unpauseReset;
    std::vector<Step> steps;
    int errors;  // unpause messages expected
};

// The two pauses return nothing, so they report true and their result is never checked; the bool
// passed to each unpause chooses whether the saved scale is restored.
bool Apply(VLib::TimerBase& timer, Op op) {
    switch (op) {
        case Op::Pause:
            timer.TB_Pause();
            return true;
        case Op::PauseTemp:
            timer.TB_PauseTemporarily();
            return true;
        case Op::UnPause:
            return timer.TB_UnPause(true);
        case Op::UnPauseNoRestore:
            return timer.TB_UnPause(false);
        case Op::UnpauseTemp:
            return timer.TB_UnpauseTemporarily(true);
        case Op::UnpauseTempNoRestore:
            return timer.TB_UnpauseTemporarily(false);
    }
    // Reached only for a value outside the enum.
    return false;
}

TEST(TimerBase, PauseAndUnpauseTable) {
    // Permanent and temporary pauses count separately: the timer stays paused while either is held
    // and the scale is 0 meanwhile, and an unpause returns true only when it lifts the last pause.
    // Without the reset flag the saved scale comes back even with restore false (second case);
    // with the flag, an unpause without restore gives 1.0 instead.
    const PauseCase cases[] = {
        {"two pauses need two unpauses; the first scale comes back",
         0.5,
         false,
         {{Op::Pause, true, 0.0, true, true},
          {Op::Pause, true, 0.0, true, true},
          {Op::UnPause, false, 0.0, true, true},
          {Op::UnPause, true, 0.5, false, false}},
         0},
        {"a temporary pause keeps the timer paused",
         2.0,
         false,
         {{Op::Pause, true, 0.0, true, true},
          {Op::PauseTemp, true, 0.0, true, true},
          {Op::UnPauseNoRestore, false, 0.0, true, false},
          {Op::UnpauseTempNoRestore, true, 2.0, false, false}},
         0},
        {"unpause without pause", 1.0, false, {{Op::UnPause, false, 1.0, false, false}}, 1},
        {"temporary unpause without temporary pause",
         1.0,
         false,
         {{Op::Pause, true, 0.0, true, true}, {Op::UnpauseTemp, false, 0.0, true, true}},
         1},
        {"reset flag without restore goes back to 1.0",
         0.25,
         true,
         {{Op::Pause, true, 0.0, true, true}, {Op::UnPauseNoRestore, true, 1.0, false, false}},
         0},
        {"reset flag with restore takes the saved scale",
         0.25,
         true,
         {{Op::PauseTemp, true, 0.0, true, false}, {Op::UnpauseTemp, true, 0.25, false, false}},
         0},
    };
    for (const PauseCase& c : cases) {
        // A new capture and timer per case keep error counts and pause state apart.
        testutil::DebugCapture capture;
        VLib::TimerBase timer;
        timer.SetTimeScale(c.startScale);
        timer.SetUnpauseReset(c.unpauseReset);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            bool result = Apply(timer, step.op);
            // Only unpause results are compared; pause steps carry Apply's placeholder true.
            if (step.op != Op::Pause && step.op != Op::PauseTemp) {
                EXPECT_EQ(result, step.result) << c.what << ", step " << i;
            }
            EXPECT_DOUBLE_EQ(timer.GetTimeScale(), step.scale) << c.what << ", step " << i;
            EXPECT_EQ(timer.IsPaused(), step.paused) << c.what << ", step " << i;
            EXPECT_EQ(timer.IsPausedPermanently(), step.permanently) << c.what << ", step " << i;
        }
        // The two message kinds are summed, so a case states only how many errors it expects.
        EXPECT_EQ(capture.Count(kUnpauseMessage) + capture.Count(kTempUnpauseMessage), c.errors) << c.what;
    }
}

TEST(TimerBase, UnpauseWithoutPauseLeavesCountsAtZero) {
    testutil::DebugCapture capture;
    VLib::TimerBase timer;
    EXPECT_FALSE(timer.TB_UnPause(true));
    EXPECT_EQ(capture.Count(kUnpauseMessage), 1);
    // One pause must now be enough: the failed unpause did not count below zero.
    timer.TB_Pause();
    EXPECT_TRUE(timer.TB_UnPause(true));
    EXPECT_FALSE(timer.IsPaused());
}

TEST(TimerBase, AdvanceMovesTheSystemTimerByItsScale) {
    testutil::DebugCapture capture;
    VLib::TimerBase timer;
    // Advance is static and moves only the registered system timer, so before InitSystemTimer this
    // timer stays at 0.
    VLib::TimerBase::Advance(5.0);
    EXPECT_DOUBLE_EQ(timer.GetRealTime(), 0.0) << "not registered yet";
    ASSERT_TRUE(VLib::InitSystemTimer(timer));
    EXPECT_EQ(VLib::GetSystemTimer(), &timer);
    struct Row {
        double scale;
        double dt;
        double real;
        double scaled;
    };
    // Times accumulate across rows: dt 0 and a negative dt change nothing, 2.0 at scale 0.5 adds 2
    // real and 1 scaled, and 1.0 at scale 2.0 brings real to 3 and scaled to 1 + 2 = 3.
    const Row rows[] = {{1.0, 0.0, 0.0, 0.0}, {1.0, -1.0, 0.0, 0.0}, {0.5, 2.0, 2.0, 1.0}, {2.0, 1.0, 3.0, 3.0}};
    for (const Row& row : rows) {
        timer.SetTimeScale(row.scale);
        VLib::TimerBase::Advance(row.dt);
        EXPECT_DOUBLE_EQ(timer.GetRealTime(), row.real) << "dt " << row.dt;
        EXPECT_DOUBLE_EQ(timer.GetScaledTime(), row.scaled) << "dt " << row.dt;
    }
    // While paused, real time goes on (3 + 4 = 7) but scaled time holds at 3.
    timer.TB_Pause();
    VLib::TimerBase::Advance(4.0);
    EXPECT_DOUBLE_EQ(timer.GetRealTime(), 7.0);
    EXPECT_DOUBLE_EQ(timer.GetScaledTime(), 3.0) << "paused: no scaled time";
    // Leave no dangling system timer behind for other tests.
    VLib::InitSystemTimer(VLib::GetGlobalTimer());
}

TEST(TimerBase, GlobalTimerStartsAtZero) {
    VLib::TimerBase& timer = VLib::GetGlobalTimer();
    EXPECT_DOUBLE_EQ(timer.GetScaledTime(), 0.0);
    EXPECT_DOUBLE_EQ(timer.GetTimeScale(), 1.0);
    EXPECT_FALSE(timer.IsPaused());
}

// A counter that the test sets by hand.
std::int64_t g_fakeCounter = 0;
std::int64_t g_fakeFrequency = 1000;
bool g_counterWorks = true;

// The frequency call fails for a frequency of 0 or less; the counter call still writes the fake
// count but fails when g_counterWorks is false.
const VLib::Detail::PerformanceCounterSource kFakeSource{[](std::int64_t* f) {
                                                             *f = g_fakeFrequency;
                                                             return g_fakeFrequency > 0;
                                                         },
                                                         [](std::int64_t* c) {
                                                             *c = g_fakeCounter;
                                                             return g_counterWorks;
                                                         }};

class CounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the previous source for TearDown; the globals are reset because an earlier test
        // may have changed them.
        previous_ = VLib::Detail::SetPerformanceCounterSource(&kFakeSource);
        g_fakeCounter = 0;
        g_fakeFrequency = 1000;
        g_counterWorks = true;
    }
    void TearDown() override {
        VLib::Detail::SetPerformanceCounterSource(previous_);
        // Re-registers the global timer, since tests here register a local timer that goes out of
        // scope.
        VLib::InitSystemTimer(VLib::GetGlobalTimer());
    }
    const VLib::Detail::PerformanceCounterSource* previous_ = nullptr;
    // Built with the fixture, so it collects everything each test body reports.
    testutil::DebugCapture capture_;
};

TEST_F(CounterTest, FrameDeltaStartsAtTheFixedValueThenMeasures) {
    EXPECT_EQ(VLib::GetFrameDeltaSeconds(false), 0.03333) << "first call, not 1/30";
    g_fakeCounter = 500;
    // Counter 500 at 1000 per second: 500 / 1000 = 0.5 s since the first call read 0.
    EXPECT_DOUBLE_EQ(VLib::GetFrameDeltaSeconds(false), 0.5);
    g_fakeCounter = 700;
    // true returns the fixed value again and restarts measuring from 700, so 750 then gives 50 /
    // 1000 = 0.05.
    EXPECT_EQ(VLib::GetFrameDeltaSeconds(true), 0.03333);
    g_fakeCounter = 750;
    EXPECT_DOUBLE_EQ(VLib::GetFrameDeltaSeconds(false), 0.05);
}

TEST_F(CounterTest, CounterSecondsAndFailures) {
    VLib::TimerBase timer;
    ASSERT_TRUE(VLib::S_InitTimer(timer));
    g_fakeCounter = 2500;
    // (2500 - 500) / 1000 = 2.0 seconds.
    EXPECT_DOUBLE_EQ(VLib::PerformanceCounterSeconds(500), 2.0);
    g_counterWorks = false;
    // A failed read returns 0 and reports once.
    EXPECT_EQ(VLib::ReadPerformanceCounter(), 0);
    EXPECT_EQ(capture_.Count("Failed to read system high-performance counter!"), 1);
    // (0 + 1000) / 1000 = 1.0.
    EXPECT_DOUBLE_EQ(VLib::PerformanceCounterSeconds(-1000), 1.0) << "now counts as 0";
}

TEST_F(CounterTest, InitFailsWithoutFrequencyOrWhenTheCounterIsAboutToOverflow) {
    VLib::TimerBase timer;
    g_fakeFrequency = 0;
    // With frequency 0 init fails with two reports, one from S_InitTimer and one from
    // InitSystemTimer.
    EXPECT_FALSE(VLib::InitSystemTimer(timer));
    EXPECT_EQ(capture_.Count("S_InitTimer() Unable to QueryPerformanceFrequency()"), 1);
    EXPECT_EQ(capture_.Count("INIT: Can't init system timer!"), 1);
    EXPECT_DOUBLE_EQ(VLib::PerformanceCounterSeconds(0), 0.0) << "no frequency, no seconds";

    capture_.Reset();
    g_fakeFrequency = 1000000;
    g_fakeCounter = INT64_MAX - 1000000LL * 3600;  // an hour before it wraps
    // One hour left at 1 MHz rounds down to 0 days, and the counter is refused.
    EXPECT_FALSE(VLib::S_InitTimer(timer));
    EXPECT_EQ(capture_.Count("Performance counter overflows in 0 days"), 1);
    EXPECT_EQ(capture_.Count("The hardware performance counter is unsupported."), 1);

    capture_.Reset();
    g_fakeCounter = INT64_MAX - 1000000LL * 86400 * 10;  // ten days left: a warning only
    EXPECT_TRUE(VLib::S_InitTimer(timer));
    // Ten days left still passes; the frequency and remaining days are only reported.
    EXPECT_EQ(capture_.Count("Performance counter frequency: 1.000000 MHz - Performance counter "
                             "overflows in 10 days"),
              1);
}

TEST(PerformanceCounter, MonotonicClockMoves) {
    VLib::TimerBase timer;
    ASSERT_TRUE(VLib::S_InitTimer(timer));
    // The real source counts nanoseconds, so its frequency is 1e9 per second.
    EXPECT_EQ(VLib::GetPerformanceCounterFrequency(), 1000000000);
    std::int64_t a = VLib::ReadPerformanceCounter();
    std::int64_t b = VLib::ReadPerformanceCounter();
    EXPECT_GE(b, a);
    EXPECT_GE(VLib::PerformanceCounterSeconds(a), 0.0);
    // Hands registration back to the global timer, as this test has no fixture to do it.
    VLib::InitSystemTimer(VLib::GetGlobalTimer());
}

// Ends the process when a test does not finish in a generous time: a deadlock then fails the
// test run instead of hanging it. Passing never depends on how fast the test ran.
class Watchdog {
public:
    // The watcher thread waits up to limit for done_; on timeout it prints and ends the process
    // with _Exit, which runs no destructors, so a hung test cannot hold it up.
    Watchdog(const char* what, std::chrono::seconds limit)
        : thread_([this, what, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish, most likely a deadlock\n", what);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          }) {}
    // done_ is set under the lock before notifying, so the watcher cannot miss the wake-up between
    // checking its predicate and waiting; the join then ends the watcher.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    // Declared last so the thread starts only after the mutex, condition and flag it uses are
    // built.
    std::thread thread_;
};

// An unpause without a pause reports an error; the file listener stamps every line with the
// global timer's time. One thread doing the first while another writes must not deadlock.
TEST(TimerBase, UnpauseErrorsAndLoggedOutputFromTwoThreadsDoNotDeadlock) {
    BackendCapture backend;  // keeps the error stream quiet
    // The debug singleton is created only if absent and destroyed at the end only in that case,
    // leaving one owned by outer setup alone.
    const bool created = !VLib::Singleton<Debug::DebugBase>::Exists();
    VLib::Singleton<Debug::DebugBase>::CreateInstance();
    // The host supplies the personal folder, where log.txt ends up for the final read.
    testutil::FileServiceHost host;
    Debug::FileDebugListener listener;
    ASSERT_TRUE(listener.Open(VLib::String("log.txt")));

    constexpr int kRounds = 10000;
    {
        // The watchdog covers only the threaded part and is stopped before the log is closed.
        Watchdog watchdog("unpause errors beside logged output", std::chrono::seconds(120));
        std::thread unpauser([] {
            // The global timer is not paused, so each unpause fails and reports an error while the
            // writer is printing.
            for (int i = 0; i < kRounds; ++i) VLib::GetGlobalTimer().TB_UnPause(true);
        });
        std::thread writer([] {
            for (int i = 0; i < kRounds; ++i) Debug::Output(Debug::CH_General, Debug::LEVEL_PRINT, "line %d", i);
        });
        unpauser.join();
        writer.join();
    }
    // The log is closed before it is read.
    listener.Close();
    if (created) VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    // Every message reached the log: 3 lines per framed error, one per print, and the header.
    const std::string log = testutil::ReadFile(host.Personal() / "log.txt");
    // 1 + 10000 × 4 = 40001 lines.
    EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), 1 + kRounds * 4);
}

}  // namespace
