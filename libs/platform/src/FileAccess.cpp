#include "FileAccess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "FileInternal.h"
#include "platform/Errors.h"

namespace plat {

namespace detail {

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

namespace {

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

}  // namespace

bool ReadCreationAttribute(const char* native, FileTime& time) {
    if (AttributesRefused(native)) {
        return false;
    }
    unsigned char bytes[8] = {};
    return DecodeCreationAttribute(bytes, getxattr(native, kCreationTimeAttribute, bytes, sizeof bytes), time);
}

bool ReadCreationAttribute(int fd, FileTime& time) {
    if (AttributesRefused(fd)) {
        return false;
    }
    unsigned char bytes[8] = {};
    return DecodeCreationAttribute(bytes, fgetxattr(fd, kCreationTimeAttribute, bytes, sizeof bytes), time);
}

// Returns 0 or the errno of setxattr.
int WriteCreationAttribute(const char* native, FileTime time) {
    if (AttributesRefused(native)) {
        return ENOTSUP;
    }
    unsigned char bytes[8];
    EncodeCreationAttribute(time, bytes);
    return setxattr(native, kCreationTimeAttribute, bytes, sizeof bytes, 0) == 0 ? 0 : errno;
}

int WriteCreationAttribute(int fd, FileTime time) {
    if (AttributesRefused(fd)) {
        return ENOTSUP;
    }
    unsigned char bytes[8];
    EncodeCreationAttribute(time, bytes);
    return fsetxattr(fd, kCreationTimeAttribute, bytes, sizeof bytes, 0) == 0 ? 0 : errno;
}

bool AttributesUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

// Last-write and last-access from the stat; creation from the attribute when `hasAttribute`,
// else the birth time, else the change time.
void TimesFromStatx(const struct statx& sx, FileTimes& times) {
    times.lastWrite = FileTime::FromTimespec(FromStatx(sx.stx_mtime));
    times.lastAccess = FileTime::FromTimespec(FromStatx(sx.stx_atime));
    const bool hasBirth = (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec != 0;
    times.creation = FileTime::FromTimespec(FromStatx(hasBirth ? sx.stx_btime : sx.stx_ctime));
}

namespace {

bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

// statx of a path: the exact spelling first, the case-insensitive lookup only when that one is
// missing. `native` is left naming what was tried last.
bool StatxPath(std::string_view path, int flags, struct statx& sx, std::string& native, NameFound* found) {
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
int OpenReadable(std::string_view path, bool noAccess) {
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

}  // namespace detail

}  // namespace plat
