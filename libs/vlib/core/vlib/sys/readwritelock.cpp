#include "vlib/sys/readwritelock.h"

namespace VLib {

void ReadWriteLock::LockRead() {
    for (;;) {
        const std::int32_t readers = m_readers.Get();
        if (readers == 0) {
            break;
        }
        if (m_readers.CompareExchange(readers + 1, readers) == readers) {
            return;
        }
    }
    // The first reader after a quiet time waits for a writer to finish.
    ScopedLock lock(m_writer);
    m_readers.Increment();
}

bool ReadWriteLock::TryLockRead() {
    if (!m_writer.TryLock()) {
        return false;
    }
    m_readers.Increment();
    m_writer.Unlock();
    return true;
}

void ReadWriteLock::UnlockRead() {
    if (m_readers.Decrement() == 0) {
        m_noReaders.Set();
    }
}

void ReadWriteLock::LockWrite() {
    m_writer.Lock();
    WaitForNoReaders();
}

bool ReadWriteLock::TryLockWrite() {
    if (!m_writer.TryLock()) {
        return false;
    }
    WaitForNoReaders();
    return true;
}

void ReadWriteLock::UnlockWrite() { m_writer.Unlock(); }

void ReadWriteLock::UpgradeToWrite() {
    UnlockRead();
    LockWrite();
}

void ReadWriteLock::DowngradeToRead() {
    m_readers.Increment();
    m_writer.Unlock();
}

void ReadWriteLock::WaitForNoReaders() {
    m_noReaders.Reset();
    // The last reader to leave sets the event; one that left before the reset shows in the count.
    while (m_readers.Get() != 0) {
        m_noReaders.Wait();
    }
}

}  // namespace VLib
