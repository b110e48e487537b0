// Converts one generated 8192 x 8192 and one 16384 x 16384 PNG with the real converter and prints
// its peak resident memory (during the initial pass) and the memory it keeps once the pass is
// over, both per source pixel. Usage: bench_texture_memory [path of voconverter] [extents...]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ConverterRun.h"
#include "PngWriter.h"

namespace {

namespace fs = std::filesystem;

// An RGB PNG of soft gradients.
bool WritePng(const fs::path& path, uint32_t extent) {
    return benchpng::WritePng(path, extent, extent, 3, [extent](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < extent; ++x) {
            row[x * 3] = uint8_t(x / 64);
            row[1 + x * 3] = uint8_t(y / 64);
            row[2 + x * 3] = uint8_t((x + y) / 128);
        }
    });
}

// A value in kB from /proc/<pid>/status ("VmHWM", "VmRSS").
long StatusKb(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) setenv("VO_CONVERTER", argv[1], 1);
    std::vector<uint32_t> extents;
    for (int i = 2; i < argc; ++i) extents.push_back(uint32_t(std::atoi(argv[i])));
    if (extents.empty()) extents = {8192, 16384};

    std::printf("%-12s %14s %14s %16s %16s\n", "extent", "peak MB", "retained MB", "peak B/pixel", "retained B/pixel");
    for (uint32_t extent : extents) {
        const fs::path root = fs::temp_directory_path() / ("vo_texmem_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Src/Tex");
        fs::create_directories(root / "Game");
        fs::create_directories(root / "Work");
        if (!WritePng(root / "Src/Tex/Big.png", extent)) return 1;

        const benchrun::Converter run = benchrun::Start({}, root / "Src", root / "Game", root / "Work");
        if (run.pid < 0) return 1;
        const bool ready = benchrun::WaitForInitialPass(run, std::chrono::minutes(20));
        const long peak = StatusKb(run.pid, "VmHWM:"), retained = StatusKb(run.pid, "VmRSS:");
        benchrun::Stop(run);
        const std::string log = benchrun::ReadFile(run.stdoutPath);
        const double pixels = double(extent) * extent;
        std::printf("%-12u %14.0f %14.0f %16.2f %16.2f%s\n", extent, peak / 1024.0, retained / 1024.0,
                    peak * 1024.0 / pixels, retained * 1024.0 / pixels,
                    ready && log.find("CONVERTED") != std::string::npos ? "" : "  (not converted)");
        fs::remove_all(root);
    }
    return 0;
}
