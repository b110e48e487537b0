#include "platform/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>


namespace plat {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

namespace {

std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = FoldAscii(c);
    }
    return out;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A listing is only trusted while the folder's change time stays put. File systems stamp that
// time with a coarse clock, so an entry added in the same tick as the listing would not move it:
// a listing taken within this window of the folder's change is read again on the next lookup.
std::atomic<long> g_racyWindowSeconds{2};

struct DirListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    timespec modified{};
    bool racy = true;
    // Folded name -> the byte-smallest name on disk with that folding.
    std::unordered_map<std::string, std::string> names;
};

// Bounded so a long-running watch over a huge tree cannot grow it without limit.
constexpr size_t kMaxCachedDirectories = 16384;

class ListingCache {
public:
    // Finds the name on disk in folder `dir` (native, absolute) that folds equal to `name`.
    bool Lookup(const std::string& dir, std::string_view name, std::string& found) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_listings.find(dir);
        if (it == m_listings.end() || it->second.racy || it->second.device != st.st_dev ||
            it->second.inode != st.st_ino || !SameTime(it->second.changed, st.st_ctim) ||
            !SameTime(it->second.modified, st.st_mtim)) {
            DirListing listing;
            if (!Read(dir, st, listing)) {
                return false;
            }
            if (m_listings.size() >= kMaxCachedDirectories) {
                m_listings.clear();
            }
            it = m_listings.insert_or_assign(dir, std::move(listing)).first;
        }
        auto hit = it->second.names.find(Folded(name));
        if (hit == it->second.names.end()) {
            return false;
        }
        found = hit->second;
        return true;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listings.clear();
    }

private:
    static bool Read(const std::string& dir, const struct stat& st, DirListing& listing) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) {
            return false;
        }
        listing.device = st.st_dev;
        listing.inode = st.st_ino;
        listing.changed = st.st_ctim;
        listing.modified = st.st_mtim;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const time_t newest = st.st_ctim.tv_sec > st.st_mtim.tv_sec ? st.st_ctim.tv_sec : st.st_mtim.tv_sec;
        listing.racy = now.tv_sec - newest < g_racyWindowSeconds.load();
        while (dirent* e = readdir(d)) {
            std::string_view n(e->d_name);
            if (n == "." || n == "..") {
                continue;
            }
            auto [slot, inserted] = listing.names.try_emplace(Folded(n), n);
            if (!inserted && n < std::string_view(slot->second)) {
                slot->second = std::string(n);
            }
        }
        closedir(d);
        return true;
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, DirListing> m_listings;
};

ListingCache& Cache() {
    static ListingCache cache;
    return cache;
}

bool Exists(const std::string& native) {
    struct stat st {};
    return lstat(native.c_str(), &st) == 0;
}

std::string CurrentDirectoryNative() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return ".";
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace

class PathResolver {
public:
    static NativePath Make(std::string path) { return NativePath(std::move(path)); }
};

NativePath ResolvePath(std::string_view systemPath) {
    std::string native(systemPath);
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (native.empty() || Exists(native)) {
        return PathResolver::Make(std::move(native));
    }

    const bool absolute = native.front() == '/';
    std::vector<std::string_view> parts;
    {
        std::string_view rest(native);
        while (!rest.empty()) {
            const size_t slash = rest.find('/');
            std::string_view part = rest.substr(0, slash);
            if (!part.empty()) {
                parts.push_back(part);
            }
            if (slash == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(slash + 1);
        }
    }

    // `out` is the result as given (relative stays relative); `base` the absolute folder the
    // listing cache is keyed by.
    std::string out = absolute ? "/" : "";
    std::string base = absolute ? "" : CurrentDirectoryNative();
    bool missing = false;
    for (std::string_view part : parts) {
        std::string chosen(part);
        if (!missing && part != "." && part != "..") {
            const std::string candidate = out + chosen;
            if (!Exists(candidate)) {
                std::string onDisk;
                const std::string dir = base.empty() ? "/" : base;
                if (Cache().Lookup(dir, part, onDisk)) {
                    chosen = onDisk;
                } else {
                    // Nothing below a missing folder can exist: keep the given case from here on.
                    missing = true;
                }
            }
        }
        out += chosen;
        out += '/';
        if (base.empty() || base.back() != '/') {
            base += '/';
        }
        base += chosen;
    }
    if (out.size() > 1) {
        out.pop_back();
    }
    return PathResolver::Make(out.empty() ? std::string(".") : std::move(out));
}

std::string ToSystemPath(std::string_view nativePath) {
    std::string out(nativePath);
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

std::string GetCurrentDirectory() { return ToSystemPath(CurrentDirectoryNative()); }

void ClearPathCache() { Cache().Clear(); }

namespace detail {

// Lets tests check the change-time test of cached listings without waiting out the window.
void SetPathCacheRacyWindow(long seconds) { g_racyWindowSeconds = seconds; }

}  // namespace detail

}  // namespace plat
