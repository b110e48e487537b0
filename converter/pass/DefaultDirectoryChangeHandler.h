#pragma once
// The converter's change handler. It drops repeated and excluded changes, keeps every accepted
// change as a pending record, and once no change has been accepted for the delay, works through
// the whole list: each record goes to the processors registered for its extension, unless the
// source is up to date for them; failures are retried; copied presentation files are handed to the
// exporter script at the end of the pass. The initial scan at start-up feeds the same processing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "watch/DirectoryChangeHandler.h"
#include "pass/FileChangeProcessor.h"
#include "pass/FileChangeRecord.h"
#include "pass/FileUtils.h"
#include "vlib/vstring.h"

class DefaultDirectoryChangeHandler : public CDirectoryChangeHandler {
public:
    /// excludePatterns: ';'-separated patterns matched against the path below the watch folder;
    /// delayMs: quiet time before a pass; maxRetries: failed-attempt count beyond which a record is
    /// dropped; retrySleepMs: wait after each failed processor call. Sleeps and the delay follow
    /// the process clock (plat::SetClock).
    DefaultDirectoryChangeHandler(const VLib::String& excludePatterns, uint32_t delayMs, uint32_t maxRetries,
                                  uint32_t retrySleepMs);
    ~DefaultDirectoryChangeHandler() override;

    /// Registers a processor (not owned) for every extension of its list, after those already
    /// registered for the same extension.
    void AddFileChangeProcessor(FileChangeProcessorInterface* processor);
    /// The include patterns lower-cased, ";", and upper-cased: what the watch and the scan accept.
    VLib::String GetIncludeFilter() const;
    /// Queues every accepted file below the watch folder as modified and processes the queue.
    /// Folders matching folderExcludePatterns are not entered; symbolic links to folders neither.
    void InitialScan(const VLib::String& folderExcludePatterns, const VLib::String& fileExcludePatterns);
    /// Works the pending records until none is left, then prints the summary and runs the exporter.
    void ProcessChanges();
    /// Runs the exporter script with the given folders, each as its own argument, and reports the
    /// result.
    void ExecuteCommand(const VLib::String& command, const std::vector<VLib::String>& folders);
    /// The debounce timer's procedure: processes the pending records of the handler owning timerId.
    static void TimerCallback(void* window, uint32_t message, uintptr_t timerId, uint32_t time);
    /// Destroys every pending record.
    void ClearPendingChanges();

    /// Asks for the end (thread-safe): a running pass gives up its retries (retry sleeps end at
    /// once, a failed record is dropped with its skip line), and so does every later pass.
    void RequestStop();
    bool StopRequested() const { return m_stopRequested.load(); }
    /// The pass at exit, once the watch has stopped: works off every change already accepted,
    /// without waiting for the delay, serialised with timer-driven passes.
    void ProcessPendingNow();
    /// While held, the watch's notifications wait (on the delayed-notification thread) before they
    /// reach this handler, so that a pass on another thread can own the pending list; released,
    /// they arrive in order. Thread-safe.
    void HoldNotifications();
    void ReleaseNotifications();

    void On_FileAdded(const VLib::String& fileName) override;
    void On_FileRemoved(const VLib::String& fileName) override;
    void On_FileNameChanged(const VLib::String& oldFileName, const VLib::String& newFileName) override;
    void On_FileModified(const VLib::String& fileName) override;
    void On_ReadDirectoryChangesError(uint32_t error, const VLib::String& directoryName) override;
    void On_WatchStarted(uint32_t error, const VLib::String& directoryName) override;
    void On_WatchStopped(const VLib::String& directoryName) override;
    /// Accepts a change unless it repeats the last accepted one within 2000 ms (the same names,
    /// exactly, and the same action) or its path below the watch folder matches the exclude
    /// patterns; an accepted change re-arms the timer.
    bool On_FilterNotification(uint32_t action, const char* fileName, const char* newFileName) override;

