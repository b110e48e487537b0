// Path parts, the failure of a path, the notes that keep cached listings current, and the
// write and sync helpers every writer of the layer uses.

#include "FileInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DurableTrace.h"
#include "platform/Errors.h"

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

int SyncFolder(const std::string& folder) {
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        const int err = errno;
        TraceDurable(DurableStep::Folder, folder, err);
        return err;
    }
    int err = fsync(dirFd) == 0 ? 0 : errno;
    close(dirFd);
    if (err == 0 && FolderFlushFails(folder)) {
        err = EIO;  // as a disk that fails while the folder is written out
    }
    TraceDurable(DurableStep::Folder, folder, err);
    return err;
}

int SyncParentFolder(const std::string& native) { return SyncFolder(ParentOf(native)); }

}  // namespace detail

}  // namespace plat
