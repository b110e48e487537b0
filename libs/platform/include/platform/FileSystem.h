#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileTime.h"

// Every path argument is in system form (backslash or slash separated, any case); it is resolved
// to the name on disk before the system call. A failing call sets plat::GetLastError().
namespace plat {

class WriteBatch;

inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

inline constexpr unsigned kMoveFileReplaceExisting = 1;
inline constexpr unsigned kMoveFileCopyAllowed = 2;
inline constexpr unsigned kMoveFileWriteThrough = 8;

/// Name of the extended attribute that keeps a file's creation time (8 bytes, little endian).
inline constexpr const char* kCreationTimeAttribute = "user.voconverter.ctime";

/// Attributes of a file or folder (symbolic links followed), or kInvalidFileAttributes.
uint32_t GetFileAttributes(std::string_view path);
/// True when the path names an existing folder.
bool IsDirectory(std::string_view path);
/// True when the path names an existing file or folder.
bool PathExists(std::string_view path);

/// Attributes, size and times of one file, as a single stat gives them.
struct FileInfo {
    uint32_t attributes = kInvalidFileAttributes;
    uint64_t size = 0;
    FileTimes times;
};
/// Fills info for an existing file or folder; false when it does not exist or cannot be read.
bool GetFileInfo(std::string_view path, FileInfo& info);

/// How GetFileTimes found the last component of a path.
enum class NameFound {
    kOtherwise,  ///< under another spelling, or not found for another reason
    kAsNamed,  ///< under exactly the given spelling
    kNowhere,  ///< not found: its folder exists as named and holds no name that folds equal to it
};
/// Reads the three times; false on failure. `found`, when given, tells how the name was found
/// (kNowhere only on failure).
bool GetFileTimes(std::string_view path, FileTimes& times, NameFound* found = nullptr);
/// GetFileTimes of a regular file (symbolic links followed); anything else fails with
/// kErrorAccessDenied. Unlike GetReadableFileTimes it neither opens the file nor asks whether a
/// writer holds it, so it costs no more than the times themselves. `found` as for GetFileTimes.
bool GetRegularFileTimes(std::string_view path, FileTimes& times, NameFound* found = nullptr);
/// Sets the three times; a later GetFileTimes returns exactly these (the creation time only where
/// CreationTimesSupported). False on failure, e.g. kErrorAccessDenied for a read-only file.
bool SetFileTimes(std::string_view path, const FileTimes& times);
/// False where the file system refuses user extended attributes (creation times cannot be kept).
bool CreationTimesSupported(std::string_view path);
/// For tests: while `text` is not empty, every file and folder whose native path contains it
/// (compared without regard to ASCII case) is treated as on a file system that refuses user
/// extended attributes: the creation-time attribute is neither written nor read there, and
/// CreationTimesSupported says false. A program starts with the value of the environment variable
/// VOCONVERTER_TEST_NO_XATTRS.
void SetRefusedAttributes(std::string_view text);

/// Creates a folder and its missing parents. Returns 0 on success, kErrorAlreadyExists when the
/// folder was already there, kErrorFileExists when a file holds its name, else the error number
/// (always also set as last error).
uint32_t CreateDirectoryRecursive(std::string_view path);
/// Creates one folder; false (kErrorAlreadyExists, kErrorPathNotFound, ...) on failure.
bool CreateDirectory(std::string_view path);
/// Removes an empty folder.
bool RemoveDirectory(std::string_view path);

/// Copies content, the three times (creation time attribute included) and the read-only attribute. With failIfExists an existing
/// destination fails with kErrorFileExists. The destination is written under a temporary name and
/// renamed, so a failed copy never leaves a half-written file in its place.
bool CopyFile(std::string_view src, std::string_view dst, bool failIfExists);
/// CopyFile, replacing, of a source that passes FileOpensForReading, tested on the same opened
/// file; a writer that opens the source during the copy waits until the copy is done. A source
/// that does not pass leaves `sourceReadable` false (last error as FileOpensForReading sets it)
/// and nothing is written.
bool CopyReadableFile(std::string_view src, std::string_view dst, bool& sourceReadable);

/// A file made ahead of time for a destination: a file without a name on the destination's file
/// system, with its content, times and creation-time attribute, and the identity of the source it
/// was made from (device, inode, size, times). PrepareCopyAhead makes a copy of the source for
/// CopyReadableFile (with the source's mode); PrepareWriteAhead a file of bytes made from the
/// source (a conversion). Nothing of it is visible until PublishCopyAhead names it; dropping it
/// closes the file and the system removes it. Moves, never copies.
class CopyAhead {
public:
    CopyAhead() = default;
    ~CopyAhead() { Drop(); }
    CopyAhead(CopyAhead&& other) noexcept;
    CopyAhead& operator=(CopyAhead&& other) noexcept;
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    bool Ready() const { return m_fd >= 0; }
    void Drop();

