#include "pass/DefaultDirectoryChangeHandler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "Globals.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/ShownPath.h"
#include "platform/ThreadMessages.h"
#include "vlib/error.h"
#include "vlib/pathutils.h"
#include "vlib/sys/sync.h"

namespace {

// Timer ids to handlers: the timer's procedure gets only the id. The mutex is held for a whole
// timer-driven pass, so two passes never overlap.
VLib::Mutex g_TimerHandlersMutex;
std::map<uint32_t, DefaultDirectoryChangeHandler*> g_TimerHandlers;

// Repeat window for notifications of one path, in milliseconds.
constexpr int32_t kRepeatWindowMs = 2000;
// Longest argument text of one exporter run; each folder costs its length and 3 (blank, quotes).
constexpr size_t kExporterArgumentBudget = 7000;
constexpr size_t kExporterArgumentOverhead = 3;
constexpr size_t kReservedRecords = 200;
// A pass of at least this many records has the up-to-date tests of the records ahead done on
// worker threads, at most kLookAheadWindow records ahead of the one being worked on; so does a
// pass with at least kConversionsAheadMinimum records that are converted ahead (textures), whose
// conversions then run on the workers too.
constexpr size_t kLookAheadMinimum = 256;
constexpr size_t kConversionsAheadMinimum = 2;
constexpr size_t kLookAheadWindow = 256;
constexpr unsigned kMaxLookAheadThreads = 7;
constexpr size_t kLookAheadStaleLimit = 32;
// Workers waiting for room in the window are woken each time the pass has moved on this far.
constexpr size_t kLookAheadWakeStep = 64;
// How long the pass waits for a worker's result before working the record out itself: about
// what the up-to-date test of one record takes.
constexpr std::chrono::microseconds kLookAheadPatience{30};
// The same once the workers only make work ahead (copies, conversions) without the tests: about
// what one copy takes the pass itself. A conversion a worker has begun is waited for in any case.
constexpr std::chrono::microseconds kCopyAheadPatience{200};

bool Contains(const VLib::String& text, const char* what) {
    return text.find(what) != VLib::String::npos;
}

// Whether the destination holding an output keeps creation times (outputs are named below a
// destination root exactly as it is written).
bool CreationTimesKeptFor(const VLib::String& output) {
    for (size_t i = 0; i < g_DestinationPaths.size(); ++i) {
        const VLib::String& root = g_DestinationPaths[i];
        if (!root.empty() && output.size() > root.size() && output.compare(0, root.size(), root) == 0 &&
            output[root.size()] == '\\') {
            return g_CreationTimesKept[i];
        }
    }
    return true;
}

// What NamesDifferingInCase gives for a file its folder holds under no other spelling.
std::vector<std::string> OwnName(const VLib::String& path) {
    const size_t sep = path.rfind('\\');
    const VLib::String leaf = sep == VLib::String::npos ? path : path.substr(sep + 1);
    return {std::string(leaf.data(), leaf.size())};
}

FileChangeRecord MakeRecord(int32_t action, const VLib::String& reportedPath) {
    FileChangeRecord record;
    record.Action = action;
    record.ReportedPath = reportedPath;
    record.Path = FileUtils::CStringToLower(reportedPath);
    record.Extension = VLib::GetExtension(record.Path);
    return record;
}

}  // namespace

DefaultDirectoryChangeHandler::DefaultDirectoryChangeHandler(const VLib::String& excludePatterns, uint32_t delayMs,
                                                             uint32_t maxRetries, uint32_t retrySleepMs)
    : m_maxRetries(maxRetries), m_retrySleepMs(retrySleepMs), m_delayMs(delayMs), m_excludePatterns(excludePatterns) {
    CalbackTimerID = plat::SetTimer(0, 0, nullptr);
    if (CalbackTimerID == 0) {
        static std::atomic<unsigned> site{0};
        VLib::ReportAssertionFailure(site, "", "CalbackTimerID != NULL",
                                     "DefaultDirectoryChangeHandler::DefaultDirectoryChangeHandler",
                                     "DefaultDirectoryChangeHandler", 28, 0);
    }
    VLib::ScopedLock lock(g_TimerHandlersMutex);
    g_TimerHandlers[CalbackTimerID] = this;
}

DefaultDirectoryChangeHandler::~DefaultDirectoryChangeHandler() {
    // A timer still armed would otherwise find a destroyed handler under its id.
    VLib::ScopedLock lock(g_TimerHandlersMutex);
    auto it = g_TimerHandlers.find(CalbackTimerID);
    if (it != g_TimerHandlers.end() && it->second == this) {
        g_TimerHandlers.erase(it);
    }
    plat::KillTimer(CalbackTimerID);
}

