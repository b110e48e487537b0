// The converter as a whole process against the system's own tools, on trees of small files of the
// copied types in mixed-case folders (20,000 files in 200 folders, then 100,000 in 1,000):
//   (a) a first pass (every file copied with its times) against `cp -a` of the same tree;
//   (b) a start with everything up to date against `find SRC DST -printf "%T@ %s\n"`, which
//       stats every source and output.
// The converter is started as a new process each time and timed until its "Processed:" line;
// then it is stopped with SIGTERM. Each side runs a few times in alternation; the best time of
// each counts, which keeps the ratios steady on a busy machine. Prints the ratios.
// Arguments: the folder counts to run (default "200 1000"), e.g. `bench_copy_pass 200`.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 5;
const char* const kExtensions[] = {".xml", ".bsg", ".dds", ".xpm", ".xac", ".xsm", ".abc", ".cur"};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void MakeTree(const fs::path& src, int folders) {
    const std::string content(300, 'v');
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = src / ("Group" + std::to_string(f / 20)) / ("Assets_" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const char* ext = kExtensions[(f + i) % std::size(kExtensions)];
            std::ofstream(folder / ("Item" + std::to_string(i) + ext)) << content << i;
        }
    }
}

// Spawns args with stdout going to `out` (a file descriptor, or /dev/null when -1).
pid_t Spawn(std::vector<std::string> args, int out, const fs::path& cwd) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool RunToEnd(const std::vector<std::string>& args, const fs::path& cwd) {
    const pid_t pid = Spawn(args, -1, cwd);
    if (pid < 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Clock::duration TimeToEnd(const std::vector<std::string>& args, const fs::path& cwd) {
    const auto start = Clock::now();
    if (!RunToEnd(args, cwd)) {
        std::cerr << args[0] << " failed\n";
        std::exit(1);
    }
    return Clock::now() - start;
}

// One start of the converter, from the spawn to its "Processed:" line; `errorsSeen` is set when
// that line counts errors.
Clock::duration ConverterStart(const fs::path& src, const fs::path& dst, const fs::path& cwd, bool& errorsSeen) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const auto start = Clock::now();
    // VO_CONVERTER names another build of the program to compare with.
    const char* program = std::getenv("VO_CONVERTER");
    const pid_t pid = Spawn({program != nullptr ? program : VO_CONVERTER_EXE, src.string(), dst.string()},
                            pipeFds[1], cwd);
    close(pipeFds[1]);
    if (pid < 0) {
        std::cerr << "cannot start the converter\n";
        std::exit(1);
    }
    std::string seen;
    Clock::duration elapsed{};
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            std::cerr << "the converter ended without a \"Processed:\" line\n";
            std::exit(1);
        }
        // Only the tail can still complete the line.
        seen.append(buffer, static_cast<size_t>(got));
        const size_t at = seen.find("Processed:");
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
            elapsed = Clock::now() - start;
            errorsSeen = seen.find("Errors: 0 /", at) == std::string::npos;
            break;
        }
        if (seen.size() > 4096) seen.erase(0, seen.size() - 64);
    }
    kill(pid, SIGTERM);
    // Drain until the end, so the program never blocks on a full pipe while stopping.
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return elapsed;
}

void RunSize(const fs::path& root, int folders) {
    const fs::path src = root / "src";
    const fs::path dst = root / "dst";
    const fs::path ref = root / "ref";
    const fs::path cwd = root / "cwd";  // the converter's log file goes here
    fs::create_directories(cwd);
    MakeTree(src, folders);
    bool errors = false;

    Clock::duration bestFirst = Clock::duration::max(), bestCp = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(dst);
        fs::create_directories(dst);
        bestFirst = std::min(bestFirst, ConverterStart(src, dst, cwd, errors));
        fs::remove_all(ref);
        bestCp = std::min(bestCp, TimeToEnd({"cp", "-a", src.string(), ref.string()}, cwd));
    }

    Clock::duration bestNoop = Clock::duration::max(), bestFind = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        bestNoop = std::min(bestNoop, ConverterStart(src, dst, cwd, errors));
        bestFind = std::min(bestFind,
                            TimeToEnd({"find", src.string(), dst.string(), "-printf", "%T@ %s\n"}, cwd));
    }
    fs::remove_all(src);
    fs::remove_all(dst);
    fs::remove_all(ref);

    const int files = folders * kFilesPerFolder;
    std::printf("files: %d%s\n", files, errors ? " (the converter reported errors)" : "");
    std::printf("(a) first pass %.3f s, cp -a %.3f s, ratio %.2f (target <= 1.3)\n", Seconds(bestFirst),
                Seconds(bestCp), Seconds(bestFirst) / Seconds(bestCp));
    std::printf("(b) no-op start %.3f s, find %.3f s, ratio %.2f (target <= 1.5)\n", Seconds(bestNoop),
                Seconds(bestFind), Seconds(bestNoop) / Seconds(bestFind));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {200, 1000};
    // A lower-case root: the converter lower-cases its root folders, and a root that differs from
    // the disk in case would add the case-folding lookups of the root to every start.
    fs::path root;
    for (int attempt = 0; root.empty(); ++attempt) {
        const fs::path candidate = "/tmp/vo_bench_copy_" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            root = candidate;
        } else if (errno != EEXIST) {
            std::perror("mkdir");
            return 1;
        }
    }
    for (int folders : sizes) RunSize(root, folders);
    fs::remove_all(root);
    return 0;
}
