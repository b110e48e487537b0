#include "platform/DirectoryWatch.h"
#include "platform/ShownPath.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

#include "FileInternal.h"

namespace plat {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// How long an old name waits for its new name once the kernel queue is empty. The two events of
// one rename are queued together, so this only delays a move out of the tree.
constexpr int kMovePairWaitMs = 10;

std::string JoinRelative(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

bool IsBelowOrSame(const std::string& rel, const std::string& folder) {
    return rel == folder ||
        (rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0 && rel[folder.size()] == '/');
}

}  // namespace

class DirectoryHandle::State final : public CompletionSource {
public:
    ~State() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    int PollDescriptor() const override { return m_closed.load() ? -1 : m_fd; }
    void OnReadable() override;

    bool OpenRoot(const std::string& rootNative, std::vector<std::string>& diagnostics);
    bool Bind(CompletionPort& port, uintptr_t key);
    bool ReadChanges(void* buffer, uint32_t size, bool subtree, uint32_t filter, Overlapped* overlapped);
    bool Close();
    bool IsOpen() const { return !m_closed.load(); }
    std::vector<std::string> TakeDiagnostics();
    size_t WatchedFolderCount() const;

private:
    struct Change {
        uint32_t action;
        std::string name;  // system form, relative to the root
        bool isDir;
    };
    struct PendingMove {
        uint32_t cookie;
        std::string rel;
        bool isDir;
    };
    enum class Report { Nothing, Added, Modified };

    std::string FullNative(const std::string& rel) const { return rel.empty() ? m_root : m_root + "/" + rel; }
    int AddWatch(const std::string& rel);
    // Watches rel (unless watched already) and every folder below it, remembering their files.
    void AddWatchTree(const std::string& rel, Report report, bool watched = false);
    void MayHaveBecomeReadable(const std::string& rel);
    void RemoveWatchTree(const std::string& rel);
    void RememberFile(const std::string& rel);
    void ForgetFile(const std::string& rel);
    void RenameWatchTree(const std::string& from, const std::string& to);
    void ReportRenamedFiles(const std::string& from, const std::string& to);
    void Push(uint32_t action, const std::string& rel, bool isDir);
    void Translate(const inotify_event& event);
    void FlushPendingMove();
    void Appeared(const std::string& rel, bool isDir);
    void Rebuild();
    bool Wanted(const Change& change) const;
    void Fill();

    mutable std::mutex m_mutex;
    int m_fd = -1;
    std::atomic<bool> m_closed{false};
    std::string m_root;  // native, no trailing slash
    int m_rootWd = -1;
    bool m_rootGone = false;
    // Why reads fail once the root is gone: removed or moved away, it is no longer at its path;
    // a watch that cannot be made again on it tells its own reason.
    uint32_t m_rootGoneError = kErrorFileNotFound;
    std::unordered_map<int, std::string> m_folders;  // watch descriptor -> native path below root
    std::deque<Change> m_pending;
    std::optional<PendingMove> m_move;
    // Files a scan of a new folder reported; their own creation event may still be queued.
    std::unordered_set<std::string> m_scanned;
    // Files known in each watched folder (native path below root -> names), so that a folder
    // moved out of the tree can still report the files it took along.
    std::unordered_map<std::string, std::set<std::string>> m_files;
    std::vector<std::string> m_diagnostics;
    // Linked folders already named in a diagnostic (native path below root).
    std::set<std::string> m_linksReported;
    // Folders that could not be watched, named once in a diagnostic (native path below root).
    std::set<std::string> m_unwatchedReported;

    CompletionPort* m_port = nullptr;
    uintptr_t m_key = 0;
    bool m_armed = false;
    char* m_buffer = nullptr;
    uint32_t m_size = 0;
    bool m_subtree = true;
    uint32_t m_filter = 0;
    Overlapped* m_overlapped = nullptr;
    bool m_lastReadTooSmall = false;
};

int DirectoryHandle::State::AddWatch(const std::string& rel) {
    const std::string path = FullNative(rel);
    // The watched folder itself may be reached through a link, as the user named it; links
    // below it are never entered.
    const uint32_t mask = rel.empty() ? (kWatchMask & ~static_cast<uint32_t>(IN_DONT_FOLLOW)) : kWatchMask;
    const int wd = ::inotify_add_watch(m_fd, path.c_str(), mask);
    if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) {
            m_diagnostics.push_back("ERROR: cannot watch folder '" + ShownPath(path) +
                                    "': the kernel's limit of inotify watches is reached; raise "
                                    "fs.inotify.max_user_watches (sysctl) and restart\n");
        } else if (err != ENOENT && err != ENOTDIR &&  // gone again, or replaced by a file: nothing to watch
                   m_unwatchedReported.insert(rel).second) {
            // Said once: a folder that may not be read is tried again each time its attributes
            // change, and stays silent while it still may not.
            m_diagnostics.push_back("WARNING: cannot watch folder '" + ShownPath(path) + "': " + std::strerror(err) +
                                    "\n");
        }
        SetLastErrorFromErrno(err);
        return -1;
    }
    m_folders[wd] = rel;
    return wd;
}

