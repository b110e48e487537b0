/*
 * Watches directories through one completion port and one worker thread, turning each finished
 * directory read into calls on a change handler. WatchDirectory opens the directory and wraps it
 * in a CDirWatchInfo record that owns the read buffer and a delayed-notification wrapper around
 * the caller's handler. It binds the handle to the port with the record's address as key and hands
 * the record to the worker by posting a start packet. The worker keeps each record's read armed,
 * parses finished reads with CFileNotifyInformation and WalkChangeRecords, and runs the stop
 * handshake. Start and stop callers block on the record's event until the worker answers, and the
 * record list, guarded by m_csDirWatchInfo, marks freed slots with null for reuse.
 */
#include "watch/DirectoryChangeWatcher.h"

#include <cstring>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/ShownPath.h"
#include "vlib/debug.h"
#include "vlib/sys/check.h"

namespace {

// Returned, and left as last error, when the path is missing or is not a directory.
constexpr uint32_t kErrorBadPathName = 161;
// Returned when the worker thread cannot be started.
constexpr uint32_t kErrorThreadStartFailed = 164;
// StartMonitor and UnwatchDirectory never give up waiting for the worker; after each of these
// spans without an answer they log a warning and wait again.
constexpr uint32_t kStartWarningMs = 10000;
constexpr uint32_t kStopWarningMs = 5000;
// The start and stop requests are posted with this byte count.
constexpr uint32_t kRequestPacketBytes = 8;

// Installed as the handlers' unwatch function, so a handler that is destroyed or moves to another
// watcher stops its watches on this watcher.
bool UnwatchThroughWatcher(CDirectoryChangeWatcher* watcher, CDirectoryChangeHandler* handler) {
    return watcher->UnwatchDirectory(handler);
}

}  // namespace

// ---- CFileNotifyInformation --------------------------------------------------------------------

CFileNotifyInformation::CFileNotifyInformation(uint8_t* lpFileNotifyInfoBuffer, uint32_t dwBuffSize)
    : m_pBuffer(lpFileNotifyInfoBuffer), m_dwBufferSize(dwBuffSize) {
    VLIB_CHECK_NAMED(lpFileNotifyInfoBuffer != nullptr, "CFileNotifyInformation::CFileNotifyInformation",
                     "lpFileNotifyInfoBuffer && dwBuffSize", "");
    // The buffer must hold at least one full header to have a current record. A null or too-short
    // buffer leaves none, so GetAction returns 0 and GetNextNotifyInformation returns false.
    const bool holdsRecord = lpFileNotifyInfoBuffer != nullptr && dwBuffSize >= plat::kFileNotifyHeaderSize;
    m_pCurrentRecord = holdsRecord ? reinterpret_cast<plat::FileNotifyRecord*>(lpFileNotifyInfoBuffer) : nullptr;
}

uint32_t CFileNotifyInformation::GetAction() const {
    return m_pCurrentRecord != nullptr ? m_pCurrentRecord->action : 0;
}

bool CFileNotifyInformation::GetNextNotifyInformation() {
    // A next-entry offset of 0 marks the last record of the read.
    if (m_pCurrentRecord == nullptr || m_pCurrentRecord->nextEntryOffset == 0) {
        return false;
    }
    auto* candidate = reinterpret_cast<uint8_t*>(m_pCurrentRecord) + m_pCurrentRecord->nextEntryOffset;
    const auto distance = static_cast<uint64_t>(candidate - m_pBuffer);
    // The next record is taken only if its header ends inside the buffer: a record at offset d
    // needs d plus the header size to be at most the buffer size. On rejection the current record
    // stays as it is.
    if (distance + plat::kFileNotifyHeaderSize > m_dwBufferSize) {
        VLIB_CHECK_NAMED(false, "CFileNotifyInformation::GetNextNotifyInformation",
                         "(DWORD)((BYTE*)m_pCurrentRecord - m_pBuffer) < m_dwBufferSize", "");
        return false;
    }
    m_pCurrentRecord = reinterpret_cast<plat::FileNotifyRecord*>(candidate);
    return true;
}

bool CFileNotifyInformation::CopyCurrentRecordToBeginningOfBuffer(uint32_t& ref_dwSizeOfCurrentRecord) {
    VLIB_CHECK_NAMED(m_pBuffer && m_pCurrentRecord, "CFileNotifyInformation::CopyCurrentRecordToBeginningOfBuffer",
                     "m_pBuffer && m_pCurrentRecord", "");
    if (m_pBuffer == nullptr || m_pCurrentRecord == nullptr) {
        return false;
    }
    // The record's true length is its header plus its name bytes, and all of it must lie inside
    // the buffer.
    const uint32_t size = plat::kFileNotifyHeaderSize + m_pCurrentRecord->nameLength;
    const auto start = static_cast<uint64_t>(reinterpret_cast<uint8_t*>(m_pCurrentRecord) - m_pBuffer);
    if (start + size > m_dwBufferSize) {
        VLIB_CHECK_NAMED(false, "CFileNotifyInformation::CopyCurrentRecordToBeginningOfBuffer",
                         "(uintptr_t)((LPBYTE)m_pCurrentRecord + ref_dwSizeOfCurrentRecord) <= m_dwBufferSize", "");
        return false;
    }
    // Hands back the aligned size rather than the raw size, so the caller's next read begins at an
    // aligned offset just after the copied record.
    ref_dwSizeOfCurrentRecord = plat::AlignFileNotifySize(size);
    // A record already at offset 0 stays in place; any other is moved down, and memmove is needed
    // because a long record may overlap its new place.
    if (start != 0) {
        std::memmove(m_pBuffer, m_pCurrentRecord, size);  // may overlap a record that starts early
        m_pCurrentRecord = reinterpret_cast<plat::FileNotifyRecord*>(m_pBuffer);
    }
    // Cut off from the records that followed it, so the buffer holds this record alone until the
    // next read is linked to it.
    m_pCurrentRecord->nextEntryOffset = 0;
    return true;
}

