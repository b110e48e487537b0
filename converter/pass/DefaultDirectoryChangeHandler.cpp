#include "pass/DefaultDirectoryChangeHandler.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "Globals.h"
#include "pass/ExporterScript.h"
#include "pass/LookAhead.h"
#include "pass/ProcessorOutput.h"
#include "pass/SharedOutputs.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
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
bool Contains(const VLib::String& text, const char* what) { return text.find(what) != VLib::String::npos; }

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

// The sources in a file's folder that compete with it for its outputs by their names
// (SharedOutputs::CaseTwinSources) as the initial scan's listing told them (FileChangeRecord's
// ListedWithoutCaseTwin and ListedCaseTwins): none when it listed no other, or none of the others
// is a source; null where the listing did not tell.
const std::vector<std::string>* ToldCaseTwinSources(bool listedWithoutCaseTwin, const std::vector<std::string>& listed) {
    static const std::vector<std::string> kNone;
    if (listedWithoutCaseTwin || listed.size() == 1) {
        return &kNone;
    }
    return listed.empty() ? nullptr : &listed;
}

// ToldCaseTwinSources of a first attempt's file; null for a record not of the scan.
const std::vector<std::string>* ListedCaseTwinSources(const FileChangeRecord& record) {
    if (record.RetryCount != 0 || record.Action != kFileModified) {
        return nullptr;
    }
    return ToldCaseTwinSources(record.ListedWithoutCaseTwin, record.ListedCaseTwins);
}

// A removal moves outputs away only once its source is known to be gone. Where a folder on the
// source's way may not be searched, that cannot be told: taking the file for gone could back up
// the outputs of a file still there, taking it for there would keep those of a removed one for
// good. The removal fails instead, with the system's reason, and is tried again.
bool CannotTellWhetherGone(const VLib::String& source) {
    uint32_t reason = plat::kErrorSuccess;
    if (FileUtils::GetReadState(source, &reason) != FileUtils::ReadState::kUnknown) {
        return false;
    }
    char text[256];
    PrintProcessorError(VLib::SPrintf("ERROR %u -> \tCannot tell whether file <%s> is gone! [%s]\n", reason,
                                      plat::ShownPathAsNamed(source).c_str(),
                                      plat::ErrorText(reason, text, sizeof text)));
    return true;
}

