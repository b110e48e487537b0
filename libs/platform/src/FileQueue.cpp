#include "platform/FileQueue.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "DataFlush.h"
#include "FileInternal.h"
#include "FileQueueInternal.h"
#include "SaveTarget.h"
#include "platform/Errors.h"
#include "platform/LightEvent.h"
#include "platform/WaitEvent.h"

namespace plat {

namespace detail {

std::unique_ptr<FileQueue> CreateUringQueue(std::string& whyNot);

size_t PieceCount(size_t size) {
    if (size < 2 * kMinPiece) return 1;
    const size_t byWorkers = FileWorkers::Get().Count();
    const size_t wanted = std::min(kMaxPieces, byWorkers < 2 ? size_t{2} : byWorkers);
    return std::min(wanted, size / kMinPiece);
}

void PieceRange(size_t size, size_t count, size_t index, size_t& at, size_t& length) {
    // Equal pieces rounded up to whole pages; the last takes what is left.
    const size_t piece = ((size / count) + 4095) & ~size_t{4095};
    at = std::min(size, piece * index);
    length = index + 1 == count ? size - at : std::min(piece, size - at);
}

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modifiedSec = st.st_mtim.tv_sec;
    id.modifiedNsec = st.st_mtim.tv_nsec;
    id.changedSec = st.st_ctim.tv_sec;
    id.changedNsec = st.st_ctim.tv_nsec;
    id.blocks = static_cast<int64_t>(st.st_blocks);
    return id;
}

FileIdentity IdentityOf(const struct statx& sx) {
    FileIdentity id;
    id.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id.inode = sx.stx_ino;
    id.size = static_cast<int64_t>(sx.stx_size);
    id.modifiedSec = sx.stx_mtime.tv_sec;
    id.modifiedNsec = sx.stx_mtime.tv_nsec;
    id.changedSec = sx.stx_ctime.tv_sec;
    id.changedNsec = sx.stx_ctime.tv_nsec;
    id.blocks = static_cast<int64_t>(sx.stx_blocks);
    return id;
}

uint32_t NotAFileError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? kErrorAccessDenied : kErrorCantAccessFile;
}

bool NameRefused(std::string_view path) {
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) return true;
    }
    return false;
}

uint32_t AcceptOpened(int fd, FileIdentity& identity) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const uint32_t error = ErrorFromErrno(errno);
        close(fd);
        return error;
    }
    if (const uint32_t error = NotAFileError(st.st_mode)) {
        close(fd);
        return error;
    }
    identity = IdentityOf(st);
    return 0;
}

uint32_t OpenError(int err, const std::string& native) {
    // A socket, or a device without its driver: there is no file to read.
    if (err == ENXIO || err == ENODEV) return kErrorCantAccessFile;
    FailPath(err, native);
    return GetLastError();
}

namespace {
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }
}  // namespace

uint32_t OpenForRead(std::string_view systemPath, int& fd, FileIdentity& identity) {
    fd = -1;
    if (NameRefused(systemPath)) return kErrorInvalidName;
    // Without blocking: opening a pipe for reading would wait for a writer.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    std::string native = SlashForm(systemPath);
    int opened = open(native.c_str(), kFlags);
    if (opened < 0 && Missing(errno)) {
        const int err = errno;
        std::string resolved = ResolveNative(native, true);
        if (resolved != native) {
            native = std::move(resolved);
            opened = open(native.c_str(), kFlags);
        } else {
            errno = err;
        }
    }
    if (opened < 0) return OpenError(errno, native);
    const uint32_t error = AcceptOpened(opened, identity);
    if (error != 0) return error;
    fd = opened;
    return 0;
}