void DefaultDirectoryChangeHandler::AddFileChangeProcessor(FileChangeProcessorInterface* processor) {
    std::vector<VLib::String> extensions;
    SplitString(processor->GetExtensionList(), extensions, ",");
    for (const VLib::String& extension : extensions) {
        m_includePatterns += m_includePatterns.empty() ? "*" : ";*";
        m_includePatterns += extension;
        m_extensionMap.emplace(extension, processor);
    }
}

VLib::String DefaultDirectoryChangeHandler::GetIncludeFilter() const {
    return FileUtils::ToLower(m_includePatterns) + ";" + FileUtils::ToUpper(m_includePatterns);
}

void DefaultDirectoryChangeHandler::QueueRecord(FileChangeRecord record) {
    m_pending.push_back(std::move(record));
}

void DefaultDirectoryChangeHandler::ClearPendingChanges() {
    m_pending.clear();
}

void DefaultDirectoryChangeHandler::On_FileAdded(const VLib::String& fileName) {
    std::cout << "EVENT:\tOn_FileAdded\t: " << plat::ShownPath(fileName) << std::endl;
    QueueRecord(MakeRecord(kFileAdded, fileName));
}

void DefaultDirectoryChangeHandler::On_FileModified(const VLib::String& fileName) {
    std::cout << "EVENT:\tOn_FileModified\t: " << plat::ShownPath(fileName) << std::endl;
    QueueRecord(MakeRecord(kFileModified, fileName));
}

void DefaultDirectoryChangeHandler::On_FileRemoved(const VLib::String& fileName) {
    std::cout << "EVENT On_FileRemoved:\t" << plat::ShownPath(fileName) << std::endl;
    QueueRecord(MakeRecord(kFileRemoved, fileName));
}

void DefaultDirectoryChangeHandler::On_FileNameChanged(const VLib::String& oldFileName,
                                                       const VLib::String& newFileName) {
    std::cout << "EVENT:\tOn_FileNameChanged\t: " << plat::ShownPath(oldFileName) << " to : " << plat::ShownPath(newFileName) << std::endl;
    FileChangeRecord record = MakeRecord(kFileRenamed, newFileName);
    record.OldPath = FileUtils::CStringToLower(oldFileName);
    record.ReportedOldPath = oldFileName;
    QueueRecord(std::move(record));
}

void DefaultDirectoryChangeHandler::On_ReadDirectoryChangesError(uint32_t, const VLib::String& directoryName) {
    std::cout << "ERROR EVENT:\tOn_ReadDirectoryChangesError in dir:" << plat::ShownPath(directoryName) << std::endl;
}

void DefaultDirectoryChangeHandler::On_WatchStarted(uint32_t, const VLib::String&) {}

void DefaultDirectoryChangeHandler::On_WatchStopped(const VLib::String&) {}

void DefaultDirectoryChangeHandler::RequestStop() {
    m_stopRequested = true;
}

void DefaultDirectoryChangeHandler::ProcessPendingNow() {
    VLib::ScopedLock lock(g_TimerHandlersMutex);
    if (!m_pending.empty()) {
        ProcessChanges();
    }
}

void DefaultDirectoryChangeHandler::HoldNotifications() {
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_held = true;
}

void DefaultDirectoryChangeHandler::ReleaseNotifications() {
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_held = false;
    }
    m_holdReleased.notify_all();
}

