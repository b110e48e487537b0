#include "platform/FileSystem.h"

#include <pthread.h>
#include <signal.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_set>

#include "FileInternal.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace plat {

namespace detail {

std::string ParentOf(const std::string& native) {
    const size_t slash = native.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return native.substr(0, slash);
}

std::string NameOf(const std::string& native) {
    const size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

namespace {

// A missing file in an existing folder is "file not found"; a missing folder on the way is
// "path not found", as callers tell the two apart.
uint32_t MissingError(const std::string& native) {
    struct stat st {};
    const std::string parent = ParentOf(native);
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return kErrorFileNotFound;
    }
    return kErrorPathNotFound;
}

}  // namespace

bool FailPath(int err, const std::string& native) {
    SetLastError(err == ENOENT ? MissingError(native) : ErrorFromErrno(err));
    return false;
}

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

// What SetFailingWrites or SetFailingCommits set (ASCII-folded, as paths are matched whatever
// their case); the environment gives the first value.
struct FailingPaths {
    std::mutex mutex;
    std::string folded;
    std::atomic<bool> armed{false};

    explicit FailingPaths(const char* variable) {
        const char* text = std::getenv(variable);
        if (text != nullptr && *text != '\0') {
            folded = Folded(text);
            armed = true;
        }
    }

    void Set(std::string_view text) {
        const std::lock_guard<std::mutex> lock(mutex);
        folded = Folded(text);
        armed = !folded.empty();
    }