    const std::deque<FileChangeRecord>& GetPendingChanges() const { return m_pending; }
    uint32_t GetTimerId() const { return CalbackTimerID; }
    /// Adds a record at the end of the pending list (the scan and the event operations use it).
    void QueueRecord(FileChangeRecord record);

private:
    struct PassCounts {
        int processed = 0;
        int errors = 0;
    };
    /// Values of the asNamed flags of IsUpToDate.
    enum : char { kFoundOtherwise = 0, kFoundAsNamed = 1, kFoundNowhere = 2 };
    /// The source's times, read once per record when the first output exists.
    struct SourceTimes {
        bool read = false;
        bool valid = false;
        /// Found under exactly its name.
        bool asNamed = false;
        FileUtils::FileTimes times;
    };
    /// True when any output carries the source's creation and last-write times. asNamed[i] is
    /// kFoundAsNamed when output i was looked at and found under exactly its name (its spelling
    /// needs no matching), kFoundNowhere when its folder holds it under no spelling; the outputs
    /// after the first up-to-date one are not looked at.
    static bool IsUpToDate(const VLib::String& reportedSource, SourceTimes& source,
                           const std::vector<VLib::String>& outputs, std::vector<char>& asNamed);
    /// What the pass would find out about a record before working on it (see LookAhead).
    struct Prepared;
    struct ProcessorPrepared;
    class LookAhead;
    /// What the initial scan's listings told of a record's source (the record's Listed* fields).
    struct Listed {
        bool withoutCaseTwin = false;
        bool withoutRival = false;
        std::vector<std::string> caseTwins;
    };
    /// The sources in the folder of a record's source whose names differ from its own only in
    /// case (SharedOutputs::CaseTwinSources), as the scan's listings told them, else looked up.
    static std::vector<std::string> CaseTwinSourcesOf(const VLib::String& reportedPath, const Listed& listed);
    /// Fills prepared for the record of the source reportedPath: its case twins (looked up unless
    /// the scan's listing told them), per processor the up-to-date test, whether an output is spelt
    /// otherwise, and what the rule for sources with one output needs (unless the scan listed the
    /// source without a rival): the other sources of its outputs and, for outputs that carry its
    /// times, whether a rival carries them too; and the work the processor can do ahead where the
    /// output is not up to date and the rule does not leave the source out. A source a case twin
    /// comes before is left at that. Touches no output; thread-safe.
    static void Prepare(const VLib::String& reportedPath, const Listed& listed,
                        const std::vector<FileChangeProcessorInterface*>& processors, Prepared& prepared,
                        AheadClaim& claim);
    /// Only the work of Prepare: copies made where an output is missing under its own name,
    /// conversions where the outputs are not up to date; none for a source left out.
    static void PrepareWork(const VLib::String& reportedPath, const Listed& listed,
                            const std::vector<FileChangeProcessorInterface*>& processors, Prepared& prepared,
                            AheadClaim& claim);
    /// Whether one of `rivals` (source paths) carries the times `own` as the destination of
    /// `output` compares them (last-write, and creation where it keeps creation times). Rivals
    /// found under exactly their names are added to foundAsNamed when given.
    static bool RivalCarriesTimes(const FileUtils::FileTimes& own, const std::vector<VLib::String>& rivals,
                                  const VLib::String& output, std::vector<VLib::String>* foundAsNamed);
    /// Records of the pending list converted ahead, counted up to `enough`.
    size_t ConversionsAhead(size_t enough) const;
    void ProcessAddedOrModified(std::vector<FileChangeProcessorInterface*>& processors, PassCounts& counts,
                                std::vector<VLib::String>& presentations, Prepared* ahead);
    void ProcessRemovedRecord(std::vector<FileChangeProcessorInterface*>& processors, PassCounts& counts);
    void FinishAttempt(bool failed, const char* skipLine, PassCounts& counts);
    /// Two names in one folder that differ only in case cannot both have outputs: the byte-smallest
    /// is converted every time and the other is named in the log (ReportLeftOut). False when the
    /// record's file is the one left out (nothing to do). Sets m_caseTwins. A removal, and a
    /// renaming whose new name is left out (which then removes only its old name), go to
    /// HandOverToCaseTwin. `knownSources`: the record's SharedOutputs::CaseTwinSources when known
    /// already (worked out ahead, or told by the scan's listing); else they are looked up.
    bool ChooseAmongCaseTwins(FileChangeRecord& record, const std::vector<std::string>* knownSources = nullptr);
    /// A removal whose file is gone under its exact name while sources whose paths differ from it
    /// only in case are left (SharedOutputs::CaseTwins) takes nothing away: they have the same
    /// outputs. The record becomes a modification of the first of them, converted whatever its
    /// outputs' times say when the removed file came first (its outputs were made from it).
    void HandOverToCaseTwin(FileChangeRecord& record);
    /// For a source gone under its exact name, the sources left whose paths differ from it only in
    /// case (SharedOutputs::CaseTwins); none when it is not gone.
    static std::vector<VLib::String> CaseTwinsLeft(const VLib::String& gone);
    /// What the rule for two sources with one output (SharedOutputs) says of a record for one
    /// processor.
    enum class SharedRule {
        /// The outputs that make it up to date are the record's own.
        kOwn,
        /// Another source comes first for such an output: the processor does nothing.
        kLeftOut,
        /// Its outputs carry its times, but as far as this destination can tell also a rival's:
        /// which of them made the outputs is unknown.
        kMakerUnknown,
    };
    /// The byte-smallest source is converted every time, and the other is named in the log
    /// (ReportLeftOut). An output the record is merely converted without (a reduced copy) the
    /// processor itself leaves out. With upToDate, the record's outputs carry its times: they
    /// are its own only when no rival (m_caseTwins included) carries the same times as compared
    /// on this destination. A record converted whatever its times (it takes over from a removed
    /// source) and left out hands that on to the source that comes first. `found`: what was
    /// worked out ahead for the record and the processor (still current), which serves where it
    /// has the answers; `source`: the record's times as the up-to-date test read them, if it did.
    SharedRule CheckSharedOutputs(const FileChangeProcessorInterface& processor, const FileChangeRecord& record,
                                  bool upToDate, const ProcessorPrepared* found, const SourceTimes& source);
    /// The source an output is made from as the log knows it, and the record from which on it is.
    struct OutputMaker {
        VLib::String source;
        uint64_t since = 0;
    };
    /// Names a source left out of an output in favour of another: once per pair, and once more each
    /// time the source the output is made from has changed since.
    void ReportLeftOut(const VLib::String& leftOut, const VLib::String& madeFrom, const VLib::String& output);
    /// A path as the log shows it (plat::ShownPath): as worked out ahead where the record's result
    /// has it and the pass has written nothing since.
    std::string ShownInLog(const VLib::String& path) const;
    /// Notes that the output is made from `madeFrom` from the current record on.
    OutputMaker& NoteMaker(const VLib::String& output, const VLib::String& madeFrom);
    /// For a source that is gone (removed, or renamed from): the outputs it maps to whose source
    /// as last named is gone under its exact name are made from another from now on.
    void NoteMakerGone(const VLib::String& gone);
    /// The record's outputs are made from it: the case twins it is converted in place of
    /// (m_caseTwins) are left out.
    void ReportCaseTwinsLeftOut(const FileChangeRecord& record,
                                const std::vector<FileChangeProcessorInterface*>& processors);
    /// For a removal that a processor has dealt with: each output the removed source shared with
    /// sources still there, and had itself (it came first), goes to the first of those; its file
    /// is noted in m_successors, to be converted once the removal is done.
    void NoteSuccessors(const FileChangeProcessorInterface& processor, const FileChangeRecord& removal);
    /// Queues the noted successors as modifications converted whatever their outputs' times; adds
    /// their number to total.
    void QueueSuccessors(int& total);
    /// The processors registered for an extension, in registration order.
    void ProcessorsFor(const VLib::String& extension, std::vector<FileChangeProcessorInterface*>& processors) const;
    void RetrySleep();

