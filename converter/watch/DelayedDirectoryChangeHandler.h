#pragma once
// Delayed notification: the watcher thread must never run the caller's change handler. The
// wrapper CDelayedDirectoryChangeHandler copies every change into a CDirChangeNotification and
// posts it to the one delayed-notification thread of the process; there the include and exclude
// patterns are tested and the caller's handler is called. That thread also serves the timers set
// on it, which is where the change handler's debounce timer fires.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "watch/DirectoryChangeHandler.h"
#include "platform/ThreadMessages.h"
#include "vlib/sys/event.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"

/// Filter flags of a delayed handler (and of the watcher that builds it).
enum FilterFlags : uint32_t {
    FILTERS_DONT_USE_FILTERS = 0x01,  ///< skip the include and exclude patterns
    FILTERS_CHECK_PARTIAL_PATH = 0x04,  ///< test the path below the watched folder
    FILTERS_CHECK_FILE_NAME_ONLY = 0x08,  ///< test the file name only (wins over 0x04)
    FILTERS_TEST_HANDLER_FIRST = 0x10,  ///< ask On_FilterNotification before the patterns
    FILTERS_DONT_USE_HANDLER_FILTER = 0x20,  ///< never ask On_FilterNotification
    FILTERS_NO_WATCHSTART_NOTIFICATION = 0x40,
    FILTERS_NO_WATCHSTOP_NOTIFICATION = 0x80,
    FILTERS_DEFAULT = FILTERS_CHECK_FILE_NAME_ONLY,
};

/// Notification codes, as On_FilterNotification receives them.
enum NotificationCode : uint32_t {
    kNotifyBarrier = 0,  ///< internal: marks that everything posted before it has been dispatched
    kNotifyFileAdded = 1,
    kNotifyFileRemoved = 2,
    kNotifyFileModified = 3,
    kNotifyFileNameChanged = 4,
    kNotifyReadDirectoryChangesError = 5,
    kNotifyWatchStarted = 6,
    kNotifyWatchStopped = 7,
};

/// The thread message that carries a notification (lParam is the notification).
inline constexpr uint32_t kDelayedNotificationMessage = 0x8400;

class CDelayedDirectoryChangeHandler;
class CDelayedNotifier;

/// What a queued notification knows of the wrapper that made it. The wrapper clears it when it
/// goes, so a notification still queued then is dropped instead of reaching a destroyed handler.
struct DelayedHandlerLink {
    VLib::Mutex lock;
    CDelayedDirectoryChangeHandler* handler = nullptr;
};

/// One queued change.
class CDirChangeNotification {
public:
    CDirChangeNotification(std::shared_ptr<DelayedHandlerLink> link, CDelayedNotifier* notifier,
                           uint32_t partialPathOffset);
    ~CDirChangeNotification();
    CDirChangeNotification(const CDirChangeNotification&) = delete;
    CDirChangeNotification& operator=(const CDirChangeNotification&) = delete;

    void PostOn_FileAdded(const char* szFileName);
    void PostOn_FileRemoved(const char* szFileName);
    void PostOn_FileNameChanged(const char* szOldName, const char* szNewName);
    void PostOn_FileModified(const char* szFileName);
    void PostOn_ReadDirectoryChangesError(uint32_t error, const char* szDirectoryName);
    void PostOn_WatchStarted(uint32_t error, const char* szDirectoryName);
    void PostOn_WatchStopped(const char* szDirectoryName);
    void PostBarrier();

    /// Hands the notification to its notifier; a notification that cannot be posted is freed.
    void PostNotification();
    /// On the delayed-notification thread: lets the wrapper dispatch it (or drops it when the
    /// wrapper is gone). The notification is freed either way.
    void DispatchNotificationFunction();

    uint32_t m_code = 0;
    char* m_szFileName1 = nullptr;
    char* m_szFileName2 = nullptr;
    uint32_t m_error = 0;
    uint32_t m_partialPathOffset = 0;

private:
    void Set(uint32_t code, const char* first, const char* second, uint32_t error);

    std::shared_ptr<DelayedHandlerLink> m_link;
    CDelayedNotifier* m_notifier;
};

/// Queues notifications for another thread.
class CDelayedNotifier {
public:
    virtual ~CDelayedNotifier() = default;
    /// Takes ownership of the notification.
    virtual void PostNotification(CDirChangeNotification* pNotification) = 0;
};

