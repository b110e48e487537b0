#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CompletionPort.h"

// Folder change reads over inotify. A DirectoryHandle watches a folder and, recursively, every
// folder below it (never through a symbolic link), folders created or moved in later included.
// A read arms a caller's buffer; the next changes fill it with change records and complete a
// packet on the port the handle is bound to. Changes that come while no read is armed wait for
// the next read, so nothing is lost between reads.
//
// What is reported (names relative to the watched folder, backslash separated, case as on disk):
//   created file                  -> added            (kNotifyChangeFileName)
//   deleted file                  -> removed          (kNotifyChangeFileName)
//   written, closed after writing,
//   times or attributes changed   -> modified         (kNotifyChangeLastWrite, Size or Attributes)
//   renamed inside the tree       -> old name, new name, always in one read
//   moved out of the tree         -> removed
//   moved into the tree           -> added
//   folder created or moved in    -> its files (and those of its sub-folders) as added
//   folder moved out of the tree  -> the files it took along as removed
//   folder renamed inside         -> each of its files as old name, new name
//   folder created/removed/renamed-> the folder's own record  (kNotifyChangeDirName only)
//   folder that could not be read
//   (left unwatched, with a line in
//   the diagnostics) made readable -> its files (and those of its sub-folders) as added
// When the kernel's event queue overflows, the watches are rebuilt and every file of the tree is
// reported as modified, so a consumer never misses a change. When the watched folder itself is
// removed or moved away, the read in progress completes with what is left and the next read
// fails with kErrorFileNotFound (it is no longer at its path).
namespace plat {

/// Actions of a change record.
inline constexpr uint32_t kFileActionAdded = 1;
inline constexpr uint32_t kFileActionRemoved = 2;
inline constexpr uint32_t kFileActionModified = 3;
inline constexpr uint32_t kFileActionRenamedOldName = 4;
inline constexpr uint32_t kFileActionRenamedNewName = 5;

/// Change filter bits of a read.
inline constexpr uint32_t kNotifyChangeFileName = 0x001;
inline constexpr uint32_t kNotifyChangeDirName = 0x002;
inline constexpr uint32_t kNotifyChangeAttributes = 0x004;
inline constexpr uint32_t kNotifyChangeSize = 0x008;
inline constexpr uint32_t kNotifyChangeLastWrite = 0x010;

/// One change record in a read buffer. Records follow one another; each starts at a multiple of
/// kFileNotifyAlignment from the buffer's start.
struct FileNotifyRecord {
    uint32_t nextEntryOffset;  ///< bytes to the next record's start; 0 in the last record
    uint32_t action;  ///< kFileAction*
    uint32_t nameLength;  ///< bytes of name
    char name[4];  ///< UTF-8, relative to the watched folder, not terminated
};
inline constexpr uint32_t kFileNotifyHeaderSize = 12;
inline constexpr uint32_t kFileNotifyAlignment = 4;
static_assert(offsetof(FileNotifyRecord, name) == kFileNotifyHeaderSize);

/// Rounds a record size up to where the next record may start.
constexpr uint32_t AlignFileNotifySize(uint32_t size) {
    return (size + kFileNotifyAlignment - 1) & ~(kFileNotifyAlignment - 1);
}

class DirectoryHandle {
public:
    /// Opens a folder (system form) for change reads and watches it and every folder below.
    /// Null on failure with the last error set: kErrorFileNotFound/kErrorPathNotFound when it does
    /// not exist, kErrorDirectory when it is not a folder, kErrorDiskFull when the kernel's watch
    /// limit is reached. Lines worth showing the user (watch limits, folders left unwatched, names
    /// that cannot be represented) are appended to diagnostics, also on success.
    static std::unique_ptr<DirectoryHandle> Open(std::string_view folder, std::vector<std::string>& diagnostics);
    /// Closes the handle (see Close).
    ~DirectoryHandle();
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    /// Lets the reads of this handle complete on port with key. One port per handle; false when
    /// the handle is closed or already bound.
    bool Bind(CompletionPort& port, uintptr_t key);
    /// Arms a read into buffer (at least kFileNotifyHeaderSize bytes, 4-byte aligned). With
    /// subtree false only changes directly inside the folder count; filter selects what counts
    /// (kNotifyChange*). The packet carries the bytes written. False, with the last error set,
    /// when the handle is closed (kErrorInvalidHandle), unbound, already has a read armed
    /// (kErrorInvalidParameter) or its folder is gone (kErrorFileNotFound when removed or moved
    /// away; when it can no longer be watched after an overflow, the reason it cannot).
    bool ReadChanges(void* buffer, uint32_t size, bool subtree, uint32_t filter, Overlapped* overlapped);
    /// Closes the handle. A read still armed completes with kErrorOperationAborted and 0 bytes;
    /// the result tells whether such a packet was posted. Closing twice does nothing.
    bool Close();
    bool IsOpen() const;
    /// Lines to show the user that came up since the last call (watch limit reached for a folder
    /// created later, unrepresentable names, a rebuild after an overflow). A new line completes
    /// the armed read, with no records when there are none, so the reader hears of it at once.
    std::vector<std::string> TakeDiagnostics();
    /// How many folders are watched (tests use it to see new folders picked up).
    size_t WatchedFolderCount() const;

    class State;

private:
    explicit DirectoryHandle(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace plat
