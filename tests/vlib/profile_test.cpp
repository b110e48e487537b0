/*
 * Drives CProfileManager's per-thread sample trees with fixed tick counts. StartProfile descends
 * into a child node and StopProfile climbs back, with its second argument used here as the
 * sample's length in counter ticks, so every time is exact. UpdateThread folds the frame into
 * rolling statistics and Reset clears it for the next frame; DumpTimings and DumpThread turn the
 * trees into text rows with colours. Slots are global and outlive each test, so each test picks
 * its own thread id. The last test claims every free slot, so it must stay last.
 */
#include "vlib/profilemanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vlib/sys/thread.h"
#include "vlib/timer.h"

namespace {

using VLib::CProfileManager;
using VLib::CProfileNode;

// With the 1 GHz frequency checked in SetUp, 1 ms is 1,000,000 ticks. Node fields then hold
// seconds (1 ms reads 0.001f), while report rows print milliseconds.
constexpr std::int64_t kTicksPerMs = 1000000;  // the monotonic counter counts nanoseconds

class Profiler : public ::testing::Test {
protected:
    void SetUp() override {
        // The tick conversion in Sample is only right if the counter really runs at 1e9 per
        // second.
        ASSERT_TRUE(VLib::S_InitTimer(VLib::GetGlobalTimer()));
        ASSERT_EQ(VLib::GetPerformanceCounterFrequency(), 1000000000);
    }
    // One call of name lasting ms, as one frame's only sample.
    static void Sample(const char* name, std::int32_t thread, double ms, std::uint32_t flags = 1) {
        // Flag 1 is what every plain sample here passes; the report test adds 4 for a category
        // row.
        CProfileManager::StartProfile(name, flags, thread);
        CProfileManager::StopProfile(thread, static_cast<std::int64_t>(ms * kTicksPerMs));
    }
    // UpdateThread must come before Reset so the frame is folded into the statistics before its
    // counts are cleared.
    static void EndFrame(std::int32_t thread) {
        CProfileManager::UpdateThread(thread);
        CProfileManager::Reset(thread);
    }
    // New nodes head their parent's child list, so this is the most recently created top-level
    // node.
    static CProfileNode* Top(std::int32_t thread) { return CProfileManager::GetSlot(thread)->Root.Child; }
};

// Nodes are keyed by the name pointer, not the text: outerA and outerB are equal strings at
// different addresses.
TEST_F(Profiler, SameTextAtTwoAddressesMakesTwoSiblingsAndNestingMakesChildren) {
    static const char outerA[] = "Outer";
    static const char outerB[] = "Outer";
    static const char inner[] = "Inner";
    const std::int32_t t = 9001;
    CProfileManager::StartProfile(outerA, 1, t);
    CProfileManager::StartProfile(inner, 1, t);
    CProfileManager::StartProfile(inner, 1, t);  // recursion stays on the node
    CProfileManager::StopProfile(t, 0);
    CProfileManager::StopProfile(t, 0);
    // Three stops match three starts, which returns CurrentNode to Root.
    CProfileManager::StopProfile(t, 0);
    CProfileManager::StartProfile(outerB, 1, t);
    CProfileManager::StopProfile(t, 0);
    VLib::CProfileThreadSlot* slot = CProfileManager::GetSlot(t);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->Root.Name, "Root");
    EXPECT_EQ(slot->CurrentNode, &slot->Root);
    CProfileNode* first = slot->Root.Child;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name, outerB) << "the newest node heads the list";
    ASSERT_NE(first->Sibling, nullptr);
    EXPECT_EQ(first->Sibling->Name, outerA);
    ASSERT_NE(first->Sibling->Child, nullptr);
    // The recursive start counts as a second call on the same node instead of creating a
    // grandchild; matched stops bring RecursionCounter back to 0.
    EXPECT_EQ(first->Sibling->Child->TotalCalls, 2);
    EXPECT_EQ(first->Sibling->Child->RecursionCounter, 0);

    // The iterator is heap-allocated and owned here; it walks the siblings of one level.
    std::unique_ptr<VLib::ProfileIterator> it(CProfileManager::GetIterator(t));
    int count = 0;
    for (it->First(); !it->IsDone(); it->Next()) ++count;
    EXPECT_EQ(count, 2);
    it->First();
    it->Next();
    // First then Next lands on outerA, the second entry, whose only child is Inner.
    it->EnterChild();
    EXPECT_EQ(it->GetCurrent()->Name, inner);
    it->EnterParent();
    EXPECT_EQ(it->GetCurrent()->Name, outerA);
    EXPECT_EQ(CProfileManager::GetIterator(123456), nullptr);
}

