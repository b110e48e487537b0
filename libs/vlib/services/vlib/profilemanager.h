#pragma once
// A hierarchical per-thread time profiler. Named samples nest into a tree per thread under a root
// "Root"; once per frame the node totals fold into statistics over the last 20 frames, render into
// coloured report rows and reset. Profiling is off at start: samples then cost one flag test.

#include <atomic>
#include <cstdint>
#include <vector>

#include "vlib/profilenode.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"

namespace VLib {

inline constexpr int MAX_PROFILE_THREADS = 20;

/// One thread's tree.
struct CProfileThreadSlot {
    CProfileThreadSlot();
    ~CProfileThreadSlot();
    CProfileThreadSlot(const CProfileThreadSlot&) = delete;
    CProfileThreadSlot& operator=(const CProfileThreadSlot&) = delete;

    CProfileNode Root;
    CProfileNode* CurrentNode;
    std::int32_t FrameCounter = 0;
    std::int64_t ResetTime = 0;
    /// 0 while the slot is free; claimed once with a compare-and-swap.
    std::atomic<std::int32_t> ThreadId{0};
    /// The thread's name when it claimed the slot (a copy: the thread may end first), or null.
    const char* ThreadName = nullptr;
    char ThreadNameBuffer[64] = {};
    Mutex SlotMutex;
};

/// A row of the report: text and ARGB colour.
struct ProfilerReportRow {
    String text;
    std::uint32_t color;
};
using ProfilerReport = std::vector<ProfilerReportRow>;

/// Walks the children of a node.
class ProfileIterator {
public:
    explicit ProfileIterator(CProfileNode* start);
    void First();
    void Next();
    bool IsDone() const;
    /// Makes the index-th child (0 = first) the parent.
    void EnterChild(int index);
    /// Enters the current child.
    void EnterChild();
    /// Steps up; the former parent becomes the current child.
    void EnterParent();
    /// Steps up and starts again at the new parent's first child.
    void EnterParentFirst();
    CProfileNode* GetCurrent() const { return m_child; }
    CProfileNode* GetParent() const { return m_parent; }

private:
    CProfileNode* m_parent;
    CProfileNode* m_child;
};

class CProfileManager {
public:
    /// Opens a sample in the thread's tree; name is matched by pointer (use literals).
    static void StartProfile(const char* name, std::uint32_t flags, std::int32_t threadId);
    /// Closes the thread's innermost sample; ticks 0 measures up to now.
    static void StopProfile(std::int32_t threadId, std::int64_t ticks);
    /// The thread's slot, claiming a free one when it has none; null (with a report) when all are
    /// taken or the id is 0.
    static CProfileThreadSlot* FindThread(std::int32_t threadId);
    /// The thread's slot or null; claims none.
    static CProfileThreadSlot* GetSlot(std::int32_t threadId);
    /// A new iterator on the thread's root (the caller deletes it); null without a slot.
    static ProfileIterator* GetIterator(std::int32_t threadId);
    static std::int32_t GetFrameCount(std::int32_t threadId);
    static void IncrementFrameCounter(std::int32_t threadId);
    static float GetTimeSinceReset(std::int32_t threadId);
    static void Reset(std::int32_t threadId);
    static void ResetAll();
    static void ClearStatistics(std::int32_t threadId);
    static void ClearAll();
    static void UpdateThread(std::int32_t threadId);
    static void UpdateAll();
    static void SetLimits(const String& name, float low, float high, std::uint32_t maxCalls);
    static float GetRangeLow(const String& name);
    static float GetRangeHigh(const String& name);
    static std::uint32_t GetMaxCallsLimit(const String& name);
    /// Appends the header, then for each matching thread its title and node rows (thread 20: all).
    static void DumpTimings(ProfilerReport& report, int thread, const char* pattern, float minTime,
                            std::uint32_t flags);
    /// The node rows of one thread, without header lines.
    static void DumpThread(std::int32_t threadId, ProfilerReport& report, const char* pattern, float minTime,
                           std::uint32_t flags);
    /// The slot at a position (0..19), for reports and tests.
    static CProfileThreadSlot& SlotAt(int index);
};

/// Opens a sample for its lifetime while profiling is on.
class CProfileSample {
public:
    explicit CProfileSample(const char* name);
    ~CProfileSample();
    CProfileSample(const CProfileSample&) = delete;
    CProfileSample& operator=(const CProfileSample&) = delete;

private:
    std::int32_t m_threadId = 0;  // 0: not started
};

// Settings of the per-frame step, set by the host.
extern std::atomic<bool> ProfilingDisabled;
extern int ProfileThreadFilter;
extern std::uint32_t ProfileFlagFilter;
extern const char* ProfilePattern;
extern float ProfileMinTime;
extern bool ProfileShowSpikes;
/// The rows of the last per-frame step.
extern ProfilerReport ProfileReport;

/// The per-frame step: empties the report; while profiling is on, folds every thread's frame,
/// renders the report and resets the frame totals.
void ProfilerFrame();

}  // namespace VLib