namespace {

// The file a save of systemPath replaces (or makes): the exact spelling first, then the name found
// case-insensitively. Returns 0 with its native path, whether it exists and its lstat, or the error.
uint32_t SaveTargetOf(std::string_view systemPath, std::string& native, bool& exists, struct stat& st) {
    native = SlashForm(systemPath);
    exists = lstat(native.c_str(), &st) == 0;
    int lookup = exists ? 0 : errno;
    if (!exists && Missing(lookup)) {
        std::string resolved = ResolveNative(native, true);
        if (resolved != native) {
            native = std::move(resolved);
            exists = lstat(native.c_str(), &st) == 0;
            lookup = exists ? 0 : errno;
        }
    }
    // A name the system cannot look up (a link loop, a name too long) names no file to replace,
    // nor a place for a new one.
    if (!exists && !Missing(lookup)) return OpenError(lookup, native);
    // A save does no more than writing the file could. Through a link it replaces the file the
    // link leads to (or makes it, where there is none yet), and the link stays.
    return FollowToSaveTarget(native, exists, st);
}

}  // namespace

uint32_t CreateBesideNow(std::string_view systemPath, bool direct, int64_t reserve, int& fd, SaveNames& names) {
    fd = -1;
    if (NameRefused(systemPath)) return kErrorInvalidName;
    if (OutsideOutputFolders(systemPath)) return GetLastError();
    std::string native;
    struct stat st {};
    bool exists = false;
    if (const uint32_t error = SaveTargetOf(systemPath, native, exists, st)) return error;
    if (exists) {
        if (const uint32_t error = NotAFileError(st.st_mode)) return error;
        if (const uint32_t error = WriteRefusal(native)) return error;
    }
    names.target = native;
    names.temporary = TemporaryBeside(native);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int opened = direct ? open(names.temporary.c_str(), kFlags | O_DIRECT, 0666) : -1;
    // File systems without direct transfers (tmpfs) refuse the flag: they get buffered ones.
    if (opened < 0 && (!direct || errno == EINVAL)) opened = open(names.temporary.c_str(), kFlags, 0666);
    if (opened < 0) return OpenError(errno, native);
    if (exists) KeepOwnerAndMode(opened, st);
    if (reserve > 0 && ftruncate(opened, reserve) != 0) {
        const uint32_t error = ErrorFromErrno(errno);
        DiscardNow(opened, names);
        return error;
    }
    if (WriteFails(native)) {
        // The test hook: the new file's writes go where every write fails with "no space", as
        // on a disk that fills up; the file itself stays until the save is abandoned.
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        const bool swapped = full >= 0 && dup3(full, opened, O_CLOEXEC) >= 0;
        if (full >= 0) close(full);
        if (!swapped) {
            DiscardNow(opened, names);
            return kErrorDiskFull;
        }
    }
    fd = opened;
    return 0;
}

namespace {
std::atomic<PublishObserver> g_publishObserver{nullptr};
std::atomic<WakeObserver> g_wakeObserver{nullptr};

void Observe(PublishStep step, const std::string& target) {
    if (const PublishObserver observer = g_publishObserver.load(std::memory_order_acquire))
        observer(step, target.c_str());
}
}  // namespace

void ObserveWake(WakeStep step) {
    if (const WakeObserver observer = g_wakeObserver.load(std::memory_order_acquire)) observer(step);
}

uint32_t PublishNow(int fd, int64_t size, const SaveNames& names) {
    uint32_t error = 0;
    struct stat st {};
    if (ftruncate(fd, size) != 0) {
        error = ErrorFromErrno(errno);
    } else if (fstat(fd, &st) != 0) {
        error = ErrorFromErrno(errno);
    } else if (st.st_size != size) {
        error = kErrorWriteFault;
    }
    if (error == 0) {
        // The new bytes reach the disk before the name does: a crash after the rename must not
        // leave the target empty or short (file systems may write the rename first).
        const std::vector<int> fds{fd};
        std::vector<int> results{0};
        FlushFileData(fds, results);
        if (results[0] != 0) error = ErrorFromErrno(results[0]);
    }
    if (error != 0) {
        DiscardNow(fd, names);
        return error;
    }
    Observe(PublishStep::DataFlushed, names.target);
    close(fd);
    // The caller may have lost the right to write the target while the new file was written.
    error = WriteRefusal(names.target);
    if (error != 0 || rename(names.temporary.c_str(), names.target.c_str()) != 0) {
        if (error == 0) error = ErrorFromErrno(errno);
        unlink(names.temporary.c_str());
        return error;
    }
    NoteRenamed(names.temporary, names.target);
    Observe(PublishStep::Renamed, names.target);
    return 0;
}

