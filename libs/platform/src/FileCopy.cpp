// The copy engine: copies within the kernel where it can, written without a name and named when
// complete so no reader sees half a file; copies prepared ahead and published later.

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
#include <string>
#include <vector>

#include "FileAccess.h"
#include "FileInternal.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace plat {

namespace {

using detail::AttributesUnsupported;
using detail::Fail;
using detail::FailErrno;
using detail::FailPath;
using detail::kStatxWanted;
using detail::OpenPath;
using detail::OpenReadable;
using detail::ParentOf;
using detail::ReadCreationAttribute;
using detail::StatxPath;
using detail::TemporaryBeside;
using detail::TimesFromStatx;
using detail::WriteAll;
using detail::WriteCreationAttribute;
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
        if (copied == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
             errno == EPERM)) {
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
bool PublishUnnamed(int out, const std::string& dst, bool failIfExists, bool ok, int err,
                    bool keepReplacedMode = false) {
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
bool FillCopy(int in, const struct statx& sx, const FileTimes& times, int out, bool writeThrough, struct statx& after,
              int& err) {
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

}  // namespace

bool detail::CopyNative(const std::string& src, const std::string& dst, bool failIfExists, bool writeThrough) {
    std::string native;
    const int in = OpenCopySource(src, native);
    if (in < 0) {
        return FailPath(errno, native);
    }
    struct stat dstStat {};
    const bool dstExists = stat(dst.c_str(), &dstStat) == 0;
    return CopyOpened(in, dst, dstExists ? &dstStat : nullptr, failIfExists, writeThrough);
}

bool CopyFile(std::string_view src, std::string_view dst, bool failIfExists) {
    if (detail::OutsideOutputFolders(dst)) {
        return false;
    }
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
    if (detail::OutsideOutputFolders(dst)) {
        close(in);
        return false;
    }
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
    const int64_t times[6] = {sx.stx_mtime.tv_sec,  sx.stx_mtime.tv_nsec, sx.stx_ctime.tv_sec,
                              sx.stx_ctime.tv_nsec, access.tv_sec,        access.tv_nsec};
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
    if (detail::OutsideOutputFolders(dst, false)) {
        return false;  // the pass refuses it in its turn, and says so there
    }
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
    if (detail::OutsideOutputFolders(dst, false)) {
        return false;  // the pass refuses it in its turn, and says so there
    }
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

bool PublishCopyAhead(CopyAhead& copy, std::string_view src, std::string_view dst, bool nameFree, bool* namedAsGiven) {
    if (namedAsGiven != nullptr) {
        *namedAsGiven = false;
    }
    if (!copy.Ready()) {
        return false;
    }
    if (detail::OutsideOutputFolders(dst)) {
        copy.Drop();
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
        const int folderError = syncFolder ? detail::SyncParentFolder(name) : 0;
        if (folderError != 0) {
            // Named, but the name may not survive a power loss: the caller writes it again.
            SetLastErrorFromErrno(folderError);
            return false;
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

namespace detail {

int OpenUnnamed(const std::string& native, mode_t mode) { return OpenUnnamedBeside(native, mode); }

std::string ResolveTargetName(std::string_view path) { return ResolveTarget(path); }

bool PublishUnnamedFile(int fd, const std::string& native, bool ok, bool keepReplacedMode) {
    return PublishUnnamed(fd, native, false, ok, 0, keepReplacedMode);
}

}  // namespace detail

}  // namespace plat
