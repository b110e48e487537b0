// Synchronous file operations of the file service, on the caller's thread. Operations that meet
// a file held by another process try again every 50 ms while their budget lasts.

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/AsyncFile.h"
#include "platform/DiskSpace.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "vlib/debug.h"
#include "vlib/fileio.h"
#include "vlib/shownname.h"

namespace VLib {

namespace {

// Carries out the file service's directory, delete, rename, open and disk-space calls, each on a
// path made canonical by GetCanonicalPathName. Calls that find a file held by another process go
// through one shared retry loop. Each attempt that fails with a sharing or lock violation (or, for
// opens, with access denied) sleeps kRetryStepMs through the swappable g_sleep and tries again
// until the time spent reaches retryMs. With retryMs 120, tries come at 0, 50, 100 and 150 ms of
// sleep: four attempts and three sleeps.
constexpr unsigned kRetryStepMs = 50;

void SleepMs(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Atomic so SetRetrySleep can swap the sleeper while other threads are in a retry loop; each sleep
// loads the current one.
std::atomic<FileIOClass::SleepFunction> g_sleep{&SleepMs};

std::string_view View(const String& text) { return std::string_view(text.data(), text.size()); }

bool IsHeldByOther(std::uint32_t error) {
    return error == plat::kErrorSharingViolation || error == plat::kErrorLockViolation;
}

// Deletes a file; a file locked by another process counts as a lock violation, as it would
// where locked files cannot be deleted. Error 2 is success.
bool DeleteWithRetry(const String& path, unsigned retryMs, std::uint32_t& error) {
    for (unsigned spent = 0;; spent += kRetryStepMs) {
        error = 0;
        // A file locked elsewhere is reported as a lock violation without trying the delete, so it
        // goes into the same retry as a real violation.
        if (plat::IsFileLockedByOther(View(path))) {
            error = plat::kErrorLockViolation;
        } else if (plat::DeleteFile(View(path))) {
            return true;
        } else {
            error = plat::GetLastError();
            if (error == plat::kErrorFileNotFound) return true;
        }
        // Any other error ends the loop at once; only a file held by another process is waited
        // for.
        if (!IsHeldByOther(error) || spent >= retryMs) return false;
        g_sleep.load()(kRetryStepMs);
    }
}

// fopen with the retry on "access denied" (which is also what a lock held elsewhere gives).
std::FILE* OpenWithRetry(const String& path, const char* mode, unsigned retryMs) {
    for (unsigned spent = 0;; spent += kRetryStepMs) {
        std::FILE* file = nullptr;
        if (!plat::IsFileLockedByOther(View(path))) {
            file = plat::OpenFile(View(path), mode);
            if (file) return file;
        } else {
            // Sets access denied so the check below sends a lock held elsewhere into the same
            // retry as a denied open.
            plat::SetLastError(plat::kErrorAccessDenied);
        }
        if (plat::GetLastError() != plat::kErrorAccessDenied || spent >= retryMs) return nullptr;
        g_sleep.load()(kRetryStepMs);
    }
}

// For example, append with binary gives "ab", and neither gives "w".
const char* WriteMode(bool append, bool binary) { return append ? (binary ? "ab" : "a") : (binary ? "wb" : "w"); }

}  // namespace

// A null function puts back the real sleep, so g_sleep is never null.
void FileIOClass::SetRetrySleep(SleepFunction sleep) { g_sleep.store(sleep ? sleep : &SleepMs); }

bool FileIOClass::MakeDir(const String& name, bool personal) const {
    const String path = GetCanonicalPathName(name, personal);
    if (plat::CreateDirectory(View(path))) return true;
    // Read before IsDirectory so the logged code is the one from the failed creation; a folder
    // that already exists still counts as success.
    const std::uint32_t error = plat::GetLastError();
    if (plat::IsDirectory(View(path))) return true;
    Debug::Error("MakeDir() cannot create '%s'! System error code %u", ShownName(path).c_str(), error);
    return false;
}

// Appends each name to path directly, so path must end in a separator. With path "x/" and names
// {"a","b"}, it makes "x/a" and then "x/a/b". It stops at the first failure, and an empty list
// succeeds.
bool FileIOClass::MakeDirs(const String& path, const std::vector<String>& names, bool personal) const {
    String current = path;
    for (const String& name : names) {
        current += name;
        if (!MakeDir(current, personal)) return false;
        current += '/';
    }
    return true;
}

namespace {

// Empties and removes one folder by its path (not canonicalised again); counts failures, and
// after the tenth gives up waiting for held files.
bool RemoveFolder(const String& path, bool removeFiles, bool recurse, unsigned& retryMs, unsigned& failures) {
    if (removeFiles || recurse) {
        std::vector<plat::DirEntry> entries;
        if (plat::ListDirectoryKinds(View(path), entries)) {
            for (const plat::DirEntry& entry : entries) {
                // The child path is joined with a backslash, as RemoveDir strips trailing
                // backslashes.
                const String child = path + "\\" + String(entry.name.data(), entry.name.size());
                // A link is removed as a link: a removal never follows one out of the tree.
                const bool folder = entry.isDirectory && !entry.isSymlink;
                if (folder) {
                    if (!recurse) continue;
                    // retryMs and failures are shared by reference across the whole tree. Once ten
                    // deletes or subfolders have failed anywhere, every later delete gets a single
                    // attempt.
                    if (!RemoveFolder(child, removeFiles, recurse, retryMs, failures) && ++failures >= 10) retryMs = 0;
                } else if (removeFiles) {
                    std::uint32_t error = 0;
                    if (!DeleteWithRetry(child, retryMs, error)) {
                        Debug::Error("RemoveFile() cannot delete '%s'! Error code %u", ShownName(child).c_str(), error);
                        if (++failures >= 10) retryMs = 0;
                    }
                }
            }
        }
    }
    // Runs even when the listing failed or a child could not be removed; a folder that is already
    // gone counts as removed.
    if (plat::RemoveDirectory(View(path))) return true;
    const std::uint32_t error = plat::GetLastError();
    if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) return true;
    Debug::Error("RemoveDir() cannot delete '%s'! Error code %u", ShownName(path).c_str(), error);
    return false;
}

}  // namespace

bool FileIOClass::RemoveDir(const String& name, bool personal, bool removeFiles, bool recurse, unsigned retryMs) const {
    String path = GetCanonicalPathName(name, personal);
    while (path.size() > 1 && path.back() == '\\') path.pop_back();
    unsigned failures = 0;
    return RemoveFolder(path, removeFiles, recurse, retryMs, failures);
}

bool FileIOClass::RemoveFile(const String& name, bool personal, unsigned retryMs) const {
    const String path = GetCanonicalPathName(name, personal);
    std::uint32_t error = 0;
    if (DeleteWithRetry(path, retryMs, error)) return true;
    Debug::Error("RemoveFile() cannot delete '%s'! Error code %u", ShownName(path).c_str(), error);
    return false;
}

bool FileIOClass::RenameFile(const String& from, const String& to, bool personal, unsigned retryMs) const {
    const String source = GetCanonicalPathName(from, personal);
    const String target = GetCanonicalPathName(to, personal);
    // Retries like DeleteWithRetry, but logs on the final failure; a source locked elsewhere
    // counts as a lock violation.
    for (unsigned spent = 0;; spent += kRetryStepMs) {
        std::uint32_t error = 0;
        if (plat::IsFileLockedByOther(View(source))) {
            error = plat::kErrorLockViolation;
        } else if (plat::MoveFile(View(source), View(target), 0)) {
            return true;
        } else {
            error = plat::GetLastError();
        }
        if (!IsHeldByOther(error) || spent >= retryMs) {
            Debug::Error("RenameFile() cannot rename '%s' to '%s'! Error code %u", ShownName(source).c_str(),
                         ShownName(target).c_str(), error);
            return false;
        }
        g_sleep.load()(kRetryStepMs);
    }
}

std::FILE* FileIOClass::OpenWriteFile(const String& name, bool append, bool binary, bool personal,
                                      unsigned retryMs) const {
    return OpenWithRetry(GetCanonicalPathName(name, personal), WriteMode(append, binary), retryMs);
}

void* FileIOClass::GzOpen(const String& name, bool append, bool binary, bool personal, unsigned retryMs) const {
    const char* mode = WriteMode(append, binary);
    std::FILE* file = OpenWithRetry(GetCanonicalPathName(name, personal), mode, retryMs);
    if (!file) return nullptr;
    // The descriptor is duplicated so that closing the FILE leaves a descriptor open for gzdopen.
    // If gzdopen fails, the duplicate is closed here, since nothing else owns it.
    const int fd = dup(fileno(file));
    std::fclose(file);
    if (fd < 0) return nullptr;
    gzFile gz = gzdopen(fd, mode);
    if (!gz) close(fd);
    return gz;
}

bool FileIOClass::FileIsReadable(const String& name, bool personal, unsigned retryMs) const {
    const String path = GetCanonicalPathName(name, personal);
    // A folder opens for reading here but is no readable file.
    if (plat::IsDirectory(View(path))) return false;
    std::FILE* file = OpenWithRetry(path, "rb", retryMs);
    if (!file) return false;
    std::fclose(file);
    return true;
}

std::int64_t FileIOClass::GetFreeDiskSpace(bool personal) const {
    const String path = GetCanonicalPathName(".", personal);
    // A negative value means failure; it is logged and still returned as-is to the caller.
    const std::int64_t free = plat::GetFreeDiskSpace(View(path));
    if (free < 0)
        Debug::Error("Failed to get available disk space; system error code %d",
                     static_cast<int>(plat::GetLastError()));
    return free;
}

void* FileIOClass::LoadCursorFile(const String& name, bool personal) const {
    (void)GetCanonicalPathName(name, personal);
    return nullptr;
}

}  // namespace VLib
