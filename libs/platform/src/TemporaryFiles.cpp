// Names a file is written under before its rename into place, and the sweep that removes those an
// earlier run left behind.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "FileInternal.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace plat {

namespace detail {

namespace {

std::atomic<pid_t> g_pid{0};

void ForgetPid() { g_pid = 0; }

// The process id, asked once: a child made by fork asks again.
pid_t ProcessId() {
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
        (void)registered;
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

// A name beside `native` that no other writer uses; a leading dot keeps it out of plain listings.
std::string TemporaryBeside(const std::string& native) {
    static std::atomic<unsigned> counter{0};
    const std::string parent = ParentOf(native);
    SweepStaleTemporaries(parent);
    // Long names are cut so the temporary name stays within the file system's name limit.
    std::string name = "." + NameOf(native).substr(0, 180) + kTemporaryInfix + std::to_string(ProcessId()) + "." +
        std::to_string(counter.fetch_add(1));
    return (parent == "/" ? "" : parent) + "/" + name;
}

namespace {

timespec RealtimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Taken as the program is loaded: what was last changed before it is an earlier run's.
const timespec g_programStart = RealtimeNow();

bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for names of TemporaryBeside's form: "." name ".votmp." digits "." digits.
bool IsTemporaryName(std::string_view name) {
    const size_t infix = name.rfind(kTemporaryInfix);
    if (name.size() < 2 || name[0] != '.' || infix == std::string_view::npos || infix < 2) {
        return false;
    }
    const std::string_view rest = name.substr(infix + std::strlen(kTemporaryInfix));
    const size_t dot = rest.find('.');
    return dot != std::string_view::npos && IsDigits(rest.substr(0, dot)) && IsDigits(rest.substr(dot + 1));
}

// The latest moment a file stamp may stand for: file systems take it from the kernel's coarse
// clock and cut it to their own step, which its digits show (a stamp without a fraction comes
// from one that keeps whole seconds, or two, as FAT does).
timespec LatestMeant(const statx_timestamp& stamp) {
    timespec coarse{};
    clock_getres(CLOCK_REALTIME_COARSE, &coarse);
    long step = 2000000000L;
    if (stamp.tv_nsec != 0) {
        step = 1;
        for (long n = stamp.tv_nsec; n % 10 == 0; n /= 10) {
            step *= 10;
        }
    }
    const long long nanoseconds = static_cast<long long>(stamp.tv_nsec) + step + coarse.tv_nsec;
    timespec latest{};
    latest.tv_sec = static_cast<time_t>(stamp.tv_sec + coarse.tv_sec + nanoseconds / 1000000000LL);
    latest.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return latest;
}

bool Earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A regular file of the folder `dirFd` last written and last changed before the program started.
bool UntouchedSinceBeforeStart(int dirFd, const char* name) {
    struct statx sx {};
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_CTIME, &sx) != 0 ||
        !S_ISREG(sx.stx_mode)) {
        return false;
    }
    return Earlier(LatestMeant(sx.stx_mtime), g_programStart) && Earlier(LatestMeant(sx.stx_ctime), g_programStart);
}

}  // namespace

void SweepStaleTemporaries(const std::string& folder) {
    static std::mutex mutex;
    static std::unordered_set<std::string> swept;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(folder).second) {
            return;
        }
    }
    if (!InsideOutputFolders(folder)) {
        // Only folders the program may change are tidied (a file without a name may be made in a
        // folder above a missing one, outside them).
        const std::lock_guard<std::mutex> lock(mutex);
        swept.erase(folder);
        return;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        // Not there yet (or not readable now): swept when it is next written into.
        const std::lock_guard<std::mutex> lock(mutex);
        swept.erase(folder);
        return;
    }
    const int fd = dirfd(dir);
    std::vector<std::string> stale;
    while (const dirent* e = readdir(dir)) {
        // A temporary of this run, or of a program still writing it, has changed since the start.
        if (e->d_name[0] == '.' && IsTemporaryName(e->d_name) && UntouchedSinceBeforeStart(fd, e->d_name)) {
            stale.emplace_back(e->d_name);
        }
    }
    for (const std::string& name : stale) {
        if (unlinkat(fd, name.c_str(), 0) == 0) {
            NoteFolderChange(folder, name, {});
        }
    }
    closedir(dir);
}

}  // namespace detail

}  // namespace plat
