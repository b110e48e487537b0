/*
 * Moves directory-change callbacks off the watcher thread. The wrapper copies each change into a
 * heap notification that holds a shared link back to itself, then posts it as a thread message to
 * the one delayed-notification thread of the process. That thread's message loop passes each
 * notification back through the link, under the link's lock, to the wrapper. The wrapper tests the
 * patterns and On_FilterNotification, calls the real handler and frees the notification. The
 * thread is started by the first CDelayedNotificationThread and stopped by the last, counted under
 * g_threadLock. Watch-stopped notices and barriers each come with a manual-reset event that the
 * posting thread waits on.
 */
#include "watch/DelayedDirectoryChangeHandler.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/Errors.h"
#include "vlib/debug.h"
#include "vlib/sys/check.h"

namespace {

// The period after which a wait for the watch-stopped dispatch logs a possible deadlock; the wait
// then goes on and never gives up.
constexpr uint32_t kDeadlockWarningMs = 5000;

// strdup gives the notification its own copies, which the destructor frees with free to match
// strdup's allocator; null stays null.
char* CopyName(const char* name) { return name != nullptr ? ::strdup(name) : nullptr; }

bool IsEmptyString(const char* text) { return text == nullptr || *text == '\0'; }

// Pieces between ';' separators; empty pieces are dropped, blanks stay.
std::vector<std::string> SplitPatterns(const char* list) {
    std::vector<std::string> pieces;
    std::string piece;
    // The terminating '\0' flushes the last piece. Example: "*.tga;;*.png;" yields "*.tga" and
    // "*.png", while " " yields one blank piece.
    for (const char* c = list;; ++c) {
        if (*c == ';' || *c == '\0') {
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
            piece.clear();
            if (*c == '\0') {
                break;
            }
        } else {
            piece.push_back(*c);
        }
    }
    return pieces;
}

// The delayed-notification thread, shared by every thread notifier of the process.
std::mutex g_threadLock;
// Created in StartThread and deleted in StopThread, both under g_threadLock.
std::thread* g_thread = nullptr;
// Atomic because PostNotification and GetThreadId read it without the lock; 0 means no thread
// runs.
std::atomic<plat::ThreadId> g_threadId{0};
// The number of live CDelayedNotificationThread objects; guarded by g_threadLock.
int g_threadRefCount = 0;

}  // namespace

// ---- CDirChangeNotification --------------------------------------------------------------------

CDirChangeNotification::CDirChangeNotification(std::shared_ptr<DelayedHandlerLink> link, CDelayedNotifier* notifier,
                                               uint32_t partialPathOffset)
    : m_partialPathOffset(partialPathOffset), m_link(std::move(link)), m_notifier(notifier) {
    VLIB_CHECK_NAMED(m_link != nullptr, "CDirChangeNotification::CDirChangeNotification", "pDelayedHandler", "");
}

CDirChangeNotification::~CDirChangeNotification() {
    std::free(m_szFileName1);
    std::free(m_szFileName2);
}

// After PostNotification returns, the other thread may already have dispatched and deleted this
// object, so nothing touches it afterwards.
void CDirChangeNotification::Set(uint32_t code, const char* first, const char* second, uint32_t error) {
    m_code = code;
    m_szFileName1 = CopyName(first);
    m_szFileName2 = CopyName(second);
    m_error = error;
    PostNotification();
}

void CDirChangeNotification::PostOn_FileAdded(const char* szFileName) {
    VLIB_CHECK_NAMED(szFileName != nullptr, "CDirChangeNotification::PostOn_FileAdded", "szFileName", "");
    Set(kNotifyFileAdded, szFileName, nullptr, 0);
}

void CDirChangeNotification::PostOn_FileRemoved(const char* szFileName) {
    VLIB_CHECK_NAMED(szFileName != nullptr, "CDirChangeNotification::PostOn_FileRemoved", "szFileName", "");
    Set(kNotifyFileRemoved, szFileName, nullptr, 0);
}