    bool Match(const std::string& native) {
        if (!armed.load(std::memory_order_relaxed)) {
            return false;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        return !folded.empty() && Folded(native).find(folded) != std::string::npos;
    }
};

FailingPaths& FailingWrites() {
    static FailingPaths failing("VOCONVERTER_TEST_FAIL_WRITES");
    return failing;
}

FailingPaths& FailingCommits() {
    static FailingPaths failing("VOCONVERTER_TEST_FAIL_COMMITS");
    return failing;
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

bool WriteFails(const std::string& native) { return FailingWrites().Match(native); }

bool CommitFails(const std::string& native) { return FailingCommits().Match(native); }

void NoteAdded(const std::string& native) { NoteFolderChange(ParentOf(native), {}, NameOf(native)); }

void NoteRemoved(const std::string& native) { NoteFolderChange(ParentOf(native), NameOf(native), {}); }

void NoteRenamed(const std::string& from, const std::string& to) {
    const std::string fromFolder = ParentOf(from);
    const std::string toFolder = ParentOf(to);
    if (fromFolder == toFolder) {
        NoteFolderChange(toFolder, NameOf(from), NameOf(to));
    } else {
        NoteFolderChange(fromFolder, NameOf(from), {});
        NoteFolderChange(toFolder, {}, NameOf(to));
    }
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

void SyncParentFolder(const std::string& native) { SyncFolder(ParentOf(native)); }

}  // namespace detail

namespace {

using detail::FailPath;
using detail::ParentOf;
using detail::TemporaryBeside;
using detail::WriteAll;

bool Fail(uint32_t error) {
    SetLastError(error);
    return false;
}

bool FailErrno(int err) {
    SetLastErrorFromErrno(err);
    return false;
}

uint32_t AttributesFromMode(mode_t mode, bool symlink) {
    uint32_t attributes = 0;
    if (S_ISDIR(mode)) {
        attributes |= kFileAttributeDirectory;
    }
    if ((mode & S_IWUSR) == 0) {
        attributes |= kFileAttributeReadOnly;
    }
    if (symlink) {
        attributes |= kFileAttributeReparsePoint;
    }
    return attributes == 0 ? kFileAttributeNormal : attributes;
}

timespec FromStatx(const statx_timestamp& t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ts;
}

bool DecodeCreationAttribute(const unsigned char (&bytes)[8], ssize_t got, FileTime& time) {
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        return false;
    }
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    time.value = value;
    return true;
}

void EncodeCreationAttribute(FileTime time, unsigned char (&bytes)[8]) {
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(time.value >> (8 * i));
    }
}

bool ReadCreationAttribute(const char* native, FileTime& time) {
    unsigned char bytes[8] = {};
    return DecodeCreationAttribute(bytes, getxattr(native, kCreationTimeAttribute, bytes, sizeof bytes), time);
}

bool ReadCreationAttribute(int fd, FileTime& time) {
    unsigned char bytes[8] = {};
    return DecodeCreationAttribute(bytes, fgetxattr(fd, kCreationTimeAttribute, bytes, sizeof bytes), time);
}

// Returns 0 or the errno of setxattr.
int WriteCreationAttribute(const char* native, FileTime time) {
    unsigned char bytes[8];
    EncodeCreationAttribute(time, bytes);
    return setxattr(native, kCreationTimeAttribute, bytes, sizeof bytes, 0) == 0 ? 0 : errno;
}

int WriteCreationAttribute(int fd, FileTime time) {
    unsigned char bytes[8];
    EncodeCreationAttribute(time, bytes);
    return fsetxattr(fd, kCreationTimeAttribute, bytes, sizeof bytes, 0) == 0 ? 0 : errno;
}

bool AttributesUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;

// Last-write and last-access from the stat; creation from the attribute when `hasAttribute`,
// else the birth time, else the change time.
void TimesFromStatx(const struct statx& sx, FileTimes& times) {
    times.lastWrite = FileTime::FromTimespec(FromStatx(sx.stx_mtime));
    times.lastAccess = FileTime::FromTimespec(FromStatx(sx.stx_atime));
    const bool hasBirth = (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec != 0;
    times.creation = FileTime::FromTimespec(FromStatx(hasBirth ? sx.stx_btime : sx.stx_ctime));
}

bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// statx of a path: the exact spelling first, the case-insensitive lookup only when that one is
// missing. `native` is left naming what was tried last.
bool StatxPath(std::string_view path, int flags, struct statx& sx, std::string& native,
               NameFound* found = nullptr) {
    native = detail::SlashForm(path);
    if (statx(AT_FDCWD, native.c_str(), flags, kStatxWanted, &sx) == 0) {
        if (found != nullptr) {
            *found = NameFound::kAsNamed;
        }
        return true;
    }
    if (found != nullptr) {
        *found = NameFound::kOtherwise;
    }
    int err = errno;
    if (Missing(err)) {
        bool parentIsFolder = false;
        std::string resolved = detail::ResolveNative(native, true, &parentIsFolder);
        if (resolved != native) {
            native = std::move(resolved);
            if (statx(AT_FDCWD, native.c_str(), flags, kStatxWanted, &sx) == 0) {
                return true;
            }
            err = errno;
        } else if (err == ENOENT && parentIsFolder) {
            // The lookup saw the folder as named: only the file is missing, under every spelling.
            if (found != nullptr) {
                *found = NameFound::kNowhere;
            }
            return Fail(kErrorFileNotFound);
        }
    }
    return FailPath(err, native);
}

// open(2) of an existing path, exact spelling first; -1 with errno set on failure.
int OpenPath(std::string_view path, int flags, std::string& native) {
    native = detail::SlashForm(path);
    int fd = open(native.c_str(), flags);
    if (fd >= 0 || !Missing(errno)) {
        return fd;
    }
    const int err = errno;
    std::string resolved = detail::ResolveNative(native, true);
    if (resolved == native) {
        errno = err;
        return -1;
    }
    native = std::move(resolved);
    return open(native.c_str(), flags);
}

// Opens a regular file for reading when no process holds it open for writing; -1 with the last
// error set otherwise. `noAccess` opens it so that reading does not count as an access where the
// system allows that.
int OpenReadable(std::string_view path, bool noAccess = false) {
    std::string native;
    // Non-blocking, so a FIFO or a file under another's write lease cannot stall the caller.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = OpenPath(path, noAccess ? kFlags | O_NOATIME : kFlags, native);
    if (fd < 0 && noAccess && errno == EPERM) {
        fd = open(native.c_str(), kFlags);
    }
    if (fd < 0) {
        FailPath(errno, native);
        return -1;
    }
    // A file that some process still holds open for writing is not ready to be read: the kernel
    // refuses a read lease on it. Only a regular file takes a lease at all, and closing the file
    // gives it up again; should a writer open the file meanwhile, the break notice comes as
    // SIGURG, which is ignored unless someone handles it.
    if (fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return fd;
    }
    const bool busy = errno == EAGAIN;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Fail(kErrorAccessDenied);
        return -1;
    }
    if (busy) {
        close(fd);
        Fail(kErrorSharingViolation);
        return -1;
    }
    // Where leases are not available (not our file, file system without leases) the file counts
    // as readable.
    return fd;
}

// Sets times on an already resolved path.
bool SetTimesNative(const std::string& native, const FileTimes& times) {
    const int xattrError = WriteCreationAttribute(native.c_str(), times.creation);
    if (xattrError != 0 && !AttributesUnsupported(xattrError)) {
        return FailPath(xattrError, native);
    }
    timespec ts[2] = {times.lastAccess.ToTimespec(), times.lastWrite.ToTimespec()};
    if (utimensat(AT_FDCWD, native.c_str(), ts, 0) != 0) {
        return FailPath(errno, native);
    }
    return true;
}

// Copies the bytes of one open file to another through a buffer; errno set on failure.
bool CopyContent(int in, int out) {
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
    }
}

// Copies the `size` bytes the source had when it was opened, within the kernel where the file
// systems allow it, else through a buffer.
bool CopyBytes(int in, int out, uint64_t size) {
    if (size == 0) {
        return CopyContent(in, out);  // nothing to copy, or a file that does not tell its size
    }
    uint64_t copied = 0;
    while (copied < size) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - copied), 0);
        if (n > 0) {
            copied += static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                             errno == EBADF || errno == EPERM)) {
            return CopyContent(in, out);
        }
        return false;
    }
    return true;
}

// The process's file mode mask, read once; the program never changes it. -1 when unknown.
int ProcessUmask() {
    static const int mask = [] {
        FILE* f = std::fopen("/proc/self/status", "re");
        if (f == nullptr) {
            return -1;
        }
        char line[256];
        int found = -1;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                found = static_cast<int>(value & 0777);
                break;
            }
        }
        std::fclose(f);
        return found;
    }();
    return mask;
}

// True when a file opened with `mode | S_IWUSR` already has exactly `mode`.
bool CreatedWithMode(mode_t mode) {
    const int mask = ProcessUmask();
    return mask >= 0 && (mode & S_IWUSR) != 0 && (mode & static_cast<mode_t>(mask)) == 0;
}

// Whether files without a name (O_TMPFILE) can be made and then named through /proc; learnt at
// the first refusal.
std::atomic<bool> g_unnamedFiles{true};

