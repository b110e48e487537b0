// The copy pass against the system's own tools, on one tree of 20,000 small files of the copied
// types in mixed-case folders:
//   (a) a first full pass (every file copied with its times) against `cp -a` of the same tree;
//   (b) a second pass with everything up to date against a plain walk that stats every source
//       and its output path.
// Each side runs a few times in alternation; the best time of each counts, which keeps the ratios
// steady on a busy machine. Prints both ratios.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ConverterSetup.h"
#include "FileUtils.h"
#include "Globals.h"
#include "platform/Path.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int kFolders = 200;  // a first argument sets fewer folders, for profiling
constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 5;
const char* const kExtensions[] = {".xml", ".bsg", ".dds", ".xpm", ".xac", ".xsm", ".abc", ".cur"};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

VLib::String ProgramPath(const fs::path& p) {
    return FileUtils::ToLower(plat::ToSystemPath(p.string()));
}

void MakeTree(const fs::path& src) {
    std::string content(300, 'v');
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder = src / ("Group" + std::to_string(f / 20)) / ("Assets_" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const char* ext = kExtensions[(f + i) % std::size(kExtensions)];
            std::ofstream(folder / ("Item" + std::to_string(i) + ext)) << content << i;
        }
    }
}

bool RunCopy(const fs::path& from, const fs::path& to) {
    std::vector<std::string> args = {"cp", "-a", from.string(), to.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One initial pass of the converter; its console output is discarded.
Clock::duration ConverterPass() {
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    const auto start = Clock::now();
    {
        ConverterSetup setup;
        setup.RunInitialScan();
    }
    const auto elapsed = Clock::now() - start;
    std::cout.rdbuf(old);
    if (sink.str().find("Errors: 0 /") == std::string::npos) {
        std::cerr << "converter pass reported errors\n";
    }
    return elapsed;
}

// What any up-to-date check has to do at least: list the tree, stat each source and its output.
Clock::duration PlainStatWalk(const fs::path& src, const fs::path& dst, size_t& found) {
    const auto start = Clock::now();
    found = 0;
    struct stat st;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& p = entry.path();
        const fs::path out = dst / fs::relative(p, src);
        if (::stat(p.c_str(), &st) == 0 && ::stat(out.c_str(), &st) == 0) ++found;
    }
    return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kFolders = std::max(1, std::atoi(argv[1]));
    // A lower-case root: the converter lower-cases its root folders, and a root that differs from
    // the disk in case would add the case-folding lookups of the root to both passes.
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
    const fs::path src = root / "src";
    const fs::path dst = root / "dst";
    const fs::path ref = root / "ref";
    MakeTree(src);
    fs::create_directories(dst);

    g_WatchPath = ProgramPath(src);
    g_BackupPath = g_WatchPath + "_converter_backup";
    g_DestinationPaths = {ProgramPath(dst), ""};
    g_ToolPaths = {};

    Clock::duration bestFirst = Clock::duration::max(), bestCp = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(dst);
        fs::create_directories(dst);
        bestFirst = std::min(bestFirst, ConverterPass());
        fs::remove_all(ref);
        const auto start = Clock::now();
        if (!RunCopy(src, ref)) {
            std::cerr << "cp -a failed\n";
            return 1;
        }
        bestCp = std::min(bestCp, Clock::now() - start);
    }

    Clock::duration bestNoop = Clock::duration::max(), bestWalk = Clock::duration::max();
    size_t found = 0;
    for (int round = 0; round < kRounds; ++round) {
        bestNoop = std::min(bestNoop, ConverterPass());
        bestWalk = std::min(bestWalk, PlainStatWalk(src, dst, found));
    }
    fs::remove_all(root);

    const int files = kFolders * kFilesPerFolder;
    std::printf("files: %d (outputs found by the plain walk: %zu)\n", files, found);
    std::printf("(a) first pass %.3f s, cp -a %.3f s, ratio %.2f (target <= 1.3)\n", Seconds(bestFirst),
                Seconds(bestCp), Seconds(bestFirst) / Seconds(bestCp));
    std::printf("(b) no-op pass %.3f s, stat walk %.3f s, ratio %.2f (target <= 1.5)\n", Seconds(bestNoop),
                Seconds(bestWalk), Seconds(bestNoop) / Seconds(bestWalk));
    return 0;
}