void CDirChangeNotification::PostOn_FileNameChanged(const char* szOldName, const char* szNewName) {
    VLIB_CHECK_NAMED(szOldName && szNewName, "CDirChangeNotification::PostOn_FileNameChanged", "szOldName && szNewName",
                     "");
    Set(kNotifyFileNameChanged, szOldName, szNewName, 0);
}

void CDirChangeNotification::PostOn_FileModified(const char* szFileName) {
    VLIB_CHECK_NAMED(szFileName != nullptr, "CDirChangeNotification::PostOn_FileModified", "szFileName", "");
    Set(kNotifyFileModified, szFileName, nullptr, 0);
}

void CDirChangeNotification::PostOn_ReadDirectoryChangesError(uint32_t error, const char* szDirectoryName) {
    VLIB_CHECK_NAMED(szDirectoryName != nullptr, "CDirChangeNotification::PostOn_ReadDirectoryChangesError",
                     "szDirectoryName", "");
    Set(kNotifyReadDirectoryChangesError, szDirectoryName, nullptr, error);
}

void CDirChangeNotification::PostOn_WatchStarted(uint32_t error, const char* szDirectoryName) {
    VLIB_CHECK_NAMED(szDirectoryName != nullptr, "CDirChangeNotification::PostOn_WatchStarted", "szDirectoryName", "");
    Set(kNotifyWatchStarted, szDirectoryName, nullptr, error);
}

void CDirChangeNotification::PostOn_WatchStopped(const char* szDirectoryName) {
    VLIB_CHECK_NAMED(szDirectoryName != nullptr, "CDirChangeNotification::PostOn_WatchStopped", "szDirectoryName", "");
    Set(kNotifyWatchStopped, szDirectoryName, nullptr, 0);
}

// A barrier carries no names; its dispatch only signals the wrapper's barrier event.
void CDirChangeNotification::PostBarrier() { Set(kNotifyBarrier, nullptr, nullptr, 0); }

void CDirChangeNotification::PostNotification() {
    VLIB_CHECK_NAMED(m_notifier != nullptr, "CDirChangeNotification::PostNotification", "m_pDelayedHandler", "");
    // With no notifier, nothing could ever dispatch or free the notification, so it frees itself
    // here.
    if (m_notifier == nullptr) {
        delete this;
        return;
    }
    // Ownership passes to the notifier, which frees the notification if it cannot post it.
    m_notifier->PostNotification(this);
}

void CDirChangeNotification::DispatchNotificationFunction() {
    // The local reference keeps the link (and its lock) alive past the notification's own end.
    const std::shared_ptr<DelayedHandlerLink> link = m_link;
    // Holding the link lock for the whole dispatch makes the wrapper's destructor and
    // DetachRealHandler wait until this dispatch ends.
    VLib::ScopedLock lock(link->lock);
    if (link->handler != nullptr) {
        link->handler->DispatchNotificationFunction(this);
    } else {
        delete this;  // its wrapper is gone
    }
}

// ---- CDelayedNotificationThread ----------------------------------------------------------------

CDelayedNotificationThread::CDelayedNotificationThread() { AddRef(); }

CDelayedNotificationThread::~CDelayedNotificationThread() { Release(); }

plat::ThreadId CDelayedNotificationThread::GetThreadId() { return g_threadId.load(); }

int CDelayedNotificationThread::GetReferenceCount() {
    std::lock_guard<std::mutex> lock(g_threadLock);
    return g_threadRefCount;
}

int CDelayedNotificationThread::AddRef() {
    std::lock_guard<std::mutex> lock(g_threadLock);
    // Only the step from 0 to 1 starts the thread. Starting it under g_threadLock keeps a
    // concurrent AddRef from starting a second one.
    if (++g_threadRefCount == 1) {
        const bool started = StartThread();
        VLIB_CHECK_NAMED(started, "CDelayedNotificationThread::AddRef", "StartThread()", "");
    }
    return g_threadRefCount;
}

void CDelayedNotificationThread::Release() {
    std::lock_guard<std::mutex> lock(g_threadLock);
    // The count is clamped at 0. The last release stops the thread while still holding
    // g_threadLock, so stopping and starting never overlap.
    if (--g_threadRefCount <= 0) {
        g_threadRefCount = 0;
        StopThread();
    }
}

