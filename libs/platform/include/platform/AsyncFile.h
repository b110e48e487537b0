#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/WaitEvent.h"

namespace plat {

/// The operation is still running (GetResult without waiting).
inline constexpr uint32_t kErrorIoIncomplete = 996;
/// Buffer, offset and size of a direct (unbuffered) transfer are multiples of this.
inline constexpr size_t kDirectAlignment = 4096;

/// One transfer of an AsyncFile, like the Win32 overlapped record: the caller fills offset and
/// event; the event is signalled when a pending transfer ends. It must stay in place until then.
struct AsyncOperation {
    int64_t offset = 0;
    WaitEvent* event = nullptr;

    // Filled by the transfer.
    std::atomic<bool> done{false};
    uint32_t error = 0;
    uint64_t transferred = 0;
};

/// A file for overlapped transfers at explicit positions. Unbuffered files use direct I/O where
/// the file system accepts it (not on tmpfs, which then gets buffered I/O); their reads take
/// what the page cache already holds from it and only the rest past it. A transfer either
/// completes at once or reports kErrorIoPending and signals its operation's event later; it then
/// runs on a small pool of worker threads doing positioned reads and writes.
class AsyncFile {
public:
    AsyncFile() = default;
    ~AsyncFile();
    AsyncFile(const AsyncFile&) = delete;
    AsyncFile& operator=(const AsyncFile&) = delete;

    /// Opens an existing file for reading, or creates (replacing) one for writing with write and
    /// createAlways, or opens an existing one for writing with write alone. False with the last
    /// error set: 2/3 not found, 5 denied, 123 a name the file system cannot hold.
    bool Open(std::string_view path, bool write, bool createAlways, bool unbuffered);
    /// Waits for transfers still running, then closes.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    /// True when transfers bypass the page cache (reads: the part it does not hold), so buffer,
    /// offset and size must be multiples of kDirectAlignment.
    bool IsDirect() const { return m_direct; }

    /// Size of the open file, or -1 with the last error set.
    int64_t Size() const;
    /// Sets the file's length; false with the last error set.
    bool SetEnd(int64_t size);

    /// Starts a read of size bytes at op.offset. True when it completed at once (op.transferred
    /// set; fewer bytes at the end of the file); false with the last error, kErrorIoPending when
    /// it runs on and will signal op.event.
    bool Read(void* buffer, size_t size, AsyncOperation& op);
    /// The same for a write.
    bool Write(const void* buffer, size_t size, AsyncOperation& op);
    /// The result of a transfer: true with the byte count when it succeeded; false with
    /// kErrorIoIncomplete while it runs and wait is false, else with its error.
    bool GetResult(AsyncOperation& op, uint64_t& transferred, bool wait);

private:
    bool Start(void* buffer, size_t size, AsyncOperation& op, bool write);
    /// The descriptor for reads past the page cache: the direct one, opened on first use, or the
    /// buffered one where the file system refuses direct I/O.
    int DirectReader();
    /// Moves one stretch of a transfer on a worker; returns the error number (0: success).
    uint32_t Move(unsigned char* buffer, size_t size, int64_t offset, bool write, bool cachedFirst, uint64_t& done);
    static constexpr int kDirectUnopened = -1;
    static constexpr int kDirectRefused = -2;
    int m_fd = -1;
    bool m_direct = false;
    std::mutex m_directMutex;
    int m_directFd = kDirectUnopened;
    std::atomic<int> m_running{0};
};

/// The user's documents folder in system form: XDG_DOCUMENTS_DIR from the user-dirs file when
/// that folder exists, else $HOME/Documents when it exists. False when neither exists or HOME
/// is unset.
bool GetDocumentsFolder(std::string& folder);

/// True when another process holds a record lock on the file (the file is locked as a Win32
/// file opened without sharing would be); then the last error is kErrorLockViolation.
bool IsFileLockedByOther(std::string_view path);

}  // namespace plat