// A new file without a name in the folder of `native`, or -1 (errno set) where the system cannot
// make one.
int OpenUnnamedBeside(const std::string& native, mode_t mode) {
    if (!g_unnamedFiles.load(std::memory_order_relaxed)) {
        return -1;
    }
    const std::string folder = ParentOf(native);
    detail::SweepStaleTemporaries(folder);
    const int fd = open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        g_unnamedFiles = false;
    }
    return fd;
}

// Whether a file can be named by its descriptor alone (a privilege not every user has); else
// through its /proc entry.
std::atomic<bool> g_linkByDescriptor{true};

// Gives the open file without a name a name; errno set on failure.
int LinkUnnamed(int fd, const std::string& self, const std::string& name) {
    if (g_linkByDescriptor.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            return 0;
        }
        const int byDescriptor = errno;
        if (byDescriptor != ENOENT && byDescriptor != EPERM && byDescriptor != EINVAL) {
            return -1;
        }
        const int result = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        // "Not found" both ways is a missing folder, which says nothing about the privilege.
        if (result == 0 || byDescriptor != ENOENT || errno != ENOENT) {
            g_linkByDescriptor = false;
        }
        return result;
    }
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Gives the written file without a name (`out`, closed here) the name `dst`: directly where the
// name is free, else (replacing) under a temporary name that is then renamed over it. `ok` and
// `err` carry the state of the writing so far.
bool PublishUnnamed(int out, const std::string& dst, bool failIfExists, bool ok, int err, bool keepReplacedMode = false) {
    const std::string self = "/proc/self/fd/" + std::to_string(out);
    std::string tmp;
    if (ok && LinkUnnamed(out, self, dst) != 0) {
        err = errno;
        ok = false;
        if (err == EEXIST && !failIfExists) {
            struct stat replaced {};
            if (keepReplacedMode && stat(dst.c_str(), &replaced) == 0) {
                fchmod(out, replaced.st_mode & 07777);  // a replaced file keeps its permissions
            }
            tmp = TemporaryBeside(dst);
            if (LinkUnnamed(out, self, tmp) == 0) {
                ok = rename(tmp.c_str(), dst.c_str()) == 0;
                err = ok ? 0 : errno;
                if (!ok) {
                    unlink(tmp.c_str());
                }
            } else {
                err = errno;
            }
        } else if (err == ENOENT) {
            struct stat st {};
            if (stat("/proc/self/fd", &st) != 0) {
                g_unnamedFiles = false;  // no /proc: later copies use named temporaries
            }
        }
    }
    close(out);
    if (!ok) {
        const uint32_t saved = err != 0 ? (err == EEXIST ? kErrorFileExists : ErrorFromErrno(err)) : GetLastError();
        return Fail(saved);
    }
    if (tmp.empty()) {
        detail::NoteAdded(dst);
    } else {
        detail::NoteRenamed(tmp, dst);
    }
    return true;
}

// Writes the open source `in` (its statx `sx`, its times `times`) into the new file `out`:
// content, creation-time attribute, times and mode. False with `err` set (0 when the last error
// is already set) on failure. `after` receives the source's statx once the bytes are copied.
bool FillCopy(int in, const struct statx& sx, const FileTimes& times, int out, bool writeThrough,
              struct statx& after, int& err) {
    err = 0;
    if (!CopyBytes(in, out, sx.stx_size)) {
        err = errno;
        return false;
    }
    // A read lease holds a writer off only for the kernel's lease-break time; a source that
    // changed during a longer copy would give a torn copy, so it counts as held by another
    // writer and the caller tries again later.
    if (statx(in, "", AT_EMPTY_PATH, kStatxWanted, &after) != 0 || after.stx_size != sx.stx_size ||
        after.stx_mtime.tv_sec != sx.stx_mtime.tv_sec || after.stx_mtime.tv_nsec != sx.stx_mtime.tv_nsec) {
        return Fail(kErrorSharingViolation);
    }
    if (writeThrough && fsync(out) != 0) {
        err = errno;
        return false;
    }
    // The attribute first: without its write bit the file would refuse it.
    const int xattrError = WriteCreationAttribute(out, times.creation);
    if (xattrError != 0 && !AttributesUnsupported(xattrError)) {
        err = xattrError;
        return false;
    }
    const timespec ts[2] = {times.lastAccess.ToTimespec(), times.lastWrite.ToTimespec()};
    if (futimens(out, ts) != 0) {
        err = errno;
        return false;
    }
    const mode_t mode = sx.stx_mode & 0777;
    if (!CreatedWithMode(mode) && fchmod(out, mode) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// The statx and times of an open source to be copied; false (access denied) unless it is a
// regular file.
bool CopySourceTimes(int in, struct statx& sx, FileTimes& times) {
    if (statx(in, "", AT_EMPTY_PATH, kStatxWanted, &sx) != 0 || !S_ISREG(sx.stx_mode)) {
        return Fail(kErrorAccessDenied);
    }
    TimesFromStatx(sx, times);
    ReadCreationAttribute(in, times.creation);
    return true;
}

// Copies the open file `in` (read from `src`) to `dst`; `dstStat` is the destination's stat when
// it exists. Closes `in`.
bool CopyOpened(int in, const std::string& dst, const struct stat* dstStat, bool failIfExists, bool writeThrough) {
    struct statx sx {};
    FileTimes times;
    if (!CopySourceTimes(in, sx, times)) {
        close(in);
        return false;
    }
    if (dstStat != nullptr) {
        if (S_ISDIR(dstStat->st_mode)) {
            close(in);
            return Fail(kErrorAccessDenied);
        }
        if (failIfExists) {
            close(in);
            return Fail(kErrorFileExists);
        }
    }

    // Written as a file without a name, or under a temporary one, and only then given the
    // destination's name, so a failed copy leaves the old destination.
    const mode_t mode = sx.stx_mode & 0777;
    int out = OpenUnnamedBeside(dst, mode | S_IWUSR);
    const bool unnamed = out >= 0;
    const std::string tmp = unnamed ? std::string() : TemporaryBeside(dst);
    if (!unnamed) {
        out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode | S_IWUSR);
    }
    if (out < 0) {
        const int err = errno;
        close(in);
        return FailPath(err, dst);
    }
    struct statx after {};
    int err = 0;
    bool ok = FillCopy(in, sx, times, out, writeThrough, after, err);
    close(in);
    if (ok && detail::WriteFails(dst)) {
        ok = false;
        err = ENOSPC;
    }
    if (unnamed) {
        return PublishUnnamed(out, dst, failIfExists, ok, err);
    }
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        if (failIfExists) {
            // Another writer may have created the destination meanwhile: never replace it then.
            if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno == EINVAL && link(tmp.c_str(), dst.c_str()) == 0) {
                    unlink(tmp.c_str());
                    detail::NoteAdded(dst);
                    return true;
                }
                ok = false;
                err = errno;
            }
        } else if (rename(tmp.c_str(), dst.c_str()) != 0) {
            ok = false;
            err = errno;
        }
    }
    if (!ok) {
        const uint32_t saved = err != 0 ? (err == EEXIST ? kErrorFileExists : ErrorFromErrno(err)) : GetLastError();
        unlink(tmp.c_str());
        return Fail(saved);
    }
    detail::NoteRenamed(tmp, dst);
    return true;
}