bool CDelayedNotificationThread::StartThread() {
    Debug::Error("CDelayedNotificationThread::StartThread()\n");
    VLIB_CHECK_NAMED(g_thread == nullptr && g_threadId == 0, "CDelayedNotificationThread::StartThread",
                     "s_hThread == 0 && s_dwThreadID == 0", "");
    // The event is reset before the thread exists, so the Wait below returns only after ThreadFunc
    // has published its id.
    m_hThreadStartEvent.Reset();
    g_thread = new std::thread(&CDelayedNotificationThread::ThreadFunc, this);
    m_hThreadStartEvent.Wait();
    // True only when the thread object exists and its id has been published.
    return g_thread != nullptr && g_threadId != 0;
}

void CDelayedNotificationThread::StopThread() {
    Debug::Error("CDelayedNotificationThread::StopThread()\n");
    if (g_thread == nullptr) {
        return;
    }
    const plat::ThreadId id = g_threadId.load();
    // The quit message makes GetMessage return false, so ThreadFunc leaves its loop.
    plat::PostThreadMessage(id, plat::kMsgQuit, 0, 0);
    if (plat::GetCurrentThreadId() == id) {
        g_thread->detach();  // a handler ended the last watch from its own callback
    } else {
        g_thread->join();
    }
    delete g_thread;
    g_thread = nullptr;
    // Resetting the id makes GetThreadId report 0 and later posts fail their check.
    g_threadId = 0;
}

void CDelayedNotificationThread::ThreadFunc(CDelayedNotificationThread* pThis) {
    const plat::ThreadId self = plat::GetCurrentThreadId();
    plat::PostThreadMessage(self, 0, 0, 0);  // makes the queue exist before anyone posts
    // Published only after the queue exists, so any poster that sees a nonzero id can post to it.
    g_threadId = self;
    pThis->m_hThreadStartEvent.Set();  // pThis may be gone from here on
    Debug::Error("CDelayedNotificationThread::ThreadFunc() ThreadID: %d -- Starting\n", static_cast<int>(self));
    plat::ThreadMessage msg;
    // The loop runs until the quit message. Notifications are dispatched directly, and timer
    // messages go through DispatchMessage so timers set on this thread fire here; other messages
    // are ignored.
    while (plat::GetMessage(msg)) {
        if (msg.message == kDelayedNotificationMessage) {
            // lParam holds the pointer that PostNotification packed; DispatchNotificationFunction
            // frees the notification.
            auto* notification = reinterpret_cast<CDirChangeNotification*>(msg.lParam);
            if (notification != nullptr) {
                notification->DispatchNotificationFunction();
            }
        } else if (msg.message == plat::kMsgTimer) {
            plat::DispatchMessage(msg);
        }
    }
    Debug::Error("CDelayedNotificationThread::ThreadFunc() exiting. ThreadID: %d\n", static_cast<int>(self));
}

void CDelayedNotificationThread::PostNotification(CDirChangeNotification* pNotification) {
    const plat::ThreadId id = g_threadId.load();
    VLIB_CHECK_NAMED(id != 0, "CDelayedNotificationThread::PostNotification", "s_dwThreadID != 0", "");
    // When posting fails, for example because the thread has quit, no one will ever receive the
    // notification, so it is freed here.
    if (!plat::PostThreadMessage(id, kDelayedNotificationMessage, 0, reinterpret_cast<intptr_t>(pNotification))) {
        const uint32_t error = plat::GetLastError();
        Debug::Error("PostThreadMessage() failed while posting to thread id: %d! GetLastError(): %d%s\n",
                     static_cast<int>(id), static_cast<int>(error),
                     error == plat::kErrorInvalidThreadId ? "(ERROR_INVALID_THREAD_ID)" : "");
        delete pNotification;
    }
}

// ---- CDelayedDirectoryChangeHandler ------------------------------------------------------------