VLib::String CFileNotifyInformation::GetFileName() const {
    if (m_pCurrentRecord == nullptr) {
        return VLib::String();
    }
    return VLib::String(m_pCurrentRecord->name, m_pCurrentRecord->nameLength);
}

VLib::String CFileNotifyInformation::GetFileNameWithPath(const VLib::String& strDirectoryName) const {
    VLib::String path = strDirectoryName;
    // Adds a backslash only when the directory lacks one: "dir" and "a.txt" give "dir\a.txt", and
    // "dir\" gives the same result without a doubled separator.
    if (path.empty() || path.back() != '\\') {
        path += '\\';
    }
    path += GetFileName();
    return path;
}

void WalkChangeRecords(CFileNotifyInformation& notify_info, const VLib::String& strDirectoryName,
                       CDirectoryChangeHandler& handler, bool startsWithCarriedRecord,
                       uint32_t& ref_dwReadBuffer_Offset) {
    // Starts by clearing the carry offset, so the next read uses the whole buffer unless an
    // unpaired rename is kept below.
    ref_dwReadBuffer_Offset = 0;
    if (!notify_info.HasRecord()) {
        return;
    }
    bool first = true;
    // Used only to check that a new-name record follows an old-name one.
    uint32_t dwLastAction = 0;
    for (;;) {
        const uint32_t action = notify_info.GetAction();
        bool advance = true;
        switch (action) {
            case plat::kFileActionAdded:
                handler.On_FileAdded(notify_info.GetFileNameWithPath(strDirectoryName));
                break;
            case plat::kFileActionRemoved:
                handler.On_FileRemoved(notify_info.GetFileNameWithPath(strDirectoryName));
                break;
            case plat::kFileActionModified:
                handler.On_FileModified(notify_info.GetFileNameWithPath(strDirectoryName));
                break;
            case plat::kFileActionRenamedOldName: {
                const VLib::String oldName = notify_info.GetFileNameWithPath(strDirectoryName);
                // True only for the first record of a walk that began with the record kept from
                // the previous read.
                const bool carried = first && startsWithCarriedRecord;
                // Looks ahead for the partner record. When it is the new name, the pair is
                // reported once, and the loop's normal advance then steps past the new-name
                // record.
                if (notify_info.GetNextNotifyInformation()) {
                    if (notify_info.GetAction() == plat::kFileActionRenamedNewName) {
                        handler.On_FileNameChanged(oldName, notify_info.GetFileNameWithPath(strDirectoryName));
                    } else {
                        // Not its new name: the old name is gone, and this record stands on its own.
                        handler.On_FileRemoved(oldName);
                        // The current record is now the unmatched one, so the loop dispatches it
                        // again without advancing.
                        advance = false;
                    }
                } else if (carried) {
                    // A kept record already had one more read in which to find its partner; the
                    // read that followed brought no record after it, so it is not carried a second
                    // time.
                    handler.On_FileRemoved(oldName);  // its new name never came
                } else {
                    // The old name ends this read. It is copied to the buffer start and the walk
                    // stops, with the offset set to its aligned size, so the next read lands right
                    // after it and can supply the new name.
                    const bool copied = notify_info.CopyCurrentRecordToBeginningOfBuffer(ref_dwReadBuffer_Offset);
                    VLIB_CHECK_NAMED(copied, "CDirectoryChangeWatcher::ProcessChangeNotifications",
                                     "notify_info.CopyCurrentRecordToBeginningOfBuffer( ref_dwReadBuffer_Offset )", "");
                    // If the record cannot be kept, it is reported as removed and nothing is
                    // carried.
                    if (!copied) {
                        handler.On_FileRemoved(oldName);
                        ref_dwReadBuffer_Offset = 0;
                    }
                    return;
                }
                break;
            }
            case plat::kFileActionRenamedNewName:
                // A new name reached here has no old name consumed before it; the check and the
                // log make it visible, and it is otherwise dropped.
                VLIB_CHECK_NAMED(dwLastAction == plat::kFileActionRenamedOldName,
                                 "CDirectoryChangeWatcher::ProcessChangeNotifications", "dwLastAction == 0x00000004",
                                 "");
                Debug::Error(
                    "CDirectoryChangeWatcher::ProcessChangeNotifications() -- unknown FILE_ACTION_ value! : %d\n",
                    static_cast<int>(action));
                break;
            default:
                Debug::Error(
                    "CDirectoryChangeWatcher::ProcessChangeNotifications() -- unknown FILE_ACTION_ value! : %d\n",
                    static_cast<int>(action));
                break;
        }
        first = false;
        // When the current record was not consumed, the old name just handled is kept as the last
        // action.
        dwLastAction = advance ? notify_info.GetAction() : plat::kFileActionRenamedOldName;
        // The walk ends at the last record in the buffer.
        if (advance && !notify_info.GetNextNotifyInformation()) {
            break;
        }
    }
}

