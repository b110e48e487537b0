#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class WriteBatch;

/// An open file for whole-file style reading or writing, as the mesh and texture writers use it.
/// A file made with Create is written without a name (or, where the file system cannot do that,
/// under a temporary name beside the target) and only put in place by a successful Close: a failed,
/// abandoned or killed write never destroys an earlier file.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    /// Creates (or will replace) the file for writing; with writeThrough the data reach the disk
    /// before the file takes its name, and the folder holding the name before Close returns (Close
    /// fails when either flush does). False with the last error set (kErrorPathNotFound for a
    /// missing folder).
    bool Create(std::string_view path, bool writeThrough);
    /// Creates the file as one of `batch`'s: a successful Close hands it to the batch, which
    /// gives it its name (and calls `named` with the outcome) when it is committed. `order`
    /// ranks it among the batch's files: names are given in that order, so of two files whose
    /// names differ only in case the later one is what stays.
    bool Create(std::string_view path, WriteBatch& batch, uint64_t order, std::function<void(bool)> named = {});
    /// Opens an existing regular file for reading; false with the last error set.
    bool OpenRead(std::string_view path);

    /// Writes all bytes; false on failure (the file will then be discarded by Close).
    bool Write(const void* data, size_t size, size_t* written = nullptr);
    /// Reads up to size bytes; false on failure. *read gets the count (0 at the end).
    bool Read(void* data, size_t size, size_t* read);
    /// Size of the open file, or -1.
    int64_t Size() const;

    /// Closes; for a created file, puts it in place when every write succeeded, else removes it.
    /// Returns false when the file could not be put in place (the last error says why).
    bool Close();
    /// Closes a created file without putting it in place.
    void Discard();

    bool IsOpen() const { return m_fd >= 0; }

private:
    /// Create of a path already in native form.
    bool CreateNative(const std::string& native, bool writeThrough);

    int m_fd = -1;
    bool m_writing = false;
    bool m_failed = false;
    bool m_writeThrough = false;
    std::string m_target;
    std::string m_temporary;
    // Batch files only: the batch that names the file, its rank and the outcome's receiver.
    WriteBatch* m_batch = nullptr;
    uint64_t m_order = 0;
    std::string m_requested;
    std::function<void(bool)> m_named;
};

/// Files written to be named together, as cheaply as can be while keeping what each promises:
/// after a crash or a power loss every one of them is either its earlier file (or absent), or
/// complete under its name. A file handed over is held without a name (or under a temporary
/// one); Commit makes the data of all held files durable, each file flushed on its own and all of
/// them side by side (never their whole file system, which would wait for other programs' data),
/// then names them in their order (each name looked up then, case-insensitively, replacing a file
/// of that name), then flushes each folder that received a name once. A file whose flush fails is
/// not named; a file named in a folder whose flush fails counts as not put in place. A batch
/// destroyed with files still held discards them (their receivers are told they were not named).
/// Thread-safe: files may be handed over from several threads.
class WriteBatch {
public:
    WriteBatch() = default;
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    /// Files handed over and not yet named.
    size_t Held() const;
    /// How many files a batch should hold at most before it is committed: held files keep open
    /// descriptors, a share of the process's limit.
    static size_t Capacity();
    /// Names every held file as described above; each file's receiver is then called, in order,
    /// on this thread, with the last error set for one that could not be named. True when all were.
    bool Commit();

private:
    friend class File;
    struct HeldFile {
        uint64_t order = 0;
        int fd = -1;  // a file without a name, or -1
        std::string temporary;  // else its temporary name
        std::string requested;  // the name as asked for (system form)
        std::function<void(bool)> named;
    };
    void Hold(HeldFile file);

    mutable std::mutex m_mutex;
    std::vector<HeldFile> m_held;
};

}  // namespace plat
