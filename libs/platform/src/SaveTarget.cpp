// Where a save lands and what it may replace there.

#include "SaveTarget.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "FileInternal.h"
#include "platform/Errors.h"

namespace plat::detail {

uint32_t FollowToSaveTarget(std::string& native, bool& exists, struct stat& st) {
    // The kernel gives up on a lookup that meets more links than this.
    constexpr int kMostLinks = 40;
    for (int links = 0; exists && S_ISLNK(st.st_mode); ++links) {
        if (links == kMostLinks) return ErrorFromErrno(ELOOP);
        char target[PATH_MAX];
        const ssize_t length = readlink(native.c_str(), target, sizeof target);
        if (length < 0) return ErrorFromErrno(errno);
        if (static_cast<size_t>(length) == sizeof target) return ErrorFromErrno(ENAMETOOLONG);
        // A relative link is read from the folder that holds it. Appended to that folder's path
        // it leads to the same place: the kernel follows the folder's own links before it takes a
        // ".." of the link's text.
        const std::string text(target, static_cast<size_t>(length));
        const std::string folder = ParentOf(native);
        native = text[0] == '/' ? text : (folder == "/" ? "" : folder) + "/" + text;
        exists = lstat(native.c_str(), &st) == 0;
        // Nothing there: the save makes the file, as writing through the links would (a folder
        // missing on the way shows when the new file is made beside it).
        if (!exists && errno != ENOENT) return ErrorFromErrno(errno);
    }
    return 0;
}

uint32_t WriteRefusal(const std::string& native) {
    // The system's own answer for the effective ids: it counts access lists, privileges such as
    // root's, read-only file systems and files that may not be changed, as an open would.
    if (faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return 0;
    return ErrorFromErrno(errno);
}

void KeepOwnerAndMode(int fd, const struct stat& st) {
    struct stat made {};
    if (fstat(fd, &made) == 0 && (made.st_uid != st.st_uid || made.st_gid != st.st_gid)) {
        // Only a privileged caller may give a file to another user; any owner may give it a group
        // it belongs to. Where neither is allowed the file stays the caller's.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            [[maybe_unused]] const int grouped = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        }
    }
    // After the owner: a change of owner takes the set-id bits off.
    fchmod(fd, st.st_mode & 07777);
}

}  // namespace plat::detail