    /// The source as the copy read it: another file, or a later state of it, differs.
    struct Identity {
        uint32_t devMajor = 0;
        uint32_t devMinor = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
        int64_t times[6] = {};  // last write, change and last access: seconds and nanoseconds
        bool operator==(const Identity&) const = default;
    };

private:
    friend bool PrepareCopyAhead(std::string_view src, std::string_view dst, CopyAhead& copy, bool onlyIfMissing);
    friend bool PrepareWriteAhead(std::string_view dst, const Identity& source, const void* data, size_t size,
                                  const FileTimes& times, bool writeThrough, CopyAhead& file);
    friend bool PublishCopyAhead(CopyAhead& copy, std::string_view src, std::string_view dst, bool nameFree,
                                 bool* namedAsGiven);

    int m_fd = -1;
    Identity m_source;
    /// A replaced destination keeps its permissions (written files; a copy takes the source's).
    bool m_keepReplacedMode = false;
    /// The folder's entry is made durable once the file is named.
    bool m_syncFolder = false;
};

/// Makes `copy` for CopyReadableFile(src, dst) without touching `dst`: the source is read under
/// the same read lease, and the file without a name is made in the destination's folder, or in the
/// nearest folder above it that exists. False, with nothing kept, when the source does not pass
/// the readability test or cannot be copied now, when the system cannot make files without a
/// name, or when a share of the process's open-file limit is already held by such copies; with
/// `onlyIfMissing` also when `dst` exists under exactly its name (no case lookup is made).
bool PrepareCopyAhead(std::string_view src, std::string_view dst, CopyAhead& copy, bool onlyIfMissing);
/// Does what CopyReadableFile(src, dst) would do now with the copy made ahead, when src still
/// names the very file it was made from, unchanged (device, inode, size, last-write, change and
/// last-access times equal): the copy gets the destination's name as that copy would (an
/// existing destination is replaced). True when done; the copy is used up. False otherwise, with
/// nothing changed: when the destination's folder is missing (last error kErrorPathNotFound)
/// the copy is kept for another attempt once the folder is made, else it is dropped and the caller
/// copies itself. `nameFree` says that the caller found no file under any spelling of `dst` in its
/// folder as named (GetFileTimes gave kNowhere): the copy then takes exactly that name, without
/// the case lookup, unless a file has taken it meanwhile; `namedAsGiven` (when given) is set when
/// it did.
bool PublishCopyAhead(CopyAhead& copy, std::string_view src, std::string_view dst, bool nameFree = false,
                      bool* namedAsGiven = nullptr);
/// The identity of a file as a file made ahead remembers its source (CopyAhead::Identity), taken
/// before the source is read; false (last error set) when it is missing or not a regular file.
bool GetFileIdentity(std::string_view path, CopyAhead::Identity& identity);
/// Makes `file` for the destination `dst` from `size` bytes made out of a source whose identity
/// `source` was taken before the source was read: a file without a name, in dst's folder or the
/// nearest folder above it that exists, holding the bytes, with `times` (the creation-time
/// attribute included). PublishCopyAhead names it under the same checks against the source as a
/// copy; a destination it replaces keeps its permissions, as File::Create keeps them. With
/// writeThrough the bytes reach the disk here and the folder's entry when the file is named. False,
/// with nothing kept, where PrepareCopyAhead would refuse too (no files without a name, the share
/// of open files taken) or the file cannot be written.
bool PrepareWriteAhead(std::string_view dst, const CopyAhead::Identity& source, const void* data, size_t size,
                       const FileTimes& times, bool writeThrough, CopyAhead& file);
/// Renames a file or folder. kMoveFileReplaceExisting replaces an existing file; across file
/// systems the file is copied (times and attribute kept) and the source deleted, with
/// kMoveFileCopyAllowed only. When that copy is in place but the source cannot be deleted, the
/// move fails with `sourceKept` (when given) set: both names then hold the file. A replacing move
/// across file systems whose destination already holds the source's bytes and last-write time
/// (such a copy, left by an earlier attempt) does not write it again.
bool MoveFile(std::string_view src, std::string_view dst, unsigned flags, bool* sourceKept = nullptr);
/// Deletes a file; a folder or a read-only file is refused with kErrorAccessDenied.
bool DeleteFile(std::string_view path);
/// Makes the names given and removed in a folder durable (flushes the folder itself). False with
/// the last error set.
bool FlushFolder(std::string_view path);

/// One entry of a folder listing.
struct DirEntry {
    std::string name;  ///< as on disk
    bool isDirectory = false;  ///< symbolic links to folders count as folders
    bool isSymlink = false;
    uint32_t attributes = 0;
    uint64_t size = 0;  ///< bytes of a regular file, else 0
};
/// Lists a folder without "." and "..", sorted byte-wise. Names holding a backslash cannot be
/// represented and are skipped with a warning on stderr.
bool ListDirectory(std::string_view path, std::vector<DirEntry>& entries);
/// ListDirectory for walks that need only the names and kinds: attributes and size stay 0, and
/// entries take a stat only where the listing does not tell their kind (links, some file systems).
bool ListDirectoryKinds(std::string_view path, std::vector<DirEntry>& entries);

/// Finds the first entry (byte-wise order) of the folder part of pattern whose name matches the
/// last component, with '*' and '?' as wildcards, compared without regard to ASCII case; "*.*"
/// matches every name. False with kErrorFileNotFound when nothing matches.
bool FindFirstFile(std::string_view pattern, DirEntry& found);

/// fopen on the resolved path; nullptr on failure (last error set). The caller closes it.
FILE* OpenFile(std::string_view path, const char* mode);
/// Opens a file for writing with an advisory write lock that other processes see
/// (IsFileLockedByOther) until the file is closed, taken before anything of the file changes.
/// With createNew an existing file is refused (kErrorAlreadyExists); otherwise the file is created
/// when missing and emptied once the lock is held. Null with kErrorLockViolation, the file left as
/// it was, when another process holds such a lock; null with the last error on any other failure.
/// Where the file system takes no such locks the file is opened without one. The caller closes it.
FILE* OpenLockedForWriting(std::string_view path, bool createNew);
/// Reads a whole regular file.
bool ReadFile(std::string_view path, std::vector<uint8_t>& data);
/// Creates or replaces a file with the bytes; with writeThrough they reach the disk before it
/// returns. On failure an earlier file of that name is left as it was and no partial file stays.
bool WriteFile(std::string_view path, const void* data, size_t size, bool writeThrough = false);
/// Writes the bytes into a file of `batch` (see File::Create): it is named, and `named` told so,
/// when the batch is committed. False, with the last error set, when it cannot be written.
bool WriteFile(std::string_view path, const void* data, size_t size, WriteBatch& batch, uint64_t order,
               std::function<void(bool)> named = {});
/// True when the path is a regular file that can be opened for reading and that no process holds
/// open for writing (a file still being written does not count yet: kErrorSharingViolation).
bool FileOpensForReading(std::string_view path);
/// FileOpensForReading and, when it holds, the file's three times read from the same opened file.
bool GetReadableFileTimes(std::string_view path, FileTimes& times);
/// Size of a regular file, or -1 on failure.
int64_t GetFileSize(std::string_view path);

/// For tests: while `text` is not empty, every file this layer writes (a created file, a copy, a
/// save through a FileQueue) whose native path contains it, compared without regard to ASCII case,
/// fails as on a full disk (kErrorDiskFull), after part of its bytes was written (a save's writes
/// all fail, its new file already made). A program starts with the value of the
/// environment variable VOCONVERTER_TEST_FAIL_WRITES, so that end-to-end tests can make its
/// writers fail.
void SetFailingWrites(std::string_view text);
/// For tests: while `text` is not empty, every file of a WriteBatch whose native path contains it
/// (compared as above) is written but not named when its batch is committed, as when the disk
/// fills up while the batch is made durable (kErrorDiskFull). A program starts with the value of
/// VOCONVERTER_TEST_FAIL_COMMITS.
void SetFailingCommits(std::string_view text);

/// The mark of the temporary names this layer writes beside a target before renaming them into
/// place: "." + the target's name (cut to 180 bytes) + ".votmp." + process id + "." + a counter.
/// The first time a run writes into a folder, such files left there by an earlier run (last
/// changed before this program started) are removed.
inline constexpr const char* kTemporaryInfix = ".votmp.";

}  // namespace plat