// ---- CDirWatchInfo -----------------------------------------------------------------------------

CDirectoryChangeWatcher::CDirWatchInfo::CDirWatchInfo(std::unique_ptr<plat::DirectoryHandle> hDir,
                                                      const VLib::String& strDirectoryName,
                                                      CDirectoryChangeHandler* pChangeHandler, uint32_t dwChangeFilter,
                                                      bool bWatchSubtree, const char* szIncludeFilter,
                                                      const char* szExcludeFilter, uint32_t dwFilterFlags)
    : m_pChangeHandler(nullptr),
      m_hDir(std::move(hDir)),
      m_dwChangeFilter(dwChangeFilter),
      m_bWatchSubDir(bWatchSubtree),
      m_strDirName(strDirectoryName) {
    VLIB_CHECK_NAMED(m_hDir != nullptr && !strDirectoryName.empty(), "CDirWatchInfo::CDirWatchInfo",
                     "hDir != ((HANDLE)(LONG_PTR)-1) && !strDirectoryName.IsEmpty()", "");
    // The record talks only to a delayed wrapper built with the include and exclude filters and
    // the watcher's filter flags; the caller's handler sits inside it.
    m_pChangeHandler =
        new CDelayedDirectoryChangeHandler(pChangeHandler, szIncludeFilter, szExcludeFilter, dwFilterFlags);
    m_pChangeHandler->SetPartialBasePath(strDirectoryName);
    // Takes a reference on the caller's handler that DeleteSelf gives back, so the handler lives
    // at least as long as the record.
    if (pChangeHandler != nullptr) {
        pChangeHandler->AddRef();
    }
    std::memset(m_Buffer, 0, sizeof m_Buffer);
}

CDirectoryChangeWatcher::CDirWatchInfo::~CDirWatchInfo() = default;

CDirectoryChangeHandler* CDirectoryChangeWatcher::CDirWatchInfo::GetRealChangeHandler() const {
    VLIB_CHECK_NAMED(m_pChangeHandler != nullptr, "CDirWatchInfo::GetRealChangeHandler", "m_pChangeHandler", "");
    // Yields the caller's handler rather than the wrapper, which is what handler-keyed lookups
    // compare.
    return m_pChangeHandler != nullptr ? m_pChangeHandler->GetRealChangeHandler() : nullptr;
}

uint32_t CDirectoryChangeWatcher::CDirWatchInfo::StartMonitor(plat::CompletionPort* hCompPort) {
    VLIB_CHECK_NAMED(hCompPort != nullptr, "CDirWatchInfo::StartMonitor", "hCompPort", "");
    // The state is set under the property lock before posting, so the worker finds the start
    // request when it takes this packet, whose key is the record itself.
    LockProperties();
    m_RunningState = RUNNING_STATE_START_MONITORING;
    hCompPort->Post(kRequestPacketBytes, reinterpret_cast<uintptr_t>(this), &m_Overlapped);
    UnlockProperties();
    // Blocks until the worker has tried to arm the first read; the worker sets the event on
    // success and on failure.
    while (!m_StartStopEvent.WaitFor(kStartWarningMs)) {
        Debug::Error("WARNING! Possible lockup detected. FILE: %s Line: %d\n", __FILE__, __LINE__);
    }
    // Reset so the same event can signal the later stop handshake.
    m_StartStopEvent.Reset();
    // 0 when the read was armed, otherwise the error the worker recorded.
    return m_dwReadDirError;
}

bool CDirectoryChangeWatcher::CDirWatchInfo::SignalShutdown(plat::CompletionPort* hCompPort) {
    VLIB_CHECK_NAMED(hCompPort != nullptr, "CDirWatchInfo::SignalShutdown", "hCompPort", "");
    LockProperties();
    m_RunningState = RUNNING_STATE_STOP;
    // The worker answers this packet by closing the handle and running the aborted-read step
    // handled in MonitorDirectoryChanges.
    const bool posted = hCompPort->Post(kRequestPacketBytes, reinterpret_cast<uintptr_t>(this), &m_Overlapped);
    if (!posted) {
        Debug::Error("PostQueuedCompletionStatus() failed! GetLastError(): %d\n",
                     static_cast<int>(plat::GetLastError()));
    }
    UnlockProperties();
    return posted;
}

