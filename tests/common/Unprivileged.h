#pragma once
// Acting as a user whose file permissions are decided by the modes alone, from a test that may
// run as root (as it does in CI), where every file can be written.

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace testutil {

/// The user and group "nobody".
inline constexpr uid_t kNobody = 65534;

/// While it lives, the process acts as "nobody" (its effective ids; the C library changes the
/// ids of every thread, so threads already running go along). The saved ids stay root's, so the
/// destructor can return to them. A process that is not root is unprivileged already and changes
/// nothing.
class Unprivileged {
public:
    Unprivileged() {
        if (geteuid() != 0) {
            m_active = true;
            return;
        }
        m_groups.resize(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
        if (getgroups(static_cast<int>(m_groups.size()), m_groups.data()) < 0 || setgroups(0, nullptr) != 0) return;
        m_gid = getegid();
        if (setresgid(static_cast<gid_t>(-1), kNobody, static_cast<gid_t>(-1)) != 0) {
            Restore(false);
            return;
        }
        if (setresuid(static_cast<uid_t>(-1), kNobody, static_cast<uid_t>(-1)) != 0) {
            Restore(false);
            return;
        }
        m_switched = m_active = true;
    }
    ~Unprivileged() {
        if (m_switched && !Restore(true)) ADD_FAILURE() << "the process could not return to root";
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    /// False when root could not give its privileges up here.
    bool Active() const { return m_active; }

private:
    bool Restore(bool user) {
        bool ok = !user || setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0;
        ok = setresgid(static_cast<gid_t>(-1), m_gid, static_cast<gid_t>(-1)) == 0 && ok;
        return setgroups(m_groups.size(), m_groups.data()) == 0 && ok;
    }

    bool m_active = false;
    bool m_switched = false;
    gid_t m_gid = 0;
    std::vector<gid_t> m_groups;
};

}  // namespace testutil