CDelayedDirectoryChangeHandler::CDelayedDirectoryChangeHandler(CDirectoryChangeHandler* pRealHandler,
                                                               const char* szIncludeFilter, const char* szExcludeFilter,
                                                               uint32_t dwFilterFlags)
    : m_pRealHandler(pRealHandler), m_dwFilterFlags(dwFilterFlags), m_link(std::make_shared<DelayedHandlerLink>()) {
    VLIB_CHECK_NAMED(m_pRealHandler != nullptr, "CDelayedDirectoryChangeHandler::CDelayedDirectoryChangeHandler",
                     "m_pRealHandler", "");
    // Patterns are parsed only when at least one list is non-empty. Otherwise both optionals stay
    // absent, and every name is included and none excluded.
    if (!IsEmptyString(szIncludeFilter) || !IsEmptyString(szExcludeFilter)) {
        InitializePatterns(szIncludeFilter, szExcludeFilter);
    }
    m_link->handler = this;
    // Each wrapper holds one reference on the shared thread; making it starts the thread when none
    // runs.
    m_pNotifier = std::make_unique<CDelayedNotificationThread>();
}

CDelayedDirectoryChangeHandler::~CDelayedDirectoryChangeHandler() {
    {
        // Waits for a dispatch to this wrapper that runs right now; later ones are dropped.
        VLib::ScopedLock lock(m_link->lock);
        m_link->handler = nullptr;
    }
    // The link was cleared first, so no later dispatch can reach the real handler deleted here.
    if (m_pRealHandler != nullptr) {
        delete m_pRealHandler;
        m_pRealHandler = nullptr;
    }
    // Released last. When this wrapper held the only reference, the thread is stopped here:
    // joined, or detached when this runs on it.
    m_pNotifier.reset();
}

CDirectoryChangeHandler* CDelayedDirectoryChangeHandler::DetachRealHandler() {
    // Taking the link lock waits for a dispatch in progress. Later dispatches find m_pRealHandler
    // null and skip the handler calls.
    VLib::ScopedLock lock(m_link->lock);
    CDirectoryChangeHandler* real = m_pRealHandler;
    m_pRealHandler = nullptr;
    return real;
}

void CDelayedDirectoryChangeHandler::SetPartialBasePath(const VLib::String& directoryName) {
    if (m_dwFilterFlags & FILTERS_CHECK_PARTIAL_PATH) {
        const bool endsWithSeparator = !directoryName.empty() && directoryName.back() == '\\';
        // This is the offset of the first character past the folder and its separator. Example:
        // "C:\w" (4 chars) and "C:\w\" both give 5, so "C:\w\a\b.tga" is tested as "a\b.tga".
        // Without the flag the offset is 0 and the whole path is tested.
        m_partialPathOffset = static_cast<uint32_t>(directoryName.size() + (endsWithSeparator ? 0 : 1));
    } else {
        m_partialPathOffset = 0;
    }
}

void CDelayedDirectoryChangeHandler::SetChangedDirectoryName(const VLib::String& name) {
    VLIB_CHECK_NAMED(m_pRealHandler != nullptr, "CDelayedDirectoryChangeHandler::SetChangedDirectoryName",
                     "m_pRealHandler", "");
    CDirectoryChangeHandler::SetChangedDirectoryName(name);
    // The real handler's copy is only written when the folder changes, so a handler running on the
    // delayed-notification thread does not see it rewritten under its feet at every batch.
    if (m_pRealHandler != nullptr && name != m_lastChangedDirectoryName) {
        m_pRealHandler->SetChangedDirectoryName(name);
        m_lastChangedDirectoryName = name;
    }
}

CDirChangeNotification* CDelayedDirectoryChangeHandler::GetNotificationObject() {
    VLIB_CHECK_NAMED(m_pRealHandler != nullptr, "CDelayedDirectoryChangeHandler::GetNotificationObject",
                     "m_pRealHandler", "");
    // Each change gets a new heap object that shares the link and copies the current offset, so a
    // later SetPartialBasePath does not change notices already queued.
    return new CDirChangeNotification(m_link, m_pNotifier.get(), m_partialPathOffset);
}

void CDelayedDirectoryChangeHandler::On_FileAdded(const VLib::String& fileName) {
    // The notification owns itself from here and is not touched after posting; the other On_
    // methods work the same way.
    GetNotificationObject()->PostOn_FileAdded(fileName.c_str());
}

