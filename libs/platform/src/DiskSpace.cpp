/*
 * Reports how many bytes an unprivileged caller can still write on the file system holding a path,
 * or -1 with the last error set.
 */
#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/Path.h"

namespace plat {

int64_t GetFreeDiskSpace(std::string_view path) {
    const std::string native = ResolvePath(path).str();
    struct statvfs fs {};
    if (statvfs(native.c_str(), &fs) != 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    // Blocks free to non-root users times the fragment size: 1000 blocks of 4096 bytes give
    // 4096000.
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace plat
