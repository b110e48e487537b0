// The output folders, and the test every changing call of this layer makes against them.
//
// The test stands before every write, link, time change and removal, on every worker at once, so
// it must cost next to nothing beside the system call it guards: the folders are normalised and
// folded once, when they are set, and published whole as one snapshot that checks read without a
// lock; a check builds one string, the path it is given made whole, in a buffer of its thread.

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

// Neither led by a separator nor by a drive: the path goes on from the current folder. An empty
// path names the top folder.
bool GoesOnFromCurrent(std::string_view path) { return !path.empty() && !IsSeparator(path[0]) && !HasDrive(path); }

// Appends the segments of `path` to `out`, each as "\" and the segment (ASCII-folded with `fold`),
// leaving out empty and "." segments; each ".." takes the segment before it away, but never any
// of the first `floor` bytes. Returns how many ".." found nothing to take away.
size_t AppendSegments(std::string& out, size_t floor, std::string_view path, bool fold) {
    size_t above = 0;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::string_view segment = path.substr(at, end - at);
        if (segment == "..") {
            if (out.size() > floor) {
                // Everything past the floor is "\segment" pieces: the last one starts at its '\'.
                out.resize(out.rfind('\\'));
            } else {
                ++above;
            }
        } else if (!segment.empty() && segment != ".") {
            out += '\\';
            if (fold) {
                for (const char c : segment) {
                    out += FoldAscii(c);
                }
            } else {
                out.append(segment);
            }
        }
        at = end + 1;
    }
    return above;
}

// `path` made whole into `out`: below `current` (the current folder, made whole in the same way)
// when it goes on from there, then normalised; ".." never climbs above the top or the drive.
void MakeWhole(std::string_view path, std::string_view current, bool fold, std::string& out) {
    out.clear();
    size_t floor = 0;
    if (HasDrive(path)) {
        out += fold ? FoldAscii(path[0]) : path[0];
        out += ':';
        floor = 2;
        path.remove_prefix(2);
    } else if (GoesOnFromCurrent(path) && current != "\\") {
        out.append(current);
    }
    AppendSegments(out, floor, path, fold);
    if (out.empty()) {
        out.push_back('\\');
    }
}

// The current folder made whole (backslash form), as paths that go on from it are joined to it.
std::string CurrentFolderWhole(bool fold) {
    std::string whole;
    MakeWhole(GetCurrentDirectory(), "\\", fold, whole);
    return whole;
}

// True when the whole, normalised `inner` lies below the whole, normalised `outer` (or at it,
// with `orAt`). Both are folded alike.
bool WholeLiesBelow(std::string_view inner, std::string_view outer, bool orAt) {
    if (inner.size() == outer.size()) {
        return orAt && inner == outer;
    }
    // The top folder "\" holds everything beneath it.
    const bool top = outer == "\\";
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
        (top || inner[outer.size()] == '\\');
}

// The folders of one SetOutputFolders call, fixed once published.
struct Fence {
    std::vector<std::string> folders;  // whole, normalised and folded
    std::vector<std::string> timesFolders;  // the same
    std::string current;  // the current folder when they were set, made whole and folded
    std::function<void(const std::string&)> refused;
};

// Every fence ever set stays: a check that read the pointer just before a change may still be
// comparing with it. They are few and small (a program sets them at its start and end, tests a
// few times each), and never destroyed, so no check can meet one that is gone at exit.
struct Fences {
    std::mutex mutex;  // serialises changes only
    std::vector<std::unique_ptr<const Fence>> kept;
    std::atomic<const Fence*> current{nullptr};
};

Fences& TheFences() {
    static Fences* const fences = new Fences;
    return *fences;
}

std::vector<std::string> WholeFolders(const std::vector<std::string>& folders, const std::string& current) {
    std::vector<std::string> whole;
    for (const std::string& folder : folders) {
        if (!folder.empty()) {
            MakeWhole(folder, current, true, whole.emplace_back());
        }
    }
    return whole;
}

}  // namespace

std::string WholeNormalizedPath(std::string_view path) {
    std::string whole;
    MakeWhole(path, GoesOnFromCurrent(path) ? CurrentFolderWhole(false) : std::string("\\"), false, whole);
    return whole;
}

bool LiesBelow(std::string_view path, std::string_view folder, bool orAt) {
    std::string inner, outer;
    if (GoesOnFromCurrent(path) && GoesOnFromCurrent(folder) && AppendSegments(inner, 0, path, true) == 0 &&
        AppendSegments(outer, 0, folder, true) == 0) {
        // Both go on from the same current folder and neither climbs above it: that folder is a
        // common lead of both, which changes nothing in the comparison.
        return WholeLiesBelow(inner, outer, orAt);
    }
    const std::string current =
        GoesOnFromCurrent(path) || GoesOnFromCurrent(folder) ? CurrentFolderWhole(true) : std::string("\\");
    MakeWhole(path, current, true, inner);
    MakeWhole(folder, current, true, outer);
    return WholeLiesBelow(inner, outer, orAt);
}

void SetOutputFolders(std::vector<std::string> folders, std::function<void(const std::string& path)> refused,
                      std::vector<std::string> timesFolders) {
    Fences& fences = TheFences();
    const std::lock_guard<std::mutex> lock(fences.mutex);
    auto fence = std::make_unique<Fence>();
    fence->current = CurrentFolderWhole(true);
    fence->folders = WholeFolders(folders, fence->current);
    if (fence->folders.empty()) {
        // Lifted.
        fences.current.store(nullptr, std::memory_order_release);
        return;
    }
    fence->timesFolders = WholeFolders(timesFolders, fence->current);
    fence->refused = std::move(refused);
    fences.kept.push_back(std::move(fence));
    fences.current.store(fences.kept.back().get(), std::memory_order_release);
}

namespace detail {

namespace {

// The fence that refuses `path` (null when none does).
const Fence* Refusing(std::string_view path, bool times) {
    const Fence* fence = TheFences().current.load(std::memory_order_acquire);
    if (fence == nullptr) {
        return nullptr;
    }
    // Grown to the longest path once, then reused: a check allocates nothing.
    thread_local std::string whole;
    MakeWhole(path, fence->current, true, whole);
    for (const std::string& folder : fence->folders) {
        if (WholeLiesBelow(whole, folder, true)) {
            return nullptr;
        }
    }
    if (times) {
        for (const std::string& folder : fence->timesFolders) {
            if (WholeLiesBelow(whole, folder, true)) {
                return nullptr;
            }
        }
    }
    return fence;
}

}  // namespace

bool OutsideOutputFolders(std::string_view path, bool tell, bool times) {
    const Fence* fence = Refusing(path, times);
    if (fence == nullptr) {
        return false;
    }
    if (tell && fence->refused) {
        fence->refused(std::string(path));
    }
    SetLastError(kErrorBadPathname);
    return true;
}

bool InsideOutputFolders(std::string_view path) { return Refusing(path, false) == nullptr; }

}  // namespace detail

}  // namespace plat
