// The output folders, and the test every changing call of this layer makes against them.

#include "platform/OutputFence.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "FileInternal.h"
#include "platform/Errors.h"
#include "platform/Path.h"

namespace plat {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "d:" and the like: a drive-led path is whole as it stands.
bool HasDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

struct Fence {
    std::mutex mutex;
    std::vector<std::string> folders;  // whole and normalised
    std::vector<std::string> timesFolders;  // the same
    std::function<void(const std::string&)> refused;
    std::atomic<bool> armed{false};
};

Fence& TheFence() {
    static Fence fence;
    return fence;
}

}  // namespace

std::string WholeNormalizedPath(std::string_view path) {
    std::string whole;
    if (!path.empty() && !IsSeparator(path[0]) && !HasDrive(path)) {
        whole = GetCurrentDirectory();
        whole += '\\';
    }
    whole.append(path);
    // The lead: a drive, or the top separator.
    std::string lead;
    size_t at = 0;
    if (HasDrive(whole)) {
        lead = whole.substr(0, 2);
        at = 2;
    }
    std::vector<std::string_view> segments;
    const std::string_view rest(whole);
    while (at <= rest.size()) {
        size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::string_view segment = rest.substr(at, end - at);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = end + 1;
    }
    std::string normalized = lead;
    for (const std::string_view segment : segments) {
        normalized += '\\';
        normalized.append(segment);
    }
    return normalized.empty() ? std::string("\\") : normalized;
}

bool LiesBelow(std::string_view path, std::string_view folder, bool orAt) {
    const std::string inner = Folded(WholeNormalizedPath(path));
    const std::string outer = Folded(WholeNormalizedPath(folder));
    if (inner.size() == outer.size()) {
        return orAt && inner == outer;
    }
    // The top folder "\" (or "d:") holds everything beneath it.
    const bool top = outer == "\\";
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
        (top || inner[outer.size()] == '\\');
}

void SetOutputFolders(std::vector<std::string> folders, std::function<void(const std::string& path)> refused,
                      std::vector<std::string> timesFolders) {
    Fence& fence = TheFence();
    const std::lock_guard<std::mutex> lock(fence.mutex);
    fence.folders.clear();
    for (const std::string& folder : folders) {
        if (!folder.empty()) {
            fence.folders.push_back(WholeNormalizedPath(folder));
        }
    }
    fence.timesFolders.clear();
    for (const std::string& folder : timesFolders) {
        if (!folder.empty()) {
            fence.timesFolders.push_back(WholeNormalizedPath(folder));
        }
    }
    fence.refused = std::move(refused);
    fence.armed = !fence.folders.empty();
}

namespace detail {

bool OutsideOutputFolders(std::string_view path, bool tell, bool times) {
    Fence& fence = TheFence();
    if (!fence.armed.load(std::memory_order_relaxed)) {
        return false;
    }
    std::function<void(const std::string&)> refused;
    {
        const std::lock_guard<std::mutex> lock(fence.mutex);
        for (const std::string& folder : fence.folders) {
            if (LiesBelow(path, folder, true)) {
                return false;
            }
        }
        for (const std::string& folder : fence.timesFolders) {
            if (times && LiesBelow(path, folder, true)) {
                return false;
            }
        }
        refused = fence.refused;
    }
    if (tell && refused) {
        refused(std::string(path));
    }
    SetLastError(kErrorBadPathname);
    return true;
}

}  // namespace detail

}  // namespace plat
