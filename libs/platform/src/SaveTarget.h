#pragma once

// The file a save replaces, and what the save may do to it: nothing that writing the file could
// not, although the save writes a new file and renames it into place.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace plat::detail {

/// Follows the symbolic link `native` (native form; `st` its lstat) to the name writing through it
/// would write: the file at the end of the links, or, for links that lead to no file yet, the name
/// that file would be made under. Returns 0 with `native`, `exists` and `st` (lstat) describing
/// that name, or the error an open would meet (a loop of links, a file used as a folder).
uint32_t FollowToSaveTarget(std::string& native, bool& exists, struct stat& st);
/// 0 when the caller may write the existing file `native` (by its effective ids and privileges, the
/// file's access rules and the file system's state), else the error an open for writing would meet.
/// A file that is gone by now gives 0: nothing is there to keep.
uint32_t WriteRefusal(const std::string& native);
/// Gives the new file `fd` what the file it replaces (`st`) had that writing would have kept: its
/// permissions, its group where the caller belongs to it, its owner where the caller may give
/// files away.
void KeepOwnerAndMode(int fd, const struct stat& st);

}  // namespace plat::detail