// True when a path below the watch folder names nothing now under exactly its spelling: below
// the watch folder a reported path is spelt as the file was on disk, and a name that differs from
// it only in case is another file.
bool GoneAsNamed(const VLib::String& path) {
    const bool below = g_WatchPath.size() < path.size() && path.compare(0, g_WatchPath.size(), g_WatchPath) == 0 &&
        path[g_WatchPath.size()] == '\\';
    return below && plat::MissingAsNamed(g_WatchPath, path.substr(g_WatchPath.size() + 1));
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

void DefaultDirectoryChangeHandler::QueueRecord(FileChangeRecord record) { m_pending.push_back(std::move(record)); }

void DefaultDirectoryChangeHandler::ClearPendingChanges() { m_pending.clear(); }

// The event lines name a file as the watch reported it, which is its name on disk or, for a file
// removed or renamed, was: looked up now, a removed name could turn into one that differs from it
// only in case and is still there.
void DefaultDirectoryChangeHandler::On_FileAdded(const VLib::String& fileName) {
    std::cout << "EVENT:\tOn_FileAdded\t: " << plat::ShownPathAsNamed(fileName) << std::endl;
    QueueRecord(MakeRecord(kFileAdded, fileName));
}

void DefaultDirectoryChangeHandler::On_FileModified(const VLib::String& fileName) {
    std::cout << "EVENT:\tOn_FileModified\t: " << plat::ShownPathAsNamed(fileName) << std::endl;
    QueueRecord(MakeRecord(kFileModified, fileName));
}

void DefaultDirectoryChangeHandler::On_FileRemoved(const VLib::String& fileName) {
    std::cout << "EVENT On_FileRemoved:\t" << plat::ShownPathAsNamed(fileName) << std::endl;
    QueueRecord(MakeRecord(kFileRemoved, fileName));
}

void DefaultDirectoryChangeHandler::On_FileNameChanged(const VLib::String& oldFileName,
                                                       const VLib::String& newFileName) {
    std::cout << "EVENT:\tOn_FileNameChanged\t: " << plat::ShownPathAsNamed(oldFileName)
              << " to : " << plat::ShownPathAsNamed(newFileName) << std::endl;
    FileChangeRecord record = MakeRecord(kFileRenamed, newFileName);
    record.OldPath = FileUtils::CStringToLower(oldFileName);
    record.ReportedOldPath = oldFileName;
    const VLib::String oldExtension = VLib::GetExtension(record.OldPath);
    const uint32_t attributes = plat::GetFileAttributes(newFileName);
    const bool folder = attributes != plat::kInvalidFileAttributes && (attributes & plat::kFileAttributeDirectory) != 0;
    if (oldExtension != record.Extension && !folder) {
        // A file of another type now (or of none handled): the old name's outputs are those its
        // own processors made, so it goes as a removed source, and the new name comes as a source
        // of its type. (A folder's files are reported renamed one by one.)
        std::vector<FileChangeProcessorInterface*> processors;
        ProcessorsFor(oldExtension, processors);
        if (!processors.empty()) {
            QueueRecord(MakeRecord(kFileRemoved, oldFileName));
        }
        ProcessorsFor(record.Extension, processors);
        if (!processors.empty()) {
            QueueRecord(MakeRecord(kFileAdded, newFileName));
        }
        return;
    }
    QueueRecord(std::move(record));
}

void DefaultDirectoryChangeHandler::On_ReadDirectoryChangesError(uint32_t, const VLib::String& directoryName) {
    std::cout << "ERROR EVENT:\tOn_ReadDirectoryChangesError in dir:" << plat::ShownPath(directoryName) << std::endl;
}

void DefaultDirectoryChangeHandler::On_WatchStarted(uint32_t, const VLib::String&) {}

void DefaultDirectoryChangeHandler::On_WatchStopped(const VLib::String&) {}

void DefaultDirectoryChangeHandler::RequestStop() { m_stopRequested = true; }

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

bool DefaultDirectoryChangeHandler::On_FilterNotification(uint32_t action, const char* fileName,
                                                          const char* newFileName) {
    {
        // Every file change is asked about here first, so holding here holds them all.
        std::unique_lock<std::mutex> lock(m_holdMutex);
        m_holdReleased.wait(lock, [this] { return !m_held; });
    }
    if (!m_stopwatchStarted) {
        m_stopwatch.Start();
        m_stopwatchStarted = true;
    }
    const VLib::String path = fileName != nullptr ? fileName : "";
    // A renaming is the pair of names: one temporary name saved over two files in turn is two
    // changes.
    const VLib::String newPath =
        static_cast<int32_t>(action) == kFileRenamed && newFileName != nullptr ? newFileName : "";
    const int64_t now = m_stopwatch.GetElapsed();

    const int32_t sinceLastMs = static_cast<int32_t>((now - m_lastAcceptedTime) / 1000);
    // Only a change to the same file can repeat the last one, and names are the file system's
    // own: on this one names that differ in case are different files (one that folds case
    // reports each file under the one name its folder holds), so the names are compared as given.
    if (path == m_lastAcceptedPath && newPath == m_lastAcceptedNewPath && sinceLastMs < kRepeatWindowMs) {
        const int32_t act = static_cast<int32_t>(action);
        const bool sameAction =
            (act == kFileAdded || act == kFileRemoved || act == kFileRenamed) && act == m_lastAcceptedAction;
        const bool modificationAfterWrite =
            act == kFileModified && (m_lastAcceptedAction == kFileAdded || m_lastAcceptedAction == kFileModified);
        if (sameAction || modificationAfterWrite) {
            return false;
        }
    }

    // The part below the watch folder starts with the separator that follows it.
    const VLib::String lower = FileUtils::ToLower(path);
    const VLib::String below = lower.substr(std::min(lower.size(), g_WatchPath.size()));
    if (FileUtils::MatchesPatternList(below, m_excludePatterns)) {
        return false;
    }

    m_lastAcceptedAction = static_cast<int32_t>(action);
    m_lastAcceptedPath = path;
    m_lastAcceptedNewPath = newPath;
    m_lastAcceptedTime = now;
    // Each accepted change restarts the delay, but steady activity must not hold the pass off
    // for ever: the first change waiting sets how long the delay may be pushed back.
    if (!m_waiting) {
        m_waiting = true;
        m_waitingSince = now;
    }
    const int64_t leftMs = static_cast<int64_t>(m_delayMs) * kMaxWaitDelays - (now - m_waitingSince) / 1000;
    const uint32_t elapse = static_cast<uint32_t>(std::clamp<int64_t>(leftMs, 1, static_cast<int64_t>(m_delayMs)));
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

std::vector<std::string> DefaultDirectoryChangeHandler::CaseTwinSourcesOf(const VLib::String& reportedPath,
                                                                         const Listed& listed) {
    if (const std::vector<std::string>* told = ToldCaseTwinSources(listed.withoutCaseTwin, listed.caseTwins)) {
        return *told;
    }
    return SharedOutputs::CaseTwinSources(reportedPath);
}

void DefaultDirectoryChangeHandler::Prepare(const VLib::String& reportedPath, const Listed& listed,
                                            const std::vector<FileChangeProcessorInterface*>& processors,
                                            Prepared& prepared, AheadClaim& claim) {
    const size_t count = processors.size();
    prepared.caseSources = CaseTwinSourcesOf(reportedPath, listed);
    prepared.Reset(count);
    prepared.shown.clear();
    // Found under exactly its name: the lookup of the log would show it so.
    const auto shownAsNamed = [&](const VLib::String& path) {
        prepared.shown.emplace_back(path, plat::ShownPathAsNamed(path));
    };
    prepared.path = reportedPath;
    prepared.answered = true;
    // The rule for sources with one output comes before any work: what is made for a source left
    // out would be dropped at its turn. A source that a case twin in its folder comes before is
    // left out at its turn before anything else is asked (its output carries the twin's times),
    // so it is not tested either: should the twin be gone by then, it is converted.
    if (LookAhead::CaseTwinFirst(reportedPath, prepared.caseSources)) {
        return;
    }
    // The twins it comes before are rivals of every output of it.
    std::vector<VLib::String> rivals;
    std::vector<VLib::String> rivalsAsNamed;
    if (!prepared.caseSources.empty()) {
        const size_t sep = reportedPath.rfind('\\');
        const VLib::String folder = sep == VLib::String::npos ? VLib::String() : reportedPath.substr(0, sep + 1);
        for (size_t i = 1; i < prepared.caseSources.size(); ++i) {
            rivals.push_back(folder + VLib::String(prepared.caseSources[i].data(), prepared.caseSources[i].size()));
        }
    }
    const size_t caseRivals = rivals.size();
    SourceTimes source;
    std::vector<VLib::String> outputs;
    std::vector<char> asNamed;
    for (size_t k = 0; k < count; ++k) {
        ProcessorPrepared& found = prepared.each[k];
        outputs.clear();
        processors[k]->AppendDestinationPath(reportedPath, outputs);
        found.upToDate = IsUpToDate(reportedPath, source, outputs, asNamed);
        // Where the scan's listings leave room for other sources of its outputs, what the rule
        // asks of them is asked here, off the pass, and the paths the log may name are noted.
        bool rivalFirst = false;
        if (!listed.withoutRival) {
            for (size_t i = 0; i < outputs.size(); ++i) {
                if (asNamed[i] == kFoundAsNamed) {
                    shownAsNamed(outputs[i]);
                }
            }
            processors[k]->AppendSharedOutputs(reportedPath, found.shared);
            found.sharedKnown = true;
            rivalFirst = LookAhead::RivalFirst(found.shared);
            if (found.upToDate && !rivalFirst) {
                rivals.resize(caseRivals);
                for (const SharedOutput& entry : found.shared) {
                    if (entry.main) {
                        rivals.push_back(entry.rivalFile);
                    }
                }
                found.makerKnown = true;
                rivalsAsNamed.clear();
                found.makerUnknown =
                    !rivals.empty() && RivalCarriesTimes(source.times, rivals,
                                                         processors[k]->GetDestinationPath(reportedPath),
                                                         &rivalsAsNamed);
                for (const VLib::String& rival : rivalsAsNamed) {
                    shownAsNamed(rival);
                }
            }
        }
        if (!found.upToDate && processors[k]->WorksAhead(reportedPath) != AheadKind::kNone && !rivalFirst) {
            found.work = processors[k]->PrepareAhead(reportedPath, false, claim);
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
                found.respell = true;
            }
        }
    }
    if (!listed.withoutRival && source.valid && source.asNamed) {
        shownAsNamed(reportedPath);
    }
}

void DefaultDirectoryChangeHandler::PrepareWork(const VLib::String& reportedPath, const Listed& listed,
                                                const std::vector<FileChangeProcessorInterface*>& processors,
                                                Prepared& prepared, AheadClaim& claim) {
    prepared.answered = false;
    prepared.path = reportedPath;
    prepared.Reset(processors.size());
    SourceTimes source;
    std::vector<VLib::String> outputs;
    std::vector<char> asNamed;
    // As in Prepare; the source's folder is looked up once, and only for a processor that works
    // ahead.
    std::optional<bool> caseTwinFirst;
    const auto leftOut = [&](const FileChangeProcessorInterface& processor) {
        if (listed.withoutRival) {
            return false;
        }
        if (!caseTwinFirst) {
            caseTwinFirst = LookAhead::CaseTwinFirst(reportedPath, CaseTwinSourcesOf(reportedPath, listed));
        }
        if (*caseTwinFirst) {
            return true;
        }
        std::vector<SharedOutput> shared;
        processor.AppendSharedOutputs(reportedPath, shared);
        return LookAhead::RivalFirst(shared);
    };
    for (size_t k = 0; k < processors.size(); ++k) {
        if (processors[k]->WorksAhead(reportedPath) != AheadKind::kNone && leftOut(*processors[k])) {
            continue;
        }
        switch (processors[k]->WorksAhead(reportedPath)) {
            case AheadKind::kCopy:
                // Without the up-to-date test: an output present under its own name is taken for
                // one that needs no copy.
                prepared.each[k].work = processors[k]->PrepareAhead(reportedPath, true, claim);
                break;
            case AheadKind::kConversion:
                // A conversion costs far more than the test: only what is out of date is made.
                outputs.clear();
                processors[k]->AppendDestinationPath(reportedPath, outputs);
                if (!IsUpToDate(reportedPath, source, outputs, asNamed)) {
                    prepared.each[k].work = processors[k]->PrepareAhead(reportedPath, false, claim);
                }
                break;
            case AheadKind::kNone:
                break;
        }
    }
}

bool DefaultDirectoryChangeHandler::IsUpToDate(const VLib::String& reportedSource, SourceTimes& source,
                                               const std::vector<VLib::String>& outputs, std::vector<char>& asNamed) {
    asNamed.assign(outputs.size(), 0);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const VLib::String& output = outputs[i];
        // Only the times matter here, not whether another program has a file open: a source that
        // is still being written is found out by the processor that reads it, and only a source
        // that needs work gets that far.
        FileUtils::FileTimes times;
        plat::NameFound found = plat::NameFound::kOtherwise;
        const bool present = plat::GetFileTimes(output, times, &found);
        asNamed[i] = found == plat::NameFound::kAsNamed ? kFoundAsNamed
            : found == plat::NameFound::kNowhere        ? kFoundNowhere
                                                        : kFoundOtherwise;
        if (!present) {
            continue;
        }
        if (!source.read) {
            source.read = true;
            plat::NameFound sourceFound = plat::NameFound::kOtherwise;
            source.valid = plat::GetRegularFileTimes(reportedSource, source.times, &sourceFound);
            source.asNamed = sourceFound == plat::NameFound::kAsNamed;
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
        std::cout << skipLine << plat::ShownPathAsNamed(record.ReportedPath) << std::endl;
        m_pending.pop_front();
        ++counts.errors;
    } else if (!failed) {
        m_pending.pop_front();
        ++counts.processed;
    }
    // Otherwise the record stays in front and is tried again at once.
}

void DefaultDirectoryChangeHandler::ProcessAddedOrModified(std::vector<FileChangeProcessorInterface*>& processors,
                                                           PassCounts& counts, std::vector<VLib::String>& presentations,
                                                           Prepared* ahead) {
    FileChangeRecord& record = m_pending.front();
    // The answers worked out ahead hold only while current; the work made ahead checks itself.
    const Prepared* prepared = ahead != nullptr && ahead->current ? ahead : nullptr;
    bool failed = false;
    std::vector<VLib::String> outputs;
    std::vector<char> asNamed;
    SourceTimes source;
    const bool oldNameUntold =
        record.Action == kFileRenamed && !processors.empty() && CannotTellWhetherGone(record.ReportedOldPath);
    // An old name whose outputs other sources have as well (their paths differ from it only in
    // case) leaves them in place; when it came first, they are made again from the first of those,
    // unless that is the file under its new name, which made them already.
    VLib::String oldNameTwin;
    if (record.Action == kFileRenamed && !oldNameUntold && !processors.empty()) {
        const std::vector<VLib::String> twins = CaseTwinsLeft(record.ReportedOldPath);
        oldNameTwin = twins.empty() ? VLib::String() : twins.front();
        if (!oldNameTwin.empty() && record.ReportedOldPath < oldNameTwin && oldNameTwin != record.ReportedPath) {
            m_successors.push_back(oldNameTwin);
        }
    }
    for (size_t k = 0; k < processors.size(); ++k) {
        FileChangeProcessorInterface* processor = processors[k];
        // An up-to-date record whose outputs are all spelt as named needs nothing more here.
        const ProcessorPrepared* found = prepared != nullptr ? prepared->For(k) : nullptr;
        const bool settled = found != nullptr && found->upToDate && !found->respell;
        outputs.clear();
        if (!settled) {
            // Outputs named from the path as reported are found on disk without case folding; the
            // lower-cased path names the same files.
            processor->AppendDestinationPath(record.ReportedPath, outputs);
        }
        asNamed.assign(outputs.size(), 0);
        bool upToDate =
            found != nullptr ? found->upToDate : IsUpToDate(record.ReportedPath, source, outputs, asNamed);
        // An output found under its own name needs no spelling matched, unless this record writes
        // or removes outputs first.
        if (record.Action == kFileRenamed) {
            asNamed.assign(outputs.size(), 0);
        }
        if (upToDate && record.Extension == ".bgf" &&
            FileUtils::GetReadState(record.ReportedPath) == FileUtils::ReadState::kGone) {
            // A presentation that cannot be read yet still goes to the processor, whose success
            // hands its outputs to the exporter as before. One that may not be read at all has
            // nothing for the processor to do while its copy is up to date.
            upToDate = false;
        }
        if (record.Action == kFileRenamed) {
            // The old name's outputs go first, also when the new name needs no conversion.
            FileChangeRecord removal;
            removal.Action = kFileRemoved;
            removal.Path = record.OldPath;
            removal.ReportedPath = record.ReportedOldPath;
            removal.Extension = record.Extension;
            bool removed = !oldNameTwin.empty();
            if (!oldNameUntold && !removed) {
                const WriteSpan writing(m_writeGeneration);
                removed = processor->ProcessRemoved(removal);
                if (removed) {
                    NoteSuccessors(*processor, removal);
                }
            }
            if (!removed) {
                RetrySleep();
                ++record.RetryCount;
                failed = true;
            }
        }
        if (record.ConvertEvenIfUpToDate) {
            upToDate = false;
        }
        // Outputs that carry the source's times are still another source's when that one comes
        // first, or when it carries the same times. Where the scan's listings left no room for
        // such a source, the times alone decide.
        if (!upToDate || !record.ListedWithoutRival) {
            const SharedRule rule = CheckSharedOutputs(*processor, record, upToDate, found, source);
            if (rule == SharedRule::kLeftOut) {
                continue;
            }
            if (rule == SharedRule::kMakerUnknown) {
                upToDate = false;
            }
        }
        bool written = upToDate;
        if (!upToDate) {
            // Where no spelling of a copy's one output's name was found, a copy made ahead may
            // take exactly that name, which then needs no spelling matched; every other output
            // written may carry another.
            const ProcessorPrepared* madeFor = ahead != nullptr ? ahead->For(k) : nullptr;
            WorkAhead* made = madeFor != nullptr && madeFor->work != nullptr && madeFor->work->Ready()
                ? madeFor->work.get()
                : nullptr;
            const bool outputFree = made != nullptr && processor->WorksAhead(record.ReportedPath) == AheadKind::kCopy &&
                asNamed.size() == 1 && asNamed[0] == kFoundNowhere;
            bool namedAsGiven = false;
            bool done = false;
            {
                const WriteSpan writing(m_writeGeneration);
                done = made != nullptr ? processor->ProcessFileAhead(record, *made, outputFree, &namedAsGiven)
                                       : processor->ProcessFile(record);
            }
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
                // Raised once the name has changed: whatever was found out before is stale.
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
    const WriteSpan writing(m_writeGeneration);
    if (!record.Skip && !processors.empty() && CannotTellWhetherGone(record.ReportedPath)) {
        RetrySleep();
        failed = true;
    } else {
        for (FileChangeProcessorInterface* processor : processors) {
            if (!processor->ProcessRemoved(record)) {
                RetrySleep();
                failed = true;
            } else {
                NoteSuccessors(*processor, record);
            }
        }
    }
    FinishAttempt(failed, "INFO: skipping event (File_Removed) for File: ", counts);
}

DefaultDirectoryChangeHandler::SharedRule DefaultDirectoryChangeHandler::CheckSharedOutputs(
    const FileChangeProcessorInterface& processor, const FileChangeRecord& record, bool upToDate,
    const ProcessorPrepared* found, const SourceTimes& source) {
    const bool sharedAhead = found != nullptr && found->sharedKnown;
    std::vector<SharedOutput> lookedUp;
    if (!sharedAhead) {
        processor.AppendSharedOutputs(record.ReportedPath, lookedUp);
    }
    const std::vector<SharedOutput>& shared = sharedAhead ? found->shared : lookedUp;
    const SharedOutput* firstOfMain = nullptr;
    std::set<VLib::String> decided;
    std::vector<const VLib::String*> firstFor;
    for (const SharedOutput& entry : shared) {
        if (!decided.insert(entry.output).second) {
            continue;
        }
        const VLib::String first = SharedOutputs::FirstRival(shared, entry.output);
        if (!(first < entry.owner)) {
            firstFor.push_back(&entry.output);  // this source comes first: the output is its own
            continue;
        }
        ReportLeftOut(entry.owner, first, entry.output);
        if (entry.main && firstOfMain == nullptr) {
            firstOfMain = &*std::find_if(shared.begin(), shared.end(), [&](const SharedOutput& other) {
                return other.output == entry.output && other.rival == first;
            });
        }
    }
    if (firstOfMain != nullptr) {
        if (record.ConvertEvenIfUpToDate &&
            std::find(m_successors.begin(), m_successors.end(), firstOfMain->rivalFile) == m_successors.end()) {
            m_successors.push_back(firstOfMain->rivalFile);
        }
        return SharedRule::kLeftOut;
    }
    // Its outputs are made from it: its rivals for them are left out, also when it has just taken
    // them over or come first.
    for (const VLib::String* output : firstFor) {
        for (const SharedOutput& entry : shared) {
            if (entry.output == *output) {
                ReportLeftOut(entry.rival, entry.owner, entry.output);
            }
        }
    }
    if (!upToDate) {
        return SharedRule::kOwn;
    }
    if (found != nullptr && found->makerKnown) {
        return found->makerUnknown ? SharedRule::kMakerUnknown : SharedRule::kOwn;
    }
    std::vector<VLib::String> rivals = m_caseTwins;
    for (const SharedOutput& entry : shared) {
        if (entry.main) {
            rivals.push_back(entry.rivalFile);
        }
    }
    if (rivals.empty()) {
        return SharedRule::kOwn;
    }
    FileUtils::FileTimes own;
    if (source.read && source.valid) {
        own = source.times;
    } else if (!plat::GetRegularFileTimes(record.ReportedPath, own)) {
        return SharedRule::kMakerUnknown;
    }
    return RivalCarriesTimes(own, rivals, processor.GetDestinationPath(record.ReportedPath), nullptr)
        ? SharedRule::kMakerUnknown
        : SharedRule::kOwn;
}

bool DefaultDirectoryChangeHandler::RivalCarriesTimes(const FileUtils::FileTimes& own,
                                                      const std::vector<VLib::String>& rivals,
                                                      const VLib::String& output,
                                                      std::vector<VLib::String>* foundAsNamed) {
    const bool creationKept = CreationTimesKeptFor(output);
    for (const VLib::String& rival : rivals) {
        FileUtils::FileTimes times;
        plat::NameFound found = plat::NameFound::kOtherwise;
        if (!plat::GetRegularFileTimes(rival, times, &found)) {
            continue;
        }
        if (foundAsNamed != nullptr && found == plat::NameFound::kAsNamed) {
            foundAsNamed->push_back(rival);
        }
        if (times.lastWrite == own.lastWrite && (!creationKept || times.creation == own.creation)) {
            return true;
        }
    }
    return false;
}

void DefaultDirectoryChangeHandler::ReportLeftOut(const VLib::String& leftOut, const VLib::String& madeFrom,
                                                  const VLib::String& output) {
    const OutputMaker& maker = NoteMaker(output, madeFrom);
    const auto [named, first] = m_sharedReported.try_emplace(std::make_pair(leftOut, madeFrom), m_recordSerial);
    // Named before the source the output is made from last changed: what the log said since is
    // of another pair.
    if (first || named->second < maker.since) {
        named->second = m_recordSerial;
        std::cout << VLib::SPrintf(
                         "WARNING: two sources have one output <%s>: it is made from <%s>; <%s> is left out of it\n",
                         ShownInLog(output).c_str(), ShownInLog(madeFrom).c_str(), ShownInLog(leftOut).c_str())
                  << std::flush;
    }
}

std::string DefaultDirectoryChangeHandler::ShownInLog(const VLib::String& path) const {
    if (m_shownAhead != nullptr && m_writeGeneration.load(std::memory_order_acquire) == m_shownAheadGeneration) {
        for (const auto& [named, shown] : *m_shownAhead) {
            if (named == path) {
                return shown;
            }
        }
    }
    return plat::ShownPath(path);
}

DefaultDirectoryChangeHandler::OutputMaker& DefaultDirectoryChangeHandler::NoteMaker(const VLib::String& output,
                                                                                     const VLib::String& madeFrom) {
    OutputMaker& maker = m_outputMakers[SharedOutputs::OutputKey(output)];
    if (maker.source != madeFrom) {
        // An output met for the first time has had no other source as far as the log is concerned.
        const bool metBefore = !maker.source.empty() || maker.since != 0;
        maker.source = madeFrom;
        if (metBefore) {
            maker.since = m_recordSerial;
        }
    }
    return maker;
}

void DefaultDirectoryChangeHandler::NoteMakerGone(const VLib::String& gone) {
    if (m_outputMakers.empty()) {
        return;
    }
    std::vector<FileChangeProcessorInterface*> processors;
    ProcessorsFor(VLib::GetExtension(FileUtils::CStringToLower(gone)), processors);
    for (const FileChangeProcessorInterface* processor : processors) {
        auto it = m_outputMakers.find(SharedOutputs::OutputKey(processor->GetDestinationPath(gone)));
        // The source named is gone (the removed one, or for a layer its array folder): whichever
        // source the output is made from next, the pair is news.
        if (it != m_outputMakers.end() && !it->second.source.empty() && GoneAsNamed(it->second.source)) {
            it->second.source.clear();
            it->second.since = m_recordSerial;
        }
    }
}

void DefaultDirectoryChangeHandler::ReportCaseTwinsLeftOut(
    const FileChangeRecord& record, const std::vector<FileChangeProcessorInterface*>& processors) {
    if (m_caseTwins.empty() || processors.empty()) {
        return;
    }
    const VLib::String output = processors.front()->GetDestinationPath(record.ReportedPath);
    for (const VLib::String& twin : m_caseTwins) {
        ReportLeftOut(twin, record.ReportedPath, output);
    }
}

void DefaultDirectoryChangeHandler::NoteSuccessors(const FileChangeProcessorInterface& processor,
                                                   const FileChangeRecord& removal) {
    // A removal that did nothing (a presentation, or a source that is back) hands nothing over.
    if (removal.Skip || FileUtils::GetReadState(removal.ReportedPath) != FileUtils::ReadState::kGone) {
        return;
    }
    std::vector<SharedOutput> shared;
    processor.AppendSharedOutputs(removal.ReportedPath, shared);
    for (const SharedOutput& entry : shared) {
        // The first of the sources left takes the output over, unless it had it already.
        if (entry.rival == SharedOutputs::FirstRival(shared, entry.output) && entry.owner < entry.rival &&
            std::find(m_successors.begin(), m_successors.end(), entry.rivalFile) == m_successors.end()) {
            m_successors.push_back(entry.rivalFile);
        }
    }
}

void DefaultDirectoryChangeHandler::QueueSuccessors(int& total) {
    for (const VLib::String& path : m_successors) {
        // Every layer of an array folder removed at once names the same successor.
        if (std::any_of(m_pending.begin(), m_pending.end(), [&](const FileChangeRecord& queued) {
                return queued.ConvertEvenIfUpToDate && queued.ReportedPath == path;
            })) {
            continue;
        }
        FileChangeRecord record = MakeRecord(kFileModified, path);
        record.ConvertEvenIfUpToDate = true;
        QueueRecord(std::move(record));
        ++total;
    }
    m_successors.clear();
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
                                                         const std::vector<std::string>* knownSources) {
    m_caseTwins.clear();
    if (record.Action == kFileRemoved) {
        HandOverToCaseTwin(record);
        return true;
    }
    std::vector<std::string> lookedUp;
    if (knownSources == nullptr) {
        lookedUp = SharedOutputs::CaseTwinSources(record.ReportedPath);
    }
    const std::vector<std::string>& sources = knownSources != nullptr ? *knownSources : lookedUp;
    if (sources.size() < 2) {
        return true;
    }
    const size_t sep = record.ReportedPath.rfind('\\');
    const VLib::String folder = sep == VLib::String::npos ? VLib::String() : record.ReportedPath.substr(0, sep + 1);
    const VLib::String chosen = folder + VLib::String(sources.front().data(), sources.front().size());
    if (chosen == record.ReportedPath) {
        for (size_t i = 1; i < sources.size(); ++i) {
            m_caseTwins.push_back(folder + VLib::String(sources[i].data(), sources[i].size()));
        }
        return true;
    }
    std::vector<FileChangeProcessorInterface*> processors;
    ProcessorsFor(record.Extension, processors);
    if (!processors.empty()) {
        ReportLeftOut(record.ReportedPath, chosen, processors.front()->GetDestinationPath(chosen));
    }
    if (record.ConvertEvenIfUpToDate &&
        std::find(m_successors.begin(), m_successors.end(), chosen) == m_successors.end()) {
        // It was to take over from a removed source: the twin converted in its place does.
        m_successors.push_back(chosen);
    }
    if (record.Action == kFileRenamed) {
        // The new name is left out, but the old one is gone all the same.
        record.Action = kFileRemoved;
        record.Path = record.OldPath;
        record.ReportedPath = record.ReportedOldPath;
        record.Extension = VLib::GetExtension(record.Path);
        record.OldPath.clear();
        record.ReportedOldPath.clear();
        HandOverToCaseTwin(record);
        return true;
    }
    return false;
}

std::vector<VLib::String> DefaultDirectoryChangeHandler::CaseTwinsLeft(const VLib::String& gone) {
    if (!GoneAsNamed(gone)) {
        return {};
    }
    return SharedOutputs::CaseTwins(gone);
}

void DefaultDirectoryChangeHandler::HandOverToCaseTwin(FileChangeRecord& record) {
    const std::vector<VLib::String> twins = CaseTwinsLeft(record.ReportedPath);
    if (twins.empty()) {
        return;
    }
    const VLib::String& twin = twins.front();
    const bool madeFromGone = record.ReportedPath < twin;
    record.Action = kFileModified;
    record.ReportedPath = twin;
    record.Path = FileUtils::CStringToLower(twin);
    record.Extension = VLib::GetExtension(record.Path);
    record.ConvertEvenIfUpToDate = record.ConvertEvenIfUpToDate || madeFromGone;
    // It comes first among them: the others in its folder are converted in its place.
    const VLib::String folder = VLib::GetDirectory(twin);
    for (size_t i = 1; i < twins.size(); ++i) {
        if (VLib::GetDirectory(twins[i]) == folder) {
            m_caseTwins.push_back(twins[i]);
        }
    }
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
    m_lastAcceptedNewPath.clear();
    // The source tree may have changed since the last pass.
    SharedOutputs::ForgetFolders();
    // Grows by the sources queued to take over outputs of removed ones (at the end, so that the
    // places of the records queued before stay as the look-ahead counts them).
    int total = static_cast<int>(m_pending.size());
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
        // What a file of the initial scan has beside it in its folder, its folder's listing told.
        const std::vector<std::string>* caseSources =
            prepared != nullptr ? &prepared->caseSources : ListedCaseTwinSources(record);
        m_shownAhead = prepared != nullptr ? &prepared->shown : nullptr;
        m_shownAheadGeneration = m_writeGeneration.load(std::memory_order_acquire);
        m_successors.clear();
        ++m_recordSerial;
        if (record.Action == kFileRemoved) {
            NoteMakerGone(record.ReportedPath);
        } else if (record.Action == kFileRenamed) {
            NoteMakerGone(record.ReportedOldPath);
        }
        if (!ChooseAmongCaseTwins(record, caseSources)) {
            m_pending.pop_front();
            ++counts.processed;
            QueueSuccessors(total);
            continue;
        }
        ProcessorsFor(record.Extension, processors);
        if (record.Action != kFileRemoved) {
            ReportCaseTwinsLeftOut(record, processors);
        }
        const size_t pendingBefore = m_pending.size();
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
        // Once the record is done with (not when it is tried again).
        if (m_pending.size() < pendingBefore) {
            QueueSuccessors(total);
        }
    }

    m_shownAhead = nullptr;
    std::cout << kHandlerDashLine
              << VLib::SPrintf("Processed: %d - Errors: %d / %d files.\n", counts.processed, counts.errors, total)
              << kHandlerDashLine << std::flush;

    if (!presentations.empty()) {
        RunExporterScript(presentations);
    }
}

void DefaultDirectoryChangeHandler::ExecuteCommand(const VLib::String& command,
                                                   const std::vector<VLib::String>& folders) {
    ExecuteExporterScript(command, folders);
}