    std::multimap<VLib::String, FileChangeProcessorInterface*> m_extensionMap;
    VLib::String m_includePatterns;
    uint32_t m_maxRetries;
    uint32_t m_retrySleepMs;
    uint32_t CalbackTimerID = 0;
    uint32_t m_delayMs;
    VLib::String m_excludePatterns;
    bool m_stopwatchStarted = false;
    int64_t m_lastAcceptedTime = 0;
    int32_t m_lastAcceptedAction = kFileActionNone;
    /// As reported: names that differ only in case are different files.
    VLib::String m_lastAcceptedPath;
    /// For a renaming, its new name; else empty.
    VLib::String m_lastAcceptedNewPath;
    MicroStopwatch m_stopwatch;
    std::deque<FileChangeRecord> m_pending;
    /// Stopwatch time of the first change accepted since the last pass began; a pass never waits
    /// longer than kMaxWaitDelays delays after it, however often later changes restart the delay.
    bool m_waiting = false;
    int64_t m_waitingSince = 0;

    /// What the log has said of outputs that two sources share. Per output (SharedOutputs::OutputKey):
    /// the source it is made from as last met (empty once that is gone); per pair (the source left
    /// out, the one the output is made from): the record in which the pair was last named. A pair
    /// is named again once the source its output is made from has changed since.
    std::map<VLib::String, OutputMaker> m_outputMakers;
    std::map<std::pair<VLib::String, VLib::String>, uint64_t> m_sharedReported;
    /// Counts the records a pass takes up, over the run.
    uint64_t m_recordSerial = 0;
    /// The other names, in its folder, that the record being worked on differs from only in case
    /// (full paths); it is converted in their place.
    std::vector<VLib::String> m_caseTwins;
    /// Sources that take over outputs of the removal being worked on (NoteSuccessors).
    std::vector<VLib::String> m_successors;
    /// While a record whose result was worked out ahead is worked on: the paths it may name as the
    /// log shows them (see ShownInLog), and the write generation at its turn.
    const std::vector<std::pair<VLib::String, std::string>>* m_shownAhead = nullptr;
    uint64_t m_shownAheadGeneration = 0;

    /// Raised before and after every write of a pass (once after a renaming): what was found out
    /// before the write ended, also by a worker while it went on, may be out of date.
    std::atomic<uint64_t> m_writeGeneration{0};
    /// Raises m_writeGeneration for the time it lives.
    class WriteSpan {
    public:
        explicit WriteSpan(std::atomic<uint64_t>& generation) : m_generation(generation) { ++m_generation; }
        ~WriteSpan() { ++m_generation; }
        WriteSpan(const WriteSpan&) = delete;
        WriteSpan& operator=(const WriteSpan&) = delete;

    private:
        std::atomic<uint64_t>& m_generation;
    };

    std::atomic<bool> m_stopRequested{false};
    std::mutex m_holdMutex;
    std::condition_variable m_holdReleased;
    bool m_held = false;
};

/// A change waits at most this many delays for its pass, even while changes keep coming.
inline constexpr uint32_t kMaxWaitDelays = 10;