bool CDirectoryChangeWatcher::CDirWatchInfo::UnwatchDirectory(plat::CompletionPort* hCompPort) {
    VLIB_CHECK_NAMED(hCompPort != nullptr, "CDirWatchInfo::UnwatchDirectory", "hCompPort", "");
    // If the request cannot be posted, nothing would wake the wait below, so it returns at once.
    if (!SignalShutdown(hCompPort)) {
        return false;
    }
    // Waits for the worker to see the aborted read after closing the handle; only then may the
    // caller free the record.
    while (!m_StartStopEvent.WaitFor(kStopWarningMs)) {
        Debug::Error("WARNING: Possible Deadlock detected! ThreadID: %d File: %s Line: %d\n",
                     static_cast<int>(plat::GetCurrentThreadId()), __FILE__, __LINE__);
    }
    m_StartStopEvent.Reset();
    return true;
}

void CDirectoryChangeWatcher::CDirWatchInfo::DeleteSelf(CDirectoryChangeWatcher* pWatcher) {
    CDirectoryChangeHandler* real = GetRealChangeHandler();
    VLIB_CHECK_NAMED(real != nullptr, "CDirWatchInfo::DeleteSelf", "GetRealChangeHandler()", "");
    // A null watcher comes from WatchDirectory's failure paths, where the handler was never
    // linked, so no watch count is given back. The count is given back before the Release below,
    // which may delete the handler.
    if (pWatcher != nullptr && real != nullptr) {
        pWatcher->ReleaseReferenceToWatcher(real);
    }
    // Takes the caller's handler out of the wrapper and drops the reference taken in the
    // constructor.
    real = m_pChangeHandler->DetachRealHandler();
    if (real != nullptr) {
        real->Release();
    } else {
        VLIB_CHECK_NAMED(false, "CDirWatchInfo::DeleteSelf", "0", "");
    }
    // Closes the handle before the wrapper goes, and the record frees itself last; the caller must
    // not use it afterwards.
    m_hDir.reset();
    delete m_pChangeHandler;  // the last wrapper ends the delayed-notification thread
    m_pChangeHandler = nullptr;
    delete this;
}

// ---- CDirectoryChangeWatcher -------------------------------------------------------------------

CDirectoryChangeWatcher::CDirectoryChangeWatcher(uint32_t dwFilterFlags)
    : m_dwFilterFlags(dwFilterFlags == 0 ? FILTERS_DEFAULT : dwFilterFlags) {
    // Every watcher installs the same function, which calls whichever watcher the handler passes,
    // so each handler reaches the watcher it is linked to.
    SetUnwatchHandlerFunction(&UnwatchThroughWatcher);
}

CDirectoryChangeWatcher::~CDirectoryChangeWatcher() {
    // Stops every watch and joins the worker before the port is dropped.
    UnwatchAllDirectories();
    m_hCompPort.reset();
}

uint32_t CDirectoryChangeWatcher::SetFilterFlags(uint32_t dwFilterFlags) {
    const uint32_t old = m_dwFilterFlags;
    // A value of 0 selects FILTERS_DEFAULT. The flags are copied into each record when it is
    // built, so only later WatchDirectory calls see the change.
    m_dwFilterFlags = dwFilterFlags == 0 ? FILTERS_DEFAULT : dwFilterFlags;
    return old;
}

