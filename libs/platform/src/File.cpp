#include "platform/File.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "DataFlush.h"
#include "FileInternal.h"
#include "platform/Errors.h"
#include "platform/Path.h"

namespace plat {

namespace {

bool Named(const std::string& target, bool writeThrough);

// Drops a held file: one without a name is gone with its last descriptor.
void DropHeld(int fd, const std::string& temporary) {
    if (fd >= 0) {
        close(fd);
    } else {
        unlink(temporary.c_str());
    }
}

}  // namespace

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
        m_batch = std::exchange(other.m_batch, nullptr);
        m_order = other.m_order;
        m_requested = std::move(other.m_requested);
        m_named = std::move(other.m_named);
    }
    return *this;
}

bool File::Create(std::string_view path, bool writeThrough) {
    Close();
    if (detail::OutsideOutputFolders(path)) {
        return false;
    }
    return CreateNative(ResolvePath(path).str(), writeThrough);
}

bool File::CreateNative(const std::string& native, bool writeThrough) {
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
    m_batch = nullptr;
    return true;
}

bool File::Create(std::string_view path, WriteBatch& batch, uint64_t order, std::function<void(bool)> named) {
    Close();
    if (detail::OutsideOutputFolders(path)) {
        return false;
    }
    // The name is looked up when the batch gives it; here only a folder to write in is needed,
    // mostly the one spelt as given. Only where that is missing is the path looked up now.
    if (!CreateNative(detail::SlashForm(path), false) &&
        (GetLastError() != kErrorPathNotFound || !Create(path, false))) {
        return false;
    }
    m_batch = &batch;
    m_order = order;
    m_requested = std::string(path);
    m_named = std::move(named);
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
    if (WriteBatch* batch = std::exchange(m_batch, nullptr)) {
        // Handed to the batch, which makes it durable and names it with the others.
        WriteBatch::HeldFile held;
        held.order = m_order;
        held.requested = std::move(m_requested);
        held.named = std::move(m_named);
        if (m_temporary.empty()) {
            held.fd = fd;
        } else {
            if (close(fd) != 0 && ok) {
                ok = false;
                error = ErrorFromErrno(errno);
            }
            held.temporary = std::move(m_temporary);
        }
        if (!ok) {
            DropHeld(held.fd, held.temporary);
            SetLastError(error);
            return false;
        }
        batch->Hold(std::move(held));
        return true;
    }
    if (ok && m_writeThrough) {
        const int flushError = fsync(fd) == 0 ? 0 : errno;
        detail::TraceDurable(DurableStep::FileData, m_target, flushError);
        if (flushError != 0) {
            ok = false;
            error = ErrorFromErrno(flushError);
        }
    }
    if (m_temporary.empty()) {
        if (!ok) {
            SetLastError(error);
        }
        if (!detail::PublishUnnamedFile(fd, m_target, ok)) {
            return false;
        }
        return Named(m_target, m_writeThrough);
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
    return Named(m_target, m_writeThrough);
}

namespace {

// The end of closing a written file once it has its name `target`: with write-through, its folder
// is flushed.
bool Named(const std::string& target, bool writeThrough) {
    detail::TraceDurable(DurableStep::Name, target, 0);
    if (!writeThrough) {
        return true;
    }
    // The name is only durable once its folder is: until then a power loss can take it (or leave
    // the file it replaced), so a failed folder flush fails the write.
    const int folderError = detail::SyncParentFolder(target);
    if (folderError != 0) {
        SetLastErrorFromErrno(folderError);
        return false;
    }
    return true;
}

}  // namespace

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

// ---- WriteBatch ------------------------------------------------------------------------------

WriteBatch::~WriteBatch() {
    std::vector<HeldFile> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_held);
    }
    for (HeldFile& file : held) {
        DropHeld(file.fd, file.temporary);
        if (file.named) {
            SetLastError(kErrorOperationAborted);
            file.named(false);
        }
    }
}