/// Posts to the process's one delayed-notification thread, started by the first notifier and
/// ended by the last.
class CDelayedNotificationThread : public CDelayedNotifier {
public:
    CDelayedNotificationThread();
    ~CDelayedNotificationThread() override;
    void PostNotification(CDirChangeNotification* pNotification) override;

    /// The delayed-notification thread's id, 0 while it does not run.
    static plat::ThreadId GetThreadId();
    /// How many notifiers hold the thread.
    static int GetReferenceCount();

private:
    int AddRef();
    void Release();
    bool StartThread();
    void StopThread();
    static void ThreadFunc(CDelayedNotificationThread* pThis);

    VLib::ManualResetEvent m_hThreadStartEvent;
};

class CDelayedDirectoryChangeHandler : public CDirectoryChangeHandler {
public:
    /// Wraps pRealHandler (not owned while a watch record manages it). Pattern lists are
    /// ';'-separated, may be null or empty. Notifications always go to the delayed-notification
    /// thread: there is no window to hand them to.
    CDelayedDirectoryChangeHandler(CDirectoryChangeHandler* pRealHandler, const char* szIncludeFilter,
                                   const char* szExcludeFilter, uint32_t dwFilterFlags);
    /// Drops every notification still queued for this wrapper, deletes a real handler still
    /// attached, and releases the notifier (the last one ends the thread).
    ~CDelayedDirectoryChangeHandler() override;

    CDirectoryChangeHandler* GetRealChangeHandler() const { return m_pRealHandler; }
    /// Detaches the real handler (waiting for a dispatch to it that runs right now) and returns it.
    CDirectoryChangeHandler* DetachRealHandler();
    /// With FILTERS_CHECK_PARTIAL_PATH, patterns are tested on the path after this folder name.
    void SetPartialBasePath(const VLib::String& directoryName);
    uint32_t GetPartialPathOffset() const { return m_partialPathOffset; }
    /// Sets the changed directory name here and in the real handler.
    void SetChangedDirectoryName(const VLib::String& name);

    void On_FileAdded(const VLib::String& fileName) override;
    void On_FileRemoved(const VLib::String& fileName) override;
    void On_FileNameChanged(const VLib::String& oldFileName, const VLib::String& newFileName) override;
    void On_FileModified(const VLib::String& fileName) override;
    void On_ReadDirectoryChangesError(uint32_t error, const VLib::String& directoryName) override;
    void On_WatchStarted(uint32_t error, const VLib::String& directoryName) override;
    /// Posts the notice and waits until the real handler has had it.
    void On_WatchStopped(const VLib::String& directoryName) override;

    /// Waits until everything this wrapper posted so far has been dispatched. Not to be called on
    /// the delayed-notification thread.
    void WaitForQueuedNotifications();

    /// Whole-name wildcard match: '?' one character, '*' any run ('\' included), everything else
    /// itself, case-sensitive. Nonzero on a match.
    static int _PathMatchSpec(const char* name, const char* pattern);
    /// Whether any pattern of the list matches the name (_PathMatchSpec).
    static bool AnyPatternMatches(const std::vector<std::string>& patterns, const char* szFileName);
    bool IncludeThisNotification(const char* szFileName) const;
    bool ExcludeThisNotification(const char* szFileName) const;
    /// Whether the real handler hears of the notification (patterns and On_FilterNotification).
    bool NotifyClientOfFileChange(const CDirChangeNotification* pNot);
    /// On the delayed-notification thread: filters, calls the real handler and frees the
    /// notification.
    void DispatchNotificationFunction(CDirChangeNotification* pNotification);

private:
    CDirChangeNotification* GetNotificationObject();
    bool InitializePatterns(const char* szIncludeFilter, const char* szExcludeFilter);
    uint32_t GetPathOffsetBasedOnFilterFlags(const CDirChangeNotification* pNot, uint32_t dwFilterFlags) const;
    bool WaitForOnWatchStoppedDispatched();

    std::unique_ptr<CDelayedNotifier> m_pNotifier;
    CDirectoryChangeHandler* m_pRealHandler;
    uint32_t m_dwFilterFlags;
    uint32_t m_partialPathOffset = 0;
    VLib::ManualResetEvent m_hWatchStoppedDispatchedEvent;
    VLib::ManualResetEvent m_barrierEvent;
    /// Absent: no list given. Present and empty: a list without patterns.
    std::optional<std::vector<std::string>> m_szIncludeFilter;
    std::optional<std::vector<std::string>> m_szExcludeFilter;
    std::shared_ptr<DelayedHandlerLink> m_link;
    VLib::String m_lastChangedDirectoryName;
};