uint32_t CDirectoryChangeWatcher::WatchDirectory(const VLib::String& strDirToWatch, uint32_t dwChangesToWatchFor,
                                                 CDirectoryChangeHandler* pChangeHandler, bool bWatchSubDirs,
                                                 const char* szIncludeFilter, const char* szExcludeFilter) {
    // Every result, 0 included, is also left as the platform's last error.
    auto finish = [](uint32_t result) {
        plat::SetLastError(result);
        return result;
    };
    VLIB_CHECK_NAMED(dwChangesToWatchFor != 0, "CDirectoryChangeWatcher::WatchDirectory", "dwChangesToWatchFor != 0",
                     "");
    // The check above flags only a zero change mask; these empty or null inputs are rejected with
    // an invalid-parameter result.
    if (strDirToWatch.empty() || dwChangesToWatchFor == 0 || pChangeHandler == nullptr) {
        Debug::Error("ERROR: You've passed invalid parameters to CDirectoryChangeWatcher::WatchDirectory()\n");
        return finish(plat::kErrorInvalidParameter);
    }
    const uint32_t attributes = plat::GetFileAttributes(strDirToWatch);
    // Rejects both an unreadable attribute result and a path without the directory attribute bit.
    if (attributes == plat::kInvalidFileAttributes || !(attributes & plat::kFileAttributeDirectory)) {
        Debug::Error("ERROR: CDirectoryChangeWatcher::WatchDirectory() -- %s is not a directory!\n",
                     plat::ShownPath(strDirToWatch).c_str());
        return finish(kErrorBadPathName);
    }
    // Watching a directory again replaces its watch: the old one is stopped before the new one is
    // opened, even if it used another handler.
    if (IsWatchingDirectory(strDirToWatch)) {
        const bool stopped = UnwatchDirectory(strDirToWatch);
        VLIB_CHECK_NAMED(stopped, "CDirectoryChangeWatcher::WatchDirectory", "UnwatchDirectory( strDirToWatch )", "");
    }
    // Linux needs no privileges for watching; every folder the user can list can be watched.

    std::vector<std::string> diagnostics;
    std::unique_ptr<plat::DirectoryHandle> hDir = plat::DirectoryHandle::Open(strDirToWatch, diagnostics);
    // The error is read right after the open and before the diagnostics are forwarded, so the
    // forwarding cannot change it.
    const uint32_t openError = plat::GetLastError();
    for (const std::string& line : diagnostics) {
        On_WatcherWarning(line);
    }
    if (!hDir) {
        Debug::Error("CDirectoryChangeWatcher::WatchDirectory() -- Couldn't open directory for monitoring. %d\n",
                     static_cast<int>(openError));
        return finish(openError);
    }

    auto* pDirInfo = new CDirWatchInfo(std::move(hDir), strDirToWatch, pChangeHandler, dwChangesToWatchFor,
                                       bWatchSubDirs, szIncludeFilter, szExcludeFilter, m_dwFilterFlags);

    // The port is made on first use and then shared by all records.
    if (!m_hCompPort) {
        m_hCompPort = std::make_unique<plat::CompletionPort>();
    }
    // Binding uses the record's address as the completion key, which is how the worker finds the
    // record for each packet.
    if (!m_hCompPort->Valid() || !pDirInfo->m_hDir->Bind(*m_hCompPort, reinterpret_cast<uintptr_t>(pDirInfo))) {
        const uint32_t error = plat::GetLastError();
        Debug::Error("ERROR -- Unable to create I/O Completion port! GetLastError(): %d File: %s Line: %d",
                     static_cast<int>(error), __FILE__, __LINE__);
        // A valid port stays, since other watches may use it; only a broken one is dropped, so
        // that the next call makes a fresh one.
        if (!m_hCompPort->Valid()) {
            m_hCompPort.reset();
        }
        // The record was never listed nor linked to the handler, so it is freed without a watcher.
        pDirInfo->DeleteSelf(nullptr);
        return finish(error);
    }

    // One worker thread serves all directories; it is started on the first successful bind and
    // runs until UnwatchAllDirectories.
    if (!m_hThread.joinable()) {
        try {
            m_hThread = std::thread(&CDirectoryChangeWatcher::MonitorDirectoryChanges, this);
        } catch (...) {
            Debug::Error("CDirectoryChangeWatcher::WatchDirectory()-- AfxBeginThread failed!\n");
            pDirInfo->DeleteSelf(nullptr);
            return kErrorThreadStartFailed;
        }
    }

    // Blocks until the worker has armed, or failed to arm, the first read for this directory.
    const uint32_t readError = pDirInfo->StartMonitor(m_hCompPort.get());
    if (readError != 0) {
        Debug::Error("Unable to watch directory: %s -- GetLastError(): %d\n", plat::ShownPath(strDirToWatch).c_str(),
                     static_cast<int>(readError));
        pDirInfo->DeleteSelf(nullptr);
        return finish(readError);
    }

    // The handler is linked and the record listed only after the read is running, so the failures
    // above need to undo neither.
    pChangeHandler->ReferencesWatcher(this);
    const bool added = AddToWatchInfo(pDirInfo);
    VLIB_CHECK_NAMED(added, "CDirectoryChangeWatcher::WatchDirectory", "AddToWatchInfo( pDirInfo )", "");
    return finish(0);
}

// Matches by directory name only.
bool CDirectoryChangeWatcher::IsWatchingDirectory(const VLib::String& strDirName) const {
    int index = -1;
    return GetDirWatchInfo(strDirName, index) != nullptr;
}

int CDirectoryChangeWatcher::NumWatchedDirectories() const {
    VLib::ScopedLock lock(m_csDirWatchInfo);
    int count = 0;
    for (const CDirWatchInfo* info : m_DirectoriesToWatch) {
        // Stopped watches leave null slots, which are not counted.
        count += info != nullptr ? 1 : 0;
    }
    return count;
}

CDirectoryChangeWatcher::CDirWatchInfo* CDirectoryChangeWatcher::GetDirWatchInfo(const VLib::String& strDirName,
                                                                                 int& ref_nIdx) const {
    VLib::ScopedLock lock(m_csDirWatchInfo);
    for (size_t i = 0; i < m_DirectoriesToWatch.size(); ++i) {
        CDirWatchInfo* info = m_DirectoriesToWatch[i];
        // The first listed record whose name matches by plat::EqualsFolded wins; on a miss the
        // index is -1.
        if (info != nullptr && plat::EqualsFolded(info->m_strDirName, strDirName)) {
            ref_nIdx = static_cast<int>(i);
            return info;
        }
    }
    ref_nIdx = -1;
    return nullptr;
}

CDirectoryChangeWatcher::CDirWatchInfo* CDirectoryChangeWatcher::GetDirWatchInfo(CDirWatchInfo* pWatchInfo,
                                                                                 int& ref_nIdx) const {
    VLIB_CHECK_NAMED(pWatchInfo != nullptr, "CDirectoryChangeWatcher::GetDirWatchInfo", "pWatchInfo != 0", "");
    VLib::ScopedLock lock(m_csDirWatchInfo);
    for (size_t i = 0; i < m_DirectoriesToWatch.size(); ++i) {
        // Matches by address, so the worker can tell whether a caller has already taken the record
        // out.
        if (pWatchInfo != nullptr && m_DirectoriesToWatch[i] == pWatchInfo) {
            ref_nIdx = static_cast<int>(i);
            return pWatchInfo;
        }
    }
    ref_nIdx = -1;
    return nullptr;
}

