/*
 * Checks the objects built during static initialisation: the order of their construction as
 * recorded event numbers, the idle state they hold before main uses them, and their destruction in
 * reverse order at exit.
 */
#include "vlib/startupobjects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vlib/assetmanager.h"
#include "vlib/fileio.h"
#include "vlib/jobthreadmanager.h"
#include "vlib/singleton.h"
#include "vlib/timings.h"

namespace {

// Events StartupEvent must report, compared as plain numbers; the death test expects the same list
// followed by each number negated in reverse.
const std::vector<int> kBuildOrder = {13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 32, 33, 34, 35};

// First in this file, so it runs before any test starts a thread of its own.
TEST(StartupObjects, MainStartsWithNoOtherThread) {
    std::size_t threads = 0;
    // Each entry of /proc/self/task is one thread of this process.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++threads;
    }
    EXPECT_EQ(threads, 1u);
}

TEST(StartupObjects, AreBuiltBeforeMainInTheirOrder) {
    std::vector<int> events;
    for (int i = 0; i < VLib::Detail::StartupEventCount(); ++i) events.push_back(VLib::Detail::StartupEvent(i));
    EXPECT_EQ(events, kBuildOrder);
}

TEST(StartupObjects, StartIdle) {
    // Every semaphore starts at zero, so no worker could pass a wait yet.
    EXPECT_EQ(VLib::Detail::AssetCollectSemaphore().GetCount(), 0);
    EXPECT_EQ(VLib::Detail::AssetLoadSemaphore().GetCount(), 0);
    EXPECT_EQ(VLib::Detail::AssetLoadDoneSemaphore().GetCount(), 0);
    EXPECT_EQ(VLib::GetJobSemaphore().GetCount(), 0);
    for (std::uint8_t t = 0; t < VLib::Detail::ASSET_COUNT_TYPES; ++t) {
        EXPECT_EQ(VLib::AssetManager::GetActiveCount(t), 0u);
        EXPECT_EQ(VLib::AssetManager::GetPeakCount(t), 0u);
    }
    for (int i = 0; i < VLib::MAX_PROFILE_THREADS; ++i) {
        // A ThreadId of 0 marks each slot as free.
        EXPECT_EQ(VLib::CProfileManager::SlotAt(i).ThreadId.load(), 0);
        EXPECT_STREQ(VLib::CProfileManager::SlotAt(i).Root.Name, "Root");
    }
    EXPECT_TRUE(VLib::ProfilingDisabled.load());
    EXPECT_TRUE(VLib::ProfileReport.empty());
    EXPECT_EQ(VLib::Timings::FrapsLabel, "O_o");
    EXPECT_EQ(VLib::Timings::FrapsDate, "");
    EXPECT_EQ(VLib::Timings::FrapsTag, "");
    // The stream names pair with slots 1, 0, 2 and 3, not in index order.
    const char* names[] = {"move", "render", "gpu", "present"};
    const int slots[] = {1, 0, 2, 3};
    for (int s = 0; s < VLib::kBenchmarkStreamCount; ++s) {
        EXPECT_STREQ(VLib::Timings::BenchmarkStreams[s].Name, names[s]);
        EXPECT_EQ(VLib::Timings::BenchmarkStreams[s].Slot, slots[s]);
        EXPECT_EQ(VLib::Timings::BenchmarkStreams[s].Type, 2);
    }
    // These singletons are not created by static initialisation; FileIOClass exists but is not yet
    // initialised.
    EXPECT_FALSE(VLib::Singleton<VLib::JobThreadManager>::Exists());
    EXPECT_EQ(VLib::AssetManager::GetInstance(), nullptr);
    EXPECT_FALSE(VLib::FileIOClass::GetInstance().IsInitialized()) << "created, not initialised";
}

TEST(StartupObjectsDeathTest, AreDestroyedAtExitInReverseOrder) {
    std::string expected = "startup events:";
    for (int n : kBuildOrder) expected += " " + std::to_string(n);
    for (auto it = kBuildOrder.rbegin(); it != kBuildOrder.rend(); ++it) expected += " -" + std::to_string(*it);
    // EXPECT_EXIT runs the block in a child process. std::exit runs the static destructors there,
    // which add the negative events before the printout, and the child's error output must match
    // the expected text.
    EXPECT_EXIT(
        {
            VLib::Detail::PrintStartupEventsAtExit();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), expected + "\n");
}

}  // namespace
