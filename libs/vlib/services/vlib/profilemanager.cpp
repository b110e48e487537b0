/*
 * Records per-thread call trees of timed scopes and turns them into coloured text reports. A
 * thread takes a slot by its id on its first sample; StartProfile and StopProfile move the slot's
 * current node down and up its tree, each slot under its own mutex. Once per frame ProfilerFrame
 * updates the statistics of every slot in use, writes rows for nodes that pass the name, time and
 * flag filter, and resets the slots. Range and call limits per name are kept in maps under one
 * shared lock.
 */
#include "vlib/profilemanager.h"

#include <cstring>

#include "vlib/startupobjects.h"
#include "vlib/sys/check.h"
#include "vlib/sys/thread.h"
#include "vlib/timer.h"

namespace VLib {

// Profiling starts switched off; while it is off, samples record nothing and ProfilerFrame leaves
// an empty report.
std::atomic<bool> ProfilingDisabled{true};
// MAX_PROFILE_THREADS here stands for all slots; any other value picks one slot index.
int ProfileThreadFilter = MAX_PROFILE_THREADS;
// Samples start with flag 1, so the default filter shows them.
std::uint32_t ProfileFlagFilter = 1;
const char* ProfilePattern = nullptr;
float ProfileMinTime = 0.0f;
bool ProfileShowSpikes = false;

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kTitle = 0xFF00FFFF;
constexpr std::uint32_t kOverRange = 0xFFFF0000;
constexpr std::uint32_t kUnderRange = 0xFF00FF00;
constexpr std::uint32_t kTooManyCalls = 0xFFFF4500;
constexpr std::uint32_t kCategory = 0xFFFFFF00;
/// Rows of categories 4 and 8 are shown in their own colour.
constexpr std::uint32_t kCategoryFlags = 0xC;
/// Only nodes that match themselves get a row; their subtrees are still walked.
constexpr std::uint32_t kOnlyMatchingRows = 0x80;

double TicksToSeconds(std::int64_t ticks) {
    const std::int64_t frequency = GetPerformanceCounterFrequency();
    // A frequency of 0 gives 0 seconds rather than a division by zero.
    return frequency > 0 ? static_cast<double>(ticks) / static_cast<double>(frequency) : 0.0;
}

struct Filter {
    const char* pattern;
    float minTime;
    std::uint32_t flags;
};

bool Matches(const CProfileNode* node, const Filter& f) {
    // A null pattern matches every name; a node whose MaxTime equals minTime passes; the node's
    // SampleFlags must share a bit with the filter's flags.
    return (f.pattern == nullptr || std::strstr(node->Name, f.pattern) != nullptr) && !(node->MaxTime < f.minTime) &&
        (f.flags & node->SampleFlags) != 0;
}

bool ChainMatches(const CProfileNode* node, const Filter& f);

/// A node somewhere below node matches.
bool SubtreeMatches(const CProfileNode* node, const Filter& f) {
    // Looks only at the children, not at node itself.
    return node->Child != nullptr && ChainMatches(node->Child, f);
}

/// node, a later sibling, or a node below one of them matches.
bool ChainMatches(const CProfileNode* node, const Filter& f) {
    for (; node; node = node->Sibling)
        if (Matches(node, f) || SubtreeMatches(node, f)) return true;
    return false;
}

std::uint32_t RowColor(const CProfileNode* node, int calls, std::size_t rowsBefore) {
    const float averageMs = node->AverageTime * 1000.0f;
    std::uint32_t color = kWhite;
    // Averages are compared in milliseconds, and a limit of 0 means none: an average of 0.003 s is
    // 3 ms, above a RangeHigh of 2. Over range beats under range, which beats too many calls.
    if (node->RangeHigh > 0.0f && averageMs > node->RangeHigh)
        color = kOverRange;
    else if (node->RangeLow > 0.0f && averageMs < node->RangeLow)
        color = kUnderRange;
    else if (node->MaxCallsLimit != 0 && static_cast<std::int64_t>(calls) > node->MaxCallsLimit)
        color = kTooManyCalls;
    // The category colour replaces any range or call colour.
    if (node->SampleFlags & kCategoryFlags) color = kCategory;
    if (rowsBefore % 2 == 0) {
        // Alternate rows are darker: halve red, green and blue, keep alpha.
        color = (color & 0xFF000000) | ((color >> 1) & 0x007F7F7F);
    }
    return color;
}

void AppendRows(const CProfileNode* parent, int depth, ProfilerReport& report, const Filter& f) {
    for (const CProfileNode* child = parent->Child; child; child = child->Sibling) {
        const bool self = Matches(child, f);
        // Nodes with no match in themselves or below are left out together with their whole
        // subtree.
        if (!self && !SubtreeMatches(child, f)) continue;
        if (!(f.flags & kOnlyMatchingRows) || self) {
            const float frameTime = ProfileShowSpikes ? child->SpikeTime : child->TotalTime;
            const int calls = ProfileShowSpikes ? child->SpikeCalls : child->TotalCalls;
            // Example: 0.004 s over 8 calls gives 0.5 ms per call; 0 calls give 0 rather than a
            // division by zero.
            const double perCallMs = calls != 0 ? frameTime * 1000.0 / calls : 0.0;
            // The name is indented by depth spaces and padded to 44 minus depth columns, so the
            // number columns line up at any depth; at depth 3 the name gets 41 columns.
            String text = SPrintf("%*s %-*s %10.3f %10.3f %10.3f %10.3f    %4.1f-%4.1f %10.3f (%4d)      %4d    %10.3f",
                                  depth, "", 44 - depth, child->Name, frameTime * 1000.0, child->MinTime * 1000.0,
                                  child->MaxTime * 1000.0, child->AverageTime * 1000.0,
                                  static_cast<double>(child->RangeLow), static_cast<double>(child->RangeHigh),
                                  perCallMs, calls, child->MaxCalls, child->MaxSingleCall * 1000.0);
            const std::uint32_t color = RowColor(child, calls, report.size());
            report.push_back({std::move(text), color});
        }
        // Children are walked even when this node gets no row, so matching descendants under
        // kOnlyMatchingRows still appear.
        AppendRows(child, depth + 1, report, f);
    }
}

// All slot lookups index this array; every loop here runs over MAX_PROFILE_THREADS entries of it.
CProfileThreadSlot* SlotsBegin() { return Detail::ProfileSlots(); }

}  // namespace

