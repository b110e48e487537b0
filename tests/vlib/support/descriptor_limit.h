#pragma once
// The process's descriptors for tests of the file service under descriptor pressure: how many are
// open, and a lowered limit that is raised back when the test ends.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace testutil {

/// Descriptors open now (the listing's own not counted).
inline std::size_t OpenDescriptors() {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count - 1;
}

/// Lowers the process's descriptor limit; the earlier limit comes back with Restore or at the end.
class DescriptorLimit {
public:
    DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &m_old); }
    ~DescriptorLimit() { Restore(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    /// The limit `wanted`, or room descriptors more than are open now when that is more.
    bool Set(std::size_t wanted, std::size_t room) {
        rlimit low = m_old;
        low.rlim_cur = static_cast<rlim_t>(std::max(wanted, OpenDescriptors() + room));
        return setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    /// No descriptor left to open: the limit is the lowest number not in use.
    bool SetNoneLeft() {
        const int lowest = dup(0);
        if (lowest < 0) return false;
        close(lowest);
        rlimit low = m_old;
        low.rlim_cur = static_cast<rlim_t>(lowest);
        return setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    void Restore() { setrlimit(RLIMIT_NOFILE, &m_old); }

private:
    rlimit m_old{};
};

}  // namespace testutil
