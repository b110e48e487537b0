#pragma once

// Helpers shared by the file sources of the platform layer; not part of its interface.

#include <cstddef>
#include <cstdint>
#include <string>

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
/// Writes all bytes, retrying short writes; errno set on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);
/// Flushes the folder holding `native`, so a rename into it is durable.
void SyncParentFolder(const std::string& native);

}  // namespace plat::detail
