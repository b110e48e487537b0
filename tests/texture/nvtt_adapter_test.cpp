/*
 * Exercises the texture adapter end to end on synthetic pixels and fixture files. Configure
 * applies the settings each Kind gets, Compress runs a Compressor with a chosen thread count into
 * a Sink, and Word reads header fields back out of the collected bytes. The tests check DDS header
 * fields and data sizes, size rounding and the reduced copy, byte identity across thread counts
 * and against a plain library run, BC4's channel, refused writes and bad input, source image
 * loading, and scaling of images beyond the maximum extent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/BlockDecode.h"
#include "common/MipmappedInput.h"
#include "dds/DdsHeader.h"
#include "texture/NvttAdapter.h"

namespace {

using namespace NvttAdapter;

// Collects the DDS file as the texture processor's buffer would.
struct Sink : OutputHandler {
    // The DDS file in the order the handler received it: header first, then each level's data.
    std::vector<uint8_t> bytes;
    std::vector<int> levelSizes;
    int refuseAfter = -1;  // refuse the n-th writeData (0-based) when >= 0
    // Counts every writeData call, refused or not, so refuseAfter can pick one call by its index.
    int writes = 0;
    int ended = 0;
    // Only the first argument, the announced byte size of each level, is kept, in arrival order.
    void beginImage(int size, int, int, int, int, int) override { levelSizes.push_back(size); }
    bool writeData(const void* data, int size) override {
        // The post-increment compares the count before this call, so refuseAfter 0 refuses the
        // first write. Only that one call returns false; later calls are accepted again.
        if (refuseAfter >= 0 && writes++ == refuseAfter) return false;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    }
    void endImage() override { ++ended; }
};

// Records every error code the library reports, in order.
struct Errors : nvtt::ErrorHandler {
    std::vector<nvtt::Error> seen;
    void error(nvtt::Error e) override { seen.push_back(e); }
};

// A noisy test image with gradients, flat areas and (optionally) varying alpha.
std::vector<uint8_t> MakePixels(int w, int h, bool alpha, uint32_t seed = 1) {
    // Unlike the chain test's images there are no hard edges: flat 8x8 tiles, where (x/8 + y/8) %
    // 5 == 0, take the fixed colour 40, 90, 200.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const bool flat = ((x / 8) + (y / 8)) % 5 == 0;
            p[0] = flat ? 40 : uint8_t(x * 7 + y);
            p[1] = flat ? 90 : uint8_t((y * 3) ^ x);
            p[2] = flat ? 200 : uint8_t(rng() % 48 + (x / 4) * 9);
            // With alpha, x + 2y wraps past 255, so alpha ramps repeat over larger images.
            p[3] = alpha ? uint8_t(x + 2 * y) : 0xFF;
        }
    }
    return px;
}

// One value per output the texture processor writes; BC5Normal and BC5 share a format but differ
// in gamma, alpha mode, decoder and container.
enum class Kind { BC1, BC3, BC4, BC5Normal, BC5, RGB, ARGB };

// The settings the texture processor makes for each kind of output.
void Configure(Kind kind, bool mipmaps, int w, int h, const std::vector<uint8_t>& px, InputOptions& in,
               CompressionOptions& co, OutputOptions& out) {
    // Options start from defaults, so nothing from earlier use of the same objects carries over.
    in.reset();
    co.reset();
    out.reset();
    const bool normal = kind == Kind::BC5Normal;
    in.setNormalMap(normal);
    // Normal maps arrive as normals already; no conversion from heights.
    in.setConvertToNormalMap(false);
    in.setGamma(normal ? 1.0f : 2.2f, normal ? 1.0f : 2.2f);
    in.setNormalizeMipmaps(normal);
    if (normal) in.setAlphaMode(nvtt::AlphaMode_None);
    switch (kind) {
        case Kind::BC1:
            co.setFormat(nvtt::Format_DXT1);
            break;
        case Kind::BC3:
            co.setFormat(nvtt::Format_DXT5);
            break;
        case Kind::BC4:
            co.setFormat(nvtt::Format_BC4);
            break;
        case Kind::BC5:
            co.setFormat(nvtt::Format_BC5);
            break;
        case Kind::BC5Normal:
            co.setFormat(nvtt::Format_BC5);
            // The normal-map BC5 goes to the DDS10 container, which gives the 148-byte header
            // checked in FieldsPerOutputFormat.
            co.setTargetDecoder(Decoder_D3D10);
            out.setContainer(Container_DDS10);
            break;
        case Kind::ARGB:
            co.setFormat(nvtt::Format_RGBA);
            break;
        case Kind::RGB:
            co.setFormat(nvtt::Format_RGBA);
            // A zero alpha mask together with alpha mode None gives output with no alpha:
            // UnusedByteOfRgbIsZero expects byte 3 of every texel to be 0.
            co.setPixelFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
            in.setAlphaMode(nvtt::AlphaMode_None);
            break;
    }
    // Mipmapped outputs round down to powers of two; single-level ones keep the source size
    // (100x60 stays 100x60 in SizeRules).
    if (mipmaps) {
        in.setRoundMode(nvtt::RoundMode_ToPreviousPowerOfTwo);
        in.setMipmapFilter(nvtt::MipmapFilter_Kaiser);
        in.setKaiserParameters(3.0f, 4.0f, 1.0f);
    } else {
        in.setRoundMode(nvtt::RoundMode_None);
    }
    in.setMipmapGeneration(mipmaps, -1);
    co.setQuality(nvtt::Quality_Production);
    in.setWrapMode(nvtt::WrapMode_Clamp);
    in.setTextureLayout(nvtt::TextureType_2D, w, h, 1);
    // ASSERT_TRUE in a void helper returns only from Configure; the calling test goes on with
    // options that hold no pixels.
    ASSERT_TRUE(in.setMipmapData(px.data(), w, h, 1, 0, 0));
    // Set after the pixels; Compress sets it again with its own maxExtent.
    in.setMaxExtents(4096);
}

std::vector<uint8_t> Compress(Kind kind, bool mipmaps, int w, int h, const std::vector<uint8_t>& px, unsigned threads,
                              int maxExtent = 4096) {
    InputOptions in;
    CompressionOptions co;
    OutputOptions out;
    Configure(kind, mipmaps, w, h, px, in, co, out);
    in.setMaxExtents(maxExtent);
    Sink sink;
    out.setOutputHandler(&sink);
    Compressor c;
    c.setThreadCount(threads);
    EXPECT_TRUE(c.process(in, co, out));
    return sink.bytes;
}

// memcpy reads the four bytes without an aligned load, in host byte order.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

TEST(NvttAdapterHeader, FieldsPerOutputFormat) {
    struct Row {
        const char* name;
        Kind kind;
        bool mipmaps;
        uint32_t flags, pitch, mipCount, pfFlags, fourCC, bitCount, rMask, aMask, caps;
        uint32_t dxgi;  // 0: no extension
    };
    // 64 x 32 source: 7 levels with mipmaps; level-0 sizes 1024 (8-byte blocks), 2048, 8192.
    const uint32_t mipFlags = 0x1007 | 0x20000, mipCaps = 0x1000 | 0x8 | 0x400000;
    // The pitch column holds level 0's byte size for block formats (64x32 is 16x8 blocks: 1024
    // bytes at 8 per block, 2048 at 16) and the row size 64 * 4 = 256 for the 32-bit outputs. The
    // DX10 rows expect 0.
    const Row rows[] = {
        {"BC1 mipmapped", Kind::BC1, true, mipFlags | 0x80000, 1024, 7, 0x4, dds::kFourCCDXT1, 0, 0, 0, mipCaps, 0},
        {"BC1 single", Kind::BC1, false, 0x1007 | 0x80000, 1024, 1, 0x4, dds::kFourCCDXT1, 0, 0, 0, 0x1000, 0},
        {"BC3 mipmapped", Kind::BC3, true, mipFlags | 0x80000, 2048, 7, 0x4, dds::kFourCCDXT5, 0, 0, 0, mipCaps, 0},
        {"BC4 mipmapped", Kind::BC4, true, mipFlags | 0x80000, 1024, 7, 0x4, dds::kFourCCATI1, 0, 0, 0, mipCaps, 0},
        {"BC5 mipmapped", Kind::BC5, true, mipFlags | 0x80000, 2048, 7, 0x4, dds::kFourCCATI2, 0, 0, 0, mipCaps, 0},
        {"BC5 normal, DX10", Kind::BC5Normal, true, mipFlags, 0, 7, 0x80000004u, dds::kFourCCDX10, 0, 0, 0, mipCaps,
         83},
        {"BC5 normal, DX10, single", Kind::BC5Normal, false, 0x1007, 0, 1, 0x80000004u, dds::kFourCCDX10, 0, 0, 0,
         0x1000, 83},
        {"RGB single", Kind::RGB, false, 0x1007 | 0x8, 256, 1, 0x40, 0, 32, 0xFF0000, 0, 0x1000, 0},
        {"RGB mipmapped", Kind::RGB, true, mipFlags | 0x8, 256, 7, 0x40, 0, 32, 0xFF0000, 0, mipCaps, 0},
        {"ARGB single", Kind::ARGB, false, 0x1007 | 0x8, 256, 1, 0x41, 0, 32, 0xFF0000, 0xFF000000u, 0x1000, 0},
        {"ARGB mipmapped", Kind::ARGB, true, mipFlags | 0x8, 256, 7, 0x41, 0, 32, 0xFF0000, 0xFF000000u, mipCaps, 0},
    };
    const auto px = MakePixels(64, 32, true);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Four threads, so the header and data come from the banded path.
        const auto file = Compress(r.kind, r.mipmaps, 64, 32, px, 4);
        ASSERT_GE(file.size(), 148u);
        EXPECT_EQ(Word(file, 0), dds::kMagic);
        EXPECT_EQ(Word(file, 4), 124u);
        EXPECT_EQ(Word(file, 8), r.flags);
        EXPECT_EQ(Word(file, 12), 32u);  // height
        EXPECT_EQ(Word(file, 16), 64u);  // width
        EXPECT_EQ(Word(file, 20), r.pitch);
        EXPECT_EQ(Word(file, 24), 0u);  // depth
        EXPECT_EQ(Word(file, 28), r.mipCount);
        // The reserved words after the first seven must hold these fixed markers and values.
        EXPECT_EQ(Word(file, 32 + 7 * 4), dds::MakeFourCC('U', 'V', 'E', 'R'));
        EXPECT_EQ(Word(file, 32 + 8 * 4), 0u);
        EXPECT_EQ(Word(file, 32 + 9 * 4), dds::MakeFourCC('N', 'V', 'T', 'T'));
        EXPECT_EQ(Word(file, 32 + 10 * 4), 0x00020100u);
        EXPECT_EQ(Word(file, 76), 32u);  // pixel format size
        EXPECT_EQ(Word(file, 80), r.pfFlags);
        EXPECT_EQ(Word(file, 84), r.fourCC);
        EXPECT_EQ(Word(file, 88), r.bitCount);
        EXPECT_EQ(Word(file, 92), r.rMask);
        EXPECT_EQ(Word(file, 104), r.aMask);
        EXPECT_EQ(Word(file, 108), r.caps);
        EXPECT_EQ(Word(file, 112), 0u);
        // 128 bytes of magic plus header, and 20 more when the DX10 extension follows.
        size_t headerBytes = 128;
        if (r.dxgi) {
            headerBytes = 148;
            EXPECT_EQ(Word(file, 128), r.dxgi);
            EXPECT_EQ(Word(file, 132), 3u);  // 2D
            EXPECT_EQ(Word(file, 136), 0u);
            EXPECT_EQ(Word(file, 140), 1u);  // array size
            EXPECT_EQ(Word(file, 144), 0u);
        }
        // The data are exactly the levels the header announces.
        size_t expected = headerBytes;
        // Bytes per 4x4 block: 8 for BC1 and BC4, 16 for the other block formats.
        const uint32_t unit = (r.kind == Kind::BC1 || r.kind == Kind::BC4) ? 8 : 16;
        for (uint32_t l = 0; l < r.mipCount; ++l) {
            // Each level halves with a floor of 1. For BC1 at 64x32 the seven levels take 1024,
            // 256, 64, 16, 8, 8 and 8 bytes, since partial blocks round up to whole ones; with the
            // header the file is 1512 bytes.
            const uint32_t w = std::max(1u, 64u >> l), h = std::max(1u, 32u >> l);
            expected +=
                (r.kind == Kind::RGB || r.kind == Kind::ARGB) ? w * h * 4 : ((w + 3) / 4) * ((h + 3) / 4) * unit;
        }
        EXPECT_EQ(file.size(), expected);
    }
}

TEST(NvttAdapterHeader, SizeRules) {
    struct Row {
        int w, h;
        bool mipmaps;
        uint32_t outW, outH, levels;
        int maxExtent;
    };
    // Example of the reduced copy: 300x20 fitted into 256 is 256x17.07, and rounding down to a
    // power of two gives 256x16 with 9 levels down to 1x1.
    const Row rows[] = {
        {100, 60, true, 64, 32, 7, 4096},  // rounded down to powers of two before the mipmaps
        {1000, 600, true, 512, 512, 10, 4096},
        {3, 5, true, 2, 4, 3, 4096},
        {100, 60, false, 100, 60, 1, 4096},  // no mipmaps: the size is kept
        {3, 5, false, 3, 5, 1, 4096},
        {1000, 600, true, 256, 128, 9, 256},  // the reduced copy: fitted into 256, then rounded
        {300, 20, true, 256, 16, 9, 256},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << (r.mipmaps ? " mipmapped" : ""));
        const auto px = MakePixels(r.w, r.h, false);
        for (Kind kind : {Kind::BC1, Kind::RGB}) {
            const auto file = Compress(kind, r.mipmaps, r.w, r.h, px, 4, r.maxExtent);
            ASSERT_GE(file.size(), 128u);
            EXPECT_EQ(Word(file, 16), r.outW);
            EXPECT_EQ(Word(file, 12), r.outH);
            EXPECT_EQ(Word(file, 28), r.levels);
            uint32_t w = 0, h = 0;
            // The probe is expected to return 0 and report the same extent as the header words.
            EXPECT_EQ(dds::ProbeSize(file.data(), file.size(), w, h), 0);
            EXPECT_EQ(w, r.outW);
            EXPECT_EQ(h, r.outH);
        }
    }
}

TEST(NvttAdapterParallel, BytesIdenticalToSingleThreadedRun) {
    struct Row {
        Kind kind;
        int w, h;
        bool alpha;
    };
    const Row rows[] = {
        {Kind::BC1, 256, 256, false},  {Kind::BC1, 100, 60, false},        {Kind::BC3, 128, 64, true},
        {Kind::BC4, 256, 128, false},  {Kind::BC5Normal, 128, 128, false}, {Kind::BC5, 60, 100, true},
        {Kind::BC1, 1000, 600, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.kind) << " " << r.w << "x" << r.h);
        // The seed depends on the size, so each row gets its own noise.
        const auto px = MakePixels(r.w, r.h, r.alpha, uint32_t(r.w * 31 + r.h));
        const auto single = Compress(r.kind, true, r.w, r.h, px, 1);
        const auto parallel = Compress(r.kind, true, r.w, r.h, px, 8);
        ASSERT_FALSE(single.empty());
        EXPECT_TRUE(single == parallel);
        // A third thread count, so identity does not hinge on one band split.
        EXPECT_TRUE(single == Compress(r.kind, true, r.w, r.h, px, 3));
    }
    // One input serves several runs, as for the reduced copy and then the full image, and needs
    // no pixels of the caller's once they are handed over.
    {
        auto px = MakePixels(300, 200, true, 4);
        InputOptions in;
        CompressionOptions co;
        OutputOptions out;
        Configure(Kind::BC3, true, 300, 200, px, in, co, out);
        // Zeroing the caller's buffer after it is handed over means any bytes still read from it
        // would change the output.
        px.assign(px.size(), 0);
        Compressor c;
        c.setThreadCount(4);
        for (int run = 0; run < 2; ++run) {
            Sink sink;
            out.setOutputHandler(&sink);
            ASSERT_TRUE(c.process(in, co, out));
            // The reference is built from freshly generated pixels, since px now holds zeros.
            EXPECT_TRUE(sink.bytes == Compress(Kind::BC3, true, 300, 200, MakePixels(300, 200, true, 4), 1)) << run;
        }
    }
    // The reduced copy: the library scales level 0 before any band sees it.
    const auto px = MakePixels(1000, 600, false, 9);
    // The 256-texel copy, on one thread and on eight.
    EXPECT_TRUE(Compress(Kind::BC1, true, 1000, 600, px, 1, 256) == Compress(Kind::BC1, true, 1000, 600, px, 8, 256));
}

// The adapter's blocks are the library's own whole-image result: identical for the formats the
// library encodes deterministically, and identical after the same index choice for BC1 and BC3.
TEST(NvttAdapterParallel, MatchesWholeImageRunOfTheLibrary) {
    // Keeps each level's extent and byte offset so levels can be found in the flat buffer; no
    // header is written, so offset 0 is level 0.
    struct Capture : nvtt::OutputHandler {
        std::vector<uint8_t> bytes;
        std::vector<std::pair<int, int>> extents;
        std::vector<size_t> offsets;
        void beginImage(int, int w, int h, int, int, int) override {
            extents.push_back({w, h});
            offsets.push_back(bytes.size());
        }
        bool writeData(const void* d, int n) override {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
            return true;
        }
    };
    struct Row {
        Kind kind;
        nvtt::Format format;
        // colourOffset is where a block's colour half begins: 8 in BC3, whose 16-byte block holds
        // its alpha first, and 0 in BC1.
        uint32_t blockBytes, colourOffset;
        bool reindex;
    };
    // BC4 is left out: the library codes it from alpha, the adapter from red (see BC4CarriesRed).
    const Row rows[] = {{Kind::BC5Normal, nvtt::Format_BC5, 16, 0, false},
                        {Kind::BC1, nvtt::Format_DXT1, 8, 0, true},
                        {Kind::BC3, nvtt::Format_DXT5, 16, 8, true}};
    const int w = 192, h = 96;
    const auto px = MakePixels(w, h, true, 5);
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        const bool normal = r.kind == Kind::BC5Normal;
        // A plain library run, without the adapter, with the same settings Configure makes for
        // this kind.
        auto run = [&](nvtt::Format format, Capture& cap) {
            nvtt::InputOptions in;
            in.setNormalMap(normal);
            in.setGamma(normal ? 1.0f : 2.2f, normal ? 1.0f : 2.2f);
            in.setNormalizeMipmaps(normal);
            if (normal) in.setAlphaMode(nvtt::AlphaMode_None);
            testutil::SetMipmappedInput(in, px.data(), w, h);
            nvtt::CompressionOptions co;
            co.setFormat(format);
            co.setQuality(nvtt::Quality_Production);
            nvtt::OutputOptions out;
            out.setOutputHeader(false);
            out.setOutputHandler(&cap);
            nvtt::Compressor c;
            ASSERT_TRUE(c.process(in, co, out));
        };
        Capture whole, pixels;
        run(r.format, whole);
        // The uncompressed run supplies each level's pixels, which the reindexing needs.
        run(nvtt::Format_RGBA, pixels);
        if (r.reindex) {
            for (size_t l = 0; l < whole.offsets.size(); ++l) {
                const auto [lw, lh] = whole.extents[l];
                // Block rows 0 to (lh + 3) / 4 cover the whole level: 24 block rows at 192x96, one
                // for the 1x1 level.
                ReindexColourBlocks(&whole.bytes[whole.offsets[l]], r.blockBytes, r.colourOffset,
                                    &pixels.bytes[pixels.offsets[l]], uint32_t(lw), uint32_t(lh), 0,
                                    uint32_t((lh + 3) / 4));
            }
        }
        const auto file = Compress(r.kind, true, w, h, px, 8);
        const size_t headerBytes = normal ? 148 : 128;
        // The sizes match only if the adapter writes exactly the library's level data after its
        // own header.
        ASSERT_EQ(file.size(), headerBytes + whole.bytes.size());
        EXPECT_TRUE(std::equal(whole.bytes.begin(), whole.bytes.end(), file.begin() + headerBytes));
    }
}

// BC4 holds the red channel: a ramp in red decodes back to itself, whatever green, blue and alpha
// hold, on one thread and on many.
TEST(NvttAdapterBC4, CarriesRed) {
    struct Row {
        int w, h;
        bool mipmaps;
        unsigned threads;
        const char* what;
    };
    const Row rows[] = {{64, 32, false, 1, "one thread"},
                        {64, 32, false, 4, "bands"},
                        {100, 36, true, 1, "mipmapped, odd size, one thread"},
                        {100, 36, true, 4, "mipmapped, odd size, bands"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> px(size_t(r.w) * r.h * 4);
        for (int y = 0; y < r.h; ++y) {
            for (int x = 0; x < r.w; ++x) {
                // Blue, green and alpha each vary, so a codec that read any channel other than red
                // would fail the tolerance below.
                uint8_t* p = &px[(size_t(y) * r.w + x) * 4];  // B, G, R, A
                p[0] = uint8_t(255 - x);
                p[1] = uint8_t(y * 5);
                // Red ramps from 0 at x = 0 to 255 at x = w - 1: for width 64, x = 63 gives 255.
                p[2] = uint8_t((x * 255) / (r.w - 1));
                p[3] = uint8_t(x & 1 ? 0 : 255);
            }
        }
        InputOptions in;
        CompressionOptions co;
        OutputOptions out;
        Configure(Kind::BC4, r.mipmaps, r.w, r.h, px, in, co, out);
        in.setRoundMode(nvtt::RoundMode_None);  // level 0 keeps the source's size
        Sink sink;
        out.setOutputHandler(&sink);
        Compressor c;
        c.setThreadCount(r.threads);
        ASSERT_TRUE(c.process(in, co, out));
        // At least level 0 must follow the 128-byte header: 64x32 gives 16 x 8 blocks of 8 bytes,
        // 1024 bytes.
        ASSERT_GE(sink.bytes.size(), 128u + size_t((r.w + 3) / 4) * ((r.h + 3) / 4) * 8);
        const auto red = testutil::DecodeBC4Level(&sink.bytes[128], uint32_t(r.w), uint32_t(r.h));
        int worst = 0;
        for (int y = 0; y < r.h; ++y) {
            for (int x = 0; x < r.w; ++x) {
                const int want = px[(size_t(y) * r.w + x) * 4 + 2];
                worst = std::max(worst, std::abs(int(red[size_t(y) * r.w + x]) - want));
            }
        }
        // A block spans at most 4 steps of the ramp (about 16 levels): eight palette entries keep
        // every texel within a few levels.
        EXPECT_LE(worst, 4);
        if (r.mipmaps) {
            // The next level is the ramp halved: still a ramp, not a constant.
            const size_t level1 = 128 + size_t((r.w + 3) / 4) * ((r.h + 3) / 4) * 8;
            // Without rounding, 100x36 halves to 50x18, so level 1 starts right after level 0's 25
            // x 9 blocks.
            const uint32_t w1 = uint32_t(r.w / 2), h1 = uint32_t(r.h / 2);
            ASSERT_GE(sink.bytes.size(), level1 + size_t((w1 + 3) / 4) * ((h1 + 3) / 4) * 8);
            const auto red1 = testutil::DecodeBC4Level(&sink.bytes[level1], w1, h1);
            // Ends of the halved ramp must stay near 0 and 255.
            EXPECT_LT(red1[0], 16);
            EXPECT_GT(red1[w1 - 1], 239);
            // Along the first row each texel may sit at most 4 levels below its left neighbour.
            for (uint32_t x = 1; x < w1; ++x) EXPECT_GE(red1[x] + 4, red1[x - 1]) << x;
        }
    }
}

TEST(NvttAdapterOutput, RefusedWriteFailsTheCompression) {
    const auto px = MakePixels(64, 64, false);
    for (int refuse : {0, 1, 3}) {  // the header, level 0, a later level
        SCOPED_TRACE(refuse);
        InputOptions in;
        CompressionOptions co;
        OutputOptions out;
        Configure(Kind::BC1, true, 64, 64, px, in, co, out);
        Sink sink;
        sink.refuseAfter = refuse;
        out.setOutputHandler(&sink);
        Compressor c;
        // Whichever write is refused, the whole process reports failure.
        EXPECT_FALSE(c.process(in, co, out));
    }
}

TEST(NvttAdapterOutput, UnusedByteOfRgbIsZeroAndLevelsAreAnnounced) {
    const auto px = MakePixels(16, 8, true);  // alpha varies, yet RGB output must not carry it
    InputOptions in;
    CompressionOptions co;
    OutputOptions out;
    Configure(Kind::RGB, false, 16, 8, px, in, co, out);
    Sink sink;
    out.setOutputHandler(&sink);
    Compressor c;
    ASSERT_TRUE(c.process(in, co, out));
    // One level of 16x8 texels at 4 bytes each: 512 bytes after the header, and exactly one
    // announced level.
    ASSERT_EQ(sink.bytes.size(), 128u + 16 * 8 * 4);
    ASSERT_EQ(sink.levelSizes, std::vector<int>{16 * 8 * 4});
    EXPECT_EQ(sink.ended, 1);
    for (size_t i = 0; i < 16 * 8; ++i) {
        const uint8_t* t = &sink.bytes[128 + i * 4];
        // The zero alpha mask leaves byte 3 at 0 even though the source alpha varies.
        ASSERT_EQ(t[3], 0) << i;
        ASSERT_EQ(t[0], px[i * 4 + 0]);  // level 0 keeps its pixels: no gamma round trip
        ASSERT_EQ(t[2], px[i * 4 + 2]);
    }
}

TEST(NvttAdapterOutput, MissingInputFails) {
    InputOptions in;
    CompressionOptions co;
    OutputOptions out;
    Sink sink;
    out.setOutputHandler(&sink);
    Compressor c;
    EXPECT_FALSE(c.process(in, co, out));  // no pixels
    in.setTextureLayout(nvtt::TextureType_2D, 4, 4, 1);
    const std::vector<uint8_t> px(8 * 8 * 4, 0);
    // The data are 8x8 while the layout announces 4x4, so they are refused.
    EXPECT_FALSE(in.setMipmapData(px.data(), 8, 8, 1, 0, 0));  // not the announced extent
    // Neither failure reaches the output handler.
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(NvttAdapterImage, ChannelsAndAlphaRuleOfSourceFiles) {
    struct Row {
        const char* file;
        int channels;
        // ARGB exactly when the source carries alpha: grey with alpha (2 channels) is ARGB, plain
        // grey (1 channel) is RGB.
        Image::Format format;
    };
    const Row rows[] = {
        {"rgb24.tga", 3, Image::Format_RGB}, {"rgba32.tga", 4, Image::Format_ARGB},
        {"grey8.tga", 1, Image::Format_RGB}, {"rgb.png", 3, Image::Format_RGB},
        {"rgba.png", 4, Image::Format_ARGB}, {"greyalpha.png", 2, Image::Format_ARGB},
        {"rle24.tga", 3, Image::Format_RGB},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = std::string(VO_FIXTURES_DIR) + "/texture/" + r.file;
        int w = 0, h = 0, channels = 0;
        ASSERT_TRUE(ImageInfo(path, w, h, channels));
        EXPECT_EQ(channels, r.channels);
        Image image;
        ASSERT_TRUE(image.load(path));
        // Every fixture listed is 12x8.
        EXPECT_EQ(image.width(), 12u);
        EXPECT_EQ(image.height(), 8u);
        EXPECT_EQ(image.channels(), r.channels);
        EXPECT_EQ(image.format(), r.format);
    }
    // Pixels arrive in the library's B, G, R, A order, top row first.
    Image tga;
    ASSERT_TRUE(tga.load(std::string(VO_FIXTURES_DIR) + "/texture/rgba32.tga"));
    // Texels are 4 bytes in rows of 12, so (y * 12 + x) * 4 is the offset of a texel.
    const uint8_t* p = tga.pixels() + (1 * 12 + 3) * 4;  // x 3, y 1
    EXPECT_EQ(p[0], 60);  // blue: x * 20
    EXPECT_EQ(p[1], 30);  // green: y * 30
    EXPECT_EQ(p[2], 15);  // red: x * y * 5
    EXPECT_EQ(p[3], 63);  // alpha: x * 21
    Image png;
    ASSERT_TRUE(png.load(std::string(VO_FIXTURES_DIR) + "/texture/rgb.png"));
    EXPECT_EQ(png.pixels()[(2 * 12 + 1) * 4 + 2], 20);  // red of x 1
    // A source with no alpha channel loads as fully opaque.
    EXPECT_EQ(png.pixels()[(2 * 12 + 1) * 4 + 3], 0xFF);
}

TEST(NvttAdapterImage, UnreadableSourcesAreRefused) {
    for (const char* name : {"truncated.tga", "rle24_truncated.tga", "notanimage.png", "missing.png"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(VO_FIXTURES_DIR) + "/texture/" + name;
        Image image;
        EXPECT_FALSE(image.load(path));
        // A failed load leaves the image empty.
        EXPECT_EQ(image.width(), 0u);
    }
    int w, h, c;
    EXPECT_FALSE(ImageInfo(std::string(VO_FIXTURES_DIR) + "/texture/notanimage.png", w, h, c));
    Image image;
    // A null buffer of size 0 is refused too.
    EXPECT_FALSE(image.loadFromMemory(nullptr, 0));
}

// ---- images beyond the maximum extent ----------------------------------------------------------

TEST(NvttAdapterExtent, TargetExtentsAreTheLibrarysOwn) {
    struct Row {
        int w, h, maxExtent;
        bool mipmaps;  // mipmapped outputs round to the previous power of two
    };
    const Row rows[] = {{100, 60, 16, true},  {100, 60, 16, false}, {37, 300, 32, true},
                        {37, 300, 32, false}, {513, 7, 64, true},   {513, 7, 64, false},
                        {90, 90, 48, true},   {90, 90, 48, false},  {64, 2, 16, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " within " << r.maxExtent);
        const auto file = Compress(Kind::RGB, r.mipmaps, r.w, r.h, MakePixels(r.w, r.h, false), 1, r.maxExtent);
        ASSERT_GE(file.size(), 128u);
        int w = 0, h = 0;
        // Rounding follows Configure: previous power of two for mipmapped outputs, none otherwise;
        // the helper's result must equal the header's width and height.
        TargetExtents(r.w, r.h, r.maxExtent, r.mipmaps ? nvtt::RoundMode_ToPreviousPowerOfTwo : nvtt::RoundMode_None, w,
                      h);
        EXPECT_EQ(uint32_t(w), Word(file, 16));
        EXPECT_EQ(uint32_t(h), Word(file, 12));
    }
}

// Soft gradients with some fine detail and, for ARGB, varying alpha.
std::vector<uint8_t> DetailedPixels(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Blue follows a slow sine around 128, green a coarse ramp, red an 8-step xor pattern
            // that gives fine detail.
            p[0] = uint8_t(128 + 100 * std::sin(x * 0.013 + y * 0.05));
            p[1] = uint8_t((x / 32 + y * 3) & 0xFF);
            p[2] = uint8_t(((x ^ y) & 7) * 16 + 60);
            p[3] = uint8_t(150 + 100 * std::cos(x * 0.021));
        }
    }
    return px;
}

// Level 0 of an uncompressed 32-bit output, per channel, against another: peak signal to noise.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t at, size_t bytes, int channels) {
    double sum = 0;
    size_t n = 0;
    // Each texel is 4 bytes and only its first channels bytes are compared, so for 3 channels byte
    // 3 is skipped.
    for (size_t i = 0; i < bytes; i += 4) {
        for (int c = 0; c < channels; ++c, ++n) {
            const double d = double(a[at + i + size_t(c)]) - double(b[at + i + size_t(c)]);
            sum += d * d;
        }
    }
    const double mse = sum / double(n);
    // Identical levels give 99 dB instead of dividing by zero. An MSE of 1 gives 10 *
    // log10(65025), about 48.1 dB, so 50 dB needs an MSE below about 0.65.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(NvttAdapterExtent, OversizeImageIsScaledBeforeTheLibraryAsTheLibraryScalesIt) {
    struct Row {
        Kind kind;
        int w, h;
        bool mipmaps;
        uint32_t outW, outH;
    };
    const Row rows[] = {
        {Kind::RGB, 8192, 64, true, 4096, 32},  // twice the extent: a 2x2 box
        {Kind::ARGB, 8192, 64, true, 4096, 32},  // colours weighted by alpha
        {Kind::RGB, 6000, 200, true, 4096, 128},  // 136.5 rows rounded down to 128
        {Kind::ARGB, 5000, 90, false, 4096, 73},  // no rounding: 73.7 rows
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << (r.kind == Kind::ARGB ? " ARGB" : ""));
        const auto px = DetailedPixels(r.w, r.h);
        // The library's own resize: the extent is set after the pixels.
        const auto reference = Compress(r.kind, r.mipmaps, r.w, r.h, px, 1, 4096);

        InputOptions in;
        CompressionOptions co;
        OutputOptions out;
        Configure(r.kind, r.mipmaps, r.w, r.h, px, in, co, out);
        // Here the extent comes first, and the layout and pixels are set again after it: the
        // reverse of the reference's order.
        in.setMaxExtents(4096);
        in.setTextureLayout(nvtt::TextureType_2D, r.w, r.h, 1);
        ASSERT_TRUE(in.setMipmapData(px.data(), r.w, r.h, 1, 0, 0));
        Sink sink;
        out.setOutputHandler(&sink);
        Compressor c;
        c.setThreadCount(1);
        ASSERT_TRUE(c.process(in, co, out));
        const auto& scaled = sink.bytes;

        ASSERT_GE(reference.size(), 128u);
        EXPECT_EQ(Word(reference, 16), r.outW);
        EXPECT_EQ(Word(reference, 12), r.outH);
        ASSERT_EQ(scaled.size(), reference.size());
        EXPECT_EQ(Word(scaled, 16), r.outW);
        EXPECT_EQ(Word(scaled, 12), r.outH);
        // Level 0 only, at 4 bytes per texel: 4096 x 32 x 4 = 524288 bytes for the first row.
        const size_t level0 = size_t(r.outW) * r.outH * 4;
        const double psnr = Psnr(scaled, reference, 128, level0, r.kind == Kind::ARGB ? 4 : 3);
        EXPECT_GE(psnr, 50.0);  // opaque images come out identical, alpha-weighted ones near it
        RecordProperty("psnr", std::to_string(psnr));
        std::printf("  %dx%d%s: level 0 within %.1f dB of the library's resize\n", r.w, r.h,
                    r.kind == Kind::ARGB ? " ARGB" : "", psnr);
    }
}

}  // namespace