// A new slot's current node is its root, so the first StartProfile adds nodes right below it.
CProfileThreadSlot::CProfileThreadSlot() : Root("Root", nullptr), CurrentNode(&Root) {}

CProfileThreadSlot::~CProfileThreadSlot() = default;

// m_parent is the node whose children are being walked and m_child the position among them; start
// must not be null.
ProfileIterator::ProfileIterator(CProfileNode* start) : m_parent(start), m_child(start->Child) {}
void ProfileIterator::First() { m_child = m_parent->Child; }
void ProfileIterator::Next() {
    if (m_child) m_child = m_child->Sibling;
}
bool ProfileIterator::IsDone() const { return m_child == nullptr; }
void ProfileIterator::EnterChild(int index) {
    CProfileNode* child = m_parent->Child;
    while (child && index-- > 0) child = child->Sibling;
    if (!child) return;
    m_parent = child;
    m_child = child->Child;
}
void ProfileIterator::EnterChild() {
    if (!m_child) return;
    m_parent = m_child;
    m_child = m_parent->Child;
}
void ProfileIterator::EnterParent() {
    if (!m_parent->Parent) return;
    // The former parent becomes the current child, so walking goes on from it; at the root nothing
    // changes.
    m_child = m_parent;
    m_parent = m_parent->Parent;
}
void ProfileIterator::EnterParentFirst() {
    if (!m_parent->Parent) return;
    m_parent = m_parent->Parent;
    // Unlike EnterParent, this restarts at the first child of the new parent.
    m_child = m_parent->Child;
}

CProfileThreadSlot& CProfileManager::SlotAt(int index) { return SlotsBegin()[index]; }

CProfileThreadSlot* CProfileManager::GetSlot(std::int32_t threadId) {
    // Id 0 marks a free slot, so it never names a thread.
    if (threadId == 0) return nullptr;
    for (int i = 0; i < MAX_PROFILE_THREADS; ++i)
        if (SlotsBegin()[i].ThreadId.load() == threadId) return &SlotsBegin()[i];
    return nullptr;
}

CProfileThreadSlot* CProfileManager::FindThread(std::int32_t threadId) {
    if (threadId == 0) return nullptr;
    // A thread that already has a slot keeps it, so this search comes first.
    if (CProfileThreadSlot* slot = GetSlot(threadId)) return slot;
    for (int i = 0; i < MAX_PROFILE_THREADS; ++i) {
        CProfileThreadSlot& slot = SlotsBegin()[i];
        std::int32_t expected = 0;
        // Two threads starting at once must not share a slot: claim it only while it is still free.
        if (slot.ThreadId.compare_exchange_strong(expected, threadId)) {
            const String& name = Thread::GetCurrentThreadName();
            if (!name.empty()) {
                // At most the buffer size less one byte is copied; ThreadName stays as it was when
                // the thread has no name.
                std::strncpy(slot.ThreadNameBuffer, name.c_str(), sizeof slot.ThreadNameBuffer - 1);
                slot.ThreadName = slot.ThreadNameBuffer;
            }
            return &slot;
        }
    }
    VLIB_CHECK_NAMED(false, "VLib::CProfileManager::FindThread", "false",
                     SPrintf("[%s] Cannot find free profile slot for thread, increase "
                             "MAX_PROFILE_THREADS (%d)",
                             "VLib::CProfileManager::FindThread", MAX_PROFILE_THREADS)
                         .c_str());
    // Every slot is taken; the sample records nothing for this thread.
    return nullptr;
}

