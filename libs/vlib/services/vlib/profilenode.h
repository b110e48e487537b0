#pragma once
// One node of a thread's profile tree: the calls and time of one named sample under its parent in
// the current frame, and the statistics folded from past frames.

#include <cstdint>

namespace VLib {

class CProfileNode {
public:
    static constexpr int kHistorySize = 20;

    /// A node named by name (matched by pointer) under parent, its limits from the limit maps.
    CProfileNode(const char* name, CProfileNode* parent);
    /// Deletes the children and the later siblings with their subtrees.
    ~CProfileNode();
    CProfileNode(const CProfileNode&) = delete;
    CProfileNode& operator=(const CProfileNode&) = delete;

    /// The child named by the pointer name, created at the head of the child list when absent.
    CProfileNode* GetSubNode(const char* name);
    /// One more call; the time starts when no call of this node is open.
    void Call(std::uint32_t flags);
    /// Ends a call; true when the outermost call ended. ticks 0 measures up to now.
    bool Return(std::int64_t ticks);
    /// Frame totals to 0 in this node and every node below and after it.
    void Reset();
    /// Statistics to their start values in this node and every node below and after it.
    void ClearStatistics();
    /// Folds the frame totals into the statistics, here and below and after.
    void UpdateStatistics();
    /// Copies the frame totals into the spike fields, here and below and after.
    void TakeSpike();

    const char* Name;
    bool Touched = false;
    std::int32_t TotalCalls = 0;
    float TotalTime = 0.0f;
    std::int64_t StartTime = 0;
    std::int32_t RecursionCounter = 0;
    float RangeHigh = 0.0f;
    float RangeLow = 0.0f;
    std::uint32_t MaxCallsLimit = 0;
    float MinTime = 1e10f;
    float MaxTime = -1e10f;
    float AverageTime = 0.0f;
    std::int32_t MaxCalls = 0;
    float MaxSingleCall = 0.0f;
    std::int32_t SpikeCalls = 0;
    float SpikeTime = 0.0f;
    std::uint32_t SampleFlags = 0;
    std::uint64_t HistoryIndex = 0;
    std::uint64_t HistoryCount = 0;
    float History[kHistorySize] = {};
    CProfileNode* Parent;
    CProfileNode* Child = nullptr;
    CProfileNode* Sibling = nullptr;
};

}  // namespace VLib
