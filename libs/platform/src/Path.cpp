#include "platform/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "FileInternal.h"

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

std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = FoldAscii(c);
    }
    return out;
}

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

const timespec& Newest(const struct stat& st) { return Before(st.st_ctim, st.st_mtim) ? st.st_mtim : st.st_ctim; }

// File systems stamp a folder's times from the kernel's coarse clock, cut to their own step, so
// an entry added in the same step as a listing would not move them. Seconds are the fallback
// step for stamps without a fraction; tests set 0 to trust listings at once.
std::atomic<long> g_racyWindowSeconds{2};

timespec CoarseNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// The moment from which no later change can carry `stamp` again. The step is judged from the
// stamp itself: a fraction ending in n zeros comes from a file system that keeps at most that
// much, a stamp without a fraction from one that keeps whole seconds (or two, as FAT does).
timespec SettledAt(const timespec& stamp) {
    timespec settled = stamp;
    if (stamp.tv_nsec == 0) {
        settled.tv_sec += g_racyWindowSeconds.load();
        return settled;
    }
    long step = 1;
    for (long n = stamp.tv_nsec; n % 10 == 0; n /= 10) {
        step *= 10;
    }
    settled.tv_nsec += step;
    if (settled.tv_nsec >= 1000000000L) {
        settled.tv_nsec -= 1000000000L;
        ++settled.tv_sec;
    }
    return settled;
}

struct DirListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    timespec modified{};
    // Read after the clock had passed the folder's last stamp: any later change moves its times.
    bool confirmed = false;
    // Changes made through this layer are entered into the listing; until the clock passes their
    // stamp the folder's times cannot tell them from another writer's, so the listing is
    // trusted that long and then read once more.
    timespec trustedUntil{};
    // Read while a watch on this very folder was in place, and kept up with every change the
    // watch has reported since (this program's and every other's): it is the folder's content
    // whatever the folder's times say.
    bool watched = false;
    // Folded name -> every name on disk with that folding.
    std::unordered_map<std::string, std::vector<std::string>> names;
};

// Bounded so a long-running watch over a huge tree cannot grow it without limit.
constexpr size_t kMaxCachedDirectories = 16384;

// A folder this program fills with many files is watched (inotify), so that its listing follows
// each change as it happens instead of being read again after every file written into it: a
// folder's times cannot tell our changes from another program's made in the same clock tick.
// Small folders cost little to read again and are not watched.
constexpr size_t kWatchFromEntries = 64;
// Watches come out of the user's inotify allowance, which the source tree's watch needs most.
constexpr size_t kMaxWatchedFolders = 64;

