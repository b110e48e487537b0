// Test hooks: writes, commits or folder flushes of chosen paths fail, or their file system refuses user
// extended attributes, set from the environment or by the tests.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "FileInternal.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace plat {

namespace detail {

namespace {

// What SetFailingWrites or SetFailingCommits set (ASCII-folded, as paths are matched whatever
// their case); the environment gives the first value.
struct FailingPaths {
    std::mutex mutex;
    std::string folded;
    std::atomic<bool> armed{false};

    explicit FailingPaths(const char* variable) {
        const char* text = std::getenv(variable);
        if (text != nullptr && *text != '\0') {
            folded = Folded(text);
            armed = true;
        }
    }

    void Set(std::string_view text) {
        const std::lock_guard<std::mutex> lock(mutex);
        folded = Folded(text);
        armed = !folded.empty();
    }

    bool Armed() const { return armed.load(std::memory_order_relaxed); }

    bool Match(const std::string& native) {
        if (!Armed()) {
            return false;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        return !folded.empty() && Folded(native).find(folded) != std::string::npos;
    }
};

FailingPaths& FailingWrites() {
    static FailingPaths failing("VOCONVERTER_TEST_FAIL_WRITES");
    return failing;
}

FailingPaths& FailingCommits() {
    static FailingPaths failing("VOCONVERTER_TEST_FAIL_COMMITS");
    return failing;
}

FailingPaths& FailingFolderFlushes() {
    static FailingPaths failing("VOCONVERTER_TEST_FAIL_FOLDER_FLUSHES");
    return failing;
}

FailingPaths& RefusedAttributes() {
    static FailingPaths refused("VOCONVERTER_TEST_NO_XATTRS");
    return refused;
}

}  // namespace

bool WriteFails(const std::string& native) { return FailingWrites().Match(native); }

bool CommitFails(const std::string& native) { return FailingCommits().Match(native); }

bool FolderFlushFails(const std::string& native) { return FailingFolderFlushes().Match(native); }

bool AttributesRefused(const char* native) { return RefusedAttributes().Armed() && RefusedAttributes().Match(native); }

bool AttributesRefused(int fd) {
    if (!RefusedAttributes().Armed()) {
        return false;
    }
    // The file's name, as the system has it (a file not named yet shows its folder).
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 && RefusedAttributes().Match(std::string(target, static_cast<size_t>(length)));
}

}  // namespace detail

void SetFailingWrites(std::string_view text) { detail::FailingWrites().Set(text); }

void SetFailingCommits(std::string_view text) { detail::FailingCommits().Set(text); }

void SetFailingFolderFlushes(std::string_view text) { detail::FailingFolderFlushes().Set(text); }

void SetRefusedAttributes(std::string_view text) { detail::RefusedAttributes().Set(text); }

}  // namespace plat
