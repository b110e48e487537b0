// Whole-file opens, reads and writes, and the size and readability of a file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

using detail::Fail;
using detail::FailErrno;
using detail::FailPath;
using detail::OpenReadable;

}  // namespace

FILE* OpenFile(std::string_view path, const char* mode) {
    // Any mode but plain reading may create, empty or change the file.
    if (std::string_view(mode).find_first_of("wa+") != std::string_view::npos && detail::OutsideOutputFolders(path)) {
        return nullptr;
    }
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

FILE* OpenLockedForWriting(std::string_view path, bool createNew) {
    if (detail::OutsideOutputFolders(path)) {
        return nullptr;
    }
    const std::string native = ResolvePath(path).str();
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (createNew ? O_EXCL : 0), 0666);
    if (fd < 0) {
        FailPath(errno, native);
        return nullptr;
    }
    // An open file description lock: it stays with this opening (not with the process's other
    // descriptors of the file) and goes when the file is closed, also when the process dies.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
        close(fd);
        Fail(kErrorLockViolation);
        return nullptr;
    }
    // Emptied only now: a file another process holds keeps what it wrote.
    if (!createNew && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        FailPath(error, native);
        return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        FailPath(error, native);
    }
    return file;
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
}  // namespace plat