// Frames of 1, 2 and 3 ms give min 0.001, max 0.003 and average 0.002. After 25 more 1 ms frames
// the 20-frame history holds only 1 ms values, so the average drops to 0.001, while MaxTime still
// keeps 0.003 from outside the window.
TEST_F(Profiler, StatisticsFoldOverTwentyFrames) {
    static const char name[] = "Stats";
    const std::int32_t t = 9002;
    for (double ms : {1.0, 2.0, 3.0}) {
        Sample(name, t, ms);
        EndFrame(t);
    }
    CProfileNode* node = Top(t);
    EXPECT_FLOAT_EQ(node->MinTime, 0.001f);
    EXPECT_FLOAT_EQ(node->MaxTime, 0.003f);
    EXPECT_FLOAT_EQ(node->AverageTime, 0.002f);
    EXPECT_FLOAT_EQ(node->MaxSingleCall, 0.003f);
    EXPECT_EQ(node->MaxCalls, 1);
    EXPECT_FLOAT_EQ(node->SpikeTime, 0.003f) << "the longest frame is the spike";
    for (int i = 0; i < 25; ++i) {
        Sample(name, t, 1.0);
        EndFrame(t);
    }
    EXPECT_FLOAT_EQ(node->AverageTime, 0.001f) << "only the last 20 frames count";
    EXPECT_EQ(node->HistoryCount, 20u);
    EXPECT_FLOAT_EQ(node->MaxTime, 0.003f);

    // The sentinels 1e10 and -1e10 make the next frame set both min and max.
    CProfileManager::ClearStatistics(t);
    EXPECT_EQ(node->HistoryCount, 0u);
    EXPECT_EQ(node->MinTime, 1e10f);
    EXPECT_EQ(node->MaxTime, -1e10f);
    EXPECT_FALSE(node->Touched);
}

TEST_F(Profiler, LimitsAreCopiedIntoNewNodesOnly) {
    // Limits are stored by name text, and an unknown name reads back as 0.
    CProfileManager::SetLimits("Limited", 0.5f, 2.0f, 3);
    EXPECT_EQ(CProfileManager::GetRangeLow("Limited"), 0.5f);
    EXPECT_EQ(CProfileManager::GetRangeHigh("Limited"), 2.0f);
    EXPECT_EQ(CProfileManager::GetMaxCallsLimit("Limited"), 3u);
    EXPECT_EQ(CProfileManager::GetRangeHigh("Unknown"), 0.0f);
    static const char name[] = "Limited";
    Sample(name, 9003, 1.0);
    // Changing the limits after the node exists leaves the node's copies alone.
    CProfileManager::SetLimits("Limited", 0.0f, 9.0f, 0);
    EXPECT_EQ(Top(9003)->RangeHigh, 2.0f);
    EXPECT_EQ(Top(9003)->MaxCallsLimit, 3u);
}

// Builds a tree whose rows exercise every colour, then checks the report row by row.
TEST_F(Profiler, ReportRowsCarryTextAndColours) {
    const std::int32_t t = 9004;
    // Slow exceeds its 1 ms ceiling with 3 ms, Fast stays below its 5 ms floor with 1 ms, and
    // Busy's two calls exceed its one-call limit.
    CProfileManager::SetLimits("Slow", 0.0f, 1.0f, 0);
    CProfileManager::SetLimits("Fast", 5.0f, 0.0f, 0);
    CProfileManager::SetLimits("Busy", 0.0f, 0.0f, 1);
    static const char slow[] = "Slow", fast[] = "Fast", busy[] = "Busy", category[] = "Category", plain[] = "Plain";
    // Created in this order, listed newest first: Plain, Category, Busy(with Fast inside), Slow.
    Sample(slow, t, 3.0);
    CProfileManager::StartProfile(busy, 1, t);
    Sample(fast, t, 1.0);
    // Busy's stops each carry 2 ms, giving 4 ms over 2 calls.
    CProfileManager::StopProfile(t, 2 * kTicksPerMs);
    CProfileManager::StartProfile(busy, 1, t);
    CProfileManager::StopProfile(t, 2 * kTicksPerMs);
    Sample(category, t, 1.0, 1 | 4);
    Sample(plain, t, 1.0);
    CProfileManager::UpdateThread(t);

    VLib::ProfilerReport report;
    CProfileManager::DumpTimings(report, 20, "", 0.0f, 1);
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(std::string(report[0].text.c_str()),
              "Timing data (ms):                               current        min        max      "
              "average  allowed range      calls        max_calls  max_single_call");
    EXPECT_EQ(report[0].color, 0xFFFFFFFFu);
    // Find this test's thread title; the rows follow it.
    std::size_t title = 0;
    // Earlier tests leave other threads' slots filled, so the title is searched for instead of
    // assumed.
    for (std::size_t i = 1; i < report.size(); ++i)
        if (report[i].text == VLib::SPrintf("--- Thread %d", t)) title = i;
    ASSERT_NE(title, 0u);
    EXPECT_EQ(report[title].color, 0xFF00FFFFu);
    ASSERT_GE(report.size(), title + 6);
    struct Row {
        const char* name;
        int depth;
        std::uint32_t color;  // before halving
    } rows[] = {{"Plain", 0, 0xFFFFFFFF},
                {"Category", 0, 0xFFFFFF00},
                {"Busy", 0, 0xFFFF4500},
                {"Fast", 1, 0xFF00FF00},
                {"Slow", 0, 0xFFFF0000}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::size_t at = title + 1 + i;
        const std::string text(report[at].text.c_str());
        // The name starts after depth indent characters and one space.
        EXPECT_EQ(text.substr(rows[i].depth + 1, std::strlen(rows[i].name)), rows[i].name) << text;
        std::uint32_t expected = rows[i].color;
        // Rows at even indexes are dimmed by halving each colour channel while keeping alpha:
        // 0xFFFF4500 becomes 0xFF7F2200.
        if (at % 2 == 0) expected = (expected & 0xFF000000) | ((expected >> 1) & 0x007F7F7F);
        EXPECT_EQ(report[at].color, expected) << text;
    }
    // The Busy row in full: 4 ms in 2 calls, 2 ms each.
    EXPECT_EQ(std::string(report[title + 3].text.c_str()),
              VLib::SPrintf("%*s %-*s %10.3f %10.3f %10.3f %10.3f    %4.1f-%4.1f %10.3f (%4d)      %4d    %10.3f", 0,
                            "", 44, "Busy", 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 2.0, 2, 2, 2.0)
                  .c_str());

    // Flag 0x80 keeps out rows of nodes that do not match themselves but keeps their children.
    VLib::ProfilerReport filtered;
    // Busy does not match "Fast" and is left out, yet its child Fast is kept; the result has no
    // thread title either.
    CProfileManager::DumpThread(t, filtered, "Fast", 0.0f, 1 | 0x80);
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_NE(std::string(filtered[0].text.c_str()).find("Fast"), std::string::npos);
    // A pattern that matches nothing adds no title for the thread.
    VLib::ProfilerReport none;
    CProfileManager::DumpTimings(none, static_cast<int>(CProfileManager::GetSlot(t) - &CProfileManager::SlotAt(0)),
                                 "NoSuchSample", 0.0f, 1);
    // Only the column header remains.
    EXPECT_EQ(none.size(), 1u);
}

