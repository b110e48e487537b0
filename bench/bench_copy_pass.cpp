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
// "flat" for the single folder, e.g. `bench_copy_pass 200 flat`; and optionally
// `--against PROGRAM`, another converter executable (a build of an earlier tree, say) whose first
// pass (a) is timed in the same rounds, the two taking turns to go first, and printed beside this
// one's with its own ratio to `cp -a` and the ratio of the two.
// `--twins`: every tenth file of each folder gets a twin whose name differs from it only in case
// (`item0.xml` beside `Item0.xml`), and the tree a folder of 12 pairs of 512 x 512 images
// (`Tex/T01.png` and `Tex/t01.png`): the twin of each pair is left out and named in the log at
// every start (`--twins-every N`: every N-th file instead). Then only (b) is timed, after one first
// pass; with --against, the other converter's no-op start too, and the ratio of the two.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ConverterRun.h"
#include "PngWriter.h"

namespace {

using namespace benchrun;

constexpr int kFilesPerFolder = 100;
constexpr int kFlatFiles = 5000;
constexpr int kRounds = 5;
const char* const kExtensions[] = {".xml", ".bsg", ".dds", ".xpm", ".xac", ".xsm", ".abc", ".cur"};
// The twins variant: one file in this many has a case twin unless given; the image pairs and
// their size.
constexpr int kTwinEvery = 10;
constexpr int kImagePairs = 12;
constexpr uint32_t kImageSide = 512;

// Files written one right after another share their times to the clock's tick, and rivals that
// carry one time leave the maker of their output unknown: the converter then makes it again at
// every start. The twins of a real tree were written apart: each gets a last-write time of its own.
void GiveOwnTime(const fs::path& twin) {
    static int age = 0;
    fs::last_write_time(twin, fs::file_time_type::clock::now() - std::chrono::hours(1) - std::chrono::seconds(++age));
}

// `files` files; with `twinEvery` (not 0) every twinEvery-th also under its name in lower case.
// The files written.
int MakeFolder(const fs::path& folder, int files, int salt, int twinEvery) {
    const std::string content(300, 'v');
    fs::create_directories(folder);
    int written = 0;
    for (int i = 0; i < files; ++i) {
        const char* ext = kExtensions[(salt + i) % std::size(kExtensions)];
        std::ofstream(folder / ("Item" + std::to_string(i) + ext)) << content << i;
        ++written;
        if (twinEvery > 0 && i % twinEvery == 0) {
            const fs::path twin = folder / ("item" + std::to_string(i) + ext);
            std::ofstream(twin) << content << "twin" << i;
            GiveOwnTime(twin);
            ++written;
        }
    }
    return written;
}

// kImagePairs pairs of images whose names differ only in case, each with pixels of its own.
int MakeImagePairs(const fs::path& folder) {
    fs::create_directories(folder);
    for (int i = 0; i < 2 * kImagePairs; ++i) {
        const std::string number = std::to_string(100 + i / 2).substr(1);
        const fs::path image = folder / ((i % 2 == 0 ? "T" : "t") + number + ".png");
        const bool written = benchpng::WritePng(image, kImageSide, kImageSide, 3, [i](uint32_t y, uint8_t* row) {
            for (uint32_t x = 0; x < kImageSide * 3; ++x) row[x] = uint8_t((x * (i + 1)) ^ (y * 7));
        });
        if (!written) {
            std::cerr << "cannot write " << image << "\n";
            std::exit(1);
        }
        if (i % 2 == 1) GiveOwnTime(image);
    }
    return 2 * kImagePairs;
}

// `folders` folders of 100 files, or with 0 one folder of 5,000; with `twinEvery` (not 0) the case
// twins and the image pairs. The files written.
int MakeTree(const fs::path& src, int folders, int twinEvery) {
    const int images = twinEvery > 0 ? MakeImagePairs(src / "Tex") : 0;
    if (folders == 0) {
        return images + MakeFolder(src / "Flat" / "All_Items", kFlatFiles, 0, twinEvery);
    }
    int files = images;
    for (int f = 0; f < folders; ++f) {
        files += MakeFolder(src / ("Group" + std::to_string(f / 20)) / ("Assets_" + std::to_string(f)), kFilesPerFolder,
                            f, twinEvery);
    }
    return files;
}

struct Best {
    Clock::duration first = Clock::duration::max();
    Clock::duration noop = Clock::duration::max();
};

// `programs`: this build's converter, then the one given with --against (if any).
void RunCase(const fs::path& root, int folders, const std::vector<std::string>& programs, int twinEvery) {
    const fs::path src = root / "src";
    const fs::path dst = root / "dst";
    const fs::path ref = root / "ref";
    const fs::path work = root / "work";  // the log of absolute runs goes here
    fs::create_directories(work);
    const int files = MakeTree(src, folders, twinEvery);
    const bool twins = twinEvery > 0;
    bool errors = false;

    const Form forms[] = {Form::Absolute, Form::Relative};
    const size_t count = programs.size();
    std::vector<std::array<Best, 2>> best(count);  // by program, then form
    Clock::duration bestCp = Clock::duration::max(), bestFind = Clock::duration::max();
    if (twins) {
        // The first pass converts the images: nothing to set beside `cp -a`.
        fs::create_directories(dst);
        ConverterStart(src, dst, work, Form::Absolute, errors, programs[0]);
    }
    for (int round = 0; round < (twins ? 0 : kRounds); ++round) {
        for (int f = 0; f < 2; ++f) {
            // Alternate which form and which program go first, so none always meets a warmer cache.
            const int which = (round + f) % 2;
            for (size_t p = 0; p < count; ++p) {
                const size_t program = (static_cast<size_t>(round) + p) % count;
                fs::remove_all(dst);
                fs::create_directories(dst);
                Best& b = best[program][static_cast<size_t>(which)];
                b.first = std::min(b.first, ConverterStart(src, dst, work, forms[which], errors, programs[program]));
            }
        }
        fs::remove_all(ref);
        bestCp = std::min(bestCp, TimeToEnd({"cp", "-a", src.string(), ref.string()}, work));
    }
    // Whichever converter ran last left dst up to date: both write the same copies with the same times.
    // With twins the other converter's no-op start is timed as well.
    const size_t noopPrograms = twins ? count : 1;
    for (int round = 0; round < kRounds; ++round) {
        for (int f = 0; f < 2; ++f) {
            const int which = (round + f) % 2;
            for (size_t p = 0; p < noopPrograms; ++p) {
                const size_t program = (static_cast<size_t>(round) + p) % noopPrograms;
                Best& b = best[program][static_cast<size_t>(which)];
                b.noop = std::min(b.noop, ConverterStart(src, dst, work, forms[which], errors, programs[program]));
            }
        }
        bestFind = std::min(bestFind, TimeToEnd({"find", src.string(), dst.string(), "-printf", "%T@ %s\n"}, work));
    }
    fs::remove_all(src);
    fs::remove_all(dst);
    fs::remove_all(ref);

    const std::string twinText =
        twins ? ", one in " + std::to_string(twinEvery) + " with a case twin, 12 pairs of images" : "";
    std::printf("files: %d%s%s%s (%s)\n", files, folders == 0 ? " in one folder" : "", twinText.c_str(),
                errors ? " (a converter reported errors)" : "", Load().c_str());
    for (size_t f = 0; f < 2; ++f) {
        const Best& ours = best[0][f];
        if (!twins) {
            std::printf("  %-8s (a) first pass %.3f s, cp -a %.3f s, ratio %.2f (target <= 1.3)\n", FormName(forms[f]),
                        Seconds(ours.first), Seconds(bestCp), Seconds(ours.first) / Seconds(bestCp));
        }
        if (!twins && count > 1) {
            const Best& other = best[1][f];
            std::printf(
                "  %-8s (a) against: first pass %.3f s, ratio to cp -a %.2f; this / against %.2f (target <= 1.0)\n",
                FormName(forms[f]), Seconds(other.first), Seconds(other.first) / Seconds(bestCp),
                Seconds(ours.first) / Seconds(other.first));
        }
        std::printf("  %-8s (b) no-op start %.3f s, find %.3f s, ratio %.2f (target <= 1.5)\n", FormName(forms[f]),
                    Seconds(ours.noop), Seconds(bestFind), Seconds(ours.noop) / Seconds(bestFind));
        if (twins && count > 1) {
            const Best& other = best[1][f];
            std::printf("  %-8s (b) against: no-op start %.3f s, ratio to find %.2f; this / against %.2f\n",
                        FormName(forms[f]), Seconds(other.noop), Seconds(other.noop) / Seconds(bestFind),
                        Seconds(ours.noop) / Seconds(other.noop));
        }
    }
    if (twins) {
        std::printf("  relative / absolute: no-op start %.2f (target <= 1.1)\n",
                    Seconds(best[0][1].noop) / Seconds(best[0][0].noop));
    } else {
        std::printf("  relative / absolute: first pass %.2f, no-op start %.2f (target <= 1.1)\n",
                    Seconds(best[0][1].first) / Seconds(best[0][0].first),
                    Seconds(best[0][1].noop) / Seconds(best[0][0].noop));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> cases;
    std::vector<std::string> programs{ConverterProgram()};
    int twinEvery = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--twins") {
            twinEvery = kTwinEvery;
        } else if (arg == "--twins-every" && i + 1 < argc) {
            twinEvery = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--against") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "--against needs a converter executable\n");
                return 2;
            }
            // Made absolute: the converter is started in other folders.
            const std::string other = argv[++i];
            programs.push_back(other.find('/') == std::string::npos ? other : fs::absolute(other).string());
            std::printf("against: %s\n", programs.back().c_str());
        } else {
            cases.push_back(arg == "flat" ? 0 : std::max(1, std::atoi(arg.c_str())));
        }
    }
    if (cases.empty()) cases = {200, 1000, 0};
    const fs::path root = MakeRoot("vo_bench_copy");
    for (int folders : cases) RunCase(root, folders, programs, twinEvery);
    fs::remove_all(root);
    return 0;
}
