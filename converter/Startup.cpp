#include "Startup.h"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <vector>

#include "ConsoleLog.h"
#include "pass/FileUtils.h"
#include "Globals.h"
#include "pass/ProcessorOutput.h"
#include "ProjectDetection.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/ShownPath.h"
#include "vlib/pathutils.h"

namespace Startup {
namespace {

// The banner stands between two lines of 69 dashes.
constexpr std::string_view kDashLine = "---------------------------------------------------------------------\n";
static_assert(kDashLine.size() == 69 + 1);

constexpr const char* kBackupSuffix = "_converter_backup";
constexpr const char* kDataFolderWord = "\\data";
constexpr const char* kToolFolderSuffix = "\\internal_tools\\anarkexport\\";

}  // namespace

VLib::String BannerLine() {
    return VLib::SPrintf("--%s--    HeaderVersion<%i>   <%s  %s>\n", kVersionText, kHeaderVersion, __DATE__, __TIME__);
}

void PrintBanner() {
    VLib::String text(kDashLine);
    text += BannerLine();
    text += kDashLine;
    PrintNow(text);
}

void PrintBannerLine() { PrintNow(BannerLine()); }

bool CheckArgumentCount(int argc) {
    if (argc == 3 || argc == 4) return true;
    PrintNow(VLib::SPrintf("\nError pls specify a directory tree to watch/monitor and destination folder!\n"));
    PrintNow(VLib::SPrintf("VoConverter.exe [src folder] [dest folder] [[dest folder 2]]\n"));
    return false;
}

VLib::String NormalizeArgumentPath(std::string_view argument) {
    return VLib::NormalizePath(FileUtils::ToLower(argument));
}

namespace {

// The path taken from currentFolder unless absolute, with "." and ".." folded lexically.
VLib::String FoldAbsolute(std::string_view path, const VLib::String& currentFolder) {
    VLib::String full;
    if (path.empty() || path.front() != '\\') {
        full = currentFolder;
        full += '\\';
    }
    full += path;
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const size_t sep = rest.find('\\');
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    VLib::String result;
    for (std::string_view part : parts) {
        result += '\\';
        result += part;
    }
    return result;
}

}  // namespace

VLib::String AbsoluteForComparison(std::string_view path) {
    return FoldAbsolute(path, FileUtils::ToLower(plat::GetCurrentDirectory()));
}

bool IsInsideFolder(std::string_view inner, std::string_view outer) {
    const VLib::String in = AbsoluteForComparison(inner);
    const VLib::String out = AbsoluteForComparison(outer);
    return in.size() > out.size() && in.compare(0, out.size(), out) == 0 && in[out.size()] == '\\';
}

namespace {

// True when the path's last component is "." or "..": a folder named that way has no name of its
// own to put the backup folder beside.
bool EndsInDotFolder(std::string_view path) {
    const size_t sep = path.rfind('\\');
    const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    return last == "." || last == "..";
}

// The typed path made absolute and folded lexically (case kept).
VLib::String AbsoluteAsTyped(std::string_view typed) {
    return FoldAbsolute(typed, VLib::String(plat::GetCurrentDirectory()));
}

// Inside by real paths (links resolved, so a destination reached through a link into the source
// counts) or by the program's lower-cased spelling.
bool IsInsideReal(std::string_view inner, std::string_view outer) {
    const std::string in = plat::RealPath(inner);
    const std::string out = plat::RealPath(outer);
    const bool real =
        in.size() > out.size() && in.compare(0, out.size(), out) == 0 && (in[out.size()] == '\\' || out == "\\");
    return real || IsInsideFolder(inner, outer);
}

}  // namespace

bool DerivePaths(std::span<const char* const> folders) {
    // Every later path below a root resolves from the folder the user typed, not from a twin
    // whose name differs only in case.
    plat::ClearRootFolders();
    g_WatchPath = NormalizeArgumentPath(folders[0]);
    const VLib::String watchTyped = VLib::NormalizePath(folders[0]);
    plat::SetRootFolder(g_WatchPath, watchTyped);
    // The backup folder lies beside the source folder, in the folder the user named, under the
    // program's spelling of its name. "." or "src/." has no name of its own there: it is taken
    // from the absolute path, or the backup folder would lie inside the watched tree.
    const VLib::String watchNamed = EndsInDotFolder(g_WatchPath) ? AbsoluteAsTyped(watchTyped) : watchTyped;
    const size_t nameAt = watchNamed.rfind('\\');
    const VLib::String parentTyped = nameAt == VLib::String::npos ? VLib::String() : watchNamed.substr(0, nameAt + 1);
    const VLib::String backupName =
        FileUtils::ToLower(nameAt == VLib::String::npos ? watchNamed : watchNamed.substr(nameAt + 1)) + kBackupSuffix;
    g_BackupPath =
        EndsInDotFolder(g_WatchPath) ? FileUtils::ToLower(parentTyped) + backupName : g_WatchPath + kBackupSuffix;
    plat::SetRootFolder(g_BackupPath, parentTyped + backupName);
    g_DestinationPaths = {};
    const VLib::String watchAbsolute = AbsoluteForComparison(g_WatchPath);
    const std::string watchReal = plat::RealPath(g_WatchPath);
    for (size_t i = 0; i + 1 < folders.size() && i < kMaxDestinations; ++i) {
        const int number = static_cast<int>(i) + 1;
        VLib::String& destination = g_DestinationPaths[i];
        destination = NormalizeArgumentPath(folders[i + 1]);
        if (destination != g_WatchPath) {
            plat::SetRootFolder(destination, VLib::NormalizePath(folders[i + 1]));
        }
        if (destination == g_WatchPath || AbsoluteForComparison(destination) == watchAbsolute ||
            plat::RealPath(destination) == watchReal) {
            PrintNow(VLib::SPrintf("Error: Watch folder and destination folder %d are the same!\n", number));
            return false;
        }
        // Outputs written below the watched folder would be seen as new sources, and sources
        // below a destination would be overwritten by outputs: both never settle.
        if (IsInsideReal(destination, g_WatchPath)) {
            PrintNow(VLib::SPrintf("Error: Destination folder %d lies inside the watch folder!\n", number));
            return false;
        }
        if (IsInsideReal(g_WatchPath, destination)) {
            PrintNow(VLib::SPrintf("Error: Watch folder lies inside destination folder %d!\n", number));
            return false;
        }
    }
    // Backed-up outputs inside the watched tree would come back as new sources.
    if (IsInsideReal(g_BackupPath, g_WatchPath)) {
        PrintNow(VLib::SPrintf("Error: Backup folder '%s' lies inside the watch folder!\n",
                               plat::ShownPath(g_BackupPath).c_str()));
        return false;
    }
    return true;
}

bool CheckFolders() {
    const uint32_t watch = plat::GetFileAttributes(g_WatchPath);
    if (watch == plat::kInvalidFileAttributes) {
        PrintNow(VLib::SPrintf("Error: Watch folder doesn't exist!\n"));
        return false;
    }
    if (!(watch & plat::kFileAttributeDirectory)) {
        PrintNow(VLib::SPrintf("Error: Watch name is not a valid folder!\n"));
        return false;
    }
    for (int i = 0; i < kMaxDestinations; ++i) {
        if (g_DestinationPaths[i].empty()) continue;
        const uint32_t attributes = plat::GetFileAttributes(g_DestinationPaths[i]);
        if (attributes == plat::kInvalidFileAttributes) {
            PrintNow(VLib::SPrintf("Error: Destination %d folder doesn't exist!\n", i + 1));
            return false;
        }
        if (!(attributes & plat::kFileAttributeDirectory)) {
            PrintNow(VLib::SPrintf("Error: Destination %d name is not a valid folder!\n", i + 1));
            return false;
        }
    }
    return true;
}

void DetectProject() {
    std::vector<VLib::String> destinations;
    for (const VLib::String& destination : g_DestinationPaths) {
        if (!destination.empty()) destinations.push_back(destination);
    }
    const std::string currentFolder = plat::GetCurrentDirectory();
    ProjectDetectionInput input;
    input.watchPath = g_WatchPath;
    input.destinations = destinations;
    input.currentFolder = currentFolder;
    g_ProjectCode = DetectProjectCode(input);
    if (g_ProjectCode != kProjectUnknown) {
        PrintNow(VLib::SPrintf("INFO - Detected project '%s'\n", ProjectName(g_ProjectCode)));
    } else {
        PrintNow(VLib::SPrintf("WARNING - unable to determine current project, falling back to KA mode!\n"));
        g_ProjectCode = kProjectKA;
    }
}

void FindToolPaths() {
    for (int k = 0; k < kMaxDestinations; ++k) {
        const VLib::String& destination = g_DestinationPaths[k];
        const size_t at = destination.find(kDataFolderWord);
        if (at == VLib::String::npos) continue;
        const VLib::String dataFolder = destination.substr(0, at) + kDataFolderWord;
        if (!plat::IsDirectory(dataFolder)) continue;
        const VLib::String toolFolder = dataFolder + kToolFolderSuffix;
        if (plat::IsDirectory(toolFolder)) {
            g_ToolPaths[k] = toolFolder;
        } else {
            PrintNow(VLib::SPrintf("ERROR - tool path '%s' is not valid\n", plat::ShownPath(toolFolder).c_str()));
        }
        return;
    }
}

void CheckCreationTimes() {
    for (size_t i = 0; i < g_DestinationPaths.size(); ++i) {
        const VLib::String& destination = g_DestinationPaths[i];
        g_CreationTimesKept[i] = true;
        if (destination.empty() || plat::CreationTimesSupported(destination)) continue;
        g_CreationTimesKept[i] = false;
        PrintNow(
            VLib::SPrintf("WARNING - creation times cannot be kept in '%s': outputs count as up to date by "
                          "their last-write time alone\n",
                          plat::ShownPath(destination).c_str()));
    }
}

namespace {

// Prints what PrintNow is given on its thread and keeps a copy.
class EchoedLines : public LineSink {
public:
    void Add(const VLib::String& text) override {
        std::cout << text << std::flush;
        m_text += text;
    }
    const VLib::String& Text() const { return m_text; }

private:
    VLib::String m_text;
};

}  // namespace

bool Run(int argc, const char* const* argv, ConsoleLog& log) {
    PrintBanner();
    if (!CheckArgumentCount(argc)) return false;
    if (!DerivePaths(std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1)))) return false;
    if (!CheckFolders()) return false;
    // The project and the tool folder are found before the log opens (an exporter folder keeps
    // its earlier log), but what they say belongs to the run's record: it goes into the log after
    // the banner line that opens it.
    EchoedLines early;
    {
        const ScopedLineSink echo(&early);
        DetectProject();
        FindToolPaths();
    }
    log.Open(g_WatchPath);
    PrintBannerLine();  // first line of the log file
    log.WriteToFile(early.Text());
    if (log.TookOwnName()) {
        PrintNow(VLib::SPrintf("WARNING - log file '%s' is in use by another converter, logging to '%s'\n",
                               kLogFileName, log.FileName().c_str()));
    }
    return true;
}

// ---- Stop signals ------------------------------------------------------------------------------

namespace {

// Everything the handler reads is a lock-free atomic: the handler may run on any thread of the
// process, and a plain (even volatile) value written on another thread need not be seen there.
sem_t g_StopSemaphore;
// Set once start-up has ended.
std::atomic<bool> g_Idle{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the idle flag is read in a signal handler");
// The two stop signals are process-wide, so each may be served on a different thread at the same
// moment: only one of them may win the stop, and the loser must end the process.
std::atomic<int> g_StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is used in a signal handler");

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    if (!g_Idle.load() || !g_StopSignal.compare_exchange_strong(none, signal)) {
        // Still starting up, or asked a second time while the last changes are worked off: end
        // at once, as an unhandled signal would.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    sem_post(&g_StopSemaphore);  // async-signal-safe; wakes main on whichever thread this runs
}

}  // namespace

void InstallStopSignals() {
    sem_init(&g_StopSemaphore, 0, 0);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void EnterIdlePhase() { g_Idle.store(true); }

int WaitForStopSignal() {
    while (sem_wait(&g_StopSemaphore) != 0 && errno == EINTR) {}
    return g_StopSignal.load();
}

}  // namespace Startup
