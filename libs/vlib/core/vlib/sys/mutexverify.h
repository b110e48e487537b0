#pragma once
// A debugging lock that reports when a second thread runs into it, naming where the owner took it.

#include <cstdint>

#include "vlib/noncopyable.h"
#include "vlib/sys/memory.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"

namespace VLib {

class MutexVerify : NonCopyable {
public:
    MutexVerify() = default;
    /// Reports when destroyed while locked.
    ~MutexVerify();
    /// Takes the lock and records the caller as owner. On a collision it reports both places, waits
    /// for the lock all the same and returns false.
    bool Lock(const char* place, int line);
    /// Releases the lock; the owner record stays. Always true.
    bool Unlock();

    VLIB_SMEM_CLASS_OPERATORS

private:
    String OwnerText() const;

    Mutex m_lock;
    Mutex m_reportLock;
    String m_ownerPlace;
    std::int32_t m_ownerLine = 0;
    std::uint32_t m_ownerThreadId = 0;
};

}  // namespace VLib