void CDelayedDirectoryChangeHandler::On_FileRemoved(const VLib::String& fileName) {
    GetNotificationObject()->PostOn_FileRemoved(fileName.c_str());
}

void CDelayedDirectoryChangeHandler::On_FileNameChanged(const VLib::String& oldFileName,
                                                        const VLib::String& newFileName) {
    GetNotificationObject()->PostOn_FileNameChanged(oldFileName.c_str(), newFileName.c_str());
}

void CDelayedDirectoryChangeHandler::On_FileModified(const VLib::String& fileName) {
    GetNotificationObject()->PostOn_FileModified(fileName.c_str());
}

void CDelayedDirectoryChangeHandler::On_ReadDirectoryChangesError(uint32_t error, const VLib::String& directoryName) {
    GetNotificationObject()->PostOn_ReadDirectoryChangesError(error, directoryName.c_str());
}

void CDelayedDirectoryChangeHandler::On_WatchStarted(uint32_t error, const VLib::String& directoryName) {
    if (m_dwFilterFlags & FILTERS_NO_WATCHSTART_NOTIFICATION) {
        return;
    }
    GetNotificationObject()->PostOn_WatchStarted(error, directoryName.c_str());
}

void CDelayedDirectoryChangeHandler::On_WatchStopped(const VLib::String& directoryName) {
    if (m_dwFilterFlags & FILTERS_NO_WATCHSTOP_NOTIFICATION) {
        return;
    }
    // Reset before posting, so the wait below cannot be satisfied by an earlier watch-stopped
    // dispatch.
    m_hWatchStoppedDispatchedEvent.Reset();
    GetNotificationObject()->PostOn_WatchStopped(directoryName.c_str());
    // Blocks the watcher thread until the delayed thread has dispatched the notice.
    WaitForOnWatchStoppedDispatched();
}

bool CDelayedDirectoryChangeHandler::WaitForOnWatchStoppedDispatched() {
    if (CDelayedNotificationThread::GetThreadId() == plat::GetCurrentThreadId()) {
        return false;  // it could only be dispatched after this wait; nothing to wait for
    }
    // Waits in 5-second slices, logging a warning each time a slice runs out.
    while (!m_hWatchStoppedDispatchedEvent.WaitFor(kDeadlockWarningMs)) {
        Debug::Error("WARNING: Possible Deadlock detected! ThreadID: %d File: %s Line: %d\n",
                     static_cast<int>(plat::GetCurrentThreadId()), __FILE__, __LINE__);
    }
    // Reset so that the next watch-stopped wait starts unsignalled.
    m_hWatchStoppedDispatchedEvent.Reset();
    return true;
}

void CDelayedDirectoryChangeHandler::WaitForQueuedNotifications() {
    // On the delayed thread, the barrier could not be dispatched while this waits, so the method
    // returns at once.
    if (CDelayedNotificationThread::GetThreadId() == plat::GetCurrentThreadId()) {
        return;
    }
    m_barrierEvent.Reset();
    // The barrier is queued behind everything this wrapper has posted, and its dispatch signals
    // m_barrierEvent.
    GetNotificationObject()->PostBarrier();
    m_barrierEvent.Wait();
    m_barrierEvent.Reset();
}

bool CDelayedDirectoryChangeHandler::InitializePatterns(const char* szIncludeFilter, const char* szExcludeFilter) {
    if (!IsEmptyString(szIncludeFilter)) {
        m_szIncludeFilter = SplitPatterns(szIncludeFilter);
    }
    if (!IsEmptyString(szExcludeFilter)) {
        m_szExcludeFilter = SplitPatterns(szExcludeFilter);
    }
    // True when either list was given. A list of only separators, such as ";;", is present but
    // empty, and an empty include list lets no name pass.
    return m_szIncludeFilter.has_value() || m_szExcludeFilter.has_value();
}

