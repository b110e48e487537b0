#pragma once
// The process's descriptors for tests of the file service under descriptor pressure: how many are
// open, and a lowered limit that is raised back when the test ends.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
    /// No descriptor left to open, and none free below the limit: the limit is one above the
    /// highest descriptor open, and every free number below it is taken by a descriptor held until
    /// Restore. A descriptor closed then is free for the next open.
    bool SetFull() {
        std::vector<int> listed;
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
             it.increment(error)) {
            listed.push_back(std::stoi(it->path().filename().string()));
        }
        if (error) return false;
        // The listing's own descriptor is closed by now: were it the highest, its number would be
        // left free under the limit.
        int highest = -1;
        for (int fd : listed) {
            if (fcntl(fd, F_GETFD) != -1) highest = std::max(highest, fd);
        }
        if (highest < 0) return false;
        for (int fd = 0; fd < highest; ++fd) {
            if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
            const int held = fcntl(highest, F_DUPFD_CLOEXEC, fd);
            if (held < 0) return false;
            m_held.push_back(held);
        }
        rlimit low = m_old;
        low.rlim_cur = static_cast<rlim_t>(highest + 1);
        return setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    void Restore() {
        setrlimit(RLIMIT_NOFILE, &m_old);
        for (int fd : m_held) close(fd);
        m_held.clear();
    }

private:
    rlimit m_old{};
    std::vector<int> m_held;
};

}  // namespace testutil