void DirectoryHandle::State::MayHaveBecomeReadable(const std::string& rel) {
    // Adding a watch the folder has already keeps its descriptor: only a folder left unwatched,
    // because it could not be read, gets a new one. It is then taken in as a folder just added,
    // its files reported as added so that what is not up to date is converted.
    const int wd = ::inotify_add_watch(m_fd, FullNative(rel).c_str(), kWatchMask);
    if (wd < 0 || m_folders.count(wd) != 0) {
        return;
    }
    m_folders[wd] = rel;
    if (m_unwatchedReported.erase(rel) != 0) {
        m_diagnostics.push_back("INFO: folder '" + ShownPath(FullNative(rel)) + "' can be read now and is watched\n");
    }
    AddWatchTree(rel, Report::Added, /*watched=*/true);
}

void DirectoryHandle::State::AddWatchTree(const std::string& rel, Report report, bool watched) {
    if (!rel.empty() && !watched && AddWatch(rel) < 0) {
        return;
    }
    std::vector<DirEntry> entries;
    if (!detail::ListNativeKinds(FullNative(rel), entries)) {
        return;
    }
    for (const DirEntry& entry : entries) {
        const std::string child = JoinRelative(rel, entry.name.c_str());
        if (entry.isDirectory) {
            if (entry.isSymlink) {
                // Never followed: a link could lead out of the tree or back into it.
                if (m_linksReported.insert(child).second) {
                    m_diagnostics.push_back("WARNING: linked folder '" + ShownPath(FullNative(child)) +
                                            "' is not followed: nothing below it is converted or watched\n");
                }
                continue;
            }
            if (report == Report::Added) {
                Push(kFileActionAdded, child, true);
            }
            AddWatchTree(child, report);
        } else {
            RememberFile(child);
            if (report != Report::Nothing) {
                Push(report == Report::Added ? kFileActionAdded : kFileActionModified, child, false);
                if (report == Report::Added) {
                    m_scanned.insert(child);
                }
            }
        }
    }
}