CDirectoryChangeWatcher::CDirWatchInfo* CDirectoryChangeWatcher::GetDirWatchInfo(
    CDirectoryChangeHandler* pChangeHandler, int& ref_nIdx) const {
    VLIB_CHECK_NAMED(pChangeHandler != nullptr, "CDirectoryChangeWatcher::GetDirWatchInfo", "pChangeHandler != 0", "");
    VLib::ScopedLock lock(m_csDirWatchInfo);
    for (size_t i = 0; i < m_DirectoriesToWatch.size(); ++i) {
        CDirWatchInfo* info = m_DirectoriesToWatch[i];
        // One handler may serve several directories. This returns the first, and callers that want
        // all of them repeat the search.
        if (info != nullptr && pChangeHandler != nullptr && info->GetRealChangeHandler() == pChangeHandler) {
            ref_nIdx = static_cast<int>(i);
            return info;
        }
    }
    ref_nIdx = -1;
    return nullptr;
}

bool CDirectoryChangeWatcher::AddToWatchInfo(CDirWatchInfo* pWatchInfo) {
    VLib::ScopedLock lock(m_csDirWatchInfo);
    // Reuses the first free slot before growing the list, so it always succeeds.
    for (CDirWatchInfo*& entry : m_DirectoriesToWatch) {
        if (entry == nullptr) {
            entry = pWatchInfo;
            return true;
        }
    }
    m_DirectoriesToWatch.push_back(pWatchInfo);
    return true;
}

long CDirectoryChangeWatcher::ReleaseReferenceToWatcher(CDirectoryChangeHandler* pChangeHandler) {
    VLIB_CHECK_NAMED(pChangeHandler != nullptr, "CDirectoryChangeWatcher::ReleaseReferenceToWatcher", "pChangeHandler",
                     "");
    // Gives back one watch count on the handler for this watcher.
    return pChangeHandler != nullptr ? pChangeHandler->ReleaseReferenceToWatcher(this) : 0;
}

void CDirectoryChangeWatcher::StopAndRelease(CDirWatchInfo* pWatchInfo) {
    // The record must already be out of the list. The stop handshake runs first, so the worker is
    // done with the record before it is freed.
    const bool stopped = pWatchInfo->UnwatchDirectory(m_hCompPort.get());
    VLIB_CHECK_NAMED(stopped, "CDirectoryChangeWatcher::UnwatchDirectory", "pDirInfo->UnwatchDirectory( m_hCompPort )",
                     "");
    pWatchInfo->DeleteSelf(this);
}

template <typename Key>
CDirectoryChangeWatcher::CDirWatchInfo* CDirectoryChangeWatcher::TakeOutDirWatchInfo(const Key& key) {
    // Finding and clearing the slot under one lock means each record is taken out by one party
    // only, either a caller or the worker's error path.
    VLib::ScopedLock lock(m_csDirWatchInfo);
    int index = -1;
    CDirWatchInfo* info = GetDirWatchInfo(key, index);
    if (info != nullptr) {
        m_DirectoriesToWatch[static_cast<size_t>(index)] = nullptr;
    }
    return info;
}

// A record is taken out of the list under the lock and stopped after it is left: the watcher
// thread may need the lock to release a record whose read failed, and must not wait for a caller
// that waits for the watcher thread.
bool CDirectoryChangeWatcher::UnwatchDirectory(const VLib::String& strDirToStopWatching) {
    // Without a worker thread there is no watch to stop.
    if (!m_hThread.joinable()) {
        return false;
    }
    VLIB_CHECK_NAMED(!strDirToStopWatching.empty(), "CDirectoryChangeWatcher::UnwatchDirectory",
                     "!strDirToStopWatching.IsEmpty()", "");
    CDirWatchInfo* info = TakeOutDirWatchInfo(strDirToStopWatching);
    if (info == nullptr) {
        return false;
    }
    StopAndRelease(info);
    return true;
}

bool CDirectoryChangeWatcher::UnwatchDirectory(CDirectoryChangeHandler* pChangeHandler) {
    VLIB_CHECK_NAMED(pChangeHandler != nullptr, "CDirectoryChangeWatcher::UnwatchDirectory", "pChangeHandler", "");
    if (pChangeHandler == nullptr) {
        return false;
    }
    bool any = false;
    // Repeats until no listed record uses the handler, and returns whether any watch was stopped.
    for (;;) {
        CDirWatchInfo* info = TakeOutDirWatchInfo(pChangeHandler);
        if (info == nullptr) {
            return any;
        }
        StopAndRelease(info);
        any = true;
    }
}