bool DefaultDirectoryChangeHandler::On_FilterNotification(uint32_t action, const char* fileName, const char*) {
    {
        // Every file change is asked about here first, so holding here holds them all.
        std::unique_lock<std::mutex> lock(m_holdMutex);
        m_holdReleased.wait(lock, [this] { return !m_held; });
    }
    if (!m_stopwatchStarted) {
        m_stopwatch.Start();
        m_stopwatchStarted = true;
    }
    const VLib::String path = FileUtils::ToLower(fileName != nullptr ? fileName : "");
    const int64_t now = m_stopwatch.GetElapsed();

    const int32_t sinceLastMs = static_cast<int32_t>((now - m_lastAcceptedTime) / 1000);
    if (path == m_lastAcceptedPath && sinceLastMs < kRepeatWindowMs) {
        const int32_t act = static_cast<int32_t>(action);
        const bool sameAction = (act == kFileAdded || act == kFileRemoved || act == kFileRenamed) &&
                                act == m_lastAcceptedAction;
        const bool modificationAfterWrite =
            act == kFileModified && (m_lastAcceptedAction == kFileAdded || m_lastAcceptedAction == kFileModified);
        if (sameAction || modificationAfterWrite) {
            return false;
        }
    }

    // The part below the watch folder starts with the separator that follows it.
    const VLib::String below = path.substr(std::min(path.size(), g_WatchPath.size()));
    if (FileUtils::MatchesPatternList(below, m_excludePatterns)) {
        return false;
    }

    m_lastAcceptedAction = static_cast<int32_t>(action);
    m_lastAcceptedPath = path;
    m_lastAcceptedTime = now;
    // Each accepted change restarts the delay, but steady activity must not hold the pass off
    // for ever: the first change waiting sets how long the delay may be pushed back.
    if (!m_waiting) {
        m_waiting = true;
        m_waitingSince = now;
    }
    const int64_t leftMs = static_cast<int64_t>(m_delayMs) * kMaxWaitDelays - (now - m_waitingSince) / 1000;
    const uint32_t elapse =
        static_cast<uint32_t>(std::clamp<int64_t>(leftMs, 1, static_cast<int64_t>(m_delayMs)));
    plat::SetTimer(CalbackTimerID, elapse, &DefaultDirectoryChangeHandler::TimerCallback);
    return true;
}

void DefaultDirectoryChangeHandler::TimerCallback(void*, uint32_t, uintptr_t timerId, uint32_t) {
    VLib::ScopedLock lock(g_TimerHandlersMutex);
    const auto id = static_cast<uint32_t>(timerId);
    plat::SetTimer(id, 0, nullptr);  // stopped until the next accepted change
    auto it = g_TimerHandlers.find(id);
    if (it != g_TimerHandlers.end()) {
        it->second->m_waiting = false;
        if (!it->second->m_pending.empty()) {
            it->second->ProcessChanges();
        }
    }
}

struct DefaultDirectoryChangeHandler::Prepared {
    /// NamesDifferingInCase of the source.
    std::vector<std::string> twinNames;
    /// Per processor: the up-to-date test's answer, and whether an output exists only spelt
    /// otherwise (so that matching its name would rename it).
    std::vector<char> upToDate;
    std::vector<char> respell;
    /// Per processor: what it made ahead (the source copied, a texture converted) where the
    /// output was not up to date. Its use does not depend on `current`: the work checks itself
    /// against its source and is put in place only when the pass gets to the record (see
    /// ProcessAddedOrModified).
    std::vector<std::unique_ptr<WorkAhead>> work;
    /// The source path the work was made from.
    VLib::String path;
    /// Whether the answers above were worked out (not so for work made alone).
    bool answered = false;
    /// Set by the pass when no write of the pass came after the result was begun: only then do
    /// the answers above (twins, up-to-date, spelling) still hold.
    bool current = false;

    bool HasWork() const {
        return std::any_of(work.begin(), work.end(), [](const auto& made) { return made && made->Ready(); });
    }
    void DropWork() { work.clear(); }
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

    // The records stay where they are: the pass changes a record only once it is in front and
    // its result taken, and adding or removing records at the ends of a deque moves none.
    // `conversions`: some records have conversions made ahead; the workers then take every
    // processor, as the pass mostly waits for them.
    LookAhead(const std::deque<FileChangeRecord>& pending, const DefaultDirectoryChangeHandler& handler,
              bool conversions)
        : m_handler(handler), m_generation(handler.m_writeGeneration), m_slots(pending.size()) {
        for (size_t i = 0; i < pending.size(); ++i) {
            if (Eligible(pending[i])) {
                m_slots[i].record = &pending[i];
            }
        }
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        // Conversions run on the processors the process may use; the pass mostly waits for them.
        const unsigned threads =
            conversions ? std::max(1u, plat::UsableProcessorCount()) : std::min(kMaxLookAheadThreads, cores - 1);
        for (unsigned t = 0; t < threads; ++t) {
            m_threads.emplace_back([this] { Work(); });
        }
    }