size_t WriteBatch::Held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size();
}

size_t WriteBatch::Capacity() {
    static const size_t capacity = [] {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return size_t(256);
        }
        return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 16, 1024);
    }();
    return capacity;
}

void WriteBatch::Hold(HeldFile file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.push_back(std::move(file));
}

bool WriteBatch::Commit() {
    std::vector<HeldFile> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_held);
    }
    if (held.empty()) {
        return true;
    }
    std::stable_sort(held.begin(), held.end(), [](const HeldFile& a, const HeldFile& b) { return a.order < b.order; });
    std::vector<uint32_t> errors(held.size(), kErrorSuccess);

    // The data of every file reach the disk before any name does. Each file is flushed on its own,
    // all side by side: a flush of their whole file system would wait for every other program's
    // unwritten data there as well.
    std::vector<int> fds(held.size(), -1);
    std::vector<int> flushed(held.size(), 0);
    for (size_t i = 0; i < held.size(); ++i) {
        fds[i] = held[i].fd >= 0 ? held[i].fd : open(held[i].temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fds[i] < 0) {
            errors[i] = ErrorFromErrno(errno);
        }
    }
    detail::FlushFileData(fds, flushed);
    for (size_t i = 0; i < held.size(); ++i) {
        if (fds[i] >= 0) {
            detail::TraceDurable(DurableStep::FileData, detail::SlashForm(held[i].requested), flushed[i]);
        }
        if (fds[i] >= 0 && flushed[i] != 0) {
            errors[i] = ErrorFromErrno(flushed[i]);
        }
        if (fds[i] >= 0 && held[i].fd < 0) {
            close(fds[i]);
        }
    }

    // Then the names, in order, each looked up now: a name given earlier in this batch is found.
    std::vector<std::string> folders;
    std::vector<std::string> namedIn(held.size());
    for (size_t i = 0; i < held.size(); ++i) {
        HeldFile& file = held[i];
        if (errors[i] == kErrorSuccess && detail::CommitFails(detail::SlashForm(file.requested))) {
            errors[i] = kErrorDiskFull;  // as a disk that fills up while the batch is made durable
        }
        if (errors[i] != kErrorSuccess) {
            DropHeld(file.fd, file.temporary);
            continue;
        }
        const std::string target = detail::ResolveTargetName(file.requested);
        bool named = false;
        if (file.fd >= 0) {
            // The file was made before its name was looked up: one it replaces lends it its
            // permissions now.
            named = detail::PublishUnnamedFile(file.fd, target, true, true);
        } else {
            named = rename(file.temporary.c_str(), target.c_str()) == 0;
            if (named) {
                detail::NoteRenamed(file.temporary, target);
            } else {
                SetLastErrorFromErrno(errno);
                unlink(file.temporary.c_str());
            }
        }
        if (!named) {
            errors[i] = GetLastError();
            continue;
        }
        detail::TraceDurable(DurableStep::Name, target, 0);
        namedIn[i] = detail::ParentOf(target);
        if (std::find(folders.begin(), folders.end(), namedIn[i]) == folders.end()) {
            folders.push_back(namedIn[i]);
        }
    }
    // A name is only durable once its folder is: the files of a folder whose flush fails count as
    // not put in place (they stand under their names, but a power loss may take them).
    for (const std::string& folder : folders) {
        const int folderError = detail::SyncFolder(folder);
        if (folderError == 0) {
            continue;
        }
        for (size_t i = 0; i < held.size(); ++i) {
            if (errors[i] == kErrorSuccess && namedIn[i] == folder) {
                errors[i] = ErrorFromErrno(folderError);
            }
        }
    }

    bool all = true;
    for (size_t i = 0; i < held.size(); ++i) {
        all = all && errors[i] == kErrorSuccess;
        if (held[i].named) {
            SetLastError(errors[i]);
            held[i].named(errors[i] == kErrorSuccess);
        }
    }
    return all;
}

}  // namespace plat