// File systems whose folders report every change to a watch: local ones. A network file system
// does not hear of other hosts' changes, so its folders are never watched.
bool ReportsEveryChange(const std::string& dir) {
    struct statfs fs {};
    if (statfs(dir.c_str(), &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case RAMFS_MAGIC:
            return true;
        default:
            return false;
    }
}

class ListingCache {
public:
    // Finds the name on disk in folder `dir` (native, absolute) that folds equal to `name`: the
    // name itself when present, else the byte-smallest. `known` is the folder's stat when the
    // caller has it already.
    bool Lookup(const std::string& dir, const struct stat* known, std::string_view name, std::string& found) {
        struct stat st {};
        if (known != nullptr) {
            st = *known;
        } else if (stat(dir.c_str(), &st) != 0) {
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            return false;
        }
        bool matched = false;
        const std::string folded = Folded(name);
        WithListing(dir, st, [&](const DirListing& listing) {
            auto hit = listing.names.find(folded);
            if (hit == listing.names.end() || hit->second.empty()) {
                return;
            }
            const std::vector<std::string>& candidates = hit->second;
            auto best = candidates.begin();
            for (auto c = candidates.begin(); c != candidates.end(); ++c) {
                if (*c == name) {
                    best = c;
                    break;
                }
                if (*c < *best) {
                    best = c;
                }
            }
            found = *best;
            matched = true;
        });
        return matched;
    }

    // The names on disk that fold to `name` in folder `dir` (stat `known` when the caller has it),
    // byte-sorted.
    std::vector<std::string> Names(const std::string& dir, const struct stat* known, std::string_view name) {
        struct stat st {};
        if (known != nullptr) {
            st = *known;
        } else if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return {};
        }
        std::vector<std::string> names;
        const std::string folded = Folded(name);
        WithListing(dir, st, [&](const DirListing& listing) {
            auto hit = listing.names.find(folded);
            if (hit != listing.names.end()) {
                names = hit->second;
            }
        });
        std::sort(names.begin(), names.end());
        return names;
    }

    // Enters a change this process made in folder `dir` (native, absolute) into its cached
    // listing, with the folder's times after it.
    void Note(const std::string& dir, std::string_view removed, std::string_view added) {
        {
            std::shared_lock<std::shared_mutex> lock(m_mutex);
            if (m_listings.find(dir) == m_listings.end()) {
                return;
            }
        }
        struct stat st {};
        const bool present = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        bool watch = false;
        {
            std::unique_lock<std::shared_mutex> lock(m_mutex);
            auto it = m_listings.find(dir);
            if (it == m_listings.end()) {
                return;
            }
            DirListing& listing = it->second;
            if (!present || listing.device != st.st_dev || listing.inode != st.st_ino) {
                m_listings.erase(it);
                return;
            }
            Apply(listing, removed, false);
            Apply(listing, added, true);
            listing.changed = st.st_ctim;
            listing.modified = st.st_mtim;
            if (listing.watched) {
                auto w = m_watchOf.find(dir);
                if (w != m_watchOf.end()) {
                    m_watches[w->second].lastUse = ++m_useCount;
                }
                return;
            }
            if (g_racyWindowSeconds.load() != 0) {
                listing.confirmed = false;
                // Only a file system that stamps a change after a query finer than the clock step
                // (a stamp ahead of the coarse clock shows it) gives any later change of another
                // writer times of its own; elsewhere the listing is read again at the next lookup.
                if (Before(CoarseNow(), Newest(st)) &&
                    std::find(m_fineDevices.begin(), m_fineDevices.end(), st.st_dev) == m_fineDevices.end()) {
                    m_fineDevices.push_back(st.st_dev);
                }
                if (std::find(m_fineDevices.begin(), m_fineDevices.end(), st.st_dev) != m_fineDevices.end()) {
                    const timespec until = SettledAt(Newest(st));
                    if (Before(listing.trustedUntil, until)) {
                        listing.trustedUntil = until;
                    }
                }
                watch = listing.names.size() >= kWatchFromEntries && m_watchOf.find(dir) == m_watchOf.end();
            }
        }
        if (watch) {
            Watch(dir, st);
        }
    }

    void Clear() {
        std::lock_guard<std::mutex> events(m_watchMutex);
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        for (const auto& entry : m_watches) {
            inotify_rm_watch(m_inotify, entry.first);
        }
        m_watches.clear();
        m_watchOf.clear();
        m_watchCount.store(0);
        m_listings.clear();
        std::vector<Event> stale;
        ReadEvents(stale);
    }

    // How often a folder's listing was read from disk (tests).
    size_t Reads() const { return m_reads.load(); }

private:
    struct FolderWatch {
        std::string dir;
        dev_t device = 0;
        ino_t inode = 0;
        uint64_t lastUse = 0;
    };
    struct Event {
        int wd = -1;
        uint32_t mask = 0;
        std::string name;
    };

    static void Apply(DirListing& listing, std::string_view name, bool present) {
        if (name.empty()) {
            return;
        }
        if (present) {
            auto& v = listing.names[Folded(name)];
            if (std::find(v.begin(), v.end(), name) == v.end()) {
                v.emplace_back(name);
            }
            return;
        }
        auto slot = listing.names.find(Folded(name));
        if (slot != listing.names.end()) {
            auto& v = slot->second;
            v.erase(std::remove(v.begin(), v.end(), name), v.end());
            if (v.empty()) {
                listing.names.erase(slot);
            }
        }
    }

    // Starts watching folder `dir` (stat `st`), giving up the least used watch when all are
    // taken. The listing is read once more after that, with the watch in place.
    void Watch(const std::string& dir, const struct stat& st) {
        if (!ReportsEveryChange(dir)) {
            return;
        }
        std::lock_guard<std::mutex> events(m_watchMutex);
        if (m_inotify == -1) {
            m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_inotify < 0) {
                m_inotify = -2;
            }
        }
        if (m_inotify < 0) {
            return;
        }
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        if (m_watchOf.count(dir) != 0) {
            return;
        }
        if (m_watches.size() >= kMaxWatchedFolders) {
            auto victim = std::min_element(m_watches.begin(), m_watches.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            inotify_rm_watch(m_inotify, victim->first);
            Unwatch(victim->first);
        }
        constexpr uint32_t kMask =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        const int wd = inotify_add_watch(m_inotify, dir.c_str(), kMask);
        if (wd < 0) {
            return;
        }
        // The folder the watch holds must be the one listed: a folder put in its place meanwhile
        // is not watched under this name.
        struct stat now {};
        if (stat(dir.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            inotify_rm_watch(m_inotify, wd);
            return;
        }
        m_watches[wd] = FolderWatch{dir, st.st_dev, st.st_ino, ++m_useCount};
        m_watchOf[dir] = wd;
        m_watchCount.store(m_watches.size());
        auto it = m_listings.find(dir);
        if (it != m_listings.end()) {
            it->second.confirmed = false;
            it->second.trustedUntil = {};
        }
    }

    // Forgets watch `wd`; its folder's listing falls back to the folder's times. The caller holds
    // both locks.
    void Unwatch(int wd) {
        auto w = m_watches.find(wd);
        if (w == m_watches.end()) {
            return;
        }
        auto it = m_listings.find(w->second.dir);
        if (it != m_listings.end()) {
            it->second.watched = false;
            it->second.confirmed = false;
        }
        m_watchOf.erase(w->second.dir);
        m_watches.erase(w);
        m_watchCount.store(m_watches.size());
    }

    // Reads every change reported so far; the caller holds m_watchMutex.
    void ReadEvents(std::vector<Event>& out) {
        if (m_inotify < 0) {
            return;
        }
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = read(m_inotify, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                out.push_back(Event{e->wd, e->mask, e->len != 0 ? std::string(e->name) : std::string()});
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    // Enters every change the watches reported into the watched listings, before a listing is
    // used: what another program changed before the lookup is then known to it.
    void TakeReportedChanges() {
        if (m_watchCount.load(std::memory_order_relaxed) == 0) {
            return;
        }
        std::lock_guard<std::mutex> events(m_watchMutex);
        std::vector<Event> reported;
        ReadEvents(reported);
        if (reported.empty()) {
            return;
        }
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        for (const Event& e : reported) {
            if ((e.mask & IN_Q_OVERFLOW) != 0) {
                // Changes were lost: every watched listing is read once more.
                for (auto& entry : m_watches) {
                    auto it = m_listings.find(entry.second.dir);
                    if (it != m_listings.end()) {
                        it->second.watched = false;
                        it->second.confirmed = false;
                        it->second.trustedUntil = {};
                    }
                }
                continue;
            }
            auto w = m_watches.find(e.wd);
            if (w == m_watches.end()) {
                continue;
            }
            if ((e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // The folder is gone from its name: its listing goes as well.
                if ((e.mask & IN_IGNORED) == 0) {
                    inotify_rm_watch(m_inotify, e.wd);
                }
                const std::string dir = w->second.dir;
                Unwatch(e.wd);
                m_listings.erase(dir);
                continue;
            }
            auto it = m_listings.find(w->second.dir);
            if (it == m_listings.end() || it->second.device != w->second.device ||
                it->second.inode != w->second.inode) {
                continue;
            }
            Apply(it->second, e.name, (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0);
        }
    }

    // Calls use(listing) with the listing of folder `dir` (stat `st`) while it cannot change;
    // false when the folder cannot be read. Lookups of fresh listings run side by side on the
    // look-ahead threads; only a listing read anew takes the cache for itself.
    template <class Use>
    bool WithListing(const std::string& dir, const struct stat& st, Use use) {
        TakeReportedChanges();
        {
            std::shared_lock<std::shared_mutex> lock(m_mutex);
            auto it = m_listings.find(dir);
            if (it != m_listings.end() && Fresh(it->second, st)) {
                use(it->second);
                return true;
            }
        }
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        const DirListing* listing = Load(dir, st);
        if (listing == nullptr) {
            return false;
        }
        use(*listing);
        return true;
    }

    // The listing of folder `dir` (stat `st`), read again unless the cached one is fresh; null
    // when it cannot be read. The caller holds m_mutex exclusively.
    const DirListing* Load(const std::string& dir, const struct stat& st) {
        auto it = m_listings.find(dir);
        if (it == m_listings.end() || !Fresh(it->second, st)) {
            DirListing listing;
            if (!Read(dir, st, listing)) {
                return nullptr;
            }
            // Every change after the watch was set is reported to it, so a listing read now stays
            // right by those reports alone.
            auto w = m_watchOf.find(dir);
            listing.watched = w != m_watchOf.end() && m_watches.at(w->second).device == st.st_dev &&
                m_watches.at(w->second).inode == st.st_ino;
            if (m_listings.size() >= kMaxCachedDirectories) {
                m_listings.clear();
            }
            it = m_listings.insert_or_assign(dir, std::move(listing)).first;
        }
        return &it->second;
    }

    static bool Fresh(const DirListing& listing, const struct stat& st) {
        if (listing.device != st.st_dev || listing.inode != st.st_ino) {
            return false;
        }
        if (listing.watched) {
            return true;
        }
        if (!SameTime(listing.changed, st.st_ctim) || !SameTime(listing.modified, st.st_mtim)) {
            return false;
        }
        return listing.confirmed || Before(CoarseNow(), listing.trustedUntil);
    }

    bool Read(const std::string& dir, const struct stat& st, DirListing& listing) {
        // Taken before reading: a change after the read is stamped no earlier than this.
        const timespec before = CoarseNow();
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) {
            return false;
        }
        m_reads.fetch_add(1, std::memory_order_relaxed);
        listing.device = st.st_dev;
        listing.inode = st.st_ino;
        listing.changed = st.st_ctim;
        listing.modified = st.st_mtim;
        listing.confirmed = g_racyWindowSeconds.load() == 0 || !Before(before, SettledAt(Newest(st)));
        while (dirent* e = readdir(d)) {
            std::string_view n(e->d_name);
            if (n == "." || n == "..") {
                continue;
            }
            listing.names[Folded(n)].emplace_back(n);
        }
        closedir(d);
        return true;
    }

    std::shared_mutex m_mutex;
    std::unordered_map<std::string, DirListing> m_listings;
    // Devices seen to stamp changes finer than the coarse clock.
    std::vector<dev_t> m_fineDevices;
    // Watches: changed only while holding both m_watchMutex and m_mutex (in that order), so
    // either lock alone lets them be read. m_watchMutex also keeps the reports in order.
    std::mutex m_watchMutex;
    int m_inotify = -1;  // -1 not made yet, -2 not available
    std::unordered_map<int, FolderWatch> m_watches;
    std::unordered_map<std::string, int> m_watchOf;
    std::atomic<size_t> m_watchCount{0};
    uint64_t m_useCount = 0;
    std::atomic<size_t> m_reads{0};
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

namespace {

// The folders the user named, each under the program's form of its name. A path that begins with
// that form goes on from the folder as named, so a twin folder that differs only in case is never
// taken for it.
struct Root {
    std::string programForm;  // slash form of the program's spelling
    std::string native;  // the folder on disk, no trailing slash
    std::string typed;  // slash form of the name the user typed (as found on disk), printed
};

// Every path conversion reads the roots, on many threads at once, so readers take no lock: a
// change publishes a new list and keeps the old ones, which are few and small (roots are set at
// start-up, and again only by tests).
using RootList = std::vector<Root>;  // longest program form first
std::mutex g_rootsMutex;  // serialises changes
std::vector<std::unique_ptr<const RootList>> g_rootLists;
std::atomic<const RootList*> g_roots{nullptr};

const RootList& CurrentRoots() {
    static const RootList kNone;
    const RootList* roots = g_roots.load(std::memory_order_acquire);
    return roots != nullptr ? *roots : kNone;
}

// Publishes `roots` as the current list; the caller holds g_rootsMutex.
void PublishRoots(RootList roots) {
    g_rootLists.push_back(std::make_unique<const RootList>(std::move(roots)));
    g_roots.store(g_rootLists.back().get(), std::memory_order_release);
}

bool StartsWithFolder(std::string_view path, std::string_view folder) {
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        (path.size() == folder.size() || path[folder.size()] == '/' || folder.empty() || folder.back() == '/');
}

size_t CountParts(std::string_view native) {
    size_t count = 0;
    bool inPart = false;
    for (char c : native) {
        if (c == '/') {
            inPart = false;
        } else if (!inPart) {
            inPart = true;
            ++count;
        }
    }
    return count;
}

std::string TrimTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

class PathResolver {
public:
    static NativePath Make(std::string path) { return NativePath(std::move(path)); }
};

namespace detail {

std::string SlashForm(std::string_view systemPath) {
    std::string native(systemPath);
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    for (const Root& root : CurrentRoots()) {
        if (StartsWithFolder(native, root.programForm)) {
            return root.native + native.substr(root.programForm.size());
        }
    }
    return native;
}

std::string SlashFormAsGiven(std::string_view systemPath) {
    std::string out(systemPath);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool FindRoot(std::string_view slashPath, std::string& native, std::string& typed, size_t& formLength) {
    // The layer itself names paths below a root by the folder on disk; they are shown alike.
    for (bool onDisk : {false, true}) {
        for (const Root& root : CurrentRoots()) {
            const std::string& form = onDisk ? root.native : root.programForm;
            if (StartsWithFolder(slashPath, form)) {
                native = root.native;
                typed = root.typed;
                formLength = form.size();
                return true;
            }
        }
    }
    return false;
}

// How many leading components of `native` are a root's own: they are never looked up again.
size_t FixedRootParts(std::string_view native) {
    for (const Root& root : CurrentRoots()) {
        if (StartsWithFolder(native, root.native)) {
            return CountParts(root.native);
        }
    }
    return 0;
}

// Resolves a slash-form path whose exact spelling the caller found missing (or, with
// `exactChecked` false, has not tried yet).
std::string ResolveNative(std::string native, bool exactChecked, bool* parentIsFolder) {
    if (parentIsFolder != nullptr) {
        *parentIsFolder = false;
    }
    if (native.empty() || (!exactChecked && Exists(native))) {
        return native;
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

    // The deepest leading part that exists as given needs no lookup: a path only exists when
    // every folder on the way does. Mostly this is the parent of a new file.
    size_t exact = parts.empty() ? 0 : parts.size() - 1;
    const size_t fixed = std::min(FixedRootParts(native), exact);
    struct stat prefixStat {};
    bool havePrefixStat = false;
    const auto statPrefix = [&](size_t count) {
        std::string prefix = absolute ? "/" : "";
        for (size_t i = 0; i < count; ++i) {
            prefix.append(parts[i]);
            prefix += '/';
        }
        prefix.pop_back();
        if (lstat(prefix.c_str(), &prefixStat) != 0) {
            return false;
        }
        havePrefixStat = !S_ISLNK(prefixStat.st_mode);
        if (parentIsFolder != nullptr && count + 1 == parts.size()) {
            *parentIsFolder = S_ISDIR(prefixStat.st_mode);
        }
        return true;
    };
    // A root's own parts are never looked up, so the search stops at the root even when it is gone.
    for (; exact > 0; --exact) {
        if (statPrefix(exact) || exact == fixed) {
            break;
        }
    }

    // `out` is the result as given (relative stays relative); `base` the absolute folder the
    // listing cache is keyed by.
    std::string out = absolute ? "/" : "";
    std::string base = absolute ? "" : CurrentDirectoryNative();
    bool missing = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        std::string chosen(part);
        if (i >= exact && !missing && part != "." && part != "..") {
            // Part `exact` is known not to exist as given; later ones are tried exactly first.
            if (i == exact || !Exists(out + chosen)) {
                std::string onDisk;
                const std::string dir = base.empty() ? "/" : base;
                const struct stat* known = (i == exact && havePrefixStat) ? &prefixStat : nullptr;
                if (Cache().Lookup(dir, known, part, onDisk)) {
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
    return out.empty() ? std::string(".") : out;
}

void NoteFolderChange(const std::string& folder, std::string_view removed, std::string_view added) {
    // Listings are keyed by absolute folder.
    if (folder.empty() || folder.front() != '/') {
        Cache().Note(CurrentDirectoryNative() + (folder.empty() || folder == "." ? std::string() : "/" + folder),
                     removed, added);
        return;
    }
    Cache().Note(folder, removed, added);
}

}  // namespace detail

NativePath ResolvePath(std::string_view systemPath) {
    return PathResolver::Make(detail::ResolveNative(detail::SlashForm(systemPath), false, nullptr));
}

bool MissingAsNamed(std::string_view folder, std::string_view below) {
    std::string native = ResolvePath(folder).str();
    if (!below.empty()) {
        native += '/';
        native += detail::SlashFormAsGiven(below);
    }
    struct stat st {};
    if (lstat(native.c_str(), &st) == 0) {
        return false;
    }
    return errno == ENOENT || errno == ENOTDIR;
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

std::string SetRootFolder(std::string_view programForm, std::string_view typed) {
    std::string named = TrimTrailingSlashes(detail::SlashForm(typed));
    struct stat st {};
    // The spelling the user typed wins; only a folder missing as typed is looked up by case.
    std::string native = stat(named.c_str(), &st) == 0 ? named : detail::ResolveNative(named, true, nullptr);
    // Printed as typed, or where that does not exist as found on disk, so it can be pasted back.
    std::string shown = TrimTrailingSlashes(native);
    // Kept as an absolute real path: every path below the root is then absolute, which is what
    // the listing cache and its own-change entries are keyed by, and no later call depends on
    // the current folder.
    native = RealPath(TrimTrailingSlashes(std::move(native)));
    std::replace(native.begin(), native.end(), '\\', '/');
    const std::string form = TrimTrailingSlashes(detail::SlashFormAsGiven(programForm));
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    RootList roots = CurrentRoots();
    roots.erase(std::remove_if(roots.begin(), roots.end(), [&](const Root& root) { return root.programForm == form; }),
                roots.end());
    roots.push_back(Root{form, native, std::move(shown)});
    std::stable_sort(roots.begin(), roots.end(),
                     [](const Root& a, const Root& b) { return a.programForm.size() > b.programForm.size(); });
    PublishRoots(std::move(roots));
    return ToSystemPath(native);
}

void ClearRootFolders() {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    PublishRoots({});
}

namespace {

// The folder (native, absolute) and the last component of a system path; `known` tells whether
// `folderStat` holds the folder's stat.
bool SplitFolder(std::string_view systemPath, std::string& folder, std::string& name, struct stat& folderStat,
                 bool& known) {
    known = false;
    std::string native = detail::SlashForm(systemPath);
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    const size_t slash = native.rfind('/');
    name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : native.substr(0, slash));
    // Mostly the folder exists as named: its stat then serves the listing as well, and only a
    // folder missing as named is looked up by case.
    known = stat(folder.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode);
    if (!known) {
        folder = detail::ResolveNative(folder, false, nullptr);
    }
    if (folder.empty() || folder.front() != '/') {
        folder = CurrentDirectoryNative() + (folder == "." ? std::string() : "/" + folder);
    }
    return true;
}

}  // namespace

std::vector<std::string> NamesDifferingInCase(std::string_view systemPath) {
    std::string folder, name;
    struct stat st {};
    bool known = false;
    if (!SplitFolder(systemPath, folder, name, st, known)) {
        return {};
    }
    return Cache().Names(folder, known ? &st : nullptr, name);
}

bool MatchNameCase(std::string_view systemPath) {
    // Both names lie in one folder and differ only in case: they lie inside or outside alike.
    if (detail::OutsideOutputFolders(systemPath)) {
        return false;
    }
    std::string folder, name;
    struct stat folderStat {};
    bool known = false;
    if (!SplitFolder(systemPath, folder, name, folderStat, known)) {
        return false;
    }
    const std::vector<std::string> names = Cache().Names(folder, known ? &folderStat : nullptr, name);
    // Only a single file spelt otherwise is renamed: with twins on disk there is no one to pick.
    if (names.size() != 1 || names.front() == name) {
        return false;
    }
    const std::string from = folder + "/" + names.front();
    const std::string to = folder + "/" + name;
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0 || ::rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    detail::NoteRenamed(from, to);
    return true;
}

std::string RealPath(std::string_view systemPath) {
    std::string native = ResolvePath(systemPath).str();
    if (native.empty()) {
        native = ".";
    }
    if (native.front() != '/') {
        native = CurrentDirectoryNative() + "/" + native;
    }
    // The deepest part that exists is resolved by the system; what lies below it is kept as named
    // with "." and ".." folded.
    std::vector<std::string> rest;
    std::string head = TrimTrailingSlashes(native);
    char buffer[PATH_MAX];
    while (::realpath(head.c_str(), buffer) == nullptr) {
        const size_t slash = head.rfind('/');
        if (slash == std::string::npos || head == "/") {
            buffer[0] = '/';
            buffer[1] = '\0';
            break;
        }
        rest.push_back(head.substr(slash + 1));
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
    std::string out(buffer);
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (it->empty() || *it == ".") {
            continue;
        }
        if (*it == "..") {
            const size_t slash = out.rfind('/');
            out = slash == 0 || slash == std::string::npos ? "/" : out.substr(0, slash);
            continue;
        }
        if (out.back() != '/') {
            out += '/';
        }
        out += *it;
    }
    return ToSystemPath(out);
}

namespace detail {

// Lets tests check the change-time test of cached listings without waiting out the window.
void SetPathCacheRacyWindow(long seconds) { g_racyWindowSeconds = seconds; }

size_t PathCacheReads() { return Cache().Reads(); }

}  // namespace detail

}  // namespace plat