// Opens a source for copying: reading it should not count as an access, as the copy is to carry
// the source's times. -1 with errno set on failure.
int OpenCopySource(std::string_view path, std::string& native) {
    int in = OpenPath(path, O_RDONLY | O_CLOEXEC | O_NOATIME, native);
    if (in < 0 && errno == EPERM) {
        in = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return in;
}

// A destination's name on disk, found without a stat of its own: the lookup in its folder's
// listing names an existing file in whatever case. The exact spelling still goes first.
std::string ResolveTarget(std::string_view path) {
    std::string exact = detail::SlashForm(path);
    std::string resolved = detail::ResolveNative(exact, true);
    if (resolved != exact) {
        struct stat st {};
        if (lstat(exact.c_str(), &st) == 0) {
            return exact;
        }
    }
    return resolved;
}

// Copies the open file `in` to the destination named in system form. Closes `in`.
bool CopyToTarget(int in, std::string_view dst, bool failIfExists) {
    const std::string native = ResolveTarget(dst);
    // A replacing copy learns of a folder in the way from the rename; one that must not replace
    // looks first, so as not to copy in vain.
    struct stat dstStat {};
    const bool known = failIfExists && stat(native.c_str(), &dstStat) == 0;
    return CopyOpened(in, native, known ? &dstStat : nullptr, failIfExists, false);
}

bool CopyNative(const std::string& src, const std::string& dst, bool failIfExists, bool writeThrough) {
    std::string native;
    const int in = OpenCopySource(src, native);
    if (in < 0) {
        return FailPath(errno, native);
    }
    struct stat dstStat {};
    const bool dstExists = stat(dst.c_str(), &dstStat) == 0;
    return CopyOpened(in, dst, dstExists ? &dstStat : nullptr, failIfExists, writeThrough);
}

}  // namespace

uint32_t GetFileAttributes(std::string_view path) {
    FileInfo info;
    if (!GetFileInfo(path, info)) {
        return kInvalidFileAttributes;
    }
    return info.attributes;
}

bool IsDirectory(std::string_view path) {
    const uint32_t attributes = GetFileAttributes(path);
    return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) != 0;
}

bool PathExists(std::string_view path) { return GetFileAttributes(path) != kInvalidFileAttributes; }

bool GetFileInfo(std::string_view path, FileInfo& info) {
    std::string native;
    struct statx sx {};
    if (!StatxPath(path, AT_SYMLINK_NOFOLLOW, sx, native)) {
        return false;
    }
    const bool symlink = S_ISLNK(sx.stx_mode);
    if (symlink && statx(AT_FDCWD, native.c_str(), 0, kStatxWanted, &sx) != 0) {
        return FailPath(errno, native);
    }
    info.attributes = AttributesFromMode(sx.stx_mode, symlink);
    info.size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;
    TimesFromStatx(sx, info.times);
    ReadCreationAttribute(native.c_str(), info.times.creation);
    return true;
}

bool GetFileTimes(std::string_view path, FileTimes& times, NameFound* found) {
    std::string native;
    struct statx sx {};
    if (!StatxPath(path, 0, sx, native, found)) {
        return false;
    }
    TimesFromStatx(sx, times);
    ReadCreationAttribute(native.c_str(), times.creation);
    return true;
}

bool GetRegularFileTimes(std::string_view path, FileTimes& times) {
    std::string native;
    struct statx sx {};
    if (!StatxPath(path, 0, sx, native)) {
        return false;
    }
    if (!S_ISREG(sx.stx_mode)) {
        return Fail(kErrorAccessDenied);
    }
    TimesFromStatx(sx, times);
    ReadCreationAttribute(native.c_str(), times.creation);
    return true;
}