void DirectoryHandle::State::RemoveWatchTree(const std::string& rel) {
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (IsBelowOrSame(it->second, rel) && it->first != m_rootWd) {
            ::inotify_rm_watch(m_fd, it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
    // What the folder took along is gone from the tree.
    std::vector<std::string> gone;
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (!rel.empty() && IsBelowOrSame(it->first, rel)) {
            for (const std::string& name : it->second) {
                gone.push_back(JoinRelative(it->first, name.c_str()));
            }
            it = m_files.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(gone.begin(), gone.end());
    for (const std::string& file : gone) {
        Push(kFileActionRemoved, file, false);
    }
}

void DirectoryHandle::State::RememberFile(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    m_files[slash == std::string::npos ? std::string() : rel.substr(0, slash)].insert(
        slash == std::string::npos ? rel : rel.substr(slash + 1));
}

void DirectoryHandle::State::ForgetFile(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    const auto folder = m_files.find(slash == std::string::npos ? std::string() : rel.substr(0, slash));
    if (folder != m_files.end()) {
        folder->second.erase(slash == std::string::npos ? rel : rel.substr(slash + 1));
    }
}

void DirectoryHandle::State::RenameWatchTree(const std::string& from, const std::string& to) {
    for (auto& [wd, rel] : m_folders) {
        if (wd != m_rootWd && IsBelowOrSame(rel, from)) {
            rel = to + rel.substr(from.size());
        }
    }
    std::vector<std::pair<std::string, std::set<std::string>>> moved;
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (IsBelowOrSame(it->first, from)) {
            moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
            it = m_files.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [rel, names] : moved) {
        m_files[rel] = std::move(names);
    }
}

void DirectoryHandle::State::ReportRenamedFiles(const std::string& from, const std::string& to) {
    std::vector<DirEntry> entries;
    if (!detail::ListNativeKinds(FullNative(to), entries)) {
        return;
    }
    for (const DirEntry& entry : entries) {
        const std::string oldName = JoinRelative(from, entry.name.c_str());
        const std::string newName = JoinRelative(to, entry.name.c_str());
        if (entry.isDirectory) {
            if (!entry.isSymlink) {
                ReportRenamedFiles(oldName, newName);
            }
        } else {
            Push(kFileActionRenamedOldName, oldName, false);
            Push(kFileActionRenamedNewName, newName, false);
        }
    }
}

void DirectoryHandle::State::Push(uint32_t action, const std::string& rel, bool isDir) {
    std::string name = ToSystemPath(rel);
    // A burst of writes to one file is one modification to the reader.
    if (action == kFileActionModified && !m_pending.empty() && m_pending.back().action == action &&
        m_pending.back().name == name) {
        return;
    }
    m_pending.push_back(Change{action, std::move(name), isDir});
}

void DirectoryHandle::State::FlushPendingMove() {
    if (!m_move) {
        return;
    }
    // Moved out of the tree: gone as far as the reader is concerned.
    if (m_move->isDir) {
        RemoveWatchTree(m_move->rel);
    } else {
        ForgetFile(m_move->rel);
    }
    Push(kFileActionRemoved, m_move->rel, m_move->isDir);
    m_move.reset();
}

void DirectoryHandle::State::Appeared(const std::string& rel, bool isDir) {
    Push(kFileActionAdded, rel, isDir);
    if (!isDir) {
        RememberFile(rel);
    } else {
        // Files may have been created (or moved in) before the watch existed: the scan reports them.
        AddWatchTree(rel, Report::Added);
    }
}

void DirectoryHandle::State::Rebuild() {
    for (const auto& [wd, rel] : m_folders) {
        ::inotify_rm_watch(m_fd, wd);
    }
    m_folders.clear();
    // The events lost may have removed or renamed files: what was known before and is gone now
    // is reported as removed, so a reader ends as if every event had arrived.
    std::unordered_map<std::string, std::set<std::string>> before;
    before.swap(m_files);
    m_rootWd = AddWatch("");
    if (m_rootWd < 0) {
        m_rootGone = true;
        m_rootGoneError = GetLastError();
        return;
    }
    m_diagnostics.push_back("WARNING: the change queue of '" + ShownPath(m_root) +
                            "' overflowed; watches rebuilt, every file reported as modified and every "
                            "vanished one as removed\n");
    AddWatchTree("", Report::Modified);
    std::vector<std::string> gone;
    for (const auto& [folder, names] : before) {
        const auto now = m_files.find(folder);
        for (const std::string& name : names) {
            if (now == m_files.end() || now->second.count(name) == 0) {
                gone.push_back(JoinRelative(folder, name.c_str()));
            }
        }
    }
    std::sort(gone.begin(), gone.end());
    for (const std::string& file : gone) {
        Push(kFileActionRemoved, file, false);
    }
}

void DirectoryHandle::State::Translate(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        FlushPendingMove();
        Rebuild();
        return;
    }
    if (event.mask & IN_IGNORED) {
        if (event.wd == m_rootWd) {
            m_rootGone = true;
        }
        m_folders.erase(event.wd);
        return;
    }
    const auto folder = m_folders.find(event.wd);
    if (folder == m_folders.end()) {
        return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (event.wd == m_rootWd) {
            m_rootGone = true;
        }
        return;
    }
    if (event.len == 0 || event.name[0] == '\0') {
        return;
    }
    if (std::strchr(event.name, '\\') != nullptr) {
        m_diagnostics.push_back("WARNING: skipping '" + ShownPath(FullNative(folder->second)) + "/" + event.name +
                                "': a name holding a backslash cannot be represented\n");
        return;
    }
    const std::string rel = JoinRelative(folder->second, event.name);
    const bool isDir = (event.mask & IN_ISDIR) != 0;
    const bool pairsWithMove = (event.mask & IN_MOVED_TO) && m_move && m_move->cookie == event.cookie;
    if (!pairsWithMove) {
        FlushPendingMove();
    }
    if (!(event.mask & IN_CREATE)) {
        m_scanned.erase(rel);
    }
    if (event.mask & IN_MOVED_FROM) {
        m_move = PendingMove{event.cookie, rel, isDir};
    } else if (event.mask & IN_MOVED_TO) {
        if (pairsWithMove) {
            const std::string from = m_move->rel;
            m_move.reset();
            Push(kFileActionRenamedOldName, from, isDir);
            Push(kFileActionRenamedNewName, rel, isDir);
            if (!isDir) {
                ForgetFile(from);
                RememberFile(rel);
            } else {
                RenameWatchTree(from, rel);
                ReportRenamedFiles(from, rel);
            }
        } else {
            Appeared(rel, isDir);
        }
    } else if (event.mask & IN_CREATE) {
        if (!isDir && m_scanned.erase(rel) != 0) {
            return;  // the scan of its new folder reported it already
        }
        Appeared(rel, isDir);
    } else if (event.mask & IN_DELETE) {
        if (isDir) {
            m_files.erase(rel);  // its files were reported one by one before it could go
            m_unwatchedReported.erase(rel);
        } else {
            ForgetFile(rel);
        }
        Push(kFileActionRemoved, rel, isDir);
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
        if (!isDir) {
            Push(kFileActionModified, rel, false);
        } else if (event.mask & IN_ATTRIB) {
            MayHaveBecomeReadable(rel);
        }
    }
}

void DirectoryHandle::State::OnReadable() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed.load()) {
        return;
    }
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Queue empty. An old name still waiting gets a moment for its new name.
            if (m_move) {
                pollfd one{m_fd, POLLIN, 0};
                if (::poll(&one, 1, kMovePairWaitMs) > 0) {
                    continue;
                }
                FlushPendingMove();
            }
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            Translate(*event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // Every creation event that raced a scan was queued before the scan ended, so it is read by now.
    m_scanned.clear();
    Fill();
}

bool DirectoryHandle::State::Wanted(const Change& change) const {
    if (!m_subtree && change.name.find('\\') != std::string::npos) {
        return false;
    }
    if (change.isDir) {
        return (m_filter & kNotifyChangeDirName) != 0;
    }
    if (change.action == kFileActionModified) {
        return (m_filter & (kNotifyChangeLastWrite | kNotifyChangeSize | kNotifyChangeAttributes)) != 0;
    }
    return (m_filter & kNotifyChangeFileName) != 0;
}

void DirectoryHandle::State::Fill() {
    if (!m_armed) {
        return;
    }
    uint32_t used = 0;
    FileNotifyRecord* last = nullptr;
    auto write = [&](const Change& change) {
        auto* record = reinterpret_cast<FileNotifyRecord*>(m_buffer + used);
        record->nextEntryOffset = 0;
        record->action = change.action;
        record->nameLength = static_cast<uint32_t>(change.name.size());
        std::memcpy(record->name, change.name.data(), change.name.size());
        if (last != nullptr) {
            last->nextEntryOffset =
                static_cast<uint32_t>(reinterpret_cast<char*>(record) - reinterpret_cast<char*>(last));
        }
        last = record;
        used += AlignFileNotifySize(kFileNotifyHeaderSize + record->nameLength);
    };
    auto fits = [&](uint64_t bytes) { return used + bytes <= m_size; };
    bool tooSmall = false;
    while (!m_pending.empty()) {
        const Change& first = m_pending.front();
        const bool pair = first.action == kFileActionRenamedOldName && m_pending.size() > 1 &&
            m_pending[1].action == kFileActionRenamedNewName;
        if (!Wanted(first) && !(pair && Wanted(m_pending[1]))) {
            m_pending.pop_front();
            if (pair) {
                m_pending.pop_front();
            }
            continue;
        }
        // The two names of a rename always travel in one read.
        uint64_t need = kFileNotifyHeaderSize + first.name.size();
        if (pair) {
            need = AlignFileNotifySize(static_cast<uint32_t>(need)) + kFileNotifyHeaderSize + m_pending[1].name.size();
        }
        if (!fits(need)) {
            tooSmall = used == 0;
            break;
        }
        write(first);
        m_pending.pop_front();
        if (pair) {
            write(m_pending.front());
            m_pending.pop_front();
        }
    }
    if (tooSmall && m_lastReadTooSmall) {
        // Even a whole fresh buffer cannot take it: drop it rather than stall every later change.
        m_diagnostics.push_back("WARNING: a change record for '" + m_pending.front().name +
                                "' is too long for the read buffer and was dropped\n");
        m_pending.pop_front();
        m_lastReadTooSmall = false;
        Fill();
        return;
    }
    if (used == 0 && !tooSmall && !m_rootGone && m_diagnostics.empty()) {
        return;  // nothing wanted yet: the read stays armed
    }
    m_lastReadTooSmall = tooSmall;
    m_armed = false;
    m_port->Post(used, m_key, m_overlapped, kErrorSuccess);
}

bool DirectoryHandle::State::OpenRoot(const std::string& rootNative, std::vector<std::string>& diagnostics) {
    m_root = rootNative;
    while (m_root.size() > 1 && m_root.back() == '/') {
        m_root.pop_back();
    }
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        const int err = errno;
        if (err == EMFILE) {
            diagnostics.push_back("ERROR: cannot watch folder '" + ShownPath(m_root) +
                                  "': the kernel's limit of inotify instances is reached; raise "
                                  "fs.inotify.max_user_instances (sysctl) and restart\n");
        }
        SetLastErrorFromErrno(err);
        return false;
    }
    m_rootWd = AddWatch("");
    if (m_rootWd < 0) {
        const uint32_t error = GetLastError();
        diagnostics.insert(diagnostics.end(), m_diagnostics.begin(), m_diagnostics.end());
        SetLastError(error);
        return false;
    }
    AddWatchTree("", Report::Nothing);
    diagnostics.insert(diagnostics.end(), m_diagnostics.begin(), m_diagnostics.end());
    m_diagnostics.clear();
    return true;
}

