// The initial pass over a tree of textures, run as a whole process three times in one run: on
// every core with the folders given as absolute paths, then as relative ones (started in the
// folder that holds them), then pinned to one core with taskset. Prints the wall times, the
// processor time over the wall time, the speed-up against the target of 0.8 x cores, the relative
// form's time over the absolute one's, and whether the runs wrote the same bytes. The load of the machine is printed beside the figures: they count only on an idle
// machine.
//
// Usage: bench_texture_pass [path of voconverter] [folder of images]
// Without a folder, a tree of generated textures is made: 8 colour maps and 4 normal maps of
// 2048 x 2048, 4 masks and 8 colour maps with alpha of 1024 x 1024. With a folder, every ".png"
// and ".tga" below it is converted instead (for a tree of real images); a folder that does not
// exist yet is made with the generated textures first, and kept.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ConverterRun.h"
#include "PngWriter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchrun::ReadFile;

enum class Kind { Colour, Normal, Mask, ColourAlpha };

// A PNG of `channels` channels (1, 3 or 4) whose content looks like a texture: large shapes,
// fine detail and noise, so that the block encoders and deflate have real work.
bool WritePng(const fs::path& path, uint32_t extent, Kind kind, uint32_t seed) {
    const int channels = kind == Kind::Mask ? 1 : kind == Kind::ColourAlpha ? 4 : 3;
    std::mt19937 rng(seed);
    const float f = 6.2831853f / float(extent);
    return benchpng::WritePng(path, extent, extent, channels, [&](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < extent; ++x) {
            uint8_t* p = row + size_t(x) * channels;
            const float u = float(x) * f, v = float(y) * f;
            const float shape =
                std::sin(u * float(1 + seed % 5)) * std::cos(v * 3.0f) + std::sin((u + v) * 11.0f) * 0.3f;
            const int noise = int(rng() % 24) - 12;
            if (kind == Kind::Normal) {
                const float nx = std::cos(u * 17.0f) * 0.4f, ny = std::sin(v * 13.0f + u * 2.0f) * 0.4f;
                p[0] = uint8_t(std::clamp(128.0f + 127.0f * nx + float(noise) * 0.3f, 0.0f, 255.0f));
                p[1] = uint8_t(std::clamp(128.0f + 127.0f * ny + float(noise) * 0.3f, 0.0f, 255.0f));
                p[2] = uint8_t(std::clamp(255.0f * std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny)), 0.0f, 255.0f));
            } else {
                const int base = int(128.0f + 100.0f * shape);
                for (int c = 0; c < std::min(channels, 3); ++c) {
                    p[c] = uint8_t(
                        std::clamp(base + noise + c * 20 * int(seed % 3) - int((x / 64 + y / 64) % 2) * 30, 0, 255));
                }
                if (channels == 4) p[3] = shape > 0.2f ? 255 : shape > -0.1f ? uint8_t(128 + noise * 4) : 0;
            }
        }
    });
}

std::string Uptime() {
    std::string text = ReadFile("/proc/loadavg");
    std::istringstream in(text);
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average " + one + ", " + five + ", " + fifteen;
}

