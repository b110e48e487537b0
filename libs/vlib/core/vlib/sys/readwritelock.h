#pragma once
// A reader/writer lock: readers that find other readers inside enter without the writer mutex; a
// writer holds the writer mutex from LockWrite to UnlockWrite and waits until no reader is left.

#include "vlib/noncopyable.h"
#include "vlib/sys/event.h"
#include "vlib/sys/memory.h"
#include "vlib/sys/sync.h"

namespace VLib {

class ReadWriteLock : NonCopyable {
public:
    ReadWriteLock() = default;

    void LockRead();
    /// False when a writer holds the lock.
    bool TryLockRead();
    void UnlockRead();
    /// True while any reader is inside.
    bool IsReadLocked() const { return m_readers.Get() != 0; }

    void LockWrite();
    /// False when another writer holds the lock; otherwise waits for the readers to leave.
    bool TryLockWrite();
    void UnlockWrite();

    /// Gives up a read lock and takes the write lock.
    void UpgradeToWrite();
    /// Gives up the write lock and keeps a read lock.
    void DowngradeToRead();
    /// The writer's wait for the readers to leave, for a caller that holds the writer mutex.
    void WaitForNoReaders();

    VLIB_SMEM_CLASS_OPERATORS

private:
    Atomic m_readers{0};
    Mutex m_writer;
    ManualResetEvent m_noReaders{true};
};

}  // namespace VLib
