// Test hooks: writes, commits or folder flushes of chosen paths fail, set from the environment or by the tests.

#include <atomic>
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

    bool Match(const std::string& native) {
        if (!armed.load(std::memory_order_relaxed)) {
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

}  // namespace

bool WriteFails(const std::string& native) { return FailingWrites().Match(native); }

bool CommitFails(const std::string& native) { return FailingCommits().Match(native); }

bool FolderFlushFails(const std::string& native) { return FailingFolderFlushes().Match(native); }

}  // namespace detail

void SetFailingWrites(std::string_view text) { detail::FailingWrites().Set(text); }

void SetFailingCommits(std::string_view text) { detail::FailingCommits().Set(text); }

void SetFailingFolderFlushes(std::string_view text) { detail::FailingFolderFlushes().Set(text); }

}  // namespace plat
