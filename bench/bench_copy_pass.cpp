// The converter as a whole process against the system's own tools, on trees of small files of the
// copied types in mixed-case folders (20,000 files in 200 folders, then 100,000 in 1,000, then
// 5,000 in a single folder):
//   (a) a first pass (every file copied with its times) against `cp -a` of the same tree;
//   (b) a start with everything up to date against `find SRC DST -printf "%T@ %s\n"`, which
//       stats every source and output.
// Each is run with the folders given as absolute paths and, as most users type them, relative to
// the folder that holds them (started there); relative folders must cost nothing extra.
// The converter is started as a new process each time and timed until its "Processed:" line;
// then it is stopped with SIGTERM. Each side runs a few times in alternation; the best time of
// each counts, which keeps the ratios steady on a busy machine. Prints the ratios and the load.
// Arguments: the cases to run (default "200 1000 flat"): a number of folders of 100 files, or
// "flat" for the single folder, e.g. `bench_copy_pass 200 flat`.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ConverterRun.h"

namespace {

using namespace benchrun;

constexpr int kFilesPerFolder = 100;
constexpr int kFlatFiles = 5000;
constexpr int kRounds = 5;
const char* const kExtensions[] = {".xml", ".bsg", ".dds", ".xpm", ".xac", ".xsm", ".abc", ".cur"};

void MakeFolder(const fs::path& folder, int files, int salt) {
    const std::string content(300, 'v');
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        const char* ext = kExtensions[(salt + i) % std::size(kExtensions)];
        std::ofstream(folder / ("Item" + std::to_string(i) + ext)) << content << i;
    }
}

// `folders` folders of 100 files, or with 0 one folder of 5,000.
int MakeTree(const fs::path& src, int folders) {
    if (folders == 0) {
        MakeFolder(src / "Flat" / "All_Items", kFlatFiles, 0);
        return kFlatFiles;
    }
    for (int f = 0; f < folders; ++f) {
        MakeFolder(src / ("Group" + std::to_string(f / 20)) / ("Assets_" + std::to_string(f)), kFilesPerFolder, f);
    }
    return folders * kFilesPerFolder;
}

struct Best {
    Clock::duration first = Clock::duration::max();
    Clock::duration noop = Clock::duration::max();
};

void RunCase(const fs::path& root, int folders) {
    const fs::path src = root / "src";
    const fs::path dst = root / "dst";
    const fs::path ref = root / "ref";
    const fs::path work = root / "work";  // the log of absolute runs goes here
    fs::create_directories(work);
    const int files = MakeTree(src, folders);
    bool errors = false;

    const Form forms[] = {Form::Absolute, Form::Relative};
    Best best[2];
    Clock::duration bestCp = Clock::duration::max(), bestFind = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        for (int f = 0; f < 2; ++f) {
            // Alternate which form goes first, so neither always meets a warmer cache.
            const int which = (round + f) % 2;
            fs::remove_all(dst);
            fs::create_directories(dst);
            best[which].first = std::min(best[which].first, ConverterStart(src, dst, work, forms[which], errors));
        }
        fs::remove_all(ref);
        bestCp = std::min(bestCp, TimeToEnd({"cp", "-a", src.string(), ref.string()}, work));
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int f = 0; f < 2; ++f) {
            const int which = (round + f) % 2;
            best[which].noop = std::min(best[which].noop, ConverterStart(src, dst, work, forms[which], errors));
        }
        bestFind = std::min(bestFind, TimeToEnd({"find", src.string(), dst.string(), "-printf", "%T@ %s\n"}, work));
    }
    fs::remove_all(src);
    fs::remove_all(dst);
    fs::remove_all(ref);

    std::printf("files: %d%s%s (%s)\n", files, folders == 0 ? " in one folder" : "",
                errors ? " (the converter reported errors)" : "", Load().c_str());
    for (int f = 0; f < 2; ++f) {
        std::printf("  %-8s (a) first pass %.3f s, cp -a %.3f s, ratio %.2f (target <= 1.3)\n", FormName(forms[f]),
                    Seconds(best[f].first), Seconds(bestCp), Seconds(best[f].first) / Seconds(bestCp));
        std::printf("  %-8s (b) no-op start %.3f s, find %.3f s, ratio %.2f (target <= 1.5)\n", FormName(forms[f]),
                    Seconds(best[f].noop), Seconds(bestFind), Seconds(best[f].noop) / Seconds(bestFind));
    }
    std::printf("  relative / absolute: first pass %.2f, no-op start %.2f (target <= 1.1)\n",
                Seconds(best[1].first) / Seconds(best[0].first), Seconds(best[1].noop) / Seconds(best[0].noop));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> cases;
    for (int i = 1; i < argc; ++i) {
        cases.push_back(std::string(argv[i]) == "flat" ? 0 : std::max(1, std::atoi(argv[i])));
    }
    if (cases.empty()) cases = {200, 1000, 0};
    const fs::path root = MakeRoot("vo_bench_copy");
    for (int folders : cases) RunCase(root, folders);
    fs::remove_all(root);
    return 0;
}