// A greedy match with one backtrack point: on a mismatch after a '*', the star takes one more
// character of the name and matching resumes just after the star. Example: "ab.tga" against
// "*.tga" lets the star take "", then "a", then "ab", and then ".tga" matches to the end.
int CDelayedDirectoryChangeHandler::_PathMatchSpec(const char* name, const char* pattern) {
    const char* resumePattern = nullptr;  // just after the latest '*'
    const char* resumeName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            resumePattern = ++pattern;
            resumeName = name;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (resumePattern != nullptr) {
            pattern = resumePattern;
            name = ++resumeName;
        } else {
            return 0;
        }
    }
    // Trailing stars match the empty rest, so "a" matches "a*".
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0' ? 1 : 0;
}

bool CDelayedDirectoryChangeHandler::AnyPatternMatches(const std::vector<std::string>& patterns,
                                                       const char* szFileName) {
    return std::any_of(patterns.begin(), patterns.end(), [szFileName](const std::string& pattern) {
        return _PathMatchSpec(szFileName, pattern.c_str());
    });
}

bool CDelayedDirectoryChangeHandler::IncludeThisNotification(const char* szFileName) const {
    VLIB_CHECK_NAMED(szFileName != nullptr, "CDelayedDirectoryChangeHandler::IncludeThisNotification", "szFileName",
                     "");
    // With no include list, every name is included.
    return !m_szIncludeFilter || AnyPatternMatches(*m_szIncludeFilter, szFileName);
}

bool CDelayedDirectoryChangeHandler::ExcludeThisNotification(const char* szFileName) const {
    VLIB_CHECK_NAMED(szFileName != nullptr, "CDelayedDirectoryChangeHandler::ExcludeThisNotification", "szFileName",
                     "");
    // With no exclude list, no name is excluded.
    return m_szExcludeFilter && AnyPatternMatches(*m_szExcludeFilter, szFileName);
}

uint32_t CDelayedDirectoryChangeHandler::GetPathOffsetBasedOnFilterFlags(const CDirChangeNotification* pNot,
                                                                         uint32_t dwFilterFlags) const {
    VLIB_CHECK_NAMED(pNot && dwFilterFlags != 0, "CDelayedDirectoryChangeHandler::GetPathOffsetBasedOnFilterFlags",
                     "pNot && dwFilterFlags != 0", "");
    // With no first name there is nothing to skip, so the offset is 0.
    if (pNot == nullptr || pNot->m_szFileName1 == nullptr) {
        return 0;
    }
    if (dwFilterFlags & FILTERS_CHECK_FILE_NAME_ONLY) {
        const char* slash = std::strrchr(pNot->m_szFileName1, '\\');
        // The offset lies just past the last '\' of the first name. Example: "sub\a.tga" gives 4,
        // and a name with no '\' gives 0.
        return slash != nullptr ? static_cast<uint32_t>(slash - pNot->m_szFileName1 + 1) : 0;
    }
    if (dwFilterFlags & FILTERS_CHECK_PARTIAL_PATH) {
        return pNot->m_partialPathOffset;
    }
    return 0;
}