bool DirectoryHandle::State::Bind(CompletionPort& port, uintptr_t key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed.load() || m_port != nullptr) {
        SetLastError(m_closed.load() ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    m_port = &port;
    m_key = key;
    return true;
}

bool DirectoryHandle::State::ReadChanges(void* buffer, uint32_t size, bool subtree, uint32_t filter,
                                         Overlapped* overlapped) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed.load()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (m_port == nullptr || m_armed || buffer == nullptr || size < kFileNotifyHeaderSize ||
        reinterpret_cast<uintptr_t>(buffer) % kFileNotifyAlignment != 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (m_rootGone && m_pending.empty()) {
        SetLastError(m_rootGoneError);
        return false;
    }
    m_armed = true;
    m_buffer = static_cast<char*>(buffer);
    m_size = size;
    m_subtree = subtree;
    m_filter = filter;
    m_overlapped = overlapped;
    Fill();
    return true;
}

bool DirectoryHandle::State::Close() {
    bool posted = false;
    CompletionPort* port = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed.exchange(true)) {
            return false;
        }
        port = m_port;
        if (m_armed) {
            m_armed = false;
            port->Post(0, m_key, m_overlapped, kErrorOperationAborted);
            posted = true;
        }
    }
    if (port != nullptr) {
        port->RemoveSource(this);
    }
    return posted;
}