    ~LookAhead() {
        m_stop = true;
        // Past every window, so that no worker stays asleep.
        m_done.store(m_slots.size() + kLookAheadWindow, std::memory_order_release);
        m_done.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    /// The result for the record at position `index` of the pass (counted from the pass's first
    /// record), or null when the pass must work it out itself. Every position before it is done
    /// with.
    Prepared* Take(size_t index, const FileChangeRecord& record) {
        // The work of the records behind is of no further use; results a worker has not handed
        // over yet are its own to drop.
        for (; m_released < index && m_released < m_slots.size(); ++m_released) {
            Slot& passed = m_slots[m_released];
            if (passed.record != nullptr && passed.state.load(std::memory_order_acquire) == kReady) {
                passed.prepared.DropWork();
            }
        }
        m_done.store(index, std::memory_order_release);
        if (index % kLookAheadWakeStep == 0) {
            m_done.notify_all();  // workers waiting for room go on
        }
        if (index >= m_slots.size()) {
            return nullptr;
        }
        Slot& slot = m_slots[index];
        if (slot.record == nullptr) {
            return nullptr;
        }
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kLeft, std::memory_order_acq_rel)) {
            return nullptr;  // no worker got to it yet: quicker done here than waited for
        }
        int state = kCopying;
        for (;;) {
            state = slot.state.load(std::memory_order_acquire);
            if (state == kCopying) {
                continue;  // the worker is reading the record: a moment
            }
            if (state == kConverting) {
                // Doing the conversion again would take as long as waiting for it.
                slot.state.wait(kConverting, std::memory_order_acquire);
                continue;
            }
            if (state != kTaken) {
                break;
            }
            // A worker is on it. Mostly it is done within the time the pass would take itself;
            // a worker that the system has set aside for a while is not waited for.
            const auto giveUp = std::chrono::steady_clock::now() +
                                (m_workOnly.load() ? kCopyAheadPatience : kLookAheadPatience);
            while ((state = slot.state.load(std::memory_order_acquire)) == kTaken &&
                   std::chrono::steady_clock::now() < giveUp) {
            }
            expected = kTaken;
            if (state == kTaken && slot.state.compare_exchange_strong(expected, kLeft, std::memory_order_acq_rel)) {
                return nullptr;
            }
        }
        if (state != kReady) {
            return nullptr;
        }
        Prepared& prepared = slot.prepared;
        const bool sameRecord = record.RetryCount == 0 && &record == slot.record && prepared.path == record.ReportedPath;
        prepared.current =
            sameRecord && prepared.answered && slot.generation == m_generation.load(std::memory_order_acquire);
        if (prepared.current) {
            ++m_used;
        } else if (sameRecord && prepared.HasWork()) {
            ++m_offered;
        }
        if (!prepared.current && ++m_stale >= kLookAheadStaleLimit && m_stale * 4 > m_used) {
            // A pass that writes makes most answers stale. Where it mostly copies or converts, the
            // workers go on making that work alone (their answers would only add lookups of
            // folders the pass keeps changing); otherwise they would only compete with it for the
            // disk.
            if (m_offered * 2 >= m_stale) {
                m_workOnly = true;
            } else {
                m_stop = true;
            }
        }
        return sameRecord ? &prepared : nullptr;
    }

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

    void Work() {
        std::vector<FileChangeProcessorInterface*> processors;
        VLib::String path;
        for (;;) {
            const size_t index = m_next.fetch_add(1);
            if (index >= m_slots.size()) {
                return;
            }
            // Asleep while the window is full: the pass wakes the workers as it moves on.
            for (size_t done = m_done.load(std::memory_order_acquire); index >= done + kLookAheadWindow;
                 done = m_done.load(std::memory_order_acquire)) {
                if (m_stop.load()) {
                    return;
                }
                m_done.wait(done, std::memory_order_acquire);
            }
            if (m_stop.load()) {
                return;
            }
            Slot& slot = m_slots[index];
            int expected = kFree;
            if (slot.record == nullptr ||
                !slot.state.compare_exchange_strong(expected, kCopying, std::memory_order_acq_rel)) {
                continue;
            }
            // Read before the disk is: a write of the pass from here on makes the result stale.
            slot.generation = m_generation.load(std::memory_order_acquire);
            // The record is read only while kCopying: once the pass stops waiting for the result
            // it may be done with the record and destroy it.
            m_handler.ProcessorsFor(slot.record->Extension, processors);
            path = slot.record->ReportedPath;
            const bool listedAlone = slot.record->ListedWithoutCaseTwin;
            slot.state.store(kTaken, std::memory_order_release);
            SlotClaim claim(slot.state);
            if (m_workOnly.load()) {
                PrepareWork(path, processors, slot.prepared, claim);
            } else {
                Prepare(path, listedAlone, processors, slot.prepared, claim);
            }
            // The pass may have stopped waiting and worked the record out itself; once a
            // conversion has begun, it waits.
            expected = kTaken;
            if (!slot.state.compare_exchange_strong(expected, kReady, std::memory_order_acq_rel)) {
                if (expected == kConverting) {
                    slot.state.store(kReady, std::memory_order_release);
                    slot.state.notify_all();
                } else {
                    slot.prepared.DropWork();
                }
            }
        }
    }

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