bool CDelayedDirectoryChangeHandler::NotifyClientOfFileChange(const CDirChangeNotification* pNot) {
    VLIB_CHECK_NAMED(pNot != nullptr, "CDelayedDirectoryChangeHandler::NotifyClientOfFileChange", "pNot", "");
    VLIB_CHECK_NAMED(m_pRealHandler != nullptr, "CDelayedDirectoryChangeHandler::NotifyClientOfFileChange",
                     "m_pRealHandler", "");
    if (pNot == nullptr || m_pRealHandler == nullptr) {
        return false;
    }
    const uint32_t flags = m_dwFilterFlags;
    // With both pattern and handler filtering off, every notification passes.
    if ((flags & FILTERS_DONT_USE_FILTERS) && (flags & FILTERS_DONT_USE_HANDLER_FILTER)) {
        return true;
    }
    // Error, watch-started and watch-stopped notices skip all filtering.
    if (pNot->m_code == kNotifyReadDirectoryChangesError || pNot->m_code == kNotifyWatchStarted ||
        pNot->m_code == kNotifyWatchStopped) {
        return true;
    }
    // When the handler is asked first, its refusal ends the test before any pattern is tried.
    if ((flags & FILTERS_TEST_HANDLER_FIRST) && !(flags & FILTERS_DONT_USE_HANDLER_FILTER)) {
        if (!m_pRealHandler->On_FilterNotification(pNot->m_code, pNot->m_szFileName1, pNot->m_szFileName2)) {
            return false;
        }
    }
    if (!(flags & FILTERS_DONT_USE_FILTERS)) {
        const uint32_t offset = GetPathOffsetBasedOnFilterFlags(pNot, flags);
        // Tests one name against the include and exclude patterns after skipping offset
        // characters. The skip is clamped to the name's length, so a shorter name is tested as
        // empty rather than read past its end.
        auto passes = [&](const char* name) {
            if (name == nullptr) {
                return false;
            }
            const size_t length = std::strlen(name);
            // A new name in another folder may have its last '\' elsewhere: test its own name.
            const char* tested = name + std::min<size_t>(offset, length);
            if ((flags & FILTERS_CHECK_FILE_NAME_ONLY) && name == pNot->m_szFileName2) {
                const char* slash = std::strrchr(name, '\\');
                tested = slash != nullptr ? slash + 1 : name;
            }
            return IncludeThisNotification(tested) && !ExcludeThisNotification(tested);
        };
        // A rename passes when either its old or its new name passes; other codes test only the
        // first name.
        if (!passes(pNot->m_szFileName1)) {
            if (pNot->m_code != kNotifyFileNameChanged || !passes(pNot->m_szFileName2)) {
                return false;
            }
        }
    }
    // When the handler was asked first or is never to be asked, the patterns have the last word.
    if (flags & (FILTERS_TEST_HANDLER_FIRST | FILTERS_DONT_USE_HANDLER_FILTER)) {
        return true;
    }
    // Otherwise the real handler decides, after the patterns have passed.
    return m_pRealHandler->On_FilterNotification(pNot->m_code, pNot->m_szFileName1, pNot->m_szFileName2);
}

void CDelayedDirectoryChangeHandler::DispatchNotificationFunction(CDirChangeNotification* pNotification) {
    VLIB_CHECK_NAMED(pNotification != nullptr, "CDelayedDirectoryChangeHandler::DispatchNotificationFunction",
                     "pNotification", "");
    if (pNotification == nullptr) {
        return;
    }
    // A barrier never reaches the real handler; its only effect is to release
    // WaitForQueuedNotifications.
    if (pNotification->m_code == kNotifyBarrier) {
        delete pNotification;
        m_barrierEvent.Set();
        return;
    }
    // When the real handler is detached or the notice is filtered out, the calls are skipped, but
    // the notification is still freed and the watch-stopped event still set.
    if (m_pRealHandler != nullptr && NotifyClientOfFileChange(pNotification)) {
        // Null names reach the handler as empty strings.
        const VLib::String first = pNotification->m_szFileName1 != nullptr ? pNotification->m_szFileName1 : "";
        const VLib::String second = pNotification->m_szFileName2 != nullptr ? pNotification->m_szFileName2 : "";
        switch (pNotification->m_code) {
            case kNotifyFileAdded:
                m_pRealHandler->On_FileAdded(first);
                break;
            case kNotifyFileRemoved:
                m_pRealHandler->On_FileRemoved(first);
                break;
            case kNotifyFileModified:
                m_pRealHandler->On_FileModified(first);
                break;
            case kNotifyFileNameChanged:
                m_pRealHandler->On_FileNameChanged(first, second);
                break;
            case kNotifyReadDirectoryChangesError:
                m_pRealHandler->On_ReadDirectoryChangesError(pNotification->m_error, first);
                break;
            case kNotifyWatchStarted:
                m_pRealHandler->On_WatchStarted(pNotification->m_error, first);
                break;
            case kNotifyWatchStopped:
                try {
                    m_pRealHandler->On_WatchStopped(first);
                } catch (...) {
                    // The watcher thread waits for this notice: it is released whatever happened.
                }
                break;
            default:
                break;
        }
    }
    // Set whether or not the handler was called, so the watch-stopped wait on the watcher thread
    // ends.
    if (pNotification->m_code == kNotifyWatchStopped) {
        m_hWatchStoppedDispatchedEvent.Set();
    }
    delete pNotification;
}