bool GetReadableFileTimes(std::string_view path, FileTimes& times) {
    const int fd = OpenReadable(path);
    if (fd < 0) {
        return false;
    }
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, kStatxWanted, &sx) != 0) {
        const int err = errno;
        close(fd);
        return FailErrno(err);
    }
    TimesFromStatx(sx, times);
    ReadCreationAttribute(fd, times.creation);
    close(fd);
    return true;
}

bool SetFileTimes(std::string_view path, const FileTimes& times) {
    return SetTimesNative(ResolvePath(path).str(), times);
}

bool CreationTimesSupported(std::string_view path) {
    // Probe the nearest existing folder or file: the file system answers for all beneath it.
    std::string native = ResolvePath(path).str();
    struct stat st {};
    while (stat(native.c_str(), &st) != 0) {
        const std::string parent = ParentOf(native);
        if (parent == native) {
            return false;
        }
        native = parent;
    }
    char byte = 0;
    if (getxattr(native.c_str(), kCreationTimeAttribute, &byte, 0) >= 0) {
        return true;
    }
    return !AttributesUnsupported(errno);
}

bool CreateDirectory(std::string_view path) {
    const std::string native = ResolvePath(path).str();
    if (mkdir(native.c_str(), 0777) != 0) {
        return FailPath(errno, native);
    }
    detail::NoteAdded(native);
    return true;
}

uint32_t CreateDirectoryRecursive(std::string_view path) {
    struct stat st {};
    std::string native = detail::SlashForm(path);
    // Mostly the folder is there already, as given.
    const bool there = !native.empty() && stat(native.c_str(), &st) == 0;
    if (!there) {
        native = detail::ResolveNative(std::move(native), false);
    }
    if (native.empty()) {
        SetLastError(kErrorPathNotFound);
        return kErrorPathNotFound;
    }
    if (there || stat(native.c_str(), &st) == 0) {
        // A file in the way is not a folder that exists.
        const uint32_t error = S_ISDIR(st.st_mode) ? kErrorAlreadyExists : kErrorFileExists;
        SetLastError(error);
        return error;
    }
    size_t pos = native.front() == '/' ? 1 : 0;
    for (;;) {
        const size_t slash = native.find('/', pos);
        const std::string prefix = native.substr(0, slash);
        if (!prefix.empty() && prefix.back() != '/') {
            if (mkdir(prefix.c_str(), 0777) == 0) {
                detail::NoteAdded(prefix);
            } else if (errno != EEXIST) {
                const uint32_t error = ErrorFromErrno(errno == ENOTDIR ? ENOENT : errno);
                const uint32_t reported = error == kErrorFileNotFound ? kErrorPathNotFound : error;
                SetLastError(reported);
                return reported;
            }
        }
        if (slash == std::string::npos) {
            break;
        }
        pos = slash + 1;
    }
    if (stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorPathNotFound);
        return kErrorPathNotFound;
    }
    SetLastError(kErrorSuccess);
    return kErrorSuccess;
}

bool RemoveDirectory(std::string_view path) {
    const std::string native = ResolvePath(path).str();
    if (rmdir(native.c_str()) != 0) {
        return FailPath(errno, native);
    }
    detail::NoteRemoved(native);
    return true;
}

bool CopyFile(std::string_view src, std::string_view dst, bool failIfExists) {
    std::string srcNative;
    const int in = OpenCopySource(src, srcNative);
    if (in < 0) {
        return FailPath(errno, srcNative);
    }
    return CopyToTarget(in, dst, failIfExists);
}

bool CopyReadableFile(std::string_view src, std::string_view dst, bool& sourceReadable) {
    sourceReadable = false;
    const int in = OpenReadable(src, true);
    if (in < 0) {
        return false;
    }
    sourceReadable = true;
    // The read lease stays until the copy closes the source: a writer that opens it meanwhile
    // waits for the copy to end instead of changing the file under it.
    return CopyToTarget(in, dst, false);
}

namespace {

std::atomic<long> g_copiesAhead{0};

// Copies made ahead hold open files; they may take this share of the process's limit.
bool TakeCopyAheadFile() {
    static const long budget = [] {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return 256L;
        }
        return static_cast<long>(limit.rlim_cur / 4);
    }();
    static_assert(std::atomic<long>::is_always_lock_free);
    if (g_copiesAhead.fetch_add(1, std::memory_order_relaxed) >= budget) {
        g_copiesAhead.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void ReturnCopyAheadFile() { g_copiesAhead.fetch_sub(1, std::memory_order_relaxed); }

// A new file without a name in the folder of `native`, or else in the nearest folder above it
// that exists (a name can be given to it in any folder of the same file system).
int OpenUnnamedAbove(const std::string& native, mode_t mode) {
    std::string below = native;
    for (;;) {
        const int fd = OpenUnnamedBeside(below, mode);
        if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
            return fd;
        }
        std::string parent = ParentOf(below);
        if (parent == below || ParentOf(parent) == parent) {
            return -1;  // not even the folders under the root exist
        }
        below = std::move(parent);
    }
}

// The identity of a source as statx gives it, with `access` as its last-access time.
CopyAhead::Identity IdentityOf(const struct statx& sx, const statx_timestamp& access) {
    CopyAhead::Identity id;
    id.devMajor = sx.stx_dev_major;
    id.devMinor = sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    id.size = sx.stx_size;
    const int64_t times[6] = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec, sx.stx_ctime.tv_sec,
                              sx.stx_ctime.tv_nsec, access.tv_sec, access.tv_nsec};
    std::copy(std::begin(times), std::end(times), std::begin(id.times));
    return id;
}

}  // namespace