void DefaultDirectoryChangeHandler::Prepare(const VLib::String& reportedPath, bool listedAlone,
                                            const std::vector<FileChangeProcessorInterface*>& processors,
                                            Prepared& prepared, AheadClaim& claim) {
    prepared.twinNames = listedAlone ? OwnName(reportedPath) : plat::NamesDifferingInCase(reportedPath);
    prepared.upToDate.assign(processors.size(), 0);
    prepared.respell.assign(processors.size(), 0);
    prepared.work.clear();
    prepared.work.resize(processors.size());
    prepared.path = reportedPath;
    prepared.answered = true;
    SourceTimes source;
    std::vector<VLib::String> outputs;
    std::vector<char> asNamed;
    for (size_t k = 0; k < processors.size(); ++k) {
        outputs.clear();
        processors[k]->AppendDestinationPath(reportedPath, outputs);
        prepared.upToDate[k] = IsUpToDate(reportedPath, source, outputs, asNamed);
        if (prepared.upToDate[k] == 0 && processors[k]->WorksAhead(reportedPath) != AheadKind::kNone) {
            prepared.work[k] = processors[k]->PrepareAhead(reportedPath, false, claim);
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (asNamed[i] != kFoundOtherwise) {
                continue;
            }
            const VLib::String& output = outputs[i];
            const std::vector<std::string> names = plat::NamesDifferingInCase(output);
            const size_t sep = output.rfind('\\');
            const std::string_view leaf =
                sep == VLib::String::npos ? std::string_view(output) : std::string_view(output).substr(sep + 1);
            if (names.size() == 1 && names.front() != leaf) {
                prepared.respell[k] = 1;
            }
        }
    }
}

void DefaultDirectoryChangeHandler::PrepareWork(const VLib::String& reportedPath,
                                                const std::vector<FileChangeProcessorInterface*>& processors,
                                                Prepared& prepared, AheadClaim& claim) {
    prepared.answered = false;
    prepared.path = reportedPath;
    prepared.work.clear();
    prepared.work.resize(processors.size());
    SourceTimes source;
    std::vector<VLib::String> outputs;
    std::vector<char> asNamed;
    for (size_t k = 0; k < processors.size(); ++k) {
        switch (processors[k]->WorksAhead(reportedPath)) {
            case AheadKind::kCopy:
                // Without the up-to-date test: an output present under its own name is taken for
                // one that needs no copy.
                prepared.work[k] = processors[k]->PrepareAhead(reportedPath, true, claim);
                break;
            case AheadKind::kConversion:
                // A conversion costs far more than the test: only what is out of date is made.
                outputs.clear();
                processors[k]->AppendDestinationPath(reportedPath, outputs);
                if (!IsUpToDate(reportedPath, source, outputs, asNamed)) {
                    prepared.work[k] = processors[k]->PrepareAhead(reportedPath, false, claim);
                }
                break;
            case AheadKind::kNone:
                break;
        }
    }
}

bool DefaultDirectoryChangeHandler::IsUpToDate(const VLib::String& reportedSource, SourceTimes& source,
                                               const std::vector<VLib::String>& outputs,
                                               std::vector<char>& asNamed) {
    asNamed.assign(outputs.size(), 0);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const VLib::String& output = outputs[i];
        // Only the times matter here, not whether another program has a file open: a source that
        // is still being written is found out by the processor that reads it, and only a source
        // that needs work gets that far.
        FileUtils::FileTimes times;
        plat::NameFound found = plat::NameFound::kOtherwise;
        const bool present = plat::GetFileTimes(output, times, &found);
        asNamed[i] = found == plat::NameFound::kAsNamed   ? kFoundAsNamed
                     : found == plat::NameFound::kNowhere ? kFoundNowhere
                                                          : kFoundOtherwise;
        if (!present) {
            continue;
        }
        if (!source.read) {
            source.read = true;
            source.valid = plat::GetRegularFileTimes(reportedSource, source.times);
        }
        if (!source.valid) {
            return false;
        }
        const bool creationMatches = !CreationTimesKeptFor(output) || times.creation == source.times.creation;
        if (creationMatches && times.lastWrite == source.times.lastWrite) {
            return true;
        }
    }
    return false;
}

void DefaultDirectoryChangeHandler::RetrySleep() {
    // In short steps, so that a stop request ends the wait at once.
    constexpr uint32_t kStepMs = 50;
    for (uint32_t left = m_retrySleepMs; left > 0 && !m_stopRequested.load();) {
        const uint32_t step = std::min(left, kStepMs);
        plat::ClockSleep(step);
        left -= step;
    }
}