bool CDirectoryChangeWatcher::UnwatchAllDirectories() {
    // Returns false when the worker never started, which also means nothing was watched.
    if (!m_hThread.joinable()) {
        return false;
    }
    VLIB_CHECK_NAMED(m_hCompPort != nullptr, "CDirectoryChangeWatcher::UnwatchAllDirectories", "m_hCompPort != 0", "");
    // The list is emptied under the lock, but the records are stopped after it is left, for the
    // reason given before UnwatchDirectory.
    std::vector<CDirWatchInfo*> records;
    {
        VLib::ScopedLock lock(m_csDirWatchInfo);
        for (CDirWatchInfo* info : m_DirectoriesToWatch) {
            if (info != nullptr) {
                records.push_back(info);
            }
        }
        m_DirectoriesToWatch.clear();
    }
    for (CDirWatchInfo* info : records) {
        StopAndRelease(info);
    }
    m_hCompPort->Post(0, 0, nullptr);  // a packet without a record ends the watcher thread
    // Joined before the port is reset, since the worker is still taking packets from it until the
    // end packet.
    m_hThread.join();
    m_dwThreadID = 0;
    m_hCompPort.reset();
    return true;
}

bool CDirectoryChangeWatcher::UnwatchDirectoryBecauseOfError(CDirWatchInfo* pWatchInfo) {
    VLIB_CHECK_NAMED(pWatchInfo != nullptr, "CDirectoryChangeWatcher::UnwatchDirectoryBecauseOfError", "pWatchInfo",
                     "");
    // Runs only on the worker thread, from the failed re-read of a normal packet.
    VLIB_CHECK_NAMED(m_dwThreadID == plat::GetCurrentThreadId(),
                     "CDirectoryChangeWatcher::UnwatchDirectoryBecauseOfError", "m_dwThreadID == GetCurrentThreadId()",
                     "");
    {
        VLib::ScopedLock lock(m_csDirWatchInfo);
        int index = -1;
        if (GetDirWatchInfo(pWatchInfo, index) == nullptr) {
            return false;  // a caller is stopping it right now and releases it
        }
        m_DirectoriesToWatch[static_cast<size_t>(index)] = nullptr;
    }
    // The error notice is delivered before the handler is detached from the record.
    pWatchInfo->GetChangeHandler()->WaitForQueuedNotifications();
    // Frees the record and gives back its handler references; the worker must not touch pWatchInfo
    // after this.
    pWatchInfo->DeleteSelf(this);
    return true;
}

// Default sink for watcher warnings; it only logs.
void CDirectoryChangeWatcher::On_WatcherWarning(const std::string& line) { Debug::Error("%s", line.c_str()); }

void CDirectoryChangeWatcher::PrintDiagnostics(CDirWatchInfo* pdi) {
    if (pdi->m_hDir) {
        // Drains the diagnostics the directory handle has gathered since the last call, if the
        // handle is still present.
        for (const std::string& line : pdi->m_hDir->TakeDiagnostics()) {
            On_WatcherWarning(line);
        }
    }
}

void CDirectoryChangeWatcher::ProcessChangeNotifications(CFileNotifyInformation& notify_info, CDirWatchInfo* pdi,
                                                         bool startsWithCarriedRecord,
                                                         uint32_t& ref_dwReadBuffer_Offset) {
    // Only the worker thread walks a record's buffer.
    VLIB_CHECK_NAMED(m_dwThreadID == plat::GetCurrentThreadId(), "CDirectoryChangeWatcher::ProcessChangeNotifications",
                     "m_dwThreadID == GetCurrentThreadId()", "");
    // Cleared first, so every early return leaves nothing carried.
    ref_dwReadBuffer_Offset = 0;
    if (pdi == nullptr) {
        Debug::Error("Invalid arguments to CDirectoryChangeWatcher::ProcessChangeNotifications() -- pdi is invalid!\n");
        Debug::Error("File: %s Line: %d", __FILE__, __LINE__);
        return;
    }
    CDelayedDirectoryChangeHandler* pChangeHandler = pdi->GetChangeHandler();
    if (pChangeHandler == nullptr) {
        Debug::Error(
            "CDirectoryChangeWatcher::ProcessChangeNotifications() Unable to continue, "
            "pdi->GetChangeHandler() returned NULL!\n");
        Debug::Error("File: %s  Line: %d\n", __FILE__, __LINE__);
        return;
    }
    // Names in the callbacks are joined to the record's directory.
    WalkChangeRecords(notify_info, pdi->m_strDirName, *pChangeHandler, startsWithCarriedRecord,
                      ref_dwReadBuffer_Offset);
}