CopyAhead::CopyAhead(CopyAhead&& other) noexcept { *this = std::move(other); }

CopyAhead& CopyAhead::operator=(CopyAhead&& other) noexcept {
    if (this != &other) {
        Drop();
        m_fd = other.m_fd;
        other.m_fd = -1;
        m_source = other.m_source;
        m_keepReplacedMode = other.m_keepReplacedMode;
        m_syncFolder = other.m_syncFolder;
    }
    return *this;
}

void CopyAhead::Drop() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        ReturnCopyAheadFile();
    }
}

bool PrepareCopyAhead(std::string_view src, std::string_view dst, CopyAhead& copy, bool onlyIfMissing) {
    copy.Drop();
    const std::string target = detail::SlashForm(dst);
    struct stat st {};
    if ((onlyIfMissing && lstat(target.c_str(), &st) == 0) || detail::WriteFails(target)) {
        return false;
    }
    if (!g_unnamedFiles.load(std::memory_order_relaxed) || !TakeCopyAheadFile()) {
        return false;
    }
    // As CopyReadableFile: the lease is held until the source is closed, after the copy.
    const int in = OpenReadable(src, true);
    struct statx sx {};
    FileTimes times;
    if (in < 0 || !CopySourceTimes(in, sx, times)) {
        if (in >= 0) {
            close(in);
        }
        ReturnCopyAheadFile();
        return false;
    }
    const int out = OpenUnnamedAbove(target, (sx.stx_mode & 0777) | S_IWUSR);
    struct statx after {};
    int err = 0;
    const bool ok = out >= 0 && FillCopy(in, sx, times, out, false, after, err);
    close(in);
    // The copy carries the change time read before it (as the creation time where no birth
    // time is kept) and after it (as identity): both must be the same.
    if (!ok || after.stx_ctime.tv_sec != sx.stx_ctime.tv_sec || after.stx_ctime.tv_nsec != sx.stx_ctime.tv_nsec) {
        if (out >= 0) {
            close(out);
        }
        ReturnCopyAheadFile();
        return false;
    }
    copy.m_fd = out;
    // The last-access time is the one the copy carries, read before the copy.
    copy.m_source = IdentityOf(after, sx.stx_atime);
    return true;
}

bool GetFileIdentity(std::string_view path, CopyAhead::Identity& identity) {
    struct statx sx {};
    std::string native;
    if (!StatxPath(path, 0, sx, native)) {
        return false;
    }
    if (!S_ISREG(sx.stx_mode)) {
        return Fail(kErrorAccessDenied);
    }
    identity = IdentityOf(sx, sx.stx_atime);
    return true;
}

bool PrepareWriteAhead(std::string_view dst, const CopyAhead::Identity& source, const void* data, size_t size,
                       const FileTimes& times, bool writeThrough, CopyAhead& file) {
    file.Drop();
    if (!g_unnamedFiles.load(std::memory_order_relaxed) || !TakeCopyAheadFile()) {
        return false;
    }
    // As File::Create makes a new file: the process's mask decides its permissions.
    const int out = OpenUnnamedAbove(detail::SlashForm(dst), 0666);
    const int xattrError = out >= 0 ? WriteCreationAttribute(out, times.creation) : 0;
    const timespec ts[2] = {times.lastAccess.ToTimespec(), times.lastWrite.ToTimespec()};
    // The times last: writing the bytes would set the last-write time again.
    const bool ok = out >= 0 && detail::WriteAll(out, static_cast<const uint8_t*>(data), size) &&
                    (!writeThrough || fsync(out) == 0) && (xattrError == 0 || AttributesUnsupported(xattrError)) &&
                    futimens(out, ts) == 0;
    if (!ok) {
        if (out >= 0) {
            close(out);
        }
        ReturnCopyAheadFile();
        return false;
    }
    file.m_fd = out;
    file.m_source = source;
    file.m_keepReplacedMode = true;
    file.m_syncFolder = writeThrough;
    return true;
}

