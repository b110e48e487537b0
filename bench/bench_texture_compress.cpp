// Compresses a generated 2048 x 2048 image with its mipmaps to BC1 through the texture adapter,
// once on every core and once on one thread, and prints the ratio of the times; then runs
// Debian's nvcompress on the same image (written as a TGA file) for reference.

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <zlib.h>

#include "RunQuietly.h"
#include "common/MipmappedInput.h"
#include "texture/GzipWrapper.h"
#include "texture/NvttAdapter.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sink : NvttAdapter::OutputHandler {
    std::vector<uint8_t> bytes;
    void beginImage(int, int, int, int, int, int) override {}
    bool writeData(const void* d, int n) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
        return true;
    }
    void endImage() override {}
};

std::vector<uint8_t> MakeImage(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 7 + y + rng() % 16);
            p[1] = uint8_t((y * 3) ^ x);
            p[2] = uint8_t((x / 16) * 9 + rng() % 32);
            p[3] = 0xFF;
        }
    }
    return px;
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Wall time of one compression; cpu gets the processor time it used.
double Run(const std::vector<uint8_t>& px, int w, int h, unsigned threads, size_t& bytes,
           nvtt::Format format = nvtt::Format_DXT1, double* cpu = nullptr, std::vector<uint8_t>* keep = nullptr) {
    NvttAdapter::InputOptions in;
    NvttAdapter::CompressionOptions co;
    NvttAdapter::OutputOptions out;
    in.setGamma(2.2f, 2.2f);
    testutil::SetMipmappedInput(in, px.data(), w, h);
    co.setFormat(format);
    co.setQuality(nvtt::Quality_Production);
    Sink sink;
    out.setOutputHandler(&sink);
    NvttAdapter::Compressor c;
    c.setThreadCount(threads);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    if (!c.process(in, co, out)) {
        std::fprintf(stderr, "compression failed\n");
        std::exit(1);
    }
    bytes = sink.bytes.size();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (cpu) *cpu = CpuSeconds() - cpu0;
    if (keep) *keep = std::move(sink.bytes);
    return wall;
}

// Seconds the gzip writer takes for bytes, and seconds of zlib's one-shot deflate at the same level
// for reference.
void TimeGzip(const char* what, const std::vector<uint8_t>& bytes) {
    const auto t0 = Clock::now();
    gzip_wrapper gz;
    const bool ok = gz.Init(bytes.data(), int32_t(bytes.size()));
    const double wrapper = std::chrono::duration<double>(Clock::now() - t0).count();
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(bytes.size())));
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = uInt(bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const auto t1 = Clock::now();
    deflate(&z, Z_FINISH);
    const double plain = std::chrono::duration<double>(Clock::now() - t1).count();
    deflateEnd(&z);
    std::printf("gzip %-34s %9zu bytes: writer %.3f s (%.3f s/MiB), deflate alone %.3f s, ratio %.2f%s\n", what,
                bytes.size(), wrapper, wrapper / (double(bytes.size()) / (1 << 20)), plain, wrapper / plain,
                ok ? "" : " (INCOMPLETE)");
}

bool WriteTga(const std::string& path, const std::vector<uint8_t>& px, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint8_t header[18] = {
        0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 32, 0x28};
    std::fwrite(header, 1, sizeof header, f);
    std::fwrite(px.data(), 1, px.size(), f);  // BGRA, top-left origin
    return std::fclose(f) == 0;
}

}  // namespace

int main() {
    const int w = 2048, h = 2048;
    const auto px = MakeImage(w, h);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    size_t parallelBytes = 0, singleBytes = 0;
    const double parallel = Run(px, w, h, 0, parallelBytes);
    double singleCpu = 0, chainCpu = 0;
    const double single = Run(px, w, h, 1, singleBytes, nvtt::Format_DXT1, &singleCpu);
    size_t chainBytes = 0;
    const double chain = Run(px, w, h, 1, chainBytes, nvtt::Format_RGBA, &chainCpu);
    std::printf(
        "BC1 2048x2048 with mipmaps: default workers %.3f s, 1 thread %.3f s, speed-up %.2f "
        "(target %.2f = 0.6 x %u cores), output %zu bytes%s\n",
        parallel, single, single / parallel, 0.6 * cores, cores, parallelBytes,
        parallelBytes == singleBytes ? "" : " (SIZES DIFFER)");
    std::printf(
        "the serial mipmap chain alone (uncompressed output): %.3f s, so the speed-up is bounded "
        "by %.2f on this image\n",
        chain, single / chain);
    // Processor times depend far less on what else runs on the machine than wall times: the
    // chain cannot be split, so its share bounds the speed-up of any schedule.
    std::printf("processor time: 1 thread %.3f s, of which the mipmap chain %.3f s: bound %.2f\n", singleCpu, chainCpu,
                singleCpu / chainCpu);

    char dir[] = "/tmp/bench_texture_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 0;
    const std::string tga = std::string(dir) + "/image.tga", out = std::string(dir) + "/image.dds";
    if (WriteTga(tga, px, w, h) && access("/usr/bin/nvcompress", X_OK) == 0) {
        const auto t0 = Clock::now();
        const int rc = RunQuietly({"/usr/bin/nvcompress", "-bc1", "-silent", tga, out});
        const double ref = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf(
            "nvcompress -bc1 (reference; its own defaults, box mipmap filter, one thread): %.3f s (exit %d), "
            "ratio to the adapter %.2f\n",
            ref, rc, ref / parallel);
    } else {
        std::printf("nvcompress not available\n");
    }
    std::remove(tga.c_str());
    std::remove(out.c_str());
    rmdir(dir);

    // The gzip writer's time per MiB stays flat as the output grows.
    std::mt19937 rng(5);
    for (size_t mib : {4, 8, 16, 32}) {
        std::vector<uint8_t> noise(mib << 20);
        for (uint8_t& b : noise) b = uint8_t(rng());
        TimeGzip(("incompressible " + std::to_string(mib) + " MiB").c_str(), noise);
    }
    // A 4096 x 4096 "HighQuality" texture: uncompressed 32-bit pixels with mipmaps, then gzip.
    {
        const auto big = MakeImage(4096, 4096);
        size_t bytes = 0;
        std::vector<uint8_t> dds;
        const double made = Run(big, 4096, 4096, 0, bytes, nvtt::Format_RGBA, nullptr, &dds);
        std::printf("HighQuality 4096x4096 with mipmaps: %.3f s to make %zu bytes\n", made, bytes);
        TimeGzip("of a 4096x4096 HighQuality output", dds);
    }
    return 0;
}