void CDirectoryChangeWatcher::MonitorDirectoryChanges() {
    // Recorded for the checks that some methods run only on this thread.
    m_dwThreadID = plat::GetCurrentThreadId();
    On_WatcherThreadStart();
    for (;;) {
        plat::CompletionPacket packet;
        m_hCompPort->Get(packet);
        // A packet with key 0 is the end request from UnwatchAllDirectories; every other key is a
        // record's address.
        if (packet.key == 0) {
            break;
        }
        auto* pdi = reinterpret_cast<CDirWatchInfo*>(packet.key);
        // Only the state is read under the property lock, the same lock StartMonitor and
        // SignalShutdown hold while setting it.
        pdi->LockProperties();
        const CDirWatchInfo::RunningState state = pdi->m_RunningState;
        pdi->UnlockProperties();
        VLIB_CHECK_NAMED(pdi->GetChangeHandler() != nullptr, "CDirectoryChangeWatcher::MonitorDirectoryChanges",
                         "pdi->GetChangeHandler()", "");

        switch (state) {
            case CDirWatchInfo::RUNNING_STATE_START_MONITORING:
                // A fresh watch has nothing carried, so the read starts at the beginning of the
                // buffer.
                pdi->m_dwReadOffset = 0;
                if (pdi->m_hDir->ReadChanges(pdi->m_Buffer, kReadBufferSize, pdi->m_bWatchSubDir, pdi->m_dwChangeFilter,
                                             &pdi->m_Overlapped)) {
                    pdi->m_RunningState = CDirWatchInfo::RUNNING_STATE_NORMAL;
                    pdi->m_dwReadDirError = 0;
                    pdi->GetChangeHandler()->On_WatchStarted(0, pdi->m_strDirName);
                } else {
                    pdi->m_dwReadDirError = plat::GetLastError();
                    pdi->GetChangeHandler()->On_WatchStarted(pdi->m_dwReadDirError, pdi->m_strDirName);
                }
                // Set on success and on failure alike, waking StartMonitor, which then returns
                // m_dwReadDirError.
                pdi->m_StartStopEvent.Set();
                break;

            case CDirWatchInfo::RUNNING_STATE_STOP:
                // With the handle already closed there is no read to abort, so the stopper is
                // released at once.
                if (!pdi->m_hDir->IsOpen()) {
                    pdi->m_StartStopEvent.Set();
                } else {
                    // The record may be released as soon as its last packet is taken: that is the
                    // aborted read, or, with no read armed, the one posted here.
                    const bool abortPosted = pdi->m_hDir->Close();
                    // The next packet for this record, the aborted read, is handled in the second
                    // stop step.
                    pdi->m_RunningState = CDirWatchInfo::RUNNING_STATE_STOP_STEP2;
                    pdi->GetChangeHandler()->On_WatchStopped(pdi->m_strDirName);
                    if (!abortPosted) {
                        // When the close yields no aborted read, one is posted with the aborted
                        // error so the second step still runs.
                        m_hCompPort->Post(0, packet.key, &pdi->m_Overlapped, plat::kErrorOperationAborted);
                    }
                }
                break;

            case CDirWatchInfo::RUNNING_STATE_STOP_STEP2:
                if (!pdi->m_hDir->IsOpen()) {
                    // Only the aborted-read packet completes the stop; other packets that arrive
                    // after the close are ignored.
                    if (packet.error == plat::kErrorOperationAborted) {
                        pdi->m_StartStopEvent.Set();
                    }
                } else {
                    // A handle still open is closed here, and the aborted read it yields comes
                    // back to this step.
                    pdi->m_hDir->Close();
                }
                break;

            case CDirWatchInfo::RUNNING_STATE_NORMAL: {
                PrintDiagnostics(pdi);
                pdi->GetChangeHandler()->SetChangedDirectoryName(pdi->m_strDirName);
                // Bytes of an unpaired old-name record kept at the buffer start from the last
                // read; the new read was armed just after it.
                const uint32_t carried = pdi->m_dwReadOffset;
                if (carried != 0) {
                    // Link the carried record to the first record of this read, if there is one.
                    reinterpret_cast<plat::FileNotifyRecord*>(pdi->m_Buffer)->nextEntryOffset =
                        packet.bytes != 0 ? carried : 0;
                }
                // The walk sees the carried record and the new data as one buffer. For example, a
                // kept record of aligned size 24 and a read of 40 bytes give 64 bytes, with the
                // kept record's next offset of 24 leading to the first new record.
                CFileNotifyInformation notify_info(pdi->m_Buffer, carried + packet.bytes);
                uint32_t offset = 0;
                // A non-zero carry tells the walk that its first record is the kept one, which
                // gets no further chance to find its new name.
                ProcessChangeNotifications(notify_info, pdi, carried != 0, offset);
                pdi->m_dwReadOffset = offset;
                // The next read is armed behind any record kept by this walk, using the space left
                // after it.
                if (pdi->m_hDir->ReadChanges(pdi->m_Buffer + offset, kReadBufferSize - offset, pdi->m_bWatchSubDir,
                                             pdi->m_dwChangeFilter, &pdi->m_Overlapped)) {
                    pdi->m_dwReadDirError = 0;
                } else {
                    Debug::Error(
                        "WARNING: ReadDirectoryChangesW has failed during normal operations...failed on "
                        "directory: %s\n",
                        plat::ShownPath(pdi->m_strDirName).c_str());
                    const uint32_t error = plat::GetLastError();
                    pdi->m_dwReadDirError = error;
                    // The directory name is copied because the record is freed inside
                    // UnwatchDirectoryBecauseOfError.
                    const VLib::String directory = pdi->m_strDirName;
                    pdi->GetChangeHandler()->On_ReadDirectoryChangesError(error, directory);
                    // The end-by-error notice is sent only when this thread removed the record; if
                    // a caller had already taken it out, that caller finishes the stop.
                    if (UnwatchDirectoryBecauseOfError(pdi)) {
                        On_WatchEndedByError(directory, error);
                    }
                }
                break;
            }

            default:
                // Logs a packet whose record is in none of the handled states.
                Debug::Error("MonitorDirectoryChanges() -- how did I get here?\n");
                break;
        }
    }
    On_WatcherThreadEnd();
}