bool PublishCopyAhead(CopyAhead& copy, std::string_view src, std::string_view dst, bool nameFree,
                      bool* namedAsGiven) {
    if (namedAsGiven != nullptr) {
        *namedAsGiven = false;
    }
    if (!copy.Ready()) {
        return false;
    }
    struct statx sx {};
    std::string native;
    const bool same =
        StatxPath(src, 0, sx, native) && S_ISREG(sx.stx_mode) && IdentityOf(sx, sx.stx_atime) == copy.m_source;
    if (!same) {
        copy.Drop();
        return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(copy.m_fd);
    const bool syncFolder = copy.m_syncFolder;
    const auto named = [syncFolder](const std::string& name) {
        if (syncFolder) {
            detail::SyncParentFolder(name);
        }
        return true;
    };
    if (nameFree) {
        // The case lookup would find nothing and name the file as given. Should a file have taken
        // a spelling of the name since the caller looked, the lookup below decides as before.
        const std::string exact = detail::SlashForm(dst);
        detail::SweepStaleTemporaries(ParentOf(exact));
        if (LinkUnnamed(copy.m_fd, self, exact) == 0) {
            copy.Drop();
            detail::NoteAdded(exact);
            if (namedAsGiven != nullptr) {
                *namedAsGiven = true;
            }
            return named(exact);
        }
    }
    const std::string target = ResolveTarget(dst);
    detail::SweepStaleTemporaries(ParentOf(target));
    if (LinkUnnamed(copy.m_fd, self, target) == 0) {
        copy.Drop();
        detail::NoteAdded(target);
        return named(target);
    }
    const int err = errno;
    if (err == ENOENT && !FailPath(err, target) && GetLastError() == kErrorPathNotFound) {
        return false;  // kept until the folder is made
    }
    if (err != EEXIST) {
        copy.Drop();
        return FailErrno(err);
    }
    // Replaces the destination as the copy would.
    const int fd = copy.m_fd;
    copy.m_fd = -1;
    ReturnCopyAheadFile();
    struct stat replaced {};
    if (copy.m_keepReplacedMode && stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        fchmod(fd, replaced.st_mode & 07777);
    }
    return PublishUnnamed(fd, target, false, true, 0) && named(target);
}

namespace {

// True when the regular file `to` holds exactly the bytes of the regular file `from` and has its
// last-write time (to the 100 ns that file times keep), as a copy by CopyNative has.
bool HoldsCopyOf(const std::string& to, const std::string& from) {
    struct stat a {};
    struct stat b {};
    if (stat(from.c_str(), &a) != 0 || stat(to.c_str(), &b) != 0 || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) ||
        a.st_size != b.st_size || FileTime::FromTimespec(a.st_mtim) != FileTime::FromTimespec(b.st_mtim)) {
        return false;
    }
    // Read without counting as an access where the system allows it: the copy keeps the times.
    const auto openQuietly = [](const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
        return fd < 0 && errno == EPERM ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : fd;
    };
    const int in = openQuietly(from);
    const int copy = in < 0 ? -1 : openQuietly(to);
    bool same = in >= 0 && copy >= 0;
    std::vector<uint8_t> left(1 << 16);
    std::vector<uint8_t> right(left.size());
    while (same) {
        const ssize_t n = read(in, left.data(), left.size());
        if (n <= 0) {
            same = n == 0 && read(copy, right.data(), 1) == 0;
            break;
        }
        size_t got = 0;
        while (got < static_cast<size_t>(n)) {
            const ssize_t m = read(copy, right.data() + got, static_cast<size_t>(n) - got);
            if (m <= 0) {
                break;
            }
            got += static_cast<size_t>(m);
        }
        same = got == static_cast<size_t>(n) && std::memcmp(left.data(), right.data(), got) == 0;
    }
    if (in >= 0) {
        close(in);
    }
    if (copy >= 0) {
        close(copy);
    }
    return same;
}

}  // namespace

bool MoveFile(std::string_view src, std::string_view dst, unsigned flags, bool* sourceKept) {
    if (sourceKept != nullptr) {
        *sourceKept = false;
    }
    const std::string from = ResolvePath(src).str();
    const std::string to = ResolvePath(dst).str();
    const bool replace = (flags & kMoveFileReplaceExisting) != 0;
    int result = 0;
    if (replace) {
        result = rename(from.c_str(), to.c_str());
    } else {
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // The file system cannot refuse atomically; check first, as well as can be done.
            struct stat st {};
            if (lstat(to.c_str(), &st) == 0) {
                return Fail(kErrorAlreadyExists);
            }
            result = rename(from.c_str(), to.c_str());
        }
    }
    if (result == 0) {
        detail::NoteRenamed(from, to);
        if ((flags & kMoveFileWriteThrough) != 0) {
            detail::SyncParentFolder(to);
        }
        return true;
    }
    const int err = errno;
    if (err == EEXIST) {
        return Fail(kErrorAlreadyExists);
    }
    if (err == EXDEV) {
        struct stat st {};
        if ((flags & kMoveFileCopyAllowed) == 0 || lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return Fail(kErrorNotSameDevice);
        }
        // A copy left by an earlier move whose deletion failed is not written again.
        const bool copied = replace && HoldsCopyOf(to, from);
        if (!copied && !CopyNative(from, to, !replace, (flags & kMoveFileWriteThrough) != 0)) {
            if (!replace && GetLastError() == kErrorFileExists) {
                SetLastError(kErrorAlreadyExists);
            }
            return false;
        }
        if (unlink(from.c_str()) != 0) {
            // The copy stays: both names hold the data rather than neither.
            if (sourceKept != nullptr) {
                *sourceKept = true;
            }
            return FailPath(errno, from);
        }
        detail::NoteRemoved(from);
        return true;
    }
    struct stat fromStat {};
    return FailPath(err, err == ENOENT && lstat(from.c_str(), &fromStat) != 0 ? from : to);
}

bool DeleteFile(std::string_view path) {
    const std::string native = ResolvePath(path).str();
    struct stat st {};
    // Folders and read-only files are refused, as the callers expect of a file deletion: a
    // read-only file survives emptying a folder.
    if (lstat(native.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0))) {
        return Fail(kErrorAccessDenied);
    }
    if (unlink(native.c_str()) != 0) {
        return FailPath(errno, native);
    }
    detail::NoteRemoved(native);
    return true;
}

