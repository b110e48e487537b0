#pragma once
// The directory watcher: tells a change handler about every file added, removed, modified or
// given a new name below a watched folder. Each watched folder has a watch record with a change
// read bound to one completion port, served by one watcher thread. The watcher thread never runs
// the caller's handler: each record wraps it in a CDelayedDirectoryChangeHandler, which posts
// every change to the delayed-notification thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "watch/DelayedDirectoryChangeHandler.h"
#include "watch/DirectoryChangeHandler.h"
#include "platform/CompletionPort.h"
#include "platform/DirectoryWatch.h"
#include "vlib/sys/event.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"

/// Size of each watch record's read buffer.
inline constexpr uint32_t kReadBufferSize = 4096;

/// Walks the change records of one read buffer.
class CFileNotifyInformation {
public:
    /// bufferSize is the part of the buffer that holds records; 0 means no record at all.
    CFileNotifyInformation(uint8_t* lpFileNotifyInfoBuffer, uint32_t dwBuffSize);

    /// The current record's action; 0 without a record.
    uint32_t GetAction() const;
    /// Moves to the next record; false (staying) when there is none.
    bool GetNextNotifyInformation();
    /// Copies the current record to the buffer's start, so that the next read can go on after
    /// it; ref_dwSizeOfCurrentRecord receives where that read may start (the record's size,
    /// rounded up to the record alignment).
    bool CopyCurrentRecordToBeginningOfBuffer(uint32_t& ref_dwSizeOfCurrentRecord);
    /// The current record's name, whole (no length cut).
    VLib::String GetFileName() const;
    /// The folder name, '\' unless it ends with one, and the record's name.
    VLib::String GetFileNameWithPath(const VLib::String& strDirectoryName) const;
    bool HasRecord() const { return m_pCurrentRecord != nullptr; }
    bool IsAtBufferStart() const { return static_cast<void*>(m_pCurrentRecord) == m_pBuffer; }

private:
    uint8_t* m_pBuffer;
    uint32_t m_dwBufferSize;
    plat::FileNotifyRecord* m_pCurrentRecord;
};

/// Hands every record of a walk to handler as full paths below strDirectoryName. An old name is
/// paired only with a new name that follows it directly; an old name without one is reported as
/// removed. An old name that is the very last record (and not already carried over from the
/// previous read) is carried over to the start of the buffer: ref_dwReadBuffer_Offset then tells
/// where the next read goes; it is 0 otherwise.
void WalkChangeRecords(CFileNotifyInformation& notify_info, const VLib::String& strDirectoryName,
                       CDirectoryChangeHandler& handler, bool startsWithCarriedRecord,
                       uint32_t& ref_dwReadBuffer_Offset);

class CDirectoryChangeWatcher {
public:
    /// dwFilterFlags 0 becomes FILTERS_DEFAULT. Installs the unwatch route of change handlers.
    explicit CDirectoryChangeWatcher(uint32_t dwFilterFlags = FILTERS_DEFAULT);
    /// Stops every watch, ends the watcher thread and closes the port.
    virtual ~CDirectoryChangeWatcher();
    CDirectoryChangeWatcher(const CDirectoryChangeWatcher&) = delete;
    CDirectoryChangeWatcher& operator=(const CDirectoryChangeWatcher&) = delete;

    /// Starts watching a folder (a folder already watched is watched afresh). Returns 0, or 87
    /// for invalid arguments, 161 for a path that is no folder, or the system error; the same
    /// value becomes the thread's last error.
    uint32_t WatchDirectory(const VLib::String& strDirToWatch, uint32_t dwChangesToWatchFor,
                            CDirectoryChangeHandler* pChangeHandler, bool bWatchSubDirs,
                            const char* szIncludeFilter = nullptr, const char* szExcludeFilter = nullptr);
    /// Whether the folder is watched (names compared without regard to case).
    bool IsWatchingDirectory(const VLib::String& strDirName) const;
    int NumWatchedDirectories() const;
    /// Stops the watch of one folder; false when it is not watched.
    bool UnwatchDirectory(const VLib::String& strDirToStopWatching);
    /// Stops every watch that uses the handler; true when there was one.
    bool UnwatchDirectory(CDirectoryChangeHandler* pChangeHandler);
    /// Stops every watch, ends the watcher thread and closes the port; false when no watch was
    /// ever started.
    bool UnwatchAllDirectories();
    /// Replaces the filter flags for later watches (0 becomes FILTERS_DEFAULT); returns the old.
    uint32_t SetFilterFlags(uint32_t dwFilterFlags);
    uint32_t GetFilterFlags() const { return m_dwFilterFlags; }

