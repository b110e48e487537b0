#pragma once
// The look-ahead of a pass: worker threads that find out ahead of the pass what it would find out
// itself about the records to come (their case twins, whether their outputs are up to date) and
// make the work that can be made ahead (copies, converted textures), for the pass to take at each
// record's turn. Only the change handler uses it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pass/DefaultDirectoryChangeHandler.h"
#include "pass/FileChangeRecord.h"
#include "pass/WorkAhead.h"
#include "vlib/vstring.h"

// A pass of at least this many records has the up-to-date tests of the records ahead done on
// worker threads, at most kLookAheadWindow records ahead of the one being worked on; so does a
// pass with at least kConversionsAheadMinimum records that are converted ahead (textures), whose
// conversions then run on the workers too.
inline constexpr size_t kLookAheadMinimum = 256;
inline constexpr size_t kConversionsAheadMinimum = 2;
inline constexpr size_t kLookAheadWindow = 256;
inline constexpr unsigned kMaxLookAheadThreads = 7;
inline constexpr size_t kLookAheadStaleLimit = 32;
// Workers waiting for room in the window are woken each time the pass has moved on this far.
inline constexpr size_t kLookAheadWakeStep = 64;
// How long the pass waits for a worker's result before working the record out itself: about
// what the up-to-date test of one record takes.
inline constexpr std::chrono::microseconds kLookAheadPatience{30};
// The same once the workers only make work ahead (copies, conversions) without the tests: about
// what one copy takes the pass itself. A conversion a worker has begun is waited for in any case.
inline constexpr std::chrono::microseconds kCopyAheadPatience{200};

/// What was found out and made ahead for one processor of a record.
struct DefaultDirectoryChangeHandler::ProcessorPrepared {
    /// The up-to-date test's answer, and whether an output exists only spelt otherwise (so
    /// that matching its name would rename it). Both false, untested, for a source that a case
    /// twin in its folder comes before (CaseTwinFirst).
    bool upToDate = false;
    bool respell = false;
    /// Where sharedKnown: its AppendSharedOutputs for the source. Where makerKnown (its outputs
    /// carry the source's times and no rival comes first): whether a rival, a case twin
    /// included, carries those times as well (makerUnknown).
    bool sharedKnown = false;
    bool makerKnown = false;
    bool makerUnknown = false;
    std::vector<SharedOutput> shared;
    /// What it made ahead (the source copied, a texture converted) where the output was not
    /// up to date. Its use does not depend on `current`: the work checks itself against its
    /// source and is put in place only when the pass gets to the record (see
    /// ProcessAddedOrModified).
    std::unique_ptr<WorkAhead> work;
};

struct DefaultDirectoryChangeHandler::Prepared {
    /// SharedOutputs::CaseTwinSources of the source.
    std::vector<std::string> caseSources;
    /// One entry per processor, in the record's processor order.
    std::vector<ProcessorPrepared> each;
    /// Where other sources may have its outputs: the paths the log may name (outputs, the source,
    /// rivals) that were found under exactly their names while this was worked out, each with
    /// the form in which the log shows it.
    std::vector<std::pair<VLib::String, std::string>> shown;
    /// The source path the work was made from.
    VLib::String path;
    /// Whether the answers above were worked out (not so for work made alone).
    bool answered = false;
    /// Set by the pass when no write of the pass came after the result was begun: only then do
    /// the answers above (twins, up-to-date, spelling, rivals) still hold.
    bool current = false;

    /// The entry of processor k, or null where there is none.
    const ProcessorPrepared* For(size_t k) const { return k < each.size() ? &each[k] : nullptr; }
    bool HasWork() const {
        return std::any_of(each.begin(), each.end(), [](const ProcessorPrepared& p) { return p.work && p.work->Ready(); });
    }
    void DropWork() {
        for (ProcessorPrepared& p : each) {
            p.work.reset();
        }
    }
    /// Empties the entries, one for each of `count` processors.
    void Reset(size_t count) {
        each.clear();
        each.resize(count);
    }
};

