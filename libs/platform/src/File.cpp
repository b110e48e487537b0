#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "FileInternal.h"
#include "platform/Errors.h"
#include "platform/Path.h"

namespace plat {

File::~File() { Close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_writing = std::exchange(other.m_writing, false);
        m_failed = std::exchange(other.m_failed, false);
        m_writeThrough = std::exchange(other.m_writeThrough, false);
        m_target = std::move(other.m_target);
        m_temporary = std::move(other.m_temporary);
    }
    return *this;
}

bool File::Create(std::string_view path, bool writeThrough) {
    Close();
    const std::string native = ResolvePath(path).str();
    struct stat st {};
    const bool exists = stat(native.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // A file without a name is never left behind, even when the process is killed while writing;
    // where the system cannot make one, a temporary name beside the target is used instead.
    std::string temporary;
    int fd = detail::OpenUnnamed(native, 0666);
    if (fd < 0) {
        temporary = detail::TemporaryBeside(native);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        return detail::FailPath(errno, native);
    }
    if (exists) {
        // A replaced file keeps its permissions.
        fchmod(fd, st.st_mode & 07777);
    }
    m_fd = fd;
    m_writing = true;
    m_failed = false;
    m_writeThrough = writeThrough;
    m_target = native;
    m_temporary = std::move(temporary);
    return true;
}

bool File::OpenRead(std::string_view path) {
    Close();
    const std::string native = ResolvePath(path).str();
    const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return detail::FailPath(errno, native);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        SetLastError(kErrorAccessDenied);
        return false;
    }
    m_fd = fd;
    m_writing = false;
    m_failed = false;
    m_target = native;
    return true;
}

bool File::Write(const void* data, size_t size, size_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    if (m_fd < 0 || !m_writing) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (size == 0) {
        return true;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (detail::WriteFails(m_target)) {
        // As a disk that fills up during the write: part of the bytes reach the file.
        const size_t part = detail::WriteAll(m_fd, bytes, size / 2) ? size / 2 : 0;
        if (written != nullptr) {
            *written = part;
        }
        SetLastError(kErrorDiskFull);
        m_failed = true;
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(m_fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastErrorFromErrno(errno);
            m_failed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return !m_failed;
}

bool File::Read(void* data, size_t size, size_t* read) {
    if (read != nullptr) {
        *read = 0;
    }
    if (m_fd < 0 || m_writing) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(m_fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastErrorFromErrno(errno);
            if (read != nullptr) {
                *read = done;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (read != nullptr) {
        *read = done;
    }
    return true;
}

int64_t File::Size() const {
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) {
        SetLastError(m_fd < 0 ? kErrorInvalidHandle : ErrorFromErrno(errno));
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool File::Close() {
    if (m_fd < 0) {
        return true;
    }
    const int fd = std::exchange(m_fd, -1);
    if (!m_writing) {
        close(fd);
        return true;
    }
    m_writing = false;
    bool ok = !m_failed;
    uint32_t error = GetLastError();
    if (ok && m_writeThrough && fsync(fd) != 0) {
        ok = false;
        error = ErrorFromErrno(errno);
    }
    if (m_temporary.empty()) {
        if (!ok) {
            SetLastError(error);
        }
        if (!detail::PublishUnnamedFile(fd, m_target, ok)) {
            return false;
        }
        if (m_writeThrough) {
            detail::SyncParentFolder(m_target);
        }
        return true;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        error = ErrorFromErrno(errno);
    }
    if (ok && rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        ok = false;
        error = ErrorFromErrno(errno);
    }
    if (!ok) {
        unlink(m_temporary.c_str());
        SetLastError(error);
        return false;
    }
    detail::NoteRenamed(m_temporary, m_target);
    if (m_writeThrough) {
        detail::SyncParentFolder(m_target);
    }
    return true;
}

void File::Discard() {
    if (m_fd >= 0 && m_writing) {
        m_failed = true;
        const uint32_t error = GetLastError();
        Close();
        SetLastError(error);
        return;
    }
    Close();
}

}  // namespace plat