    class CDirWatchInfo;

protected:
    /// First and last thing on the watcher thread.
    virtual void On_WatcherThreadStart() {}
    virtual void On_WatcherThreadEnd() {}
    /// On the watcher thread, after a watch ended because its folder could no longer be read
    /// (its handler has had On_ReadDirectoryChangesError by then).
    virtual void On_WatchEndedByError(const VLib::String& /*directory*/, uint32_t /*error*/) {}
    /// A line of the platform's watch worth showing the user (watch limit reached, a folder left
    /// unwatched, a name that cannot be represented, a rebuild after an overflow), on the thread
    /// that starts the watch or on the watcher thread; goes to the debug output unless overridden.
    virtual void On_WatcherWarning(const std::string& line);

private:
    CDirWatchInfo* GetDirWatchInfo(const VLib::String& strDirName, int& ref_nIdx) const;
    CDirWatchInfo* GetDirWatchInfo(CDirWatchInfo* pWatchInfo, int& ref_nIdx) const;
    CDirWatchInfo* GetDirWatchInfo(CDirectoryChangeHandler* pChangeHandler, int& ref_nIdx) const;
    /// The record GetDirWatchInfo finds for key (a folder name or a handler), taken out of the
    /// list under the lock; null when there is none.
    template <typename Key>
    CDirWatchInfo* TakeOutDirWatchInfo(const Key& key);
    bool AddToWatchInfo(CDirWatchInfo* pWatchInfo);
    long ReleaseReferenceToWatcher(CDirectoryChangeHandler* pChangeHandler);
    bool UnwatchDirectoryBecauseOfError(CDirWatchInfo* pWatchInfo);
    /// Stops a record already taken out of the list and releases it.
    void StopAndRelease(CDirWatchInfo* pWatchInfo);
    void MonitorDirectoryChanges();
    void ProcessChangeNotifications(CFileNotifyInformation& notify_info, CDirWatchInfo* pdi,
                                    bool startsWithCarriedRecord, uint32_t& ref_dwReadBuffer_Offset);
    void PrintDiagnostics(CDirWatchInfo* pdi);

    friend class CDirWatchInfo;

    std::unique_ptr<plat::CompletionPort> m_hCompPort;
    std::thread m_hThread;
    std::atomic<plat::ThreadId> m_dwThreadID{0};
    std::vector<CDirWatchInfo*> m_DirectoriesToWatch;
    mutable VLib::Mutex m_csDirWatchInfo;
    uint32_t m_dwFilterFlags;
};

/// One watched folder: its handle, read buffer, wrapper handler and running state.
class CDirectoryChangeWatcher::CDirWatchInfo {
public:
    enum RunningState : uint32_t {
        RUNNING_STATE_NOT_SET = 0,
        RUNNING_STATE_START_MONITORING = 1,
        RUNNING_STATE_STOP = 2,
        RUNNING_STATE_STOP_STEP2 = 3,
        RUNNING_STATE_NORMAL = 5,
    };

    CDirWatchInfo(std::unique_ptr<plat::DirectoryHandle> hDir, const VLib::String& strDirectoryName,
                  CDirectoryChangeHandler* pChangeHandler, uint32_t dwChangeFilter, bool bWatchSubtree,
                  const char* szIncludeFilter, const char* szExcludeFilter, uint32_t dwFilterFlags);
    CDirWatchInfo(const CDirWatchInfo&) = delete;
    CDirWatchInfo& operator=(const CDirWatchInfo&) = delete;

    CDelayedDirectoryChangeHandler* GetChangeHandler() const { return m_pChangeHandler; }
    CDirectoryChangeHandler* GetRealChangeHandler() const;
    /// Asks the watcher thread for the first read and waits for it; the read's error (0: started).
    uint32_t StartMonitor(plat::CompletionPort* hCompPort);
    /// Asks the watcher thread to stop the watch.
    bool SignalShutdown(plat::CompletionPort* hCompPort);
    /// Asks for the stop and waits until the watcher thread is done with this record.
    bool UnwatchDirectory(plat::CompletionPort* hCompPort);
    /// Releases the record (and its reference to the handler); with a watcher, also the handler's
    /// link to that watcher.
    void DeleteSelf(CDirectoryChangeWatcher* pWatcher);
    void LockProperties() { m_cs.Lock(); }
    bool UnlockProperties() {
        m_cs.Unlock();
        return true;
    }

    CDelayedDirectoryChangeHandler* m_pChangeHandler;
    std::unique_ptr<plat::DirectoryHandle> m_hDir;
    uint32_t m_dwChangeFilter;
    bool m_bWatchSubDir;
    VLib::String m_strDirName;
    alignas(8) uint8_t m_Buffer[kReadBufferSize];
    plat::Overlapped m_Overlapped;
    // Kept by the watch thread, read by the thread that starts the watch.
    std::atomic<uint32_t> m_dwReadDirError{0};
    /// Where the current read started: after a record carried over from the previous one.
    uint32_t m_dwReadOffset = 0;
    VLib::Mutex m_cs;
    VLib::ManualResetEvent m_StartStopEvent;
    /// Written under the properties lock by callers, and by the watcher thread alone when no
    /// caller can write it; atomic so that a read never sees half a value.
    std::atomic<RunningState> m_RunningState{RUNNING_STATE_NOT_SET};

private:
    ~CDirWatchInfo();
};
