#pragma once

// Stat and open of a path (exact spelling first, the case-insensitive lookup after), times from a
// stat and the creation-time attribute: shared by the file sources of the platform layer; not
// part of its interface.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/FileTime.h"

namespace plat::detail {

/// Sets the last error; always returns false.
bool Fail(uint32_t error);
/// Sets the last error from errno; always returns false.
bool FailErrno(int err);
/// The attributes a file of this mode has (kFileAttributeNormal when none applies).
uint32_t AttributesFromMode(mode_t mode, bool symlink);

/// Reads the creation-time attribute into `time`; false (time untouched) when there is none.
bool ReadCreationAttribute(const char* native, FileTime& time);
bool ReadCreationAttribute(int fd, FileTime& time);
/// Writes the creation-time attribute; 0 or the errno of setxattr.
int WriteCreationAttribute(const char* native, FileTime time);
int WriteCreationAttribute(int fd, FileTime time);
/// True for the errors of a file system that refuses user extended attributes.
bool AttributesUnsupported(int err);

/// What every statx of the layer asks for.
inline constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;
/// Last-write and last-access from the stat; creation from the birth time, else the change time
/// (callers then read the attribute over it).
void TimesFromStatx(const struct statx& sx, FileTimes& times);

/// statx of a path: the exact spelling first, the case-insensitive lookup only when that one is
/// missing. `native` is left naming what was tried last. False with the last error set.
bool StatxPath(std::string_view path, int flags, struct statx& sx, std::string& native, NameFound* found = nullptr);
/// open(2) of an existing path, exact spelling first; -1 with errno set on failure.
int OpenPath(std::string_view path, int flags, std::string& native);
/// Opens a regular file for reading when no process holds it open for writing; -1 with the last
/// error set otherwise. `noAccess` opens it so that reading does not count as an access where the
/// system allows that.
int OpenReadable(std::string_view path, bool noAccess = false);

/// Copies the regular file `src` to `dst` (both native), replacing it unless `failIfExists`, with
/// the source's times. False with the last error set.
bool CopyNative(const std::string& src, const std::string& dst, bool failIfExists, bool writeThrough);

}  // namespace plat::detail