// Works out Prepare for the records of a pass ahead of the pass, on worker threads, and hands
// each result to the pass only when it is still what the pass would find itself: prepared for a
// first attempt at an addition or modification, and no write of the pass since it was begun. The
// pass works the records in their order and prints everything itself, so nothing it prints or
// does changes order; a record without a usable result is worked out by the pass as before.
// The work made ahead (copies, converted textures) follows a finer rule, as every record of a
// first pass writes: it depends only on its own source and is put in place only by the pass, under
// the name the pass works out at that moment, and only when the source is still the very file it
// was read from, unchanged. Writes of the pass to other outputs cannot make it wrong, so it is
// offered whenever the result belongs to this record's first attempt. A record whose conversion a
// worker has begun is waited for: doing it again would take as long.
class DefaultDirectoryChangeHandler::LookAhead {
public:
    /// Whether the pass has the up-to-date test of `record` done ahead, and its work.
    static bool Eligible(const FileChangeRecord& record) {
        // A renamed record removes outputs first, and presentations are tested again for
        // readability: both stay with the pass.
        return (record.Action == kFileAdded || record.Action == kFileModified) && record.RetryCount == 0 &&
            record.Extension != ".bgf";
    }

    /// Whether the rule for two sources with one output (SharedOutputs) leaves the source at
    /// `path` out of every output, as far as can be told ahead of the pass: another source in its
    /// folder, its name differing only in case, comes first. `sources`: its
    /// SharedOutputs::CaseTwinSources.
    static bool CaseTwinFirst(const VLib::String& path, const std::vector<std::string>& sources);
    /// Whether another source that writes a main output of the source comes first, of `shared`
    /// (AppendSharedOutputs of the source for one processor): the processor then does nothing for
    /// it.
    static bool RivalFirst(const std::vector<SharedOutput>& shared);

    // The records stay where they are: the pass changes a record only once it is in front and
    // its result taken, and adding or removing records at the ends of a deque moves none.
    // `conversions`: some records have conversions made ahead; the workers then take every
    // processor, as the pass mostly waits for them.
    LookAhead(const std::deque<FileChangeRecord>& pending, const DefaultDirectoryChangeHandler& handler,
              bool conversions);

    ~LookAhead();

    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    /// The result for the record at position `index` of the pass (counted from the pass's first
    /// record), or null when the pass must work it out itself. Every position before it is done
    /// with.
    Prepared* Take(size_t index, const FileChangeRecord& record);

private:
    // kCopying: a worker reads the record; kTaken: it works on it; kConverting: it has begun a
    // long conversion, which the pass waits for; kReady: the result is handed over; kLeft: the
    // pass works the record out itself.
    enum : int { kFree, kCopying, kTaken, kConverting, kReady, kLeft };
    struct Slot {
        /// The record to prepare; null when the pass works it out itself.
        const FileChangeRecord* record = nullptr;
        std::atomic<int> state{kFree};
        uint64_t generation = 0;
        Prepared prepared;
    };

    // The claim of a worker on its slot: a long conversion may begin only while the pass has not
    // taken the record back.
    class SlotClaim : public AheadClaim {
    public:
        explicit SlotClaim(std::atomic<int>& state) : m_state(state) {}
        bool BeginLongWork() override {
            int expected = kTaken;
            return m_state.compare_exchange_strong(expected, kConverting, std::memory_order_acq_rel) ||
                expected == kConverting;
        }

    private:
        std::atomic<int>& m_state;
    };

    void Work();

    const DefaultDirectoryChangeHandler& m_handler;
    const std::atomic<uint64_t>& m_generation;
    std::vector<Slot> m_slots;
    std::atomic<size_t> m_next{0};
    std::atomic<size_t> m_done{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_workOnly{false};
    std::vector<std::thread> m_threads;
    // Results found stale and used, counted by the pass.
    size_t m_stale = 0;
    size_t m_used = 0;
    // Stale results whose work was offered.
    size_t m_offered = 0;
    // Positions whose work the pass has dropped.
    size_t m_released = 0;
};