void CProfileManager::StartProfile(const char* name, std::uint32_t flags, std::int32_t threadId) {
    CProfileThreadSlot* slot = FindThread(threadId);
    if (!slot) return;
    ScopedLock lock(slot->SlotMutex);
    // Names are compared by pointer: starting the same name again while it is current stays on the
    // same node and counts one more call there.
    if (name != slot->CurrentNode->Name) slot->CurrentNode = slot->CurrentNode->GetSubNode(name);
    slot->CurrentNode->Call(flags);
}

void CProfileManager::StopProfile(std::int32_t threadId, std::int64_t ticks) {
    CProfileThreadSlot* slot = GetSlot(threadId);
    if (!slot) return;
    ScopedLock lock(slot->SlotMutex);
    CProfileNode* node = slot->CurrentNode;
    // The root has no open call to end; an unmatched stop must not climb above it.
    if (node == &slot->Root) return;
    // The slot climbs to the parent only when Return reports true and a parent exists.
    if (node->Return(ticks) && node->Parent) slot->CurrentNode = node->Parent;
}

ProfileIterator* CProfileManager::GetIterator(std::int32_t threadId) {
    CProfileThreadSlot* slot = GetSlot(threadId);
    // The caller owns the iterator allocated here.
    return slot ? new ProfileIterator(&slot->Root) : nullptr;
}

std::int32_t CProfileManager::GetFrameCount(std::int32_t threadId) {
    CProfileThreadSlot* slot = GetSlot(threadId);
    return slot ? slot->FrameCounter : 0;
}

void CProfileManager::IncrementFrameCounter(std::int32_t threadId) {
    if (CProfileThreadSlot* slot = GetSlot(threadId)) ++slot->FrameCounter;
}

float CProfileManager::GetTimeSinceReset(std::int32_t threadId) {
    CProfileThreadSlot* slot = GetSlot(threadId);
    return slot ? static_cast<float>(TicksToSeconds(ReadPerformanceCounter() - slot->ResetTime)) : 0.0f;
}

namespace {

void ResetSlot(CProfileThreadSlot& slot) {
    // The tree is kept and only its numbers are reset, so existing nodes stay in place for the
    // next frame.
    if (slot.Root.Child) slot.Root.Child->Reset();
    slot.Root.TotalCalls = 0;
    slot.Root.TotalTime = 0.0f;
    slot.FrameCounter = 0;
    slot.ResetTime = ReadPerformanceCounter();
}

void ClearSlot(CProfileThreadSlot& slot) {
    // Unlike ResetSlot, this leaves FrameCounter as it is.
    slot.Root.ClearStatistics();
    slot.Root.Reset();
    slot.ResetTime = ReadPerformanceCounter();
}

void UpdateSlot(CProfileThreadSlot& slot) {
    CProfileNode* top = slot.Root.Child;
    if (!top) return;
    top->UpdateStatistics();
    float sum = 0.0f;
    // Sum of the top-level nodes' times, the frame's total. Example: nodes of 3 ms and 5 ms give 8
    // ms; with a stored spike of 6 ms, 8 ms becomes the new spike and the tree keeps its values as
    // spike values.
    for (CProfileNode* node = top; node; node = node->Sibling) sum += node->TotalTime;
    if (sum > slot.Root.SpikeTime) {
        slot.Root.SpikeTime = sum;
        top->TakeSpike();
    }
}

template <class Step>
void ForEachSlotInUse(Step step) {
    for (int i = 0; i < MAX_PROFILE_THREADS; ++i) {
        CProfileThreadSlot& slot = SlotsBegin()[i];
        // Free slots are skipped; each slot's mutex is held only while step runs on it.
        if (slot.ThreadId.load() == 0) continue;
        ScopedLock lock(slot.SlotMutex);
        step(slot);
    }
}

}  // namespace

void CProfileManager::Reset(std::int32_t threadId) {
    if (CProfileThreadSlot* slot = GetSlot(threadId)) {
        ScopedLock lock(slot->SlotMutex);
        ResetSlot(*slot);
    }
}

void CProfileManager::ResetAll() { ForEachSlotInUse(ResetSlot); }

void CProfileManager::ClearStatistics(std::int32_t threadId) {
    if (CProfileThreadSlot* slot = GetSlot(threadId)) {
        ScopedLock lock(slot->SlotMutex);
        ClearSlot(*slot);
    }
}

