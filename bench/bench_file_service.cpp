// File service against plain reads: many small files and a few large ones loaded through
// requests (all queued at once, waited for together) versus an open/read/close loop on one thread
// and the same loop on eight threads, all warm, every side keeping its buffers from run to run as
// the service keeps its blocks; and gzip files through the decompressing path versus zlib's gzread
// loop (one thread and eight). Prints the times and the ratios against the one-thread loop that
// carry targets (the best of three runs of each side, taken in turns), first for the way the
// service chose at start (io_uring where the kernel allows it), then for the worker pool that
// stands in where io_uring is refused. Then the file profiler's cost as its records grow: one small
// gzip file loaded again and again, 5,000 loads timed at first and again after 40,000 more (the
// profiler keeps a record per request; a hook must cost the same however many there are). An
// argument divides the file counts (e.g. 10 for a quick run); the profiler's loads stay as they are.

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "vlib/fileio.h"
#include "vlib/fileprofiler.h"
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

// The peer's buffer, kept from file to file and from run to run: its pages are faulted in once,
// as the blocks the service keeps are.
struct KeptBuffer {
    std::vector<char> bytes;
    char* Room(std::size_t size) {
        if (bytes.size() < size) bytes.resize(size);
        return bytes.data();
    }
};

// Reads the files whose index i satisfies i % stride == first; the bytes read.
std::uint64_t ReadPlain(const std::vector<std::string>& names, std::size_t first, std::size_t stride,
                        KeptBuffer& buffer) {
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < names.size(); i += stride) {
        plat::File file;
        if (!file.OpenRead(names[i])) continue;
        const std::size_t size = static_cast<std::size_t>(file.Size());
        char* room = buffer.Room(size);
        std::size_t got = 0;
        std::size_t total = 0;
        while (total < size && file.Read(room + total, size - total, &got) && got > 0) total += got;
        bytes += total;
    }
    return bytes;
}

std::uint64_t ReadGz(const std::vector<std::string>& names, std::size_t first, std::size_t stride, KeptBuffer& buffer) {
    std::uint64_t bytes = 0;
    char* room = buffer.Room(1 << 20);
    for (std::size_t i = first; i < names.size(); i += stride) {
        std::FILE* f = plat::OpenFile(names[i], "rb");
        if (!f) continue;
        gzFile gz = gzdopen(dup(fileno(f)), "rb");
        std::fclose(f);
        int n = 0;
        while ((n = gzread(gz, room, 1u << 20)) > 0) bytes += static_cast<unsigned>(n);
        gzclose(gz);
    }
    return bytes;
}

using Reader = std::uint64_t (*)(const std::vector<std::string>&, std::size_t, std::size_t, KeptBuffer&);

constexpr std::size_t kThreads = 8;

// A peer: the read loop on one thread, or on eight taking every eighth file each.
class Loop {
public:
    Loop(Reader reader, std::size_t threads) : m_reader(reader), m_buffers(threads) {}
    double Run(const std::vector<std::string>& names, std::uint64_t& bytes) {
        const auto start = std::chrono::steady_clock::now();
        if (m_buffers.size() == 1) {
            bytes = m_reader(names, 0, 1, m_buffers[0]);
            return Seconds(start);
        }
        std::atomic<std::uint64_t> total{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < m_buffers.size(); ++t)
            threads.emplace_back([&, t] { total += m_reader(names, t, m_buffers.size(), m_buffers[t]); });
        for (std::thread& thread : threads) thread.join();
        bytes = total.load();
        return Seconds(start);
    }

private:
    Reader m_reader;
    std::vector<KeptBuffer> m_buffers;
};

