#pragma once

// Helpers shared by the file sources of the platform layer; not part of its interface.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/DurableTrace.h"
#include "platform/FileSystem.h"

namespace plat::detail {

/// The folder part of a native path ("." for a bare name, "/" for a name in the root).
std::string ParentOf(const std::string& native);
/// The last component of a native path.
std::string NameOf(const std::string& native);
/// Sets the last error from errno; ENOENT becomes "file not found" or "path not found" depending
/// on whether the folder of `native` exists. Always returns false.
bool FailPath(int err, const std::string& native);
/// A fresh name beside `native` for writing before a rename into place.
std::string TemporaryBeside(const std::string& native);
/// Once per folder and run, before the first write into `folder` (native): removes the
/// temporaries (TemporaryBeside's names) an earlier run left there.
void SweepStaleTemporaries(const std::string& folder);
/// True when the test hook (SetFailingWrites) makes writes of `native` fail.
bool WriteFails(const std::string& native);
/// True when the test hook (SetFailingCommits) makes a batch fail to name `native`.
bool CommitFails(const std::string& native);
/// True when the test hook (SetFailingFolderFlushes) makes the flush of the folder `native` fail.
bool FolderFlushFails(const std::string& native);
/// True when the test hook (SetRefusedAttributes) has the file system refuse user extended
/// attributes for `native`, or for the file open as `fd`.
bool AttributesRefused(const char* native);
bool AttributesRefused(int fd);
/// A new file without a name in the folder of `native`, or -1 (errno set) where none can be made
/// there; the caller then writes under a temporary name.
int OpenUnnamed(const std::string& native, mode_t mode);
/// Gives the written file without a name `fd` (closed here) the name `native`, replacing a file
/// there (whose permissions it takes with keepReplacedMode); with `ok` false it only closes it and
/// keeps the last error. False with the last error set.
bool PublishUnnamedFile(int fd, const std::string& native, bool ok, bool keepReplacedMode = false);
/// Writes all bytes, retrying short writes; errno set on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);
/// Flushes the folder holding `native`, so a rename into it is durable. 0, or the errno of the
/// failed open or flush: the names given there may then be lost.
int SyncParentFolder(const std::string& native);
/// Flushes a folder (native), so the names given in it are durable. 0, or the errno of the failed
/// open or flush.
int SyncFolder(const std::string& folder);
/// True, with the last error kErrorBadPathname, when the output folders (SetOutputFolders) are set
/// and the path (system or slash form) lies outside them: the change asked for must not be made.
/// With `tell` false the refusal is not told (work done ahead, which the pass does again); with
/// `times` the change only gives times, which the folders for times allow as well.
bool OutsideOutputFolders(std::string_view path, bool tell = true, bool times = false);
/// True when nothing refuses a change of `path` (no output folders, or it lies in them); the last
/// error stays as it was and nothing is told (tidying done on the side of a write).
bool InsideOutputFolders(std::string_view path);
/// Tells the test hook of SetDurableTrace of a step taken (error: 0 or the errno it failed with).
void TraceDurable(DurableStep step, const std::string& native, int error);
/// A destination's name on disk: the exact spelling when it exists, else the case-insensitive
/// lookup (a new name keeps the case given). Native form.
std::string ResolveTargetName(std::string_view path);

/// A system path with slashes for backslashes: the exact spelling, tried before any lookup.
std::string SlashForm(std::string_view systemPath);
/// A system path with slashes for backslashes, roots not replaced.
std::string SlashFormAsGiven(std::string_view systemPath);
/// The root whose program form (else whose folder on disk) `slashPath` (slash form, roots not
/// replaced) begins with: its folder on disk, the name the user typed for it (both slash form) and
/// the length of its program form (or folder). False when the path lies below no root.
bool FindRoot(std::string_view slashPath, std::string& native, std::string& typed, size_t& formLength);
/// Resolves a slash-form path case-insensitively. With `exactChecked` the caller has just found
/// the exact spelling missing, so it is not tried again. `parentIsFolder`, when given, is set
/// when the folder holding the last component exists as given.
std::string ResolveNative(std::string native, bool exactChecked, bool* parentIsFolder = nullptr);
/// Enters a change made by this process into the cached listing of `folder` (native): `removed`
/// left it, `added` appeared in it (either may be empty).
void NoteFolderChange(const std::string& folder, std::string_view removed, std::string_view added);
/// The same for a file or folder named by its full native path.
void NoteAdded(const std::string& native);
void NoteRemoved(const std::string& native);
/// A rename: within one folder a single update, else one per folder.
void NoteRenamed(const std::string& from, const std::string& to);
/// ListDirectoryKinds of a folder named by its native path exactly as it is spelt: a folder gone
/// from that name lists nothing, whatever a name differing only in case holds.
bool ListNativeKinds(const std::string& native, std::vector<DirEntry>& entries);

}  // namespace plat::detail