std::vector<std::string> DirectoryHandle::State::TakeDiagnostics() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    lines.swap(m_diagnostics);
    return lines;
}

size_t DirectoryHandle::State::WatchedFolderCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folders.size();
}

std::unique_ptr<DirectoryHandle> DirectoryHandle::Open(std::string_view folder, std::vector<std::string>& diagnostics) {
    const NativePath native = ResolvePath(folder);
    struct stat info {};
    if (native.empty() || ::stat(native.c_str(), &info) != 0) {
        SetLastErrorFromErrno(native.empty() ? ENOENT : errno);
        return nullptr;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetLastError(kErrorDirectory);
        return nullptr;
    }
    auto state = std::make_shared<State>();
    if (!state->OpenRoot(native.str(), diagnostics)) {
        return nullptr;
    }
    return std::unique_ptr<DirectoryHandle>(new DirectoryHandle(std::move(state)));
}

DirectoryHandle::DirectoryHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

DirectoryHandle::~DirectoryHandle() { m_state->Close(); }

bool DirectoryHandle::Bind(CompletionPort& port, uintptr_t key) {
    if (!m_state->Bind(port, key)) {
        return false;
    }
    port.AddSource(m_state);
    return true;
}

bool DirectoryHandle::ReadChanges(void* buffer, uint32_t size, bool subtree, uint32_t filter, Overlapped* overlapped) {
    return m_state->ReadChanges(buffer, size, subtree, filter, overlapped);
}

bool DirectoryHandle::Close() { return m_state->Close(); }

bool DirectoryHandle::IsOpen() const { return m_state->IsOpen(); }

std::vector<std::string> DirectoryHandle::TakeDiagnostics() { return m_state->TakeDiagnostics(); }

size_t DirectoryHandle::WatchedFolderCount() const { return m_state->WatchedFolderCount(); }

}  // namespace plat