void DefaultDirectoryChangeHandler::FinishAttempt(bool failed, const char* skipLine, PassCounts& counts) {
    FileChangeRecord& record = m_pending.front();
    if (failed) {
        ++record.RetryCount;
    }
    // On the way out a failure is not tried again; the next start's initial pass redoes it.
    if (record.RetryCount > m_maxRetries || (failed && m_stopRequested.load())) {
        std::cout << skipLine << plat::ShownPath(record.ReportedPath) << std::endl;
        m_pending.pop_front();
        ++counts.errors;
    } else if (!failed) {
        m_pending.pop_front();
        ++counts.processed;
    }
    // Otherwise the record stays in front and is tried again at once.
}

void DefaultDirectoryChangeHandler::ProcessAddedOrModified(std::vector<FileChangeProcessorInterface*>& processors,
                                                           PassCounts& counts,
                                                           std::vector<VLib::String>& presentations,
                                                           Prepared* ahead) {
    FileChangeRecord& record = m_pending.front();
    // The answers worked out ahead hold only while current; the work made ahead checks itself.
    const Prepared* prepared = ahead != nullptr && ahead->current ? ahead : nullptr;
    bool failed = false;
    std::vector<VLib::String> outputs;
    std::vector<char> asNamed;
    SourceTimes source;
    for (size_t k = 0; k < processors.size(); ++k) {
        FileChangeProcessorInterface* processor = processors[k];
        // An up-to-date record whose outputs are all spelt as named needs nothing more here.
        const bool settled = prepared != nullptr && prepared->upToDate[k] != 0 && prepared->respell[k] == 0;
        outputs.clear();
        if (!settled) {
            // Outputs named from the path as reported are found on disk without case folding; the
            // lower-cased path names the same files.
            processor->AppendDestinationPath(record.ReportedPath, outputs);
        }
        asNamed.assign(outputs.size(), 0);
        bool upToDate = prepared != nullptr ? prepared->upToDate[k] != 0
                                            : IsUpToDate(record.ReportedPath, source, outputs, asNamed);
        // An output found under its own name needs no spelling matched, unless this record writes
        // or removes outputs first.
        if (record.Action == kFileRenamed) {
            asNamed.assign(outputs.size(), 0);
        }
        if (upToDate && record.Extension == ".bgf" && !FileUtils::FileExists(record.ReportedPath)) {
            // A presentation that cannot be read yet still goes to the processor, whose success
            // hands its outputs to the exporter as before.
            upToDate = false;
        }
        if (record.Action == kFileRenamed) {
            // The old name's outputs go first, also when the new name needs no conversion.
            FileChangeRecord removal;
            removal.Action = kFileRemoved;
            removal.Path = record.OldPath;
            removal.ReportedPath = record.ReportedOldPath;
            removal.Extension = record.Extension;
            ++m_writeGeneration;
            if (!processor->ProcessRemoved(removal)) {
                RetrySleep();
                ++record.RetryCount;
                failed = true;
            }
        }
        bool written = upToDate;
        if (!upToDate) {
            // Where no spelling of a copy's one output's name was found, a copy made ahead may
            // take exactly that name, which then needs no spelling matched; every other output
            // written may carry another.
            WorkAhead* made = ahead != nullptr && k < ahead->work.size() && ahead->work[k] != nullptr &&
                                      ahead->work[k]->Ready()
                                  ? ahead->work[k].get()
                                  : nullptr;
            const bool outputFree = made != nullptr && processor->WorksAhead(record.ReportedPath) == AheadKind::kCopy &&
                                    asNamed.size() == 1 && asNamed[0] == kFoundNowhere;
            bool namedAsGiven = false;
            ++m_writeGeneration;
            const bool done = made != nullptr ? processor->ProcessFileAhead(record, *made, outputFree, &namedAsGiven)
                                              : processor->ProcessFile(record);
            asNamed.assign(outputs.size(), namedAsGiven ? kFoundAsNamed : kFoundOtherwise);
            if (!done) {
                RetrySleep();
                ++record.RetryCount;
                failed = true;
            } else {
                written = true;
                if (record.Extension == ".bgf") {
                    presentations.insert(presentations.end(), outputs.begin(), outputs.end());
                }
            }
        }
        if (written) {
            // An output found under another spelling (the source's name changed only in case)
            // takes the source's spelling, so the destination names what the source names.
            for (size_t i = 0; i < outputs.size(); ++i) {
                if (asNamed[i] != kFoundAsNamed && plat::MatchNameCase(outputs[i])) {
                    ++m_writeGeneration;
                }
            }
        }
    }
    FinishAttempt(failed, "INFO: skipping event (File_AddedModified) for File: ", counts);
}