void CProfileManager::ClearAll() { ForEachSlotInUse(ClearSlot); }

void CProfileManager::UpdateThread(std::int32_t threadId) {
    if (CProfileThreadSlot* slot = GetSlot(threadId)) {
        ScopedLock lock(slot->SlotMutex);
        UpdateSlot(*slot);
    }
}

void CProfileManager::UpdateAll() { ForEachSlotInUse(UpdateSlot); }

void CProfileManager::SetLimits(const String& name, float low, float high, std::uint32_t maxCalls) {
    if (name.empty()) return;
    // One lock covers all three maps, so a reader never sees a name with only some of its limits
    // set.
    ScopedLock lock(Detail::ProfileLimitsMutex());
    Detail::ProfileRangeLowMap()[name] = low;
    Detail::ProfileRangeHighMap()[name] = high;
    Detail::ProfileCallLimitMap()[name] = maxCalls;
}

float CProfileManager::GetRangeLow(const String& name) {
    ScopedLock lock(Detail::ProfileLimitsMutex());
    auto it = Detail::ProfileRangeLowMap().find(name);
    // Names without limits read 0, which RowColor treats as no limit.
    return it != Detail::ProfileRangeLowMap().end() ? it->second : 0.0f;
}

float CProfileManager::GetRangeHigh(const String& name) {
    ScopedLock lock(Detail::ProfileLimitsMutex());
    auto it = Detail::ProfileRangeHighMap().find(name);
    return it != Detail::ProfileRangeHighMap().end() ? it->second : 0.0f;
}

std::uint32_t CProfileManager::GetMaxCallsLimit(const String& name) {
    ScopedLock lock(Detail::ProfileLimitsMutex());
    auto it = Detail::ProfileCallLimitMap().find(name);
    return it != Detail::ProfileCallLimitMap().end() ? it->second : 0u;
}

void CProfileManager::DumpThread(std::int32_t threadId, ProfilerReport& report, const char* pattern, float minTime,
                                 std::uint32_t flags) {
    CProfileThreadSlot* slot = GetSlot(threadId);
    if (!slot) return;
    ScopedLock lock(slot->SlotMutex);
    AppendRows(&slot->Root, 0, report, Filter{pattern, minTime, flags});
}

void CProfileManager::DumpTimings(ProfilerReport& report, int thread, const char* pattern, float minTime,
                                  std::uint32_t flags) {
    report.push_back(
        {SPrintf("Timing data (ms):                               %7s        min        max      average  allowed "
                 "range   %11s     max_calls  max_single_call",
                 ProfileShowSpikes ? " spike " : "current", ProfileShowSpikes ? "spike_calls" : "   calls   "),
         kWhite});
    const Filter filter{pattern, minTime, flags};
    for (int i = 0; i < MAX_PROFILE_THREADS; ++i) {
        CProfileThreadSlot& slot = SlotsBegin()[i];
        if (slot.ThreadId.load() == 0) continue;
        // The filter is a slot index, not a thread id.
        if (thread != MAX_PROFILE_THREADS && thread != i) continue;
        ScopedLock lock(slot.SlotMutex);
        // Threads with no matching node get no title row, so no empty section is written.
        if (!slot.Root.Child || !ChainMatches(slot.Root.Child, filter)) continue;
        // The thread's name when it had one when the slot was taken, else its numeric id.
        report.push_back({slot.ThreadName ? SPrintf("--- Thread %s", slot.ThreadName)
                                          : SPrintf("--- Thread %d", slot.ThreadId.load()),
                          kTitle});
        AppendRows(&slot.Root, 0, report, filter);
    }
}

CProfileSample::CProfileSample(const char* name) {
    // Relaxed load: the check only decides whether this scope is recorded.
    if (ProfilingDisabled.load(std::memory_order_relaxed)) return;
    m_threadId = static_cast<std::int32_t>(GetCurrentThreadId());
    CProfileManager::StartProfile(name, 1, m_threadId);
}

CProfileSample::~CProfileSample() {
    // Only a sample that recorded a thread id ends a profile, so a scope entered while profiling
    // was off does not pop a node it never pushed.
    if (m_threadId != 0) CProfileManager::StopProfile(m_threadId, 0);
}

void ProfilerFrame() {
    // Cleared first, so a frame with profiling off leaves an empty report rather than the last
    // one.
    ProfileReport.clear();
    if (ProfilingDisabled.load()) return;
    CProfileManager::UpdateAll();
    CProfileManager::DumpTimings(ProfileReport, ProfileThreadFilter, ProfilePattern, ProfileMinTime, ProfileFlagFilter);
    // Reset after the dump, so each report covers a single frame, while the spike values survive
    // the reset.
    CProfileManager::ResetAll();
}

}  // namespace VLib
