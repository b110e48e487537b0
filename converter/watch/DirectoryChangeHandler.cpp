/*
 * Forms the base handler that a directory watcher calls back for each change, and keeps two
 * counts: m_refCount decides the handler's lifetime, while m_pDirChangeWatcher with
 * m_watcherRefCount records which watcher has live watches using it and how many. The handler
 * cannot reach the watcher's code directly, so UnwatchDirectory goes through a process-wide
 * function pointer that a watcher installs. The default callbacks only log, and the default filter
 * passes every notification.
 */
#include "watch/DirectoryChangeHandler.h"

#include <atomic>

#include "vlib/debug.h"
#include "vlib/sys/check.h"
#include "platform/ShownPath.h"

namespace {
// Stays null until a watcher installs it, and while null, UnwatchDirectory reports success without
// stopping anything. It is atomic so that the install and the reads may happen on different
// threads.
std::atomic<UnwatchHandlerFunction> g_unwatchHandler{nullptr};
}

// A later call replaces the earlier function for every handler.
void SetUnwatchHandlerFunction(UnwatchHandlerFunction function) { g_unwatchHandler = function; }

CDirectoryChangeHandler::CDirectoryChangeHandler() = default;

// Runs the unwatch path so that no watch keeps calling into a destroyed handler; it does nothing
// when no watcher is linked.
CDirectoryChangeHandler::~CDirectoryChangeHandler() { UnwatchDirectory(); }

long CDirectoryChangeHandler::AddRef() { return m_refCount.Increment(); }

// Once this returns 0 the object is gone, so the caller must not touch it again.
long CDirectoryChangeHandler::Release() {
    const long count = m_refCount.Decrement();
    if (count == 0) {
        delete this;
    }
    return count;
}

bool CDirectoryChangeHandler::UnwatchDirectory() {
    VLib::ScopedLock lock(m_lock);
    if (m_pDirChangeWatcher == nullptr) {
        return true;
    }
    // Passes both the watcher and this handler so the watcher can stop every watch that uses this
    // handler; a missing function counts as success.
    UnwatchHandlerFunction unwatch = g_unwatchHandler.load();
    return unwatch == nullptr || unwatch(m_pDirChangeWatcher, this);
}

long CDirectoryChangeHandler::ReferencesWatcher(CDirectoryChangeWatcher* pDirChangeWatcher) {
    VLIB_CHECK_NAMED(pDirChangeWatcher != nullptr, "CDirectoryChangeHandler::ReferencesWatcher", "pDirChangeWatcher",
                     "");
    VLib::ScopedLock lock(m_lock);
    // A different watcher claims the handler. The old watcher's watches are stopped first, and
    // only if that succeeds does the link move, with the count restarting at 1 for the new watch.
    // On failure the check fires and the old link and count are kept.
    if (m_pDirChangeWatcher != nullptr && m_pDirChangeWatcher != pDirChangeWatcher) {
        Debug::Error("CDirectoryChangeHandler...is becoming used by a different CDirectoryChangeWatcher!\n");
        Debug::Error(
            "Directories being handled by this object will now be unwatched.\nThis object is now being used to "
            "handle changes to a directory watched by different CDirectoryChangeWatcher object, probably on a "
            "different directory");
        if (UnwatchDirectory()) {
            m_pDirChangeWatcher = pDirChangeWatcher;
            m_watcherRefCount.Set(1);
        } else {
            VLIB_CHECK_NAMED(false, "CDirectoryChangeHandler::ReferencesWatcher", "0", "");
        }
    } else {
        // Same watcher, or the first link: one more watch now uses the handler.
        m_pDirChangeWatcher = pDirChangeWatcher;
        if (pDirChangeWatcher != nullptr) {
            m_watcherRefCount.Increment();
        }
    }
    return m_watcherRefCount.Get();
}

long CDirectoryChangeHandler::ReleaseReferenceToWatcher(CDirectoryChangeWatcher* pDirChangeWatcher) {
    VLIB_CHECK_NAMED(m_pDirChangeWatcher == pDirChangeWatcher, "CDirectoryChangeHandler::ReleaseReferenceToWatcher",
                     "m_pDirChangeWatcher == pDirChangeWatcher", "");
    VLib::ScopedLock lock(m_lock);
    long count = m_watcherRefCount.Decrement();
    // The count never stays below zero. At zero the link is cleared, so a later ReferencesWatcher
    // from any watcher starts fresh.
    if (count <= 0) {
        m_pDirChangeWatcher = nullptr;
        m_watcherRefCount.Set(0);
        count = 0;
    }
    return count;
}

void CDirectoryChangeHandler::SetChangedDirectoryName(const VLib::String& name) { m_changedDirectoryName = name; }

void CDirectoryChangeHandler::On_FileAdded(const VLib::String& fileName) {
    Debug::Error("The following file was added: %s\n", plat::ShownPath(fileName).c_str());
}

void CDirectoryChangeHandler::On_FileRemoved(const VLib::String& fileName) {
    Debug::Error("The following file was removed: %s\n", plat::ShownPath(fileName).c_str());
}

void CDirectoryChangeHandler::On_FileNameChanged(const VLib::String& oldFileName, const VLib::String& newFileName) {
    Debug::Error("The file %s was RENAMED to %s\n", plat::ShownPath(oldFileName).c_str(),
                 plat::ShownPath(newFileName).c_str());
}

void CDirectoryChangeHandler::On_FileModified(const VLib::String& fileName) {
    Debug::Error("The following file was modified: %s\n", plat::ShownPath(fileName).c_str());
}

void CDirectoryChangeHandler::On_ReadDirectoryChangesError(uint32_t error, const VLib::String& directoryName) {
    Debug::Error("WARNING!!!!!\n");
    Debug::Error("An error has occurred on a watched directory!\n");
    Debug::Error("This directory has become unwatched! -- %s \n", plat::ShownPath(directoryName).c_str());
    Debug::Error("ReadDirectoryChangesW has failed! %d", static_cast<int>(error));
    // Fires the check unconditionally after logging, so a failed read on a watched directory does
    // not pass silently.
    VLIB_CHECK_NAMED(false, "CDirectoryChangeHandler::On_ReadDirectoryChangesError", "0", "");
}

void CDirectoryChangeHandler::On_WatchStarted(uint32_t error, const VLib::String& directoryName) {
    // An error of 0 means the watch is running; any other value is the code from the failed start.
    if (error == 0) {
        Debug::Error("A watch has begun on the following directory: %s\n", plat::ShownPath(directoryName).c_str());
    } else {
        Debug::Error("A watch failed to start on the following directory: (Error: %d) %s\n", static_cast<int>(error),
                     plat::ShownPath(directoryName).c_str());
    }
}

void CDirectoryChangeHandler::On_WatchStopped(const VLib::String& directoryName) {
    Debug::Error("The watch on the following directory has stopped: %s\n", plat::ShownPath(directoryName).c_str());
}

// Accepts every notification; subclasses override this to drop some.
bool CDirectoryChangeHandler::On_FilterNotification(uint32_t, const char*, const char*) { return true; }
