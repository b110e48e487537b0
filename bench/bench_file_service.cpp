// File service against plain reads: many small files and a few large ones loaded through
// requests (all queued at once, waited for together) versus one thread's open/read/close loop,
// both warm; and gzip files through the decompressing path versus zlib's gzread loop.
// Prints time ratios (the best of three runs of each side, taken in turns), first for the way
// the service chose at start (io_uring where the kernel allows it), then for the worker pool that
// stands in where io_uring is refused. An argument divides the file counts (e.g. 10 for a quick
// run).

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Content(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>('a' + (x >> 27));
    }
    return s;
}

double LoadThroughRequests(const std::vector<std::string>& names, std::uint64_t& bytes) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<VLib::FileIORequest> requests;
    requests.reserve(names.size());
    for (const std::string& name : names) requests.emplace_back(VLib::LoadFile(name.c_str()).SetNoWakeUp(true));
    VLib::FileIOClass::GetInstance().FlushRequests();
    bytes = 0;
    for (VLib::FileIORequest& r : requests) {
        VLib::FileData result;
        if (r.WaitForResult(&result) == VLib::FERR_OK) bytes += result.Size;
    }
    return Seconds(start);
}

double LoadPlain(const std::vector<std::string>& names, std::uint64_t& bytes) {
    const auto start = std::chrono::steady_clock::now();
    bytes = 0;
    std::vector<char> buffer;
    for (const std::string& name : names) {
        plat::File file;
        if (!file.OpenRead(name)) continue;
        buffer.resize(static_cast<std::size_t>(file.Size()));
        std::size_t got = 0;
        std::size_t total = 0;
        while (total < buffer.size() && file.Read(buffer.data() + total, buffer.size() - total, &got) && got > 0)
            total += got;
        bytes += total;
    }
    return Seconds(start);
}

double GzReadLoop(const std::vector<std::string>& names, std::uint64_t& bytes) {
    const auto start = std::chrono::steady_clock::now();
    bytes = 0;
    std::vector<char> buffer(1 << 20);
    for (const std::string& name : names) {
        std::FILE* f = plat::OpenFile(name, "rb");
        if (!f) continue;
        gzFile gz = gzdopen(dup(fileno(f)), "rb");
        std::fclose(f);
        int n = 0;
        while ((n = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
            bytes += static_cast<unsigned>(n);
        gzclose(gz);
    }
    return Seconds(start);
}

// The best time of three runs of each, taken in turns so that both see the same machine.
template <typename Plain, typename Requests>
void Compare(const char* what, const std::vector<std::string>& names, Plain plain, Requests requests,
             bool requestsOverPlain, const char* target) {
    double bestPlain = 1e30;
    double bestRequests = 1e30;
    bool equal = true;
    for (int run = 0; run < 3; ++run) {
        std::uint64_t a = 0, b = 0;
        bestPlain = std::min(bestPlain, plain(names, a));
        bestRequests = std::min(bestRequests, requests(names, b));
        equal = equal && a == b;
    }
    const double ratio = requestsOverPlain ? bestRequests / bestPlain : bestPlain / bestRequests;
    std::printf("  %s (%zu): plain %.3f s, requests %.3f s, %s %.2f (target %s), bytes %s\n", what, names.size(),
                bestPlain, bestRequests, requestsOverPlain ? "requests/plain" : "plain/requests", ratio, target,
                equal ? "equal" : "DIFFER");
}

void Measure(const std::vector<std::string>& small, const std::vector<std::string>& large,
             const std::vector<std::string>& packed) {
    VLib::FileIOClass::GetInstance().Init("VoBench", "Files", false, false);
    std::printf("transfers through %s\n", VLib::FileIOClass::GetInstance().GetTransferMethod());
    std::uint64_t ignored = 0;
    LoadThroughRequests(small, ignored);  // the service's first run: its threads and memory
    Compare("small files", small, LoadPlain, LoadThroughRequests, false, ">= 1");
    Compare("large files", large, LoadPlain, LoadThroughRequests, false, ">= 1.5");
    Compare("gzip files", packed, GzReadLoop, LoadThroughRequests, true, "<= 1.1");
    VLib::FileIOClass::GetInstance().Shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned divisor = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 1;
    const fs::path root = fs::temp_directory_path() / ("vo_bench_fileservice_" + std::to_string(getpid()));
    fs::create_directories(root / "home" / "Documents");
    fs::create_directories(root / "base");
    setenv("HOME", (root / "home").c_str(), 1);
    fs::current_path(root / "base");

    std::vector<std::string> small, large, packed;
    for (unsigned i = 0; i < 10000 / divisor; ++i) {
        small.push_back("small" + std::to_string(i) + ".bin");
        std::ofstream(small.back(), std::ios::binary) << Content(4096 + (i * 7919) % (60 * 1024), i);
    }
    for (unsigned i = 0; i < std::max(1u, 20 / divisor); ++i) {
        large.push_back("large" + std::to_string(i) + ".bin");
        std::ofstream(large.back(), std::ios::binary) << Content(32u << 20, i);
    }
    for (unsigned i = 0; i < std::max(1u, 200 / divisor); ++i) {
        packed.push_back("packed" + std::to_string(i) + ".gz");
        const std::string text = Content(256 * 1024, i);
        gzFile gz = gzopen(packed.back().c_str(), "wb6");
        gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
        gzclose(gz);
    }
    std::uint64_t a = 0;
    // Warm: every file read once before timing.
    LoadPlain(small, a);
    LoadPlain(large, a);
    LoadPlain(packed, a);
    double load[3] = {0, 0, 0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("load average %.2f %.2f %.2f (ratios count below 1.5)\n", load[0], load[1], load[2]);
    Measure(small, large, packed);
    // The stand-in where io_uring is refused.
    setenv("VO_FILE_IO", "pool", 1);
    Measure(small, large, packed);
    unsetenv("VO_FILE_IO");
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(root);
    return 0;
}