namespace {

bool ListFolder(std::string_view path, std::vector<DirEntry>& entries, bool details) {
    entries.clear();
    const std::string native = ResolvePath(path).str();
    DIR* dir = opendir(native.c_str());
    if (dir == nullptr) {
        return FailPath(errno, native);
    }
    const int fd = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        if (name.find('\\') != std::string_view::npos) {
            std::fprintf(stderr, "Warning: skipping \"%s/%s\": a name with a backslash cannot be handled\n",
                         native.c_str(), e->d_name);
            continue;
        }
        DirEntry entry;
        entry.name = std::string(name);
        if (!details && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) {
            // The listing tells the kind; nothing else is asked for.
            entry.isDirectory = e->d_type == DT_DIR;
            entries.push_back(std::move(entry));
            continue;
        }
        struct stat st {};
        struct stat lst {};
        // The entry's type tells links from the rest; only where the file system leaves it
        // unknown, or the link's target is gone, does an entry take a second stat.
        entry.isSymlink = e->d_type == DT_LNK;
        bool haveLink = false;
        if (e->d_type == DT_UNKNOWN) {
            haveLink = fstatat(fd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0;
            entry.isSymlink = haveLink && S_ISLNK(lst.st_mode);
        }
        const bool haveTarget = fstatat(fd, e->d_name, &st, 0) == 0;
        if (!haveTarget && e->d_type != DT_UNKNOWN) {
            haveLink = fstatat(fd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0;
            entry.isSymlink = haveLink && S_ISLNK(lst.st_mode);
        }
        if (haveTarget) {
            entry.isDirectory = S_ISDIR(st.st_mode);
            if (details) {
                entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
                entry.attributes = AttributesFromMode(st.st_mode, entry.isSymlink);
            }
        } else if (haveLink) {
            // A dangling link: listed, but neither file nor folder to follow.
            if (details) {
                entry.attributes = AttributesFromMode(lst.st_mode, entry.isSymlink);
            }
        } else {
            continue;  // removed since readdir
        }
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace

bool ListDirectory(std::string_view path, std::vector<DirEntry>& entries) { return ListFolder(path, entries, true); }

bool ListDirectoryKinds(std::string_view path, std::vector<DirEntry>& entries) {
    return ListFolder(path, entries, false);
}

namespace {

// '*' any run, '?' any one character, everything else equal after ASCII folding.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

bool FindFirstFile(std::string_view pattern, DirEntry& found) {
    const size_t sep = pattern.find_last_of("\\/");
    const std::string_view folder = sep == std::string_view::npos ? std::string_view(".") : pattern.substr(0, sep);
    std::string_view mask = sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
    if (mask == "*.*") {
        mask = "*";
    }
    std::vector<DirEntry> entries;
    if (!ListDirectory(folder.empty() ? std::string_view("/") : folder, entries)) {
        return false;
    }
    for (DirEntry& entry : entries) {
        if (MatchesWildcard(mask, entry.name)) {
            found = std::move(entry);
            return true;
        }
    }
    return Fail(kErrorFileNotFound);
}

FILE* OpenFile(std::string_view path, const char* mode) {
    const std::string native = ResolvePath(path).str();
    // Close on exec, so a spawned exporter never inherits our files.
    std::string fullMode(mode);
    if (fullMode.find('e') == std::string::npos) {
        fullMode += 'e';
    }
    FILE* f = std::fopen(native.c_str(), fullMode.c_str());
    if (f == nullptr) {
        FailPath(errno, native);
    }
    return f;
}

bool ReadFile(std::string_view path, std::vector<uint8_t>& data) {
    data.clear();
    const std::string native = ResolvePath(path).str();
    const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FailPath(errno, native);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(kErrorAccessDenied);
    }
    data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            close(fd);
            data.clear();
            return FailErrno(err);
        }
        if (n == 0) {
            break;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    close(fd);
    return true;
}

namespace {

// Writes all bytes into a file just created and closes it; a failed write discards it.
bool WriteAndClose(File& file, const void* data, size_t size) {
    if (!file.Write(data, size)) {
        const uint32_t error = GetLastError();
        file.Discard();
        return Fail(error);
    }
    return file.Close();
}

}  // namespace

bool WriteFile(std::string_view path, const void* data, size_t size, bool writeThrough) {
    File file;
    return file.Create(path, writeThrough) && WriteAndClose(file, data, size);
}

bool WriteFile(std::string_view path, const void* data, size_t size, WriteBatch& batch, uint64_t order,
               std::function<void(bool)> named) {
    File file;
    return file.Create(path, batch, order, std::move(named)) && WriteAndClose(file, data, size);
}

void SetFailingWrites(std::string_view text) { detail::FailingWrites().Set(text); }

void SetFailingCommits(std::string_view text) { detail::FailingCommits().Set(text); }

bool FileOpensForReading(std::string_view path) {
    const int fd = OpenReadable(path);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

int64_t GetFileSize(std::string_view path) {
    const std::string native = ResolvePath(path).str();
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        FailPath(errno, native);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        Fail(kErrorAccessDenied);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

namespace detail {

int OpenUnnamed(const std::string& native, mode_t mode) { return OpenUnnamedBeside(native, mode); }

std::string ResolveTargetName(std::string_view path) { return ResolveTarget(path); }

bool PublishUnnamedFile(int fd, const std::string& native, bool ok, bool keepReplacedMode) {
    return PublishUnnamed(fd, native, false, ok, 0, keepReplacedMode);
}

}  // namespace detail

}  // namespace plat