uint32_t FlushFolderNow(std::string_view systemPath) {
    if (NameRefused(systemPath)) return kErrorInvalidName;
    std::string native;
    struct stat st {};
    bool exists = false;
    if (const uint32_t error = SaveTargetOf(systemPath, native, exists, st)) return error;
    // The folder's new entry is made durable too, so the saved file survives a crash under its name.
    if (const int err = SyncParentFolder(native)) return ErrorFromErrno(err);
    Observe(PublishStep::FolderFlushed, native);
    return 0;
}

void DiscardNow(int fd, const SaveNames& names) {
    if (fd >= 0) close(fd);
    unlink(names.temporary.c_str());
}

uint32_t MoveAll(int fd, unsigned char* buffer, size_t size, int64_t offset, bool write, bool readOn, uint64_t& done) {
    done = 0;
    while (done < size) {
        const int64_t at = offset + static_cast<int64_t>(done);
        const ssize_t n =
            write ? pwrite(fd, buffer + done, size - done, at) : pread(fd, buffer + done, size - done, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && !write) {
                // Opened without blocking, on a file system that keeps to it for regular files:
                // the read may wait now.
                const int flags = fcntl(fd, F_GETFL);
                if (flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
            }
            return ErrorFromErrno(errno);
        }
        if (n == 0) {
            if (write) return kErrorWriteFault;
            break;  // the end of the file
        }
        done += static_cast<uint64_t>(n);
        if (!write && !readOn && done < size) break;
    }
    return 0;
}

// ---- Worker threads ------------------------------------------------------------------------------

FileWorkers& FileWorkers::Get() {
    static FileWorkers workers;
    return workers;
}

FileWorkers::FileWorkers() {
    // Enough threads to move several pieces and files at once; more only crowd the machine.
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned count = cores < 4 ? 4u : (cores > 8 ? 8u : cores);
    for (unsigned i = 0; i < count; ++i) m_threads.emplace_back([this] { Serve(); });
}

FileWorkers::~FileWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void FileWorkers::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_cv.notify_one();
}

void FileWorkers::PostAll(std::vector<std::function<void()>>& work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::function<void()>& item : work) m_work.push_back(std::move(item));
    }
    work.clear();
    m_cv.notify_all();
}

void FileWorkers::Serve() {
    pthread_setname_np(pthread_self(), "file worker");
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stop || !m_work.empty(); });
            if (m_work.empty()) return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

// ---- Shared queue part ---------------------------------------------------------------------------

