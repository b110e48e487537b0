/*
 * MutexVerify wraps a mutex with an owner record (thread id, place, line) written by whoever takes
 * it. A failed TryLock in Lock counts as a collision: it is reported twice, the second time as an
 * assertion, and then the caller blocks on the lock as usual.
 */
#include "vlib/sys/mutexverify.h"

#include "vlib/debug.h"
#include "vlib/sys/check.h"
#include "vlib/sys/thread.h"

namespace VLib {

String MutexVerify::OwnerText() const {
    if (!m_ownerPlace.empty()) {
        return SPrintf("thread 0x%x %s : %d", m_ownerThreadId, m_ownerPlace.c_str(), m_ownerLine);
    }
    return SPrintf("unknown thread 0x%x?", m_ownerThreadId);
}

bool MutexVerify::Lock(const char* place, int line) {
    const char* where = place != nullptr ? place : "";
    if (m_lock.TryLock()) {
        m_ownerThreadId = GetCurrentThreadId();
        m_ownerPlace = where;
        m_ownerLine = line;
        return true;
    }
    const std::uint32_t self = GetCurrentThreadId();
    Debug::Error("MutexVerify::Lock() (thread 0x%x %s : %d) collision caught with %s! (pre block)", self, where, line,
                 OwnerText().c_str());
    {
        // Unlock also takes m_reportLock, so the owner cannot release, and no new owner can
        // rewrite the record, while this report reads it.
        ScopedLock report(m_reportLock);
        const String message =
            SPrintf("MutexVerify::Lock() (thread 0x%x %s : %d) collision caught with %s! (post block)", self, where,
                    line, OwnerText().c_str());
        VLIB_CHECK_NAMED(false, "VLib::MutexVerify::Lock", "unreachable section", message.c_str());
    }
    m_lock.Lock();
    m_ownerThreadId = self;
    m_ownerPlace = where;
    m_ownerLine = line;
    return false;
}

bool MutexVerify::Unlock() {
    ScopedLock report(m_reportLock);
    m_lock.Unlock();
    return true;
}

MutexVerify::~MutexVerify() {
    // A successful TryLock means nobody held the lock; it is released again and nothing is
    // reported.
    if (m_lock.TryLock()) {
        m_lock.Unlock();
        return;
    }
    const String message = SPrintf("MutexVerify::~MutexVerify() 0x%x destroyed in locked state?! %s",
                                   GetCurrentThreadId(), OwnerText().c_str());
    VLIB_CHECK_NAMED(false, "VLib::MutexVerify::~MutexVerify", "unreachable section", message.c_str());
}

}  // namespace VLib
