#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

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
    /// before Close returns. False with the last error set (kErrorPathNotFound for a missing folder).
    bool Create(std::string_view path, bool writeThrough);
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
    int m_fd = -1;
    bool m_writing = false;
    bool m_failed = false;
    bool m_writeThrough = false;
    std::string m_target;
    std::string m_temporary;
};

}  // namespace plat