void DefaultDirectoryChangeHandler::ProcessRemovedRecord(std::vector<FileChangeProcessorInterface*>& processors,
                                                         PassCounts& counts) {
    FileChangeRecord& record = m_pending.front();
    bool failed = false;
    ++m_writeGeneration;
    for (FileChangeProcessorInterface* processor : processors) {
        if (!processor->ProcessRemoved(record)) {
            RetrySleep();
            failed = true;
        }
    }
    FinishAttempt(failed, "INFO: skipping event (File_Removed) for File: ", counts);
}

void DefaultDirectoryChangeHandler::ProcessorsFor(const VLib::String& extension,
                                                  std::vector<FileChangeProcessorInterface*>& processors) const {
    processors.clear();
    auto [first, last] = m_extensionMap.equal_range(extension);
    for (auto it = first; it != last; ++it) {
        processors.push_back(it->second);
    }
}

bool DefaultDirectoryChangeHandler::ChooseAmongCaseTwins(FileChangeRecord& record,
                                                         const std::vector<std::string>* knownNames) {
    const std::vector<std::string> names =
        knownNames != nullptr ? *knownNames : plat::NamesDifferingInCase(record.ReportedPath);
    if (names.empty()) {
        return true;
    }
    const size_t sep = record.ReportedPath.rfind('\\');
    const VLib::String folder = sep == VLib::String::npos ? VLib::String() : record.ReportedPath.substr(0, sep + 1);
    const VLib::String leaf = sep == VLib::String::npos ? record.ReportedPath : record.ReportedPath.substr(sep + 1);
    const bool onDisk = std::find(names.begin(), names.end(), std::string(leaf.data(), leaf.size())) != names.end();
    const VLib::String chosen = folder + VLib::String(names.front().data(), names.front().size());

    if (record.Action == kFileRemoved) {
        if (!onDisk) {
            // Its twin stays: the outputs now belong to the twin.
            record.Action = kFileModified;
            record.ReportedPath = chosen;
            record.Path = FileUtils::CStringToLower(chosen);
        }
        return true;
    }
    if (!onDisk || names.size() < 2 || chosen == record.ReportedPath) {
        return true;
    }
    if (m_twinsReported.insert(record.ReportedPath).second) {
        std::cout << VLib::SPrintf("WARNING: left out <%s>: its name differs only in case from <%s>, which is "
                                   "converted instead\n",
                                   plat::ShownPath(record.ReportedPath).c_str(), plat::ShownPath(chosen).c_str())
                  << std::flush;
    }
    if (record.Action == kFileRenamed) {
        // The new name is left out, but the old one is gone all the same.
        record.Action = kFileRemoved;
        record.Path = record.OldPath;
        record.ReportedPath = record.ReportedOldPath;
        record.OldPath.clear();
        record.ReportedOldPath.clear();
        return ChooseAmongCaseTwins(record);
    }
    return false;
}

size_t DefaultDirectoryChangeHandler::ConversionsAhead(size_t enough) const {
    size_t count = 0;
    std::vector<FileChangeProcessorInterface*> processors;
    for (const FileChangeRecord& record : m_pending) {
        if (count >= enough) {
            break;
        }
        if (!LookAhead::Eligible(record)) {
            continue;
        }
        ProcessorsFor(record.Extension, processors);
        if (std::any_of(processors.begin(), processors.end(), [&](const FileChangeProcessorInterface* processor) {
                return processor->WorksAhead(record.ReportedPath) == AheadKind::kConversion;
            })) {
            ++count;
        }
    }
    return count;
}

