#pragma once
// The interface through which the directory watcher reports changes below a watched folder. It is
// reference-counted and remembers the watcher whose watches use it, so that destroying a handler
// stops those watches. File names arrive as full paths: the watched folder, '\' and the name.

#include <cstdint>

#include "vlib/sys/sync.h"
#include "vlib/vstring.h"

class CDirectoryChangeWatcher;
class CDirectoryChangeHandler;

/// How a handler asks its watcher to stop every watch that uses it. The watcher installs it;
/// until then a handler has no watches to stop.
using UnwatchHandlerFunction = bool (*)(CDirectoryChangeWatcher* watcher, CDirectoryChangeHandler* handler);
void SetUnwatchHandlerFunction(UnwatchHandlerFunction function);

class CDirectoryChangeHandler {
public:
    /// Reference count 1 (the creator's), no watcher.
    CDirectoryChangeHandler();
    /// Stops every watch that still uses this handler.
    virtual ~CDirectoryChangeHandler();

    CDirectoryChangeHandler(const CDirectoryChangeHandler&) = delete;
    CDirectoryChangeHandler& operator=(const CDirectoryChangeHandler&) = delete;

    /// Adds a reference; returns the new count.
    long AddRef();
    /// Drops a reference; deletes the handler when none is left. Returns the new count.
    long Release();

    /// Stops the watches of the referenced watcher that use this handler; true when there is none.
    bool UnwatchDirectory();
    /// Links the handler to a watcher that starts a watch with it; returns the watch count. A
    /// handler that moves to another watcher first stops its watches of the old one.
    long ReferencesWatcher(CDirectoryChangeWatcher* pDirChangeWatcher);
    /// Undoes one ReferencesWatcher; the link goes with the last watch. Returns the new count.
    long ReleaseReferenceToWatcher(CDirectoryChangeWatcher* pDirChangeWatcher);
    /// The watched folder of the latest batch of changes.
    void SetChangedDirectoryName(const VLib::String& name);
    const VLib::String& GetChangedDirectoryName() const { return m_changedDirectoryName; }

    virtual void On_FileAdded(const VLib::String& fileName);
    virtual void On_FileRemoved(const VLib::String& fileName);
    virtual void On_FileNameChanged(const VLib::String& oldFileName, const VLib::String& newFileName);
    virtual void On_FileModified(const VLib::String& fileName);
    virtual void On_ReadDirectoryChangesError(uint32_t error, const VLib::String& directoryName);
    virtual void On_WatchStarted(uint32_t error, const VLib::String& directoryName);
    virtual void On_WatchStopped(const VLib::String& directoryName);
    /// True lets a notification through. newFileName is set for a new name only.
    virtual bool On_FilterNotification(uint32_t notificationCode, const char* fileName, const char* newFileName);

private:
    VLib::Atomic m_refCount{1};
    VLib::String m_changedDirectoryName;
    CDirectoryChangeWatcher* m_pDirChangeWatcher = nullptr;
    VLib::Atomic m_watcherRefCount{0};
    VLib::Mutex m_lock;
};
