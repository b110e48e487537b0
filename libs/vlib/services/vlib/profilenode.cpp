/*
 * Records the calls and time of each named sample per frame, and folds each frame into statistics
 * over the last 20 frames. Call and Return bracket each call, and only the outermost open call of
 * a node is timed. Reset, ClearStatistics, UpdateStatistics and TakeSpike each walk a node, its
 * later siblings and all their subtrees, so one call on a root reaches its whole tree.
 */
#include "vlib/profilenode.h"

#include <algorithm>

#include "vlib/profilemanager.h"
#include "vlib/startupobjects.h"
#include "vlib/timer.h"

namespace VLib {

namespace {

// With a frequency of 1,000,000, 2500 ticks give 0.0025 s; a frequency of 0 or less gives 0
// instead of a division by it.
double TicksToSeconds(std::int64_t ticks) {
    const std::int64_t frequency = GetPerformanceCounterFrequency();
    return frequency > 0 ? static_cast<double>(ticks) / static_cast<double>(frequency) : 0.0;
}

}  // namespace

CProfileNode::CProfileNode(const char* name, CProfileNode* parent) : Name(name), Parent(parent) {
    // A node without a parent, such as a root, or without a name keeps zero limits; the lock is
    // needed because nodes of several threads read the shared maps.
    if (!parent || !name) return;
    const String key(name);
    ScopedLock lock(Detail::ProfileLimitsMutex());
    auto low = Detail::ProfileRangeLowMap().find(key);
    if (low != Detail::ProfileRangeLowMap().end()) RangeLow = low->second;
    auto high = Detail::ProfileRangeHighMap().find(key);
    if (high != Detail::ProfileRangeHighMap().end()) RangeHigh = high->second;
    auto calls = Detail::ProfileCallLimitMap().find(key);
    if (calls != Detail::ProfileCallLimitMap().end()) MaxCallsLimit = calls->second;
}

CProfileNode::~CProfileNode() {
    // Siblings are freed in a loop so that a long child list does not recurse once per node.
    CProfileNode* sibling = Sibling;
    while (sibling) {
        CProfileNode* next = sibling->Sibling;
        sibling->Sibling = nullptr;
        delete sibling;
        sibling = next;
    }
    // The child's own destructor frees its siblings the same way, so recursion goes only as deep
    // as the tree.
    delete Child;
}

CProfileNode* CProfileNode::GetSubNode(const char* name) {
    // Names compare as pointers, and a missing child is added at the head, so children run newest
    // first.
    for (CProfileNode* child = Child; child; child = child->Sibling)
        if (child->Name == name) return child;
    CProfileNode* node = new CProfileNode(name, this);
    node->Sibling = Child;
    Child = node;
    return node;
}

void CProfileNode::Call(std::uint32_t flags) {
    Touched = true;
    SampleFlags = flags;
    ++TotalCalls;
    // Nested calls of the same node only count; the start time comes from the outermost one.
    if (RecursionCounter++ == 0) StartTime = ReadPerformanceCounter();
}

bool CProfileNode::Return(std::int64_t ticks) {
    // Time is added only when the outermost call ends with calls counted; a Reset during an open
    // call drops that call's time.
    if (--RecursionCounter == 0 && TotalCalls != 0) {
        const double seconds =
            ticks != 0 ? TicksToSeconds(ticks) : TicksToSeconds(ReadPerformanceCounter() - StartTime);
        TotalTime += static_cast<float>(seconds);
        MaxSingleCall = std::max(MaxSingleCall, static_cast<float>(seconds));
    }
    return RecursionCounter == 0;
}

void CProfileNode::Reset() {
    for (CProfileNode* node = this; node; node = node->Sibling) {
        node->TotalCalls = 0;
        node->TotalTime = 0.0f;
        if (node->Child) node->Child->Reset();
    }
}

void CProfileNode::ClearStatistics() {
    for (CProfileNode* node = this; node; node = node->Sibling) {
        node->Touched = false;
        node->MaxCalls = 0;
        node->MaxSingleCall = 0.0f;
        node->AverageTime = 0.0f;
        node->SpikeCalls = 0;
        node->SpikeTime = 0.0f;
        node->HistoryIndex = 0;
        node->HistoryCount = 0;
        std::fill(std::begin(node->History), std::end(node->History), 0.0f);
        node->MinTime = 1e10f;
        node->MaxTime = -1e10f;
        if (node->Child) node->Child->ClearStatistics();
    }
}

void CProfileNode::UpdateStatistics() {
    for (CProfileNode* node = this; node; node = node->Sibling) {
        node->MaxCalls = std::max(node->MaxCalls, node->TotalCalls);
        if (node->TotalTime < node->MinTime) node->MinTime = node->TotalTime;
        if (node->TotalTime > node->MaxTime) node->MaxTime = node->TotalTime;
        node->History[node->HistoryIndex] = node->TotalTime;
        // The count stops at 20 while the index wraps; frames of 1, 2 and 3 ms give count 3, sum 6
        // and average 2 ms, as unwritten entries hold 0.
        node->HistoryCount = std::max<std::uint64_t>(node->HistoryCount, node->HistoryIndex + 1);
        node->HistoryIndex = (node->HistoryIndex + 1) % kHistorySize;
        double sum = 0.0;
        for (float h : node->History) sum += h;
        node->AverageTime = static_cast<float>(sum / static_cast<double>(node->HistoryCount));
        if (node->Child) node->Child->UpdateStatistics();
    }
}

void CProfileNode::TakeSpike() {
    for (CProfileNode* node = this; node; node = node->Sibling) {
        node->SpikeCalls = node->TotalCalls;
        node->SpikeTime = node->TotalTime;
        if (node->Child) node->Child->TakeSpike();
    }
}

}  // namespace VLib
