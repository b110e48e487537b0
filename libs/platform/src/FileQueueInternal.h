#pragma once

// What the two kinds of FileQueue share: the opens and the steps of a save done with plain
// system calls, the worker threads, and the list of events finished on them.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/FileQueue.h"

namespace plat::detail {

/// Long reads and writes are cut into this many pieces at most, each moved on its own.
inline constexpr size_t kMaxPieces = 8;
/// No piece is shorter than this: shorter ones cost more to hand out than they gain.
inline constexpr size_t kMinPiece = 1u << 20;

/// How many pieces a transfer of size bytes is cut into (1 for short ones).
size_t PieceCount(size_t size);
/// Length of piece index of count over size bytes; every piece but the last is a multiple of
/// 4096, so direct transfers stay aligned.
void PieceRange(size_t size, size_t count, size_t index, size_t& at, size_t& length);

FileIdentity IdentityOf(const struct stat& st);
FileIdentity IdentityOf(const struct statx& sx);
/// What a name leading to something of this mode gives when it is to be read or replaced: 0 for
/// a regular file, 5 for a folder, kErrorCantAccessFile for anything else (pipe, device, socket).
uint32_t NotAFileError(mode_t mode);
/// A name no file can have on the system the service was written for (control characters).
bool NameRefused(std::string_view path);
/// After an open: checks that fd is a regular file and fills identity; otherwise the error
/// (5 for a folder, kErrorCantAccessFile for anything else) and fd is closed.
uint32_t AcceptOpened(int fd, FileIdentity& identity);
/// Opens a file for reading without waiting on it, exact spelling first: the whole open step of
/// a pool read. Returns 0 with fd and identity, or the error.
uint32_t OpenForRead(std::string_view systemPath, int& fd, FileIdentity& identity);
/// Maps a failed open's errno for the native path tried (ENOENT: 2 or 3 by its folder).
uint32_t OpenError(int err, const std::string& native);

/// The names of a save in progress.
struct SaveNames {
    std::string target;  ///< native path the file will replace
    std::string temporary;  ///< native path being written
};
/// The save's first step: returns 0 with fd and names, or the error.
uint32_t CreateBesideNow(std::string_view systemPath, bool direct, int64_t reserve, int& fd, SaveNames& names);
/// The save's new file put in place of its target; fd is closed, and the new file removed on
/// failure. Returns the error.
uint32_t PublishNow(int fd, int64_t size, const SaveNames& names);
/// The save's last step: flushes the folder holding the file a save of systemPath replaces.
/// Returns the error.
uint32_t FlushFolderNow(std::string_view systemPath);
/// Closes fd and removes the new file.
void DiscardNow(int fd, const SaveNames& names);

/// Tells the test hook of SetWakeObserver that this thread reached step.
void ObserveWake(WakeStep step);

/// Moves all bytes at the position, going on after short transfers; a read stops at the end of
/// the file, or (readOn false) at its first short read. Returns the error number (0: success)
/// and the bytes moved.
uint32_t MoveAll(int fd, unsigned char* buffer, size_t size, int64_t offset, bool write, bool readOn, uint64_t& done);

/// What the pieces of one transfer report; the last piece to end reads it.
struct PieceResults {
    explicit PieceResults(size_t count) : left(static_cast<int>(count)), done(count, 0), error(count, 0) {}
    std::atomic<int> left;
    std::vector<uint64_t> done;
    std::vector<uint32_t> error;
};

/// The worker threads of both kinds of queue: all of the pool's operations, and the open and
/// rename steps of saves for the io_uring queue. Built on first use; the threads end at exit.
class FileWorkers {
public:
    static FileWorkers& Get();
    void Post(std::function<void()> work);
    /// Posts several at once: one lock, and the sleeping threads woken together.
    void PostAll(std::vector<std::function<void()>>& work);
    unsigned Count() const { return static_cast<unsigned>(m_threads.size()); }

private:
    FileWorkers();
    ~FileWorkers();
    void Serve();
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};

/// The part both kinds of queue share: the saves in progress, and the events finished on
/// worker threads, which the owner collects in Wait.
class QueueBase : public FileQueue {
public:
    void CreateBeside(std::string_view systemPath, bool direct, int64_t reserve, uint64_t tag) override;
    void Publish(QueuedFile file, int64_t size, uint64_t tag) override;
    void FlushFolder(std::string_view systemPath, uint64_t tag) override;
    void Discard(QueuedFile file) override;
    size_t Pending() const override { return m_pending; }
    void Wake() override {
        m_woken.store(true);
        Kick();
    }

protected:
    /// Worker threads: hands an event to the owner and wakes it.
    void PushFinished(const FileEvent& event);
    /// The same for a CreateBeside's event, with the names of its save.
    void PushFinished(FileEvent event, SaveNames names);
    /// Owner: moves finished events out (up to capacity) and settles their bookkeeping.
    size_t TakeFinished(FileEvent* events, size_t capacity);
    bool HasFinished();
    /// Makes a waiting owner return; called after PushFinished and by Wake. Any thread, any
    /// number at once: a kick that comes late (its event taken meanwhile) must never keep a later
    /// one from waking the owner.
    virtual void Kick() = 0;
    /// Owner: events made at once (a refused name) are handed out by the next Wait.
    void FinishAtOnce(const FileEvent& event);
    /// Waits until no worker thread still runs an operation of this queue.
    void WaitForWorkers();
    /// Runs work on a worker thread, counted so that the queue outlives it; posted with the
    /// rest at the next PostWork.
    template <typename Work>
    void OnWorker(Work work) {
        m_onWorkers.fetch_add(1);
        m_unposted.emplace_back([this, work = std::move(work)]() mutable {
            work();
            m_onWorkers.fetch_sub(1, std::memory_order_release);
        });
    }
    /// Hands the work gathered since the last call to the worker threads (owner, in Wait).
    void PostWork() {
        if (!m_unposted.empty()) FileWorkers::Get().PostAll(m_unposted);
    }
    /// A read or write in pieces moved side by side by the worker threads; the last piece to end
    /// hands the event out (with the file's identity, for a read).
    void MoveOnWorkers(QueuedFile file, unsigned char* buffer, size_t size, int64_t offset, bool write, uint64_t tag);
    /// The end of a transfer on a worker thread: the file's identity after a read, then the event.
    void EndMove(int fd, bool write, FileEvent& event);
    /// At the end: waits for the workers, closes the files of events nobody took and removes
    /// the new files of saves never published.
    void ForgetAll();

    size_t m_pending = 0;  // owner only
    std::atomic<int> m_onWorkers{0};
    std::vector<std::function<void()>> m_unposted;  // owner only
    /// Set by Wake; the owner's Wait takes it and returns.
    std::atomic<bool> m_woken{false};

private:
    struct Finished {
        FileEvent event;
        SaveNames names;  // a CreateBeside's
    };
    std::mutex m_finishedMutex;
    std::vector<Finished> m_finished;
    std::atomic<bool> m_haveFinished{false};
    std::unordered_map<int, SaveNames> m_saves;  // owner only
};

}  // namespace plat::detail
