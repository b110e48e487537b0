#pragma once
// Whole-file operations for the file service's loader, reported through one queue of events:
// io_uring where the kernel allows it (the opens, reads and closes of many files go to the kernel
// in one call), else a pool of worker threads doing the same with plain system calls. One thread
// (the owner) queues operations and waits for their events; any thread may wake it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

/// What a file is at one moment: a read that ends with the identity it began with read one
/// version of the file.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSec = 0;
    int64_t modifiedNsec = 0;
    int64_t changedSec = 0;
    int64_t changedNsec = 0;
    /// 512-byte blocks the file occupies: 0 for one whose size is backed by nothing stored (the
    /// kernel's own files). Not part of what makes a version: it may change while nothing is written.
    int64_t blocks = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
            modifiedSec == other.modifiedSec && modifiedNsec == other.modifiedNsec && changedSec == other.changedSec &&
            changedNsec == other.changedNsec;
    }
};

/// A file opened through a FileQueue; only that queue takes it back.
struct QueuedFile {
    int fd = -1;
    bool IsOpen() const { return fd >= 0; }
};

/// One finished operation.
struct FileEvent {
    /// The tag given with the operation.
    uint64_t tag = 0;
    /// 0, or the Win32 error number of the failure.
    uint32_t error = 0;
    /// Bytes moved by a read (fewer than asked only where the file ended) or a write.
    uint64_t bytes = 0;
    /// The file an open or a CreateBeside gave.
    QueuedFile file;
    /// What an open found, or what the file was once a read ended.
    FileIdentity identity;
};

/// The steps that put a save's new file in place of its target, in the order they are taken:
/// its data flushed to the disk, the rename over the target (both by Publish), the folder flushed
/// (by FlushFolder).
enum class PublishStep { DataFlushed, Renamed, FolderFlushed };
using PublishObserver = void (*)(PublishStep step, const char* target);
/// Test hook: observer is called after each step of every save's publishing that succeeded, on
/// the thread that takes it, with the target's native path; null stops it.
void SetPublishObserver(PublishObserver observer);

/// The points where a thread that finished an operation hands its event to the owner of a queue,
/// and where the owner goes to sleep for want of one.
enum class WakeStep {
    Finishing,  ///< a worker thread is about to hand its event over
    Signalled,  ///< an event (or a Wake) was handed over; the owner is about to be woken if it sleeps
    Kicked,  ///< that wake-up is done
    Sleeping,  ///< the owner found nothing to take and is about to sleep
};
using WakeObserver = void (*)(WakeStep step);
/// Test hook: observer is called at each of those points, on the thread that reaches it; it may
/// hold that thread there to force an order of the threads. Null stops it.
void SetWakeObserver(WakeObserver observer);

/// How many files the owner of a queue may keep open at once: wanted, or fewer where the process
/// may open few descriptors (a quarter of its limit, at least 4).
size_t OpenFileBudget(size_t wanted);

class FileQueue {
public:
    /// io_uring unless the kernel refuses it or the environment variable VO_FILE_IO is "pool";
    /// the worker pool otherwise. Never null.
    static std::unique_ptr<FileQueue> Create();
    /// Waits for the operations still running, then closes what it still holds.
    virtual ~FileQueue() = default;
    FileQueue(const FileQueue&) = delete;
    FileQueue& operator=(const FileQueue&) = delete;

    /// How transfers are made: "io_uring" or "worker pool".
    virtual const char* Method() const = 0;
    /// Why io_uring is not used; empty when it is.
    const std::string& FallbackReason() const { return m_fallbackReason; }

    /// Opens an existing regular file for reading, exact spelling first, then case-insensitively.
    /// The open never waits on the file: a pipe or device is refused (kErrorCantAccessFile), a
    /// folder denied (5). Event: file and identity, or the error (2, 3, 5, 123, ...).
    virtual void OpenRead(std::string_view systemPath, uint64_t tag) = 0;
    /// Reads size bytes at offset into buffer; long reads go in pieces side by side, each going
    /// on after short reads until the end of the file. Event: the bytes read, counted up to the
    /// first piece that met the end of the file, and the file's identity once they were read.
    virtual void Read(QueuedFile file, void* buffer, size_t size, int64_t offset, uint64_t tag) = 0;
    /// Closes a file opened for reading; no event.
    virtual void Close(QueuedFile file) = 0;

    /// Starts a save: a new file beside the target (direct transfers where the file system takes
    /// them), of length reserve, carrying the mode of the file it will replace. The target
    /// itself is not touched; one that is not a regular file is refused like a read. Event: file.
    virtual void CreateBeside(std::string_view systemPath, bool direct, int64_t reserve, uint64_t tag) = 0;
    /// Writes size bytes at offset (direct files: aligned to 4096). Event: bytes written.
    virtual void Write(QueuedFile file, const void* buffer, size_t size, int64_t offset, uint64_t tag) = 0;
    /// Ends a save: cuts the new file to size, checks it has that size, flushes its data to the
    /// disk and renames it over the target; the file is closed either way and removed on failure.
    /// Event: the error, if any; with none the target holds the new bytes, and FlushFolder is
    /// what makes its name survive a crash.
    virtual void Publish(QueuedFile file, int64_t size, uint64_t tag) = 0;
    /// After a Publish: flushes the folder that holds the file a save of systemPath replaced (the
    /// name found as CreateBeside finds it, links followed). It opens the folder, so it may find
    /// no descriptor left (kErrorTooManyOpenFiles). Event: the error, if any; the saved bytes stay
    /// in place either way.
    virtual void FlushFolder(std::string_view systemPath, uint64_t tag) = 0;
    /// Abandons a save: closes and removes the new file; the target keeps what it held. No event.
    virtual void Discard(QueuedFile file) = 0;

    /// Sends what was queued, then waits at most timeoutMs (0xFFFFFFFF: no limit) for events or
    /// a Wake. Returns the number of events stored (up to capacity; the rest wait for the next
    /// call); 0 after a Wake or the timeout.
    virtual size_t Wait(FileEvent* events, size_t capacity, uint32_t timeoutMs) = 0;
    /// Any thread: makes the owner's current or next Wait return.
    virtual void Wake() = 0;
    /// Operations queued or running whose events have not been handed out.
    virtual size_t Pending() const = 0;

protected:
    FileQueue() = default;
    std::string m_fallbackReason;
};

}  // namespace plat