void DefaultDirectoryChangeHandler::ProcessChanges() {
    // The repeat test drops a change that follows the last accepted one too soon, on the grounds
    // that a pass still to come will read the file anyway. From here on this pass may already
    // have read it (a pass forced by steady changes can begin within the window), so every change
    // noticed after it begins must be heard.
    m_lastAcceptedPath.clear();
    const int total = static_cast<int>(m_pending.size());
    PassCounts counts;
    std::vector<VLib::String> presentations;
    std::vector<FileChangeProcessorInterface*> processors;
    std::unique_ptr<LookAhead> lookAhead;
    const size_t conversions = ConversionsAhead(kConversionsAheadMinimum);
    if (m_pending.size() >= kLookAheadMinimum || conversions >= kConversionsAheadMinimum) {
        lookAhead = std::make_unique<LookAhead>(m_pending, *this, conversions > 0);
    }

    while (!m_pending.empty()) {
        FileChangeRecord& record = m_pending.front();
        // Records leave only from the front, so this is the record's place in the pass.
        const size_t index = static_cast<size_t>(total) - m_pending.size();
        Prepared* ahead = lookAhead != nullptr ? lookAhead->Take(index, record) : nullptr;
        const Prepared* prepared = ahead != nullptr && ahead->current ? ahead : nullptr;
        if (Contains(record.Path, "anarkexport") || Contains(record.Path, "fx\\gui\\presentations")) {
            record.Skip = true;
        }
        // A file of the initial scan that its folder listed without a twin has only its own name.
        std::vector<std::string> listedNames;
        const std::vector<std::string>* twinNames = prepared != nullptr ? &prepared->twinNames : nullptr;
        if (twinNames == nullptr && record.ListedWithoutCaseTwin && record.RetryCount == 0 &&
            record.Action == kFileModified) {
            listedNames = OwnName(record.ReportedPath);
            twinNames = &listedNames;
        }
        if (!ChooseAmongCaseTwins(record, twinNames)) {
            m_pending.pop_front();
            ++counts.processed;
            continue;
        }
        ProcessorsFor(record.Extension, processors);
        switch (record.Action) {
            case kFileAdded:
            case kFileModified:
            case kFileRenamed:
                ProcessAddedOrModified(processors, counts, presentations, ahead);
                break;
            case kFileRemoved:
                ProcessRemovedRecord(processors, counts);
                break;
            default:
                // Retrying could never succeed; the record goes and counts as an error.
                std::cout << "ERROR unsupported/invalid FileAction (ProcessChanges)" << std::endl;
                m_pending.pop_front();
                ++counts.errors;
                break;
        }
    }

    std::cout << kHandlerDashLine
              << VLib::SPrintf("Processed: %d - Errors: %d / %d files.\n", counts.processed, counts.errors, total)
              << kHandlerDashLine << std::flush;

    if (!presentations.empty()) {
        RunExporter(presentations);
    }
}

void DefaultDirectoryChangeHandler::RunExporter(const std::vector<VLib::String>& presentations) {
    for (int k = 0; k < kMaxDestinations; ++k) {
        if (g_DestinationPaths[static_cast<size_t>(k)].empty()) {
            continue;
        }
        const VLib::String script = g_ToolPaths[static_cast<size_t>(k)] + kExporterScriptName;
        if (!FileUtils::FileExists(script)) {
            std::cout << kHandlerDashLine
                      << VLib::SPrintf("ERROR: processed %zu Anark presentations but required file "
                                       "'[tools]\\convert.bat' could not be found!\n",
                                       presentations.size())
                      << kHandlerDashLine << std::flush;
            return;
        }
        std::cout << VLib::SPrintf("Found %zu Anark presentations to process...\n", presentations.size())
                  << std::flush;
        size_t budget = kExporterArgumentBudget;
        std::vector<VLib::String> batch;
        for (const VLib::String& entry : presentations) {
            if (!FileUtils::FileExists(entry)) {
                continue;
            }
            VLib::String folder = VLib::GetDirectory(entry);
            const size_t cost = folder.size() + kExporterArgumentOverhead;
            if (budget <= cost && !batch.empty()) {
                ExecuteCommand(script, batch);
                batch.clear();
                budget = kExporterArgumentBudget;
            }
            budget = budget > cost ? budget - cost : 0;
            batch.push_back(std::move(folder));
        }
        if (!batch.empty()) {
            ExecuteCommand(script, batch);
        }
    }
}

void DefaultDirectoryChangeHandler::ExecuteCommand(const VLib::String& command,
                                                   const std::vector<VLib::String>& folders) {
    if (!FileUtils::FileExists(command)) {
        std::cout << kHandlerDashLine
                  << VLib::SPrintf("ERROR: unable to execute command %s - file not found!\n", plat::ShownPath(command).c_str())
                  << kHandlerDashLine << std::flush;
        return;
    }
    std::vector<std::string> arguments;
    arguments.reserve(folders.size());
    for (const VLib::String& folder : folders) {
        arguments.emplace_back(folder.data(), folder.size());
    }
    std::cout << std::flush;  // the script's own output must follow ours
    const int result = plat::RunShellScript(command, arguments);
    if (result == 0) {
        std::cout << kHandlerDashLine << "SUCCESS: Anark presentations processed successfully.\n"
                  << kHandlerDashLine << std::flush;
    } else {
        std::cout << kHandlerDashLine
                  << VLib::SPrintf("ERROR: Processing Anark presentations failed with error code %d!\n", result)
                  << kHandlerDashLine << std::flush;
    }
}
