#include "platform/AsyncFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FileInternal.h"
#include "FileQueueInternal.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace plat {

namespace {

// Transfers that would not take long on a buffered file are done at once, as the system does
// for reads it can serve from its cache.
constexpr size_t kAtOnceLimit = 64 * 1024;
// Transfers longer than this are moved by several workers at once.
constexpr size_t kPieceSize = 4u << 20;

// Reads what the page cache already holds, without waiting for the disk. Returns the bytes read
// (done), with atEnd set when the file ended before size.
void ReadCached(int fd, void* buffer, size_t size, int64_t offset, uint64_t& done, bool& atEnd) {
    done = 0;
    atEnd = false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < size) {
        iovec io{bytes + done, size - done};
        const ssize_t n = preadv2(fd, &io, 1, offset + static_cast<int64_t>(done), RWF_NOWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: not cached; anything else: the ordinary read reports it
        }
        if (n == 0) {
            atEnd = true;
            return;
        }
        done += static_cast<uint64_t>(n);
    }
}

}  // namespace

AsyncFile::~AsyncFile() { Close(); }

bool AsyncFile::Open(std::string_view path, bool write, bool createAlways, bool unbuffered) {
    Close();
    if (detail::NameRefused(path)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    if (write && detail::OutsideOutputFolders(path)) {
        return false;
    }
    const std::string native = ResolvePath(path).str();
    struct stat st {};
    if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    int flags = O_CLOEXEC | (write ? O_WRONLY : O_RDONLY);
    if (write && createAlways) flags |= O_CREAT | O_TRUNC;
    int fd = -1;
    m_direct = false;
    // Reads go through the page cache first and bypass it only for what it does not hold (a
    // second, direct descriptor opened when first needed): a warm file then costs a copy, not a
    // trip to the disk.
    if (unbuffered && write) {
        fd = open(native.c_str(), flags | O_DIRECT, 0666);
        m_direct = fd >= 0;
    }
    // File systems without direct I/O (tmpfs) refuse the flag: they get buffered transfers.
    if (fd < 0 && (!unbuffered || !write || errno == EINVAL)) fd = open(native.c_str(), flags, 0666);
    if (fd < 0) return detail::FailPath(errno, native);
    if (write && createAlways) detail::NoteAdded(native);
    m_fd = fd;
    if (unbuffered && !write) m_direct = true;
    return true;
}

int AsyncFile::DirectReader() {
    std::lock_guard<std::mutex> lock(m_directMutex);
    if (m_directFd == kDirectUnopened) {
        // Reopened through the open descriptor, never the name: the name may meanwhile lead to
        // another file.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        m_directFd = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        // Refused (tmpfs, no /proc): the buffered descriptor serves everything.
        if (m_directFd < 0) m_directFd = kDirectRefused;
    }
    return m_directFd >= 0 ? m_directFd : m_fd;
}

void AsyncFile::Close() {
    if (m_fd < 0) return;
    while (m_running.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    close(m_fd);
    m_fd = -1;
    if (m_directFd >= 0) close(m_directFd);
    m_directFd = kDirectUnopened;
    m_direct = false;
}

int64_t AsyncFile::Size() const {
    struct stat st {};
    if (m_fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    if (fstat(m_fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool AsyncFile::SetEnd(int64_t size) {
    if (m_fd < 0 || size < 0) {
        SetLastError(m_fd < 0 ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    while (ftruncate(m_fd, size) != 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool AsyncFile::Read(void* buffer, size_t size, AsyncOperation& op) { return Start(buffer, size, op, false); }

bool AsyncFile::Write(const void* buffer, size_t size, AsyncOperation& op) {
    return Start(const_cast<void*>(buffer), size, op, true);
}

bool AsyncFile::Start(void* buffer, size_t size, AsyncOperation& op, bool write) {
    if (m_fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (m_direct &&
        (reinterpret_cast<uintptr_t>(buffer) % kDirectAlignment != 0 || size % kDirectAlignment != 0 ||
         op.offset % static_cast<int64_t>(kDirectAlignment) != 0)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    op.done.store(false, std::memory_order_relaxed);
    op.error = 0;
    op.transferred = 0;
    if (op.event != nullptr) op.event->Reset();
    // A direct file's read is first served from the page cache where it holds all of it.
    const bool cachedFirst = m_direct && !write;
    if (size <= kAtOnceLimit && (!m_direct || cachedFirst)) {
        uint64_t done = 0;
        uint32_t error = 0;
        bool complete = true;
        if (cachedFirst) {
            bool atEnd = false;
            ReadCached(m_fd, buffer, size, op.offset, done, atEnd);
            complete = atEnd || done == size;
        } else {
            error = detail::MoveAll(m_fd, static_cast<unsigned char*>(buffer), size, op.offset, write, false, done);
        }
        if (complete) {
            op.error = error;
            op.transferred = done;
            if (op.event != nullptr) op.event->Set();
            op.done.store(true, std::memory_order_release);
            if (error != 0) {
                SetLastError(error);
                return false;
            }
            return true;
        }
    }
    m_running.fetch_add(1, std::memory_order_acq_rel);
    // A long transfer is cut into pieces that workers move side by side (copies out of the page
    // cache and transfers to the disk overlap); the operation ends when its last piece does.
    const size_t pieces = size > kPieceSize ? (size + kPieceSize - 1) / kPieceSize : 1;
    auto shared = std::make_shared<detail::PieceResults>(pieces);
    for (size_t i = 0; i < pieces; ++i) {
        detail::FileWorkers::Get().Post([this, buffer, size, &op, write, cachedFirst, shared, i, pieces] {
            const size_t at = i * kPieceSize;
            const size_t length = i + 1 == pieces ? size - at : kPieceSize;
            uint64_t done = 0;
            const uint32_t error = Move(static_cast<unsigned char*>(buffer) + at, length,
                                        op.offset + static_cast<int64_t>(at), write, cachedFirst, done);
            shared->done[i] = done;
            if (error != 0) shared->error[i] = error;
            if (shared->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            // The last piece: the bytes up to the first short piece count, and the first error.
            uint64_t total = 0;
            uint32_t first = 0;
            for (size_t k = 0; k < pieces; ++k) {
                if (first == 0) first = shared->error[k];
                total += shared->done[k];
                const size_t expected = k + 1 == pieces ? size - k * kPieceSize : kPieceSize;
                if (shared->done[k] < expected) break;
            }
            op.error = first;
            op.transferred = total;
            // The event goes first: whoever saw it may look at done at once and find it set soon.
            if (op.event != nullptr) op.event->Set();
            op.done.store(true, std::memory_order_release);
            m_running.fetch_sub(1, std::memory_order_acq_rel);
        });
    }
    SetLastError(kErrorIoPending);
    return false;
}

uint32_t AsyncFile::Move(unsigned char* buffer, size_t size, int64_t offset, bool write, bool cachedFirst,
                         uint64_t& done) {
    done = 0;
    if (!cachedFirst) return detail::MoveAll(m_fd, buffer, size, offset, write, false, done);
    bool atEnd = false;
    ReadCached(m_fd, buffer, size, offset, done, atEnd);
    if (atEnd || done == size) return 0;
    // The rest comes from the disk, past the cache where the file system allows it; a direct
    // read starts on an aligned position.
    const int reader = DirectReader();
    if (reader != m_fd) done -= done % kDirectAlignment;
    uint64_t more = 0;
    // A short direct read ends the transfer: it could not go on from an unaligned position.
    const uint32_t error =
        detail::MoveAll(reader, buffer + done, size - done, offset + static_cast<int64_t>(done), false, false, more);
    done += more;
    return error;
}

bool AsyncFile::GetResult(AsyncOperation& op, uint64_t& transferred, bool wait) {
    while (!op.done.load(std::memory_order_acquire)) {
        if (!wait) {
            SetLastError(kErrorIoIncomplete);
            return false;
        }
        if (op.event != nullptr && !op.event->IsSet()) {
            op.event->Wait(kInfinite);
        } else {
            std::this_thread::yield();
        }
    }
    transferred = op.transferred;
    if (op.error != 0) {
        SetLastError(op.error);
        return false;
    }
    return true;
}

bool GetDocumentsFolder(std::string& folder) {
    folder.clear();
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return false;
    const std::string homeText(home);
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config =
        (configHome != nullptr && *configHome == '/') ? std::string(configHome) : homeText + "/.config";
    std::vector<uint8_t> bytes;
    if (ReadFile(config + "/user-dirs.dirs", bytes)) {
        const std::string text(bytes.begin(), bytes.end());
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + at, end - at);
            at = end + 1;
            constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
            if (line.substr(0, key.size()) != key) continue;
            line.remove_prefix(key.size());
            const size_t quote = line.find('"');
            if (quote == std::string_view::npos) continue;
            line = line.substr(0, quote);
            std::string path;
            if (line.substr(0, 5) == "$HOME") {
                path = homeText + std::string(line.substr(5));
            } else if (!line.empty() && line.front() == '/') {
                path = std::string(line);
            }
            if (!path.empty() && IsDirectory(path)) {
                folder = ToSystemPath(path);
                return true;
            }
        }
    }
    const std::string fallback = homeText + "/Documents";
    if (!IsDirectory(fallback)) return false;
    folder = ToSystemPath(fallback);
    return true;
}

bool IsFileLockedByOther(std::string_view path) {
    const std::string native = ResolvePath(path).str();
    const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    const bool locked = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (locked) SetLastError(kErrorLockViolation);
    return locked;
}

}  // namespace plat
