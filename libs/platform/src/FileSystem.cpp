/*
 * Lists, creates, moves, deletes and flushes files and folders by native path, mostly one produced
 * by ResolvePath. Each operation that changes the disk first asks detail::OutsideOutputFolders and
 * returns false when it answers true. After a change succeeds it records it through NoteAdded,
 * NoteRemoved or NoteRenamed. Failures go through Fail, FailPath or FailErrno, whose value the
 * functions return. The creation time lives in an extended attribute, read and written apart from
 * the times statx and utimensat handle.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "FileAccess.h"
#include "FileInternal.h"
#include "platform/Errors.h"
#include "platform/OutputFence.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace plat {

namespace {

using detail::AttributesFromMode;
using detail::AttributesUnsupported;
using detail::CopyNative;
using detail::Fail;
using detail::FailErrno;
using detail::FailPath;
using detail::kStatxWanted;
using detail::OpenReadable;
using detail::ParentOf;
using detail::ReadCreationAttribute;
using detail::StatxPath;
using detail::TimesFromStatx;
using detail::WriteCreationAttribute;

// Sets times on an already resolved path.
bool SetTimesNative(const std::string& native, const FileTimes& times) {
    // The creation time is written first; a file system without extended attributes is not an
    // error, and then only the access and write times below are set.
    const int xattrError = WriteCreationAttribute(native.c_str(), times.creation);
    if (xattrError != 0 && !AttributesUnsupported(xattrError)) {
        return FailPath(xattrError, native);
    }
    // ts[0] is the access time and ts[1] the modification time for utimensat; flag 0 follows a
    // symbolic link to its target.
    timespec ts[2] = {times.lastAccess.ToTimespec(), times.lastWrite.ToTimespec()};
    if (utimensat(AT_FDCWD, native.c_str(), ts, 0) != 0) {
        return FailPath(errno, native);
    }
    return true;
}

}  // namespace

// Any failure of GetFileInfo becomes kInvalidFileAttributes, so PathExists and IsDirectory below
// need only compare against that value.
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
    // The first look does not follow a link, which tells whether the name itself is one; for a
    // link, the second statx follows it, so size and times are the target's while
    // AttributesFromMode still gets symlink set. A dangling link fails at that second look.
    if (!StatxPath(path, AT_SYMLINK_NOFOLLOW, sx, native)) {
        return false;
    }
    const bool symlink = S_ISLNK(sx.stx_mode);
    if (symlink && statx(AT_FDCWD, native.c_str(), 0, kStatxWanted, &sx) != 0) {
        return FailPath(errno, native);
    }
    info.attributes = AttributesFromMode(sx.stx_mode, symlink);
    // Only regular files report a size; folders, links to folders and devices report 0.
    info.size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;
    TimesFromStatx(sx, info.times);
    ReadCreationAttribute(native.c_str(), info.times.creation);
    return true;
}

bool GetFileTimes(std::string_view path, FileTimes& times, NameFound* found) {
    std::string native;
    struct statx sx {};
    // Flags 0: unlike GetFileInfo, this follows links and reports the target's times.
    if (!StatxPath(path, 0, sx, native, found)) {
        return false;
    }
    TimesFromStatx(sx, times);
    ReadCreationAttribute(native.c_str(), times.creation);
    return true;
}

bool GetRegularFileTimes(std::string_view path, FileTimes& times, NameFound* found) {
    std::string native;
    struct statx sx {};
    if (!StatxPath(path, 0, sx, native, found)) {
        return false;
    }
    // Anything but a regular file, a folder for example, is refused as access denied.
    if (!S_ISREG(sx.stx_mode)) {
        return Fail(kErrorAccessDenied);
    }
    TimesFromStatx(sx, times);
    ReadCreationAttribute(native.c_str(), times.creation);
    return true;
}

bool GetReadableFileTimes(std::string_view path, FileTimes& times) {
    // The times come through an open descriptor, so the file must be readable; errno is saved
    // before close, which could change it, and the descriptor is closed on every path.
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
    if (detail::OutsideOutputFolders(path, true, true)) {
        return false;
    }
    const std::string native = ResolvePath(path).str();
    const bool set = SetTimesNative(native, times);
    // The step is traced with 0 on success and -1 on failure.
    detail::TraceDurable(DurableStep::Times, native, set ? 0 : -1);
    return set;
}

bool CreationTimesSupported(std::string_view path) {
    // Probe the nearest existing folder or file: the file system answers for all beneath it.
    std::string native = ResolvePath(path).str();
    struct stat st {};
    // Walks up to the nearest name that exists: for /out/a/b.txt where only /out exists, it tries
    // /out/a/b.txt, then /out/a, then /out. ParentOf giving back the same string means there is
    // nothing higher, so the answer is no.
    while (stat(native.c_str(), &st) != 0) {
        const std::string parent = ParentOf(native);
        if (parent == native) {
            return false;
        }
        native = parent;
    }
    if (detail::AttributesRefused(native.c_str())) {
        return false;
    }
    char byte = 0;
    // A size of 0 asks getxattr for the length only. Success means the attribute is there; any
    // error that AttributesUnsupported does not class as unsupported still counts as supported.
    if (getxattr(native.c_str(), kCreationTimeAttribute, &byte, 0) >= 0) {
        return true;
    }
    return !AttributesUnsupported(errno);
}

bool CreateDirectory(std::string_view path) {
    if (detail::OutsideOutputFolders(path)) {
        return false;
    }
    const std::string native = ResolvePath(path).str();
    // Mode 0777 is narrowed by the process umask.
    if (mkdir(native.c_str(), 0777) != 0) {
        return FailPath(errno, native);
    }
    detail::NoteAdded(native);
    return true;
}

// Returns the error code and also leaves it as the last error, kErrorSuccess included. The
// case-insensitive ResolveNative runs only when the path as given does not exist.
uint32_t CreateDirectoryRecursive(std::string_view path) {
    if (detail::OutsideOutputFolders(path)) {
        return kErrorBadPathname;
    }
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
    // Each pass makes one prefix: for /a/b/c, pos starts past the leading slash and the prefixes
    // are /a, /a/b, /a/b/c. A relative a/b gives a then a/b. A doubled slash yields a prefix
    // ending in '/', which is skipped.
    size_t pos = native.front() == '/' ? 1 : 0;
    for (;;) {
        const size_t slash = native.find('/', pos);
        const std::string prefix = native.substr(0, slash);
        if (!prefix.empty() && prefix.back() != '/') {
            // Above the output folders nothing is made: a folder missing there (a destination
            // that went with the folder holding it) stays missing.
            if (!detail::InsideOutputFolders(prefix) && stat(prefix.c_str(), &st) != 0 && errno == ENOENT) {
                detail::OutsideOutputFolders(prefix);
                return kErrorBadPathname;
            }
            // EEXIST lets the walk pass folders already there, and also a folder another process
            // makes at the same moment.
            if (mkdir(prefix.c_str(), 0777) == 0) {
                detail::NoteAdded(prefix);
            } else if (errno != EEXIST) {
                // A file standing where a folder should be (ENOTDIR) counts as a missing path, and
                // file-not-found is reported as path-not-found.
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
    // A last component that EEXIST let through but which is a file ends here as path-not-found.
    if (stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorPathNotFound);
        return kErrorPathNotFound;
    }
    SetLastError(kErrorSuccess);
    return kErrorSuccess;
}

bool RemoveDirectory(std::string_view path) {
    if (detail::OutsideOutputFolders(path)) {
        return false;
    }
    const std::string native = ResolvePath(path).str();
    if (rmdir(native.c_str()) != 0) {
        return FailPath(errno, native);
    }
    detail::NoteRemoved(native);
    return true;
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
        // O_NOATIME fails with EPERM on files the caller does not own; the open is then retried
        // without it.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
        return fd < 0 && errno == EPERM ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : fd;
    };
    const int in = openQuietly(from);
    const int copy = in < 0 ? -1 : openQuietly(to);
    bool same = in >= 0 && copy >= 0;
    std::vector<uint8_t> left(1 << 16);
    std::vector<uint8_t> right(left.size());
    // Compares in 64 KiB blocks. The inner loop refills right until it holds n bytes, since a read
    // of the copy may return fewer. When the source ends, the copy must end too.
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
    // sourceKept is cleared first, so it is true only in the one case where a cross-device move
    // leaves the source behind.
    if (sourceKept != nullptr) {
        *sourceKept = false;
    }
    if (detail::OutsideOutputFolders(src) || detail::OutsideOutputFolders(dst)) {
        return false;
    }
    const std::string from = ResolvePath(src).str();
    const std::string to = ResolvePath(dst).str();
    const bool replace = (flags & kMoveFileReplaceExisting) != 0;
    int result = 0;
    if (replace) {
        result = rename(from.c_str(), to.c_str());
    } else {
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse in a rename. A second hard link never replaces a name,
            // so a file still moves without losing one that another process puts there meanwhile.
            if (link(from.c_str(), to.c_str()) == 0) {
                // The new link is taken away again, so after a failed unlink only the original
                // name remains.
                if (unlink(from.c_str()) != 0) {
                    const int err = errno;
                    unlink(to.c_str());
                    return FailPath(err, from);
                }
                result = 0;
            } else if (errno == EEXIST) {
                return Fail(kErrorAlreadyExists);
            } else {
                // No hard links here (or a folder): check first, as well as can be done.
                struct stat st {};
                if (lstat(to.c_str(), &st) == 0) {
                    return Fail(kErrorAlreadyExists);
                }
                result = rename(from.c_str(), to.c_str());
            }
        }
    }
    if (result == 0) {
        // With write-through, the folder now holding the new name is synced; a sync failure
        // returns false although the move itself is done.
        detail::NoteRenamed(from, to);
        if ((flags & kMoveFileWriteThrough) != 0) {
            const int folderError = detail::SyncParentFolder(to);
            if (folderError != 0) {
                return FailErrno(folderError);  // moved, but the new name may not survive a power loss
            }
        }
        return true;
    }
    const int err = errno;
    if (err == EEXIST) {
        return Fail(kErrorAlreadyExists);
    }
    if (err == EXDEV) {
        struct stat st {};
        // Copying across devices needs kMoveFileCopyAllowed and a regular source. lstat keeps a
        // symbolic link from being copied as its target.
        if ((flags & kMoveFileCopyAllowed) == 0 || lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return Fail(kErrorNotSameDevice);
        }
        // A copy left by an earlier move whose deletion failed is not written again.
        const bool copied = replace && HoldsCopyOf(to, from);
        if (!copied && !CopyNative(from, to, !replace, (flags & kMoveFileWriteThrough) != 0)) {
            // CopyNative's file-exists answer becomes already-exists, so every refused no-replace
            // move reports the same code.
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
    // ENOENT names the source when the source is gone; otherwise it names the destination, for
    // example when the destination's folder is missing.
    return FailPath(err, err == ENOENT && lstat(from.c_str(), &fromStat) != 0 ? from : to);
}

bool DeleteFile(std::string_view path) {
    if (detail::OutsideOutputFolders(path)) {
        return false;
    }
    const std::string native = ResolvePath(path).str();
    // lstat looks at a link itself, so a link to a read-only file is not refused and unlink
    // removes only the link. When lstat fails, unlink reports the error.
    struct stat st {};
    // Folders and read-only files are refused, as the callers expect of a file deletion: a
    // read-only file survives emptying a folder.
    if (lstat(native.c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0))) {
        return Fail(kErrorAccessDenied);
    }
    if (unlink(native.c_str()) != 0) {
        return FailPath(errno, native);
    }
    detail::NoteRemoved(native);
    return true;
}

bool FlushFolder(std::string_view path) {
    const std::string native = ResolvePath(path).str();
    // SyncFolder gives back an errno value; a missing path is reported with its name, and other
    // errors through FailErrno.
    const int err = detail::SyncFolder(native);
    if (err == ENOENT || err == ENOTDIR) {
        return FailPath(err, native);
    }
    return err == 0 || FailErrno(err);
}

}  // namespace plat