// The best time of three runs of each, taken in turns so that all see the same machine. The
// target is the service's time against the one-thread loop's: at least `target` times as fast,
// or (timeOverLoop) at most `target` times as long.
void Compare(const char* what, const std::vector<std::string>& names, Reader reader, bool timeOverLoop, double target) {
    Loop one(reader, 1);
    Loop eight(reader, kThreads);
    double bestOne = 1e30;
    double bestEight = 1e30;
    double bestService = 1e30;
    bool equal = true;
    for (int run = 0; run < 3; ++run) {
        std::uint64_t a = 0, b = 0, c = 0;
        bestOne = std::min(bestOne, one.Run(names, a));
        bestEight = std::min(bestEight, eight.Run(names, b));
        bestService = std::min(bestService, LoadThroughRequests(names, c));
        equal = equal && a == b && a == c;
    }
    std::printf("  %s (%zu): one-thread loop %.3f s, %zu-thread loop %.3f s, service %.3f s\n", what, names.size(),
                bestOne, kThreads, bestEight, bestService);
    if (timeOverLoop) {
        const double ratio = bestService / bestOne;
        std::printf("    service/one-thread loop %.2f (target <= %.2f: %s), service/%zu-thread loop %.2f, bytes %s\n",
                    ratio, target, ratio <= target ? "met" : "NOT MET", kThreads, bestService / bestEight,
                    equal ? "equal" : "DIFFER");
    } else {
        const double ratio = bestOne / bestService;
        std::printf("    one-thread loop/service %.2f (target >= %.2f: %s), %zu-thread loop/service %.2f, bytes %s\n",
                    ratio, target, ratio >= target ? "met" : "NOT MET", kThreads, bestEight / bestService,
                    equal ? "equal" : "DIFFER");
    }
}

// Loads name count times, one after another; the seconds taken.
double LoadOneByOne(const char* name, unsigned count) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i) {
        VLib::FileIORequest request{VLib::LoadFile(name)};
        VLib::FileData result;
        if (request.WaitForResult(&result) != VLib::FERR_OK) std::printf("    load %u of %s failed\n", i, name);
        VLib::FreeFileData(result);
    }
    return Seconds(start);
}

// The time of 5,000 loads of one small gzip file from an empty profiler, and once 40,000 loads
// were made: each the best of five runs of 1,000 (times 5), so that a busy machine shows less.
void ProfilerGrowth(const char* name) {
    constexpr unsigned kRun = 1000;
    constexpr unsigned kRuns = 5;
    constexpr unsigned kBefore = 40000;
    auto best = [name] {
        double fastest = 1e30;
        for (unsigned run = 0; run < kRuns; ++run) fastest = std::min(fastest, LoadOneByOne(name, kRun));
        return fastest * kRuns;
    };
    VLib::FileProfiler::Get().Clear();
    const double first = best();
    LoadOneByOne(name, kBefore - kRun * kRuns);
    const double later = best();
    const std::size_t records = VLib::FileProfiler::Get().RecordCount();
    VLib::FileProfiler::Get().Clear();
    const double ratio = later / first;
    std::printf("  profiler: %u loads of one gzip file %.3f s from no records, %.3f s after %u loads (%zu records)\n",
                kRun * kRuns, first, later, kBefore, records);
    std::printf("    later/first %.2f (target <= 1.30: %s)\n", ratio, ratio <= 1.3 ? "met" : "NOT MET");
}

void Measure(const std::vector<std::string>& small, const std::vector<std::string>& large,
             const std::vector<std::string>& packed) {
    VLib::FileIOClass::GetInstance().Init("VoBench", "Files", false, false);
    std::printf("transfers through %s\n", VLib::FileIOClass::GetInstance().GetTransferMethod());
    std::uint64_t ignored = 0;
    LoadThroughRequests(small, ignored);  // the service's first run: its threads and memory
    Compare("small files", small, ReadPlain, false, 1.0);
    Compare("large files", large, ReadPlain, false, 1.5);
    Compare("gzip files", packed, ReadGz, true, 1.1);
    ProfilerGrowth("tiny.gz");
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
    {
        const std::string text = Content(2048, 99);
        gzFile gz = gzopen("tiny.gz", "wb6");
        gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
        gzclose(gz);
    }
    // Warm: every file read once before timing.
    KeptBuffer warm;
    ReadPlain(small, 0, 1, warm);
    ReadPlain(large, 0, 1, warm);
    ReadPlain(packed, 0, 1, warm);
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