// Processor seconds (user and system, all threads) of a running process.
double ProcessorSeconds(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct RunResult {
    bool ok = false;
    double wall = 0;
    double processor = 0;
    size_t converted = 0;
};

// Runs the converter (behind `prefix`, e.g. taskset) on src into dst until its initial pass ends.
RunResult Convert(const std::vector<std::string>& prefix, const fs::path& src, const fs::path& dst,
                  const fs::path& work, benchrun::Form form = benchrun::Form::Absolute) {
    fs::remove_all(dst);
    fs::create_directories(dst);
    fs::remove_all(work);
    fs::create_directories(work);
    RunResult result;
    const auto start = Clock::now();
    const benchrun::Converter run = benchrun::Start(prefix, src, dst, work, form);
    if (run.pid < 0) return result;
    const bool ready = benchrun::WaitForInitialPass(run, std::chrono::minutes(30), std::chrono::milliseconds(10));
    result.wall = std::chrono::duration<double>(Clock::now() - start).count();
    // taskset replaces itself with the converter: the pid is the converter's.
    result.processor = ProcessorSeconds(run.pid);
    benchrun::Stop(run);
    const std::string log = ReadFile(run.stdoutPath);
    for (size_t at = log.find("CONVERTED -> "); at != std::string::npos; at = log.find("CONVERTED -> ", at + 1)) {
        ++result.converted;
    }
    result.ok = ready;
    return result;
}

// Relative path to bytes of every file below root.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) setenv("VO_CONVERTER", argv[1], 1);
    const fs::path images = argc > 2 ? fs::path(argv[2]) : fs::path();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    const fs::path root = fs::temp_directory_path() / ("vo_texpass_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path src = root / "Src";
    fs::create_directories(src / "Textures");
    size_t sources = 0;
    const fs::path generated = images.empty() ? src / "Textures" : images;
    if (images.empty() || !fs::exists(images)) {
        fs::create_directories(generated);
        struct Group {
            const char* stem;
            Kind kind;
            uint32_t extent;
            int count;
        } groups[] = {{"Rock", Kind::Colour, 2048, 8},
                      {"Rock_Normal", Kind::Normal, 2048, 4},
                      {"Dirt_Mask", Kind::Mask, 1024, 4},
                      {"Leaves", Kind::ColourAlpha, 1024, 8}};
        uint32_t seed = 1;
        for (const Group& g : groups) {
            for (int i = 0; i < g.count; ++i, ++seed) {
                // Names keep the type words at the end of the stem ("_normal.", "_mask" is a plain colour
                // word and the single channel makes it BC4).
                const std::string stem = std::string(g.stem) + "_" + std::to_string(i);
                const std::string name =
                    g.kind == Kind::Normal ? "Rock" + std::to_string(i) + "_Normal.png" : stem + ".png";
                if (!WritePng(generated / name, g.extent, g.kind, seed)) return 1;
                if (images.empty()) ++sources;
            }
        }
    }
    if (!images.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(images)) {
            std::string ext = entry.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (!entry.is_regular_file() || (ext != ".png" && ext != ".tga")) continue;
            const fs::path to = src / "Textures" / fs::relative(entry.path(), images);
            fs::create_directories(to.parent_path());
            fs::copy_file(entry.path(), to);
            ++sources;
        }
    }
    std::printf("%zu source images (%s)\n", sources, images.empty() ? "generated" : images.c_str());
    if (sources == 0) return 1;

    const std::string before = Uptime();
    const RunResult all = Convert({}, src, root / "DstAll", root / "WorkAll");
    const RunResult relative = Convert({}, src, root / "DstRelative", root / "WorkRelative", benchrun::Form::Relative);
    const RunResult one = Convert({"taskset", "-c", "0"}, src, root / "DstOne", root / "WorkOne");
    const std::string after = Uptime();
    if (!all.ok || !relative.ok || !one.ok) {
        std::printf("a run did not finish its initial pass (finished: all cores %d, relative %d, pinned %d)\n", all.ok,
                    relative.ok, one.ok);
        fs::remove_all(root);
        return 1;
    }
    const std::map<std::string, std::string> written = Tree(root / "DstAll");
    const bool same = written == Tree(root / "DstOne") && written == Tree(root / "DstRelative");
    const double speedUp = one.wall / all.wall;
    const double target = 0.8 * cores;
    std::printf("all %u cores:   %7.2f s wall, %7.2f s processor (%.2f busy cores), %zu images converted\n", cores,
                all.wall, all.processor, all.processor / all.wall, all.converted);
    std::printf("relative folders: %7.2f s wall (%.2f x the absolute form)\n", relative.wall, relative.wall / all.wall);
    std::printf("pinned (1 core): %7.2f s wall, %7.2f s processor, %zu images converted\n", one.wall, one.processor,
                one.converted);
    std::printf("speed-up %.2f (target %.2f = 0.8 x %u cores): %s; processor time over wall time %.2f; outputs %s\n",
                speedUp, target, cores, speedUp >= target ? "met" : "NOT met", all.processor / all.wall,
                same ? "byte-identical" : "DIFFER");
    std::printf("%s before, %s after (figures count on an idle machine: load below 1.5)\n", before.c_str(),
                after.c_str());
    fs::remove_all(root);
    return same ? 0 : 1;
}