void QueueBase::MoveOnWorkers(QueuedFile file, unsigned char* buffer, size_t size, int64_t offset, bool write,
                              uint64_t tag) {
    ++m_pending;
    const size_t count = PieceCount(size);
    if (count == 1) {
        OnWorker([this, fd = file.fd, buffer, size, offset, write, tag] {
            FileEvent event;
            event.tag = tag;
            event.error = MoveAll(fd, buffer, size, offset, write, true, event.bytes);
            EndMove(fd, write, event);
        });
        return;
    }
    auto shared = std::make_shared<PieceResults>(count);
    for (size_t i = 0; i < count; ++i) {
        OnWorker([this, fd = file.fd, buffer, size, offset, write, tag, shared, count, i] {
            size_t at = 0;
            size_t length = 0;
            PieceRange(size, count, i, at, length);
            uint64_t done = 0;
            shared->error[i] = MoveAll(fd, buffer + at, length, offset + static_cast<int64_t>(at), write, true, done);
            shared->done[i] = done;
            if (shared->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            FileEvent event;
            event.tag = tag;
            // The bytes up to the first piece that met the end of the file count.
            for (size_t k = 0; k < count; ++k) {
                if (event.error == 0) event.error = shared->error[k];
                event.bytes += shared->done[k];
                size_t kAt = 0;
                size_t kLength = 0;
                PieceRange(size, count, k, kAt, kLength);
                if (shared->done[k] < kLength) break;
            }
            EndMove(fd, write, event);
        });
    }
}

void QueueBase::EndMove(int fd, bool write, FileEvent& event) {
    // What the file is once its last byte was read.
    struct stat st {};
    if (!write && event.error == 0) {
        if (fstat(fd, &st) == 0) {
            event.identity = IdentityOf(st);
        } else {
            event.error = ErrorFromErrno(errno);
        }
    }
    PushFinished(event);
}

void QueueBase::PushFinished(const FileEvent& event) { PushFinished(event, SaveNames{}); }

void QueueBase::PushFinished(FileEvent event, SaveNames names) {
    ObserveWake(WakeStep::Finishing);
    {
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        m_finished.push_back({std::move(event), std::move(names)});
        m_haveFinished.store(true);
    }
    Kick();
}

void QueueBase::FinishAtOnce(const FileEvent& event) {
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    m_finished.push_back({event, {}});
    m_haveFinished.store(true);
}

bool QueueBase::HasFinished() { return m_haveFinished.load(); }

size_t QueueBase::TakeFinished(FileEvent* events, size_t capacity) {
    if (!m_haveFinished.load(std::memory_order_acquire) || capacity == 0) return 0;
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    const size_t count = std::min(capacity, m_finished.size());
    for (size_t i = 0; i < count; ++i) {
        Finished& finished = m_finished[i];
        if (!finished.names.temporary.empty()) m_saves[finished.event.file.fd] = std::move(finished.names);
        events[i] = finished.event;
    }
    m_finished.erase(m_finished.begin(), m_finished.begin() + static_cast<std::ptrdiff_t>(count));
    m_haveFinished.store(!m_finished.empty());
    m_pending -= count;
    return count;
}

void QueueBase::WaitForWorkers() {
    while (m_onWorkers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void QueueBase::CreateBeside(std::string_view systemPath, bool direct, int64_t reserve, uint64_t tag) {
    ++m_pending;
    OnWorker([this, path = std::string(systemPath), direct, reserve, tag] {
        FileEvent event;
        SaveNames names;
        int fd = -1;
        event.tag = tag;
        event.error = CreateBesideNow(path, direct, reserve, fd, names);
        event.file.fd = fd;
        PushFinished(event, std::move(names));
    });
}

void QueueBase::Publish(QueuedFile file, int64_t size, uint64_t tag) {
    ++m_pending;
    SaveNames names;
    const auto it = m_saves.find(file.fd);
    if (it != m_saves.end()) {
        names = std::move(it->second);
        m_saves.erase(it);
    }
    OnWorker([this, fd = file.fd, size, tag, names = std::move(names)] {
        FileEvent event;
        event.tag = tag;
        event.error = names.temporary.empty() ? kErrorInvalidHandle : PublishNow(fd, size, names);
        PushFinished(event);
    });
}

void QueueBase::FlushFolder(std::string_view systemPath, uint64_t tag) {
    ++m_pending;
    OnWorker([this, path = std::string(systemPath), tag] {
        FileEvent event;
        event.tag = tag;
        event.error = FlushFolderNow(path);
        PushFinished(event);
    });
}

void QueueBase::Discard(QueuedFile file) {
    const auto it = m_saves.find(file.fd);
    if (it == m_saves.end()) {
        if (file.fd >= 0) close(file.fd);
        return;
    }
    DiscardNow(file.fd, it->second);
    m_saves.erase(it);
}

void QueueBase::ForgetAll() {
    PostWork();
    WaitForWorkers();
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    for (Finished& finished : m_finished) {
        if (!finished.names.temporary.empty()) {
            DiscardNow(finished.event.file.fd, finished.names);
        } else if (finished.event.file.fd >= 0) {
            close(finished.event.file.fd);
        }
    }
    m_finished.clear();
    for (auto& [fd, names] : m_saves) DiscardNow(fd, names);
    m_saves.clear();
}

// ---- The pool --------------------------------------------------------------------------------------

namespace {

class PoolFileQueue final : public QueueBase {
public:
    explicit PoolFileQueue(std::string reason) { m_fallbackReason = std::move(reason); }
    ~PoolFileQueue() override { ForgetAll(); }

    const char* Method() const override { return "worker pool"; }

    void OpenRead(std::string_view systemPath, uint64_t tag) override {
        ++m_pending;
        if (NameRefused(systemPath)) {
            FileEvent event;
            event.tag = tag;
            event.error = kErrorInvalidName;
            FinishAtOnce(event);
            return;
        }
        OnWorker([this, path = std::string(systemPath), tag] {
            FileEvent event;
            event.tag = tag;
            event.error = OpenForRead(path, event.file.fd, event.identity);
            PushFinished(event);
        });
    }

    void Read(QueuedFile file, void* buffer, size_t size, int64_t offset, uint64_t tag) override {
        MoveOnWorkers(file, static_cast<unsigned char*>(buffer), size, offset, false, tag);
    }

    void Write(QueuedFile file, const void* buffer, size_t size, int64_t offset, uint64_t tag) override {
        MoveOnWorkers(file, static_cast<unsigned char*>(const_cast<void*>(buffer)), size, offset, true, tag);
    }

    void Close(QueuedFile file) override {
        if (file.fd >= 0) close(file.fd);
    }

    size_t Wait(FileEvent* events, size_t capacity, uint32_t timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
        PostWork();
        for (;;) {
            const size_t count = TakeFinished(events, capacity);
            if (count != 0) return count;
            if (m_woken.exchange(false)) return 0;
            // The owner says it sleeps before it looks a last time; a kicker hands its event over
            // (or sets m_woken) and counts the signal before it looks whether the owner sleeps.
            // So either the owner sees the event, or the kicker sees the owner asleep and wakes it:
            // a wake that comes before the sleep finds m_signal moved on from seen.
            const uint32_t seen = m_signal.load();
            m_sleeping.store(true);
            if (HasFinished() || m_woken.load()) {
                m_sleeping.store(false);
                continue;
            }
            uint32_t left = kInfinite;
            if (timeoutMs != kInfinite) {
                const auto now = Clock::now();
                if (now >= deadline) {
                    m_sleeping.store(false);
                    return 0;
                }
                left = static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
            }
            ObserveWake(WakeStep::Sleeping);
            FutexWait(m_signal, seen, left);
            m_sleeping.store(false);
        }
    }

protected:
    void Kick() override {
        m_signal.fetch_add(1);
        ObserveWake(WakeStep::Signalled);
        // Every kick while the owner sleeps (or is about to) pays for the wake-up call. Kickers
        // only read the flag: one that comes late can never clear it under a later sleep and so
        // keep the kicks after it from waking the owner.
        if (m_sleeping.load()) FutexWakeAll(m_signal);
        ObserveWake(WakeStep::Kicked);
    }

private:
    std::atomic<uint32_t> m_signal{0};
    /// Set by the owner alone, while it is about to sleep or sleeps.
    std::atomic<bool> m_sleeping{false};
};

}  // namespace

}  // namespace detail

void SetPublishObserver(PublishObserver observer) {
    detail::g_publishObserver.store(observer, std::memory_order_release);
}

void SetWakeObserver(WakeObserver observer) { detail::g_wakeObserver.store(observer, std::memory_order_release); }

size_t OpenFileBudget(size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const size_t share = static_cast<size_t>(limit.rlim_cur / 4);
    return std::max<size_t>(4, std::min(wanted, share));
}

std::unique_ptr<FileQueue> FileQueue::Create() {
    std::string reason;
    const char* forced = std::getenv("VO_FILE_IO");
    if (forced != nullptr && std::strcmp(forced, "pool") == 0) {
        reason = "VO_FILE_IO=pool";
    } else if (std::unique_ptr<FileQueue> ring = detail::CreateUringQueue(reason)) {
        return ring;
    }
    return std::make_unique<detail::PoolFileQueue>(std::move(reason));
}

}  // namespace plat