// While profiling is off, a sample claims no slot and ProfilerFrame empties the report. Once
// profiling is on, the report title uses the name the thread set.
TEST_F(Profiler, SamplesAndTheFrameStepDoNothingWhileProfilingIsOff) {
    ASSERT_TRUE(VLib::ProfilingDisabled.load()) << "off at start";
    static const char name[] = "OffSample";
    std::thread([&] {
        VLib::CProfileSample sample(name);
        EXPECT_EQ(CProfileManager::GetSlot(static_cast<std::int32_t>(VLib::GetCurrentThreadId())), nullptr);
    }).join();
    VLib::ProfileReport.push_back({"old", 0});
    VLib::ProfilerFrame();
    EXPECT_TRUE(VLib::ProfileReport.empty());

    VLib::ProfilingDisabled = false;
    std::thread([&] {
        VLib::Thread::SetCurrentThreadName("ProfiledWorker");
        { VLib::CProfileSample sample(name); }
    }).join();
    VLib::ProfilerFrame();
    // Switched back off at once, so later tests find profiling off as this test expects at its
    // start.
    VLib::ProfilingDisabled = true;
    bool titled = false;
    for (const auto& row : VLib::ProfileReport) titled |= row.text == "--- Thread ProfiledWorker";
    EXPECT_TRUE(titled) << "the name outlives the thread that gave it";
}

// The threads spin on go so all of them call FindThread at nearly the same moment; each new id
// must still get its own non-null slot.
TEST_F(Profiler, ThreadsStartingTogetherClaimDistinctSlots) {
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    std::vector<VLib::CProfileThreadSlot*> slots(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            slots[i] = CProfileManager::FindThread(7000 + i);
        });
    go = true;
    for (auto& th : threads) th.join();
    std::set<VLib::CProfileThreadSlot*> distinct(slots.begin(), slots.end());
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    // Id 0 marks a free slot, so it is never handed out.
    EXPECT_EQ(CProfileManager::FindThread(0), nullptr) << "0 marks a free slot";
}

// Last: takes every remaining slot.
TEST_F(Profiler, ZWhenEverySlotIsTakenTheSampleIsDropped) {
    // Ids from earlier tests already hold some slots; this loop takes every remaining one.
    for (int i = 0; i < VLib::MAX_PROFILE_THREADS; ++i) CProfileManager::FindThread(5000 + i);
    static const char name[] = "Dropped";
    CProfileManager::StartProfile(name, 1, 4999);
    EXPECT_EQ(CProfileManager::GetSlot(4999), nullptr);
    // No slot exists for 4999, so this stop has nothing to act on.
    CProfileManager::StopProfile(4999, 0);  // nothing to stop
}

}  // namespace
